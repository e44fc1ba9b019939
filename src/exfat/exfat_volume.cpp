/*
 * Gives read access to an exFAT volume. open reads the boot region, falling back to the backup
 * when the main one fails, then caps clusters at what the device really holds, then loads the root
 * directory for the allocation bitmap, up-case cluster and label. chain follows the FAT through a
 * cached window of entries. readExtents turns runs of clusters into bytes and stops at the device
 * end or a short read. allocated answers from the loaded bitmap and counts anything it cannot
 * answer for as in use.
 */
#include "exfat/exfat_volume.h"

#include "common/records.h"
#include "exfat/exfat_entry.h"

#include <algorithm>
#include <unordered_set>

namespace rtv {

namespace {

// fatEntry fetches this many four-byte FAT entries per read, which is 64 KiB.
constexpr uint32_t FatWindowEntries = 16384;

} // namespace

std::vector<ExfatExtent> toExtents(const std::vector<uint32_t>& clusters) {
    std::vector<ExfatExtent> out;
    for (uint32_t c : clusters) {
        // Consecutive clusters merge into one run: 5, 6, 7, 10 gives {5,3} and {10,1}. The Count
        // check keeps a run from overflowing.
        if (!out.empty() && out.back().First + out.back().Count == c && out.back().Count < UINT32_MAX)
            ++out.back().Count;
        else
            out.push_back({c, 1});
    }
    return out;
}

std::optional<ExfatGeometry> readExfatBootRegion(platform::Device& device, const std::string& deviceKey,
                                                std::string* problem) {
    // Both regions at the largest sector size: 24 x 4096 bytes.
    std::vector<uint8_t> head(size_t(2) * ExfatBootRegionSectors * 4096);
    const CarefulRead got = readCarefully(device, deviceKey, 0, head, 512);
    // Only the bytes actually delivered are handed to the parser.
    const ByteView all(head.data(), got.delivered);
    ExfatBootCheck main = parseExfatBootRegion(all);
    if (main.geometry) return main.geometry;
    // The backup region starts 12 sectors in; the sector size is the one
    // its own boot sector names.
    for (uint32_t shift = 9; shift <= 12; ++shift) {
        // Shifts 9 to 12 try sector sizes from 512 to 4096 bytes; at 512 the backup is looked for
        // at byte 6144. It is taken only when its own sector size matches the offset used to find
        // it.
        ExfatBootCheck backup = parseExfatBootRegion(all.sub(size_t(ExfatBootRegionSectors) << shift));
        if (backup.geometry && backup.geometry->BytesPerSectorShift == shift) {
            backup.geometry->FromBackup = true;
            return backup.geometry;
        }
    }
    // Only the main region's problem is reported.
    if (problem) *problem = main.problem;
    return std::nullopt;
}

std::unique_ptr<ExfatVolume> ExfatVolume::open(platform::DevicePtr device, const std::string& deviceKey,
                                               std::string* problem) {
    if (!device) {
        if (problem) *problem = "no device";
        return nullptr;
    }
    std::unique_ptr<ExfatVolume> v(new ExfatVolume);
    v->m_device = std::move(device);
    v->m_key = deviceKey;

    std::optional<ExfatGeometry> boot = readExfatBootRegion(*v->m_device, v->m_key, problem);
    if (!boot) return nullptr;
    v->m_geometry = *boot;
    const ExfatGeometry& g = v->m_geometry;
    v->m_lastReadable = g.lastCluster();
    const uint64_t deviceBytes = v->m_device->size();
    const uint64_t heapStart = uint64_t(g.ClusterHeapOffset) << g.BytesPerSectorShift;
    // A device size of 0 is taken as unknown and keeps the boot region's last cluster.
    if (deviceBytes > 0) {
        const uint64_t whole = deviceBytes > heapStart ? (deviceBytes - heapStart) / g.clusterBytes() : 0;
        // Example: a 33 MiB device, with the heap at 1 MiB and 32 KiB clusters, holds 1024 whole
        // clusters, so the last readable one is 1025 because clusters are numbered from 2.
        v->m_lastReadable = uint32_t(std::min<uint64_t>(g.lastCluster(), whole + 1));
    }
    // open fails when the root directory cannot be read.
    if (!v->loadRoot(problem)) return nullptr;
    return v;
}

ReadResult ExfatVolume::read(uint64_t offset, std::span<uint8_t> dst, uint64_t* unreadable) const {
    const CarefulRead r = readCarefully(*m_device, m_key, offset, dst, m_geometry.sectorBytes());
    // The unreadable count is added to, not overwritten, so one counter can sum several reads.
    if (unreadable) *unreadable += r.unreadable;
    return r;
}

uint64_t ExfatVolume::clustersFor(uint64_t bytes) const {
    const uint64_t cb = m_geometry.clusterBytes();
    // Rounded up: 1 byte needs one 4096-byte cluster, and 0 bytes need none.
    return bytes / cb + (bytes % cb ? 1 : 0);
}

uint32_t ExfatVolume::fatEntry(uint32_t c) const {
    // A cluster outside the heap reads as entry 0 without touching the device.
    if (!m_geometry.isCluster(c)) return 0;
    const uint64_t first = uint64_t(c) / FatWindowEntries * FatWindowEntries;
    // The window is the aligned block of entries holding c; cluster 20000 loads entries 16384 to
    // 32767. It is reloaded only when c leaves that block, and it is zeroed first so that bytes a
    // failed read leaves out read as 0.
    if (first != m_fatWindowFirst) {
        m_fatWindow.assign(size_t(FatWindowEntries) * 4, 0);
        read(m_geometry.activeFatOffset() + first * 4, m_fatWindow);
        m_fatWindowFirst = first;
    }
    return ByteView(m_fatWindow.data(), m_fatWindow.size()).u32le(size_t(c - first) * 4);
}

bool ExfatVolume::allocated(uint32_t c) const {
    // A cluster outside the heap, or past a short or missing bitmap, counts as in use, so it never
    // looks free.
    if (!m_geometry.isCluster(c)) return true;
    const uint32_t i = c - ExfatFirstCluster;
    if (m_bitmap.size() <= i / 8) return true;
    // Bit i % 8 of byte i / 8, where i counts from the first cluster: cluster 12 is byte 1, bit 2.
    return m_bitmap[i / 8] & (1u << (i % 8));
}

std::vector<uint32_t> ExfatVolume::chain(uint32_t first, uint64_t limit, bool* complete) const {
    std::vector<uint32_t> out;
    if (complete) *complete = false;
    if (!m_geometry.isCluster(first)) return out;
    // No chain is longer than the volume's cluster count.
    limit = std::min<uint64_t>(limit, m_geometry.ClusterCount);
    std::unordered_set<uint32_t> seen;
    uint32_t c = first;
    while (out.size() < limit) {
        // A cluster met before means the chain loops, so the walk stops with complete false.
        if (!seen.insert(c).second) break;
        out.push_back(c);
        const uint32_t next = fatEntry(c);
        if (next == ExfatFatEnd) {
            if (complete) *complete = true;
            break;
        }
        // A next entry outside the heap ends the walk with complete false.
        if (!m_geometry.isCluster(next)) break;
        c = next;
    }
    return out;
}

std::vector<uint8_t> ExfatVolume::readExtents(const std::vector<ExfatExtent>& extents, uint64_t bytes,
                                              uint64_t* unreadable) const {
    std::vector<uint8_t> out;
    const uint64_t cb = m_geometry.clusterBytes();
    for (const ExfatExtent& e : extents) {
        if (out.size() >= bytes) break;
        // Nothing is set aside for clusters the device does not hold.
        if (e.First < ExfatFirstCluster || e.First > m_lastReadable) break;
        // A run reaching past the device is cut at m_lastReadable, and reading stops after it.
        const uint64_t count = std::min<uint64_t>(e.Count, uint64_t(m_lastReadable) - e.First + 1);
        const uint64_t want = std::min<uint64_t>(count * cb, bytes - out.size());
        const size_t at = out.size();
        out.resize(at + size_t(want));
        const ReadResult r = read(m_geometry.clusterOffset(e.First), std::span<uint8_t>(out.data() + at, size_t(want)),
                                  unreadable);
        // After a short read or a cut run, only the delivered bytes are kept and reading stops, so
        // later runs never follow a gap.
        if (!r.whole() || count < e.Count) {
            out.resize(at + r.delivered);
            break;
        }
    }
    return out;
}

bool ExfatVolume::loadRoot(std::string* problem) {
    // Enough clusters for the largest directory, plus one.
    const uint64_t maxClusters = ExfatMaxDirectoryBytes / m_geometry.clusterBytes() + 1;
    const std::vector<uint32_t> clusters = chain(m_geometry.RootCluster, maxClusters);
    const std::vector<uint8_t> root = readExtents(toExtents(clusters), clusters.size() * m_geometry.clusterBytes());
    const ByteView view(root.data(), root.size());
    // The second bitmap counts only when there are two FATs and the volume flags mark the second
    // as active.
    const bool secondActive = m_geometry.NumberOfFats == 2 && (m_geometry.VolumeFlags & ExfatFlagActiveFat);
    uint32_t bitmapCluster = 0;
    uint64_t bitmapBytes = 0;
    for (size_t off = 0; view.has(off, ExfatEntryBytes); off += ExfatEntryBytes) {
        const uint8_t type = view.u8(off);
        if (type == ExfatEntryEndOfDirectory) break;
        if (type == ExfatEntryBitmap) {
            // With two FATs there are two bitmaps; flag bit 0 says which.
            const bool second = view.u8(off + 1) & 1;
            // The first bitmap entry is kept unless a later one matches the active FAT.
            if (second == secondActive || bitmapCluster == 0) {
                bitmapCluster = view.u32le(off + 20);
                bitmapBytes = view.u64le(off + 24);
            }
        } else if (type == ExfatEntryUpcase) {
            m_upcaseCluster = view.u32le(off + 20);
        } else if (type == ExfatEntryLabel) {
            // The label takes at most 11 UTF-16 units.
            const unsigned count = std::min<unsigned>(view.u8(off + 1), 11);
            std::u16string label;
            for (unsigned i = 0; i < count; ++i) label.push_back(char16_t(view.u16le(off + 2 + 2 * i)));
            m_label = WideToAnsi(label);
        }
    }
    // The check follows the loop: an empty view just skips the loop, and an empty root fails open.
    if (root.empty()) {
        if (problem) *problem = "root directory unreadable";
        return false;
    }
    // The bitmap holds one bit per cluster; it is contiguous on every volume
    // we have seen written, but a chain is followed where the FAT has one.
    m_bitmapCluster = bitmapCluster;
    // One bit per cluster, rounded up: 1000 clusters need 125 bytes.
    const uint64_t needBytes = (uint64_t(m_geometry.ClusterCount) + 7) / 8;
    // A bitmap entry too small for the cluster count is not used, so m_bitmap stays empty and
    // every cluster reads as in use.
    if (m_geometry.isCluster(bitmapCluster) && bitmapBytes >= needBytes) {
        const uint64_t n = clustersFor(needBytes);
        bool complete = false;
        std::vector<uint32_t> cl = chain(bitmapCluster, n, &complete);
        // When the FAT chain is shorter than the bitmap needs, the bitmap is taken as contiguous
        // from its first cluster, stopping at the heap's end.
        if (cl.size() < n) {
            cl.clear();
            for (uint64_t i = 0; i < n && m_geometry.isCluster(uint64_t(bitmapCluster) + i); ++i)
                cl.push_back(uint32_t(bitmapCluster + i));
        }
        // A bitmap cut short by the device end still tells of the clusters
        // it covers; those past it count as in use.
        m_bitmap = readExtents(toExtents(cl), needBytes);
    }
    // A missing or unusable bitmap does not fail the load.
    return true;
}

} // namespace rtv
