// The stream the signature scan reads through: the device of the drive being
// scanned, addressed by absolute byte position, with the allocation test that
// lets the scan and the end finders step over clusters a file system still
// uses.
#pragma once

#include "common/careful_read.h"
#include "common/file_system.h"
#include "platform/device.h"

#include <cstdint>
#include <optional>
#include <memory>
#include <string>
#include <vector>

namespace rtv {

class TCurrentDiskStream {
public:
    // A plain stream over `device`: no allocation test (a test image, a fuzz
    // input, a bench file).
    explicit TCurrentDiskStream(platform::DevicePtr device, std::string name = "stream");
    // The stream over the drive at CurrentDrive: its device, with the
    // allocation test of its file system when it has one, and the raw
    // device reader opened on the same device. Returns nullptr with `error`
    // set when the device cannot be opened.
    static std::unique_ptr<TCurrentDiskStream> forCurrentDrive(int* error);
    ~TCurrentDiskStream();
    TCurrentDiskStream(const TCurrentDiskStream&) = delete;
    TCurrentDiskStream& operator=(const TCurrentDiskStream&) = delete;

    int64_t Position() const { return m_position; }
    void Seek(int64_t position) { m_position = position; }
    int64_t Size() const { return m_size; }
    // Tells streams apart for the end finders' caches (an address may be reused).
    uint64_t Serial() const { return m_serial; }
    // Both keep the read contract of careful_read.h: the device's end
    // shortens a read, a bad sector never does, so the scan goes on after it.
    // Read reads at the position and moves it past what was delivered.
    ReadResult Read(void* dest, int64_t count);
    // Reads at `position` without moving the stream.
    ReadResult ReadAt(int64_t position, void* dest, int64_t count) const;

    // Whether the cluster at `position` is in use; nothing when the file
    // system cannot tell (no allocation test, outside its data area).
    std::optional<bool> AllocatedAt(int64_t position) const;
    // True when the position lies in a cluster the file system marks as used.
    bool InAllocatedCluster() const { return AllocatedAt(m_position).value_or(false); }
    // The end finders' stop: allocated space while existing files are not
    // wanted.
    bool AllocationStop() const { return !DetectExisting && InAllocatedCluster(); }

    // SmartDetectExisting for this scan: when on, allocated clusters are read
    // like any other.
    bool DetectExisting = true;

    // The file system's allocation test and the geometry it counts
    // clusters in; VolumeStart is where the volume starts on the device.
    std::unique_ptr<ClusterAllocation> Allocation;
    VolumeGeometry Geometry;
    int64_t VolumeStart = 0;
    int64_t SectorSize = 512;

private:
    platform::DevicePtr m_device;
    std::string m_name;
    int64_t m_position = 0;
    int64_t m_size = 0;
    bool m_ownsRawReader = false;
    uint64_t m_serial = 0;
};

} // namespace rtv
