/*
 * Links the signature scan to the file-system engines; each smart function forwards to a fallback
 * here. The geometry probe reads boot sectors of the current drive and fills its DriveInfo fields.
 * The FAT entry lookup reads those fields to locate an entry. The resident-file test works on one
 * 1,024-byte NTFS file record alone.
 */
#include "smartscan/engine_links.h"

#include "common/byte_view.h"
#include "common/drive_info.h"
#include "common/raw_reader.h"
#include "common/records.h"
#include "ntfs/ntfs_volume.h"
#include "platform/device.h"

#include <cstring>

namespace rtv {

int smartQuickProbe() { return fallbackQuickProbeGeometry(); }
bool smartLoadVolumeBitmap(std::vector<uint8_t>& bitmap, int64_t& clusters, int64_t& sectorsPerCluster) {
    return LoadVolumeBitmap(bitmap, clusters, sectorsPerCluster);
}
uint32_t smartFatEntry(uint32_t cluster) { return fallbackGetDeepFatEntry(cluster); }
bool smartResidentFile(const uint8_t* record, std::string& name, int64_t& size, std::vector<uint8_t>* data) {
    return fallbackIsResidentFileRecord(record, name, size, data);
}

namespace {

bool isFat32BootSector(ByteView b) {
    // Bytes per sector divided by 512 must be 1 to 4 (512 to 2,559 bytes). Sectors per cluster
    // must be a power of two, with clusters of at most 65,536 bytes: 128 × 512 passes, 128 × 1,024
    // fails.
    const uint32_t bps = b.u16le(0x0B) / 512;
    const uint32_t spc = b.u8(0x0D);
    if (bps < 1 || bps > 4) return false;
    if (spc == 0 || (spc & (spc - 1)) != 0) return false;
    if (spc * b.u16le(0x0B) > 65536) return false;
    return b.u16le(0x11) == 0 && b.u16le(0x16) == 0 && b.u16le(0x0E) != 0 && b.u16le(0x1FE) == 0xAA55;
}

bool isNtfsLikeBootSector(ByteView b) {
    // Sectors per cluster and the word at 0x18 must be nonzero, and the fields FAT keeps reserved
    // sectors, FAT count and sector counts in must sum to zero.
    if (b.u8(0x0D) == 0 || b.u16le(0x18) == 0) return false;
    const uint32_t sum = uint32_t(b.u16le(0x0E)) + b.u8(0x10) + b.u16le(0x11) + b.u16le(0x13) + b.u16le(0x16) +
                         b.u32le(0x20);
    return sum == 0 && b.u16le(0x1FE) == 0xAA55;
}

void fillFat32(DriveInfo& d, ByteView b, bool setCount) {
    if (setCount) {
        const int64_t own = std::max<int64_t>(b.u16le(0x13), b.u32le(0x20));
        d.SectorCount = std::min<int64_t>(d.VolumeSize / d.SectorSize, own);
    }
    d.FatSectorsPerCluster = b.u8(0x0D);
    // Counted over the whole volume, not the data area: 1 GiB with 8 × 512-byte clusters gives
    // 262,144.
    d.FatClusterCount = d.VolumeSize / (int64_t(b.u8(0x0D)) * b.u16le(0x0B));
    // Data follows the reserved sectors and every FAT copy: 32 reserved sectors and 2 FATs of
    // 1,000 sectors put data at sector 2,032.
    d.FatFirstDataSector = uint32_t(b.u8(0x10)) * b.u32le(0x24) + b.u16le(0x0E);
    d.FatRootCluster = b.u32le(0x2C);
    d.FatCount = b.u8(0x10);
    d.FatReservedSectors = b.u16le(0x0E);
    d.FatSectorsPerFat = b.u32le(0x24);
    d.FatBootValid = true;
}

void fillNtfs(DriveInfo& d, ByteView b, bool setCount) {
    const int64_t total = static_cast<int64_t>(b.u64le(0x28));
    if (setCount) d.SectorCount = std::min<int64_t>(d.VolumeSize / d.SectorSize, total);
    d.NtfsSectorsPerCluster = b.u8(0x0D);
    d.NtfsClusterCount = total / b.u8(0x0D);
    const int8_t r = b.i8(0x40);
    // A negative value sizes the record as 2 to its negation (−10 gives 1,024), with −31 or less
    // left at 0. A positive value counts clusters (1 × 8 × 512 = 4,096).
    d.MftRecordSize = r < 0 ? (r > -31 ? 1u << -r : 0) : uint32_t(r) * b.u8(0x0D) * b.u16le(0x0B);
    d.NtfsBootValid = true;
}

} // namespace

int fallbackQuickProbeGeometry() {
    DriveInfo* d = currentDriveInfo();
    if (!d) return 0;
    d->FatBootValid = false;
    d->NtfsBootValid = false;
    d->FatSectorsPerFat = 0;
    d->FsKind = FsNone;
    auto device = platform::openDevice(d->deviceName());
    if (!device) return 0;
    d->SectorSize = device->sectorSize() ? device->sectorSize() : 512;
    d->SectorCount = d->VolumeSize / d->SectorSize;
    // At least 512 bytes, so checks up to offset 0x1FF stay in the buffer; each read must also
    // deliver 512 bytes.
    std::vector<uint8_t> sector(d->SectorSize < 512 ? 512 : d->SectorSize);
    auto readSector = [&](int64_t at) {
        return at >= 0 && device->readAt(static_cast<uint64_t>(at), sector) >= 512;
    };
    const ByteView b(sector.data(), sector.size());
    if (readSector(d->StartOffset)) {
        if (isFat32BootSector(b)) {
            fillFat32(*d, b, true);
            d->FsKind = FsFat32;
        } else if (isNtfsLikeBootSector(b)) {
            fillNtfs(*d, b, true);
            d->FsKind = FsNtfs;
        }
    }
    // When the start holds neither kind, the FAT32 backup six sectors in is tried, then the
    // volume's last sector for an NTFS copy.
    if (d->FsKind == FsNone && readSector(d->StartOffset + 6 * int64_t(d->SectorSize)) && isFat32BootSector(b)) {
        fillFat32(*d, b, true);
        d->FsKind = FsFat32;
    }
    const int64_t last = (d->EndOffset > 0 ? d->EndOffset : d->StartOffset + d->VolumeSize) - d->SectorSize;
    if (d->FsKind == FsNone && readSector(last) && isNtfsLikeBootSector(b)) {
        fillNtfs(*d, b, true);
        d->FsKind = FsNtfs;
    }
    return d->FsKind;
}

namespace {

bool applyFixups(uint8_t* rec, size_t size, size_t sectorSize = 512) {
    const ByteView r(rec, size);
    const size_t usa = r.u16le(4), count = r.u16le(6);
    if (count < 2) return true;
    if (usa + 2 * count > size || (count - 1) * sectorSize > size) return false;
    for (size_t i = 1; i < count; ++i) {
        // Each sector's last two bytes come from the array: with count 3 and 512-byte sectors,
        // bytes 510–511 come from usa+2 and 1022–1023 from usa+4.
        const size_t at = i * sectorSize - 2;
        rec[at] = rec[usa + 2 * i];
        rec[at + 1] = rec[usa + 2 * i + 1];
    }
    return true;
}

} // namespace

uint32_t fallbackGetDeepFatEntry(uint32_t cluster) {
    const DriveInfo* d = currentDriveInfo();
    // Without a FAT32 boot sector the chain is taken as contiguous, each cluster pointing to the
    // next.
    if (!d || !d->FatBootValid) return cluster + 1;
    const int copy = d->FatCount >= 2 && (!FatCopyDecided || UseSecondaryFat) ? 1 : 0;
    // For example, 32 reserved 512-byte sectors, copy 1 of 1,000 sectors and cluster 10 give
    // 16,384 + 512,000 + 40 = 528,424. A failed read returns 0, which reads as free.
    const int64_t at = int64_t(d->FatReservedSectors) * d->SectorSize +
                       int64_t(copy) * d->FatSectorsPerFat * d->SectorSize + int64_t(cluster) * 4;
    uint8_t entry[4];
    int64_t copied = 0;
    if (!RawReadAligned(entry, copied, 4, at) || copied < 4) return 0;
    return ByteView(entry, 4).u32le(0);
}

bool fallbackIsResidentFileRecord(const uint8_t* record, std::string& name, int64_t& size,
                                  std::vector<uint8_t>* data) {
    if (std::memcmp(record, "FILE", 4) != 0) return false;
    uint8_t rec[1024];
    // Works on a copy so the fixups never touch the caller's record, which must hold 1,024 bytes.
    std::memcpy(rec, record, 1024);
    const ByteView v(rec, 1024);
    if (v.u16le(0x1FE) != v.u16le(0x3FE)) return false;
    const size_t first = v.u16le(0x14);
    if (first > 1024 || v.u16le(4) >= 1024) return false;
    if (!applyFixups(rec, 1024)) return false;
    // Only base records (zero at 0x20) whose flags at 0x16 are 0 or 1 pass, so directory records
    // are refused.
    if (v.u64le(0x20) != 0 || v.u16le(0x16) >= 2) return false;
    std::string win32Name, dosName;
    bool haveWin32 = false, haveDos = false, haveData = false;
    ByteView value;
    size_t at = first;
    // Walks at most 64 attributes; the end marker, a zero length or an attribute running past the
    // record ends the walk.
    for (int guard = 0; guard < 64 && at + 16 <= 1024; ++guard) {
        const uint32_t type = v.u32le(at), length = v.u32le(at + 4);
        if (type == 0xFFFFFFFF || length == 0 || at + length > 1024) break;
        const ByteView attr = v.sub(at, length);
        if (type == 0x30 && attr.u8(8) == 0) {
            const ByteView fn = attr.sub(attr.u16le(0x14), attr.u32le(0x10));
            const uint8_t chars = fn.u8(0x40), space = fn.u8(0x41);
            if (fn.has(0x42, size_t(chars) * 2)) {
                std::u16string wide;
                for (size_t i = 0; i < chars; ++i) wide.push_back(fn.u16le(0x42 + 2 * i));
                // The first Win32-namespace name wins over any DOS name, and a name in both
                // namespaces counts as Win32.
                if ((space & 1) && !haveWin32) {
                    win32Name = WideToAnsi(wide);
                    haveWin32 = true;
                } else if ((space & 2) && !haveDos) {
                    dosName = WideToAnsi(wide);
                    haveDos = true;
                }
            }
        } else if (type == 0x80 && !haveData) {
            haveData = true;
            // Only the first data attribute counts; it must be resident, under 1,024 bytes and lie
            // exactly inside its attribute.
            if (attr.u8(8) != 0) return false;
            const uint32_t valueLength = attr.u32le(0x10);
            if (valueLength >= 1024) return false;
            const auto exact = attr.exact(attr.u16le(0x14), valueLength);
            if (!exact) return false;
            value = *exact;
        }
        at += length;
    }
    if (!haveWin32 && !haveDos) return false;
    if (!haveData) return false;
    name = haveWin32 ? win32Name : dosName;
    size = static_cast<int64_t>(value.size());
    if (data) data->assign(value.data(), value.data() + value.size());
    return true;
}

} // namespace rtv
