#include "common/fs_kind.h"

#include "common/file_system.h"
#include "ntfs/ntfs_record.h"

#include <utility>

namespace rtv {

std::string otherFileSystemSignature(ByteView h, uint8_t fsKind) {
    if (fsKind != FsFat && fsKind != FsFat32) {
        const std::string fat = bootSectorFsName(h.sub(6 * 512, 512));
        if (fat.rfind("FAT", 0) == 0) return fat;
    }
    // Superblocks past the boot sector (ext2/3/4 and HFS+ at 1024).
    for (const FileSystem* fs : fileSystems())
        if (fs->kind != fsKind && fs->headBytes > 512 && fs->headBytes <= h.size() && !fs->detect(h).empty())
            return fs->name;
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
    // exFAT: the backup boot region follows the main one's twelve sectors.
    for (const auto& [copy, shift] : {std::pair<uint64_t, uint8_t>{12, 9}, {96, 12}})
        if (sectors > copy && readSector(copy) && bootSectorFsName(b) == "exFAT" && b.u8(108) == shift) {
            boot.Sector = copy;
            return boot;
        }
    return std::nullopt;
}

uint8_t FileSystemKindOf(platform::Device& volume) { return identifyVolume(volume).kind(); }

} // namespace rtv
