// NTFS in the file-system table: the boot sector's geometry and the cluster
// bitmap ($Bitmap, MFT record 6) as the allocation test.
#include "common/file_system.h"

#include "ntfs/ntfs_record.h"
#include "ntfs/ntfs_stream.h"

#include <algorithm>

namespace rtv {

namespace {

std::string detectNtfs(ByteView b) {
    const NtfsBootSector boot(b);
    // Requires a full 512-byte sector, "NTFS" padded with four spaces at offset 3, a sector size
    // of at least 256 and a nonzero byte at 0x0D.
    if (b.size() < 512 || !b.equals(3, "NTFS    ") || boot.bytesPerSector() < 256 || b.u8(0x0D) == 0) return {};
    return "NTFS";
}

std::optional<VolumeGeometry> probeNtfs(platform::Device&, ByteView b) {
    const NtfsBootSector boot(b);
    const uint32_t bps = boot.bytesPerSector();
    const uint32_t spc = boot.sectorsPerCluster();
    // The sector size must be a power of two from 256 to 4096: 512 passes, while 768 fails the
    // (bps & (bps - 1)) test.
    if (bps < 256 || bps > 4096 || (bps & (bps - 1)) || spc == 0) return std::nullopt;
    VolumeGeometry g;
    g.SectorSize = bps;
    g.SectorsPerCluster = spc;
    g.ClusterSize = uint64_t(bps) * spc;
    // A negative total sector count becomes 0.
    g.TotalSectors = uint64_t(std::max<int64_t>(boot.totalSectors(), 0));
    g.FirstCluster = 0;
    g.DataOffset = 0;
    // A partial cluster at the end is dropped: 1000 sectors at 8 per cluster give 125 clusters.
    g.ClusterCount = g.TotalSectors / spc;
    g.RecordSize = boot.recordSize();
    // The MFT offset is set only when the boot sector names an MFT cluster. An overflowing product
    // leaves TableOffset at 0, which ntfsAllocation refuses.
    if (boot.mftCluster() > 0) {
        const auto mft = checkedMul<uint64_t>(uint64_t(boot.mftCluster()), g.ClusterSize);
        g.TableOffset = mft.value_or(0);
        g.RootCluster = uint64_t(boot.mftCluster());
    }
    return g;
}

// Clusters of the volume straight from its device.
class DeviceClusters final : public ClusterReader {
public:
    DeviceClusters(platform::DevicePtr device, const VolumeGeometry& g) : m_device(std::move(device)), m_g(g) {}
    int64_t clusterSize() const override { return int64_t(m_g.ClusterSize); }
    ReadResult readClusters(int64_t lcn, int64_t bytes, uint8_t* dest) override {
        const std::span<uint8_t> out(dest, size_t(bytes));
        const std::optional<uint64_t> at = lcn >= 0 ? m_g.clusterOffset(uint64_t(lcn)) : std::nullopt;
        // A negative cluster, an offset clusterOffset cannot place, or a negative byte count is
        // refused. Both this path and the read below go through zeroPastDelivered with the bytes
        // actually delivered.
        if (!at || bytes < 0) return zeroPastDelivered(ReadResult::refused(), out);
        const int64_t got = m_device->readAt(*at, out);
        // A failed read counts as none delivered, and a short read counts as what arrived.
        return zeroPastDelivered(ReadResult::upTo(got > 0 ? size_t(got) : 0, out.size()), out);
    }

private:
    platform::DevicePtr m_device;
    VolumeGeometry m_g;
};

class NtfsClusterBitmap final : public ClusterAllocation {
public:
    NtfsClusterBitmap(std::vector<uint8_t> bits, uint64_t clusters) : m_bits(std::move(bits)), m_clusters(clusters) {}
    std::optional<bool> allocated(uint64_t c) const override {
        // A cluster beyond the volume's count, or beyond the bitmap that was read, gets no answer
        // rather than a guess.
        if (c >= m_clusters || c / 8 >= m_bits.size()) return std::nullopt;
        // Bits are taken least significant first: cluster 10 is bit 2 of byte 1.
        return (m_bits[size_t(c / 8)] >> (c % 8)) & 1;
    }

private:
    std::vector<uint8_t> m_bits;
    uint64_t m_clusters;
};

// $Bitmap's data, read through record 6 of the MFT: the first records lie
// in the MFT's first run, where the boot sector points.
std::unique_ptr<ClusterAllocation> ntfsAllocation(platform::DevicePtr device, const VolumeGeometry& g) {
    constexpr uint64_t BitmapRecord = 6;
    // Record sizes outside 512 to 65536 are rejected before the buffer is allocated.
    if (!device || !g.valid() || g.TableOffset == 0 || g.RecordSize < 512 || g.RecordSize > 65536) return nullptr;
    std::vector<uint8_t> record(g.RecordSize);
    // Record 6 lies 6 × RecordSize bytes past the MFT start: with 1024-byte records, that is 6144
    // bytes in.
    const auto at = checkedAdd<uint64_t>(g.TableOffset, BitmapRecord * g.RecordSize);
    if (!at || device->readAt(*at, record) != int64_t(record.size())) return nullptr;
    // The update sequence fixups must be applied before any header or attribute of the record is
    // parsed.
    if (applyFixups(record) != FixupResult::Applied) return nullptr;
    const ByteView rec(record.data(), record.size());
    if (!MftRecordHeader(rec).hasSignature()) return nullptr;
    const NtfsAttribute data = FindAttribute(rec, AttrData);
    if (!data) return nullptr;
    // Never more than the device holds, whatever a damaged count claims.
    const uint64_t want = std::min<uint64_t>((g.ClusterCount + 7) / 8, device->size());
    DeviceClusters clusters(device, g);
    std::vector<uint8_t> bits;
    // A partial read still yields a bitmap; only a failure that read nothing gives no allocation
    // test.
    if (!readAttributeValue(data, clusters, bits, want) && bits.empty()) return nullptr;
    return std::make_unique<NtfsClusterBitmap>(std::move(bits), g.ClusterCount);
}

std::vector<std::string> formatNtfs(const std::string& label, const std::string& device) {
    // mkntfs gets -Q (quick, no zeroing) and -F (force). The label is passed only when it is
    // given.
    std::vector<std::string> argv{"mkntfs", "-Q", "-F"};
    if (!label.empty()) argv.insert(argv.end(), {"-L", label});
    argv.push_back(device);
    return argv;
}

std::vector<std::string> mountNtfs(const std::string& source, const std::string& mountPoint) {
    return {"ntfs-3g", source, mountPoint};
}

} // namespace

// The NTFS entry in the file-system table, wiring in the functions above, with 512 head bytes read
// for detection.
extern const FileSystem NtfsFileSystem{
    .kind = FsNtfs,
    .name = "NTFS",
    .headBytes = 512,
    .detect = detectNtfs,
    .probe = probeNtfs,
    .allocation = ntfsAllocation,
    .clean = {.format = formatNtfs, .fuseMount = mountNtfs, .freeSpace = FreeSpaceWipe::Ntfs},
};

} // namespace rtv
