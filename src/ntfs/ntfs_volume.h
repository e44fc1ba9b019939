// Reading an NTFS volume the way the MFT scan, the overwrite analysis and
// the writer need it: geometry from the boot sector, any MFT record by
// number (through a large window of cached MFT clusters), attribute values
// and the two allocation bitmaps. The layout of records and attributes is
// ntfs_record.h's; the engine keeps no state between its entry points.
#pragma once

#include "common/byte_view.h"
#include "common/tbuffer.h"
#include "ntfs/ntfs_record.h"
#include "ntfs/ntfs_stream.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace rtv {

class TScanThread;

// The records the engine reads by number.
constexpr int64_t MftRecordBitmap = 6;

// Puts the saved sector ends of a record read from the MFT back (update
// sequence array); entries whose stride or array slot lies outside the record
// are left alone. False when a stride's end does not hold the update sequence
// number: the record is torn and not to be believed.
bool ApplyFixups(uint8_t* record, size_t size);

bool IsNtfsBootSector(ByteView sector);

// Seconds since 1601 in 100 ns steps to a local date-time (days since
// 1899-12-30); fractions of a second are dropped.
double FileTimeToLocal(uint64_t fileTime);

// The name the MFT scan shows for a record.
struct NtfsFileName {
    int32_t parent = 0;
    uint8_t nameSpace = 0;
    std::string name; // UTF-8, trimmed
};
// The lowest namespace (POSIX, Win32, DOS, Win32-and-DOS), the first on a
// tie, the name as stored. False when the record has none.
bool chooseFileName(ByteView record, NtfsFileName& out);

// The state of one open volume. Every entry point opens one, works, and
// lets it go.
class NtfsVolume final : public ClusterReader {
public:
    enum OpenResult { Opened, ReaderFailed, NotNtfs, MftFailed };

    // Opens the current drive's volume: the reader, the boot sector, the
    // geometry and MFT record 0. `checkBoot` also requires an NTFS boot
    // sector with sectors and sectors per cluster.
    OpenResult OpenNtfsVolume(bool checkBoot);
    // The same with the boot sector checked, for a walk over the whole MFT:
    // an MFT that cannot be loaded is reported ("Cannot load MFT").
    OpenResult openForMftWalk();
    void close();

    bool LoadMftRecord0();
    // Cluster reads keep the read contract of careful_read.h; the volume
    // ends at its last cluster, and clusters outside it read as zeros.
    int64_t clusterSize() const override { return ClusterSize; }
    ReadResult readClusters(int64_t lcn, int64_t bytes, uint8_t* dest) override;
    ReadResult ReadVolumeClusters(int64_t count, uint8_t* dest, int64_t lcn);
    bool ReadAttributeClusters(const NtfsRunList& runs, int64_t count, uint8_t* dest, int64_t vcn);
    // The attribute's value, at most `maxBytes` of it (so a lying size never
    // sizes a buffer). Non-resident values are read in whole clusters.
    bool ReadAttributeValue(const NtfsAttribute& attr, std::vector<uint8_t>& out, uint64_t maxBytes);
    bool ReadRecordClusters(ByteView record, uint32_t type, int64_t count, uint8_t* dest, int64_t vcn);
    bool ReadRecordDirect(int64_t number, uint8_t* record);
    bool ReadRecord(int64_t number, uint8_t* record, bool fillCache);
    // MFT bitmap, record count and cluster bitmap for the scan; reports its
    // failures and returns false.
    bool LoadBitmaps(TScanThread* thread);
    // VolumeBitmap from record 6.
    bool loadVolumeBitmap();

    bool mftBitSet(int64_t n) const;
    // A cluster is free when its bit is clear; clusters outside the bitmap
    // count as in use.
    bool clusterFree(int64_t lcn) const;

    std::array<uint8_t, 512> NtfsBoot{};
    uint16_t BytesPerSector = 0;
    uint32_t SectorsPerCluster = 0;
    int64_t TotalSectors = 0;
    int64_t MftCluster = 0;
    int64_t MftMirrorCluster = 0;
    // Record 0 came from $MFTMirr: the MFT's own copy could not be read.
    bool RecordZeroFromMirror = false;
    int8_t ClustersPerRecord = 0;
    int64_t VolumeClusters = 0;
    uint32_t RecordSize = 0;
    uint32_t ClusterSize = 0;
    int64_t MftRecordCount = 0;
    std::vector<uint8_t> MftRecord0;
    std::vector<uint8_t> MftBitmap;
    std::vector<uint8_t> VolumeBitmap;
    bool CacheDisabled = false;

    TBuffer* reader() { return m_reader.get(); }

private:
    bool fillCache(int64_t cluster);

    std::unique_ptr<TBuffer> m_reader;
    NtfsRunList m_mftRuns;     // runs of record 0's data attribute
    int64_t m_mftDataSize = 0; // its allocated size
    std::vector<uint8_t> m_cache;
    int64_t m_cacheFirst = -1; // first cached cluster
    int64_t m_cacheLength = 0; // clusters held
    std::vector<uint8_t> m_scratch;
    int m_depth = 0; // nesting of MFT reads through attribute lists
};

// For Clean Drive: the MFT's record count and the number of file records
// that are deleted (readable, free in the MFT bitmap, neither in use nor a
// directory). False when the volume cannot be used or its MFT not loaded.
bool CountDeletedRecords(int64_t& total, int64_t& deleted);

// For the SmartScan: the cluster bitmap of the current drive (empty when
// the MFT or $Bitmap cannot be read), its cluster count and cluster size
// in bytes. False when the volume cannot be opened.
bool LoadVolumeBitmap(std::vector<uint8_t>& bitmap, int64_t& clusterCount, int64_t& clusterBytes);

} // namespace rtv
