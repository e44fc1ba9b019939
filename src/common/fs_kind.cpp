#include "common/fs_kind.h"

#include "common/drive_info.h"
#include "ntfs/ntfs_record.h"
#include "platform/device.h"

#include <algorithm>
#include <cctype>
#include <vector>

namespace rtv {

namespace {

bool containsNoCase(std::string_view hay, std::string_view needle) {
    return std::search(hay.begin(), hay.end(), needle.begin(), needle.end(), [](char a, char b) {
               return std::toupper(static_cast<unsigned char>(a)) ==
                      std::toupper(static_cast<unsigned char>(b));
           }) != hay.end();
}

bool isPowerOfTwo(uint32_t v) { return v != 0 && (v & (v - 1)) == 0; }

// The BIOS parameter block of a FAT boot sector, checked for sense.
struct FatBpb {
    uint32_t bytesPerSector, sectorsPerCluster, reserved, fats, rootEntries, fatSize16, fatSize32;
    uint64_t totalSectors;
};

bool readFatBpb(ByteView b, FatBpb& p) {
    if (b.size() < 512) return false;
    p.bytesPerSector = b.u16le(0x0B);
    p.sectorsPerCluster = b.u8(0x0D);
    p.reserved = b.u16le(0x0E);
    p.fats = b.u8(0x10);
    p.rootEntries = b.u16le(0x11);
    p.fatSize16 = b.u16le(0x16);
    p.fatSize32 = b.u32le(0x24);
    p.totalSectors = b.u16le(0x13) ? b.u16le(0x13) : b.u32le(0x20);
    const uint8_t media = b.u8(0x15);
    const uint8_t jump = b.u8(0);
    return (jump == 0xEB || jump == 0xE9) && isPowerOfTwo(p.bytesPerSector) &&
           p.bytesPerSector >= 512 && p.bytesPerSector <= 4096 && isPowerOfTwo(p.sectorsPerCluster) &&
           p.reserved >= 1 && p.fats >= 1 && p.fats <= 4 && (media == 0xF0 || media >= 0xF8) &&
           p.totalSectors != 0 && (p.fatSize16 != 0 || p.fatSize32 != 0);
}

} // namespace

uint8_t fsKindFromName(std::string_view name) {
    if (containsNoCase(name, "FAT32")) return FsFat32;
    if (containsNoCase(name, "FAT")) return FsFat;
    if (containsNoCase(name, "NTFS")) return FsNtfs;
    return FsNone;
}

std::string bootSectorFsName(ByteView b) {
    if (b.size() < 512) return {};
    if (b.equals(3, "NTFS    ") && b.u16le(0x0B) >= 256 && b.u8(0x0D) != 0) return "NTFS";
    FatBpb p{};
    if (!readFatBpb(b, p)) return {};
    if (p.fatSize16 == 0) return "FAT32";
    // FAT12 and FAT16 differ by their cluster count.
    const uint64_t rootSectors = (uint64_t(p.rootEntries) * 32 + p.bytesPerSector - 1) / p.bytesPerSector;
    const uint64_t meta = p.reserved + uint64_t(p.fats) * p.fatSize16 + rootSectors;
    if (p.totalSectors <= meta) return {};
    const uint64_t clusters = (p.totalSectors - meta) / p.sectorsPerCluster;
    return clusters < 4085 ? "FAT12" : "FAT16";
}

int32_t bootSectorClusterSize(ByteView b) {
    const std::string name = bootSectorFsName(b);
    if (name.empty()) return 0;
    const uint32_t bps = b.u16le(0x0B);
    const uint32_t spc = name == "NTFS" ? NtfsBootSector(b).sectorsPerCluster() : b.u8(0x0D);
    const uint64_t bytes = uint64_t(bps) * spc;
    return bytes <= INT32_MAX ? static_cast<int32_t>(bytes) : 0;
}

std::string otherFileSystemSignature(ByteView h, uint8_t fsKind) {
    if (fsKind != FsFat && fsKind != FsFat32) {
        const std::string fat = bootSectorFsName(h.sub(6 * 512, 512));
        if (!fat.empty() && fat != "NTFS") return fat;
    }
    // ext2/3/4: the superblock at 1024; its magic 0xEF53 at offset 56, a
    // block count and a block size of 1 KiB << (0..6).
    if (h.u16le(1024 + 56) == 0xEF53 && h.u32le(1024 + 4) != 0 && h.u32le(1024 + 24) <= 6) return "ext2/3/4";
    // HFS+ and HFSX: the volume header at 1024, signature and version.
    if ((h.equals(1024, "H+") && h.u16be(1026) == 4) || (h.equals(1024, "HX") && h.u16be(1026) == 5)) return "HFS+";
    // ISO 9660: a volume descriptor in 2048-byte sector 16.
    if (h.equals(16 * 2048 + 1, "CD001")) return "ISO 9660";
    return {};
}

std::optional<VolumeBoot> readVolumeBoot(platform::Device& volume) {
    VolumeBoot boot;
    auto readSector = [&](uint64_t sector) {
        const auto offset = checkedMul<uint64_t>(sector, 512);
        return offset && volume.readAt(*offset, boot.Bytes) == int64_t(boot.Bytes.size());
    };
    if (readSector(0)) return boot;
    const ByteView b(boot.Bytes.data(), boot.Bytes.size());
    const uint64_t sectors = volume.size() / 512;
    // FAT32: the backup sits where the boot sector says, which we cannot
    // read; every format tool puts it in sector 6, and the copy names
    // itself.
    if (sectors > 6 && readSector(6) && bootSectorFsName(b) == "FAT32" && b.u16le(0x32) == 6 &&
        b.u32le(0x20) <= sectors) {
        boot.Sector = 6;
        return boot;
    }
    // NTFS: the last sector of the volume, one of its own sectors past those
    // its boot sector counts. A copy whose count falls far short of the
    // volume is another volume's (the last partition of a disk read whole).
    for (const uint32_t distance : NtfsBootSector::BackupDistances) {
        const uint64_t back = distance / 512;
        if (sectors <= back || !readSector(sectors - back) || bootSectorFsName(b) != "NTFS") continue;
        const uint64_t own = volume.size() / distance; // the volume's sectors
        const uint64_t counted = b.u64le(0x28);
        if (b.u16le(0x0B) == distance && counted < own && counted + 8 >= own - 1) {
            boot.Sector = sectors - back;
            return boot;
        }
    }
    return std::nullopt;
}

uint8_t FileSystemKindOf(const std::string& deviceName) {
    auto device = platform::openDevice(deviceName);
    if (!device) return FsNone;
    const std::optional<VolumeBoot> boot = readVolumeBoot(*device);
    if (!boot) return FsNone;
    return fsKindFromName(bootSectorFsName(ByteView(boot->Bytes.data(), boot->Bytes.size())));
}

} // namespace rtv
