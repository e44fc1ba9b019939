// What every writer promises the recovery pipeline above it: a result code,
// progress as it goes, and the count of bytes it could not read. The writers
// live in the engines; the pipeline that calls them only through the engine
// table (scan/engine_table.h).
#pragma once

#include <cstdint>

namespace rtv {

// Writer result codes; each has its status line in the recovery pipeline.
enum WriteResult : int {
    WriteOk = 0,
    WriteStopped = 1,
    WriteNoMft = 2,
    WriteOutputFailed = 3,
    WriteCreateFailed = 4, // set by the pipeline only
    WriteUnsupported = 5,
    WriteReadError = 6,
    WriteEncryptedFailed = 7,
    WriteDiskOpenError = 8,
    WriteRecordNotFound = 9,
    WriteDataNotFound = 10,
    WriteRecordBroken = 11,
    WriteCompressedCorrupt = 12,
    WriteNoDecompressor = 13,
    WriteCompressionUnsupported = 14,
    WriteDataCorrupt = 15,
};

// Counters of the running recovery: the pipeline sets them up, the writers'
// progress moves them, the front end's progress display reads them.
struct RecoveryCounters {
    uint64_t SelectedCount = 0;
    uint64_t RecoveredCount = 0; // written whole: ExactCount + OverwrittenCount
    // What became of each file of the run; together they make the files ticked.
    uint64_t ExactCount = 0;        // written whole from its own data
    uint64_t OverwrittenCount = 0;  // written whole, but rated Overwritten: most likely another file's data
    uint64_t PartialCount = 0;      // kept with part of its content (some bytes unreadable or unwritten)
    uint64_t FailedCount = 0;       // nothing of it could be written
    uint64_t NotAttemptedCount = 0; // left by Stop (the file being written then included, when nothing of it stayed)
    bool Stopped = false;
    uint64_t TotalToRecover = 0;
    uint64_t DoneBytes = 0;
    int64_t CurrentFileBytes = 0; // of the file being written
    bool ProgressVisible = false;  // a recovery is running and shows its progress
    int BarPosition = 0;           // what the progress display shows, 0..100
};
extern RecoveryCounters Recovery;

// Called by writers with the bytes of the current file written so far.
void ReportWriteProgress(int64_t bytesWritten);

// Bytes of the file being written that could not be read from the source
// and went out as zeros. A writer that meets any writes everything else it
// can, sets this and returns WriteReadError; the pipeline names the count in
// the file's status line. The pipeline clears it before each writer.
extern int64_t WriteUnreadableBytes;
// Writers' close: a run that met unreadable bytes is a read error, whatever
// else went right.
inline int withUnreadable(int result, uint64_t unreadable) {
    WriteUnreadableBytes = static_cast<int64_t>(unreadable);
    return result == WriteOk && unreadable > 0 ? WriteReadError : result;
}

} // namespace rtv
