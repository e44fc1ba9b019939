/*
 * Connects the exFAT scanner and writer to the program's shared drive and file lists. ScanExfat
 * opens the current drive's volume, scans it, and may check pictures. It turns every entry set
 * that is not present and not a folder into a FileInfo, whose parent key comes from Folders.
 * Folders registers each folder path with AddFolder once, marked deleted when that folder's own
 * set was not present. WriteExfatFile later rereads the entry set at the stored EntryPos through a
 * cached volume and writes the file's data.
 */
#include "exfat/exfat_engine.h"

#include "common/drive_info.h"
#include "common/status.h"
#include "common/write_result.h"
#include "config/settings.h"
#include "exfat/exfat_scan.h"
#include "exfat/exfat_writer.h"

#include <algorithm>
#include <cctype>
#include <map>

namespace rtv {

namespace {

// The volume the writer reads, kept from one file to the next.
struct OpenVolume {
    platform::DevicePtr device;
    std::unique_ptr<ExfatVolume> volume;
};
// Holds one device's volume, reused while files come from that device and replaced when another
// device is asked for.
OpenVolume g_writing;

ExfatVolume* volumeOf(DriveInfo& d, std::string* problem) {
    const platform::DevicePtr device = d.device();
    if (!device) return nullptr;
    if (g_writing.device != device || !g_writing.volume) {
        g_writing.volume = ExfatVolume::open(device, d.deviceName(), problem);
        // After a failed open the device is cleared, so the next call tries to open again.
        g_writing.device = g_writing.volume ? device : nullptr;
    }
    return g_writing.volume.get();
}

// The stamp in the program's time convention: local time. A stamp that
// records its offset from UTC is moved to this machine's zone.
double programTime(const ExfatTimestamp& t) {
    const double local = t.localDateTime();
    // Zero means no stamp and is passed on as zero.
    if (local == 0) return 0;
    const std::optional<int> offset = t.utcOffsetMinutes();
    // The offset is divided by 1440 minutes, so the time is in days. An offset of +120 minutes
    // moves the stamp back 0.0833 days to UTC before it is converted to local time.
    return offset ? UtcToLocal(local - *offset / 1440.0) : local;
}

// Folder keys by path, each folder registered with its parent once.
class Folders {
public:
    explicit Folders(const std::map<std::string, bool>& deleted) : m_deleted(deleted) {}

    // The key of the folder `path` ("A\B\"; "" is the root).
    int32_t keyOf(const std::string& path) {
        if (path.empty()) return RootFolderNo;
        if (auto it = m_keys.find(path); it != m_keys.end()) return it->second;
        // The search starts before the trailing backslash. For "A\B\" the cut is at 1, so the
        // parent is "A\" and the name is "B". For "A\" there is no cut, and the parent is the
        // root.
        const size_t cut = path.find_last_of('\\', path.size() - 2);
        const std::string parentPath = cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
        const std::string name = path.substr(parentPath.size(), path.size() - parentPath.size() - 1);
        // The parent is registered first, so AddFolder always gets a key that already exists.
        const int32_t parent = keyOf(parentPath);
        const int32_t key = m_next++;
        m_keys.emplace(path, key);
        const auto d = m_deleted.find(path);
        // A folder whose own set was never found is added as not deleted.
        AddFolder(key, name, parent, d != m_deleted.end() && d->second);
        return key;
    }

private:
    const std::map<std::string, bool>& m_deleted;
    std::map<std::string, int32_t> m_keys;
    int32_t m_next = RootFolderNo + 1;
};

} // namespace

int32_t ScanExfat(TScanThread* thread) {
    DriveInfo* drive = currentDriveInfo();
    if (!drive) return 0;
    const platform::DevicePtr device = drive->device();
    std::string problem;
    const std::unique_ptr<ExfatVolume> volume =
        device ? ExfatVolume::open(device, drive->deviceName(), &problem) : nullptr;
    if (!volume) {
        ThreadRefusal(thread, "The exFAT volume cannot be read" + (problem.empty() ? "." : ": " + problem + ".") +
                                  " Try the SmartScan (--engine smart).");
        return 0;
    }
    if (volume->geometry().FromBackup)
        ThreadStatus(thread, "The main boot region of the exFAT volume is damaged; its backup is used.");
    ThreadProgress(thread, 0);
    ExfatScanResult result = scanExfat(*volume);
    if (Settings.CheckFileType) checkExfatPictures(*volume, result);
    std::map<std::string, bool> folderDeleted; // "A\B\" -> deleted
    for (const ExfatFound& f : result.Files)
        if (f.Set.isFolder()) folderDeleted[f.FolderPath + f.Set.Name + "\\"] = !f.Present;
    Folders folders(folderDeleted);
    const char letter = drive->DriveLetter;
    const std::string root = std::string(1, char(std::toupper(static_cast<unsigned char>(letter)))) + ":\\";
    const uint8_t driveIndex = uint8_t(CurrentDrive);
    for (const ExfatFound& found : result.Files) {
        // Folders appear only through keyOf. After a stop request the loop runs on but adds
        // nothing.
        if (found.Present || found.Set.isFolder() || StopRequested) continue;
        if (found.Set.DataLength == 0 && !Settings.DetectZeroSized) continue;
        FileInfo* f = AddFoundFile();
        f->DriveIndex = driveIndex;
        f->DriveLetter = letter;
        f->EngineKind = EngineExfat;
        f->RecordNo = FoundCount;
        f->ParentNo = folders.keyOf(found.FolderPath);
        f->FileName = found.Set.Name;
        f->FolderPath = root + found.FolderPath;
        // The length is capped at INT64_MAX so it cannot turn negative.
        f->FileSize = int64_t(std::min<uint64_t>(found.Set.DataLength, INT64_MAX));
        f->StartPos = found.Set.FirstCluster;
        // WriteExfatFile rereads the entry set at this byte position.
        f->EntryPos = int64_t(found.EntryOffset);
        f->RecordSector = -1;
        f->Created = programTime(found.Set.Created);
        f->Modified = programTime(found.Set.Modified);
        f->Status = int8_t(found.Rating);
        f->Exists = 0;
        f->Checked = 0;
        ++FoundCount;
    }
    if (result.SetsRefused > 0)
        ThreadStatus(thread, std::to_string(result.SetsRefused) + " directory entry sets failed their checks and were passed over.");
    ThreadProgress(thread, 100);
    return 1;
}

int WriteExfatFile(FileInfo& file, OutStream& out) {
    WriteUnreadableBytes = 0;
    if (file.DriveIndex >= DriveList.size()) return WriteDiskOpenError;
    DriveInfo& d = DriveList[file.DriveIndex];
    ExfatVolume* volume = volumeOf(d, nullptr);
    if (!volume) return WriteDiskOpenError;
    // The entry set where the scan met it: a File entry and at most 18
    // secondaries.
    std::vector<uint8_t> slots(19 * ExfatEntryBytes);
    // A fixed 19 slots are read. A short read is refused.
    if (file.EntryPos < 0 || !volume->read(uint64_t(file.EntryPos), slots).whole()) return WriteReadError;
    const ExfatSetParse parsed = parseExfatEntrySet(ByteView(slots.data(), slots.size()));
    if (!parsed.set) return WriteDataNotFound;
    ExfatFound found;
    found.Set = *parsed.set;
    // The layout is worked out again from the reread set, not taken over from the scan.
    found.Layout = exfatLayout(*volume, found.Set, true, found.Extents);
    return writeExfatFile(*volume, found, out);
}

} // namespace rtv
