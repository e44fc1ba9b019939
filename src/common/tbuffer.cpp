#include "common/tbuffer.h"

#include "common/byte_view.h"
#include "common/drive_info.h"
#include "common/fs_kind.h"
#include "common/status.h"
#include "ntfs/ntfs_record.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace rtv {

namespace {
constexpr size_t BootBytes = 512;

// Says `text` once per run and device, however many readers meet it.
void tellOnce(const std::string& device, const std::string& what, const std::string& text, int kind) {
    if (firstNotice(what + "|" + device)) AddStatus(text, kind, false);
}

std::string joinNumbers(std::initializer_list<int64_t> values) {
    std::string s;
    for (int64_t v : values) {
        if (!s.empty()) s += "||";
        s += std::to_string(v);
    }
    return s;
}
} // namespace

int64_t bootSectorTotalSectors(const uint8_t* boot, size_t size, bool ignoreNtfsCount) {
    ByteView b(boot, size);
    if (!ignoreNtfsCount) {
        if (uint64_t ntfs = b.u64le(0x28)) return static_cast<int64_t>(ntfs);
    }
    std::string_view fsName = b.chars(0x36, 8);
    while (!fsName.empty() && fsName.back() == ' ') fsName.remove_suffix(1);
    while (!fsName.empty() && fsName.front() == ' ') fsName.remove_prefix(1);
    if (fsName == "FAT12") return b.u16le(0x13);
    if (b.u8(0x26) == 0x28 || b.u8(0x26) == 0x29 || b.u8(0x42) == 0x28 || b.u8(0x42) == 0x29) {
        // Volumes under 65,536 sectors keep their count in the 16-bit field
        // and leave the 32-bit one 0.
        if (uint32_t n = b.u32le(0x20)) return n;
        return b.u16le(0x13);
    }
    if (b.u8(0x15) == 0xF0) return int64_t(b.u16le(0x18)) * b.u16le(0x1A) * 80;
    return 0;
}

DriveInfo* driveForReader(const std::string& driveName, int32_t index) {
    DriveInfo* drive = nullptr;
    if (index >= 0 && static_cast<size_t>(index) < DriveList.size())
        drive = &DriveList[static_cast<size_t>(index)];
    else if (driveName != "?") {
        // A lettered drive: the entry with that letter.
        for (auto& d : DriveList)
            if (!driveName.empty() && std::tolower(d.DriveLetter) == std::tolower(driveName[0])) {
                drive = &d;
                break;
            }
    } else {
        drive = currentDriveInfo();
    }
    return drive;
}

std::unique_ptr<TBuffer> TBuffer::CreateForDrive(const std::string& driveName, bool ignoreNtfsCount,
                                                 uint32_t windowSectors) {
    std::unique_ptr<TBuffer> buf(new TBuffer());
    buf->DriveName = driveName;
    buf->DriveIndex = CurrentDrive;
    buf->resizeWindow(std::max<uint32_t>(windowSectors, 1), BootBytes);
    buf->WindowBytes = static_cast<uint32_t>(buf->Data.size());
    // An unreadable boot sector is replaced by the copy its file system
    // keeps; without one the drive is as unreadable as one that gives nothing.
    size_t got = buf->ReadSectors(1, 0).delivered;
    if (got > 0 && !buf->m_windowBad.empty() && buf->m_device) {
        if (const std::optional<VolumeBoot> copy = readVolumeBoot(*buf->m_device); copy && copy->Sector != 0) {
            buf->m_bootCopy = copy->Bytes;
            got = buf->ReadSectors(1, 0).delivered;
            tellOnce(buf->m_deviceName, "boot copy",
                     "The boot sector of " + buf->m_deviceName + " could not be read; its copy in sector " +
                         std::to_string(copy->Sector) + " is used.",
                     KindWarning);
        }
    }
    if (got == 0 || !buf->m_windowBad.empty()) {
        buf->OpenState = 2;
        AddStatus(" Unable to read drive. Administrator rights may be required.", KindError, true);
        return buf;
    }
    // The window position stays empty: only the boot sector is held.
    buf->WindowStart = buf->WindowEnd = 0;
    uint8_t* boot = buf->Data.data();
    if (ignoreNtfsCount) putLe(boot + 0x28, 0, 8);
    const int64_t total = bootSectorTotalSectors(boot, BootBytes, ignoreNtfsCount);
    putLe(boot + 0x28, static_cast<uint64_t>(total), 8);
    const ByteView bootView(boot, BootBytes);
    const NtfsBootSector ntfs(bootView);
    if (const uint32_t bps = bootView.u16le(0x0B); bps >= 512 && bps <= 4096 && (bps & (bps - 1)) == 0)
        buf->VolumeSectorSize = int32_t(bps);
    if (const uint32_t spc = ntfs.namesNtfs() ? ntfs.sectorsPerCluster() : bootView.u8(0x0D)) {
        buf->SectorsPerCluster = spc;
        buf->ClusterCount = total / spc;
    } else {
        buf->OpenState = 1;
        AddStatus(" Sector Per Cluster - Zero", KindError, true);
    }
    return buf;
}

std::unique_ptr<TBuffer> TBuffer::CreateByName(const std::string& driveName) {
    std::unique_ptr<TBuffer> buf(new TBuffer());
    buf->DriveName = driveName;
    buf->DriveIndex = CurrentDrive;
    buf->OpenState = 1;
    buf->resizeWindow(1, BootBytes);
    buf->WindowBytes = static_cast<uint32_t>(buf->Data.size());
    if (buf->ReadSectors(1, 0).delivered > 0 && buf->m_windowBad.empty()) buf->OpenState = 0;
    buf->WindowStart = buf->WindowEnd = 0;
    return buf;
}

std::unique_ptr<TBuffer> TBuffer::CreateCopy(const TBuffer& other, uint32_t windowSectors) {
    std::unique_ptr<TBuffer> buf(new TBuffer());
    buf->SectorSize = other.SectorSize;
    buf->DriveName = other.DriveName;
    buf->DriveIndex = other.DriveIndex;
    buf->resizeWindow(std::max<uint32_t>(windowSectors, 1), static_cast<size_t>(other.SectorSize));
    std::memcpy(buf->Data.data(), other.Data.data(), std::min(BootBytes, other.Data.size()));
    buf->WindowBytes = static_cast<uint32_t>(buf->Data.size());
    buf->SectorsPerCluster = other.SectorsPerCluster;
    buf->VolumeSectorSize = other.VolumeSectorSize;
    buf->ClusterCount = other.ClusterCount;
    buf->m_bootCopy = other.m_bootCopy;
    return buf;
}

TBuffer::~TBuffer() = default;

void TBuffer::resizeWindow(size_t sectors, size_t sectorSize) {
    // Never smaller than a boot sector, so bootSector() always has 512 bytes.
    Data.resize(std::max(sectors * sectorSize, BootBytes), 0);
}

int64_t TBuffer::readableSectors() const {
    // Clusters count in the volume's sectors, reads in the device's: a
    // volume of 4 KiB sectors on a device of 512-byte ones has eight times
    // as many of the latter.
    const int64_t sectors = ClusterCount * SectorsPerCluster;
    if (VolumeSectorSize == 0 || VolumeSectorSize == SectorSize || SectorSize <= 0) return sectors;
    const auto bytes = checkedMul<int64_t>(sectors, VolumeSectorSize);
    return bytes ? *bytes / SectorSize : 0;
}

bool TBuffer::openDevice() {
    if (m_device) return true;
    DriveInfo* drive = driveForReader(DriveName, DriveIndex);
    int error = 0;
    if (drive) {
        m_device = drive->device(&error);
        m_deviceName = drive->deviceName();
    }
    if (!m_device) {
        ReportSystemError("Open disk error", error ? error : 2 /* ENOENT */, false);
        return false;
    }
    const uint32_t deviceSector = m_device->sectorSize();
    if (deviceSector != 0 && deviceSector != static_cast<uint32_t>(SectorSize)) {
        // Keep the window's sector count at the device's own sector size.
        const size_t sectors = std::max<size_t>(Data.size() / static_cast<size_t>(SectorSize), 1);
        resizeWindow(sectors, deviceSector);
        SectorSize = static_cast<int32_t>(deviceSector);
        WindowBytes = static_cast<uint32_t>(Data.size());
    }
    return true;
}

ReadResult TBuffer::ReadSectors(uint16_t count, int64_t start) {
    if (!openDevice() || start < 0) return ReadResult::refused();
    const size_t want = size_t(count) * static_cast<size_t>(SectorSize);
    if (Data.size() < want) resizeWindow(count, static_cast<size_t>(SectorSize));
    const auto offset = checkedMul<uint64_t>(static_cast<uint64_t>(start), static_cast<uint64_t>(SectorSize));
    m_windowBad.clear();
    if (!offset) return ReadResult::refused();
    CarefulRead r = readCarefully(*m_device, m_deviceName, *offset, std::span<uint8_t>(Data.data(), want),
                                  static_cast<uint32_t>(SectorSize));
    m_windowBad = std::move(r.bad);
    if (m_bootCopy && *offset == 0 && r.delivered >= m_bootCopy->size()) {
        std::memcpy(Data.data(), m_bootCopy->data(), m_bootCopy->size());
        std::erase_if(m_windowBad, [&](ByteRange& b) {
            b.begin = std::max(b.begin, m_bootCopy->size());
            return b.end <= b.begin;
        });
    }
    if (r.stop == ReadStop::End && !m_toldDeviceEnd) {
        // The device ends before the volume its boot sector describes (an
        // image cut short): not a read error, and said once per device.
        m_toldDeviceEnd = true;
        tellOnce(m_deviceName, "device end",
                 "The volume on " + m_deviceName + " is larger than its device: only its first " +
                     std::to_string(m_device->size()) + " bytes exist, and nothing past them is read.",
                 KindWarning);
    }
    return r;
}

ReadResult TBuffer::ReadBytes(uint32_t count, void* dest, int64_t offset) {
    auto* out = static_cast<uint8_t*>(dest);
    const std::span<uint8_t> all(out, count);
    uint32_t copied = 0;
    uint32_t remaining = count;
    const int64_t readable = readableSectors();
    // The sector size is the device's own once it is open: open it before
    // any offset is turned into sectors.
    if (remaining > 0 && ((!m_device && !openDevice()) || offset < 0))
        return zeroPastDelivered(ReadResult::refused(), all);
    // No device reaches the last sector below 2^63: a request that ends
    // there lies past every device's end (a cluster number of a damaged
    // volume), and the window arithmetic below would overflow on it.
    if (remaining > 0 && !checkedAdd<int64_t>(offset, int64_t(remaining) + SectorSize))
        return zeroPastDelivered(ReadResult::upTo(0, count), all);
    while (remaining > 0 && SectorSize > 0 && offset >= 0) {
        const int64_t ss = SectorSize;
        const int64_t sector = offset / ss;
        // Window hit: the whole rest lies in bytes the window really holds
        // (a short read leaves the window's tail empty).
        const bool holds = WindowEnd != 0 || WindowStart != 0;
        if (holds && sector >= WindowStart && (offset + remaining + ss - 1) / ss <= WindowEnd &&
            offset + remaining <= WindowStart * ss + int64_t(WindowBytes)) {
            const size_t at = static_cast<size_t>((sector - WindowStart) * ss + offset % ss);
            std::memcpy(out + copied, Data.data() + at, remaining);
            noteUnreadableBytes(badBytesWithin(m_windowBad, at, remaining));
            copied += remaining;
            break;
        }
        // Window miss: read the window that starts at the offset's sector.
        if (sector >= readable) break; // past the last whole cluster: nothing more to read
        // The window's own capacity, not the last read's size: one short
        // read (the volume's end, a bad sector) must not shrink every later
        // window.
        const int64_t windowSectors = std::max<int64_t>(int64_t(Data.size()) / ss, 1);
        WindowStart = sector;
        WindowEnd = std::min(WindowStart + windowSectors, readable);
        int64_t n = std::clamp<int64_t>(WindowEnd - WindowStart, 1, windowSectors);
        if (n > readable || n < 0) {
            AddStatus("Sector count invalid: " + joinNumbers({n, offset, ClusterCount, SectorsPerCluster}),
                      KindError, false);
            n = 0;
        }
        if (WindowStart > readable || WindowStart < 0 || WindowStart > WindowEnd) {
            AddStatus("Start Sector invalid: " +
                          joinNumbers({WindowStart, offset, ClusterCount, SectorsPerCluster}),
                      KindError, false);
            WindowStart = 0;
        }
        if (WindowEnd > readable || WindowEnd < 0) {
            AddStatus("End Sector invalid: " + joinNumbers({WindowEnd, offset, ClusterCount, SectorsPerCluster}),
                      KindError, false);
            WindowEnd = 0;
        }
        if (n == 0) break;
        const uint32_t got = uint32_t(ReadSectors(static_cast<uint16_t>(std::min<int64_t>(n, 0xFFFF)), WindowStart).delivered);
        WindowBytes = got;
        if (got == 0) {
            WindowStart = WindowEnd = 0;
            break;
        }
        int64_t startInWindow = offset % ss;
        if (startInWindow > int64_t(WindowBytes)) {
            AddStatus("Start Offset Error" + std::to_string(startInWindow) + "||" + std::to_string(offset) +
                          "||" + std::to_string(ss),
                      KindError, true);
            startInWindow = 0;
        }
        const uint32_t take =
            static_cast<uint32_t>(std::min<int64_t>(remaining, int64_t(WindowBytes) - startInWindow));
        if (take == 0) break;
        std::memcpy(out + copied, Data.data() + startInWindow, take);
        noteUnreadableBytes(badBytesWithin(m_windowBad, size_t(startInWindow), take));
        copied += take;
        remaining -= take;
        offset += take;
    }
    // Short only where the volume (its last whole cluster) or the device ends.
    return zeroPastDelivered(ReadResult::upTo(copied, count), all);
}

} // namespace rtv
