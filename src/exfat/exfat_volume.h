// One exFAT volume opened for reading: its boot region (the backup when the
// main one fails), the FAT, the allocation bitmap and what the root
// directory says of the volume (label, up-case table). Every read goes
// through the careful sector reader, so unreadable sectors come back as
// zeros and are counted, never retried.
#pragma once

#include "common/careful_read.h"
#include "exfat/exfat_boot.h"
#include "platform/device.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace rtv {

// A run of consecutive clusters.
struct ExfatExtent {
    uint32_t First = 0;
    uint32_t Count = 0;
};

// A directory is at most 256 MiB.
constexpr uint64_t ExfatMaxDirectoryBytes = uint64_t(256) << 20;

// FAT values with a meaning of their own.
constexpr uint32_t ExfatFatBad = 0xFFFFFFF7u;
constexpr uint32_t ExfatFatEnd = 0xFFFFFFFFu;

class ExfatVolume {
public:
    // Opens the volume on `device` (`deviceKey` names it for the memory of
    // bad sectors). Null with `problem` set when neither boot region holds.
    static std::unique_ptr<ExfatVolume> open(platform::DevicePtr device, const std::string& deviceKey,
                                             std::string* problem = nullptr);

    const ExfatGeometry& geometry() const { return m_geometry; }
    const std::string& label() const { return m_label; }
    uint32_t upcaseCluster() const { return m_upcaseCluster; }
    bool hasBitmap() const { return !m_bitmap.empty(); }
    // Where the allocation bitmap begins (0 when the root names none).
    uint32_t bitmapCluster() const { return m_bitmapCluster; }

    // Reads bytes of the volume under the careful-read contract; unreadable
    // bytes are added to `unreadable` when given.
    ReadResult read(uint64_t offset, std::span<uint8_t> dst, uint64_t* unreadable = nullptr) const;

    // The active FAT's entry for cluster c (0 for clusters outside the heap).
    uint32_t fatEntry(uint32_t c) const;
    // True when the allocation bitmap marks c in use (clusters outside the
    // heap count as in use; a volume without a readable bitmap says all are).
    bool allocated(uint32_t c) const;
    // The chain from `first`, at most `limit` clusters: it stops at the end
    // mark, a bad or free entry, a value outside the heap, or a cluster met
    // before. `complete` tells whether it stopped at the end mark.
    std::vector<uint32_t> chain(uint32_t first, uint64_t limit, bool* complete = nullptr) const;
    // The contents of a directory or file laid out in `extents`, at most
    // `bytes` long.
    std::vector<uint8_t> readExtents(const std::vector<ExfatExtent>& extents, uint64_t bytes,
                                     uint64_t* unreadable = nullptr) const;

    // The last cluster that lies (whole) on the device: a volume cut short,
    // or a boot sector that claims more than the device holds, is read only
    // that far.
    uint32_t lastReadableCluster() const { return m_lastReadable; }

    // Clusters needed for `bytes` (0 for none).
    uint64_t clustersFor(uint64_t bytes) const;

private:
    ExfatVolume() = default;
    bool loadRoot(std::string* problem);

    platform::DevicePtr m_device;
    std::string m_key;
    ExfatGeometry m_geometry;
    std::string m_label;
    uint32_t m_upcaseCluster = 0;
    uint32_t m_bitmapCluster = 0;
    uint32_t m_lastReadable = 0;
    std::vector<uint8_t> m_bitmap;
    // One window of the FAT, read on demand.
    mutable std::vector<uint8_t> m_fatWindow;
    mutable uint64_t m_fatWindowFirst = UINT64_MAX; // first entry of the window
};

// The geometry of the boot region at the start of `device`: the main one,
// or the backup when the main one fails its checks. Nothing, with `problem`
// saying why the main one failed, when neither holds.
std::optional<ExfatGeometry> readExfatBootRegion(platform::Device& device, const std::string& deviceKey,
                                                std::string* problem = nullptr);

// Clusters as runs: consecutive numbers joined.
std::vector<ExfatExtent> toExtents(const std::vector<uint32_t>& clusters);

} // namespace rtv
