#include "deepscan/geometry_probe.h"

#include "common/drive_info.h"
#include "common/raw_reader.h"
#include "fat/fat_volume.h"
#include "ntfs/ntfs_record.h"
#include "platform/device.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace rtv {

namespace {

// The FAT engine's view of a boot sector, over a copy of the 512 bytes (a
// shorter sector reads as zeros past its end).
FatBootSector fatBootOf(ByteView s) {
    FatBootSector boot;
    std::memcpy(boot.Raw.data(), s.data(), std::min(s.size(), boot.Raw.size()));
    return boot;
}

// The byte just past the region: its recorded end, or for a volume (which
// records none) its start plus its size.
int64_t regionEnd(const DriveInfo& d, const platform::Device& dev) {
    if (d.EndOffset > d.StartOffset) return d.EndOffset;
    if (d.VolumeSize > 0) return d.StartOffset + d.VolumeSize;
    return int64_t(dev.size());
}

class Prober {
public:
    Prober(DriveInfo& d) : m_d(d) {}

    bool read(int64_t offset, std::array<uint8_t, 512>& sector) {
        if (offset < 0) return false;
        return RawRead(sector.data(), 512, offset).whole();
    }

    // The FAT geometry of a boot sector (FAT12, FAT16 or FAT32), in the
    // device's sectors: a volume may have sectors of its own size (4 KiB on
    // a device of 512-byte ones).
    void fillFat(ByteView s, bool setCount) {
        const FatBootSector boot = fatBootOf(s);
        const uint32_t bps = boot.BytesPerSector(), spc = boot.SectorsPerCluster();
        const uint32_t scale = bps > m_d.SectorSize && bps % m_d.SectorSize == 0 ? bps / m_d.SectorSize : 1;
        const int64_t count = std::max<int64_t>(boot.TotalSectors16(), boot.TotalSectors32());
        if (setCount) m_d.SectorCount = std::min<int64_t>(m_d.VolumeSize / m_d.SectorSize, count * scale);
        m_d.FatSectorsPerCluster = spc * scale;
        m_d.FatCount = boot.NumberOfFats();
        m_d.FatReservedSectors = uint16_t(std::min<uint32_t>(boot.ReservedSectors() * scale, UINT16_MAX));
        m_d.FatSectorsPerFat = boot.SectorsPerFat() * scale;
        // fatgen103, "FAT Data Structure": the data region follows the
        // reserved sectors, every copy of the table and (FAT12/FAT16) the
        // fixed root directory.
        const uint32_t rootSectors = (uint32_t(boot.RootEntries()) * 32 + bps - 1) / bps;
        const int64_t firstData = int64_t(boot.ReservedSectors()) + int64_t(boot.NumberOfFats()) * boot.SectorsPerFat() +
                                  (boot.SectorsPerFat16() ? rootSectors : 0);
        m_d.FatFirstDataSector = uint32_t(std::min<int64_t>(firstData * scale, UINT32_MAX));
        m_fat32 = boot.SectorsPerFat16() == 0;
        if (m_fat32) {
            m_d.FatClusterCount = m_d.VolumeSize / (int64_t(spc) * bps);
            m_d.FatRootCluster = boot.RootCluster();
        } else {
            // The data clusters and the two reserved entries: their count
            // tells FAT12 from FAT16.
            m_d.FatClusterCount = std::max<int64_t>(count - firstData, 0) / spc + 2;
            m_d.FatRootCluster = 0;
        }
        m_d.FatBootValid = true;
    }

    void fillNtfs(ByteView s, bool setCount) {
        const NtfsBootSector boot(s);
        // The drive entry counts in the device's sectors; the volume may
        // have sectors of its own size (4 KiB on a device of 512-byte ones).
        const int64_t volumeSector = std::max<int64_t>(boot.bytesPerSector(), 1);
        const int64_t count = std::max<int64_t>(boot.totalSectors(), 0) * volumeSector / m_d.SectorSize;
        const int64_t clusterBytes = int64_t(boot.sectorsPerCluster()) * volumeSector;
        if (setCount) m_d.SectorCount = std::min<int64_t>(m_d.VolumeSize / m_d.SectorSize, count);
        m_d.NtfsSectorsPerCluster = uint32_t(std::max<int64_t>(clusterBytes / m_d.SectorSize, 1));
        m_d.NtfsClusterCount = count / m_d.NtfsSectorsPerCluster;
        m_d.MftRecordSize = boot.recordSize();
        m_d.NtfsMftCluster = std::max<int64_t>(boot.mftCluster(), 0);
        m_d.NtfsBootValid = true;
    }

    // The copy of an NTFS boot sector in the last sector before `end`: one
    // of the device's sectors, or of the volume's own when they are larger
    // (4 KiB sectors on a device of 512-byte ones; the copy names its size).
    bool readNtfsBackup(int64_t end, std::array<uint8_t, 512>& s) {
        const ByteView v(s.data(), s.size());
        if (read(end - int64_t(m_d.SectorSize), s) && IsNtfsLikeBootSector(v)) return true;
        for (const uint32_t distance : NtfsBootSector::BackupDistances)
            if (distance > m_d.SectorSize && read(end - int64_t(distance), s) && IsNtfsLikeBootSector(v) &&
                NtfsBootSector(v).bytesPerSector() == distance)
                return true;
        return false;
    }

    // One pass over the three places, shifted by `shift` bytes.
    void pass(int64_t start, int64_t end, int64_t shift) {
        std::array<uint8_t, 512> s;
        const ByteView v(s.data(), s.size());
        const bool shifted = shift != 0;
        if ((!m_d.FatBootValid || !m_d.NtfsBootValid) && read(start + shift, s)) {
            if (!m_d.FatBootValid && IsFatBootSector(v)) {
                fillFat(v, !m_d.NtfsBootValid);
                if (shifted && !m_d.NtfsBootValid) m_d.StartOffset += shift;
            } else if (!m_d.NtfsBootValid && IsNtfsLikeBootSector(v)) {
                const bool moveStart = shifted && !m_d.FatBootValid;
                fillNtfs(v, !m_d.FatBootValid);
                if (moveStart) m_d.StartOffset += shift;
            }
        }
        if (!m_d.FatBootValid && read(start + 6 * int64_t(m_d.SectorSize) + shift, s) && IsFat32BootSector(v)) {
            const bool moveStart = shifted && !m_d.NtfsBootValid;
            fillFat(v, !m_d.NtfsBootValid);
            if (moveStart) m_d.StartOffset += shift;
        }
        if (!m_d.NtfsBootValid && readNtfsBackup(end + shift, s)) {
            const bool move = shifted && !m_d.FatBootValid;
            fillNtfs(v, !m_d.FatBootValid);
            if (move) {
                m_d.StartOffset += shift;
                m_d.EndOffset += shift;
            }
        }
    }

    // The FAT boot sector found was FAT32's.
    bool fat32() const { return m_fat32; }

private:
    DriveInfo& m_d;
    bool m_fat32 = false;
};

uint32_t nextPowerOfTwo(uint32_t v) {
    uint32_t p = 1;
    while (p < v && p < 0x80000000u) p <<= 1;
    return p;
}

void clearGeometry(DriveInfo& d) {
    d.FatBootValid = d.NtfsBootValid = false;
    d.FatSectorsPerFat = 0;
    d.FatClusterCount = 0;
    d.FatSectorsPerCluster = d.FatFirstDataSector = d.FatRootCluster = 0;
    d.FatCount = 0;
    d.FatReservedSectors = 0;
    d.NtfsClusterCount = 0;
    d.NtfsSectorsPerCluster = 0;
    d.MftRecordSize = 0;
    d.NtfsMftCluster = 0;
}

// Opens the drive's device as the raw reader's and takes its sector size;
// false (device closed) when either fails.
bool openForProbe(DriveInfo& d, int64_t& end) {
    int error = 0;
    platform::DevicePtr dev = d.device(&error);
    if (!dev) return false;
    if (dev->sectorSize() == 0) return false;
    SetRawDevice(d.deviceName(), dev);
    d.SectorSize = dev->sectorSize();
    end = regionEnd(d, *dev);
    if (d.VolumeSize <= 0) d.VolumeSize = std::max<int64_t>(end - d.StartOffset, 0);
    d.SectorCount = d.VolumeSize / d.SectorSize;
    return true;
}

} // namespace

bool IsFat32BootSector(ByteView s) { return IsFat32BootSector(fatBootOf(s)); }

bool IsFatBootSector(ByteView s) {
    const FatBootSector boot = fatBootOf(s);
    // FAT12 and FAT16 keep the table size in the 16-bit field and a fixed
    // root directory (fatgen103, "Boot Sector and BPB").
    return IsFat32BootSector(boot) ||
           (IsFatBootSector(boot) && boot.SectorsPerFat16() != 0 && boot.RootEntries() != 0 && boot.NumberOfFats() != 0);
}

bool IsNtfsLikeBootSector(ByteView s) {
    const NtfsBootSector boot(s);
    // A sector count per track tells a boot sector from other sectors that end
    // in 0xAA55; a volume that names itself NTFS may leave it 0 (mkntfs on a
    // plain file or a loop device does).
    return boot.sectorsPerCluster() != 0 && (boot.sectorsPerTrack() != 0 || s.equals(3, "NTFS    ")) &&
           boot.fatFieldsZero() && boot.bootSignature();
}

uint32_t fat32ClusterSectorsFor(int64_t n) {
    if (n <= 66600) return 0;
    if (n <= 532480) return 1;
    if (n <= 16777216) return 8;
    if (n <= 33554432) return 16;
    if (n <= 67108864) return 32;
    return 64;
}

void ProbeGeometry(int32_t index) {
    if (index < 0 || size_t(index) >= DriveList.size()) return;
    DriveInfo& d = DriveList[size_t(index)];
    RawReader.LastRead = RawLastRead{};
    RawReader.FatCopy[0].clear();
    RawReader.FatCopy[1].clear();
    clearGeometry(d);
    int64_t end = 0;
    if (!openForProbe(d, end)) return;

    Prober probe(d);
    const int64_t start = d.StartOffset;
    probe.pass(start, end, 0);
    if (!d.FatBootValid || !d.NtfsBootValid) probe.pass(start, end, TrackShift);
    if (!d.FatBootValid || !d.NtfsBootValid) probe.pass(start, end, -TrackShift);

    if (!d.NtfsBootValid) {
        // What a format of this size makes on current systems: 4 KB clusters.
        d.NtfsSectorsPerCluster = 8;
        d.NtfsClusterCount = d.SectorCount / 8;
        d.MftRecordSize = 1024;
    } else {
        d.FsKind = FsNtfs;
    }
    if (!d.FatBootValid) {
        if (!d.NtfsBootValid) d.SectorCount = (d.DiskLength > 0 ? d.DiskLength : d.VolumeSize) / d.SectorSize;
        const uint32_t spc = fat32ClusterSectorsFor(d.SectorCount);
        if (spc != 0) {
            d.FatSectorsPerCluster = spc;
            d.FatReservedSectors = 32;
            d.FatCount = 2;
            d.FatRootCluster = 2;
            d.FatClusterCount = d.SectorCount / spc;
            const int64_t t = (256 * int64_t(spc) + 2) / 2;
            d.FatSectorsPerFat = uint32_t((d.SectorCount - 32 + t - 1) / t);
            d.FatFirstDataSector = nextPowerOfTwo(2 * d.FatSectorsPerFat + 32 + spc);
        }
    } else {
        d.FsKind = probe.fat32() ? FsFat32 : FsFat;
    }
    CloseRawDevice();
}

int QuickProbeGeometry() {
    DriveInfo* d = currentDriveInfo();
    if (!d) return 0;
    d->FatBootValid = d->NtfsBootValid = false;
    d->FatSectorsPerFat = 0;
    d->FsKind = FsNone;
    int64_t end = 0;
    if (!openForProbe(*d, end)) return 0;
    Prober probe(*d);
    std::array<uint8_t, 512> s;
    const ByteView v(s.data(), s.size());
    if (probe.read(d->StartOffset, s)) {
        if (IsFat32BootSector(v)) {
            probe.fillFat(v, true);
            d->FsKind = FsFat32;
        } else if (IsNtfsLikeBootSector(v)) {
            probe.fillNtfs(v, true);
            d->FsKind = FsNtfs;
        }
    }
    if (d->FsKind == FsNone && probe.read(d->StartOffset + 6 * int64_t(d->SectorSize), s) && IsFat32BootSector(v)) {
        probe.fillFat(v, true);
        d->FsKind = FsFat32;
    }
    if (d->FsKind == FsNone && probe.readNtfsBackup(end, s)) {
        probe.fillNtfs(v, true);
        d->FsKind = FsNtfs;
    }
    CloseRawDevice();
    return d->FsKind;
}

} // namespace rtv
