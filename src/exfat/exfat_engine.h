// The exFAT engine as the scan control and the recovery pipeline see it:
// the scan of the current drive into the result list, and the writer of
// the files it found.
#pragma once

#include "common/out_stream.h"
#include "common/records.h"

#include <cstdint>

namespace rtv {

class TScanThread;

// Lists the deleted files of the current drive's exFAT volume (those in
// deleted folders too), with their folders, dates and ratings. 1 when the
// volume was read, 0 when it could not be opened.
int32_t ScanExfat(TScanThread* thread);

// Copies a file the exFAT scan found: its entry set is read again where the
// scan met it and laid out as the scan did. A WriteResult.
int WriteExfatFile(FileInfo& file, OutStream& out);

} // namespace rtv
