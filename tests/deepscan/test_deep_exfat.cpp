// exFAT cards quick-formatted over their files, as a camera's "format" does
// (tests/fixtures/exfat/reformat*.img: 30 files, 15 of them deleted before
// the format): the DeepScan and the RawScan find the old entry sets on the
// surface and bring the files back with their names, at least as many as
// tsk_recover -e does on the same image.
#include "deep_test_support.h"

#include "common/drive_info.h"
#include "common/write_result.h"
#include "config/settings.h"
#include "deepscan/deep_scan.h"
#include "scan/engine_state.h"
#include "support/missing_equipment.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>

using namespace rtv;
using namespace deeptest;

namespace {

struct KeyFile {
    std::string path, name, sha256;
    int64_t size = 0;
};

std::vector<KeyFile> keyOf(const std::string& image) {
    std::ifstream in(std::string(RETROVO_TEST_FIXTURES) + "/exfat/" + image + ".json");
    const nlohmann::json key = nlohmann::json::parse(in);
    std::vector<KeyFile> out;
    for (const auto& f : key.at("files"))
        out.push_back({f.at("path"), f.at("name"), f.at("sha256"), f.at("size").get<int64_t>()});
    return out;
}

// The folder part of a key path: "/Gone Folder/sub/deepest.txt" -> "Gone Folder/sub/".
std::string keyDirectory(const std::string& path) { return path.substr(1, path.rfind('/')); }

struct Case {
    const char* image;
    int mode;
};

class DeepExfatReformat : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override {
        resetSettings();
        m_image = rtv::test::unpackFixture(std::string("exfat/") + GetParam().image + ".img.xz", m_dir);
        ASSERT_FALSE(m_image.empty());
        useDrive(volumeOf(m_image, 0, int64_t(std::filesystem::file_size(m_image))));
        ASSERT_EQ(DeepScanDrive(nullptr, GetParam().mode), 1);
    }
    void TearDown() override {
        resetEngineState();
        resetSettings();
    }

    // The key's files that a found file brings back byte for byte under the
    // same name.
    std::set<std::string> broughtBack() {
        std::set<std::string> paths;
        for (const KeyFile& k : keyOf(GetParam().image))
            for (FileInfo* f : filesNamed(k.name)) {
                std::vector<uint8_t> bytes;
                if (writeToMemory(*f, bytes) == WriteOk && sha256Hex(bytes) == k.sha256) paths.insert(k.path);
            }
        return paths;
    }

    TempDir m_dir;
    std::string m_image;
};

// The new format wrote its root over the old one: the files named there are
// gone with it. Every file of the old folders comes back, in one folder per
// old folder, the deleted folder's subfolder under its own name.
TEST_P(DeepExfatReformat, FilesOfTheOldFoldersComeBackByteForByte) {
    const std::set<std::string> back = broughtBack();
    std::map<std::string, std::set<std::string>> foldersOf; // key folder -> folder paths found
    for (const KeyFile& k : keyOf(GetParam().image)) {
        const std::string dir = keyDirectory(k.path);
        if (dir.empty()) continue;
        SCOPED_TRACE(k.path);
        EXPECT_TRUE(back.count(k.path)) << listFound();
        for (FileInfo* f : filesNamed(k.name)) foldersOf[dir].insert(f->FolderPath.str());
    }
    ASSERT_EQ(foldersOf.size(), 3u);
    for (const auto& [dir, found] : foldersOf) {
        SCOPED_TRACE(dir);
        ASSERT_EQ(found.size(), 1u) << "the files of one folder are spread over several";
        const std::string path = *found.begin();
        // The old root and its folder entries are gone: the folders are
        // named after where they lay.
        EXPECT_EQ(path.rfind("?:\\Lost folder ", 0), 0u) << path;
        if (dir == "Gone Folder/sub/") EXPECT_EQ(path.substr(path.size() - 5), "\\sub\\") << path;
    }
    EXPECT_NE(*foldersOf["Gone Folder/"].begin(), *foldersOf["Keep Folder/"].begin());

    // The folder tree holds the same folders.
    const std::vector<FileInfo*> deepest = filesNamed("deepest.txt");
    ASSERT_EQ(deepest.size(), 1u);
    FoundFolder sub, top;
    ASSERT_TRUE(FindFolder(deepest[0]->ParentNo, sub));
    EXPECT_EQ(sub.Name, "sub");
    ASSERT_TRUE(FindFolder(sub.ParentNo, top));
    EXPECT_EQ(std::string(top.Name) + "\\sub\\", deepest[0]->FolderPath.str().substr(3));
    EXPECT_EQ(top.ParentNo, RootFolderNo);
}

// What is rated whole is what comes back whole: a guess (a chained file
// taken as one run) never gets the top rating, and nothing copied out wrong
// is rated whole.
TEST_P(DeepExfatReformat, RatingsAgreeWithWhatCanBeCopied) {
    int found = 0;
    for (int32_t i = 0; i < FoundCount; ++i) {
        FileInfo& f = *FoundFiles[size_t(i)];
        if (f.EngineKind != EngineDeepExfat) continue;
        ++found;
        SCOPED_TRACE(f.FileName.str());
        EXPECT_EQ(f.Exists, 0);
        std::vector<uint8_t> bytes;
        const int result = writeToMemory(f, bytes);
        EXPECT_EQ(int64_t(bytes.size()), f.FileSize);
        bool matchesKey = false;
        for (const KeyFile& k : keyOf(GetParam().image))
            matchesKey = matchesKey || (k.name == f.FileName.str() && k.sha256 == sha256Hex(bytes));
        if (f.Status == StatusExcellent) EXPECT_TRUE(result == WriteOk && matchesKey);
        if (matchesKey) EXPECT_GT(f.Status, 0);
    }
    EXPECT_GT(found, 0);
}

// tsk_recover -e on the same image: every file it brings back with its
// name and its bytes, the DeepScan brings back too.
TEST_P(DeepExfatReformat, AtLeastWhatTskRecoverBringsBack) {
    if (std::system("command -v tsk_recover >/dev/null 2>&1") != 0) SKIP_FOR_MISSING("tsk_recover missing");
    const std::string out = m_dir.file("tsk");
    const rtv::test::CommandResult run =
        rtv::test::runCommand("tsk_recover -e " + rtv::test::shellQuote(m_image) + " " + rtv::test::shellQuote(out));
    ASSERT_EQ(run.status, 0) << run.err;
    std::set<std::string> theirs;
    for (const KeyFile& k : keyOf(GetParam().image))
        for (const auto& entry : std::filesystem::recursive_directory_iterator(out))
            if (entry.is_regular_file() && entry.path().filename().string() == k.name &&
                sha256Hex(rtv::test::readWholeFile(entry.path().string())) == k.sha256)
                theirs.insert(k.path);
    const std::set<std::string> ours = broughtBack();
    for (const std::string& path : theirs) EXPECT_TRUE(ours.count(path)) << path << " only tsk_recover brings back";
    std::printf("%s: tsk_recover -e %zu of 30 by name and bytes, the DeepScan %zu\n", GetParam().image, theirs.size(),
                ours.size());
}

// On a volume that was not formatted over, the sets its tree still holds
// are existing files: listed as such, or not at all when the settings leave
// existing files out.
TEST(DeepExfatLiveVolume, SetsOfTheLiveTreeAreExistingFiles) {
    for (const bool detectExisting : {true, false}) {
        SCOPED_TRACE(detectExisting);
        resetSettings();
        Settings.DetectExisting = detectExisting;
        TempDir dir;
        const std::string image = rtv::test::unpackFixture("exfat/basic.img.xz", dir);
        ASSERT_FALSE(image.empty());
        useDrive(volumeOf(image, 0, int64_t(std::filesystem::file_size(image))));
        ASSERT_EQ(DeepScanDrive(nullptr, DeepModeExfat), 1);
        std::ifstream in(std::string(RETROVO_TEST_FIXTURES) + "/exfat/basic.json");
        for (const auto& k : nlohmann::json::parse(in).at("files")) {
            const std::string name = k.at("name");
            const bool deleted = k.at("deleted");
            SCOPED_TRACE(name);
            const std::vector<FileInfo*> found = filesNamed(name);
            if (!deleted && !detectExisting) {
                EXPECT_TRUE(found.empty());
                continue;
            }
            // Empty files are left out unless the settings ask for them.
            if (k.at("size") == 0) continue;
            ASSERT_EQ(found.size(), 1u) << listFound();
            EXPECT_EQ(found[0]->Exists, deleted ? 0 : 1);
            if (!deleted) EXPECT_EQ(found[0]->Status, StatusExcellent);
        }
        resetEngineState();
    }
    resetSettings();
}

INSTANTIATE_TEST_SUITE_P(Images, DeepExfatReformat,
                         testing::Values(Case{"reformat", DeepModeExfat}, Case{"reformat", DeepModeRaw},
                                         Case{"reformat32k", DeepModeExfat}, Case{"reformat32k", DeepModeRaw}),
                         [](const testing::TestParamInfo<Case>& info) {
                             return std::string(info.param.image) + (info.param.mode == DeepModeRaw ? "_raw" : "_deep");
                         });

} // namespace
