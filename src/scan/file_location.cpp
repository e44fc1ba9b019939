#include "scan/file_location.h"

#include "common/byte_view.h"
#include "common/drive_info.h"

namespace rtv {

namespace {

// base + n * unit, none when it does not fit.
std::optional<int64_t> mulAdd(int64_t base, int64_t n, int64_t unit) {
    if (n < 0 || unit <= 0) return std::nullopt;
    const auto r = checkedMul<int64_t>(n, unit);
    return r ? checkedAdd<int64_t>(base, *r) : std::nullopt;
}

std::optional<int64_t> asOffset(std::optional<uint64_t> v) {
    return v && *v <= uint64_t(INT64_MAX) ? std::optional<int64_t>(int64_t(*v)) : std::nullopt;
}

} // namespace

std::optional<int64_t> FileLocator::diskOffset(const FileInfo& f) {
    if (f.DriveIndex >= DriveList.size()) return std::nullopt;
    DriveInfo& d = DriveList[f.DriveIndex];
    // Positions on the device the drive reads; a volume's device is a window
    // that starts at the volume, an unallocated region's is the whole disk.
    const int64_t deviceBase = d.DevicePath.empty() ? d.DiskOffset : 0;
    std::optional<int64_t> onDevice;
    switch (f.EngineKind) {
    case EngineFat16:
    case EngineFat32:
    case EngineExfat:
        // The first cluster of the data.
        if (f.StartPos >= 2) onDevice = asOffset(d.geometry().clusterOffset(uint64_t(f.StartPos)));
        break;
    case EngineNtfs:
        // The first cluster of non-resident data.
        if (f.EntryPos > 0) onDevice = asOffset(d.geometry().clusterOffset(uint64_t(f.EntryPos)));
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
