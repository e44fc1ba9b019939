// The exFAT part of the DeepScan: entry sets recognised on the surface, made
// into files once the whole surface has been read (the old volume's cluster
// heap is worked out from them), and the writer of those files
// (EngineDeepExfat).
#pragma once

#include "common/out_stream.h"
#include "common/records.h"

#include <cstdint>

namespace rtv {

// The surface-scan recogniser: every 32-byte slot of the block (its first
// sector `firstSector`, counted from the region's start).
void RecognizeExfatSets(const uint8_t* block, size_t length, int64_t firstSector);
// Entry sets recognised so far in this run.
size_t deepExfatSetsFound();

// After the surface: the files of the sets found go to FoundFiles, with
// their folder paths and ratings.
void listDeepExfatFiles();

// The writer of those files: the valid bytes from where the data starts on,
// zeros up to the size.
int WriteDeepExfatFile(FileInfo& file, OutStream& out);

} // namespace rtv
