// The engines as scan control and the recovery pipeline see them: one scan
// procedure per engine and one writer per engine kind.
#pragma once

#include "common/out_stream.h"
#include "common/records.h"
#include "common/scan_thread.h"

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

// Scan procedures.
int32_t NtfsScan(TScanThread* thread);
int32_t ScanFat(TScanThread* thread);
int32_t ScanSmart(TScanThread* thread);
// DeepScan driver: mode 0 RawScan, 1 FAT32, 2 NTFS.
int32_t DeepScanDrive(TScanThread* thread, int mode);

// Writers: write `file`'s content to `out` from its start, report progress
// with ReportWriteProgress, poll StopRequested, return a WriteResult.
int WriteFatFile(FileInfo& file, OutStream& out);
int WriteNtfsFile(FileInfo& file, OutStream& out);
int WriteDeepFatFile(FileInfo& file, OutStream& out);
int WriteDeepNtfsFile(FileInfo& file, OutStream& out);
int WriteSmartFile(FileInfo& file, OutStream& out);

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
