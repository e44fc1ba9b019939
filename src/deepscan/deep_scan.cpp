#include "deepscan/deep_scan.h"

#include "common/careful_read.h"
#include "common/drive_info.h"
#include "common/raw_reader.h"
#include "common/scan_thread.h"
#include "config/messages.h"
#include "config/settings.h"
#include "deepscan/deep_exfat.h"
#include "deepscan/deep_fat.h"
#include "deepscan/geometry_probe.h"
#include "ntfs/ntfs_scan.h"
#include "platform/device.h"
#include "preview/previewers.h"
#include "common/write_result.h"
#include "common/status.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <cstring>

namespace rtv {

DeepRun DeepRunState;

namespace {

constexpr size_t SeenRecordsStart = 65536;
// Record numbers above this are kept in a map: a hostile number must not
// size the array.
constexpr uint32_t SeenRecordsDirectMax = 1u << 22;
constexpr int MaxPathLevels = 20;
constexpr size_t MaxPendingBases = 100000;

constexpr const char* SystemNames[] = {"$MFT",    "$MFTmirr", "$LogFile", "$Volume", "$AttrDef", ".",
                                       "$Bitmap", "$Boot",    "$BadClus", "$Quota",  "$Secure",  "$UpCase",
                                       "$Extend", "$ObjId",   "$Reparse", "$UsnJrnl"};

DriveInfo& drive() { return *currentDriveInfo(); }

std::vector<NtfsExtensionRecord>& extensionRecords() {
    DriveInfo& d = drive();
    if (!d.ExtensionRecords) d.ExtensionRecords = std::make_shared<std::vector<NtfsExtensionRecord>>();
    return *d.ExtensionRecords;
}

uint32_t recordSize() {
    const uint32_t s = drive().MftRecordSize;
    // A probe may read nonsense from a damaged boot sector.
    return (s >= 512 && s <= 65536 && !(s & (s - 1))) ? s : 1024;
}

// A record number can be met more than once: the MFT holds the record, and
// older copies of it lie in $LogFile, in $MFTMirr or in free space. Copies
// that describe one file (the same creation time) are weighed, and only the
// best one counts: the copy at the record's own place in the MFT, else the
// one with the higher log sequence number, then sequence number. Without
// this an older in-use copy met first would hide the deleted record.
constexpr uint64_t RankAtPlace = uint64_t(1) << 62;
constexpr uint64_t RankLsnMax = (uint64_t(1) << 45) - 1;

uint64_t copyRank(ByteView record, int64_t sector) {
    const DriveInfo& d = drive();
    const MftRecordHeader header(record);
    const uint32_t number = header.recordNumber();
    const uint32_t sectorSize = d.SectorSize ? d.SectorSize : 512;
    bool atPlace = false;
    if (d.NtfsBootValid && d.NtfsMftCluster > 0 && d.NtfsSectorsPerCluster > 0) {
        const auto mft = checkedMul<int64_t>(d.NtfsMftCluster, d.NtfsSectorsPerCluster);
        const int64_t offset = int64_t(number) * recordSize() / sectorSize;
        atPlace = mft && checkedAdd<int64_t>(*mft, offset) == sector;
    }
    const uint64_t lsn = std::min<uint64_t>(header.logSequenceNumber(), RankLsnMax);
    // Bit 0 keeps every rank of a copy above 0 (no copy).
    return (atPlace ? RankAtPlace : 0) | lsn << 17 | uint64_t(header.sequenceNumber()) << 1 | 1;
}

DeepRun::KeptCopy& keptCopy(uint32_t n) {
    DeepRun& run = DeepRunState;
    if (n >= SeenRecordsDirectMax) return run.SeenHighRecords[n];
    if (n >= run.SeenRecords.size()) run.SeenRecords.resize(std::max<size_t>(size_t(n) + 1, run.SeenRecords.size() * 2));
    return run.SeenRecords[n];
}

// Takes the file record at FoundFiles index `at` out of the list (the last
// one takes its slot).
void dropListed(int32_t at) {
    const int32_t last = FoundCount - 1;
    if (at < 0 || at > last) return;
    FileInfo** refs = FoundFiles.data();
    std::swap(refs[at], refs[last]);
    --FoundCount;
    const FileInfo* moved = refs[at];
    if (at != last && moved->EngineKind == EngineDeepNtfs) {
        auto it = DeepRunState.ListedAt.find(uint32_t(moved->RecordNo));
        if (it != DeepRunState.ListedAt.end() && it->second == last) it->second = at;
    }
}

// Weighs this copy of record `n` against the one taken before: false when
// the earlier copy stands. When this one is better, the earlier one's file
// leaves the list.
bool takeCopy(uint32_t n, uint64_t rank, uint64_t birth) {
    DeepRun::KeptCopy& kept = keptCopy(n);
    if (kept.Rank != 0) {
        // Another file that had the same record before: the first one met
        // keeps the number.
        if (kept.Birth != birth || rank <= kept.Rank) return false;
        auto it = DeepRunState.ListedAt.find(n);
        if (it != DeepRunState.ListedAt.end()) {
            const int32_t at = it->second;
            DeepRunState.ListedAt.erase(it);
            dropListed(at);
        }
    }
    kept.Rank = rank;
    kept.Birth = birth;
    return true;
}

std::string rootPath() {
    return std::string(1, char(std::toupper(static_cast<unsigned char>(drive().DriveLetter)))) + ":\\";
}

// The name of a base record: the first Win32 (or Win32 and DOS) name, else
// the first DOS name, else the first POSIX name.
bool recordName(ByteView record, std::string& name, int32_t& parent) {
    const std::optional<FileNameValue> chosen = chooseFileName(record, NameOrder::Win32First, TolerantWalk);
    if (!chosen) return false;
    const uint64_t ref = chosen->parentReference();
    const uint32_t low = uint32_t(ref), high = uint32_t(ref >> 32);
    // A Win32 name whose parent is a system record, or whose reference is
    // beyond any real one, is filed under the root.
    if (chosen->nameSpace() & NameWin32)
        parent = ((high == 0 && low < 24) || int32_t(high) < 0) ? RootFolderNo : int32_t(low);
    else
        parent = int32_t(low);
    name = chosen->name();
    return !name.empty();
}

NtfsAttribute firstAttribute(ByteView record, uint32_t type) {
    return rtv::firstAttribute(record, type, TolerantWalk);
}

// The record tests that decide whether the bytes at a candidate position are
// a file record at all; fixups applied to `rec` when they pass.
bool looksLikeRecord(uint8_t* rec, uint32_t size) {
    const ByteView r(rec, size);
    const MftRecordHeader header(r);
    if (!header.hasSignature()) return false;
    // The ends of the first two strides both hold the update sequence number.
    if (r.u16le(FixupStride - 2) != r.u16le(2 * FixupStride - 2)) return false;
    if (header.firstAttributeOffset() > size || header.updateSequenceOffset() >= size) return false;
    return applyFixups(std::span<uint8_t>(rec, size), deepFixupRules(size)) == FixupResult::Applied;
}

void resetFile(FileInfo& f) {
    f.DriveIndex = static_cast<uint8_t>(CurrentDrive);
    f.DriveLetter = drive().DriveLetter;
    f.EngineKind = EngineDeepNtfs;
    f.StartPos = 0;
    f.FolderPath = std::string_view();
    f.EntryPos = 0;
    f.EntryOffset = 0;
    f.Checked = 0;
    f.Encrypted = 0;
    f.NonResident = 0;
    f.HasData = 0;
    f.FileSize = 0;
    f.DataRecords.clear();
}

void takeDataRecords(const NtfsAttribute& list, FileInfo& f) {
    std::vector<uint8_t> value;
    DeepReadAttributeValue(list, value, MaxAttributeListBytes);
    forEachListEntry(ByteView(value.data(), value.size()), [&](const AttributeListEntry& e) {
        if (e.type() == 0xFFFF) return false; // a damaged list's end
        if (e.type() == AttrData) f.DataRecords.push_back(int64_t(e.recordReference()));
        return true;
    });
}

// A base record that passed the tests: a folder, a file record, or nothing.
// Returns true when it was used (so the FAT recognition need not see it).
bool takeBaseRecord(ByteView record, int64_t sector, const DeepRun::ExtensionName* known = nullptr) {
    DriveInfo& d = drive();
    std::string name;
    int32_t parent = RootFolderNo;
    if (known) {
        name = known->Name;
        parent = known->Parent;
    } else if (!recordName(record, name, parent)) {
        // A record whose names all moved to extension records (a file with
        // very many names or fragments): looked at again after the surface.
        if (firstAttribute(record, AttrAttributeList) && DeepRunState.PendingBases.size() < MaxPendingBases)
            DeepRunState.PendingBases.push_back({std::vector<uint8_t>(record.data(), record.data() + record.size()), sector});
        return true;
    }
    const NtfsAttribute si = firstAttribute(record, AttrStandardInformation);
    if (!si || si.nonResident()) return true;
    for (const char* system : SystemNames)
        if (name == system) return true;
    const StandardInformation info{si.value()};
    const MftRecordHeader header(record);
    // A record is in use or free by its own flag, whatever other flags it
    // carries. A free record without flags, or one with unusual flags, is a
    // folder when its standard information says so.
    const bool deleted = !header.inUse();
    bool directory = info.directory();
    switch (header.flags()) {
    case RecordInUse: directory = false; break;
    case RecordDirectory:
    case RecordInUse | RecordDirectory: directory = true; break;
    default: break;
    }
    const uint32_t number = header.recordNumber();
    if (directory && number > 16) {
        FoundFolder known;
        if (!FindFolder(int32_t(number), known))
            if (FolderInfo* fi = AddFolder(int32_t(number), name, parent, deleted))
                fi->IsRecycleBin = (parent == RootFolderNo && isRecycleBinName(name)) ? 1 : 0;
        return true;
    }
    if (!takeCopy(number, copyRank(record, sector), info.created())) return true;
    if (directory || number < 17 || (!deleted && !Settings.DetectExisting)) return false;

    FileInfo* f = AddFoundFile();
    resetFile(*f);
    f->RecordNo = int32_t(number);
    DeepRunState.HighestRecord = std::max(DeepRunState.HighestRecord, int32_t(number));
    f->RecordSector = sector;
    f->ParentNo = parent;
    f->FileName = name;
    f->Created = FileTimeToLocal(info.created());
    f->Modified = FileTimeToLocal(info.modified());
    f->Exists = deleted ? 0 : 1;
    f->Status = StatusUnknown;
    const NtfsAttribute data = firstAttribute(record, AttrData);
    const NtfsAttribute list = firstAttribute(record, AttrAttributeList);
    if (data) {
        f->HasData = 1;
        if (data.nonResident()) {
            if (data.realSize() >= 0 && data.realSize() < d.VolumeSize) f->FileSize = data.realSize();
            if (data.encrypted()) {
                f->Status = StatusEncrypted;
                f->Encrypted = 1;
            } else if (data.compressed()) {
                f->Status = StatusCompressed;
            } else {
                int64_t lcn = 0, left = 0;
                bool sparse = false;
                if (NtfsRunList(data).MapVcn(0, lcn, left, sparse) && !sparse && lcn <= d.NtfsClusterCount)
                    f->EntryPos = lcn;
            }
        } else {
            if (int64_t(data.valueLength()) < d.VolumeSize) f->FileSize = data.valueLength();
            f->Status = StatusExcellent;
        }
        // A data attribute split over several records keeps its first piece
        // here and the rest in extension records: the writer needs them all.
        if (list) takeDataRecords(list, *f);
    } else if (list) {
        takeDataRecords(list, *f);
    }
    if (Settings.DetectZeroSized || f->FileSize > 0 || f->HasData == 0) DeepRunState.ListedAt[number] = FoundCount++;
    return true;
}

void takeExtensionRecord(ByteView record, bool& used) {
    DriveInfo& d = drive();
    used = false;
    const MftRecordHeader header(record);
    DeepRun::ExtensionName moved;
    if (recordName(record, moved.Name, moved.Parent)) {
        DeepRunState.ExtensionNames.try_emplace(header.baseRecord(), std::move(moved));
        used = true;
    }
    const NtfsAttribute data = firstAttribute(record, AttrData);
    used = used || bool(data);
    if (!data) return;
    NtfsExtensionRecord e;
    e.RecordNo = header.recordNumber();
    e.BaseRecord = header.baseRecord();
    if (data.nonResident())
        e.DataSize = data.realSize() >= 0 && data.realSize() < d.VolumeSize ? data.realSize() : 0;
    else
        e.DataSize = int64_t(data.valueLength()) < d.VolumeSize ? data.valueLength() : 0;
    e.Record.assign(record.data(), record.data() + record.size());
    extensionRecords().push_back(std::move(e));
}

} // namespace

DeepTuning deepTuningFor(int32_t tuning) {
    DeepTuning t;
    if (tuning == 0) return t;
    if (tuning >= 1 && tuning <= 7) {
        t.Step = int64_t(1) << tuning;
        t.Tolerance = 256 - 16 * tuning;
    } else {
        t.Step = 256;
        t.Tolerance = 128;
    }
    t.Jump = t.Step * 128;
    return t;
}

void beginDeepRun(int mode) {
    DeepRun& run = DeepRunState;
    run = DeepRun{};
    run.Mode = mode;
    run.SeenRecords.assign(SeenRecordsStart, {});
    run.RecordBuffer.assign(recordSize(), 0);
    run.Now = 0;
    // The FAT recogniser sets its date window on first use.
    DriveInfo& d = drive();
    extensionRecords().clear();
    d.SeenClusters.assign(size_t(std::clamp<int64_t>(d.FatClusterCount, 0, int64_t(1) << 32) / 32 + 1), 0);
}

void resolvePendingRecords() {
    std::vector<DeepRun::PendingBase> pending = std::move(DeepRunState.PendingBases);
    DeepRunState.PendingBases.clear();
    for (DeepRun::PendingBase& p : pending) {
        const ByteView record(p.Record.data(), p.Record.size());
        const uint32_t number = MftRecordHeader(record).recordNumber();
        auto it = DeepRunState.ExtensionNames.find(number);
        if (it != DeepRunState.ExtensionNames.end()) {
            takeBaseRecord(record, p.Sector, &it->second);
        } else {
            // The names went with the extension record (a deleted file of
            // ntfs-3g's): the data is still there, so the file is shown by
            // its record number, in the root.
            const DeepRun::ExtensionName unnamed{"Record " + std::to_string(number), RootFolderNo};
            takeBaseRecord(record, p.Sector, &unnamed);
        }
    }
}

void endDeepRun() {
    DeepRunState.PendingBases = {};
    DeepRunState.ExtensionNames = {};
    DeepRunState.SeenRecords = {};
    DeepRunState.SeenHighRecords = {};
    DeepRunState.ListedAt = {};
    DeepRunState.RecordBuffer = {};
    DeepRunState.ExfatSearch = {};
}

void resetDeepRun() { DeepRunState = DeepRun{}; }

void RecognizeNtfsRecords(const uint8_t* block, size_t length, int64_t firstSector) {
    if (!currentDriveInfo()) return;
    DriveInfo& d = drive();
    const uint32_t size = recordSize();
    const uint32_t sectorSize = d.SectorSize ? d.SectorSize : 512;
    if (length < size) {
        RecognizeFatEntries(block, length, firstSector);
        return;
    }
    const int64_t clusterBytes = int64_t(d.NtfsSectorsPerCluster) * sectorSize;
    const size_t step = size_t(clusterBytes > 0 ? std::min<int64_t>(clusterBytes, size) : size);
    std::vector<uint8_t>& rec = DeepRunState.RecordBuffer;
    rec.resize(size);
    for (size_t at = 0; at + size <= length; at += step) {
        const uint8_t* candidate = block + at;
        const int64_t sector = firstSector + int64_t(at / sectorSize);
        // Nearly every position is not a record: look at the signature
        // before copying anything.
        if (std::memcmp(candidate, "FILE", 4) != 0) {
            RecognizeFatEntries(candidate, step, sector);
            continue;
        }
        std::memcpy(rec.data(), candidate, size);
        if (!looksLikeRecord(rec.data(), size)) {
            RecognizeFatEntries(candidate, step, sector);
            continue;
        }
        const ByteView record(rec.data(), size);
        bool used = true;
        if (MftRecordHeader(record).extension())
            takeExtensionRecord(record, used);
        else
            used = takeBaseRecord(record, sector);
        if (!used) RecognizeFatEntries(candidate, step, sector);
    }
}

std::string BuildDeepPath(int32_t n) {
    // Records up to 24 are the volume's own files; a folder whose record
    // was never seen is named after its number and hung below the root.
    const FolderClimb climb{
        .MaxLevels = MaxPathLevels,
        .AtTop = [](int32_t folder) { return folder <= 24; },
        .Unknown =
            [](int32_t folder) {
                FolderStep made{"Deleted " + std::to_string(folder), RootFolderNo};
                AddFolder(folder, made.Name, made.ParentNo, true);
                return std::optional(made);
            },
    };
    return rootPath() + climbFolderPath(n, climb);
}

void AddMissingParents() {
    DriveInfo* d = currentDriveInfo();
    if (!d) return;
    for (size_t i = 0; i < d->Folders.size(); ++i) {
        const int32_t parent = d->Folders[i].ParentNo;
        FoundFolder known;
        if (parent == RootFolderNo || FindFolder(parent, known)) continue;
        AddFolder(parent, "Deleted " + std::to_string(parent), RootFolderNo, true);
    }
}

bool IsResidentFileRecord(ByteView bytes, uint8_t* dest, std::string& name, int64_t& size) {
    std::array<uint8_t, MaxResidentRecordBytes> buffer;
    if (bytes.size() < 1024 || bytes.size() > buffer.size()) return false;
    const uint32_t recordSize = uint32_t(bytes.size());
    std::memcpy(buffer.data(), bytes.data(), recordSize);
    const ByteView r(buffer.data(), recordSize);
    if (!looksLikeRecord(buffer.data(), recordSize)) return false;
    const MftRecordHeader header(r);
    if (header.extension() || header.flags() >= RecordDirectory) return false;
    const std::optional<FileNameValue> chosen = chooseFileName(r, NameOrder::Win32OrDos, TolerantWalk);
    if (!chosen) return false;
    const std::string chosenName = chosen->name();
    if (chosenName.empty()) return false;
    const NtfsAttribute data = firstAttribute(r, AttrData);
    if (!data || data.nonResident() || data.valueLength() >= recordSize) return false;
    const ByteView value = data.value();
    if (value.size() != data.valueLength()) return false;
    name = chosenName;
    size = data.valueLength();
    if (dest && !value.empty()) std::memcpy(dest, value.data(), value.size());
    return true;
}

ReadResult DeepClusters::readClusters(int64_t lcn, int64_t bytes, uint8_t* dest) {
    if (bytes <= 0) return ReadResult::upTo(0, 0);
    const std::span<uint8_t> out(dest, size_t(bytes));
    const DriveInfo* d = currentDriveInfo();
    // The cluster's byte offset on the device: a cluster number off a damaged
    // record may put it past what 64 bits hold.
    const auto at = checkedMul<int64_t>(lcn, m_cluster);
    const auto pos = d && at ? checkedAdd<int64_t>(d->StartOffset, *at) : std::nullopt;
    if (!d || !RawDeviceOpen() || lcn < 0 || m_cluster <= 0 || !pos) return zeroPastDelivered(ReadResult::refused(), out);
    if (lcn >= m_limit) return zeroPastDelivered(ReadResult::upTo(0, out.size()), out);
    // The volume ends at the limit.
    const auto before = checkedMul<int64_t>(m_limit - lcn, m_cluster);
    const int64_t inside = before ? std::min(bytes, *before) : bytes;
    const ReadResult r = RawRead(dest, inside, *pos);
    if (r.stop == ReadStop::Refused) return zeroPastDelivered(r, out);
    return zeroPastDelivered(ReadResult::upTo(r.delivered, out.size()), out);
}

namespace {

DeepClusters driveClusters() {
    const DriveInfo* d = currentDriveInfo();
    if (!d) return DeepClusters(0, 0);
    return DeepClusters(int64_t(d->NtfsSectorsPerCluster) * d->SectorSize, d->NtfsClusterCount);
}

} // namespace

ReadResult DeepReadClusters(int64_t count, uint8_t* dest, int64_t lcn) {
    DeepClusters clusters = driveClusters();
    const auto bytes = count > 0 ? checkedMul<int64_t>(count, clusters.clusterSize()) : std::nullopt;
    if (!bytes) return ReadResult::refused();
    return clusters.readClusters(lcn, *bytes, dest);
}

bool DeepReadAttributeValue(const NtfsAttribute& attr, std::vector<uint8_t>& out, uint64_t maxBytes) {
    DeepClusters clusters = driveClusters();
    const ValueRules rules{.boundByAllocatedSize = false, .endAtUnmapped = true};
    return readAttributeValue(attr, clusters, out, maxBytes, rules);
}

namespace {

// The DeepScan; with `listed`, the FAT surface search alone (see
// searchFatSurface).
int32_t deepScan(TScanThread* thread, int mode, const std::vector<uint32_t>* listed) {
    ThreadStatus(thread, LoadMessage(mode == DeepModeRaw ? MsgUsingRawScan : MsgUsingDeepScan));
    const auto started = std::chrono::steady_clock::now();
    ProbeGeometry(CurrentDrive);
    DriveInfo* dp = currentDriveInfo();
    if (!dp) return 0;
    DriveInfo& d = *dp;
    int error = 0;
    platform::DevicePtr device = d.device(&error);
    if (!device || device->sectorSize() == 0) return 0;
    SetRawDevice(d.deviceName(), device);
    d.SectorSize = device->sectorSize();
    struct Closer {
        ~Closer() { CloseRawDevice(); }
    } closer;

    if (d.FsKind == FsFat32 || d.FsKind == FsFat) loadDeepFatCopies();
    const DeepTuning tuning = deepTuningFor(Settings.DeepScanTuning);
    ThreadProgress(thread, 0);
    beginDeepRun(mode);
    const int32_t runStart = FoundCount;

    bool replacedFirstData = false;
    uint32_t rememberedFirstData = d.FatFirstDataSector;
    if (listed) {
        for (uint32_t c : *listed) markFatClusterListed(c);
    } else if (mode == DeepModeRaw || mode == DeepModeFat32) {
        const int32_t before = FoundCount;
        ScanDeepFatDirectories(thread);
        if (FoundCount == before) {
            rememberedFirstData = d.FatFirstDataSector;
            d.FatFirstDataSector = uint32_t(d.FatClusterCount);
            replacedFirstData = true;
        }
    }

    // Surface scan.
    const uint32_t ss = d.SectorSize;
    std::vector<uint8_t> block(size_t(std::max<int64_t>(128, tuning.Jump)) * ss);
    auto recognise = [&](size_t bytes, int64_t firstSector) {
        if (mode == DeepModeRaw || mode == DeepModeExfat) RecognizeExfatSets(block.data(), bytes, firstSector);
        if (mode == DeepModeFat32)
            RecognizeFatEntries(block.data(), bytes, firstSector);
        else if (mode != DeepModeExfat)
            RecognizeNtfsRecords(block.data(), bytes, firstSector);
    };
    // exFAT sets become files only after the surface: they count as found
    // for the skipping rule when they are met.
    auto foundSoFar = [] { return int64_t(FoundCount) + int64_t(deepExfatSetsFound()); };
    // Blocks go straight to the device: the reader's last-block memory only
    // helps the small repeated reads of the record and table code. An
    // unreadable sector reads as zeros and the surface scan goes on.
    const std::string deviceName = d.deviceName();
    auto readBlock = [&](int64_t sector, int64_t count) {
        return readCarefully(*device, deviceName, uint64_t(d.StartOffset + sector * ss),
                             std::span<uint8_t>(block.data(), size_t(count) * ss), ss)
            .delivered;
    };
    int64_t pos = 0;
    int32_t quiet = 0;
    int lastPercent = -1;
    while (pos <= d.SectorCount && !StopRequested) {
        const int64_t n = std::min<int64_t>(d.SectorCount - pos, 128);
        if (n <= 0) break;
        const int64_t before = foundSoFar();
        recognise(readBlock(pos, n), pos);
        if (tuning.Jump > 0 && tuning.Jump < d.SectorCount - pos) {
            const bool found = foundSoFar() != before;
            if (!found && pos > 4 * int64_t(d.FatSectorsPerFat)) {
                if (++quiet > tuning.Tolerance) pos += tuning.Jump;
            } else {
                if (quiet > tuning.Tolerance && pos >= tuning.Jump) {
                    recognise(readBlock(pos - tuning.Jump, tuning.Jump), pos - tuning.Jump);
                }
                quiet = 0;
            }
        }
        pos += n;
        const int percent = d.SectorCount > 0 ? int(std::min<int64_t>(pos, d.SectorCount) * 100 / d.SectorCount) : 100;
        if (percent != lastPercent) {
            lastPercent = percent;
            ThreadProgress(thread, percent);
            LetFrontEndRun(thread);
        } else if (thread) {
            // A percent of a large disk takes minutes: the files found
            // meanwhile still reach the window in batches.
            thread->offerFoundFiles();
        }
    }
    block = {};

    if (replacedFirstData && (d.FatClusterCount >> 32) == 0 && d.FatFirstDataSector == uint32_t(d.FatClusterCount))
        d.FatFirstDataSector = rememberedFirstData;
    d.FatBootValid = true;
    resolvePendingRecords();
    listDeepExfatFiles();
    endDeepRun();

    ThreadStatus(thread, LoadMessage(MsgBuildingVirtualFs));
    AddMissingParents();
    ThreadProgress(thread, 0);
    DeepRunState.HighestRecord = std::max(DeepRunState.HighestRecord, 24);

    std::vector<uint8_t> ntfsCluster, fatCluster;
    if (Settings.CheckFileType) {
        ntfsCluster.resize(size_t(ss) * std::max<uint32_t>(d.NtfsSectorsPerCluster, 1));
        fatCluster.resize(size_t(ss) * std::max<uint32_t>(d.FatSectorsPerCluster, 1));
    }
    int32_t previousParent = INT32_MIN;
    std::string previousPath;
    lastPercent = -1;
    const int32_t total = FoundCount;
    for (int32_t i = runStart; i < total; ++i) {
        FileInfo& f = *FoundFiles[size_t(i)];
        if (!thread && (i - runStart) % 50 == 0)
            ProcessEvents();
        if (f.EngineKind == EngineDeepExfat) {
            if (f.RecordNo < 0) f.RecordNo = -f.RecordNo + DeepRunState.HighestRecord;
        } else if (f.EngineKind == EngineDeepFat) {
            if (f.RecordNo < 0) f.RecordNo = -f.RecordNo + DeepRunState.HighestRecord;
            if (f.ParentNo == 0) f.FolderPath = rootPath();
            if (Settings.CheckFileType && !fatCluster.empty()) {
                const int64_t at = d.StartOffset +
                                   ((f.StartPos - 2) * d.FatSectorsPerCluster + d.FatFirstDataSector) * int64_t(ss);
                const size_t got = at >= 0 ? RawRead(fatCluster.data(), int64_t(fatCluster.size()), at).delivered : 0;
                if (got == 0)
                    f.Status = StatusOverwritten;
                else if (const std::string_view ext = pictureExtension(f.FileName.view());
                         !ext.empty() && !AnyPreviewerAccepts(fatCluster.data(), got, ext)) {
                    f.Status = StatusOverwritten;
                    f.RatingReason = ReasonContentCheckFailed;
                }
            }
        } else if (f.EngineKind == EngineDeepNtfs) {
            if (f.ParentNo != previousParent) {
                previousParent = f.ParentNo;
                previousPath = BuildDeepPath(f.ParentNo);
            }
            f.FolderPath = previousPath;
            if (f.HasData == 0 && !f.DataRecords.empty() && d.ExtensionRecords) {
                for (const NtfsExtensionRecord& e : *d.ExtensionRecords)
                    if (e.RecordNo == uint32_t(f.DataRecords[0])) {
                        f.FileSize = e.DataSize;
                        break;
                    }
            }
            if (f.Exists) {
                f.Status = StatusExcellent;
            } else if (Settings.CheckFileType && f.EntryPos > 0 && !pictureExtension(f.FileName.view()).empty() &&
                       !ntfsCluster.empty()) {
                // What cannot be read is zeros: no picture.
                DeepReadClusters(1, ntfsCluster.data(), f.EntryPos);
                if (!AnyPreviewerAccepts(ntfsCluster.data(), ntfsCluster.size(), pictureExtension(f.FileName.view()))) {
                    f.Status = StatusOverwritten;
                    f.RatingReason = ReasonContentCheckFailed;
                }
            }
        }
        const int percent = total > 0 ? int(int64_t(i) * 100 / total) : 100;
        if (percent != lastPercent) {
            lastPercent = percent;
            ThreadProgress(thread, percent);
        }
    }
    if (mode == DeepModeFat32) CheckDeepFatContent(runStart, total, thread);
    ThreadProgress(thread, 100);
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started).count();
    ThreadStatus(thread, LoadMessage(MsgTotalScanTime) + " " + std::to_string(seconds / 60) + " min " +
                             std::to_string(seconds % 60) + " sec");
    return 1;
}

} // namespace

int32_t DeepScanDrive(TScanThread* thread, int mode) { return deepScan(thread, mode, nullptr); }

int32_t searchFatSurface(TScanThread* thread, const std::vector<uint32_t>& listed) {
    return deepScan(thread, DeepModeFat32, &listed);
}

} // namespace rtv
