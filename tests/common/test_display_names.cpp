/*
 * Checks the names shown for drives. driveDisplayName has a short form, "name (FS)", and a full
 * form, "name — FS, size". The cases cover partitioned image volumes, unallocated stretches,
 * lettered and mounted drives, and volumes inside containers. byteSizeText's rounding to binary
 * units is checked too. So are the letterless "?:\" folder paths, which are shown with forward
 * slashes.
 */
#include "common/display_names.h"

#include <gtest/gtest.h>

using namespace rtv;

namespace {

// A volume of a partitioned image, named "file #number". An empty fs leaves the file system out of
// both names.
DriveInfo imageVolume(int number, const char* fs, int64_t bytes) {
    DriveInfo d;
    d.VolumeName = "/tmp/x/deleted-files.img@1048576+34603008";
    d.Parent = "/tmp/x/deleted-files.img";
    d.DisplayName = "deleted-files.img #" + std::to_string(number);
    d.FsName = fs;
    d.VolumeSize = bytes;
    return d;
}

// A free stretch of parent from start to end; its size is their difference.
DriveInfo unallocated(const char* parent, int64_t start, int64_t end) {
    DriveInfo d;
    d.DevicePath = parent;
    d.Parent = parent;
    d.DisplayName = "Unallocated";
    d.StartOffset = start;
    d.EndOffset = end;
    d.VolumeSize = end - start;
    return d;
}

TEST(DisplayNames, DrivesInBothStyles) {
    DriveInfo lettered;
    lettered.DriveLetter = 'c';
    lettered.FsKind = FsNtfs;
    lettered.VolumeSize = int64_t(2) << 30;
    DriveInfo mounted;
    mounted.DisplayName = "/media/usb";
    mounted.FsKind = FsFat;
    mounted.VolumeSize = 1536;
    DriveInfo noFs = imageVolume(2, "", int64_t(12) << 20);
    // Volumes inside containers: the container is named unless the file's
    // name already says it.
    auto inContainer = [](const char* file, const char* container) {
        DriveInfo d;
        d.Parent = std::string("/tmp/x/") + file;
        d.DisplayName = std::string(file) + " #2";
        d.Container = container;
        d.FsKind = FsNtfs;
        d.VolumeSize = int64_t(1) << 30;
        return d;
    };

    struct Case {
        DriveInfo drive;
        const char* shortName;
        const char* fullName;
    } cases[] = {
        {imageVolume(1, "FAT32", 34603008), "deleted-files.img #1 (FAT32)", "deleted-files.img #1 \u2014 FAT32, 33 MiB"},
        {noFs, "deleted-files.img #2", "deleted-files.img #2 \u2014 12 MiB"},
        {unallocated("/tmp/x/deleted-files.img", 1 << 20, 13 << 20), "Unallocated, deleted-files.img",
         "Unallocated \u2014 deleted-files.img, 12 MiB"},
        {unallocated("/dev/sdb", 0, 1 << 20), "Unallocated, /dev/sdb", "Unallocated \u2014 /dev/sdb, 1 MiB"},
        {lettered, "C: (NTFS)", "C: \u2014 NTFS, 2 GiB"},
        {mounted, "/media/usb (FAT12/16)", "/media/usb \u2014 FAT12/16, 1.5 KiB"},
        {inContainer("laptop.E01", "E01"), "laptop.E01 #2 (NTFS)", "laptop.E01 #2 \u2014 NTFS, 1 GiB"},
        {inContainer("backup", "VHDX"), "backup [VHDX] #2 (NTFS)", "backup [VHDX] #2 \u2014 NTFS, 1 GiB"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(driveDisplayName(c.drive, NameStyle::Short), c.shortName);
        EXPECT_EQ(driveDisplayName(c.drive, NameStyle::Full), c.fullName);
    }
}

TEST(DisplayNames, SizesRoundToOneDecimal) {
    // 10000 / 1024 ≈ 9.77 gives 9.8. 1048575 bytes is 1023.999 KiB, which rounds up to 1024 KiB
    // and so reads 1 MiB. 2000398934016 / 2^40 ≈ 1.82 gives 1.8 TiB. A negative size reads as 0
    // bytes.
    const std::pair<int64_t, const char*> cases[] = {
        {0, "0 bytes"},         {1, "1 byte"},
        {1023, "1023 bytes"},   {1024, "1 KiB"},
        {1536, "1.5 KiB"},      {10 * 1024 + 512, "10.5 KiB"},
        {10000, "9.8 KiB"},     {1048575, "1 MiB"},   // rounded, not cut down
        {1048576 - 1024, "1023 KiB"},
        {34603008, "33 MiB"},   {int64_t(2000398934016), "1.8 TiB"},
        {-5, "0 bytes"},
    };
    for (const auto& [bytes, text] : cases) EXPECT_EQ(byteSizeText(bytes), text) << bytes;
}

TEST(DisplayNames, FolderPathsWithoutALetterUseSlashes) {
    EXPECT_EQ(displayFolderPath("C:\\docs\\old\\"), "C:\\docs\\old\\");
    // Only the "?:" prefix is rewritten; a real letter keeps backslashes.
    EXPECT_EQ(displayFolderPath("?:\\docs\\old\\"), "/docs/old/");
    EXPECT_EQ(displayFolderPath("?:\\"), "/");
    EXPECT_EQ(displayFolderPath(""), "/");
    EXPECT_EQ(volumeFilePath("?:\\docs\\", "report.txt"), "/docs/report.txt");
    // volumeFilePath drops the letter too, and adds the separator the folder lacks.
    EXPECT_EQ(volumeFilePath("C:\\docs", "report.txt"), "/docs/report.txt");
    EXPECT_EQ(volumeFilePath("", "a.txt"), "/a.txt");
}

} // namespace
