// exFAT in the file-system table: the boot region's geometry (the backup
// when the main one fails) and the allocation bitmap as the allocation test.
#include "common/file_system.h"

#include "exfat/exfat_volume.h"

namespace rtv {

namespace {

std::string detectExfat(ByteView b) { return hasExfatSignature(b) ? "exFAT" : std::string(); }

std::optional<VolumeGeometry> probeExfat(platform::Device& volume, ByteView) {
    const std::optional<ExfatGeometry> e = readExfatBootRegion(volume, "exfat probe");
    if (!e) return std::nullopt;
    VolumeGeometry g;
    g.SectorSize = e->sectorBytes();
    g.SectorsPerCluster = uint32_t(1) << e->SectorsPerClusterShift;
    g.ClusterSize = e->clusterBytes();
    g.TotalSectors = e->VolumeLength;
    g.FirstCluster = ExfatFirstCluster;
    g.ClusterCount = e->ClusterCount;
    g.DataOffset = e->clusterOffset(ExfatFirstCluster);
    g.TableOffset = uint64_t(e->FatOffset) << e->BytesPerSectorShift;
    g.TableBytes = uint64_t(e->FatLength) << e->BytesPerSectorShift;
    g.TableCount = e->NumberOfFats;
    g.RootCluster = e->RootCluster;
    return g;
}

class ExfatBitmap final : public ClusterAllocation {
public:
    explicit ExfatBitmap(std::unique_ptr<ExfatVolume> volume) : m_volume(std::move(volume)) {}
    std::optional<bool> allocated(uint64_t c) const override {
        if (!m_volume->geometry().isCluster(c)) return std::nullopt;
        return m_volume->allocated(uint32_t(c));
    }

private:
    std::unique_ptr<ExfatVolume> m_volume;
};

std::unique_ptr<ClusterAllocation> exfatAllocation(platform::DevicePtr device, const VolumeGeometry&) {
    std::unique_ptr<ExfatVolume> volume = ExfatVolume::open(std::move(device), "exfat bitmap");
    if (!volume || !volume->hasBitmap()) return nullptr;
    return std::make_unique<ExfatBitmap>(std::move(volume));
}

// Clean Drive: a quick format under the old label (one argument each, no
// shell sees them), and the FUSE driver mounts it again.
std::vector<std::string> formatExfat(const std::string& label, const std::string& device) {
    std::vector<std::string> argv{"mkfs.exfat"};
    if (!label.empty()) argv.insert(argv.end(), {"-L", label});
    argv.push_back(device);
    return argv;
}

std::vector<std::string> mountExfat(const std::string& source, const std::string& mountPoint) {
    return {"mount.exfat-fuse", source, mountPoint};
}

} // namespace

extern const FileSystem ExfatFileSystem{
    .kind = FsExfat,
    .name = "exFAT",
    .headBytes = 512,
    .detect = detectExfat,
    .probe = probeExfat,
    .allocation = exfatAllocation,
    .clean = {.format = formatExfat, .fuseMount = mountExfat, .freeSpace = FreeSpaceWipe::Exfat},
};

} // namespace rtv
