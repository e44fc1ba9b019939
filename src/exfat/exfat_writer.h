// Copies a file found by the exFAT scan to an output: its extents up to the
// valid data length, zeros from there to the file's size, under the writers'
// contract (common/write_result.h).
#pragma once

#include "common/out_stream.h"
#include "exfat/exfat_scan.h"

namespace rtv {

// A WriteResult: WriteOk; WriteReadError when bytes could not be read (they
// go out as zeros and are counted in WriteUnreadableBytes) or the extents
// end before the file does (what was read is kept); WriteOutputFailed;
// WriteStopped; WriteDataNotFound when the entry names no cluster of the
// volume.
int writeExfatFile(const ExfatVolume& volume, const ExfatFound& file, OutStream& out);

} // namespace rtv
