// Scan records: one FileInfo per file an engine finds, one FolderInfo per
// folder it learns of, and the lists that own them.
#pragma once

#include "common/packed_string.h"

#include <bitset>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace rtv {

// EngineKind values: which engine found a file, and so which writer copies it.
// What file system the file lay on is the drive's FsKind (common/file_system.h).
enum : uint8_t {
    EngineFat16 = 1,   // FAT scan of a FAT12/FAT16 volume
    EngineFat32 = 2,   // FAT scan of a FAT32 volume
    EngineNtfs = 3,    // NTFS MFT scan
    EngineDeepFat = 4, // DeepScan, FAT directory entry
    EngineDeepNtfs = 5,// DeepScan, NTFS file record
    EngineSmart = 6,   // SmartScan
    EngineExfat = 7,   // exFAT directory scan
    EngineDeepExfat = 8, // DeepScan, exFAT entry set
};

// Status ratings. 1..99 are percentages of intact data.
enum : int8_t {
    StatusExcellent = 100,
    StatusOverwritten = 0,
    StatusError = -1,
    StatusCompressed = -2,
    StatusEncrypted = -3,
    StatusUnknown = -4, // stored as the byte 252; engines use it while they work
};

// What the check of a deleted file's content found (FileInfo::ContentCheck):
// nothing (no check exists for its type, or it was not looked at), valid or
// invalid as written; and whether its clusters were put back together, the
// runs then in DataRecords, one (first cluster << 32 | count) each.
enum : uint8_t {
    ContentUnchecked = 0,
    ContentValid = 1,
    ContentInvalid = 2,
    ContentValidityMask = 3,
    ContentReassembled = 4,
};

// Why a file got its rating (FileInfo::RatingReason); the texts are
// ratingReasonText's (scan/result_list.h).
enum : uint8_t {
    ReasonNone = 0,          // nothing to say (the rating says it, or no engine looked)
    ReasonClustersFree,      // every cluster it needs is free
    ReasonClustersTaken,     // some are used by other files: takenClustersOf
    ReasonContentCheckFailed,// its first cluster does not hold what its name says
    ReasonFragmented,        // its data lies in pieces the engine could not join
};

constexpr int32_t RootFolderNo = 5;
constexpr uint8_t RemovedDriveIndex = 255;

struct ClusterNode {
    uint32_t Cluster = 0;
    ClusterNode* Next = nullptr;
    uint8_t Flags = 0;
};

// A growable array of signed 64-bit numbers one pointer wide: most records
// never hold any.
class RecordRefs {
public:
    RecordRefs() = default;
    RecordRefs(const RecordRefs& o) { *this = o; }
    RecordRefs& operator=(const RecordRefs& o);
    RecordRefs(RecordRefs&&) noexcept = default;
    RecordRefs& operator=(RecordRefs&&) noexcept = default;

    size_t size() const { return m_block ? static_cast<size_t>(m_block[0]) : 0; }
    bool empty() const { return size() == 0; }
    int64_t operator[](size_t i) const { return m_block[1 + i]; }
    const int64_t* begin() const { return m_block ? m_block.get() + 1 : nullptr; }
    const int64_t* end() const { return begin() + size(); }
    void push_back(int64_t v);
    void clear() { m_block.reset(); }

private:
    std::unique_ptr<int64_t[]> m_block; // [count, values...], grown to powers of two
};

// One found file. Field names and meanings follow the engines' contract;
// integers are of the widths the engines store.
struct FileInfo {
    uint8_t DriveIndex = 0;
    uint8_t EngineKind = 0;
    char DriveLetter = '?';
    int8_t Status = StatusUnknown;
    uint8_t HasData = 0;
    uint8_t Exists = 0;
    uint8_t Encrypted = 0;
    uint8_t NonResident = 0;
    uint8_t Checked = 0;
    uint8_t ContentCheck = 0; // ContentValid/ContentInvalid, ContentReassembled
    uint8_t RatingReason = ReasonNone;
    uint16_t GroupId = 0;
    int32_t RecordNo = 0;
    int32_t ParentNo = 0;
    int32_t EntryOffset = 0;
    int64_t StartPos = 0;
    int64_t FileSize = 0;
    int64_t EntryPos = 0;
    int64_t RecordSector = -1;
    double Created = 0;  // local date-time: days since 1899-12-30
    double Modified = 0;
    ClusterNode* ClusterChain = nullptr; // no engine fills it; ClearResults frees it anyway
    PackedString FileName;   // UTF-8
    PackedString FolderPath; // "C:\dir\sub\" — folder names separated by '\'
    // A named data stream of the file (NTFS alternate data stream): its
    // name, with FileName "file:stream". Empty for a file's main data.
    PackedString StreamName;
    RecordRefs DataRecords;
    std::bitset<256> Categories;

    FileInfo() = default;
    FileInfo(const FileInfo&) = delete;
    FileInfo& operator=(const FileInfo&) = delete;
    ~FileInfo();
};

// How many of a file's clusters other files use now, and which file when the
// engine knows it ("\dir\name", empty when it does not). Kept beside the
// records for the few files that have one; it goes with its record.
struct TakenClusters {
    int64_t Taken = 0;
    int64_t Total = 0;
    std::string By;
};
// Sets the file's reason to ReasonClustersTaken with these counts.
void setTakenClusters(FileInfo& file, TakenClusters taken);
// The counts of a file whose reason is ReasonClustersTaken.
std::optional<TakenClusters> takenClustersOf(const FileInfo& file);

struct FolderInfo {
    int32_t FolderNo = 0;
    uint8_t FsKind = 0;
    char DriveLetter = '?';
    uint8_t Deleted = 0;
    uint8_t IsRecycleBin = 0;
    uint32_t FirstCluster = 0;
    int32_t ParentNo = 0;
    PackedString Name;
};

// The result list: FoundFiles[i] for i < FoundCount are the files found.
// Records live in chunks so that a scan of millions of files allocates
// rarely and their addresses never move; the reference array grows in steps
// of a million slots.
class FileList {
public:
    static constexpr size_t GrowthStep = 1'000'000;

    FileList() = default;
    FileList(const FileList&) = delete;
    FileList& operator=(const FileList&) = delete;
    ~FileList();

    FileInfo* operator[](size_t i) const { return i < m_refs.size() ? m_refs[i] : nullptr; }
    size_t capacity() const { return m_refs.size(); } // slots, in use or not
    // The slots themselves, for reordering the files in use (sorting).
    FileInfo** data() { return m_refs.data(); }
    // The record for slot `index`: a fresh one, or the one a dropped file left.
    FileInfo* slot(size_t index);
    void clear();

private:
    std::vector<FileInfo*> m_refs;
    std::vector<std::unique_ptr<FileInfo[]>> m_chunks;
    size_t m_constructed = 0; // records handed out of the chunks so far
};

extern FileList FoundFiles;
extern int32_t FoundCount;

// A new record in slot FoundCount. The engine fills it and increments
// FoundCount only when it keeps it; otherwise the slot goes to the next file.
FileInfo* AddFoundFile();

// Folder list operations on the drive of the running scan (CurrentDrive).
FolderInfo* AddFolder(int32_t key, std::string_view name, int32_t parentKey, bool deleted);
struct FoundFolder {
    std::string_view Name;
    int32_t ParentNo = 0;
    bool IsRecycleBin = false;
};
// The first folder entry with `key`, in constant time.
bool FindFolder(int32_t key, FoundFolder& out);

// Climbing from a folder to the top of its drive, the way every engine
// builds a file's folder path: through the folders already found, asking
// the engine for each one it has not registered yet.
struct FolderStep {
    std::string Name;
    int32_t ParentNo = 0;
};
struct FolderClimb {
    int MaxLevels = 20;
    // Where the climb ends (the root, or past what the engine can know).
    std::function<bool(int32_t folder)> AtTop;
    // A folder not found yet: its name and parent as the engine finds them
    // (registering it as it sees fit), or nothing to end the climb there.
    std::function<std::optional<FolderStep>(int32_t folder)> Unknown;
};
// The names from below the top down to `folder`, each followed by '\'. A
// folder met a second time ends the climb: no path names a folder inside
// itself.
std::string climbFolderPath(int32_t folder, const FolderClimb& climb);

// The NTFS engines' recycle-bin rule: the folder sits directly below the
// root and is named like the system's recycle-bin folder (compared in upper
// case). The FAT engine leaves the flag 0.
bool IsRecycleBinFolder(std::string_view name, int32_t parentNo, std::string_view recycleFolderName);

// A path as the engines write it ("C:\\dir\\name") without its drive
// ("\\dir\\name").
std::string_view pathBelowDrive(std::string_view path);

// Frees every record and every drive's folder list.
void ClearResults();

// UTF-16 to the program's narrow text. Text inside the program is UTF-8 and
// keeps every character; the code page only matters on systems with ANSI
// code pages, so it is accepted and ignored here. Unpaired surrogates become
// U+FFFD.
std::string WideToAnsi(std::u16string_view wide, unsigned codePage = 0);
// Upper-cases ASCII letters only, as the file-type table, the file list and
// file names compare.
std::string upperAscii(std::string_view s);
void appendUtf8(std::string& out, char32_t cp);

} // namespace rtv
