// Volumes made with mkfs.vfat and mtools (tests/fixtures/fat): every case of
// the answer key on FAT12, FAT16 and FAT32, with and without zero-sized files.
#include "fat_test_support.h"

#include "common/out_stream.h"
#include "config/settings.h"
#include "deepscan/deep_fat.h"
#include "deepscan/deep_scan.h"
#include "scan/engines.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace rtv {
namespace {

using namespace fattest;

// One row of the answer key: the image it belongs to, a kind ("live", "folder", "recycled" or any
// other kind, which is looked up under a "?:" folder), the folder and name, the expected size and
// SHA-256, and an expectation such as "zero", "exact" or "rating=N".
struct KeyLine {
    std::string image, kind, folder, name;
    int64_t size = 0;
    std::string sha, expect;
};

// Reads the whole key from the fixtures directory each time it is called; if the file cannot be
// opened, the loop never runs and the result is empty.
std::vector<KeyLine> readKey() {
    std::vector<KeyLine> lines;
    std::ifstream in(std::string(RETROVO_TEST_FIXTURES) + "/fat/answers.tsv");
    std::string row;
    while (std::getline(in, row)) {
        std::vector<std::string> f;
        std::stringstream ss(row);
        std::string cell;
        while (std::getline(ss, cell, '\t')) f.push_back(cell);
        // Rows that do not split into exactly seven tab-separated cells, blank lines included, are
        // skipped silently.
        if (f.size() != 7) continue;
        // std::stoll throws if the size cell is not numeric, which aborts the test rather than
        // skipping the row.
        lines.push_back({f[0], f[1], f[2], f[3], std::stoll(f[4]), f[5], f[6]});
    }
    return lines;
}

struct ImageCase {
    const char* image;
    uint8_t fsKind;
    bool zeroSized;
};

class FatImages : public ::testing::TestWithParam<ImageCase> {
protected:
    void SetUp() override {
        // The global Settings are copied here and restored in TearDown, so each parameter case
        // starts from the same configuration.
        m_saved = Settings;
        Settings.DetectZeroSized = GetParam().zeroSized;
        Settings.CheckFileType = false;
        const std::string path = std::string("fat/") + GetParam().image + ".xz";
        std::vector<uint8_t> bytes = readFixtureImage(path);
        // A decompressed image under about 100 KB is treated as a broken fixture before any scan
        // runs.
        ASSERT_GT(bytes.size(), 100000u) << path;
        useImage(bytes, GetParam().fsKind);
        // Keeps only the rows for this image, so the two cases sharing an image see the same key.
        for (auto& k : readKey())
            if (k.image == GetParam().image) m_key.push_back(k);
        ASSERT_FALSE(m_key.empty());
    }
    void TearDown() override {
        resetFatFixture();
        Settings = m_saved;
    }
    TProgramSettings m_saved;
    std::vector<KeyLine> m_key;
};

TEST_P(FatImages, FindsRatesAndRecoversWhatTheKeySays) {
    ASSERT_EQ(ScanFat(nullptr), 1);
    size_t expectedFiles = 0;
    for (const auto& k : m_key) {
        SCOPED_TRACE(k.kind + " " + k.folder + k.name);
        // Files that still exist on the volume must not appear among the recovered results.
        if (k.kind == "live") {
            EXPECT_TRUE(findFiles(k.name).empty()) << "a live file is listed";
            continue;
        }
        if (k.kind == "folder") {
            bool found = false;
            for (const auto& f : DriveList[0].Folders) found |= f.Name.view() == k.name && f.Deleted == 1;
            EXPECT_TRUE(found);
            continue;
        }
        // Recycled entries keep their folder as written; every other deleted file is looked up
        // under a "?:" prefix, e.g. folder "/DOCS/" becomes "?:/DOCS/".
        const std::string folder = k.kind == "recycled" ? k.folder : "?:" + k.folder;
        FileInfo* f = findFile(folder, k.name);
        // Zero-sized entries must be absent when DetectZeroSized is off, and are then left out of
        // the expected count.
        if (k.expect == "zero" && !GetParam().zeroSized) {
            EXPECT_EQ(f, nullptr);
            continue;
        }
        ++expectedFiles;
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f->FileSize, k.size);
        EXPECT_EQ(f->EngineKind, GetParam().fsKind);
        // A "rating=N" expectation checks only the status; for example "rating=40" gives substr(7)
        // = "40", so Status must equal 40, and no content is written.
        if (k.expect.rfind("rating=", 0) == 0) {
            EXPECT_EQ(int(f->Status), std::stoi(k.expect.substr(7)));
            continue;
        }
        // Any other expectation means a whole recovery: status 100 and content whose hash matches
        // the key.
        EXPECT_EQ(int(f->Status), 100);
        MemoryOutStream out;
        EXPECT_EQ(WriteFatFile(*f, out), WriteOk);
        EXPECT_EQ(sha256Hex(out.bytes()), k.sha);
    }
    // FoundCount must equal the matched rows, so any extra listed file fails here.
    EXPECT_EQ(size_t(FoundCount), expectedFiles) << "files listed that the key does not name";
}

TEST_P(FatImages, TheRawScanFindsEveryFileTheFatEngineRecoversWhole) {
    // The RawScan ignores the file system's tree walk only where it cannot
    // read one: on FAT12, FAT16 and FAT32 alike it reads the tables and
    // the directories, then the surface.
    ASSERT_EQ(DeepScanDrive(nullptr, DeepModeRaw), 1);
    for (const auto& k : m_key) {
        if (k.kind != "file" || k.expect != "exact") continue;
        SCOPED_TRACE(k.folder + k.name);
        bool found = false;
        for (int32_t i = 0; i < FoundCount && !found; ++i) {
            FileInfo* f = FoundFiles[size_t(i)];
            // Only deep-FAT results of the right size that no longer exist are candidates; the
            // loop stops at the first one whose written bytes hash to the key.
            if (f->EngineKind != EngineDeepFat || f->FileSize != k.size || f->Exists) continue;
            MemoryOutStream out;
            found = WriteDeepFatFile(*f, out) == WriteOk && sha256Hex(out.bytes()) == k.sha;
        }
        EXPECT_TRUE(found) << "not found byte for byte";
    }
}

INSTANTIATE_TEST_SUITE_P(All, FatImages,
                         ::testing::Values(ImageCase{"fat12.img", FsFat, false}, ImageCase{"fat12.img", FsFat, true},
                                           ImageCase{"fat16.img", FsFat, false}, ImageCase{"fat16.img", FsFat, true},
                                           ImageCase{"fat32.img", FsFat32, false},
                                           ImageCase{"fat32.img", FsFat32, true}),
                         [](const auto& info) {
                             std::string n = info.param.image;
                             // The test name drops the extension, so "fat12.img" with zeroSized
                             // becomes "fat12_zero".
                             n = n.substr(0, n.find('.'));
                             return n + (info.param.zeroSized ? "_zero" : "");
                         });

} // namespace
} // namespace rtv
