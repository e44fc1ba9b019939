#include "deepscan/deep_fat.h"

#include "common/careful_read.h"

#include "common/drive_info.h"
#include "common/raw_reader.h"
#include "config/messages.h"
#include "config/settings.h"
#include "deepscan/deep_scan.h"
#include "fat/fat_entry.h"
#include "fat/fat_run.h"
#include "fat/fat_scan.h"
#include "fat/fat_text.h"
#include "fat/fat_volume.h"
#include "common/write_result.h"
#include "common/status.h"
#include "validate/content_check.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <unordered_set>

namespace rtv {

namespace {

constexpr int MaxDeepFolderDepth = 16; // levels 0..16: at most 17 nested
constexpr int64_t MaxTableCopyBytes = 0x1000000;

DriveInfo& drive() { return *currentDriveInfo(); }

// Table entry width of the drive: FAT12 and FAT16 differ only by the count
// of data clusters, FAT12 below 4,085 (fatgen103, "FAT Type Determination").
int deepFatBits() {
    const DriveInfo& d = drive();
    if (d.FsKind != FsFat || !d.FatBootValid) return 32;
    return d.FatClusterCount - 2 < 4085 ? 12 : 16;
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

// The short-entry rules; `name` gets the entry's name when it passes.
bool acceptShortEntry(ByteView e, std::string& name) {
    const ShortEntry s = *readShortEntry(e);
    const uint8_t a = s.attributes;
    // The two high attribute bits are reserved (fatgen103, "FAT Directory Structure").
    if ((a & (AttrDirectory | AttrLabel | 0x40 | 0x80)) || a == AttrLongName) return false;
    if (s.firstCluster == 0 || int64_t(s.firstCluster) >= drive().FatClusterCount) return false;
    if (s.size == 0) return false;
    if (!believable(DosDateTimeToDateTime(s.modifiedDate, s.modifiedTime))) return false;
    bool blank = true;
    for (size_t i = 0; i < 11; ++i) {
        const uint8_t c = e.u8(i);
        if (i >= 1 && isLowerAscii(c)) return false;
        if (i < 8 && c != ' ') blank = false;
    }
    if (blank) return false;
    if (e.u8(1) != 0x14) {
        const std::string base = trimBlanks(s.name), ext = trimBlanks(s.ext);
        if ((base + ext).find(' ') != std::string::npos) return false;
        const uint8_t first = s.lead();
        if ((isControl(first) && first != LeadE5Mark) || isForbiddenPunct(first)) return false;
        for (size_t i = 1; i < 11; ++i)
            if (isControl(e.u8(i)) || isForbiddenPunct(e.u8(i))) return false;
    }
    // Lower case in the stored bytes is no short name (checked above from
    // the second byte; the first of a live entry here). A name shown in
    // lower case through the case bits of byte 12, as Windows and mtools
    // write "logo.gif", is a plain 8.3 entry.
    if (isLowerAscii(s.lead())) return false;
    name = decodeShortName(e);
    return true;
}

// The volume label's entry (fatgen103, "FAT Directory Structure",
// ATTR_VOLUME_ID): a name, a write date and nothing else.
bool acceptVolumeLabel(ByteView e, std::string& name) {
    const ShortEntry s = *readShortEntry(e);
    if (s.attributes != AttrLabel) return false;
    if (s.createdTime || s.createdDate || s.caseFlags || s.createdFine || s.firstCluster || s.size) return false;
    if (!believable(DosDateTimeToDateTime(s.modifiedDate, s.modifiedTime))) return false;
    const std::string label = trimBlanks(s.name) + trimBlanks(s.ext);
    name = decodeOem(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(label.data()), label.size()));
    return true;
}

int64_t clusterBytes() { return int64_t(drive().FatSectorsPerCluster) * drive().SectorSize; }

// A size the volume's clusters could hold (when the geometry is known): an
// entry claiming more is no file's.
bool fitsVolume(uint32_t size) {
    const int64_t bytes = clusterBytes();
    return bytes <= 0 || drive().FatClusterCount <= 0 || int64_t(size) <= drive().FatClusterCount * bytes;
}

// The DeepScan's FAT32 directories: read through the raw reader with the
// geometry the probe found, the chain through the in-memory table copies.
FatDirSource deepSource() {
    const DriveInfo& d = drive();
    FatDirSource source;
    source.ClusterBytes = uint64_t(std::max<int64_t>(clusterBytes(), 0));
    // Values from 0x0FFFFFF0 on end a FAT32 chain.
    int64_t last = std::clamp<int64_t>(d.FatClusterCount, 0, UINT32_MAX);
    if (d.FsKind == FsFat32) last = std::min<int64_t>(last, 0x0FFFFFEF);
    source.LastCluster = uint32_t(last);
    // A longer loop in a chain is cut by the directory's size limit.
    source.EndOnRevisit = false;
    source.ClusterPos = [](uint32_t c) {
        const DriveInfo& d = drive();
        return ((int64_t(c) - 2) * d.FatSectorsPerCluster + d.FatFirstDataSector) * d.SectorSize;
    };
    source.Read = [](int64_t pos, uint8_t* slot) {
        if (pos < 0 || !RawReadAligned(slot, FatEntryBytes, pos).whole()) return FatDirSource::Slot::Failed;
        return FatDirSource::Slot::Read;
    };
    source.Next = [](uint32_t c, bool deletedDir) { return GetDeepFatEntry(c, deletedDir); };
    return source;
}

// A long name of the DeepScan needs its short entry, and only FAT32 drives
// read one across its slots; a live entry is named by its long name whatever
// the checksum says.
FatNameRules deepNameRules() {
    FatNameRules rules;
    rules.MatchChecksum = false;
    rules.JoinLongSlots = drive().FsKind == FsFat32;
    rules.NeedShortEntry = true;
    return rules;
}

// The FAT32 directory phase: every file of the tree goes to FoundFiles,
// deleted or not (existing ones when the settings ask for them).
class DeepWalk : public FatTreeWalk {
public:
    DeepWalk(const FatDirSource& source, TScanThread* thread)
        : FatTreeWalk(source, deepNameRules(), MaxDeepFolderDepth), m_thread(thread) {}

protected:
    std::optional<FatDirReader> open(uint32_t c0, bool deleted) override {
        const DriveInfo& d = drive();
        if (c0 == 0 && deepFatBits() != 32) {
            // The fixed root of FAT12/FAT16, between the tables and the data.
            const int64_t root = int64_t(d.FatReservedSectors) + int64_t(d.FatCount) * d.FatSectorsPerFat;
            if (root >= d.FatFirstDataSector) return std::nullopt;
            return FatDirReader(m_source, root * d.SectorSize, uint64_t(d.FatFirstDataSector - root) * d.SectorSize);
        }
        if (c0 < 2 || int64_t(c0) > d.FatClusterCount) return std::nullopt;
        if (clusterBytes() < int64_t(FatEntryBytes)) return std::nullopt;
        return FatDirReader(m_source, c0, deleted);
    }

    void pump() override {
        if (!m_thread)
            ProcessEvents();
    }

    void visit(const FatDirItem& item, int32_t me, bool deletedDir, std::string& folderPath) override {
        const ShortEntry e = *readShortEntry(item.entry());
        if ((e.attributes & (AttrDirectory | AttrLabel)) || e.lead() == '.') return;
        record(item, e, deletedDir || e.deleted(), me, folderPath);
    }

private:
    void record(const FatDirItem& item, const ShortEntry& e, bool deleted, int32_t me, std::string& folderPath) {
        DriveInfo& d = drive();
        if (e.firstCluster >= 0x80000000u || int64_t(e.firstCluster) > d.FatClusterCount) return;
        markCluster(e.firstCluster);
        if (!fitsVolume(e.size)) return;
        if ((e.size == 0 && !Settings.DetectZeroSized) || (!deleted && !Settings.DetectExisting)) return;
        if (folderPath.empty()) folderPath = BuildFatFolderPath(me);
        FileInfo* f = AddFoundFile();
        f->DriveIndex = static_cast<uint8_t>(CurrentDrive);
        f->DriveLetter = d.DriveLetter;
        f->EngineKind = EngineDeepFat;
        f->RecordNo = FoundCount;
        f->StartPos = e.firstCluster;
        f->FileName = item.Name;
        f->FolderPath = folderPath;
        f->ParentNo = me;
        f->FileSize = e.size;
        f->RecordSector = -1;
        f->Created = DosDateTimeToDateTime(e.createdDate, e.createdTime);
        f->Modified = DosDateTimeToDateTime(e.modifiedDate, e.modifiedTime);
        f->EntryPos = item.ShortCluster;
        f->EntryOffset = static_cast<int32_t>(item.ShortOffset);
        f->Exists = deleted ? 0 : 1;
        f->Status = static_cast<int8_t>(deleted ? RateDeepFatFile(e.firstCluster, true, e.size) : StatusExcellent);
        ++FoundCount;
    }

    TScanThread* m_thread;
};

} // namespace

FatSlot ClassifyFatEntry(ByteView bytes, size_t at, bool followMode) {
    ensureDates();
    FatSlot out;
    out.Entry = at;
    const ByteView e = bytes.sub(at, 32);
    if (e.size() < 32 || e.u8(11) == 0) return out;
    // A run of long-name slots: each has LDIR_FstClusLO 0 and the same
    // checksum (fatgen103, "FAT Long Directory Entries").
    const std::optional<LongEntry> lfn = followMode ? std::nullopt : readLongEntry(e);
    if (lfn && lfn->firstClusterLow == 0 && lfn->checksum != 0) {
        const uint8_t checksum = lfn->checksum;
        std::u16string wide = longNamePart(e);
        size_t p = at + 32;
        while (bytes.has(p, 32) && wide.size() < 256 && isLongEntry(bytes.sub(p, 32)) &&
               readLongEntry(bytes.sub(p, 32))->checksum == checksum) {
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
        if (!RawRead(copies[c].data(), tableBytes, at).whole()) copies[c].clear();
    }
    // Installed after both reads: the reader's last-block memory is not
    // needed for these big reads.
    RawReader.LastRead = RawLastRead{};
    RawReader.FatCopy[0] = std::move(copies[0]);
    RawReader.FatCopy[1] = std::move(copies[1]);
}

uint32_t ReadDeepFatEntry(int copy, uint32_t n) {
    const DriveInfo& d = drive();
    const int bits = deepFatBits();
    // FAT12 entries take a byte and a half: two bytes hold one, shifted by
    // four bits for odd clusters.
    const uint64_t at = uint64_t(n) * bits / 8;
    const size_t width = bits == 32 ? 4 : 2;
    auto fromCopy = [&](int c, uint32_t& value) {
        const std::vector<uint8_t>& mem = RawReader.FatCopy[c - 1];
        uint8_t bytes[4] = {};
        if (at + width <= mem.size()) {
            std::memcpy(bytes, mem.data() + at, width);
        } else {
            const int64_t pos = (int64_t(d.FatReservedSectors) + (c - 1) * int64_t(d.FatSectorsPerFat)) * d.SectorSize +
                                int64_t(at);
            if (!RawReadAligned(bytes, width, pos).whole()) return false;
        }
        value = ByteView(bytes, 4).u32le(0);
        return true;
    };
    uint32_t value = 0;
    if (!fromCopy(copy, value)) fromCopy(copy == 1 ? 2 : 1, value);
    // The reserved values and end marks of FAT12 and FAT16 read as FAT32's,
    // so that one test serves every width.
    switch (bits) {
    case 12:
        value = (n & 1 ? value >> 4 : value) & 0xFFF;
        return value >= 0xFF0 ? value | 0x0FFFF000 : value;
    case 16:
        value &= 0xFFFF;
        return value >= 0xFFF0 ? value | 0x0FFF0000 : value;
    default:
        return value;
    }
}

uint32_t GetDeepFatEntry(uint32_t n, bool zeroIfFree) {
    const DriveInfo* d = currentDriveInfo();
    if (!d || !d->FatBootValid) return n + 1;
    if (d->FatCount < 2) return ReadDeepFatEntry(1, n);
    if (RawReader.FatCopyDecided) return ReadDeepFatEntry(RawReader.UseSecondaryFat ? 2 : 1, n);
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
    const int bits = deepFatBits();
    ThreadStatus(thread, LoadMessage(MsgAnalyzingFatTables, "FAT" + std::to_string(bits)));
    RawReader.FatCopyDecided = false;
    FatRunState.Folders.clear();
    ThreadProgress(thread, 0);
    const DriveInfo& d = drive();
    const std::string root = std::string(1, char(std::toupper(static_cast<unsigned char>(d.DriveLetter)))) + ":";
    const FatDirSource source = deepSource();
    DeepWalk(source, thread).walk(d.FatRootCluster, root, false, RootFolderNo - 1);
    ThreadStatus(thread, LoadMessage(MsgSurfaceScan));
}

void markFatClusterListed(uint32_t cluster) { markCluster(cluster); }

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
        const uint32_t cluster = entryFirstCluster(slot);
        const bool candidate = attr == AttrLongName || attr == AttrLabel ||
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
            const ShortEntry e = *readShortEntry(bytes.sub(found.Entry, 32));
            const uint32_t size = e.size;
            const double created = DosDateTimeToDateTime(e.createdDate, e.createdTime);
            const uint32_t cluster = e.firstCluster;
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
                f->Modified = DosDateTimeToDateTime(e.modifiedDate, e.modifiedTime);
                ++FoundCount;
            }
        }
        at = next;
    }
}

void CheckDeepFatContent(int32_t first, int32_t last, TScanThread* thread) {
    const DriveInfo& d = drive();
    const int64_t bytes = clusterBytes();
    if (bytes <= 0 || !d.FatBootValid) return;
    std::vector<DeletedFileRef> files;
    for (int32_t i = first; i < last; ++i) {
        FileInfo* f = FoundFiles[size_t(i)];
        if (f && f->EngineKind == EngineDeepFat && !f->Exists) files.push_back({f, uint32_t(f->StartPos)});
    }
    std::vector<uint32_t> folders;
    for (const ScanFolder& folder : FatRunState.Folders)
        if (folder.Deleted && folder.FirstCluster >= 2) folders.push_back(folder.FirstCluster);
    VolumeClusters v;
    v.ClusterBytes = uint64_t(bytes);
    v.LastCluster = uint32_t(std::min<int64_t>(d.FatClusterCount + 1, UINT32_MAX));
    v.Free = [](uint32_t c) { return GetDeepFatEntry(c, true) == 0; };
    v.Read = [&d](uint32_t c, uint8_t* dest, size_t count) {
        const int64_t at =
            (int64_t(d.FatFirstDataSector) + int64_t(d.FatSectorsPerCluster) * (int64_t(c) - 2)) * d.SectorSize +
            d.StartOffset;
        return at >= 0 && RawRead(dest, int64_t(count), at).whole();
    };
    checkDeletedContent(v, files, std::move(folders), thread);
}

int WriteDeepFatFile(FileInfo& file, OutStream& out) {
    if (file.DriveIndex >= DriveList.size()) return WriteDiskOpenError;
    DriveScope scope(file.DriveIndex);
    struct Close {
        ~Close() { CloseRawDevice(); }
    } close;
    DriveInfo& d = drive();
    if (!OpenRawDevice(d)) return WriteDiskOpenError;
    StopRequested = false;
    const int64_t bytes = clusterBytes();
    if (bytes <= 0 || d.SectorSize == 0) return WriteReadError;
    const int64_t clusterCount = d.VolumeSize / d.FatSectorsPerCluster / d.SectorSize;
    std::vector<uint8_t> buffer(static_cast<size_t>(bytes), 0);
    uint32_t c = static_cast<uint32_t>(file.StartPos);
    // A file the scan put back together: its runs, cluster by cluster.
    const std::vector<ClusterRun> runs = reassembledRuns(file);
    size_t run = 0;
    uint32_t inRun = 0;
    if (!runs.empty()) c = runs[0].First;
    int64_t written = 0;
    uint64_t unreadable = 0;
    WriteUnreadableBytes = 0;
    int result = WriteOk;
    bool wroteSomething = true;
    do {
        ProcessEvents();
        const int64_t at = (int64_t(d.FatFirstDataSector) + int64_t(d.FatSectorsPerCluster) * (int64_t(c) - 2)) *
                               d.SectorSize + d.StartOffset;
        // Up to the file's last byte, never into what follows.
        const int64_t want = std::min<int64_t>(bytes, file.FileSize - written);
        if (want <= 0) break;
        UnreadableTally tally;
        // A cluster past the end of the device reads as nothing: that is a
        // read error too, not a shorter file.
        const int64_t got = at >= 0 ? int64_t(RawRead(buffer.data(), want, at).delivered) : 0;
        unreadable += tally.bytes();
        if (got == 0) {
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
        if (!runs.empty()) {
            if (++inRun == runs[run].Count) {
                inRun = 0;
                if (++run == runs.size()) {
                    if (written < file.FileSize) result = WriteReadError; // the runs end before the file
                    break;
                }
            }
            c = runs[run].First + inRun;
        } else if (file.ParentNo != 0) {
            const uint32_t prev = c;
            c = GetDeepFatEntry(c, !file.Exists);
            // No next cluster in the table (free, or an end, reserved or bad
            // mark, or a number past the volume): the file goes on in the
            // next cluster.
            const bool noNext = c < 2 || c >= 0x0FFFFFF0 || int64_t(c) > clusterCount + 1;
            if (noNext && int64_t(prev) + 1 < clusterCount) c = prev + 1;
        } else {
            ++c;
        }
    } while (written < file.FileSize && c > 1 && !StopRequested && wroteSomething);
    WriteUnreadableBytes = static_cast<int64_t>(unreadable);
    if (StopRequested && written < file.FileSize) return WriteStopped;
    return withUnreadable(result, unreadable);
}

} // namespace rtv
