// Pictures on real FAT32 and NTFS volumes: clusters a file still uses are
// stepped over unless existing files are wanted, and small files held inside
// NTFS file records are found by their names.
#include "smart_fixture.h"
#include "support/fixture_files.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <sstream>

using namespace rtv;
using namespace rtv::test;

namespace {

struct Expected {
    std::string name, state;
    Bytes bytes;
};

std::vector<Expected> expectedOn(const std::string& volume) {
    std::ifstream key(std::string(RETROVO_TEST_FIXTURES) + "/smartscan/volumes.txt");
    std::vector<Expected> out;
    std::string line;
    while (std::getline(key, line)) {
        std::istringstream in(line);
        std::string vol, name, state;
        in >> vol >> name >> state;
        if (vol != volume) continue;
        // Resident files are cut samples; their bytes are checked against the
        // volume itself below.
        out.push_back({name, state, state == "resident" ? Bytes{} : sample(name)});
    }
    return out;
}

class Volumes : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        const std::string volume = GetParam();
        m_path = unpackFixture("smartscan/" + volume + "-pictures.img.xz", m_dir);
        ASSERT_FALSE(m_path.empty());
        m_expected = expectedOn(volume);
        ASSERT_FALSE(m_expected.empty());
    }
    void TearDown() override {
        ClearResults();
        DriveList.clear();
    }
    void useVolume() {
        ClearResults();
        DriveList.clear();
        DriveInfo d;
        d.VolumeName = m_path;
        d.VolumeSize = static_cast<int64_t>(std::filesystem::file_size(m_path));
        d.EndOffset = d.VolumeSize;
        d.SectorSize = 512;
        d.ClusterSize = std::string(GetParam()) == "ntfs" ? 4096 : 512;
        d.Index = 0;
        DriveList.push_back(std::move(d));
        CurrentDrive = 0;
    }
    // Files found, by the bytes they give back.
    std::vector<Bytes> recoveredAll() {
        std::vector<Bytes> out;
        for (FileInfo* f : found()) out.push_back(recover(*f));
        return out;
    }
    // Byte for byte: a JPEG ends with its end marker, not with what follows.
    static bool holds(const std::vector<Bytes>& all, const Bytes& want) {
        return std::find(all.begin(), all.end(), want) != all.end();
    }

    TempDir m_dir;
    std::string m_path;
    std::vector<Expected> m_expected;
};

TEST_P(Volumes, LiveFilesOnlyWhenExistingFilesAreWanted) {
    for (bool existing : {false, true}) {
        SCOPED_TRACE(existing ? "existing wanted" : "deleted only");
        useVolume();
        ASSERT_EQ(scanWith(SmartMaskAll, existing), 1);
        const auto all = recoveredAll();
        for (const Expected& e : m_expected) {
            if (e.state == "resident") continue;
            SCOPED_TRACE(e.name);
            const bool wanted = e.state == "deleted" || existing;
            EXPECT_EQ(holds(all, e.bytes), wanted);
        }
    }
    // The probe saw the file system.
    EXPECT_EQ(DriveList[0].FsKind, std::string(GetParam()) == "ntfs" ? FsNtfs : FsFat32);
}

TEST(VolumesNtfs, SmallFilesInsideRecords) {
    TempDir dir;
    const std::string path = unpackFixture("smartscan/ntfs-pictures.img.xz", dir);
    ASSERT_FALSE(path.empty());
    const Bytes image = readFile(path);
    useImage(image, "mem:smart-ntfs");
    const Bytes doc = sample("text.doc");
    const Bytes notesDoc(doc.begin(), doc.begin() + 500); // as the volume script cut it

    // "DOC" belongs to an enabled format, "TXT" to none.
    ASSERT_EQ(scanWith(SmartMaskAll, true), 1);
    FileInfo* small = nullptr;
    for (FileInfo* f : found()) {
        EXPECT_NE(std::string(f->FileName), "notes.txt");
        if (std::string(f->FileName) == "notes.doc") small = f;
    }
    ASSERT_NE(small, nullptr);
    EXPECT_EQ(small->RecordNo, -7);
    EXPECT_EQ(small->FileSize, 500);
    EXPECT_EQ(small->StartPos % 1024, 0);
    int code = -1;
    EXPECT_EQ(recover(*small, &code), notesDoc);
    EXPECT_EQ(code, WriteOk);

    // With only pictures enabled the record is stepped over.
    ClearResults();
    ASSERT_EQ(scanWith(SmartMaskImages, true), 1);
    for (FileInfo* f : found()) EXPECT_NE(f->RecordNo, -7) << std::string(f->FileName);
    ClearResults();
}

INSTANTIATE_TEST_SUITE_P(Smart, Volumes, ::testing::Values("fat32", "ntfs"));

} // namespace
