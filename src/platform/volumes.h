// What the drive cleaner needs of the system beyond reading: where a device
// is mounted, whether it holds the running system, unmounting, mounting and
// running the system's tools (format, label query) without a shell.
#pragma once

#include "platform/device.h"
#include "platform/disks.h"

#include <string>
#include <vector>

namespace rtv::platform {

// The mounts of the file system on `deviceName` (a block device or an image
// file): kernel mounts by device number, FUSE mounts (ntfs-3g, fusefat) by
// the device or file their source names. Empty for a window onto an image
// and for anything not mounted.
std::vector<MountEntry> mountsOf(const std::string& deviceName);

// True when `deviceName` (a block device) is, holds, or shares its disk with
// the file system mounted at "/".
bool isOnSystemDisk(const std::string& deviceName);

// The loop device that serves `file` (an image file), empty when none does.
std::string loopDeviceOf(const std::string& file);

// Processes other than this one that hold `deviceName` (a block device or a
// file) open; a FUSE driver keeps its device until it has finished.
int processesHolding(const std::string& deviceName);

// Unmounts the file system at `mountPoint`; 0 or an errno-style code (EBUSY
// while something holds it open).
int unmountPath(const std::string& mountPoint);

// Opens `name` for writing with the system's exclusive claim on a block
// device (no file system may hold it). Image files and windows onto them are
// opened for writing as they are.
DevicePtr openDeviceExclusive(const std::string& name, int* error = nullptr);

// Runs a program by its argument vector (argv[0] looked up on PATH), waits
// for it and returns its exit status (-1 when it could not be started or was
// killed); its output goes to `output` when given.
int runProgram(const std::vector<std::string>& argv, std::string* output = nullptr);

} // namespace rtv::platform
