// Geometry of a region whose file system may be damaged, formatted over or
// missing: the sector size and count, and the FAT32 and NTFS cluster layout
// taken from a boot sector at the start, a backup copy, or the layout a
// format of that size would have made.
#pragma once

#include "common/byte_view.h"

#include <cstdint>

namespace rtv {

// Bytes a partition table that counts from the track start is off by.
constexpr int64_t TrackShift = 63 * 512;

// Loose tests that a 512-byte sector is a FAT32, a FAT (12, 16 or 32) or an
// NTFS boot sector. The NTFS one ignores the "NTFS" signature, so a damaged
// signature still counts.
bool IsFat32BootSector(ByteView sector);
bool IsFatBootSector(ByteView sector);
bool IsNtfsLikeBootSector(ByteView sector);

// Fills the geometry fields of DriveList[index] (sector size and count, FAT
// and NTFS geometry in the device's sectors, FatBootValid, NtfsBootValid, FsKind) from the boot
// sectors found at the start, at sector 6, at the last sector, and at those
// places shifted by 63 sectors either way (moving the region's offsets when a
// shifted one is found). Leaves the entry as it was when its device cannot be
// opened.
void ProbeGeometry(int32_t index);

// The SmartScan's probe of the current drive: the start, sector 6 and the
// last sector only. Returns the file-system kind found (0, 2 FAT32, 3 NTFS).
int QuickProbeGeometry();

// Sectors per cluster a FAT32 format gives a volume of `sectorCount` sectors
// (0: too small for FAT32).
uint32_t fat32ClusterSectorsFor(int64_t sectorCount);

} // namespace rtv
