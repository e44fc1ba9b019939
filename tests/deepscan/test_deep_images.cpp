// The DeepScan on images made with mkntfs, ntfs-3g, mkfs.vfat and mtools
// (tests/fixtures/deepscan): lost and damaged volumes and formatted-over
// ones, checked against the answer key.
#include "deep_test_support.h"

#include "common/drive_info.h"
#include "config/settings.h"
#include "deepscan/deep_scan.h"
#include "deepscan/geometry_probe.h"
#include "scan/engines.h"
#include "scan/engine_state.h"

#include <gtest/gtest.h>

using namespace rtv;
using namespace deeptest;

namespace {

constexpr int64_t MiB = 1024 * 1024;
constexpr int64_t LostVolume = 5 * MiB, LostVolumeSize = 16 * MiB, LostDisk = 24 * MiB;

class DeepImages : public ::testing::Test {
protected:
    void SetUp() override { resetSettings(); }
    void TearDown() override {
        resetEngineState();
        resetSettings();
    }

    std::string image(const std::string& name) {
        const std::string path = unpackImage(name, m_dir);
        if (path.empty()) ADD_FAILURE() << "cannot unpack " << name;
        return path;
    }

    // Every file of the key that `wanted` selects is found once, in its
    // folder, with its size and its live/deleted state; the deleted ones
    // come back byte for byte.
    void expectKeyFiles(const std::string& key, std::initializer_list<const char*> wanted) {
        for (const KeyEntry& e : answerKey(key)) {
            if (std::find_if(wanted.begin(), wanted.end(), [&](const char* w) { return e.expect == w; }) ==
                wanted.end())
                continue;
            SCOPED_TRACE(e.name);
            // A deleted short entry has lost its first character.
            auto found = filesNamed(e.foundAs);
            if (found.empty() && e.expect == "deleted") found = filesNamed("_" + e.name.substr(1));
            ASSERT_EQ(found.size(), 1u) << listFound();
            FileInfo& f = *found[0];
            EXPECT_EQ(f.FileSize, e.size);
            EXPECT_EQ(f.Exists, e.expect == "live" ? 1 : 0);
            EXPECT_EQ(keyFolder(f.FolderPath.str()), e.foundIn);
            if (e.expect == "live") continue;
            std::vector<uint8_t> bytes;
            EXPECT_EQ(writeToMemory(f, bytes), WriteOk);
            EXPECT_EQ(int64_t(bytes.size()), e.size);
            EXPECT_EQ(sha256Hex(bytes), e.sha256);
        }
    }

    TempDir m_dir;
};

TEST_F(DeepImages, RawScanOfUnallocatedRegionFindsTheLostNtfsVolume) {
    const std::string disk = image("lost-ntfs");
    DriveInfo& d = useDrive(regionOf(disk, LostVolume, LostDisk));
    ASSERT_EQ(DeepScanDrive(nullptr, DeepModeRaw), 1);
    EXPECT_TRUE(d.NtfsBootValid);
    EXPECT_EQ(d.StartOffset, LostVolume);
    expectKeyFiles("lost-ntfs", {"live", "deleted"});
    // The fragmented file's runs go on in extension records the scan kept.
    const auto frag = filesNamed("Record 74");
    ASSERT_EQ(frag.size(), 1u);
    EXPECT_FALSE(frag[0]->DataRecords.empty());
    ASSERT_NE(d.ExtensionRecords, nullptr);
    EXPECT_FALSE(d.ExtensionRecords->empty());
}

TEST_F(DeepImages, DestroyedNtfsBootSectorIsReplacedByItsBackup) {
    const std::string disk = image("lost-ntfs");
    zeroBytes(disk, LostVolume, 512);
    DriveInfo& d = useDrive(volumeOf(disk, LostVolume, LostVolumeSize));
    ProbeGeometry(0);
    EXPECT_TRUE(d.NtfsBootValid);
    EXPECT_EQ(d.FsKind, FsNtfs);
    EXPECT_EQ(d.NtfsSectorsPerCluster, 8u);
    EXPECT_EQ(d.MftRecordSize, 1024u);
    EXPECT_EQ(d.SectorCount, LostVolumeSize / 512 - 1); // the backup sector is not part of the volume
    ASSERT_EQ(DeepScanDrive(nullptr, DeepModeNtfs), 1);
    expectKeyFiles("lost-ntfs", {"deleted"});
}

TEST_F(DeepImages, RegionRecordedTrackTooEarlyIsMovedToTheVolume) {
    const std::string disk = image("lost-ntfs");
    DriveInfo& d = useDrive(regionOf(disk, LostVolume - TrackShift, LostVolume + LostVolumeSize - TrackShift));
    ASSERT_EQ(DeepScanDrive(nullptr, DeepModeRaw), 1);
    EXPECT_TRUE(d.NtfsBootValid);
    EXPECT_EQ(d.StartOffset, LostVolume);
    expectKeyFiles("lost-ntfs", {"deleted"});
}

TEST_F(DeepImages, Fat32WithoutFirstSectorIsReadThroughTheBackupBootSector) {
    const std::string vol = image("fat32");
    zeroBytes(vol, 0, 512);
    DriveInfo& d = useDrive(volumeOf(vol, 0, 34 * MiB));
    ProbeGeometry(0);
    ASSERT_TRUE(d.FatBootValid);
    EXPECT_EQ(d.FsKind, FsFat32);
    EXPECT_EQ(d.FatSectorsPerCluster, 1u);
    EXPECT_EQ(d.FatRootCluster, 2u);
    ASSERT_EQ(DeepScanDrive(nullptr, DeepModeFat32), 1);
    expectKeyFiles("fat32", {"live", "deleted"});
}

TEST_F(DeepImages, ReformattedFat32GivesBackTheOldFilesFromTheSurface) {
    const std::string vol = image("fat32-reformat");
    useDrive(volumeOf(vol, 0, 34 * MiB));
    ASSERT_EQ(DeepScanDrive(nullptr, DeepModeFat32), 1);
    // The old entries lie outside the new root: they come with their 8.3
    // names (or the long name in front of them) and no folder.
    for (const KeyEntry& e : answerKey("fat32-reformat")) {
        SCOPED_TRACE(e.name);
        const auto found = filesNamed(e.name);
        ASSERT_EQ(found.size(), 1u) << listFound();
        FileInfo& f = *found[0];
        EXPECT_EQ(f.FileSize, e.size);
        EXPECT_EQ(f.EngineKind, EngineDeepFat);
        if (e.expect == "live") {
            EXPECT_EQ(f.Exists, 1);
            continue;
        }
        EXPECT_EQ(f.FolderPath.view(), "?:\\");
        EXPECT_GT(f.RecordNo, 0);
        std::vector<uint8_t> bytes;
        EXPECT_EQ(writeToMemory(f, bytes), WriteOk);
        EXPECT_EQ(sha256Hex(bytes), e.sha256);
    }
}

TEST_F(DeepImages, NtfsFormattedAgainWithSmallerClustersIsReadWithTheOldClusterSize) {
    const std::string vol = image("ntfs-reformat");
    DriveInfo& d = useDrive(volumeOf(vol, 0, 16 * MiB));
    ASSERT_EQ(DeepScanDrive(nullptr, DeepModeNtfs), 1);
    EXPECT_EQ(d.NtfsSectorsPerCluster, 1u); // the new format's clusters
    expectKeyFiles("ntfs-reformat", {"old"});
    // The writer took 4096-byte clusters from the attributes.
    EXPECT_EQ(d.NtfsClusterCount, d.SectorCount / 8);
}

} // namespace
