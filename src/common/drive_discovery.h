// Building the drive list: the system's volumes, the disk images the user
// added with their partitions, and the unallocated stretches of every disk.
#pragma once

#include "common/drive_info.h"
#include "platform/disks.h"

#include <cstdint>
#include <string>
#include <vector>

namespace rtv {

// One stretch of a disk while the list is built.
struct Region {
    int64_t Start = 0;
    int64_t Length = 0;
    bool Used = false;
    friend bool operator==(const Region&, const Region&) = default;
};
using RegionMap = std::vector<Region>;

// Marks [start, start + length) as used or not, splitting the region that
// holds `start`; a region already used stays as it is.
void MarkRegion(RegionMap& map, bool used, int64_t start, int64_t length);

// Free stretches shorter than this (or exactly this long) are not listed.
constexpr int64_t MinUnallocatedBytes = 0x800000;
// Free space at the very start of a disk is listed from here (63 sectors of
// 512 bytes: the first track holds the partition table).
constexpr int64_t FirstTrackEnd = 0x7E00;

struct Stretch {
    int64_t Start = 0;
    int64_t End = 0;
};
// The unallocated stretches of a finished map, by start: regions not used,
// longer than MinUnallocatedBytes, without the bytes any used region covers
// and clipped to the disk's size.
std::vector<Stretch> unallocatedStretches(RegionMap map, int64_t diskSize);

// Disk images the user added; they stay in the list through every refresh.
extern std::vector<std::string> DriveImages;
// Checks that `path` can be read as a disk image and adds it (once).
// Returns an empty string, or why it cannot be used.
std::string AddDriveImage(const std::string& path);

// What EnumerateDrives looks at; tests point it at a made-up system or leave
// the system out.
struct DiscoverySources {
    bool System = true;
    platform::SystemPaths Paths;
};
extern DiscoverySources DriveSources;

// Builds DriveList from nothing: mounted volumes by mount point, then volumes
// without one, then the unallocated stretches of the system's disks; then
// each image with its volumes and unallocated stretches. Sets every Index.
void EnumerateDrives();
// EnumerateDrives, keeping the selection: an entry is selected again when a
// selected one had the same letter, volume name, device path and start.
void RefreshDriveList();

// "volume", "unassigned" or "unallocated", for listings.
const char* driveKindName(const DriveInfo& d);
// The name of a file-system kind's row: "FAT12/16", "FAT32", "NTFS",
// "exFAT", "ext2/3/4" ...; "unknown" for none.
const char* fsKindName(uint8_t fsKind);

} // namespace rtv
