// The DeepScan: reads a volume or a region of a disk from its first sector to
// its last without trusting its file system, and recognises NTFS file records
// and FAT directory entries wherever they lie. DeepScanDrive is the scan
// procedure; this header also gives the pieces the writers, the SmartScan and
// the tests use.
#pragma once

#include "common/byte_view.h"
#include "common/out_stream.h"
#include "common/records.h"
#include "ntfs/ntfs_volume.h"
#include "common/scan_thread.h"
#include "exfat/exfat_deep.h"

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace rtv {

enum DeepScanMode : int { DeepModeRaw = 0, DeepModeFat32 = 1, DeepModeNtfs = 2, DeepModeExfat = 3 };

// The engine's entry points (scan/engine_table.cpp): the DeepScan driver in
// one of the modes above, and the writer of the NTFS records it finds
// (EngineKind 5; deep_fat.h has the FAT one).
int32_t DeepScanDrive(TScanThread* thread, int mode);
// The surface search alone, for a FAT scan some of whose folders could not
// be read: no directory phase (the scan walked the tree itself), and the
// entries whose first clusters are in `listed` are not listed again.
int32_t searchFatSurface(TScanThread* thread, const std::vector<uint32_t>& listed);
int WriteDeepNtfsFile(FileInfo& file, OutStream& out);

// An NTFS extension record that holds a data attribute, kept after the run
// for the writer.
struct NtfsExtensionRecord {
    uint32_t RecordNo = 0;
    uint32_t BaseRecord = 0; // low 32 bits of the base reference
    int64_t DataSize = 0;
    std::vector<uint8_t> Record;
};

// Block step and skipping rule of a tuning value (0 = no skipping).
struct DeepTuning {
    int64_t Step = 1;        // sectors of the block buffer = 128 × Step
    int64_t Jump = 0;        // sectors skipped at once, 0 when never
    int32_t Tolerance = 0;   // quiet blocks tolerated before jumping
};
DeepTuning deepTuningFor(int32_t tuning);

// State of one run, shared by the NTFS and the FAT recognisers.
struct DeepRun {
    int Mode = DeepModeRaw;
    double DateBound = 0;        // FAT entries dated before this are not believed
    double Now = 0;              // ... nor those dated after this
    int32_t Serial = 0;          // last negative RecordNo given to a surface FAT entry
    int32_t HighestRecord = 0;   // highest MFT record number met
    // The copy of each record number that the run took: how it ranks
    // against another copy of the same number, and which file it is.
    struct KeptCopy {
        uint64_t Rank = 0;  // 0: no copy met yet
        uint64_t Birth = 0; // creation time of the file it describes
    };
    std::vector<KeptCopy> SeenRecords;                      // low record numbers
    std::unordered_map<uint32_t, KeptCopy> SeenHighRecords; // ... and the rare huge ones
    std::unordered_map<uint32_t, int32_t> ListedAt;         // record number -> FoundFiles index
    std::vector<uint8_t> RecordBuffer;
    // Base records whose names ntfs-3g or Windows moved to an extension
    // record: resolved once the whole surface has been read.
    struct PendingBase {
        std::vector<uint8_t> Record;
        int64_t Sector = 0;
    };
    std::vector<PendingBase> PendingBases;
    struct ExtensionName {
        std::string Name;
        int32_t Parent = 0;
    };
    std::unordered_map<uint32_t, ExtensionName> ExtensionNames; // by base record
    // exFAT entry sets met on the surface: made into files after it.
    ExfatSurfaceSearch ExfatSearch;
};
extern DeepRun DeepRunState;

// Prepares the run state for the current drive (its geometry already
// probed): empties the extension records, the seen marks and the counters.
void beginDeepRun(int mode);
// Gives the base records whose names lay in extension records their files.
void resolvePendingRecords();
// Frees the per-run buffers; the extension records stay for the writer.
void endDeepRun();
// Forgets every trace of earlier runs (the state a task leaves behind for
// the next one; the extension records go with the drive list).
void resetDeepRun();

// Recognises the NTFS records of `block` (its first sector `firstSector`,
// counted from the region's start) and hands everything else to the FAT
// entry recognition (except in the NTFS mode).
void RecognizeNtfsRecords(const uint8_t* block, size_t length, int64_t firstSector);

// Folder path "X:\a\b\" of NTFS record `n` from the drive's folder list,
// making up "Deleted n" folders for unknown ones.
std::string BuildDeepPath(int32_t n);
// A made-up folder for every parent key the folder list does not hold.
void AddMissingParents();

// A small file wholly inside one MFT record of `record.size()` bytes (1 KiB;
// 4 KiB on volumes of 4 KiB sectors): its name, its size and, when `dest` is
// given, its data (less than the record's size).
constexpr size_t MaxResidentRecordBytes = 4096;
bool IsResidentFileRecord(ByteView record, uint8_t* dest, std::string& name, int64_t& size);

// Clusters of the raw device: `clusterBytes` each from the region's start;
// the volume ends at `clusterLimit`.
class DeepClusters final : public ClusterReader {
public:
    DeepClusters(int64_t clusterBytes, int64_t clusterLimit) : m_cluster(clusterBytes), m_limit(clusterLimit) {}
    int64_t clusterSize() const override { return m_cluster; }
    ReadResult readClusters(int64_t lcn, int64_t bytes, uint8_t* dest) override;

private:
    int64_t m_cluster;
    int64_t m_limit;
};

// Record access over the raw device reader with the drive's NTFS geometry.
ReadResult DeepReadClusters(int64_t count, uint8_t* dest, int64_t lcn);
// The attribute's value, at most `maxBytes` of it; sparse runs read as
// zeros, and the value ends at the first VCN the runs do not map.
bool DeepReadAttributeValue(const NtfsAttribute& attr, std::vector<uint8_t>& out, uint64_t maxBytes);

// What the DeepScan accepts of a record's update sequence: the array and
// every stride it protects within the record (1,024 bytes, or 4,096 on
// volumes of 4 KiB sectors).
constexpr FixupRules deepFixupRules(size_t recordSize) { return {recordSize, true}; }

} // namespace rtv
