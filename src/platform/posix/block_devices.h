// Block devices and mounts as Linux shows them, shared by the mount-table
// users of this folder.
#pragma once

#include "platform/disks.h"

#include <set>
#include <string>
#include <sys/types.h>
#include <vector>

namespace rtv::platform {

// The names of the whole disks below a block device number: the disk itself,
// the disk of a partition, the disks under a device-mapper or md device.
std::set<std::string> disksOfNumber(dev_t dev);

// This process's mount table.
std::vector<MountEntry> mountTable();

} // namespace rtv::platform
