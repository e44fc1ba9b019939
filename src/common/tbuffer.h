// TBuffer: a reader over one volume, addressed by sector from the volume's
// start. It keeps one window of consecutive sectors and serves byte ranges
// from it, and works out the volume's size in clusters from the boot sector.
#pragma once

#include "common/careful_read.h"
#include "platform/device.h"

#include <array>
#include <cstdint>
#include <optional>
#include <memory>
#include <string>
#include <vector>

namespace rtv {

class TBuffer {
public:
    // Reads the boot sector and derives the geometry (OpenState 0 ready,
    // 1 zero sectors per cluster, 2 sector 0 unreadable).
    static std::unique_ptr<TBuffer> CreateForDrive(const std::string& driveName, bool ignoreNtfsCount,
                                                   uint32_t windowSectors);
    // Reads sector 0 only; no geometry.
    static std::unique_ptr<TBuffer> CreateByName(const std::string& driveName);
    // Same volume and geometry as `other`, with an empty window of its own.
    static std::unique_ptr<TBuffer> CreateCopy(const TBuffer& other, uint32_t windowSectors);

    ~TBuffer();
    TBuffer(const TBuffer&) = delete;
    TBuffer& operator=(const TBuffer&) = delete;

    // Both keep the read contract of careful_read.h.
    // Reads `count` sectors from `start` into the window. A device that ends
    // before the volume does is reported once per reader.
    ReadResult ReadSectors(uint16_t count, int64_t start);
    // Copies `count` bytes at byte `offset` of the volume to `dest`, through
    // the window. The volume ends at its last whole cluster (End past it).
    ReadResult ReadBytes(uint32_t count, void* dest, int64_t offset);

    // Device sectors that may be read: up to the last whole cluster.
    int64_t readableSectors() const;
    // Bytes of the device under the volume: 0 before the first read or when
    // the device does not know its size.
    uint64_t deviceBytes() const { return m_device ? m_device->size() : 0; }
    const uint8_t* bootSector() const { return Data.data(); }

    int32_t OpenState = 0;
    std::string DriveName;
    uint32_t WindowBytes = 0;
    int64_t WindowStart = 0;
    int64_t WindowEnd = 0;
    int64_t ClusterCount = 0;
    int64_t SectorsPerCluster = 0;
    // The volume's own sector size, from its boot sector: the unit of
    // SectorsPerCluster (0: not given, the device's). SectorSize is the
    // device's, the unit of every read.
    int32_t VolumeSectorSize = 0;
    std::vector<uint8_t> Data;
    int32_t SectorSize = 512;

    // The drive-list entry the reader belongs to (CurrentDrive when it was
    // made), so that letterless drives never mix.
    int32_t DriveIndex = -1;

private:
    TBuffer() = default;
    bool openDevice();
    void resizeWindow(size_t sectors, size_t sectorSize);

    // Sector 0 could not be read and the file system's copy of the boot
    // sector stands in for it, in every read of sector 0.
    std::optional<std::array<uint8_t, 512>> m_bootCopy;
    platform::DevicePtr m_device; // the Handle: empty until the first read
    std::string m_deviceName;
    std::vector<ByteRange> m_windowBad; // unreadable bytes of the window, from its start
    bool m_toldDeviceEnd = false;
};

// Total sectors of a volume from its boot sector, with the preference order
// of the readers: an NTFS 64-bit count (unless ignored), the FAT12 16-bit
// count, the FAT 32-bit count, and the 0xF0-media floppy geometry.
int64_t bootSectorTotalSectors(const uint8_t* boot, size_t size, bool ignoreNtfsCount);

struct DriveInfo;
// The drive-list entry for a reader's drive name ("?" and letters alike):
// the entry at `index` when given, else the current drive; nullptr when
// there is none.
DriveInfo* driveForReader(const std::string& driveName, int32_t index);

} // namespace rtv
