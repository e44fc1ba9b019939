// Copies a file found by the exFAT scan to an output: its extents up to the
// valid data length, zeros from there to the file's size, under the writers'
// contract (common/write_result.h).
#pragma once

#include "common/careful_read.h"
#include "common/out_stream.h"
#include "exfat/exfat_scan.h"

#include <functional>
#include <span>
#include <vector>

namespace rtv {

// A WriteResult: WriteOk; WriteReadError when bytes could not be read (they
// go out as zeros and are counted in WriteUnreadableBytes) or the extents
// end before the file does (what was read is kept); WriteOutputFailed;
// WriteStopped; WriteDataNotFound when the entry names no cluster of the
// volume.
int writeExfatFile(const ExfatVolume& volume, const ExfatFound& file, OutStream& out);

// A run of bytes where a file's data lies.
struct ExfatByteRun {
    uint64_t Offset = 0;
    uint64_t Bytes = 0;
};
// Reads bytes at an offset under the careful-read contract, adding the
// unreadable ones to the count given.
using ExfatReader = std::function<ReadResult(uint64_t offset, std::span<uint8_t> dst, uint64_t* unreadable)>;

// What both exFAT writers do once they know where the data lies: the first
// `validBytes` from `runs` in order, then zeros up to `size`. The same
// results as writeExfatFile (runs ending before the valid bytes are a read
// error).
int writeExfatRuns(const std::vector<ExfatByteRun>& runs, uint64_t validBytes, uint64_t size,
                   const ExfatReader& read, OutStream& out);

} // namespace rtv
