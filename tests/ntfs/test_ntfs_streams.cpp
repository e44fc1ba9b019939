// Named data streams (alternate data streams) of deleted files, on the image
// made by tests/fixtures/ntfs/make_ntfs_images.py streams: one held inside
// its record, one in clusters of its own, one of a file whose own data is
// empty, and the stream of a live file, which is never listed.
#include "ntfs_test_support.h"

#include "common/out_stream.h"
#include "scan/engines.h"
#include "scan/result_list.h"
#include "support/fixture_files.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace rtv;
using namespace ntfstest;

TEST(NtfsStreams, DeletedFilesStreamsAreListedBesideThemAndRecoveredExactly) {
    const std::string dir = std::string(RETROVO_TEST_FIXTURES) + "/ntfs";
    const auto key = nlohmann::json::parse(rtv::test::readTextFile(dir + "/ntfs-streams.json"));
    rtv::test::TempDir unpacked;
    const std::string image = rtv::test::unpackFixture("ntfs/ntfs-streams.img.zst", unpacked);
    ASSERT_FALSE(image.empty());
    useImage(image);
    ASSERT_EQ(NtfsScan(nullptr), 1);
    TempDir tmp;

    int listed = 0, streams = 0;
    for (const auto& e : key["files"]) {
        const std::string name = e["name"], stream = e["stream"].is_null() ? "" : e["stream"].get<std::string>();
        SCOPED_TRACE(name);
        const FileInfo* f = nullptr;
        for (int32_t i = 0; i < FoundCount; ++i)
            if (FoundFiles[size_t(i)]->FileName.view() == name) f = FoundFiles[size_t(i)];
        // Live files and their streams are not listed; nor is a deleted
        // file without data of its own (its stream is).
        if (e["expect"] == "live" || e["size"] == 0) {
            EXPECT_EQ(f, nullptr);
            continue;
        }
        ASSERT_NE(f, nullptr);
        ++listed;
        if (!stream.empty()) ++streams;
        EXPECT_EQ(f->RecordNo, e["record"].get<int32_t>());
        EXPECT_EQ(f->StreamName.view(), stream);
        EXPECT_EQ(f->FolderPath.view(), "?:" + e["folder"].get<std::string>());
        EXPECT_EQ(f->FileSize, e["size"].get<int64_t>());
        EXPECT_EQ(f->Status, StatusExcellent);
        EXPECT_EQ(stateText(*f), stream.empty() ? "deleted" : "deleted stream");
        MemoryOutStream out;
        EXPECT_EQ(WriteNtfsFile(*const_cast<FileInfo*>(f), out), WriteOk);
        EXPECT_EQ(sha256Bytes(out.bytes(), tmp.path()), e["sha256"].get<std::string>());
    }
    EXPECT_EQ(streams, 3);
    EXPECT_EQ(FoundCount, listed);
}
