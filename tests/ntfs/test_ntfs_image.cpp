// The image made by tests/fixtures/ntfs/make_ntfs_images.py: mkntfs, files
// written and deleted through ntfs-3g. Every deleted file is listed with its
// folder and recovered byte for byte; the file whose clusters a newer
// deleted file took rates below 100; live files are never listed.
#include "ntfs_test_support.h"

#include "common/out_stream.h"
#include "scan/engines.h"
#include "support/fixture_files.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <map>
#include <set>
#include <sstream>

using namespace rtv;
using namespace ntfstest;

namespace {

// Runs the NTFS scanner over a fixture image and compares what it lists with a JSON answer key
// kept beside the image. Before each test the fixture parses the key, unpacks the compressed image
// into a temporary folder and hands its path to useImage. Each test then calls NtfsScan and reads
// its shared results: the first checks them file by file against the key through foundByRecord and
// FoundFiles, the second checks DriveList's folder table.
struct Expected {
    int32_t record;
    std::string folder, name, expect, sha256, note;
    int64_t size;
};

// Each entry of the "files" array becomes one Expected, in key order; nlohmann's conversions throw
// when a field has the wrong JSON type.
std::vector<Expected> readKey(const std::string& json) {
    const auto answers = nlohmann::json::parse(rtv::test::readTextFile(json));
    std::vector<Expected> key;
    for (const auto& f : answers["files"])
        key.push_back({f["record"], f["folder"], f["name"], f["expect"], f["sha256"], f["note"], f["size"]});
    return key;
}

class NtfsImage : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string dir = std::string(RETROVO_TEST_FIXTURES) + "/ntfs";
        key = readKey(dir + "/ntfs-deleted.json");
        // An empty key would let every per-file check pass without running.
        ASSERT_FALSE(key.empty());
        image = rtv::test::unpackFixture("ntfs/ntfs-deleted.img.zst", unpacked);
        ASSERT_FALSE(image.empty());
        useImage(image);
    }
    rtv::test::TempDir unpacked;
    TempDir tmp;
    std::string image;
    std::vector<Expected> key;
};

} // namespace

TEST_F(NtfsImage, ListsEveryDeletedFileWithItsFolderAndRecoversItExactly) {
    ASSERT_EQ(NtfsScan(nullptr), 1);
    // Records the scanner must list, so the final loop can reject anything else it found.
    std::set<int32_t> expectedRecords;
    for (const Expected& e : key) {
        SCOPED_TRACE(e.name + " (" + e.note + ")");
        const FileInfo* f = foundByRecord(e.record);
        if (e.expect == "live") {
            EXPECT_EQ(f, nullptr);
            continue;
        }
        expectedRecords.insert(e.record);
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f->FileName.view(), e.name);
        // The scanner prefixes the key's folder with "?:".
        EXPECT_EQ(f->FolderPath.view(), "?:" + e.folder);
        EXPECT_EQ(f->FileSize, e.size);
        MemoryOutStream out;
        // foundByRecord yields a const pointer while WriteNtfsFile takes the record non-const.
        const int result = WriteNtfsFile(*const_cast<FileInfo*>(f), out);
        if (e.expect == "intact") {
            EXPECT_EQ(f->Status, StatusExcellent);
            EXPECT_EQ(result, WriteOk);
            EXPECT_EQ(int64_t(out.bytes().size()), e.size);
            EXPECT_EQ(sha256Bytes(out.bytes(), tmp.path()), e.sha256);
        } else {
            // The newer deleted file holds its clusters now.
            EXPECT_GE(f->Status, 0);
            EXPECT_LT(f->Status, 100);
        }
    }
    // Nothing else: no live file, no folder, no system record.
    for (int32_t i = 0; i < FoundCount; ++i)
        EXPECT_TRUE(expectedRecords.count(FoundFiles[size_t(i)]->RecordNo))
            << FoundFiles[size_t(i)]->FileName.view() << " should not be listed";
}

TEST_F(NtfsImage, DeletedFoldersAreRecordedOnceWithTheirParents) {
    ASSERT_EQ(NtfsScan(nullptr), 1);
    const DriveInfo& d = DriveList[0];
    std::map<std::string, const FolderInfo*> byName;
    for (const FolderInfo& f : d.Folders) {
        EXPECT_TRUE(byName.emplace(f.Name.str(), &f).second) << "twice: " << f.Name.view();
    }
    // Checked first: std::map's operator[] would insert a null pointer for a missing name, which
    // the lines below would dereference.
    ASSERT_TRUE(byName.count("gone") && byName.count("deeper") && byName.count("packed"));
    EXPECT_EQ(byName["gone"]->ParentNo, RootFolderNo);
    EXPECT_EQ(byName["deeper"]->ParentNo, byName["gone"]->FolderNo);
    EXPECT_EQ(byName["gone"]->Deleted, 1);
    EXPECT_EQ(byName["deeper"]->Deleted, 1);
    // packed is live: still recorded, with Deleted 0 and the NTFS kind.
    EXPECT_EQ(byName["packed"]->Deleted, 0);
    EXPECT_EQ(byName["packed"]->FsKind, FsNtfs);
}
