#include "fat/fat_scan.h"

#include "common/careful_read.h"
#include "common/drive_info.h"
#include "common/raw_reader.h"
#include "config/settings.h"
#include "deepscan/deep_scan.h"
#include "fat/fat_rating.h"
#include "fat/fat_recycler.h"
#include "fat/fat_run.h"
#include "fat/fat_text.h"
#include "fat/fat_volume.h"
#include "common/write_result.h"
#include "common/status.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <unordered_set>

namespace rtv {

namespace {

constexpr int MaxFolderDepth = 16; // levels 0..16: at most 17 nested

enum class WalkMode { Scan, Cleanup };

// The volume's directories as the FAT engine reads them: through its buffers
// and the table copies it chooses between.
FatDirSource volumeSource() {
    FatDirSource source;
    source.ClusterBytes = FatRunState.Boot.ClusterBytes();
    source.LastCluster = maxFatCluster();
    source.EndOnRevisit = true;
    source.ClusterPos = clusterOffset;
    source.Read = [](int64_t pos, uint8_t* slot) {
        UnreadableTally tally;
        if (!FatRunState.Volume->ReadBytes(FatEntryBytes, slot, pos).whole()) return FatDirSource::Slot::Failed;
        return tally.bytes() > 0 ? FatDirSource::Slot::Unreadable : FatDirSource::Slot::Read;
    };
    source.Next = [](uint32_t cluster, bool) { return GetFatEntry(cluster, false); };
    return source;
}

// An entry that no file can have left: more data than the volume's data
// area holds, or data whose first cluster lies past that area (or is the
// reserved cluster 1). A long-name slot whose attribute byte was lost reads
// like this: its name characters land in the cluster and size fields.
// Listing it would only promise data that is not there. (First cluster 0
// stays: some systems clear the cluster of a file they delete.)
bool impossibleEntry(uint32_t size, uint32_t firstCluster, uint32_t last) {
    if (size == 0) return false;
    if (firstCluster == 1 || firstCluster > last) return true;
    return last < 2 || uint64_t(size) > uint64_t(last - 1) * FatRunState.Boot.ClusterBytes();
}

// The walk of the FAT scan (deleted files, rated) and of the drive cleaner's
// list (every deleted entry, where it lies).
class VolumeWalk : public FatTreeWalk {
public:
    VolumeWalk(const FatDirSource& source, WalkMode mode, TScanThread* thread, const DriveInfo& drive)
        : FatTreeWalk(source, FatNameRules{}, MaxFolderDepth), m_mode(mode), m_thread(thread),
          m_fsKind(drive.FsKind), m_letter(drive.DriveLetter) {
        if (mode == WalkMode::Scan) m_usedBytes = drive.VolumeSize - drive.FreeSize;
    }

    // Owner text of each record of the scan, for the second rating pass.
    std::vector<std::string> Owners;
    // First clusters of every file entry met, and the folders that could
    // not be read whole.
    std::vector<uint32_t> Listed;
    std::vector<int32_t> UnreadableFolders;

protected:
    std::optional<FatDirReader> open(uint32_t c0, bool deleted) override {
        // The fixed root of FAT12/FAT16 is the one directory without a chain.
        const bool chained = m_fsKind == FsFat32 || c0 > 0;
        if (chained && (c0 < 2 || c0 > m_source.LastCluster)) return std::nullopt;
        if (int64_t(c0) > FatRunState.Volume->ClusterCount) return std::nullopt;
        if (chained) return FatDirReader(m_source, c0, deleted);
        const FatBootSector& boot = FatRunState.Boot;
        return FatDirReader(m_source, int64_t(FirstDataSector()) * boot.BytesPerSector(),
                            uint64_t(boot.RootEntries()) * FatEntryBytes);
    }

    void pump() override {
        if (m_mode == WalkMode::Scan) LetFrontEndRun(m_thread);
    }

    void unreadable(int32_t folderNo) override { UnreadableFolders.push_back(folderNo); }

    void visit(const FatDirItem& item, int32_t me, bool deletedDir, std::string& folderPath) override {
        const ShortEntry e = *readShortEntry(item.entry());
        if (e.attributes != AttrLongName && !(e.attributes & AttrDirectory) && e.firstCluster >= 2)
            Listed.push_back(e.firstCluster);
        if (m_mode == WalkMode::Scan && e.attributes != AttrLongName && !(e.attributes & AttrDirectory) &&
            !e.deleted() && !deletedDir) {
            m_existingBytes += e.size;
            ++m_existingCount;
        }
        if (m_mode == WalkMode::Scan) reportProgress();
        if (!(e.attributes & (AttrDirectory | AttrLabel)) && e.lead() != '.' && (e.deleted() || deletedDir))
            record(item, e, me, folderPath);
    }

private:
    void reportProgress() {
        if (m_existingCount % 10 != 0 || m_existingBytes <= 0) return;
        const int percent = m_usedBytes <= 0
                                ? 0
                                : static_cast<int>(std::min<int64_t>(100, m_existingBytes * 100 / m_usedBytes));
        ThreadProgress(m_thread, percent);
    }

    void record(const FatDirItem& item, const ShortEntry& e, int32_t me, std::string& folderPath) {
        if (m_mode == WalkMode::Scan && e.size == 0 && !Settings.DetectZeroSized) return;
        if (m_mode == WalkMode::Scan && impossibleEntry(e.size, e.firstCluster, m_source.LastCluster)) return;
        if (folderPath.empty()) folderPath = BuildFatFolderPath(me);
        const double created = DosDateTimeToDateTime(e.createdDate, e.createdTime);
        FatRun& run = FatRunState;
        FileInfo* f;
        if (m_mode == WalkMode::Scan) {
            f = AddFoundFile();
            f->RecordNo = FoundCount;
            f->StartPos = int64_t(static_cast<int32_t>(e.firstCluster));
        } else {
            run.CleanupFiles.push_back(std::make_unique<FileInfo>());
            f = run.CleanupFiles.back().get();
            f->RecordNo = run.CleanupCount;
            f->StartPos = item.BytePos;
        }
        f->DriveIndex = static_cast<uint8_t>(CurrentDrive);
        f->DriveLetter = m_letter;
        f->EngineKind = m_fsKind == FsFat32 ? EngineFat32 : EngineFat16;
        f->FileName = item.Name;
        f->FolderPath = folderPath;
        f->ParentNo = me;
        f->FileSize = e.size;
        f->RecordSector = -1;
        f->Encrypted = 0;
        f->Created = created;
        f->Modified = DosDateTimeToDateTime(e.modifiedDate, e.modifiedTime);
        f->EntryPos = item.Cluster;
        f->EntryOffset = static_cast<int32_t>(item.Offset);
        f->Checked = 0;
        if (m_mode == WalkMode::Cleanup) {
            f->Status = 0;
            ++run.CleanupCount;
            return;
        }
        std::string owner = folderPath + item.Name;
        f->Status = static_cast<int8_t>(
            RateFatFileFirstPass(e.firstCluster, owner, e.createdFine, m_thread, created, int64_t(e.size),
                                 &f->RatingReason));
        Owners.push_back(std::move(owner));
        if (IsRecycleBinPath(f->FolderPath.view()))
            MapRecycledName(*f, run.Folders[static_cast<size_t>(me - RootFolderNo)].FirstCluster);
        ++FoundCount;
    }

    WalkMode m_mode;
    TScanThread* m_thread;
    uint8_t m_fsKind;
    char m_letter;
    int64_t m_existingBytes = 0, m_existingCount = 0, m_usedBytes = 0;
};

// Opens the volume and checks its boot sector; false (readers freed) when it
// cannot be scanned.
bool openForWalk(bool report, TScanThread* thread) {
    if (!openFatVolume()) return false;
    if (!IsFatBootSector(FatRunState.Boot) && !IsFat32BootSector(FatRunState.Boot)) {
        closeFatVolume();
        if (report) {
            ThreadRefusal(thread, "FAT/FAT32 BPB verification failed. Enable DeepScan mode and try again.");
        }
        return false;
    }
    return true;
}

void resetWalkState() {
    FatRunState.Folders.clear();
    clearFatClaims();
}

uint32_t rootCluster(uint8_t fsKind) { return fsKind == FsFat ? 0 : FatRunState.Boot.RootCluster(); }

std::string rootName(char letter) {
    return std::string(1, static_cast<char>(std::toupper(static_cast<unsigned char>(letter)))) + ":";
}

} // namespace

void FatTreeWalk::walk(uint32_t c0, const std::string& name, bool deleted, int32_t parent) {
    if (m_depth > m_maxDepth) return;
    std::optional<FatDirReader> dir = open(c0, deleted);
    if (!dir) return;
    // A directory met before (an entry pointing back at an ancestor, or two
    // entries sharing a cluster) is not walked again.
    if (!m_visited.insert(c0).second) return;
    struct DepthGuard {
        int& depth;
        explicit DepthGuard(int& d) : depth(d) { ++depth; }
        ~DepthGuard() { --depth; }
    } guard(m_depth);
    std::vector<ScanFolder>& folders = FatRunState.Folders;
    const int32_t me = static_cast<int32_t>(folders.size()) + RootFolderNo;
    folders.push_back(ScanFolder{me, c0, name, parent, deleted});

    std::string folderPath; // built by the visitor on the first file recorded here
    FatDirItem item;
    for (;;) {
        pump();
        if (!nextDirItem(*dir, m_names, deleted, item)) break;
        const ByteView e = item.entry();
        const uint8_t attr = e.u8(11), first = e.u8(0);
        if (!item.Name.empty() && IsValidFatName(item.Name) && IsValidFatAttributes(attr)) {
            if ((attr & AttrDirectory) && !(attr & AttrLabel) && first != '.')
                walk(entryFirstCluster(e), item.Name, first == DeletedEntryMark || deleted, me);
            visit(item, me, deleted, folderPath);
        }
        if (item.Name.empty() || StopRequested) break;
    }
    if (dir->unreadableSlots() > 0) unreadable(me);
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

std::string BuildFatFolderPath(int32_t n) {
    // A folder not listed yet comes from the walk's own folder table.
    const FolderClimb climb{
        .AtTop = [](int32_t folder) { return folder == RootFolderNo; },
        .Unknown = [](int32_t folder) -> std::optional<FolderStep> {
            const int64_t at = int64_t(folder) - RootFolderNo;
            const std::vector<ScanFolder>& folders = FatRunState.Folders;
            if (at < 0 || at >= int64_t(folders.size())) return std::nullopt;
            const ScanFolder& sf = folders[static_cast<size_t>(at)];
            if (FolderInfo* fi = AddFolder(sf.FolderNo, sf.Name, sf.ParentNo, sf.Deleted))
                fi->FirstCluster = sf.FirstCluster;
            return FolderStep{sf.Name, sf.ParentNo};
        },
    };
    const DriveInfo* drive = currentDriveInfo();
    const char letter = drive ? drive->DriveLetter : '?';
    return rootName(letter) + "\\" + climbFolderPath(n, climb);
}

int32_t ScanFat(TScanThread* thread) {
    RawReader.FatCopyDecided = false;
    DriveInfo* drive = currentDriveInfo();
    if (!drive) return 0;
    if (drive->DriveLetter == '?' && drive->VolumeName.empty() && drive->DevicePath.empty())
        return DeepScanDrive(thread, 1);
    ResetRecycleBinIndex();
    if (!openForWalk(true, thread)) return 0;
    resetWalkState();
    ThreadProgress(thread, 0);
    const FatDirSource source = volumeSource();
    VolumeWalk walk(source, WalkMode::Scan, thread, *drive);
    const int32_t start = FoundCount;
    walk.walk(rootCluster(drive->FsKind), rootName(drive->DriveLetter), false, RootFolderNo - 1);
    RateFatFilesSecondPass(start, FoundCount, thread, walk.Owners);
    clearFatClaims();
    CheckFatContent(start, FoundCount, thread);
    ThreadProgress(thread, 100);
    std::vector<std::string> unreadable;
    for (int32_t folder : walk.UnreadableFolders) unreadable.push_back(BuildFatFolderPath(folder));
    closeFatVolume();
    FreeRecycleBinIndex();
    if (unreadable.empty() || StopRequested) return 1;
    // Entries in sectors that cannot be read are lost to the walk, and so is
    // everything below a folder whose entry was among them. Their files'
    // entries still lie in their own folders' clusters: the volume is
    // searched for entries, as the DeepScan does, and what the walk listed
    // is not listed again.
    for (const std::string& path : unreadable)
        ThreadStatus(thread, "The folder " + path + " could not be read whole (unreadable sectors).");
    if (drive->FsKind != FsFat32) return 1;
    ThreadStatus(thread, "Searching the volume for the entries that could not be reached (DeepScan).");
    searchFatSurface(thread, walk.Listed);
    return 1;
}

int32_t ListFatDeletedEntries() {
    RawReader.FatCopyDecided = false;
    ResetRecycleBinIndex();
    FatRunState.CleanupFiles.clear();
    FatRunState.CleanupCount = 0;
    DriveInfo* drive = currentDriveInfo();
    if (!drive || !openForWalk(false, nullptr)) return 0;
    resetWalkState();
    const FatDirSource source = volumeSource();
    VolumeWalk walk(source, WalkMode::Cleanup, nullptr, *drive);
    walk.walk(rootCluster(drive->FsKind), rootName(drive->DriveLetter), false, RootFolderNo - 1);
    clearFatClaims();
    closeFatVolume();
    FreeRecycleBinIndex();
    return FatRunState.CleanupCount;
}

} // namespace rtv
