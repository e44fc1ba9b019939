// Pictures on real FAT32 and NTFS volumes: clusters a file still uses are
// stepped over unless existing files are wanted (and then listed as
// existing), and small files held inside
// NTFS file records are found by their names.
#include "smart_fixture.h"
#include "support/fixture_files.h"
#include "support/missing_equipment.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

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
        const std::vector<FileInfo*> files = found();
        for (const Expected& e : m_expected) {
            if (e.state == "resident") continue;
            SCOPED_TRACE(e.name);
            const bool wanted = e.state == "deleted" || existing;
            EXPECT_EQ(holds(all, e.bytes), wanted);
            // A file that still exists is listed as one, never as deleted.
            for (size_t i = 0; i < all.size(); ++i) {
                if (all[i] == e.bytes) {
                    EXPECT_EQ(files[i]->Exists != 0, e.state == "live");
                }
            }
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

// An NTFS volume of 4 KiB sectors made by mkntfs: files written through
// ntfscp still exist, a picture put into a free cluster does not. Every find
// is checked against The Sleuth Kit's view of its first cluster.
TEST(VolumesNtfs, FourKiBSectorsExistingAndDeletedAsTheSleuthKitSees) {
    for (const char* tool : {"mkntfs", "ntfscp", "blkstat"})
        if (runCommand(std::string("command -v ") + tool + " >/dev/null").status != 0)
            SKIP_FOR_MISSING(std::string(tool) + " missing");
    TempDir dir;
    const std::string image = dir.file("ntfs4k.img");
    ASSERT_EQ(runCommand("truncate -s 16M " + shellQuote(image) + " && mkntfs -q -F -f -s 4096 -c 4096 " +
                         shellQuote(image) + " >/dev/null 2>&1")
                  .status,
              0);
    for (const char* name : {"picture.png", "slides.ppt", "first.zip", "picture.bmp"}) {
        const std::string file = dir.file(name);
        const Bytes bytes = sample(name);
        std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        ASSERT_EQ(runCommand("ntfscp -f " + shellQuote(image) + " " + shellQuote(file) + " " + name + " >/dev/null 2>&1").status, 0);
    }
    // A deleted picture: in a cluster the volume leaves free.
    const int64_t freeCluster = 3000;
    auto allocated = [&](int64_t cluster) {
        const CommandResult r = runCommand("blkstat -f ntfs " + shellQuote(image) + " " + std::to_string(cluster));
        EXPECT_EQ(r.status, 0);
        return r.out.find("Not Allocated") == std::string::npos;
    };
    ASSERT_FALSE(allocated(freeCluster));
    Bytes volume = readFile(image);
    const Bytes jpeg = sample("baseline.jpg");
    std::copy(jpeg.begin(), jpeg.end(), volume.begin() + freeCluster * 4096);
    std::ofstream(image, std::ios::binary).write(reinterpret_cast<const char*>(volume.data()), std::streamsize(volume.size()));

    for (bool existing : {true, false}) {
        SCOPED_TRACE(existing ? "existing wanted" : "deleted only");
        ClearResults();
        DriveList.clear();
        useImage(volume, existing ? "mem:ntfs4k-all" : "mem:ntfs4k-deleted");
        ASSERT_EQ(scanWith(SmartMaskAll, existing), 1);
        int live = 0;
        bool picture = false;
        for (FileInfo* f : found()) {
            if (f->RecordNo == -7) continue; // inside a file record
            SCOPED_TRACE(std::string(f->FileName));
            EXPECT_EQ(f->Exists != 0, allocated(f->StartPos / 4096));
            live += f->Exists != 0;
            if (f->StartPos == freeCluster * 4096) {
                picture = true;
                EXPECT_EQ(recover(*f), jpeg);
            }
        }
        EXPECT_TRUE(picture);
        EXPECT_EQ(live > 0, existing);
    }
    ClearResults();
    DriveList.clear();
}

} // namespace
