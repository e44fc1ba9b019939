// The public known-answer NTFS image made on Windows XP: eight deleted
// files, two in deleted folders, one whose folder's record now holds
// another file, and a deleted file's named data stream.
#include "ntfs_test_support.h"

#include "common/out_stream.h"
#include "scan/engines.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

using namespace rtv;
using namespace ntfstest;

TEST(NtfsKnownAnswerImage, ListsAndRecoversEveryDeletedFile) {
    const std::string zip = std::string(RETROVO_SHARED_FIXTURES) + "/dftt/7-undel-ntfs.zip";
    const std::string answers = std::string(RETROVO_SHARED_FIXTURES) + "/dftt/answers.json";
    if (!std::filesystem::exists(zip) || !std::filesystem::exists(answers)) GTEST_SKIP() << "no shared fixtures";
    TempDir tmp;
    bool ok = false;
    run("unzip -qo '" + zip + "' -d '" + tmp.path() + "'", &ok);
    ASSERT_TRUE(ok);
    // mft|path|size|md5 per deleted file.
    const std::string table = run(
        "python3 -c 'import json,sys; a=json.load(open(sys.argv[1]))[\"7-undel-ntfs.zip\"];"
        "print(a[\"image\"]); [print(\"%d|%s|%d|%s\" % (f[\"mft\"], f[\"path\"], f[\"size\"], f[\"md5\"]))"
        " for f in a[\"deleted_files\"]]; [print(\"S|%d|%s|%d|%s\" % (f[\"mft\"], f[\"path\"], f[\"size\"], f[\"md5\"]))"
        " for f in a[\"deleted_streams\"]]' '" + answers + "'",
        &ok);
    ASSERT_TRUE(ok);
    std::istringstream lines(table);
    std::string image;
    std::getline(lines, image);
    useImage(tmp.path() + "/" + image);
    ASSERT_EQ(NtfsScan(nullptr), 1);

    int checked = 0, streams = 0;
    for (std::string line; std::getline(lines, line);) {
        // "S|" marks a deleted file's named data stream, "\\mult1.dat:ADS":
        // listed beside its file, under the same record.
        const bool stream = line.starts_with("S|");
        std::istringstream fields(stream ? line.substr(2) : line);
        std::string mft, path, size, md5;
        std::getline(fields, mft, '|');
        std::getline(fields, path, '|');
        std::getline(fields, size, '|');
        std::getline(fields, md5, '|');
        SCOPED_TRACE(path);
        const size_t slash = path.rfind('\\');
        const std::string name = path.substr(slash + 1);
        const FileInfo* f = nullptr;
        for (int32_t i = 0; i < FoundCount && !f; ++i)
            if (FoundFiles[size_t(i)]->FileName.view() == name) f = FoundFiles[size_t(i)];
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f->RecordNo, std::stoi(mft));
        EXPECT_EQ(f->StreamName.view(), stream ? name.substr(name.find(':') + 1) : std::string());
        // The folder of record 38 lived in record 37, which now holds a file.
        const std::string folder = mft == "38" ? "\\Deleted 37\\" : path.substr(0, slash + 1);
        EXPECT_EQ(f->FolderPath.view(), "?:" + folder);
        EXPECT_EQ(f->FileSize, std::stoll(size));
        EXPECT_EQ(f->EngineKind, EngineNtfs);
        EXPECT_EQ(f->Exists, 0);
        EXPECT_GE(f->Status, 1);
        MemoryOutStream out;
        EXPECT_EQ(WriteNtfsFile(*const_cast<FileInfo*>(f), out), WriteOk);
        EXPECT_EQ(hashBytes(out.bytes(), "md5sum", tmp.path()), md5);
        ++(stream ? streams : checked);
    }
    EXPECT_EQ(checked, 8);
    EXPECT_EQ(streams, 1);
    // Only deleted files and their streams are listed: nothing live, no folder.
    EXPECT_EQ(FoundCount, 9);
}
