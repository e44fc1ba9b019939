// Copies a file found by the FAT scan out of the volume. A deleted file has no
// chain any more, so the table is followed while it names a plausible next
// cluster, and otherwise the file is taken to go on in the next cluster. A
// file the scan put back together is copied from its runs.
#include "common/careful_read.h"
#include "common/drive_info.h"
#include "fat/fat_run.h"
#include "fat/fat_volume.h"
#include "common/write_result.h"
#include "fat/fat_scan.h"
#include "common/status.h"
#include "validate/content_check.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace rtv {

int WriteFatFile(FileInfo& file, OutStream& out) {
    StopRequested = false;
    // The table width and geometry come from the file's own drive.
    DriveScope scope(file.DriveIndex < DriveList.size() ? int32_t(file.DriveIndex) : CurrentDrive);
    struct Close {
        ~Close() { closeFatVolume(); }
    } close;

    WriteUnreadableBytes = 0;
    if (!openFatVolume()) return WriteDiskOpenError;
    const uint64_t clusterBytes = FatRunState.Boot.ClusterBytes();
    const int64_t size = file.FileSize;
    if (size <= 0) return WriteOk;
    if (clusterBytes == 0) return WriteReadError;
    uint32_t c = static_cast<uint32_t>(file.StartPos & 0xFFFFFFFF);
    const uint32_t last = maxFatCluster();
    if (c < 2 || c > last) return WriteDataNotFound; // the entry names no cluster of this volume
    const uint32_t endMark = fatEndThreshold();

    // The runs of a reassembled file, walked cluster by cluster.
    const std::vector<ClusterRun> runs = reassembledRuns(file);
    size_t run = 0;
    uint32_t inRun = 0;
    if (!runs.empty()) c = runs[0].First;

    std::vector<uint8_t> buffer(clusterBytes);
    int64_t written = 0;
    uint64_t unreadable = 0;
    bool readFailed = false, writeFailed = false, stopped = false;
    while (true) {
        ProcessEvents();
        const int64_t chunk = std::min<int64_t>(int64_t(clusterBytes), size - written);
        if (chunk <= 0) break;
        // Up to the file's last byte: never into what follows.
        const uint32_t want = uint32_t(chunk);
        UnreadableTally tally;
        const ReadResult got = FatRunState.Volume->ReadBytes(want, buffer.data(), clusterOffset(c));
        unreadable += tally.bytes();
        if (got.delivered == 0) {
            // Nothing at all comes back: past the end of the device.
            readFailed = true;
            break;
        }
        if (!got.whole()) {
            // The device ended inside the cluster: the rest is zeros, never
            // the previous cluster's bytes, and the result says so.
            unreadable += want - got.delivered;
            readFailed = true;
        }
        if (!out.write(buffer.data(), size_t(chunk))) {
            writeFailed = true;
            break;
        }
        ReportWriteProgress(out.position());
        written += chunk;
        if (written >= size) break;
        if (StopRequested) {
            stopped = true;
            break;
        }
        if (!runs.empty()) {
            if (++inRun == runs[run].Count) {
                inRun = 0;
                if (++run == runs.size()) {
                    readFailed = true; // the runs end before the file does
                    break;
                }
            }
            c = runs[run].First + inRun;
            if (c < 2 || c > last) {
                readFailed = true;
                break;
            }
            continue;
        }
        const uint32_t prev = c;
        c = GetFatEntry(prev, false);
        if (c < 2 || c >= endMark || c == prev || c > last) {
            if (prev >= last) {
                // The file would run past the end of the volume.
                readFailed = true;
                break;
            }
            c = prev + 1;
        }
    }
    WriteUnreadableBytes = static_cast<int64_t>(unreadable);
    if (stopped && written < size) return WriteStopped;
    if (writeFailed) return WriteOutputFailed;
    if (readFailed) return WriteReadError;
    return withUnreadable(WriteOk, unreadable);
}

} // namespace rtv
