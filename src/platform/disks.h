// The system's disks as the drive list needs them: every whole disk with its
// size and partitions (offsets and lengths as the kernel knows them), and for
// every mounted one its mount point and free-space figures. Plain data; the
// drive list is built from it in common/drive_discovery.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace rtv::platform {

struct SystemVolume {
    int Number = 0;           // partition number; 0 for a file system on the whole disk
    std::string DevicePath;   // /dev/sda1
    int64_t Offset = 0;       // byte offset on the disk
    int64_t Length = 0;       // bytes
    std::string MountPoint;   // empty when not mounted
    char Letter = 0;          // the volume's drive letter (lower case) where the system has them
    std::string FsType;       // the file-system name of the mount table, when mounted
    bool SpaceKnown = false;  // the free-space figures below were reported
    uint32_t BlockSize = 0;   // bytes per allocation unit
    uint64_t TotalBlocks = 0;
    uint64_t FreeBlocks = 0;
};

struct SystemDisk {
    std::string Name;         // sda
    std::string DevicePath;   // /dev/sda
    int64_t Size = 0;         // bytes
    bool Removable = false;
    uint32_t SectorSize = 512;
    std::vector<SystemVolume> Partitions;
    // For a disk without partitions: the whole disk as a volume candidate (the
    // drive list keeps it when it is mounted or holds a known file system).
    std::optional<SystemVolume> WholeDisk;
};

// Where the system tells about its disks; tests point it at a made-up tree.
struct SystemPaths {
    std::string SysBlock = "/sys/block";
    std::string MountInfo = "/proc/self/mountinfo";
    std::string Dev = "/dev";
    std::string Proc = "/proc"; // the processes, for FUSE drivers
};

// The disks in the system's order (sorted by name). Disks of size 0, RAM
// disks and optical drives are left out.
std::vector<SystemDisk> listSystemDisks(const SystemPaths& paths = {});

// One line of the mount table, with its escapes undone.
struct MountEntry {
    unsigned Major = 0;
    unsigned Minor = 0;
    std::string Root;       // the mounted subtree of the file system ("/" for all of it)
    std::string MountPoint;
    std::string FsType;
    std::string Source;
};
std::vector<MountEntry> parseMountInfo(const std::string& text);

} // namespace rtv::platform
