// Partition tables of disk images, read by our own code: the MBR with its
// chain of extended boot records, and the GUID partition table. Sector 0 that
// is itself a FAT or NTFS boot sector means there is no table.
#pragma once

#include "common/byte_view.h"
#include "platform/device.h"

#include <cstdint>
#include <string>
#include <vector>

namespace rtv {

enum class TableKind { None, Mbr, Gpt };

struct PartitionEntry {
    int Number = 0;      // 1..4 primary, 5.. logical (MBR); entry index + 1 (GPT)
    int64_t Offset = 0;  // bytes from the start of the disk
    int64_t Length = 0;  // bytes
    uint8_t MbrType = 0; // MBR partition type; 0 for GPT entries
};

struct PartitionTable {
    TableKind Kind = TableKind::None;
    uint32_t SectorSize = 512;
    // Partitions that can hold a file system, in table order.
    std::vector<PartitionEntry> Volumes;
    // Every entry of the table with a type, extended containers included: the
    // layout that splits the disk into regions.
    std::vector<PartitionEntry> Layout;
    // Sector 0 could not be read (and no GPT was found without it): whether
    // there is a table is unknown.
    bool Unreadable = false;
};

// Limits of the walks over untrusted tables.
constexpr int MaxLogicalPartitions = 128;
constexpr uint32_t MaxGptEntries = 4096;

PartitionTable readPartitionTable(platform::Device& disk);

// The volumes of a disk whose partition table is lost or unreadable, found
// by their boot sectors (FAT and NTFS) at the places partitioning tools
// start them: sector 63 and every MiB. A volume found is skipped over; the
// search reads at most `maxProbes` sectors.
std::vector<PartitionEntry> findVolumesByBootSectors(platform::Device& disk, uint64_t maxProbes = 65536);

// MBR types of extended-partition containers (CHS, LBA and the Linux one).
bool isExtendedType(uint8_t type);

} // namespace rtv
