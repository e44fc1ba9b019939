// A volume's boot sector as the probes read it, and signatures of other
// file systems left on a volume.
#pragma once

#include "common/byte_view.h"
#include "common/file_system.h"
#include "platform/device.h"

#include <array>
#include <optional>

#include <cstdint>
#include <string>
#include <string_view>

namespace rtv {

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

// FsKind of a volume (file-system.h): 0 when nothing is known of it.
uint8_t FileSystemKindOf(platform::Device& volume);

// A second file system's signature at the start of a volume of kind
// `fsKind` (left over from an earlier format, or written by a tool that
// makes hybrid volumes): "FAT32"/"FAT16"/"FAT12" for a FAT boot sector in
// sector 6 (where FAT32 keeps its backup), "ext2/3/4", "HFS+" or
// "ISO 9660" for their superblocks. Empty when there is none. `head` is
// the volume's first bytes (36 KiB covers every place looked at).
std::string otherFileSystemSignature(ByteView head, uint8_t fsKind);
constexpr size_t OtherSignatureBytes = 36 * 1024;

} // namespace rtv
