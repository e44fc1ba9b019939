// File systems: one row per kind of file system, in one table of probes.
// Each row is found by its own detection on a volume's first bytes and
// answers what the rest of the program asks of a volume: its geometry (read
// once from the boot sector), where a cluster lies, whether a cluster is in
// use, its name and what Clean Drive does with it. Which engines read a
// file system is the engine table's business (scan/engine_table.h); the kind
// of file system (what is on the disk) and the kind of a found file (which
// engine found it) are separate numbers.
//
// Every row lives in the folder of its file system; the table lists them.
#pragma once

#include "common/byte_view.h"
#include "platform/device.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace rtv {

// The kinds of file system, one per row of the table. The numbers are kept
// in settings and the JSON ("fs_kind"); new kinds are added at the end.
enum : uint8_t {
    FsNone = 0,
    FsFat = 1,   // FAT12 and FAT16
    FsFat32 = 2,
    FsNtfs = 3,
    FsExfat = 4,
    // Known by their signatures only: the SmartScan alone finds files there.
    FsExt = 5,
    FsXfs = 6,
    FsBtrfs = 7,
    FsHfsPlus = 8,
    FsApfs = 9,
    FsRefs = 10,
    FsBitLocker = 11,
};

// What a file system's boot sector says of its layout. Positions are bytes
// from the volume's start.
struct VolumeGeometry {
    uint32_t SectorSize = 0;    // bytes per sector as the file system counts them
    uint32_t SectorsPerCluster = 0;
    uint64_t ClusterSize = 0;   // bytes
    uint64_t TotalSectors = 0;  // the volume's length as its boot sector gives it
    uint64_t FirstCluster = 0;  // number of the first cluster of the data area (FAT, exFAT: 2; NTFS: 0)
    uint64_t ClusterCount = 0;  // clusters of the data area
    uint64_t DataOffset = 0;    // where cluster FirstCluster starts
    uint64_t TableOffset = 0;   // FAT, exFAT: the first allocation table; NTFS: the MFT
    uint64_t TableBytes = 0;    // bytes of one allocation table (0 for NTFS)
    uint32_t TableCount = 0;    // copies of the allocation table
    uint64_t RootCluster = 0;   // FAT32, exFAT: the root directory's first cluster
    uint32_t RootEntries = 0;   // FAT12/16: slots of the fixed root directory
    uint32_t RecordSize = 0;    // NTFS: bytes per MFT record

    bool valid() const { return ClusterSize > 0 && SectorSize > 0; }
    // Where cluster `c` starts; nothing for a number outside the data area.
    std::optional<uint64_t> clusterOffset(uint64_t c) const;
    // The cluster that holds byte `offset`; nothing before the data area or
    // past its last cluster.
    std::optional<uint64_t> clusterAt(uint64_t offset) const;
};

// Whether a file system holds its clusters in use, loaded once per volume.
class ClusterAllocation {
public:
    virtual ~ClusterAllocation() = default;
    // True when cluster `c` is in use, false when free; nothing when the
    // table cannot tell (a number outside the data area, a table that could
    // not be read).
    virtual std::optional<bool> allocated(uint64_t c) const = 0;
};

// What Clean Drive does with a volume of a file system.
enum class FreeSpaceWipe : uint8_t { NotSupported, Fat, Ntfs, Exfat };
struct CleanDriveWays {
    // The command that re-formats `device` with `label` (one argument each,
    // no shell sees them); null when the program cannot re-format it.
    std::vector<std::string> (*format)(const std::string& label, const std::string& device) = nullptr;
    // The FUSE driver's command that mounts `source` at `mountPoint` again;
    // null when a FUSE mount of it is made again by `mount -t`.
    std::vector<std::string> (*fuseMount)(const std::string& source, const std::string& mountPoint) = nullptr;
    FreeSpaceWipe freeSpace = FreeSpaceWipe::NotSupported;
};

struct FileSystem {
    uint8_t kind;
    // The row's name in listings and messages: "NTFS", "FAT12/16", "exFAT".
    const char* name;
    // Bytes of the volume's start that `detect` needs (the boot sector: 512).
    uint32_t headBytes;
    // The name of the file system that `head` starts ("FAT16", "ext4"), or
    // empty when it is not this row's.
    std::string (*detect)(ByteView head);
    // The geometry from the boot sector `boot` (the volume's first 512
    // bytes, or the file system's copy of them); `volume` for what lies
    // past them. Null for rows the program does not read.
    std::optional<VolumeGeometry> (*probe)(platform::Device& volume, ByteView boot);
    // The allocation table of the volume; null when the row has none.
    std::unique_ptr<ClusterAllocation> (*allocation)(platform::DevicePtr volume, const VolumeGeometry& geometry);
    CleanDriveWays clean;

    // Whether the program reads the file system's own structures (else only
    // the SmartScan finds files on it).
    bool readsFiles() const { return probe != nullptr; }
};

// Every row, in the order they are tried.
std::span<const FileSystem* const> fileSystems();
// The row of a kind; nullptr for FsNone and unknown numbers.
const FileSystem* fileSystemOfKind(uint8_t kind);
// The row's name, "unknown" for FsNone.
const char* fileSystemName(uint8_t kind);

// What a volume holds, found once.
struct IdentifiedVolume {
    const FileSystem* fs = nullptr;  // nullptr: nothing known
    std::string name;                // "FAT16", "ext4"; empty when nothing is known
    std::optional<VolumeGeometry> geometry;
    uint8_t kind() const { return fs ? fs->kind : uint8_t(FsNone); }
};
// Tries every row on the volume's first bytes (its boot sector, or the
// copy its file system keeps when sector 0 cannot be read).
IdentifiedVolume identifyVolume(platform::Device& volume);

// The name of the file system whose boot sector `boot` is (a row that
// reads 512 bytes), or empty.
std::string bootSectorFsName(ByteView boot);
// Bytes per cluster as the boot sector gives them; 0 when no row reads it.
int32_t bootSectorClusterSize(ByteView boot);

} // namespace rtv
