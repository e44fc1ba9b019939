// The drive list: every volume, unassigned volume, disk image and unallocated
// region a scan can read. Engines read the entry at CurrentDrive.
#pragma once

#include "common/records.h"

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace rtv {

enum : uint8_t { FsNone = 0, FsFat = 1, FsFat32 = 2, FsNtfs = 3 };

struct NtfsExtensionRecord; // DeepScan's per-run list of extension records

struct DriveInfo {
    uint32_t DiskNumber = 0;
    int64_t DiskOffset = 0;
    int64_t DiskLength = 0;
    int32_t MftRecordCount = 0;
    int32_t DriveType = 0; // 2 removable, 3 fixed
    char DriveLetter = '?';
    std::string VolumeName;
    std::string DevicePath;
    std::string DisplayName;
    int64_t StartOffset = 0;
    int64_t EndOffset = 0;
    double SizeMB = 0;
    bool Selected = false;
    uint8_t FsKind = FsNone;
    std::string FsName; // "NTFS", "FAT32", "FAT16", "FAT12" from the boot sector; empty when none
    int32_t ClusterSize = 0;
    int64_t VolumeSize = 0;
    int64_t FreeSize = 0;
    std::vector<FolderInfo> Folders;
    uint32_t SectorSize = 0;
    int64_t SectorCount = 0;
    int64_t FatClusterCount = 0;
    uint32_t FatSectorsPerCluster = 0;
    uint32_t FatFirstDataSector = 0;
    uint32_t FatRootCluster = 0;
    uint8_t FatCount = 0;
    uint16_t FatReservedSectors = 0;
    uint32_t FatSectorsPerFat = 0;
    std::vector<uint32_t> SeenClusters;
    bool FatBootValid = false;
    bool NtfsBootValid = false;
    int64_t NtfsClusterCount = 0;
    uint32_t NtfsSectorsPerCluster = 0;
    uint32_t MftRecordSize = 0;
    int64_t NtfsMftCluster = 0; // first cluster of the MFT, from the NTFS boot sector (0: not known)
    std::shared_ptr<std::vector<NtfsExtensionRecord>> ExtensionRecords;

    // The image or disk the entry belongs to, for display and grouping.
    std::string Parent;
    // The container of the image the entry is in ("E01", "VHDX", "raw");
    // empty for the system's own disks.
    std::string Container;
    int32_t Index = -1; // position in DriveList, so letterless drives never mix

    // First index of every folder key in Folders (the first entry wins). It
    // covers the first FolderIndexed entries; FindFolder indexes entries that
    // were appended directly and rebuilds it when Folders was reordered.
    std::unordered_map<int32_t, int32_t> FolderIndex;
    size_t FolderIndexed = 0;

    int32_t FolderCount() const { return static_cast<int32_t>(Folders.size()); }
    void clearFolders() {
        Folders.clear();
        Folders.shrink_to_fit();
        FolderIndex.clear();
        FolderIndexed = 0;
    }
    void rebuildFolderIndex();
    // "C" for C:, or "?" for entries without a letter.
    std::string driveName() const { return std::string(1, DriveLetter); }
    // The name the device layer opens for this entry: the device path when
    // set (a physical drive holding an unallocated region), else the volume
    // name. Volumes inside image files carry a window name (platform/device.h).
    const std::string& deviceName() const { return DevicePath.empty() ? VolumeName : DevicePath; }
};

using TDriveInfoArray = std::vector<DriveInfo>;

extern TDriveInfoArray DriveList;
extern int32_t CurrentDrive;

// The entry at CurrentDrive, or nullptr when CurrentDrive is out of range.
DriveInfo* currentDriveInfo();

// Points CurrentDrive at `index` for the life of the scope and puts the old
// value back afterwards, however the scope is left.
class DriveScope {
public:
    explicit DriveScope(int32_t index) : m_saved(CurrentDrive) { CurrentDrive = index; }
    ~DriveScope() { CurrentDrive = m_saved; }
    DriveScope(const DriveScope&) = delete;
    DriveScope& operator=(const DriveScope&) = delete;

private:
    int32_t m_saved;
};

} // namespace rtv
