// File systems the program names but does not read: each is known by the
// signature of its superblock or boot sector. On them only the SmartScan,
// which reads no file-system structure, finds files.
#include "common/file_system.h"

namespace rtv {

namespace {

// ext2/3/4: the superblock at byte 1024, its magic 0xEF53 at offset 56, a
// block count and a block size of 1 KiB << (0..6). The features tell the
// three apart: extents, 64-bit or flexible groups make ext4, a journal ext3.
std::string detectExt(ByteView h) {
    const ByteView s = h.sub(1024, 1024);
    if (s.size() < 1024 || s.u16le(56) != 0xEF53 || s.u32le(4) == 0 || s.u32le(24) > 6) return {};
    const uint32_t compat = s.u32le(0x5C), incompat = s.u32le(0x60);
    if (incompat & (0x40 | 0x80 | 0x200)) return "ext4";
    if (compat & 0x4) return "ext3";
    return "ext2";
}

// XFS: the superblock in sector 0, "XFSB", with a block size of 512 B to 64 KiB.
std::string detectXfs(ByteView h) {
    const uint32_t block = h.u32be(4);
    return h.equals(0, "XFSB") && block >= 512 && block <= 65536 && (block & (block - 1)) == 0 ? "XFS"
                                                                                               : std::string();
}

// Btrfs: the primary superblock at 64 KiB, its magic 64 bytes in.
std::string detectBtrfs(ByteView h) { return h.equals(0x10000 + 0x40, "_BHRfS_M") ? "Btrfs" : std::string(); }

// HFS+ and HFSX: the volume header at 1024, signature and version.
std::string detectHfsPlus(ByteView h) {
    return (h.equals(1024, "H+") && h.u16be(1026) == 4) || (h.equals(1024, "HX") && h.u16be(1026) == 5)
               ? "HFS+"
               : std::string();
}

// APFS: the container superblock in block 0, "NXSB" after its object header.
std::string detectApfs(ByteView h) { return h.equals(32, "NXSB") ? "APFS" : std::string(); }

// ReFS: its name where a boot sector keeps the OEM name, and "FSRS" at 16.
std::string detectRefs(ByteView h) {
    return h.equals(3, std::string_view("ReFS\0\0\0\0", 8)) && h.equals(16, "FSRS") ? "ReFS" : std::string();
}

// BitLocker: an encrypted volume's boot sector names its format "-FVE-FS-".
std::string detectBitLocker(ByteView h) { return h.equals(3, "-FVE-FS-") ? "BitLocker" : std::string(); }

constexpr FileSystem signatureRow(uint8_t kind, const char* name, uint32_t head, std::string (*detect)(ByteView)) {
    return FileSystem{.kind = kind, .name = name, .headBytes = head, .detect = detect, .probe = nullptr,
                      .allocation = nullptr, .clean = {}};
}

} // namespace

extern const FileSystem ExtFileSystem = signatureRow(FsExt, "ext2/3/4", 2048, detectExt);
extern const FileSystem XfsFileSystem = signatureRow(FsXfs, "XFS", 512, detectXfs);
extern const FileSystem BtrfsFileSystem = signatureRow(FsBtrfs, "Btrfs", 0x10000 + 4096, detectBtrfs);
extern const FileSystem HfsPlusFileSystem = signatureRow(FsHfsPlus, "HFS+", 2048, detectHfsPlus);
extern const FileSystem ApfsFileSystem = signatureRow(FsApfs, "APFS", 512, detectApfs);
extern const FileSystem RefsFileSystem = signatureRow(FsRefs, "ReFS", 512, detectRefs);
extern const FileSystem BitLockerFileSystem = signatureRow(FsBitLocker, "BitLocker", 512, detectBitLocker);

} // namespace rtv
