// The signature scan: its entry points, and its block loop, open to tests and
// benchmarks.
#pragma once

#include "common/out_stream.h"
#include "common/records.h"
#include "common/scan_thread.h"
#include "smartscan/disk_stream.h"

#include <cstdint>

namespace rtv {

// The engine's entry points (scan/engine_table.cpp): the scan procedure and
// the writer of its files (EngineKind 6).
int32_t ScanSmart(TScanThread* thread);
int WriteSmartFile(FileInfo& file, OutStream& out);

struct SmartRegion {
    int64_t Start = 0;       // first byte of the region on the stream's device
    int64_t Size = 0;        // bytes of the region
    int64_t ClusterSize = 0; // step over allocated clusters
    bool Pause = false;      // 1 ms pause per block, so a waiting window stays smooth
};

// Reads the region in 8 MiB blocks, tests every sector against the enabled
// formats (ApplySmartScanMask first) and records each file found.
void smartScanBlocks(TCurrentDiskStream& stream, TScanThread* thread, const SmartRegion& region);

} // namespace rtv
