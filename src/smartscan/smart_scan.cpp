#include "smartscan/smart_scan.h"

#include "common/careful_read.h"
#include "common/drive_info.h"
#include "common/records.h"
#include "config/messages.h"
#include "config/settings.h"
#include "deepscan/deep_scan.h"
#include "platform/device.h"
#include "platform/system.h"
#include "common/write_result.h"
#include "common/scan_thread.h"
#include "common/status.h"
#include "smartscan/smart_filters.h"
#include "smartscan/formats/format_common.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>
#include <string_view>
#include <thread>
#include <vector>

namespace rtv {

namespace {

constexpr int64_t BlockSize = 0x800000;
constexpr int64_t PieceSize = 0x40000;

// A found file's dates are the one it carries inside it, or none: it has no
// directory entry, and a time made up here would end on the recovered file.
void fillCommon(FileInfo& f, int64_t startPos, int64_t size, double date) {
    const DriveInfo* d = currentDriveInfo();
    f.DriveIndex = static_cast<uint8_t>(CurrentDrive);
    f.DriveLetter = d ? d->DriveLetter : '?';
    f.EngineKind = EngineSmart;
    f.StartPos = startPos;
    f.FileSize = size;
    f.Status = StatusExcellent;
    f.Created = date;
    f.Modified = date;
    f.FolderPath = std::string_view();
    f.ParentNo = 0;
    f.EntryPos = 0;
    f.EntryOffset = 0;
    f.RecordSector = -1;
    f.HasData = 0;
    f.Exists = 0;
    f.Encrypted = 0;
    f.NonResident = 0;
    f.Checked = 0;
    f.GroupId = 0;
    f.Categories.reset();
    f.DataRecords.clear();
}

void recordFound(int32_t formatId, std::string_view extension, int64_t startPos, int64_t size, double date,
                 bool existing) {
    FileInfo* f = AddFoundFile();
    fillCommon(*f, startPos, size, date);
    f->Exists = existing ? 1 : 0;
    f->RecordNo = formatId;
    char name[32];
    std::snprintf(name, sizeof name, "%.8d.", FoundCount + 1);
    f->FileName = std::string(name).append(extension);
    ++FoundCount;
}

void recordSmall(const std::string& fileName, int64_t startPos, int64_t size) {
    FileInfo* f = AddFoundFile();
    fillCommon(*f, startPos, size, smart::noFileDate());
    f->RecordNo = -7;
    f->FileName = fileName;
    ++FoundCount;
}

// The size of the drive's MFT file records: 1 KiB unless its boot sector
// says otherwise (4 KiB on volumes of 4 KiB sectors).
uint32_t mftRecordBytes(const DriveInfo* d) {
    const uint32_t size = d ? d->MftRecordSize : 0;
    return size >= 1024 && size <= MaxResidentRecordBytes && !(size & (size - 1)) ? size : 1024;
}

} // namespace

void smartScanBlocks(TCurrentDiskStream& stream, TScanThread* thread, const SmartRegion& region) {
    const int64_t end = region.Start + region.Size;
    // 512 spare bytes after the block: a short last read leaves a partial
    // sector that is still tested as 512 bytes (zeros after the data).
    const int64_t blockSize = std::clamp<int64_t>((region.Size + 511) / 512 * 512, 512, BlockSize);
    std::vector<uint8_t> block(static_cast<size_t>(blockSize + 512));
    SmartDispatch dispatch;
    std::string residentName;
    int64_t residentSize = 0;
    const int64_t recordBytes = mftRecordBytes(currentDriveInfo());
    int lastPercent = -1;
    auto lastStatus = std::chrono::steady_clock::now();
    stream.Seek(region.Start);

    while (stream.Position() < end) {
        if (!stream.DetectExisting && region.ClusterSize > 0)
            while (stream.Position() < end && stream.InAllocatedCluster())
                stream.Seek(stream.Position() + region.ClusterSize);
        if (stream.Position() >= end) break;
        if (region.Pause) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // The region may end before the device does (a partition of a disk):
        // read no further than its last sector.
        const int64_t want = std::min<int64_t>(blockSize, (end - stream.Position() + 511) / 512 * 512);
        const int64_t blockStart = stream.Position();
        // The block arrives in pieces of 256 KiB, each searched for ZIP end
        // records while it is still in the processor's cache.
        dispatch.clearZipMarks(want);
        int64_t n = 0;
        while (n < want) {
            const ReadResult got = stream.Read(block.data() + n, std::min<int64_t>(PieceSize, want - n));
            if (got.delivered > 0) dispatch.markZipPiece(block.data(), n, int64_t(got.delivered));
            n += int64_t(got.delivered);
            if (!got.whole()) break; // the device's end
        }
        if (n < 512) break;
        std::memset(block.data() + n, 0, static_cast<size_t>(blockSize + 512 - n));
        const int64_t blockEnd = stream.Position();
        int64_t next = blockEnd; // where the next block is read

        const int percent = region.Size > 0 ? static_cast<uint8_t>((blockEnd - region.Start) * 100 / region.Size) : 0;
        if (percent != lastPercent) {
            lastPercent = percent;
            ThreadProgress(thread, percent);
        }
        LetFrontEndRun(thread);
        if (StopRequested) break;

        int64_t o = 0;
        uint32_t sinceClock = 0;
        while (o < n) {
            if (++sinceClock >= 4096) {
                sinceClock = 0;
                const auto now = std::chrono::steady_clock::now();
                if (now - lastStatus >= std::chrono::seconds(1)) {
                    lastStatus = now;
                    ThreadReplaceStatus(thread, std::to_string(FoundCount) + " files detected");
                }
            }
            if (StopRequested.load(std::memory_order_relaxed)) break;
            const uint8_t* sector = block.data() + o;
            // Only the first bytes of most sectors are looked at, 512 bytes
            // apart: ask for those of a few sectors ahead early, so the walk
            // does not wait for memory at each one.
#if defined(__GNUC__) || defined(__clang__)
            __builtin_prefetch(sector + 16 * 512);
#endif
            const int64_t p = blockStart + o;
            if (n - o >= recordBytes && std::memcmp(sector, "FILE", 4) == 0 &&
                IsResidentFileRecord(ByteView(sector, recordBytes), nullptr, residentName, residentSize)) {
                if (MatchesEnabledExtension(residentName)) recordSmall(residentName, p, residentSize);
                o += recordBytes;
                continue;
            }
            stream.Seek(p);
            const TSmartFilterRec* f = dispatch.detect(stream, sector, 512, o / 512);
            if (!f) {
                o += 512;
                continue;
            }
            stream.Seek(p);
            SmartEnd found = FindFormatEnd(stream, f->FormatId, thread);
            if (f->MaxSize < found.Size) found.Valid = false;
            stream.Seek(blockEnd);
            if (!found.Valid) {
                o += 512;
                continue;
            }
            const int64_t fileStart = p - found.HeaderOffset;
            // A find that starts in a cluster the file system uses is a file
            // that still exists: listed as such when existing files are
            // wanted, else passed over.
            const bool existing = stream.AllocatedAt(fileStart).value_or(false);
            if (existing && !stream.DetectExisting) {
                o += 512;
                continue;
            }
            double date = smart::noFileDate();
            if (f->FileDate) {
                stream.Seek(fileStart);
                date = f->FileDate(stream, found.Size);
                stream.Seek(blockEnd);
            }
            recordFound(f->FormatId, f->Extension, fileStart, found.Size, date, existing);
            if (!f->SkipFound || found.Size / 512 == 0) {
                o += 512;
                continue;
            }
            const int64_t k = (found.Size + 511) / 512;
            if (o + k * 512 > n) {
                next = fileStart + k * 512;
                break;
            }
            o += k * 512;
        }
        stream.Seek(next);
        if (StopRequested) break;
    }
}

int32_t ScanSmart(TScanThread* thread) {
    const DriveInfo* d = currentDriveInfo();
    if (!d) return 0;
    const SmartMask mask = Settings.SmartScanMask;
    ThreadStatus(thread, "Using SmartScan: " + SmartScanMaskName(mask));
    ApplySmartScanMask(mask);
    int error = 0;
    auto stream = TCurrentDiskStream::forCurrentDrive(&error);
    if (!stream) return 0;
    stream->DetectExisting = Settings.SmartDetectExisting;
    const auto started = std::chrono::steady_clock::now();
    ThreadStatus(thread, "Starting detection...");
    SmartRegion region;
    region.Start = d->StartOffset;
    region.Size = d->VolumeSize > 0 ? d->VolumeSize : stream->Size() - d->StartOffset;
    // A volume ends where its file system does: a partition entry that
    // claims more (a flipped bit, cut at the disk's end) would reach into
    // the next partition's files.
    if (const VolumeGeometry& g = stream->Geometry; g.valid() && g.TotalSectors > 0)
        if (const auto fsBytes = checkedMul<uint64_t>(g.TotalSectors, g.SectorSize); fsBytes && *fsBytes < uint64_t(region.Size))
            region.Size = int64_t(*fsBytes);
    region.ClusterSize = d->ClusterSize > 0 ? d->ClusterSize : int64_t(stream->Geometry.ClusterSize);
    // The pause per block serves a window that waits for the scan; a
    // command line has none and gets the whole processor.
    const StatusSink* sink = statusSink();
    region.Pause = sink && sink->windowWaits();
    try {
        smartScanBlocks(*stream, thread, region);
    } catch (const std::bad_alloc&) {
        // No room for the block buffer or the found files: the drive was
        // not read through.
        return 0;
    }
    stream.reset();
    const int64_t seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started).count();
    ThreadStatus(thread, LoadMessage(MsgTotalScanTime) + " " + std::to_string(seconds / 60) + " min " + std::to_string(seconds % 60) +
                             " sec");
    return 1;
}

int WriteSmartFile(FileInfo& file, OutStream& out) {
    WriteUnreadableBytes = 0;
    if (file.DriveIndex >= DriveList.size()) return WriteDiskOpenError;
    DriveScope scope(file.DriveIndex);
    DriveInfo& d = DriveList[file.DriveIndex];
    smart::SmartRun& run = smart::SmartRunState;
    const platform::DevicePtr opened = d.device();
    platform::Device* device = opened.get();
    if (!device) return WriteDiskOpenError;
    try {
        if (file.RecordNo == -7) {
            const uint32_t recordBytes = mftRecordBytes(&d);
            if (file.FileSize >= recordBytes || file.FileSize < 0) return WriteReadError;
            std::array<uint8_t, MaxResidentRecordBytes> record, data;
            const CarefulRead r = readCarefully(*device, d.deviceName(), static_cast<uint64_t>(file.StartPos),
                                                std::span<uint8_t>(record.data(), recordBytes), 512);
            if (!r.whole() || r.unreadable > 0) return WriteReadError;
            std::string name;
            int64_t size = 0;
            if (!IsResidentFileRecord(ByteView(record.data(), recordBytes), data.data(), name, size) ||
                size < file.FileSize)
                return WriteReadError;
            if (!out.write(data.data(), static_cast<size_t>(file.FileSize))) return WriteOutputFailed;
            ReportWriteProgress(out.position());
            return WriteOk;
        }
        if (!run.copyBuffer) run.copyBuffer.reset(new uint8_t[BlockSize]);
        uint8_t* const block = run.copyBuffer.get();
        int64_t written = 0;
        uint64_t unreadable = 0;
        const uint32_t sector = d.SectorSize ? d.SectorSize : 512;
        while (written < file.FileSize) {
            // Up to the file's last byte, never past it.
            const int64_t want = std::min<int64_t>(BlockSize, file.FileSize - written);
            const CarefulRead r = readCarefully(*device, d.deviceName(), static_cast<uint64_t>(file.StartPos + written),
                                                std::span<uint8_t>(block, static_cast<size_t>(want)), sector);
            const int64_t got = static_cast<int64_t>(r.delivered);
            // Only the file's own bytes go out.
            const int64_t take = std::min(got, file.FileSize - written);
            unreadable += badBytesWithin(r.bad, 0, static_cast<size_t>(std::max<int64_t>(take, 0)));
            if (take > 0 && !out.write(block, static_cast<size_t>(take))) return WriteOutputFailed;
            written += take;
            ReportWriteProgress(out.position());
            if (StopRequested) return WriteStopped;
            if (!r.whole()) break; // the device's end
        }
        WriteUnreadableBytes = static_cast<int64_t>(unreadable);
        if (written < file.FileSize) {
            // The drive ended before the file did. A short tail is filled with
            // zeros so the file keeps its size; a size the drive cannot hold
            // at all is not written out as zeros.
            const int64_t missing = file.FileSize - written;
            if (missing > BlockSize) return WriteReadError;
            std::fill(block, block + missing, 0);
            if (!out.write(block, static_cast<size_t>(missing))) return WriteOutputFailed;
            ReportWriteProgress(out.position());
        }
        if (unreadable > 0) return WriteReadError;
        return WriteOk;
    } catch (const std::bad_alloc&) {
        // No room for the copy buffer.
        return WriteReadError;
    }
}

} // namespace rtv
