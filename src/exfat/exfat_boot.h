// The exFAT boot region: twelve sectors at the start of the volume (main) and
// twelve more after them (backup). Sector 0 is the boot sector with the
// geometry, sectors 1..8 the extended boot sectors, 9 and 10 the OEM
// parameters and the reserved sector, and sector 11 repeats the 32-bit
// checksum of sectors 0..10 (VolumeFlags and PercentInUse left out, since
// they change while the volume is in use).
#pragma once

#include "common/byte_view.h"

#include <cstdint>
#include <optional>
#include <string>

namespace rtv {

constexpr uint32_t ExfatBootRegionSectors = 12;
// The largest cluster the format allows: 32 MiB.
constexpr uint32_t ExfatMaxClusterShift = 25;
constexpr uint32_t ExfatFirstCluster = 2;

// Volume flags (boot sector offset 106).
enum : uint16_t {
    ExfatFlagActiveFat = 1,    // the second FAT and bitmap are the live ones
    ExfatFlagVolumeDirty = 2,
    ExfatFlagMediaFailure = 4,
};

// What the engine keeps of a boot sector; positions and sizes in sectors and
// clusters as stored, with byte helpers.
struct ExfatGeometry {
    uint64_t PartitionOffset = 0;
    uint64_t VolumeLength = 0; // sectors
    uint32_t FatOffset = 0;    // sectors
    uint32_t FatLength = 0;    // sectors
    uint32_t ClusterHeapOffset = 0; // sectors
    uint32_t ClusterCount = 0;
    uint32_t RootCluster = 0;
    uint32_t SerialNumber = 0;
    uint16_t Revision = 0;
    uint16_t VolumeFlags = 0;
    uint8_t BytesPerSectorShift = 0;
    uint8_t SectorsPerClusterShift = 0;
    uint8_t NumberOfFats = 0;
    bool FromBackup = false; // the main boot region failed its checks

    uint32_t sectorBytes() const { return uint32_t(1) << BytesPerSectorShift; }
    uint64_t clusterBytes() const { return uint64_t(1) << (BytesPerSectorShift + SectorsPerClusterShift); }
    uint32_t lastCluster() const { return ClusterCount + 1; }
    bool isCluster(uint64_t c) const { return c >= ExfatFirstCluster && c <= lastCluster(); }
    // Byte position of a cluster (one of this volume's) from the volume start.
    uint64_t clusterOffset(uint32_t c) const {
        return (uint64_t(ClusterHeapOffset) << BytesPerSectorShift) + (uint64_t(c - ExfatFirstCluster) << (BytesPerSectorShift + SectorsPerClusterShift));
    }
    // The FAT in use: the second one when there are two and the flags say so.
    uint64_t activeFatOffset() const {
        const uint64_t fat = NumberOfFats == 2 && (VolumeFlags & ExfatFlagActiveFat) ? uint64_t(FatOffset) + FatLength : FatOffset;
        return fat << BytesPerSectorShift;
    }
};

// The checksum of a boot region's first eleven sectors, `sectorBytes` each.
uint32_t exfatBootChecksum(ByteView sectors, uint32_t sectorBytes);

// Why a boot region was refused; empty when it was not.
struct ExfatBootCheck {
    std::optional<ExfatGeometry> geometry;
    std::string problem;
};

// Checks one boot region (12 sectors, of the size its boot sector names; a
// shorter view is refused): signature, name, zero field, shifts, FAT and
// heap positions inside the volume, cluster count that fits the heap and the
// FAT, root cluster, and the checksum sector.
ExfatBootCheck parseExfatBootRegion(ByteView region);

// True when the first sector looks like an exFAT boot sector (its name),
// whether or not the rest checks out: what a probe tells the user.
bool hasExfatSignature(ByteView sector0);

} // namespace rtv
