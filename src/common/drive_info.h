// The drive list: every volume, unassigned volume, disk image and unallocated
// region a scan can read. Engines read the entry at CurrentDrive.
#pragma once

#include "common/file_system.h"
#include "common/records.h"
#include "platform/device.h"

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace rtv {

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
    uint8_t FsKind = FsNone; // the row of the file-system table (common/file_system.h)
    std::string FsName; // "NTFS", "FAT32", "FAT16", "exFAT", "ext4" ... as found; empty when none
    VolumeGeometry Geometry; // what the file system's boot sector says (not valid: nothing read)
    bool GeometryProbed = false; // Geometry was looked for (valid or not)
    // The device the entry reads, for entries of disk images: opened once
    // when the list is built (a window onto the image, or the whole image
    // for an unallocated region, read from StartOffset). Entries of the
    // system's disks keep none open; their readers open them by name.
    platform::DevicePtr Device;
    // The container type of the image the entry lies in ("E01"); empty for
    // raw images and real disks.
    std::string Container;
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
    // The entry's device: the one it keeps, else its name opened for the
    // caller (a system disk, an entry made by hand in a test). Null with
    // `error` set when it cannot be opened.
    platform::DevicePtr device(int* error = nullptr);
    // The volume's geometry: the one the list was built with, or for an
    // entry made by hand, its file system's probe of its device, once (an
    // entry without a file-system kind takes the one found). Not valid for
    // unallocated regions and volumes nothing is known of.
    const VolumeGeometry& geometry();
    // The file system's row; nullptr when nothing is known.
    const FileSystem* fileSystem() const { return fileSystemOfKind(FsKind); }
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
