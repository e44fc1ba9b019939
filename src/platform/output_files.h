// What the recovery pipeline needs of the system beyond plain file writes:
// the times of a written file, and whether a folder lies on the disk that a
// drive is read from.
#pragma once

#include <cstdio>
#include <string>

namespace rtv::platform {

// Creates `path` for writing and reading, only when nothing stands there yet
// (an existing file is never truncated). nullptr with an errno-style code
// in `error` (EEXIST when the name is taken) otherwise.
std::FILE* createOutputFile(const std::string& path, int* error);

// Flushes `file` and gives it these times (seconds since 1970-01-01 UTC);
// the last-access time is left alone. Systems that keep no creation time
// set only the modification time. False when the system refused.
bool setFileTimes(std::FILE* file, double createdUnixSeconds, double modifiedUnixSeconds);

// Whether writing into `folder` may overwrite the disk that `deviceName`
// (a device path, or an image file with an optional "@OFFSET+LENGTH"
// window) is read from. A disk image is a file on some disk: writing beside
// it never touches the bytes inside it, so the answer for one is false.
bool folderOnDiskOf(const std::string& folder, const std::string& deviceName);

} // namespace rtv::platform
