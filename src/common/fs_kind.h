// What file system a volume holds, decided from its boot sector.
#pragma once

#include "common/byte_view.h"
#include "platform/device.h"

#include <array>
#include <optional>

#include <cstdint>
#include <string>
#include <string_view>

namespace rtv {

// From a file-system name: contains "FAT32" -> 2, else "FAT" -> 1, else
// "NTFS" -> 3, else 0 (case-insensitive).
uint8_t fsKindFromName(std::string_view name);

// The name of the file system whose boot sector this is ("NTFS", "FAT32",
// "FAT16", "FAT12"), or empty when it is none of them.
std::string bootSectorFsName(ByteView boot);
// Bytes per cluster as the boot sector gives them; 0 when not FAT or NTFS.
int32_t bootSectorClusterSize(ByteView boot);

// A volume's boot sector as the probes read it (straight from the device):
// its first sector, or when that cannot be read, the copy its file system
// keeps: FAT32 in the sector its boot sector names (6 by every format
// tool), NTFS in the volume's last sector. A copy counts only when it is a
// boot sector of its file system that fits the volume. Nothing when no
// sector 0 and no copy could be read.
struct VolumeBoot {
    std::array<uint8_t, 512> Bytes{};
    uint64_t Sector = 0; // where it was read: 0, or the copy's sector
};
std::optional<VolumeBoot> readVolumeBoot(platform::Device& volume);

// FsKind of the volume a device name opens (a device path, an image or a
// window onto one): from its boot sector; 0 when it cannot be read.
uint8_t FileSystemKindOf(const std::string& deviceName);

// A second file system's signature at the start of a volume of kind
// `fsKind` (left over from an earlier format, or written by a tool that
// makes hybrid volumes): "FAT32"/"FAT16"/"FAT12" for a FAT boot sector in
// sector 6 (where FAT32 keeps its backup), "ext2/3/4", "HFS+" or
// "ISO 9660" for their superblocks. Empty when there is none. `head` is
// the volume's first bytes (36 KiB covers every place looked at).
std::string otherFileSystemSignature(ByteView head, uint8_t fsKind);
constexpr size_t OtherSignatureBytes = 36 * 1024;

} // namespace rtv
