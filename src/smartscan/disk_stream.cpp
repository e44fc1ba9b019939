/*
 * Reads a drive's device for the signature scan, either as a plain stream or, through
 * forCurrentDrive, as the current drive with its geometry and its file system's allocation test.
 * Reads go through readCarefully at the stream's sector size and report unreadable bytes to the
 * shared count. AllocatedAt maps an absolute position to a volume-relative cluster.
 */
#include "smartscan/disk_stream.h"

#include "common/careful_read.h"
#include "common/drive_info.h"
#include "common/raw_reader.h"

#include <atomic>

namespace rtv {

namespace {
// Shared by all streams and starting at 1; the atomic keeps serials distinct across threads.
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
    int err = 0;
    platform::DevicePtr device = d->device(&err);
    if (!device) {
        // A device that fails without an error code still reports a nonzero error.
        if (error) *error = err ? err : 5;
        return nullptr;
    }
    OpenRawDevice(*d);
    auto s = std::make_unique<TCurrentDiskStream>(device, d->deviceName());
    // Only a stream built here closes the raw reader when destroyed; plain streams leave it alone.
    s->m_ownsRawReader = true;
    // An unallocated region reads the whole disk from its start offset; a
    // volume's device starts at the volume.
    s->VolumeStart = d->DevicePath.empty() ? 0 : d->StartOffset;
    s->SectorSize = device->sectorSize() ? device->sectorSize() : 512;
    const VolumeGeometry& g = d->geometry();
    s->Geometry = g;
    if (const FileSystem* fs = d->fileSystem(); fs && fs->allocation && g.valid()) s->Allocation = fs->allocation(device, g);
    return s;
}

TCurrentDiskStream::~TCurrentDiskStream() {
    if (m_ownsRawReader) CloseRawDevice();
}

ReadResult TCurrentDiskStream::ReadAt(int64_t position, void* dest, int64_t count) const {
    if (count <= 0) return ReadResult::upTo(0, 0);
    const std::span<uint8_t> out(static_cast<uint8_t*>(dest), static_cast<size_t>(count));
    // A missing device or a negative position delivers nothing, with the destination zeroed past
    // what was delivered.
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

std::optional<bool> TCurrentDiskStream::AllocatedAt(int64_t position) const {
    if (!Allocation || position < VolumeStart) return std::nullopt;
    // With VolumeStart 1,048,576, position 1,052,672 asks for the cluster at volume offset 4,096.
    const std::optional<uint64_t> cluster = Geometry.clusterAt(uint64_t(position - VolumeStart));
    return cluster ? Allocation->allocated(*cluster) : std::nullopt;
}

} // namespace rtv
