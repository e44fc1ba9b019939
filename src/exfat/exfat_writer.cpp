/*
 * Copies a found exFAT file to an output. writeExfatFile turns each cluster extent into a byte run
 * and passes the runs, with a reader bound to the volume, to writeExfatRuns. writeExfatRuns reads
 * the runs in order, in pieces of at most 1 MiB, up to the valid length, then pads with zeros up
 * to the file's size. Both reset WriteUnreadableBytes first, and every result goes through
 * withUnreadable with the count of unreadable bytes.
 */
#include "exfat/exfat_writer.h"

#include "common/sized_output.h"
#include "common/status.h"
#include "common/write_result.h"

#include <algorithm>
#include <vector>

namespace rtv {

int writeExfatRuns(const std::vector<ExfatByteRun>& runs, uint64_t validBytes, uint64_t size,
                   const ExfatReader& read, OutStream& out) {
    WriteUnreadableBytes = 0;
    SizedOutput sized(out, int64_t(std::min<uint64_t>(size, INT64_MAX)));
    // Clamping to `size` keeps `size - valid` below from going negative: validBytes 5000 with size
    // 4096 gives valid 4096 and no zero padding.
    const uint64_t valid = std::min(validBytes, size);
    uint64_t unreadable = 0;
    bool shortRead = false;
    // 1 MiB per read: a run of small clusters in one go, a large cluster in pieces.
    std::vector<uint8_t> buffer(size_t(1) << 20);
    uint64_t done = 0; // bytes of the file read so far
    for (const ExfatByteRun& run : runs) {
        uint64_t pos = run.Offset;
        // The last cluster usually holds slack past the valid data. For example, three 4096-byte
        // clusters make 12288 bytes, but with valid 10000 only 10000 are read. `done` never passes
        // `valid`, so the subtraction stays non-negative.
        uint64_t left = std::min(run.Bytes, valid - done);
        while (left > 0) {
            ProcessEvents();
            // The stop request is checked once per piece, so a large run can still be cancelled
            // partway through.
            if (StopRequested) return withUnreadable(WriteStopped, unreadable);
            const size_t n = size_t(std::min<uint64_t>(left, buffer.size()));
            const ReadResult r = read(pos, std::span<uint8_t>(buffer.data(), n), &unreadable);
            if (!sized.write(buffer.data(), r.delivered)) return withUnreadable(WriteOutputFailed, unreadable);
            done += r.delivered;
            if (!r.whole()) {
                // The device ends inside the file: keep what came.
                shortRead = true;
                break;
            }
            pos += n;
            left -= n;
        }
        if (shortRead || done >= valid) break;
    }
    // The padding zeros go out only when all valid bytes were delivered.
    if (done < valid) {
        // The runs (or the device) end before the valid data does.
        shortRead = true;
    } else if (!sized.writeZeros(int64_t(size - valid))) {
        return withUnreadable(WriteOutputFailed, unreadable);
    }
    return withUnreadable(shortRead ? WriteReadError : WriteOk, unreadable);
}

int writeExfatFile(const ExfatVolume& volume, const ExfatFound& file, OutStream& out) {
    WriteUnreadableBytes = 0;
    const ExfatEntrySet& set = file.Set;
    // An empty file succeeds before its extents are looked at.
    if (set.DataLength == 0) return WriteOk;
    if (file.Extents.empty()) return WriteDataNotFound;
    const ExfatGeometry& g = volume.geometry();
    std::vector<ExfatByteRun> runs;
    for (const ExfatExtent& e : file.Extents) runs.push_back({g.clusterOffset(e.First), uint64_t(e.Count) * g.clusterBytes()});
    return writeExfatRuns(runs, set.validBytes(), set.DataLength, [&](uint64_t at, std::span<uint8_t> dst, uint64_t* bad) {
        return volume.read(at, dst, bad);
    }, out);
}

} // namespace rtv
