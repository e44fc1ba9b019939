// Which device a FUSE mount serves when its source does not say. A driver
// started without "-o fsname=DEVICE" (fusefat does so) leaves its program
// name as the source; the device is then found through the driver process:
// the one that holds /dev/fuse open for that mount (the kernel names the
// mount in the descriptor's fdinfo; older kernels leave the driver's name
// and arguments to go by) also holds the device or image file it serves.
#pragma once

#include "platform/disks.h"

#include <string>
#include <sys/types.h>
#include <vector>

namespace rtv::platform::posix {

// A block device or regular file a driver holds open.
struct HeldFile {
    bool Block = false;
    dev_t Rdev = 0; // block devices
    dev_t Dev = 0;  // regular files: where the file lives
    ino_t Ino = 0;
};

// True when the source of FUSE mount `m` names no file this system has.
bool fuseSourceUnknown(const MountEntry& m);

// For each entry of `table` (same order): the files held by the driver of a
// FUSE mount whose source is unknown; empty for every other entry and for a
// mount whose driver cannot be told apart from another's. `procRoot` is
// where the process table is ("/proc").
std::vector<std::vector<HeldFile>> fuseDriverFiles(const std::vector<MountEntry>& table,
                                                   const std::string& procRoot = "/proc");

} // namespace rtv::platform::posix
