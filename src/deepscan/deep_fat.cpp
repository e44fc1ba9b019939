#include "deepscan/deep_fat.h"

#include "common/careful_read.h"

#include "common/drive_info.h"
#include "common/raw_reader.h"
#include "config/messages.h"
#include "config/settings.h"
#include "deepscan/deep_scan.h"
#include "fat/fat_scan.h"
#include "fat/fat_text.h"
#include "fat/fat_volume.h"
#include "scan/engines.h"
#include "common/status.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <unordered_set>

namespace rtv {

namespace {

constexpr uint8_t AttrLongName = 0x0F, AttrLabel = 0x08, AttrDirectory = 0x10;
constexpr int MaxDeepFolderDepth = 16; // levels 0..16: at most 17 nested
constexpr uint64_t MaxDirectoryBytes = 65536 * 32;
constexpr int64_t MaxTableCopyBytes = 0x1000000;

int g_deepFolderDepth = 0;
std::unordered_set<uint32_t> g_visitedDirectories;

DriveInfo& drive() { return *currentDriveInfo(); }

std::string trimmed(std::string_view s) {
    while (!s.empty() && static_cast<unsigned char>(s.front()) <= ' ') s.remove_prefix(1);
    while (!s.empty() && static_cast<unsigned char>(s.back()) <= ' ') s.remove_suffix(1);
    return std::string(s);
}

bool isControl(uint8_t c) { return c < 0x20; }
bool isForbiddenPunct(uint8_t c) {
    switch (c) {
    case 0x22: case 0x2A: case 0x2B: case 0x2C: case 0x2E: case 0x2F: case 0x3A: case 0x3B: case 0x3C:
    case 0x3D: case 0x3E: case 0x3F: case 0x5B: case 0x5C: case 0x5D: case 0x7C:
        return true;
    default:
        return false;
    }
}
bool isLowerAscii(uint8_t c) { return c >= 'a' && c <= 'z'; }

void ensureDates() {
    if (DeepRunState.Now == 0) {
        DeepRunState.DateBound = DosDateTimeToDateTime((20 << 9) | (1 << 5) | 1, 0); // 1 January 2000
        DeepRunState.Now = UtcToLocal(double(std::time(nullptr)) / 86400.0 + 25569.0);
    }
}
bool believable(double t) { return t > DeepRunState.DateBound && t < DeepRunState.Now; }

bool clusterSeen(uint32_t c) {
    const auto& seen = drive().SeenClusters;
    return c / 32 < seen.size() && (seen[c / 32] >> (c % 32) & 1);
}
void markCluster(uint32_t c) {
    auto& seen = drive().SeenClusters;
    if (c / 32 >= seen.size()) seen.resize(size_t(c / 32) + 1, 0);
    seen[c / 32] |= uint32_t(1) << (c % 32);
}

uint32_t firstClusterOf(ByteView e) { return uint32_t(e.u16le(20)) << 16 | e.u16le(26); }

// The short-entry rules; `name` gets the entry's name when it passes.
bool acceptShortEntry(ByteView e, std::string& name) {
    const uint8_t a = e.u8(11);
    if ((a & (AttrDirectory | AttrLabel | 0x40 | 0x80)) || a == AttrLongName) return false;
    const uint32_t cluster = firstClusterOf(e);
    if (cluster == 0 || int64_t(cluster) >= drive().FatClusterCount) return false;
    if (e.u32le(28) == 0) return false;
    if (!believable(DosDateTimeToDateTime(e.u16le(24), e.u16le(22)))) return false;
    bool blank = true;
    for (size_t i = 0; i < 11; ++i) {
        const uint8_t c = e.u8(i);
        if (i >= 1 && isLowerAscii(c)) return false;
        if (i < 8 && c != ' ') blank = false;
    }
    if (blank) return false;
    if (e.u8(1) != 0x14) {
        const std::string base = trimmed(e.chars(0, 8)), ext = trimmed(e.chars(8, 3));
        if ((base + ext).find(' ') != std::string::npos) return false;
        const uint8_t first = e.u8(0);
        if ((isControl(first) && first != 0x05) || isForbiddenPunct(first)) return false;
        for (size_t i = 1; i < 11; ++i)
            if (isControl(e.u8(i)) || isForbiddenPunct(e.u8(i))) return false;
    }
    // Lower case in the stored bytes is no short name (checked above from
    // the second byte; the first of a live entry here). A name shown in
    // lower case through the case bits of byte 12, as Windows and mtools
    // write "logo.gif", is a plain 8.3 entry.
    const uint8_t first = e.u8(0);
    if (isLowerAscii(first)) return false;
    name = decodeShortName(e);
    return true;
}

bool acceptVolumeLabel(ByteView e, std::string& name) {
    if (e.u8(11) != AttrLabel) return false;
    if (e.u16le(14) || e.u16le(16) || e.u8(12) || e.u8(13) || e.u16le(20) || e.u16le(26) || e.u32le(28))
        return false;
    if (!believable(DosDateTimeToDateTime(e.u16le(24), e.u16le(22)))) return false;
    const std::string label = trimmed(e.chars(0, 8)) + trimmed(e.chars(8, 3));
    name = decodeOem(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(label.data()), label.size()));
    return true;
}

void setProgressOf(TScanThread* thread, int percent) {
    if (thread)
        ThreadProgress(thread, percent);
    else
        SetProgress(percent);
}

void statusOf(TScanThread* thread, const std::string& text) {
    if (thread)
        ThreadStatus(thread, text);
    else
        AddStatus(text, KindPlain, false);
}

int64_t clusterBytes() { return int64_t(drive().FatSectorsPerCluster) * drive().SectorSize; }

// A size the volume's clusters could hold (when the geometry is known): an
// entry claiming more is no file's.
bool fitsVolume(uint32_t size) {
    const int64_t bytes = clusterBytes();
    return bytes <= 0 || drive().FatClusterCount <= 0 || int64_t(size) <= drive().FatClusterCount * bytes;
}

void recordWalkFile(ByteView e, const std::string& name, bool deleted, int32_t me, uint32_t entryCluster,
                    uint32_t entryOffset) {
    DriveInfo& d = drive();
    const uint16_t high = e.u16le(20);
    const uint32_t cluster = firstClusterOf(e);
    if (high >= 0x8000 || int64_t(cluster) > d.FatClusterCount) return;
    markCluster(cluster);
    const uint32_t size = e.u32le(28);
    if (!fitsVolume(size)) return;
    if ((size == 0 && !Settings.DetectZeroSized) || (!deleted && !Settings.DetectExisting)) return;
    const std::string folderPath = BuildFatFolderPath(me);
    FileInfo* f = AddFoundFile();
    f->DriveIndex = static_cast<uint8_t>(CurrentDrive);
    f->DriveLetter = d.DriveLetter;
    f->EngineKind = EngineDeepFat;
    f->RecordNo = FoundCount;
    f->StartPos = cluster;
    f->FileName = name;
    f->FolderPath = folderPath;
    f->ParentNo = me;
    f->FileSize = size;
    f->RecordSector = -1;
    f->Created = DosDateTimeToDateTime(e.u16le(16), e.u16le(14));
    f->Modified = DosDateTimeToDateTime(e.u16le(24), e.u16le(22));
    f->EntryPos = entryCluster;
    f->EntryOffset = static_cast<int32_t>(entryOffset);
    f->Exists = deleted ? 0 : 1;
    f->Status = static_cast<int8_t>(deleted ? RateDeepFatFile(cluster, true, size) : StatusExcellent);
    ++FoundCount;
}

// Reads a directory of the DeepScan entry by entry, following the chain
// through the table copies.
class DeepDirReader {
public:
    DeepDirReader(uint32_t first, bool deleted) : m_cluster(first), m_deleted(deleted) {}

    bool next(uint8_t* e) {
        const DriveInfo& d = drive();
        if (m_ended || m_total >= MaxDirectoryBytes) return false;
        if (d.FsKind == FsFat32 && m_cluster >= 0x0FFFFFF0) return false;
        const int64_t pos =
            ((int64_t(m_cluster) - 2) * d.FatSectorsPerCluster + d.FatFirstDataSector) * d.SectorSize + m_offset;
        int64_t got = 0;
        std::memset(e, 0, 32);
        if (pos < 0 || !RawReadAligned(e, got, 32, pos) || got < 32) {
            m_ended = true;
            return false;
        }
        EntryCluster = m_cluster;
        EntryOffset = m_offset;
        m_offset += 32;
        m_total += 32;
        if (int64_t(m_offset) + 32 > clusterBytes()) {
            const uint32_t next = GetDeepFatEntry(m_cluster, m_deleted);
            if (next == m_cluster || next < 2 || int64_t(next) > d.FatClusterCount) {
                m_ended = true; // this entry is still handed out
                m_endPending = true;
            } else {
                m_cluster = next;
                m_offset = 0;
            }
        }
        if (m_endPending) {
            m_endPending = false;
            return true;
        }
        return true;
    }

    uint64_t bytesRead() const { return m_total; }
    uint32_t EntryCluster = 0;
    uint32_t EntryOffset = 0;

private:
    uint32_t m_cluster;
    uint32_t m_offset = 0;
    uint64_t m_total = 0;
    bool m_deleted;
    bool m_ended = false;
    bool m_endPending = false;
};

void WalkDeepFatDirectory(uint32_t c0, const std::string& name, bool deleted, TScanThread* thread, int32_t parent) {
    DriveInfo& d = drive();
    if (c0 < 2 || int64_t(c0) > d.FatClusterCount || g_deepFolderDepth > MaxDeepFolderDepth) return;
    if (clusterBytes() < 32) return;
    if (!g_visitedDirectories.insert(c0).second) return;
    struct DepthGuard {
        DepthGuard() { ++g_deepFolderDepth; }
        ~DepthGuard() { --g_deepFolderDepth; }
    } depth;
    const int32_t me = static_cast<int32_t>(ScanFolders.size()) + RootFolderNo;
    ScanFolders.push_back(ScanFolder{me, c0, name, parent, deleted});

    DeepDirReader dir(c0, deleted);
    uint8_t raw[32], longRaw[32];
    while (dir.next(raw)) {
        if (!thread)
            ProcessEvents();
        ByteView e(raw, 32);
        uint32_t entryCluster = dir.EntryCluster, entryOffset = dir.EntryOffset;
        if (deleted && dir.bytesRead() == 32 && trimmed(e.chars(0, 8)) != ".") break;
        std::string fileName;
        if (e.u8(11) == AttrLongName) {
            std::u16string wide = longNamePart(e);
            bool haveShort = false;
            while (dir.next(longRaw)) {
                ByteView l(longRaw, 32);
                if (l.u8(11) != AttrLongName) {
                    haveShort = true;
                    break;
                }
                // Only FAT32 drives read a long name across its entries.
                if (d.FsKind == FsFat32) wide.insert(0, longNamePart(l));
            }
            if (!haveShort) break;
            std::memcpy(raw, longRaw, 32);
            entryCluster = dir.EntryCluster;
            entryOffset = dir.EntryOffset;
            fileName = WideToAnsi(wide);
        } else {
            fileName = decodeShortName(e);
        }
        while (!fileName.empty() && fileName.back() == '?') fileName.pop_back();
        const uint8_t attr = e.u8(11), first = e.u8(0);
        if (!fileName.empty() && IsValidFatName(fileName) && IsValidFatAttributes(attr)) {
            if ((attr & AttrDirectory) && !(attr & AttrLabel) && first != '.') {
                WalkDeepFatDirectory(firstClusterOf(e), fileName, first == 0xE5 ? true : deleted, thread, me);
            } else if (!(attr & (AttrDirectory | AttrLabel)) && first != '.') {
                recordWalkFile(e, fileName, deleted || first == 0xE5, me, entryCluster, entryOffset);
            }
        }
        if (fileName.empty() || StopRequested) break;
    }
}

} // namespace

FatSlot ClassifyFatEntry(ByteView bytes, size_t at, bool followMode) {
    ensureDates();
    FatSlot out;
    out.Entry = at;
    const ByteView e = bytes.sub(at, 32);
    if (e.size() < 32 || e.u8(11) == 0) return out;
    if (!followMode && e.u8(11) == AttrLongName && e.u16le(26) == 0 && e.u8(13) != 0) {
        const uint8_t checksum = e.u8(13);
        std::u16string wide = longNamePart(e);
        size_t p = at + 32;
        while (bytes.has(p, 32) && wide.size() < 256 && bytes.u8(p + 11) == AttrLongName &&
               bytes.u8(p + 13) == checksum) {
            wide.insert(0, longNamePart(bytes.sub(p, 32)));
            p += 32;
        }
        out.Consumed = p - at;
        if (wide.size() < 256 && bytes.has(p, 32)) {
            const FatSlot follow = ClassifyFatEntry(bytes, p, true);
            if (follow.Kind == SlotShortEntry) {
                out.Kind = SlotLongEntry;
                out.Name = WideToAnsi(wide);
                while (!out.Name.empty() && out.Name.back() == '?') out.Name.pop_back();
                out.Entry = p;
                out.Consumed = p + 32 - at;
            }
        }
        return out;
    }
    if (acceptShortEntry(e, out.Name)) {
        out.Kind = SlotShortEntry;
        return out;
    }
    out.Name.clear();
    if (!followMode && acceptVolumeLabel(e, out.Name)) {
        out.Kind = SlotVolumeLabel;
        return out;
    }
    out.Name.clear();
    return out;
}

void loadDeepFatCopies() {
    DriveInfo& d = drive();
    const int64_t tableBytes = std::min<int64_t>(int64_t(d.FatSectorsPerFat) * d.SectorSize, MaxTableCopyBytes);
    std::vector<uint8_t> copies[2];
    for (int c = 0; c < 2 && tableBytes > 0; ++c) {
        const int64_t at = d.StartOffset + (int64_t(d.FatReservedSectors) + c * int64_t(d.FatSectorsPerFat)) * d.SectorSize;
        copies[c].resize(size_t(tableBytes));
        int64_t got = 0;
        if (!RawRead(copies[c].data(), got, tableBytes, at) || got != tableBytes) copies[c].clear();
    }
    // Installed after both reads: the reader's last-block memory is not
    // needed for these big reads.
    LastRead = RawLastRead{};
    RawFatCopy[0] = std::move(copies[0]);
    RawFatCopy[1] = std::move(copies[1]);
}

uint32_t ReadDeepFatEntry(int copy, uint32_t n) {
    const DriveInfo& d = drive();
    auto fromCopy = [&](int c, uint32_t& value) {
        const std::vector<uint8_t>& mem = RawFatCopy[c - 1];
        const uint64_t at = uint64_t(n) * 4;
        if (at + 4 <= mem.size()) {
            value = ByteView(mem.data(), mem.size()).u32le(size_t(at));
            return true;
        }
        const int64_t pos = (int64_t(d.FatReservedSectors) + (c - 1) * int64_t(d.FatSectorsPerFat)) * d.SectorSize +
                            int64_t(n) * 4;
        uint8_t bytes[4] = {};
        int64_t got = 0;
        if (!RawReadAligned(bytes, got, 4, pos) || got < 4) return false;
        value = ByteView(bytes, 4).u32le(0);
        return true;
    };
    uint32_t value = 0;
    if (fromCopy(copy, value)) return value;
    fromCopy(copy == 1 ? 2 : 1, value);
    return value;
}

uint32_t GetDeepFatEntry(uint32_t n, bool zeroIfFree) {
    const DriveInfo* d = currentDriveInfo();
    if (!d || !d->FatBootValid) return n + 1;
    if (d->FatCount < 2) return ReadDeepFatEntry(1, n);
    if (FatCopyDecided) return ReadDeepFatEntry(UseSecondaryFat ? 2 : 1, n);
    const uint32_t a = ReadDeepFatEntry(1, n), b = ReadDeepFatEntry(2, n);
    if (a == b) return a;
    if (zeroIfFree && (a == 0 || b == 0)) return 0;
    if (a == 0x0FFFFFF7 || a == 0x0FFFFFF8) return b;
    return ChooseFatValue(a, b);
}

int RateDeepFatFile(uint32_t first, bool zeroIfFree, int64_t size) {
    if (!zeroIfFree || size <= 0) return 100;
    const int64_t bytes = clusterBytes();
    if (bytes <= 0) return 100;
    const int64_t n = (size + bytes - 1) / bytes;
    if (int64_t(first) + n == 0) return 0;
    // Clusters past the end of the volume are never free.
    const int64_t last = std::min<int64_t>(int64_t(first) + n, drive().FatClusterCount + 1);
    int64_t count = 0;
    for (int64_t i = first; i <= last && !StopRequested; ++i) {
        const int32_t v = static_cast<int32_t>(GetDeepFatEntry(uint32_t(i), zeroIfFree));
        if (v == 0 || v >= 0x0FFFFFF0) ++count;
    }
    return int(std::min<int64_t>(100, count * 100 / n));
}

void ScanDeepFatDirectories(TScanThread* thread) {
    statusOf(thread, LoadMessage(743));
    FatCopyDecided = false;
    ScanFolders.clear();
    g_visitedDirectories.clear();
    setProgressOf(thread, 0);
    g_deepFolderDepth = 0;
    const DriveInfo& d = drive();
    const std::string root = std::string(1, char(std::toupper(static_cast<unsigned char>(d.DriveLetter)))) + ":";
    WalkDeepFatDirectory(d.FatRootCluster, root, false, thread, RootFolderNo - 1);
    g_visitedDirectories.clear();
    statusOf(thread, LoadMessage(744));
}

void RecognizeFatEntries(const uint8_t* block, size_t length, int64_t firstSector) {
    if (DeepRunState.Mode == DeepModeNtfs || length < 32 || !currentDriveInfo()) return;
    DriveInfo& d = drive();
    const ByteView bytes(block, length);
    for (size_t at = 0; at + 32 <= length;) {
        // Most slots of a disk are not entries at all: the attribute byte and
        // the size sort out nearly all of them before any name is built.
        // The same tests the classifier starts with, without building
        // anything: a long-name or label slot, or a file entry with a size
        // and a first cluster on the volume.
        const ByteView slot(block + at, 32);
        const uint8_t attr = slot.u8(11);
        const uint32_t cluster = firstClusterOf(slot);
        const bool candidate = attr == 0x0F || attr == 0x08 ||
                               (attr != 0 && !(attr & 0xD8) && slot.u32le(28) != 0 && cluster != 0 &&
                                int64_t(cluster) < d.FatClusterCount);
        if (!candidate) {
            at += 32;
            continue;
        }
        const FatSlot found = ClassifyFatEntry(bytes, at);
        const size_t next = at + std::max<size_t>(found.Consumed, 32);
        if (found.Kind == SlotVolumeLabel) {
            if (!d.FatBootValid)
                d.FatFirstDataSector = uint32_t(std::min<int64_t>(d.FatFirstDataSector, firstSector + int64_t(at) / 512));
        } else if (found.Kind == SlotShortEntry || found.Kind == SlotLongEntry) {
            const ByteView e = bytes.sub(found.Entry, 32);
            const uint32_t size = e.u32le(28);
            const double created = DosDateTimeToDateTime(e.u16le(16), e.u16le(14));
            const uint32_t cluster = firstClusterOf(e);
            if (IsValidFatName(found.Name) && (Settings.DetectZeroSized || size != 0) && fitsVolume(size) &&
                believable(created) &&
                cluster > 1 && int64_t(cluster) < d.FatClusterCount && !clusterSeen(cluster)) {
                markCluster(cluster);
                FileInfo* f = AddFoundFile();
                f->EngineKind = EngineDeepFat;
                f->RecordNo = --DeepRunState.Serial;
                f->DriveIndex = static_cast<uint8_t>(CurrentDrive);
                f->DriveLetter = d.DriveLetter;
                f->StartPos = cluster;
                f->FileName = found.Name;
                f->ParentNo = 0;
                f->FileSize = size;
                f->RecordSector = -1;
                f->Status = d.FatBootValid ? static_cast<int8_t>(RateDeepFatFile(cluster, true, size)) : int8_t(StatusUnknown);
                f->Created = created;
                f->Modified = DosDateTimeToDateTime(e.u16le(24), e.u16le(22));
                ++FoundCount;
            }
        }
        at = next;
    }
}

int WriteDeepFatFile(FileInfo& file, OutStream& out) {
    if (file.DriveIndex >= DriveList.size()) return WriteDiskOpenError;
    DriveScope scope(file.DriveIndex);
    struct Close {
        ~Close() { CloseRawDevice(); }
    } close;
    DriveInfo& d = drive();
    if (!OpenRawDevice(d.deviceName())) return WriteDiskOpenError;
    StopRequested = false;
    const int64_t bytes = clusterBytes();
    if (bytes <= 0 || d.SectorSize == 0) return WriteReadError;
    const int64_t clusterCount = d.VolumeSize / d.FatSectorsPerCluster / d.SectorSize;
    std::vector<uint8_t> buffer(static_cast<size_t>(bytes), 0);
    uint32_t c = static_cast<uint32_t>(file.StartPos);
    int64_t written = 0;
    uint64_t unreadable = 0;
    WriteUnreadableBytes = 0;
    int result = WriteOk;
    bool wroteSomething = true;
    do {
        ProcessEvents();
        const int64_t at = (int64_t(d.FatFirstDataSector) + int64_t(d.FatSectorsPerCluster) * (int64_t(c) - 2)) *
                               d.SectorSize + d.StartOffset;
        int64_t got = 0;
        // Up to the file's last byte, never into what follows.
        const int64_t want = std::min<int64_t>(bytes, file.FileSize - written);
        if (want <= 0) break;
        UnreadableTally tally;
        // A cluster past the end of the device reads as nothing: that is a
        // read error too, not a shorter file.
        const bool read = at >= 0 && RawRead(buffer.data(), got, want, at) && got > 0;
        unreadable += tally.bytes();
        if (!read) {
            result = WriteReadError;
            break;
        }
        const int64_t chunk = std::min<int64_t>(got, file.FileSize - written);
        wroteSomething = false;
        if (chunk > 0) {
            if (!out.write(buffer.data(), size_t(chunk))) {
                result = WriteOutputFailed;
                break;
            }
            wroteSomething = true;
            written += chunk;
            ReportWriteProgress(out.position());
        }
        if (file.ParentNo != 0) {
            const uint32_t prev = c;
            c = GetDeepFatEntry(c, !file.Exists);
            if (c < 2 && int64_t(prev) + 1 < clusterCount) c = prev + 1;
        } else {
            ++c;
        }
    } while (written < file.FileSize && c > 1 && !StopRequested && wroteSomething);
    WriteUnreadableBytes = static_cast<int64_t>(unreadable);
    if (StopRequested && written < file.FileSize) return WriteStopped;
    return withUnreadable(result, unreadable);
}

} // namespace rtv
