#include "deepscan/deep_exfat.h"

#include "common/careful_read.h"
#include "common/drive_info.h"
#include "common/raw_reader.h"
#include "common/status.h"
#include "common/write_result.h"
#include "config/settings.h"
#include "deepscan/deep_scan.h"
#include "exfat/exfat_deep.h"
#include "exfat/exfat_scan.h"
#include "exfat/exfat_volume.h"
#include "exfat/exfat_writer.h"
#include "platform/device.h"
#include "preview/previewers.h"

#include <algorithm>
#include <cctype>
#include <unordered_map>
#include <unordered_set>

namespace rtv {

namespace {

// The content check reads this much of a picture's first cluster at most.
constexpr uint64_t MaxPictureCheckBytes = uint64_t(1) << 20;

DriveInfo& drive() { return *currentDriveInfo(); }

// The exFAT volume there now, when there is one: its heap is the likely one
// (a format with the same settings puts it at the same place), and its
// bitmap tells which clusters new files took since.
std::unique_ptr<ExfatVolume> currentVolume() {
    const DriveInfo& d = drive();
    const platform::DevicePtr device = RawDevice();
    if (!device || d.VolumeSize <= 0) return nullptr;
    return ExfatVolume::open(platform::makeWindowDevice(device, uint64_t(d.StartOffset), uint64_t(d.VolumeSize)),
                             d.deviceName() + "@" + std::to_string(d.StartOffset));
}

// Share (0..100) of the file's clusters that lie on the region and that the
// volume there now leaves free (when it has the same heap).
int freeShare(const ExfatSurfaceSet& s, const ExfatHeapLayout& heap, const ExfatVolume* now) {
    const uint64_t cb = heap.ClusterBytes;
    const uint64_t n = (s.Set.DataLength + cb - 1) / cb;
    if (n == 0) return StatusExcellent;
    const uint64_t regionBytes = uint64_t(std::max<int64_t>(drive().VolumeSize, 0));
    const uint64_t start = heap.clusterOffset(s.Set.FirstCluster);
    const uint64_t onRegion = start >= regionBytes ? 0 : std::min(n, (regionBytes - start) / cb);
    uint64_t free = onRegion;
    if (now) {
        free = 0;
        for (uint64_t k = 0; k < onRegion; ++k)
            if (!now->allocated(uint32_t(std::min<uint64_t>(s.Set.FirstCluster + k, UINT32_MAX)))) ++free;
    }
    return int(free * 100 / n);
}

// The file's first cluster does not look like the picture its name says.
bool notThePicture(const std::string& name, uint64_t dataOffset, uint64_t clusterBytes) {
    const std::string_view ext = pictureExtension(name);
    if (ext.empty()) return false;
    std::vector<uint8_t> first(size_t(std::min(clusterBytes, MaxPictureCheckBytes)));
    const size_t got = RawRead(first.data(), int64_t(first.size()), drive().StartOffset + int64_t(dataOffset)).delivered;
    return !AnyPreviewerAccepts(first.data(), got, ext);
}

// The drive's folder entries for the folder paths of the files found, so
// that the folder tree shows them: one entry per path, keyed below zero
// (the other engines key folders by record and cluster numbers, never
// negative).
class FolderKeys {
public:
    // The key of folder `path` ("a\b\", "" for the root), its entry and
    // those of the folders above it made when first met.
    int32_t of(const std::string& path, bool deleted) {
        int32_t parent = RootFolderNo;
        for (size_t end = path.find('\\'); end != std::string::npos; end = path.find('\\', end + 1)) {
            const std::string prefix = path.substr(0, end + 1);
            auto it = m_keys.find(prefix);
            if (it == m_keys.end()) {
                const size_t start = prefix.rfind('\\', prefix.size() - 2);
                const std::string name = prefix.substr(start == std::string::npos ? 0 : start + 1);
                const int32_t key = -2 - int32_t(m_keys.size());
                AddFolder(key, std::string_view(name).substr(0, name.size() - 1), parent, deleted);
                it = m_keys.emplace(prefix, key).first;
            }
            parent = it->second;
        }
        return parent;
    }

private:
    std::unordered_map<std::string, int32_t> m_keys;
};

} // namespace

void RecognizeExfatSets(const uint8_t* block, size_t length, int64_t firstSector) {
    if (!currentDriveInfo() || firstSector < 0) return;
    const uint32_t ss = drive().SectorSize ? drive().SectorSize : 512;
    DeepRunState.ExfatSearch.feed(ByteView(block, length), uint64_t(firstSector) * ss);
}

size_t deepExfatSetsFound() { return DeepRunState.ExfatSearch.sets().size(); }

void listDeepExfatFiles() {
    if (!currentDriveInfo() || DeepRunState.ExfatSearch.sets().empty()) return;
    DriveInfo& d = drive();
    const std::vector<ExfatSurfaceSet> sets = DeepRunState.ExfatSearch.take();
    const std::unique_ptr<ExfatVolume> now = currentVolume();
    std::optional<ExfatHeapLayout> hint;
    if (now) hint = ExfatHeapLayout{now->geometry().clusterOffset(ExfatFirstCluster), now->geometry().clusterBytes()};
    const std::optional<ExfatHeapLayout> heap = inferExfatHeap(sets, hint);
    // The bitmap there now speaks for the old clusters only when the heap is the same.
    const ExfatVolume* sameHeap = now && heap == hint ? now.get() : nullptr;
    const std::string root = std::string(1, char(std::toupper(static_cast<unsigned char>(d.DriveLetter)))) + ":\\";
    const uint32_t ss = d.SectorSize ? d.SectorSize : 512;
    // The sets of files the volume there now still has: existing files.
    std::unordered_set<uint64_t> present;
    if (now)
        for (const ExfatFound& f : scanExfat(*now).Files)
            if (f.Present) present.insert(f.EntryOffset);

    FolderKeys folders;
    for (const ExfatSurfaceFile& found : rebuildExfatFiles(sets, heap)) {
        const ExfatSurfaceSet& s = sets[found.SetIndex];
        if (s.Set.isFolder()) continue;
        if (s.Set.DataLength == 0 && !Settings.DetectZeroSized) continue;
        const bool exists = present.count(s.Offset) > 0;
        if (exists && !Settings.DetectExisting) continue;
        FileInfo* f = AddFoundFile();
        f->EngineKind = EngineDeepExfat;
        f->RecordNo = --DeepRunState.Serial;
        f->DriveIndex = static_cast<uint8_t>(CurrentDrive);
        f->DriveLetter = d.DriveLetter;
        f->ParentNo = folders.of(found.FolderPath, !exists);
        f->FileName = s.Set.Name;
        f->FolderPath = root + found.FolderPath;
        f->FileSize = int64_t(std::min<uint64_t>(s.Set.DataLength, INT64_MAX));
        // The writer's whole layout: where the data starts and how much of
        // it holds data.
        f->StartPos = found.DataOffset ? int64_t(*found.DataOffset) : -1;
        f->EntryPos = int64_t(std::min<uint64_t>(s.Set.validBytes(), INT64_MAX));
        f->RecordSector = int64_t(s.Offset / ss);
        f->EntryOffset = int32_t(s.Offset % ss);
        f->Created = s.Set.Created.localDateTime();
        f->Modified = s.Set.Modified.localDateTime();
        f->Exists = exists ? 1 : 0;
        if (exists) {
            f->Status = StatusExcellent;
        } else if (!heap) {
            f->Status = StatusUnknown;
        } else if (s.Set.DataLength == 0) {
            f->Status = StatusExcellent;
        } else if (!found.DataOffset) {
            f->Status = StatusOverwritten;
        } else {
            int rating = freeShare(s, *heap, sameHeap);
            // A chained file taken as one run is a guess: never the top rating
            // once it needs more than one cluster.
            if (!found.Exact && s.Set.DataLength > heap->ClusterBytes) rating = std::min(rating, 99);
            if (rating > 0 && Settings.CheckFileType && notThePicture(s.Set.Name, *found.DataOffset, heap->ClusterBytes))
                rating = StatusOverwritten;
            f->Status = int8_t(rating);
        }
        ++FoundCount;
    }
}

int WriteDeepExfatFile(FileInfo& file, OutStream& out) {
    WriteUnreadableBytes = 0;
    if (file.DriveIndex >= DriveList.size()) return WriteDiskOpenError;
    if (file.FileSize <= 0) return WriteOk;
    if (file.StartPos < 0) return WriteDataNotFound;
    DriveScope scope(file.DriveIndex);
    struct Close {
        ~Close() { CloseRawDevice(); }
    } close;
    const DriveInfo& d = drive();
    if (!OpenRawDevice(d.deviceName())) return WriteDiskOpenError;
    StopRequested = false;
    const uint64_t valid = uint64_t(std::clamp<int64_t>(file.EntryPos, 0, file.FileSize));
    const std::vector<ExfatByteRun> run{{uint64_t(d.StartOffset) + uint64_t(file.StartPos), valid}};
    return writeExfatRuns(run, valid, uint64_t(file.FileSize), [](uint64_t at, std::span<uint8_t> dst, uint64_t* bad) {
        const UnreadableTally tally;
        const ReadResult r = RawRead(dst.data(), int64_t(dst.size()), int64_t(at));
        if (bad) *bad += tally.bytes();
        return r;
    }, out);
}

} // namespace rtv
