// How drives, sizes and folders are named to the user, in the window, the
// command line and status lines alike.
#pragma once

#include "common/drive_info.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace rtv {

enum class NameStyle {
    Short, // "deleted-files.img #1 (FAT32)", "Unallocated, deleted-files.img"
    Full,  // "deleted-files.img #1 — FAT32, 33 MiB", "Unallocated — deleted-files.img, 12 MiB"
};

// A drive entry as the user sees it. Entries with a letter start with it
// ("C: (NTFS)"); mounted volumes with their mount point; volumes inside an
// image with the image's name and partition number; unallocated regions
// name the disk or image they lie on.
std::string driveDisplayName(const DriveInfo& d, NameStyle style = NameStyle::Short);

// "512 bytes", "9.8 KiB", "33 MiB", "1.8 TiB": binary units with one
// decimal, dropped when it is 0. Every size the program shows is put so.
std::string byteSizeText(int64_t bytes);

// A folder path of the engines ("C:\docs\" or "?:\docs\") as the user sees
// it: unchanged on a drive with a letter, "/docs/" on one without.
std::string displayFolderPath(std::string_view folderPath);

// A file's path inside its volume with '/' separators: "/docs/report.txt".
std::string volumeFilePath(std::string_view folderPath, std::string_view name);

} // namespace rtv
