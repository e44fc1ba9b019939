#include "common/file_system.h"

#include "common/fs_kind.h"

#include <algorithm>
#include <array>
#include <vector>

namespace rtv {

// The rows, each defined in the folder of its file system.
extern const FileSystem NtfsFileSystem;
extern const FileSystem Fat1216FileSystem;
extern const FileSystem Fat32FileSystem;
extern const FileSystem ExfatFileSystem;
extern const FileSystem ExtFileSystem, XfsFileSystem, BtrfsFileSystem, HfsPlusFileSystem, ApfsFileSystem,
    RefsFileSystem, BitLockerFileSystem;

namespace {

// In the order they are tried. BitLocker and ReFS first: their boot sectors
// carry a BIOS parameter block a lax reader could take for FAT or NTFS, but
// their names are their own. Then the file systems the program reads, each
// sure of its boot sector, then the signatures further in.
const FileSystem* const kFileSystems[] = {
    &BitLockerFileSystem, &RefsFileSystem,  &NtfsFileSystem,  &Fat32FileSystem,   &Fat1216FileSystem, &ExfatFileSystem,
    &XfsFileSystem,       &ApfsFileSystem,  &ExtFileSystem,   &HfsPlusFileSystem, &BtrfsFileSystem,
};

} // namespace

std::optional<uint64_t> VolumeGeometry::clusterOffset(uint64_t c) const {
    if (ClusterSize == 0 || c < FirstCluster || c - FirstCluster >= ClusterCount) return std::nullopt;
    const auto rel = checkedMul<uint64_t>(c - FirstCluster, ClusterSize);
    return rel ? checkedAdd<uint64_t>(DataOffset, *rel) : std::nullopt;
}

std::optional<uint64_t> VolumeGeometry::clusterAt(uint64_t offset) const {
    if (ClusterSize == 0 || offset < DataOffset) return std::nullopt;
    const uint64_t rel = (offset - DataOffset) / ClusterSize;
    if (rel >= ClusterCount) return std::nullopt;
    return FirstCluster + rel;
}

std::span<const FileSystem* const> fileSystems() { return kFileSystems; }

const FileSystem* fileSystemOfKind(uint8_t kind) {
    for (const FileSystem* fs : kFileSystems)
        if (fs->kind == kind) return fs;
    return nullptr;
}

const char* fileSystemName(uint8_t kind) {
    const FileSystem* fs = fileSystemOfKind(kind);
    return fs ? fs->name : "unknown";
}

IdentifiedVolume identifyVolume(platform::Device& volume) {
    IdentifiedVolume id;
    // The boot sector first: what the program reads is found there.
    const std::optional<VolumeBoot> boot = readVolumeBoot(volume);
    if (boot) {
        const ByteView b(boot->Bytes.data(), boot->Bytes.size());
        for (const FileSystem* fs : kFileSystems) {
            if (fs->headBytes > b.size()) continue;
            std::string name = fs->detect(b);
            if (name.empty()) continue;
            id.fs = fs;
            id.name = std::move(name);
            if (fs->probe) id.geometry = fs->probe(volume, b);
            return id;
        }
    }
    // The rest are named by signatures further in, read in one go.
    uint32_t want = 0;
    for (const FileSystem* fs : kFileSystems)
        if (fs->headBytes > 512) want = std::max(want, fs->headBytes);
    std::vector<uint8_t> head(std::min<uint64_t>(want, volume.size()));
    const int64_t got = head.empty() ? 0 : volume.readAt(0, head);
    if (got <= 0) return id;
    const ByteView h(head.data(), size_t(got));
    for (const FileSystem* fs : kFileSystems) {
        if (fs->headBytes <= 512 || fs->headBytes > h.size()) continue;
        std::string name = fs->detect(h);
        if (name.empty()) continue;
        id.fs = fs;
        id.name = std::move(name);
        if (fs->probe) id.geometry = fs->probe(volume, h.sub(0, 512));
        return id;
    }
    return id;
}

std::string bootSectorFsName(ByteView boot) {
    for (const FileSystem* fs : kFileSystems) {
        if (fs->headBytes > 512 || fs->headBytes > boot.size()) continue;
        std::string name = fs->detect(boot);
        if (!name.empty()) return name;
    }
    return {};
}

int32_t bootSectorClusterSize(ByteView boot) {
    if (boot.size() < 512) return 0;
    for (const FileSystem* fs : kFileSystems) {
        if (fs->headBytes > 512 || !fs->probe || fs->detect(boot).empty()) continue;
        // The geometry of a boot sector alone: the probe sees nothing past it.
        auto alone = platform::makeMemoryDevice(std::vector<uint8_t>(boot.data(), boot.data() + 512));
        const std::optional<VolumeGeometry> g = fs->probe(*alone, boot.sub(0, 512));
        return g && g->ClusterSize <= INT32_MAX ? int32_t(g->ClusterSize) : 0;
    }
    return 0;
}

} // namespace rtv
