// What file system a volume holds, decided from its boot sector.
#pragma once

#include "common/byte_view.h"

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

// FsKind of the volume a device name opens (a device path, an image or a
// window onto one): from its boot sector; 0 when it cannot be read.
uint8_t FileSystemKindOf(const std::string& deviceName);

} // namespace rtv
