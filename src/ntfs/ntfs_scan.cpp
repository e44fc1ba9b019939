#include "ntfs/ntfs_scan.h"

#include "common/drive_info.h"
#include "common/fs_kind.h"
#include "common/records.h"
#include "config/messages.h"
#include "config/settings.h"
#include "deepscan/deep_scan.h"
#include "ntfs/ntfs_overwrite.h"
#include "common/write_result.h"
#include "common/scan_thread.h"
#include "common/status.h"

#include <algorithm>
#include <cctype>
#include <ctime>

namespace rtv {

namespace {

constexpr int MaxPathDepth = 20;
void progress(TScanThread* thread, int percent) {
    ThreadProgress(thread, percent);
    LetFrontEndRun(thread);
}

double nowLocal() { return UtcToLocal(double(std::time(nullptr)) / 86400.0 + 25569.0); }

// Counts the real clusters of one data attribute and the free ones among
// them, and registers its runs for the overwrite analysis.
void countClusters(const NtfsVolume& vol, const NtfsRunList& runs, int64_t& freeClusters, int64_t& total) {
    for (const DataRun& r : runs.runs()) {
        if (r.vcn > runs.lastVcn() || StopRequested) break;
        if (r.sparse) continue;
        const int64_t length = std::min(r.length - 1, runs.lastVcn() - r.vcn) + 1;
        for (int64_t k = 0; k < length; ++k) {
            const int64_t lcn = r.lcn + k;
            if (lcn >= vol.VolumeClusters) return;
            ++total;
            if (vol.clusterFree(lcn)) ++freeClusters;
        }
    }
}

// Rates a file from its data's runs (`file.NonResident` 1 on entry): the share
// of its clusters still free, and registers them for the overwrite analysis.
void rateData(const NtfsVolume& vol, const std::vector<NtfsRunList>& extents, FileInfo& file, ClaimList& claims) {
    int64_t freeClusters = 0, total = 0;
    // A size the data's clusters cannot hold is not believed: a flipped bit
    // must not rate a 2 TB file on a small volume as intact, nor let the
    // writer make that much of it.
    bool impossibleSize = false;
    if (!extents.empty()) {
        int64_t held = 0;
        for (const auto& runs : extents)
            held = checkedAdd<int64_t>(
                       held, checkedMul<int64_t>(std::max<int64_t>(runs.lastVcn() - runs.firstVcn() + 1, 0),
                                                 vol.ClusterSize)
                                 .value_or(INT64_MAX))
                       .value_or(INT64_MAX);
        held = std::min(held, vol.VolumeClusters * int64_t(vol.ClusterSize));
        if (file.FileSize > held) {
            file.FileSize = held;
            impossibleSize = true;
        }
    }
    for (const auto& runs : extents) countClusters(vol, runs, freeClusters, total);
    if (file.NonResident == 1) {
        if (total == 0) {
            file.Status = StatusOverwritten;
            file.NonResident = 0;
        } else {
            file.Status = int8_t(freeClusters * 100 / total);
            if (file.Status >= 1) {
                for (const auto& runs : extents)
                    claims.RegisterClaims(runs, vol.VolumeClusters, file.RecordNo, file.Created);
            } else {
                file.NonResident = 0;
            }
        }
    }
    if (impossibleSize && file.Status > StatusOverwritten) {
        // Not rated: and kept out of the overwrite analysis, which would
        // rate its clusters as if the size were true.
        file.Status = StatusUnknown;
        file.NonResident = 0;
    }
}

// The named data streams of a deleted file's record, each listed as
// "file:stream" beside the file. Only deleted files' streams are looked
// for: NTFS removes a stream of a live file outright, with nothing left that
// marks it deleted.
void listStreams(const NtfsVolume& vol, ByteView rec, const FileInfo& file, ClaimList& claims) {
    // The file's slot is handed out again when it was not kept: its fields
    // are taken first.
    const uint8_t driveIndex = file.DriveIndex, engineKind = file.EngineKind;
    const char letter = file.DriveLetter;
    const int32_t record = file.RecordNo, parent = file.ParentNo;
    const PackedString folder = file.FolderPath;
    const std::string name = file.FileName.str();
    const double created = file.Created, modified = file.Modified;
    forEachAttribute(rec, [&](const NtfsAttribute& a) {
        if (a.type() != AttrData || !a.named()) return true;
        const std::string stream = a.name();
        if (stream.empty()) return true;
        FileInfo* f = AddFoundFile();
        f->DriveIndex = driveIndex;
        f->DriveLetter = letter;
        f->EngineKind = engineKind;
        f->RecordNo = record;
        f->ParentNo = parent;
        f->FolderPath = folder;
        f->FileName = name + ":" + stream;
        f->StreamName = stream;
        f->Created = created;
        f->Modified = modified;
        f->Exists = 0;
        if (a.nonResident()) {
            f->FileSize = a.realSize();
            f->NonResident = 1;
            rateData(vol, {NtfsRunList(a)}, *f, claims);
        } else {
            f->FileSize = a.valueLength();
            f->Status = StatusExcellent;
            f->NonResident = 0;
        }
        if (f->FileSize < 0) f->FileSize = 0;
        if (Settings.DetectZeroSized || f->FileSize != 0) ++FoundCount;
        return true;
    });
}

} // namespace

bool isRecycleBinName(std::string_view name) {
    std::string upper(name);
    for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
    return upper == "RECYCLER" || upper == "$RECYCLE.BIN";
}

const PackedString& NtfsPathBuilder::BuildNtfsPath(int32_t parent) {
    if (auto it = m_paths.find(parent); it != m_paths.end()) return it->second;
    const DriveInfo* drive = currentDriveInfo();
    const char letter = char(std::toupper(static_cast<unsigned char>(drive ? drive->DriveLetter : '?')));
    std::string path;
    bool failed = false;
    if (parent > RootFolderNo) {
        m_record.resize(m_vol.RecordSize);
        // A folder not listed yet is read from its own record.
        const FolderClimb climb{
            .MaxLevels = MaxPathDepth,
            .AtTop = [this](int32_t folder) { return folder == RootFolderNo || folder > m_vol.MftRecordCount; },
            .Unknown = [this, &failed](int32_t folder) -> std::optional<FolderStep> {
                if (!m_vol.ReadRecord(folder, m_record.data(), false)) {
                    failed = true;
                    return std::nullopt;
                }
                const ByteView rec(m_record.data(), m_record.size());
                const MftRecordHeader header(rec);
                NtfsFileName fn;
                FolderStep step{"", RootFolderNo};
                bool madeUp = true;
                if (header.directory() && chooseFileName(rec, fn) && !fn.name.empty()) {
                    step = {fn.name, fn.parent};
                    madeUp = false;
                } else {
                    // The record now holds something else: the folder's name is lost.
                    step.Name = "Deleted " + std::to_string(folder);
                }
                if (FolderInfo* f = AddFolder(folder, step.Name, step.ParentNo, madeUp || !header.inUse()))
                    f->IsRecycleBin = (step.ParentNo == RootFolderNo && isRecycleBinName(step.Name)) ? 1 : 0;
                return step;
            },
        };
        path = climbFolderPath(parent, climb);
    }
    const std::string result = failed ? std::string("Error") : std::string(1, letter) + ":\\" + path;
    return m_paths.emplace(parent, PackedString(result)).first->second;
}

int32_t NtfsScan(TScanThread* thread) {
    DriveInfo* drive = currentDriveInfo();
    if (!drive) return 0;
    if (drive->DriveLetter == '?' && drive->deviceName().empty()) return DeepScanDrive(thread, 2);

    NtfsVolume vol;
    switch (vol.openForMftWalk()) {
    case NtfsVolume::Opened:
        break;
    case NtfsVolume::MftFailed:
        // Neither the MFT nor its mirror gives record 0: the records are
        // still on the volume, and the DeepScan finds them without it.
        ThreadStatus(thread, "Searching the whole volume for file records instead (DeepScan).");
        return DeepScanDrive(thread, DeepModeNtfs);
    case NtfsVolume::NotNtfs:
        ThreadRefusal(thread, LoadMessage(MsgNotNtfsDrive));
        return 0;
    default:
        return 0;
    }
    // Another file system's signature on the same volume makes some tools
    // refuse it; it is read as NTFS, and the user is told what else is there.
    {
        std::vector<uint8_t> head(OtherSignatureBytes);
        const size_t got = vol.reader()->ReadBytes(uint32_t(head.size()), head.data(), 0).delivered;
        const std::string other = otherFileSystemSignature(ByteView(head.data(), got), FsNtfs);
        if (!other.empty())
            ThreadStatus(thread, "Another file system's signature (" + other +
                                     ") was also found on this volume; it is read as NTFS.");
    }
    const uint8_t driveIndex = uint8_t(CurrentDrive);
    const char letter = drive->DriveLetter;

    ClaimList claims;
    const int32_t firstNew = FoundCount;
    NtfsPathBuilder paths(vol);

    // The record walk.
    if (vol.LoadBitmaps(thread)) {
        progress(thread, 0);
        std::vector<uint8_t> buf(vol.RecordSize), ext(vol.RecordSize), list;
        const int64_t count = vol.MftRecordCount;
        for (int64_t c = 0; c < count && !StopRequested; ++c) {
            if (c % 100 == 0) progress(thread, int(std::min<int64_t>(c * 100 / count, 100)));
            if (!vol.ReadRecord(c, buf.data(), true)) continue;
            const ByteView rec(buf.data(), buf.size());
            const MftRecordHeader header(rec);
            if (vol.mftBitSet(c) || header.inUse() || header.directory()) continue;
            NtfsFileName fn;
            if (!chooseFileName(rec, fn) || fn.name.empty()) continue;

            FileInfo* f = AddFoundFile();
            f->DriveIndex = driveIndex;
            f->DriveLetter = letter;
            f->EngineKind = EngineNtfs;
            f->RecordNo = int32_t(c);
            f->ParentNo = fn.parent;
            f->FolderPath = paths.BuildNtfsPath(fn.parent);
            f->FileName = fn.name;
            f->EntryPos = 0;
            f->EntryOffset = 0;
            f->RecordSector = -1;
            f->Checked = 0;
            f->Encrypted = 0;
            f->Exists = 0;
            f->Status = StatusUnknown;
            f->FileSize = 0;

            const NtfsAttribute si = FindAttribute(rec, AttrStandardInformation);
            if (!si) {
                f->Created = f->Modified = nowLocal();
                f->NonResident = 0;
                f->Status = StatusOverwritten;
                ++FoundCount;
                continue;
            }
            const StandardInformation info{si.value()};
            f->Created = FileTimeToLocal(info.created());
            f->Modified = FileTimeToLocal(info.modified());
            f->NonResident = 1;

            std::vector<NtfsRunList> extents;
            const NtfsAttribute data = FindAttribute(rec, AttrData);
            if (data && data.nonResident()) {
                f->FileSize = data.realSize();
                extents.emplace_back(data);
            } else if (data) {
                f->FileSize = data.valueLength();
                f->Status = StatusExcellent;
                f->NonResident = 0;
            } else {
                const NtfsAttribute listAttr = FindAttribute(rec, AttrAttributeList);
                if (!listAttr || listAttr.size() <= 0) {
                    f->Status = StatusOverwritten;
                    f->NonResident = 0;
                } else {
                    vol.ReadAttributeValue(listAttr, list, MaxAttributeListBytes);
                    for (int64_t n : dataRecordsOfList(ByteView(list.data(), list.size()))) {
                        if (!vol.ReadRecord(n, ext.data(), false)) continue;
                        const NtfsAttribute d = FindAttribute(ByteView(ext.data(), ext.size()), AttrData);
                        if (!d) continue;
                        if (d.nonResident()) {
                            f->FileSize = std::max(f->FileSize, d.realSize());
                            extents.emplace_back(d);
                        } else {
                            f->FileSize = std::max<int64_t>(f->FileSize, d.valueLength());
                        }
                    }
                }
            }
            rateData(vol, extents, *f, claims);
            if (f->FileSize < 0) f->FileSize = 0;
            if (Settings.DetectZeroSized || f->FileSize != 0) ++FoundCount;
            listStreams(vol, rec, *f, claims);
        }
        progress(thread, 100);
    }
    progress(thread, 0);
    AnalyseOverwrites(vol, claims, firstNew, FoundCount, thread);
    progress(thread, 0);
    vol.close();
    return 1;
}

} // namespace rtv
