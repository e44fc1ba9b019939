// FAT12/16 and FAT32 in the file-system table: the BIOS parameter block's
// geometry, and the allocation table (its first copy, the second where the
// first cannot be read) as the allocation test.
#include "common/file_system.h"

#include "fat/fat_volume.h"

#include <algorithm>

namespace rtv {

namespace {

bool isPowerOfTwo(uint32_t v) { return v != 0 && (v & (v - 1)) == 0; }

// The BIOS parameter block of a FAT boot sector (the FAT engine's reading of
// it), checked for sense. Format tools differ in what they fill in: the jump,
// the media byte, the sector and cluster sizes and the table fields are what
// every one of them writes.
struct FatBpb {
    uint32_t bytesPerSector = 0, sectorsPerCluster = 0, reserved = 0, fats = 0, rootEntries = 0;
    uint32_t fatSize16 = 0, fatSize32 = 0, rootCluster = 0;
    uint64_t totalSectors = 0;

    uint64_t sectorsPerFat() const { return fatSize16 ? fatSize16 : fatSize32; }
    uint64_t rootSectors() const { return (uint64_t(rootEntries) * 32 + bytesPerSector - 1) / bytesPerSector; }
    // Sectors before cluster 2: reserved, the tables and the fixed root.
    uint64_t metaSectors() const { return reserved + uint64_t(fats) * sectorsPerFat() + rootSectors(); }
    uint64_t clusters() const {
        return totalSectors > metaSectors() ? (totalSectors - metaSectors()) / sectorsPerCluster : 0;
    }
};

std::optional<FatBpb> readFatBpb(ByteView b) {
    if (b.size() < 512) return std::nullopt;
    FatBootSector boot;
    std::copy_n(b.data(), boot.Raw.size(), boot.Raw.begin());
    FatBpb p;
    p.bytesPerSector = boot.BytesPerSector();
    p.sectorsPerCluster = boot.SectorsPerCluster();
    p.reserved = boot.ReservedSectors();
    p.fats = boot.NumberOfFats();
    p.rootEntries = boot.RootEntries();
    p.fatSize16 = boot.SectorsPerFat16();
    p.fatSize32 = boot.SectorsPerFat32();
    p.rootCluster = boot.RootCluster();
    p.totalSectors = boot.TotalSectors16() ? boot.TotalSectors16() : boot.TotalSectors32();
    const uint8_t media = b.u8(0x15);
    const uint8_t jump = b.u8(0);
    const bool sane = (jump == 0xEB || jump == 0xE9) && isPowerOfTwo(p.bytesPerSector) && p.bytesPerSector >= 512 &&
                      p.bytesPerSector <= 4096 && isPowerOfTwo(p.sectorsPerCluster) && p.reserved >= 1 &&
                      p.fats >= 1 && p.fats <= 4 && (media == 0xF0 || media >= 0xF8) && p.totalSectors != 0 &&
                      (p.fatSize16 != 0 || p.fatSize32 != 0);
    if (!sane) return std::nullopt;
    return p;
}

// "FAT32", "FAT16", "FAT12" or empty. FAT12 and FAT16 differ by their
// cluster count.
std::string fatName(ByteView b) {
    const std::optional<FatBpb> p = readFatBpb(b);
    if (!p) return {};
    if (p->fatSize16 == 0) return "FAT32";
    if (p->totalSectors <= p->metaSectors()) return {};
    return p->clusters() < 4085 ? "FAT12" : "FAT16";
}

std::string detectFat32(ByteView b) {
    std::string name = fatName(b);
    return name == "FAT32" ? name : std::string();
}

std::string detectFat1216(ByteView b) {
    std::string name = fatName(b);
    return name == "FAT12" || name == "FAT16" ? name : std::string();
}

std::optional<VolumeGeometry> probeFat(platform::Device&, ByteView b) {
    const std::optional<FatBpb> p = readFatBpb(b);
    if (!p) return std::nullopt;
    VolumeGeometry g;
    g.SectorSize = p->bytesPerSector;
    g.SectorsPerCluster = p->sectorsPerCluster;
    g.ClusterSize = uint64_t(p->bytesPerSector) * p->sectorsPerCluster;
    g.TotalSectors = p->totalSectors;
    g.FirstCluster = 2;
    g.ClusterCount = p->clusters();
    g.DataOffset = p->metaSectors() * p->bytesPerSector;
    g.TableOffset = uint64_t(p->reserved) * p->bytesPerSector;
    g.TableBytes = p->sectorsPerFat() * p->bytesPerSector;
    g.TableCount = p->fats;
    g.RootCluster = p->fatSize16 == 0 ? p->rootCluster : 0;
    g.RootEntries = p->rootEntries;
    return g;
}

// One copy of the table in memory, its entries 12, 16 or 28 bits wide.
class FatTable final : public ClusterAllocation {
public:
    FatTable(std::vector<uint8_t> table, int bits, uint64_t lastCluster)
        : m_table(std::move(table)), m_bits(bits), m_last(lastCluster) {}

    std::optional<bool> allocated(uint64_t c) const override {
        if (c < 2 || c > m_last) return std::nullopt;
        const ByteView t(m_table.data(), m_table.size());
        uint32_t v = 0;
        if (m_bits == 12) {
            // Entry N takes the 12 bits at byte N + N/2, the high ones for odd N.
            const size_t at = size_t(c) * 3 / 2;
            if (!t.has(at, 2)) return std::nullopt;
            v = t.u16le(at);
            v = (c & 1 ? v >> 4 : v) & 0xFFF;
        } else {
            const size_t width = size_t(m_bits) / 8;
            if (!t.has(size_t(c) * width, width)) return std::nullopt;
            v = uint32_t(t.le(size_t(c) * width, width));
            if (m_bits == 32) v &= 0x0FFFFFFF;
        }
        return v != 0;
    }

private:
    std::vector<uint8_t> m_table;
    int m_bits;
    uint64_t m_last;
};

std::unique_ptr<ClusterAllocation> fatAllocation(platform::DevicePtr device, const VolumeGeometry& g) {
    // FAT32 tables reach 256 MiB for the largest volumes; a damaged boot
    // sector must not size more than the device holds.
    if (!device || !g.valid() || g.TableBytes == 0 || g.TableBytes > device->size()) return nullptr;
    const int bits = g.RootEntries == 0 && g.RootCluster != 0 ? 32 : g.ClusterCount < 4085 ? 12 : 16;
    std::vector<uint8_t> table(size_t(g.TableBytes));
    for (uint32_t copy = 0; copy < std::max<uint32_t>(g.TableCount, 1); ++copy) {
        const auto at = checkedAdd<uint64_t>(g.TableOffset, uint64_t(copy) * g.TableBytes);
        if (at && device->readAt(*at, table) == int64_t(table.size()))
            return std::make_unique<FatTable>(std::move(table), bits, g.FirstCluster + g.ClusterCount - 1);
    }
    return nullptr;
}

std::vector<std::string> formatCommand(std::vector<std::string> argv, const std::string& label,
                                       const std::string& device) {
    if (!label.empty()) argv.insert(argv.end(), {"-n", label});
    argv.push_back(device);
    return argv;
}
std::vector<std::string> formatFat1216(const std::string& label, const std::string& device) {
    return formatCommand({"mkfs.vfat"}, label, device);
}
std::vector<std::string> formatFat32(const std::string& label, const std::string& device) {
    return formatCommand({"mkfs.vfat", "-F", "32"}, label, device);
}

// fusefat mounts read-only unless asked; the source is named so the mount
// table tells which device it serves.
std::vector<std::string> mountFat(const std::string& source, const std::string& mountPoint) {
    return {"fusefat", "-o", "rw+,fsname=" + source, source, mountPoint};
}

constexpr FileSystem fatRow(uint8_t kind, const char* name, std::string (*detect)(ByteView),
                            std::vector<std::string> (*format)(const std::string&, const std::string&)) {
    return FileSystem{.kind = kind, .name = name, .headBytes = 512, .detect = detect, .probe = probeFat,
                      .allocation = fatAllocation,
                      .clean = {.format = format, .fuseMount = mountFat, .freeSpace = FreeSpaceWipe::Fat}};
}

} // namespace

extern const FileSystem Fat1216FileSystem = fatRow(FsFat, "FAT12/16", detectFat1216, formatFat1216);
extern const FileSystem Fat32FileSystem = fatRow(FsFat32, "FAT32", detectFat32, formatFat32);

} // namespace rtv
