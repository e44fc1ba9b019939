#include "smartscan/disk_stream.h"

#include "common/careful_read.h"
#include "common/drive_info.h"
#include "common/raw_reader.h"
#include "deepscan/deep_fat.h"
#include "deepscan/geometry_probe.h"
#include "ntfs/ntfs_volume.h"

#include <atomic>

namespace rtv {

namespace {
std::atomic<uint64_t> g_serials{0};
}

TCurrentDiskStream::TCurrentDiskStream(platform::DevicePtr device, std::string name)
    : m_device(std::move(device)), m_name(std::move(name)), m_size(m_device ? static_cast<int64_t>(m_device->size()) : 0),
      m_serial(++g_serials) {}

std::unique_ptr<TCurrentDiskStream> TCurrentDiskStream::forCurrentDrive(int* error) {
    DriveInfo* d = currentDriveInfo();
    if (!d) {
        if (error) *error = 19; // ENODEV
        return nullptr;
    }
    const bool canTest = QuickProbeGeometry() != 0;
    std::vector<uint8_t> bitmap;
    int64_t bitmapClusters = 0, clusterBytes = 0;
    if (canTest && d->FsKind == FsNtfs) LoadVolumeBitmap(bitmap, bitmapClusters, clusterBytes);

    const std::string name = d->deviceName();
    OpenRawDevice(name);
    int err = 0;
    auto device = platform::openDevice(name, &err);
    if (!device) {
        CloseRawDevice();
        if (error) *error = err ? err : 5;
        return nullptr;
    }
    auto s = std::make_unique<TCurrentDiskStream>(std::move(device), name);
    s->m_ownsRawReader = true;
    s->CanTestAllocation = canTest;
    s->FsKind = d->FsKind;
    s->StartOffset = d->StartOffset;
    s->SectorSize = d->SectorSize ? d->SectorSize : 512;
    if (d->FsKind == FsNtfs) {
        s->ClusterBitmap = std::move(bitmap);
        s->BitmapClusters = bitmapClusters;
        s->SectorsPerCluster = clusterBytes / s->SectorSize; // the volume's sectors may be larger
    } else if (d->FsKind == FsFat32) {
        s->FatClusters = d->FatClusterCount;
        s->SectorsPerCluster = d->FatSectorsPerCluster;
        s->FatFirstDataSector = d->FatFirstDataSector;
        // The table copies in memory: the allocation test asks for an entry
        // on every sector. A cluster free in either copy counts as free.
        if (canTest) loadDeepFatCopies();
        s->FatEntry = [](uint32_t cluster) { return GetDeepFatEntry(cluster, true); };
    }
    return s;
}

TCurrentDiskStream::~TCurrentDiskStream() {
    if (m_ownsRawReader) CloseRawDevice();
}

ReadResult TCurrentDiskStream::ReadAt(int64_t position, void* dest, int64_t count) const {
    if (count <= 0) return ReadResult::upTo(0, 0);
    const std::span<uint8_t> out(static_cast<uint8_t*>(dest), static_cast<size_t>(count));
    if (!m_device || position < 0) return zeroPastDelivered(ReadResult::refused(), out);
    const CarefulRead r = readCarefully(*m_device, m_name, static_cast<uint64_t>(position), out,
                                        static_cast<uint32_t>(SectorSize > 0 ? SectorSize : 512));
    noteUnreadableBytes(r.unreadable);
    return r;
}

ReadResult TCurrentDiskStream::Read(void* dest, int64_t count) {
    const ReadResult got = ReadAt(m_position, dest, count);
    m_position += int64_t(got.delivered);
    return got;
}

bool TCurrentDiskStream::InAllocatedCluster() const {
    if (!CanTestAllocation) return false;
    if (FsKind == 3) {
        if (SectorsPerCluster <= 0) return false;
        const int64_t cluster = (m_position - StartOffset) / (SectorsPerCluster * SectorSize);
        if (cluster < 0 || cluster > BitmapClusters || cluster / 8 >= static_cast<int64_t>(ClusterBitmap.size()))
            return false;
        return (ClusterBitmap[static_cast<size_t>(cluster / 8)] >> (cluster % 8)) & 1;
    }
    if (FsKind == 2) {
        if (SectorsPerCluster <= 0 || SectorSize <= 0 || !FatEntry) return false;
        const int64_t sector = (m_position - StartOffset) / SectorSize;
        const int64_t cluster = (sector - FatFirstDataSector) / SectorsPerCluster + 2;
        if (cluster < 0 || cluster > FatClusters) return false;
        return FatEntry(static_cast<uint32_t>(cluster)) != 0;
    }
    return false;
}

} // namespace rtv
