#include "scan/file_location.h"

#include "common/byte_view.h"
#include "common/drive_info.h"
#include "ntfs/ntfs_record.h"
#include "platform/device.h"

#include <array>

namespace rtv {

namespace {

// base + n * unit, none when it does not fit.
std::optional<int64_t> mulAdd(int64_t base, int64_t n, int64_t unit) {
    if (n < 0 || unit <= 0) return std::nullopt;
    const auto r = checkedMul<int64_t>(n, unit);
    return r ? checkedAdd<int64_t>(base, *r) : std::nullopt;
}

} // namespace

const FileLocator::Geometry& FileLocator::geometryOf(uint8_t driveIndex) {
    auto [it, added] = m_geometry.try_emplace(driveIndex);
    Geometry& g = it->second;
    if (!added || driveIndex >= DriveList.size()) return g;
    const DriveInfo& d = DriveList[driveIndex];
    const auto device = platform::openDevice(d.deviceName());
    if (!device) return g;
    std::array<uint8_t, 512> boot{};
    const uint64_t at = d.DevicePath.empty() ? 0 : uint64_t(d.StartOffset);
    if (device->readAt(at, boot) != int64_t(boot.size())) return g;
    const ByteView b(boot.data(), boot.size());
    // Both boot sectors: bytes per sector at 11, sectors per cluster at 13.
    const int64_t bytesPerSector = b.u16le(11);
    const int64_t sectorsPerCluster = b.u8(13);
    if (bytesPerSector == 0 || b.u16le(510) != 0xAA55) return g;
    if (d.FsKind == FsNtfs) {
        g.clusterBytes = bytesPerSector * NtfsBootSector(b).sectorsPerCluster();
        g.valid = g.clusterBytes > 0;
    } else if (d.FsKind == FsFat || d.FsKind == FsFat32) {
        // FAT: reserved sectors, the table copies, then (FAT12/16) the fixed
        // root directory; cluster 2 follows.
        const int64_t reserved = b.u16le(14);
        const int64_t copies = b.u8(16);
        const int64_t rootEntries = b.u16le(17);
        const int64_t perFat = b.u16le(22) ? b.u16le(22) : b.u32le(36);
        const int64_t rootSectors = (rootEntries * 32 + bytesPerSector - 1) / bytesPerSector;
        g.firstDataByte = (reserved + copies * perFat + rootSectors) * bytesPerSector;
        g.clusterBytes = bytesPerSector * sectorsPerCluster;
        g.valid = g.clusterBytes > 0;
    }
    return g;
}

std::optional<int64_t> FileLocator::diskOffset(const FileInfo& f) {
    if (f.DriveIndex >= DriveList.size()) return std::nullopt;
    const DriveInfo& d = DriveList[f.DriveIndex];
    // Positions on the device the drive reads; a volume's device is a window
    // that starts at the volume, an unallocated region's is the whole disk.
    const int64_t deviceBase = d.DevicePath.empty() ? d.DiskOffset : 0;
    std::optional<int64_t> onDevice;
    switch (f.EngineKind) {
    case EngineFat16:
    case EngineFat32:
        if (f.StartPos >= 2) {
            const Geometry& g = geometryOf(f.DriveIndex);
            if (g.valid) onDevice = mulAdd(g.firstDataByte, f.StartPos - 2, g.clusterBytes);
        }
        break;
    case EngineNtfs:
        if (f.EntryPos > 0) {
            const Geometry& g = geometryOf(f.DriveIndex);
            if (g.valid) onDevice = mulAdd(0, f.EntryPos, g.clusterBytes);
        }
        break;
    case EngineDeepFat:
        // The DeepScan keeps the geometry it probed on the drive entry.
        if (f.StartPos >= 2 && d.FatSectorsPerCluster > 0 && d.SectorSize > 0) {
            const auto first = mulAdd(d.StartOffset, d.FatFirstDataSector, d.SectorSize);
            if (first) onDevice = mulAdd(*first, f.StartPos - 2, int64_t(d.FatSectorsPerCluster) * d.SectorSize);
        }
        break;
    case EngineDeepNtfs:
        if (f.EntryPos > 0 && d.NtfsSectorsPerCluster > 0 && d.SectorSize > 0)
            onDevice = mulAdd(d.StartOffset, f.EntryPos, int64_t(d.NtfsSectorsPerCluster) * d.SectorSize);
        break;
    case EngineDeepExfat:
        // Where the data starts, from the region's start.
        if (f.StartPos >= 0) onDevice = checkedAdd<int64_t>(d.StartOffset, f.StartPos);
        break;
    case EngineSmart:
        // Small files found inside an MFT record: the record's position, not
        // the data's.
        if (f.RecordNo != -7 && f.StartPos >= 0) onDevice = f.StartPos;
        break;
    default: break;
    }
    if (!onDevice) return std::nullopt;
    return checkedAdd<int64_t>(deviceBase, *onDevice);
}

} // namespace rtv
