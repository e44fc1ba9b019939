// The FAT half of the DeepScan: the FAT directory walk over the in-memory
// table copies, the recogniser of directory entries on the surface, the
// rating and the writer of the files they find (EngineKind 4).
#pragma once

#include "common/byte_view.h"
#include "common/out_stream.h"
#include "common/records.h"
#include "common/scan_thread.h"

#include <cstdint>
#include <string>

namespace rtv {

// The writer of the files the FAT half finds (EngineKind 4), for the engine
// table (scan/engine_table.cpp).
int WriteDeepFatFile(FileInfo& file, OutStream& out);

enum FatSlotKind { SlotNone, SlotVolumeLabel, SlotShortEntry, SlotLongEntry };

struct FatSlot {
    FatSlotKind Kind = SlotNone;
    std::string Name;
    size_t Entry = 0;    // offset of the short entry (or the slot) in the bytes given
    size_t Consumed = 32; // bytes the recogniser moves on by
};

// Classifies the 32-byte slot at `at` of `bytes`; a long-name run looks at
// the slots after it. `followMode` classifies the slot that ends such a run.
FatSlot ClassifyFatEntry(ByteView bytes, size_t at, bool followMode = false);

// Loads the two table copies of a FAT drive into the raw reader's memory
// (at most 16 MiB each); a copy that cannot be read whole is dropped.
void loadDeepFatCopies();

uint32_t ReadDeepFatEntry(int copy, uint32_t n);
uint32_t GetDeepFatEntry(uint32_t n, bool zeroIfFree);
int RateDeepFatFile(uint32_t first, bool zeroIfFree, int64_t size);

// The FAT directory phase; files go to FoundFiles, folders to the drive's
// folder list.
void ScanDeepFatDirectories(TScanThread* thread);
// After a FAT32 DeepScan: the content check of the deleted files among
// FoundFiles[first, last), and the fragmented ones put back together (the
// raw device open).
void CheckDeepFatContent(int32_t first, int32_t last, TScanThread* thread);

// The surface-scan recogniser: every 32-byte slot of the block (its first
// sector `firstSector`, counted from the region's start).
void RecognizeFatEntries(const uint8_t* block, size_t length, int64_t firstSector);
// Tells the recogniser that the file starting at `cluster` is listed already.
void markFatClusterListed(uint32_t cluster);

} // namespace rtv
