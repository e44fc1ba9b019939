/*
 * Holds the process-wide scan results: FoundFiles, the drive list and the current drive, plus each
 * drive's folder list with a key-to-position index that is brought up to date lazily. FileList
 * hands out records from fixed chunks of 16384 records through a growing array of pointers, and
 * restarts a record when its slot is asked for again. AddFolder and FindFolder act on the drive
 * chosen by CurrentDrive. Clusters taken by other files live in a side table keyed by record
 * address; they are looked up only when a record's RatingReason says so and are erased by the
 * record's destructor. The remaining functions are path and UTF-16 to UTF-8 text helpers.
 */
#include "common/records.h"
#include "common/drive_info.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <mutex>
#include <unordered_map>

namespace rtv {

FileList FoundFiles;
int32_t FoundCount = 0;
TDriveInfoArray DriveList;
// A value of -1 means no drive is selected, and currentDriveInfo then returns null.
int32_t CurrentDrive = -1;

namespace {
constexpr size_t ChunkRecords = 16384;

// Adds the entries appended since the index was last brought up to date.
void indexNewFolders(DriveInfo& drive) {
    if (drive.FolderIndexed > drive.Folders.size()) {
        // Entries were removed behind our back: start over.
        drive.FolderIndex.clear();
        drive.FolderIndexed = 0;
    }
    // try_emplace keeps the first position seen for a key, so a duplicate FolderNo added later is
    // not reachable through the index.
    for (size_t i = drive.FolderIndexed; i < drive.Folders.size(); ++i)
        drive.FolderIndex.try_emplace(drive.Folders[i].FolderNo, static_cast<int32_t>(i));
    drive.FolderIndexed = drive.Folders.size();
}

void freeChain(ClusterNode*& head) {
    while (head) {
        ClusterNode* next = head->Next;
        delete head;
        head = next;
    }
}
} // namespace

// The copy is rebuilt by pushing each value, so its capacity follows the same power-of-two rule.
RecordRefs& RecordRefs::operator=(const RecordRefs& o) {
    if (this == &o) return *this;
    m_block.reset();
    for (int64_t v : o) push_back(v);
    return *this;
}

// Element 0 of the block holds the count and the values follow it. A count of 0, 1, 2, 4 or 8
// means the block is full. For example, pushing a fifth value when n is 4 allocates 8 + 1 slots.
void RecordRefs::push_back(int64_t v) {
    const size_t n = size();
    // Capacity is the next power of two at or above the count.
    const bool full = n == 0 || (n & (n - 1)) == 0;
    if (full) {
        const size_t cap = n == 0 ? 1 : n * 2;
        auto grown = std::make_unique<int64_t[]>(cap + 1);
        if (n) std::memcpy(grown.get() + 1, m_block.get() + 1, n * sizeof(int64_t));
        m_block = std::move(grown);
    }
    m_block[1 + n] = v;
    m_block[0] = static_cast<int64_t>(n + 1);
}

namespace {
// Few files have taken clusters; the scan thread writes these while the
// window may already draw the rows. Never destroyed: FoundFiles, defined
// above, frees its records at exit after the statics defined below it.
struct TakenTable {
    std::mutex lock;
    std::unordered_map<const FileInfo*, TakenClusters> byFile;
};
TakenTable& takenTable() {
    static TakenTable* table = new TakenTable;
    return *table;
}
} // namespace

void setTakenClusters(FileInfo& file, TakenClusters taken) {
    TakenTable& t = takenTable();
    std::lock_guard lock(t.lock);
    // A record's address is the key, which is why the destructor must erase its entry.
    t.byFile[&file] = std::move(taken);
    file.RatingReason = ReasonClustersTaken;
}

std::optional<TakenClusters> takenClustersOf(const FileInfo& file) {
    // The flag check lets most records skip the lock and the map lookup entirely.
    if (file.RatingReason != ReasonClustersTaken) return std::nullopt;
    TakenTable& t = takenTable();
    std::lock_guard lock(t.lock);
    auto it = t.byFile.find(&file);
    if (it == t.byFile.end()) return std::nullopt;
    return it->second;
}

FileInfo::~FileInfo() {
    freeChain(ClusterChain);
    // The entry is erased only when the flag is set, so a record whose reason was later
    // overwritten leaves its entry behind.
    if (RatingReason == ReasonClustersTaken) {
        TakenTable& t = takenTable();
        std::lock_guard lock(t.lock);
        t.byFile.erase(this);
    }
}

FileList::~FileList() { clear(); }

FileInfo* FileList::slot(size_t index) {
    if (index >= m_refs.size()) {
        // Grow the reference array a million slots at a time.
        const size_t want = (index / GrowthStep + 1) * GrowthStep;
        m_refs.resize(want, nullptr);
    }
    FileInfo*& ref = m_refs[index];
    if (ref) {
        // A record the engine dropped: start it afresh.
        ref->~FileInfo();
        new (ref) FileInfo();
        return ref;
    }
    // A new chunk is added only when every constructed record fills the existing chunks. For
    // example, with 16384 records in one chunk, the next record opens a second chunk at index 0.
    if (m_constructed == m_chunks.size() * ChunkRecords)
        m_chunks.push_back(std::make_unique<FileInfo[]>(ChunkRecords));
    ref = &m_chunks.back()[m_constructed % ChunkRecords];
    ++m_constructed;
    return ref;
}

// Each chain is freed before the chunks go, and clearing each head lets the record destructors run
// without touching a freed chain.
void FileList::clear() {
    // Chains are freed record by record, as a damaged record must not stop
    // the rest from being released.
    for (auto& chunk : m_chunks)
        for (size_t i = 0; i < ChunkRecords; ++i) freeChain(chunk[i].ClusterChain);
    m_refs.clear();
    m_refs.shrink_to_fit();
    m_chunks.clear();
    m_constructed = 0;
}

// FoundCount is not advanced here, so calling this again before the caller bumps the count
// restarts the same record.
FileInfo* AddFoundFile() {
    if (FoundCount < 0) FoundCount = 0;
    return FoundFiles.slot(static_cast<size_t>(FoundCount));
}

DriveInfo* currentDriveInfo() {
    if (CurrentDrive < 0 || static_cast<size_t>(CurrentDrive) >= DriveList.size()) return nullptr;
    return &DriveList[static_cast<size_t>(CurrentDrive)];
}

platform::DevicePtr DriveInfo::device(int* error) {
    // An opened device is returned without being stored, so every call without a held Device opens
    // afresh. Error 2 is used when the open gives no code.
    if (Device) return Device;
    // Opened by name for its reader, and closed when the reader is done.
    int code = 0;
    platform::DevicePtr opened = deviceName().empty() ? nullptr : platform::openDevice(deviceName(), &code);
    if (!opened && error) *error = code ? code : 2; // ENOENT
    return opened;
}

const VolumeGeometry& DriveInfo::geometry() {
    // The probe runs at most once per entry, even when it finds nothing. Entries with a DevicePath
    // are never probed.
    if (Geometry.valid() || GeometryProbed) return Geometry;
    GeometryProbed = true;
    if (!DevicePath.empty()) return Geometry;
    if (const platform::DevicePtr dev = device()) {
        const IdentifiedVolume id = identifyVolume(*dev);
        // An entry made without a file system learns it here.
        if (FsKind == FsNone) {
            FsKind = id.kind();
            FsName = id.name;
        }
        // The geometry is kept only when the identified kind matches the entry's kind, including a
        // kind learned just above.
        if (id.geometry && id.kind() == FsKind) Geometry = *id.geometry;
    }
    return Geometry;
}

void DriveInfo::rebuildFolderIndex() {
    FolderIndex.clear();
    FolderIndexed = 0;
    indexNewFolders(*this);
}

FolderInfo* AddFolder(int32_t key, std::string_view name, int32_t parentKey, bool deleted) {
    DriveInfo* drive = currentDriveInfo();
    if (!drive) return nullptr;
    auto& folders = drive->Folders;
    // Storage is reserved in steps of 100000 entries, so appends between those points do not move
    // the folders.
    if (folders.size() % 100'000 == 0) folders.reserve(folders.size() + 100'000);
    FolderInfo& f = folders.emplace_back();
    f.FolderNo = key;
    f.FsKind = drive->FsKind;
    f.DriveLetter = drive->DriveLetter;
    f.Name = name;
    f.ParentNo = parentKey;
    f.Deleted = deleted ? 1 : 0;
    indexNewFolders(*drive);
    return &f;
}

bool FindFolder(int32_t key, FoundFolder& out) {
    DriveInfo* drive = currentDriveInfo();
    if (!drive) return false;
    indexNewFolders(*drive);
    auto it = drive->FolderIndex.find(key);
    // A found position whose folder has another key means the list was reordered. A stale index
    // could also miss a key that is present, and that case is not rebuilt here.
    if (it != drive->FolderIndex.end() && drive->Folders[static_cast<size_t>(it->second)].FolderNo != key) {
        // The list was reordered (scan control sorts it after a scan).
        drive->rebuildFolderIndex();
        it = drive->FolderIndex.find(key);
    }
    if (it == drive->FolderIndex.end()) return false;
    const FolderInfo& f = drive->Folders[static_cast<size_t>(it->second)];
    out.Name = f.Name.view();
    out.ParentNo = f.ParentNo;
    out.IsRecycleBin = f.IsRecycleBin != 0;
    return true;
}

std::string upperAscii(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

std::string climbFolderPath(int32_t folder, const FolderClimb& climb) {
    std::string path;
    std::vector<int32_t> visited;
    // Names are prepended as the climb rises: folder 7 named b under folder 5 named a under the
    // top gives "a\b\". The visited list ends the climb on a cycle, and MaxLevels bounds its
    // depth.
    for (int level = 0; level < climb.MaxLevels && !climb.AtTop(folder); ++level) {
        if (std::find(visited.begin(), visited.end(), folder) != visited.end()) break;
        visited.push_back(folder);
        FoundFolder known;
        if (FindFolder(folder, known)) {
            path.insert(0, std::string(known.Name) + "\\");
            folder = known.ParentNo;
            continue;
        }
        // When a folder is not in the list, the caller's Unknown callback may supply its name and
        // parent. If it gives nothing, the climb stops with the path built so far.
        std::optional<FolderStep> step = climb.Unknown(folder);
        if (!step) break;
        path.insert(0, step->Name + "\\");
        folder = step->ParentNo;
    }
    return path;
}

bool IsRecycleBinFolder(std::string_view name, int32_t parentNo, std::string_view recycleFolderName) {
    // Only folders directly under the root can match, and the names are compared without regard to
    // ASCII case.
    if (parentNo != RootFolderNo || name.size() != recycleFolderName.size() || name.empty()) return false;
    for (size_t i = 0; i < name.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(name[i])) !=
            std::toupper(static_cast<unsigned char>(recycleFolderName[i])))
            return false;
    return true;
}

std::string_view pathBelowDrive(std::string_view path) {
    // This drops a drive prefix such as "C:" and keeps the rest unchanged.
    if (path.size() >= 2 && path[1] == ':') path.remove_prefix(2);
    return path;
}

void ClearResults() {
    FoundFiles.clear();
    FoundCount = 0;
    for (auto& d : DriveList) d.clearFolders();
}

void appendUtf8(std::string& out, char32_t cp) {
    // Surrogate code points and values above U+10FFFF are written as U+FFFD. For example, U+00E9
    // becomes the two bytes C3 A9.
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// The code page is ignored and the result is UTF-8. The pair D83D DE00 combines to 0x10000 + (0x3D
// << 10) + 0x200 = 0x1F600. An unpaired surrogate reaches appendUtf8 alone and becomes U+FFFD.
std::string WideToAnsi(std::u16string_view wide, unsigned /*codePage*/) {
    std::string out;
    if (wide.empty()) return out;
    out.reserve(wide.size());
    for (size_t i = 0; i < wide.size(); ++i) {
        char32_t c = wide[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < wide.size() && wide[i + 1] >= 0xDC00 &&
            wide[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (wide[i + 1] - 0xDC00);
            ++i;
        }
        appendUtf8(out, c);
    }
    return out;
}

} // namespace rtv
