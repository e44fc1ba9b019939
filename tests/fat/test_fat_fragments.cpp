// Deleted files written in 2 to 4 fragments between other files' clusters
// (tests/fixtures/fragments): what the scan says of each and what the
// writer copies out.
#include "fat_test_support.h"

#include "common/out_stream.h"
#include "deepscan/deep_fat.h"
#include "deepscan/deep_scan.h"
#include "deepscan/geometry_probe.h"
#include "scan/engines.h"
#include "validate/content_check.h"
#include "validate/validate.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>

namespace rtv {
namespace {

using namespace fattest;

struct Answer {
    std::string name;
    int64_t size = 0;
    bool deleted = false, fragmented = false;
    std::string sha256;
    std::vector<ClusterRun> runs;
};

// The same volume through both engines that read FAT entries: the FAT scan
// and the DeepScan.
enum class Engine { FatScan, DeepScan };

class FatFragments : public ::testing::TestWithParam<Engine> {
protected:
    void SetUp() override {
        const std::string dir = std::string(RETROVO_TEST_FIXTURES) + "/fragments/";
        std::ifstream in(dir + "fat32-fragments.json");
        ASSERT_TRUE(in) << "no answer key";
        const nlohmann::json key = nlohmann::json::parse(in);
        for (const auto& f : key["files"]) {
            Answer a{f["name"], f["size"], f["deleted"], f["fragmented"], f["sha256"], {}};
            for (const auto& r : f["runs"]) a.runs.push_back({r[0].get<uint32_t>(), r[1].get<uint32_t>()});
            m_answers.push_back(a);
        }
        const std::vector<uint8_t> image = readFixtureImage("fragments/fat32-fragments.img.xz");
        ASSERT_FALSE(image.empty());
        useImage(image, FsFat32, "mem:fat-fragments");
        if (GetParam() == Engine::FatScan) {
            ASSERT_EQ(ScanFat(nullptr), 1);
        } else {
            ProbeGeometry(0);
            ASSERT_EQ(DeepScanDrive(nullptr, DeepModeFat32), 1);
        }
    }
    void TearDown() override { resetFatFixture(); }

    std::vector<uint8_t> written(FileInfo& f) {
        MemoryOutStream out;
        const int result = GetParam() == Engine::FatScan ? WriteFatFile(f, out) : WriteDeepFatFile(f, out);
        EXPECT_EQ(result, WriteOk) << f.FileName.str();
        return out.bytes();
    }

    std::vector<Answer> m_answers;
};

std::string extensionOf(const std::string& name) { return name.substr(name.rfind('.') + 1); }

TEST_P(FatFragments, FragmentedFilesComeBackWholeAndNoFailingContentIsExcellent) {
    int exact = 0, fragmented = 0;
    for (const Answer& a : m_answers) {
        if (!a.deleted || a.name.rfind("GAP", 0) == 0) continue;
        SCOPED_TRACE(a.name);
        // A deleted short name has lost its first character.
        FileInfo* f = nullptr;
        for (int32_t i = 0; i < FoundCount; ++i) {
            FileInfo* h = FoundFiles[size_t(i)];
            if (!h->Exists && h->FileSize == a.size &&
                h->FileName.view().substr(1) == std::string_view(a.name).substr(1))
                f = h;
        }
        ASSERT_NE(f, nullptr);
        const std::vector<uint8_t> bytes = written(*f);
        const bool same = sha256Hex(bytes) == a.sha256;
        const ValidationResult check = validate(ByteView(bytes.data(), bytes.size()), extensionOf(a.name));
        // Whatever was written: content that fails its check is never
        // called Excellent, and says so.
        if (check.Result == Validity::Invalid) {
            EXPECT_LE(f->Status, 1);
            EXPECT_EQ(f->ContentCheck & ContentValidityMask, ContentInvalid);
        }
        if (!a.fragmented) {
            // Files deleted whole are copied as before, their rating untouched.
            EXPECT_TRUE(same);
            EXPECT_FALSE(f->ContentCheck & ContentReassembled);
            EXPECT_EQ(f->Status, StatusExcellent);
            continue;
        }
        ++fragmented;
        if (!same) continue;
        ++exact;
        EXPECT_TRUE(f->ContentCheck & ContentReassembled);
        EXPECT_EQ(reassembledRuns(*f), a.runs);
        if (check.Result == Validity::Valid) {
            EXPECT_EQ(f->ContentCheck & ContentValidityMask, ContentValid);
            EXPECT_EQ(f->Status, StatusExcellent);
        }
    }
    EXPECT_EQ(fragmented, 6);
    // The text file has no check, and a live file stands between its
    // fragments: its contiguous guess stays.
    EXPECT_EQ(exact, 5);
}

INSTANTIATE_TEST_SUITE_P(Engines, FatFragments, ::testing::Values(Engine::FatScan, Engine::DeepScan),
                         [](const auto& info) { return info.param == Engine::FatScan ? "FatScan" : "DeepScan"; });

} // namespace
} // namespace rtv
