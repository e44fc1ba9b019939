#include "exfat/exfat_writer.h"

#include "common/sized_output.h"
#include "common/status.h"
#include "common/write_result.h"

#include <algorithm>
#include <vector>

namespace rtv {

int writeExfatFile(const ExfatVolume& volume, const ExfatFound& file, OutStream& out) {
    WriteUnreadableBytes = 0;
    const ExfatEntrySet& set = file.Set;
    if (set.DataLength == 0) return WriteOk;
    if (file.Extents.empty()) return WriteDataNotFound;
    const ExfatGeometry& g = volume.geometry();
    const uint64_t cb = g.clusterBytes();
    SizedOutput sized(out, int64_t(std::min<uint64_t>(set.DataLength, INT64_MAX)));
    uint64_t valid = set.validBytes();
    uint64_t unreadable = 0;
    bool shortRead = false;
    // 1 MiB per read: a run of small clusters in one go, a large cluster in pieces.
    std::vector<uint8_t> buffer(size_t(1) << 20);
    uint64_t done = 0; // bytes of the file read so far
    for (const ExfatExtent& e : file.Extents) {
        uint64_t pos = g.clusterOffset(e.First);
        uint64_t left = std::min<uint64_t>(uint64_t(e.Count) * cb, valid - done);
        while (left > 0) {
            ProcessEvents();
            if (StopRequested) return withUnreadable(WriteStopped, unreadable);
            const size_t n = size_t(std::min<uint64_t>(left, buffer.size()));
            const ReadResult r = volume.read(pos, std::span<uint8_t>(buffer.data(), n), &unreadable);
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
    if (done < valid) {
        // The extents (or the device) end before the valid data does.
        shortRead = true;
    } else if (!sized.writeZeros(int64_t(set.DataLength - valid))) {
        return withUnreadable(WriteOutputFailed, unreadable);
    }
    return withUnreadable(shortRead ? WriteReadError : WriteOk, unreadable);
}

} // namespace rtv
