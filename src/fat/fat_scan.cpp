#include "fat/fat_scan.h"

#include "common/careful_read.h"
#include "common/drive_info.h"
#include "common/raw_reader.h"
#include "config/settings.h"
#include "fat/fat_rating.h"
#include "fat/fat_recycler.h"
#include "fat/fat_text.h"
#include "fat/fat_volume.h"
#include "scan/engines.h"
#include "common/status.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <unordered_set>

namespace rtv {

std::vector<ScanFolder> ScanFolders;
std::vector<std::unique_ptr<FileInfo>> CleanupFiles;
int32_t CleanupCount = 0;

namespace {

constexpr int MaxFolderDepth = 16;              // levels 0..16: at most 17 nested
constexpr uint64_t MaxDirectoryBytes = 65536 * 32; // a directory holds at most 65,536 entries
constexpr uint8_t AttrLongName = 0x0F, AttrLabel = 0x08, AttrDirectory = 0x10;

int g_folderDepth = 0;
int64_t g_existingBytes = 0, g_existingCount = 0, g_usedBytes = 0;
std::unordered_set<uint32_t> g_visitedFirstClusters;
// Owner text of each record of the running scan, for the second rating pass.
std::vector<std::string> g_owners;

enum class WalkMode { Scan, Cleanup };

// Reads a directory entry by entry: cluster by cluster through the table for
// a chained directory, or the fixed root of FAT12/FAT16.
class DirReader {
public:
    DirReader(uint32_t firstCluster, bool chained) : m_l(firstCluster), m_chained(chained) {
        m_seen.insert(firstCluster);
    }

    // Reads the next 32 bytes into `e`; false when the directory has ended.
    // Entries in unreadable sectors are stepped over: their zeros would
    // read as the directory's end and lose every entry after them.
    bool next(uint8_t* e) {
        for (;;) {
            if (m_ended) return false;
            if (m_endAfter || m_t >= MaxDirectoryBytes) {
                m_ended = true;
                return false;
            }
            const int64_t pos = m_chained ? clusterOffset(m_l) + m_p
                                          : int64_t(FirstDataSector()) * FatBoot.BytesPerSector() + m_p;
            std::memset(e, 0, 32);
            UnreadableTally tally;
            if (VolumeReader->ReadBytes(32, e, pos) < 32) {
                m_ended = true;
                return false;
            }
            const bool unreadable = tally.bytes() > 0;
            EntryCluster = m_chained ? m_l : 0;
            EntryOffset = m_p;
            EntryBytePos = pos;
            advance();
            if (!unreadable) return true;
            std::memset(e, 0, 32);
        }
    }

    uint64_t bytesRead() const { return m_t; }
    bool ended() const { return m_ended; }

    uint32_t EntryCluster = 0;
    uint32_t EntryOffset = 0;
    int64_t EntryBytePos = 0;

private:
    void advance() {
        m_p += 32;
        m_t += 32;
        if (m_chained) {
            if (FatBoot.ClusterBytes() - m_p < 32) {
                const uint32_t nextCluster = GetFatEntry(m_l, false);
                // A chain that ends, breaks off, leaves the volume or comes
                // back to a cluster already read ends the directory here.
                if (nextCluster < 2 || nextCluster > maxFatCluster() || !m_seen.insert(nextCluster).second)
                    m_endAfter = true;
                else {
                    m_l = nextCluster;
                    m_p = 0;
                }
            }
        } else if (uint32_t(FatBoot.RootEntries()) * 32 - std::min<uint32_t>(m_p, FatBoot.RootEntries() * 32u) < 32) {
            m_endAfter = true;
        }
    }

    uint32_t m_l;
    uint32_t m_p = 0;
    uint64_t m_t = 0;
    bool m_chained;
    bool m_endAfter = false;
    bool m_ended = false;
    std::unordered_set<uint32_t> m_seen;
};

std::string trimBlanks(std::string_view s) {
    while (!s.empty() && static_cast<unsigned char>(s.front()) <= ' ') s.remove_prefix(1);
    while (!s.empty() && static_cast<unsigned char>(s.back()) <= ' ') s.remove_suffix(1);
    return std::string(s);
}

struct WalkContext {
    WalkMode Mode;
    TScanThread* Thread;
    uint8_t FsKind;
    char Letter;
};

void reportProgress(const WalkContext& ctx) {
    if (g_existingCount % 10 != 0 || g_existingBytes <= 0) return;
    const int percent =
        g_usedBytes <= 0 ? 0 : static_cast<int>(std::min<int64_t>(100, g_existingBytes * 100 / g_usedBytes));
    if (ctx.Thread)
        ThreadProgress(ctx.Thread, percent);
    else
        SetProgress(percent);
}

void WalkFatDirectory(const WalkContext& ctx, uint32_t c0, const std::string& name, bool deleted, int32_t parent);

// Where an entry lies: its cluster (0 in the fixed root), its offset there and
// its byte position on the volume.
struct EntryPlace {
    uint32_t Cluster;
    uint32_t Offset;
    int64_t BytePos;
};

// An entry that no file can have left: more data than the volume's data
// area holds, or data whose first cluster lies past that area (or is the
// reserved cluster 1). A long-name slot whose attribute byte was lost reads
// like this: its name characters land in the cluster and size fields.
// Listing it would only promise data that is not there. (First cluster 0
// stays: some systems clear the cluster of a file they delete.)
bool impossibleEntry(uint32_t size, uint32_t firstCluster) {
    if (size == 0) return false;
    const uint32_t last = maxFatCluster();
    if (firstCluster == 1 || firstCluster > last) return true;
    return last < 2 || uint64_t(size) > uint64_t(last - 1) * FatBoot.ClusterBytes();
}

void recordFile(const WalkContext& ctx, ByteView e, const std::string& name, int32_t me, const EntryPlace& place,
                double created, double modified, std::string& folderPath) {
    const uint32_t size = e.u32le(28);
    const uint32_t firstCluster = uint32_t(e.u16le(20)) << 16 | e.u16le(26);
    if (ctx.Mode == WalkMode::Scan && size == 0 && !Settings.DetectZeroSized) return;
    if (ctx.Mode == WalkMode::Scan && impossibleEntry(size, firstCluster)) return;
    if (folderPath.empty()) folderPath = BuildFatFolderPath(me);
    FileInfo* f;
    if (ctx.Mode == WalkMode::Scan) {
        f = AddFoundFile();
        f->RecordNo = FoundCount;
        f->StartPos = int64_t(static_cast<int32_t>(firstCluster));
    } else {
        CleanupFiles.push_back(std::make_unique<FileInfo>());
        f = CleanupFiles.back().get();
        f->RecordNo = CleanupCount;
        f->StartPos = place.BytePos;
    }
    f->DriveIndex = static_cast<uint8_t>(CurrentDrive);
    f->DriveLetter = ctx.Letter;
    f->EngineKind = ctx.FsKind;
    f->FileName = name;
    f->FolderPath = folderPath;
    f->ParentNo = me;
    f->FileSize = size;
    f->RecordSector = -1;
    f->Encrypted = 0;
    f->Created = created;
    f->Modified = modified;
    f->EntryPos = place.Cluster;
    f->EntryOffset = static_cast<int32_t>(place.Offset);
    f->Checked = 0;
    if (ctx.Mode == WalkMode::Cleanup) {
        f->Status = 0;
        ++CleanupCount;
        return;
    }
    std::string owner = folderPath + name;
    f->Status = static_cast<int8_t>(
        RateFatFileFirstPass(firstCluster, owner, e.u8(13), ctx.Thread, created, int64_t(size)));
    g_owners.push_back(std::move(owner));
    if (IsRecycleBinPath(f->FolderPath.view()))
        MapRecycledName(*f, ScanFolders[static_cast<size_t>(me - RootFolderNo)].FirstCluster);
    ++FoundCount;
}

void WalkFatDirectory(const WalkContext& ctx, uint32_t c0, const std::string& name, bool deleted, int32_t parent) {
    const bool chained = ctx.FsKind == FsFat32 || c0 > 0;
    if (chained && (c0 < 2 || c0 > maxFatCluster())) return;
    if (int64_t(c0) > VolumeReader->ClusterCount || g_folderDepth > MaxFolderDepth) return;
    struct DepthGuard {
        DepthGuard() { ++g_folderDepth; }
        ~DepthGuard() { --g_folderDepth; }
    } depth;
    // A directory met before (an entry pointing back at an ancestor, or two
    // entries sharing a cluster) is not walked again.
    if (!g_visitedFirstClusters.insert(c0).second) return;
    const int32_t me = static_cast<int32_t>(ScanFolders.size()) + RootFolderNo;
    ScanFolders.push_back(ScanFolder{me, c0, name, parent, deleted});

    DirReader dir(c0, chained);
    std::string folderPath; // built on the first file recorded here
    uint8_t raw[32];
    while (dir.next(raw)) {
        if (!ctx.Thread && ctx.Mode == WalkMode::Scan)
            ProcessEvents();
        ByteView e(raw, 32);
        const EntryPlace place{dir.EntryCluster, dir.EntryOffset, dir.EntryBytePos};
        // A deleted directory whose first cluster now holds something else.
        if (deleted && dir.bytesRead() == 32 && trimBlanks(e.chars(0, 8)) != ".") break;

        std::string fileName;
        uint8_t longRaw[32];
        if (e.u8(11) == AttrLongName) {
            // Long-name entries come last part first, then the short entry.
            std::u16string wide = longNamePart(e);
            bool haveShort = false, sameChecksum = true;
            const uint8_t checksum = e.u8(13);
            while (dir.next(longRaw)) {
                ByteView l(longRaw, 32);
                if (l.u8(11) != AttrLongName) {
                    haveShort = true;
                    break;
                }
                sameChecksum &= l.u8(13) == checksum;
                wide.insert(0, longNamePart(l));
            }
            if (haveShort) std::memcpy(raw, longRaw, 32);
            // A live entry that took the place of a deleted file keeps the
            // deleted file's long-name entries in front of it; their
            // checksum tells them apart. (A deleted short entry has lost the
            // byte the checksum covers, so its long name is taken as it is.)
            if (haveShort && e.u8(0) != 0xE5 && (!sameChecksum || shortNameChecksum(e) != checksum))
                fileName = decodeShortName(e);
            else
                fileName = WideToAnsi(wide);
        } else {
            fileName = decodeShortName(e);
        }
        while (!fileName.empty() && fileName.back() == '?') fileName.pop_back();

        const uint8_t attr = e.u8(11);
        const uint8_t first = e.u8(0);
        if (!fileName.empty() && IsValidFatName(fileName) && IsValidFatAttributes(attr)) {
            const double modified = DosDateTimeToDateTime(e.u16le(24), e.u16le(22));
            const double created = DosDateTimeToDateTime(e.u16le(16), e.u16le(14));
            const uint32_t firstCluster = uint32_t(e.u16le(20)) << 16 | e.u16le(26);
            if ((attr & AttrDirectory) && !(attr & AttrLabel) && first != '.') {
                WalkFatDirectory(ctx, firstCluster, fileName, first == 0xE5 ? true : deleted, me);
            }
            if (ctx.Mode == WalkMode::Scan && attr != AttrLongName && !(attr & AttrDirectory) && first != 0xE5 &&
                !deleted) {
                g_existingBytes += e.u32le(28);
                ++g_existingCount;
            }
            if (ctx.Mode == WalkMode::Scan) reportProgress(ctx);
            if (!(attr & (AttrDirectory | AttrLabel)) && first != '.' && (first == 0xE5 || deleted)) {
                recordFile(ctx, e, fileName, me, place, created, modified, folderPath);
            }
        }
        if (fileName.empty() || StopRequested) break;
    }
}

int64_t daysFromCivil(int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// Opens the volume and checks its boot sector; false (readers freed) when it
// cannot be scanned.
bool openForWalk(bool report, TScanThread* thread) {
    if (!openFatVolume()) return false;
    if (!IsFatBootSector(FatBoot) && !IsFat32BootSector(FatBoot)) {
        closeFatVolume();
        if (report) {
            ThreadRefusal(thread, "FAT/FAT32 BPB verification failed. Enable DeepScan mode and try again.");
        }
        return false;
    }
    return true;
}

void resetWalkState() {
    ScanFolders.clear();
    g_visitedFirstClusters.clear();
    g_owners.clear();
    g_existingBytes = g_existingCount = 0;
    g_folderDepth = 0;
    clearFatClaims();
}

uint32_t rootCluster(uint8_t fsKind) { return fsKind == FsFat ? 0 : FatBoot.RootCluster(); }

std::string rootName(char letter) {
    return std::string(1, static_cast<char>(std::toupper(static_cast<unsigned char>(letter)))) + ":";
}

} // namespace

uint8_t shortNameChecksum(ByteView e) {
    uint8_t sum = 0;
    for (size_t i = 0; i < 11; ++i) sum = static_cast<uint8_t>(((sum & 1) << 7) + (sum >> 1) + e.u8(i));
    return sum;
}

std::u16string longNamePart(ByteView e) {
    static constexpr size_t kOffsets[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
    std::u16string part;
    for (size_t off : kOffsets) {
        const char16_t c = e.u16le(off);
        if (c == 0) break;
        if (c == 0xFFFF) continue;
        part += c;
    }
    return part;
}

std::string decodeShortName(ByteView e) {
    auto field = [&](size_t off, size_t len) {
        std::string s(e.chars(off, len));
        s = s.substr(0, s.find('\0'));
        return trimBlanks(s);
    };
    std::string base = field(0, 8);
    const std::string ext = field(8, 3);
    std::string name;
    if (!base.empty() && static_cast<uint8_t>(e.u8(0)) == 0xE5 && static_cast<uint8_t>(base[0]) == 0xE5) {
        // A deleted entry lost its first character.
        base[0] = '_';
    } else if (!base.empty() && e.u8(0) == 0x05 && base[0] == 0x05) {
        base[0] = static_cast<char>(0xE5); // a real first byte 0xE5 is stored as 0x05
    }
    auto bytes = [](const std::string& s) {
        return std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(s.data()), s.size());
    };
    // Names typed in lower case keep no long name; flags in byte 12 say so.
    const uint8_t caseFlags = e.u8(12);
    auto lower = [](std::string s, bool yes) {
        if (yes)
            for (char& c : s)
                if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return s;
    };
    name = decodeOem(bytes(lower(base, caseFlags & 0x08)));
    if (!ext.empty()) {
        name += '.';
        name += decodeOem(bytes(lower(ext, caseFlags & 0x10)));
    }
    return name;
}

// Characters Windows forbids in names (\ / : * " < > |) do not make an
// entry unreadable: a damaged or hostile disk can hold them, the file's data
// is as good as any other's, and recovery makes every name safe before it
// becomes a path.
bool IsValidFatName(std::string_view name) {
    if (name.empty()) return false;
    return name.front() != 0x14 && name.back() != 0x14;
}

bool IsValidFatAttributes(uint8_t a) {
    if (a & 0xC0) return false;
    return !(a & AttrLabel) || a == AttrLongName;
}

double DosDateTimeToDateTime(uint16_t date, uint16_t time) {
    if (date == 0) return 0;
    const unsigned day = date & 0x1F, month = (date >> 5) & 0x0F, year = (date >> 9) + 1980u;
    static constexpr unsigned kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month == 0 || month > 12 || year > 2050) return 0;
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    const unsigned monthDays = kDays[month - 1] + (month == 2 && leap ? 1 : 0);
    if (day == 0 || day > monthDays) return 0;
    unsigned seconds = (time & 0x1F) * 2, minutes = (time >> 5) & 0x3F, hours = time >> 11;
    if (seconds > 59 || minutes > 59 || hours > 23) seconds = minutes = hours = 0;
    const double days = double(daysFromCivil(year, month, day) - daysFromCivil(1899, 12, 30));
    return days + (hours * 3600.0 + minutes * 60.0 + seconds) / 86400.0;
}

std::string BuildFatFolderPath(int32_t n) {
    std::string text;
    DriveInfo* drive = currentDriveInfo();
    for (int step = 0; step < 20 && n != RootFolderNo; ++step) {
        FoundFolder known;
        if (FindFolder(n, known)) {
            text = std::string(known.Name) + "\\" + text;
            n = known.ParentNo;
            continue;
        }
        const int64_t at = int64_t(n) - RootFolderNo;
        if (at < 0 || at >= int64_t(ScanFolders.size())) break;
        const ScanFolder& sf = ScanFolders[static_cast<size_t>(at)];
        if (FolderInfo* fi = AddFolder(sf.FolderNo, sf.Name, sf.ParentNo, sf.Deleted)) fi->FirstCluster = sf.FirstCluster;
        text = sf.Name + "\\" + text;
        n = sf.ParentNo;
    }
    const char letter = drive ? drive->DriveLetter : '?';
    return rootName(letter) + "\\" + text;
}

int32_t ScanFat(TScanThread* thread) {
    FatCopyDecided = false;
    DriveInfo* drive = currentDriveInfo();
    if (!drive) return 0;
    if (drive->DriveLetter == '?' && drive->VolumeName.empty() && drive->DevicePath.empty())
        return DeepScanDrive(thread, 1);
    ResetRecycleBinIndex();
    if (!openForWalk(true, thread)) return 0;
    resetWalkState();
    g_usedBytes = drive->VolumeSize - drive->FreeSize;
    if (thread)
        ThreadProgress(thread, 0);
    else
        SetProgress(0);
    const WalkContext ctx{WalkMode::Scan, thread, drive->FsKind, drive->DriveLetter};
    const int32_t start = FoundCount;
    WalkFatDirectory(ctx, rootCluster(drive->FsKind), rootName(drive->DriveLetter), false, RootFolderNo - 1);
    RateFatFilesSecondPass(start, FoundCount, thread, g_owners);
    clearFatClaims();
    g_owners.clear();
    if (thread)
        ThreadProgress(thread, 100);
    else
        SetProgress(100);
    closeFatVolume();
    FreeRecycleBinIndex();
    return 1;
}

int32_t ListFatDeletedEntries() {
    FatCopyDecided = false;
    ResetRecycleBinIndex();
    CleanupFiles.clear();
    CleanupCount = 0;
    DriveInfo* drive = currentDriveInfo();
    if (!drive || !openForWalk(false, nullptr)) return 0;
    resetWalkState();
    const WalkContext ctx{WalkMode::Cleanup, nullptr, drive->FsKind, drive->DriveLetter};
    WalkFatDirectory(ctx, rootCluster(drive->FsKind), rootName(drive->DriveLetter), false, RootFolderNo - 1);
    clearFatClaims();
    closeFatVolume();
    FreeRecycleBinIndex();
    return CleanupCount;
}

} // namespace rtv
