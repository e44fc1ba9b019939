// Reading an NTFS volume the way the MFT scan, the overwrite analysis and
// the writer need it: geometry from the boot sector, any MFT record by
// number (through a large window of cached MFT clusters), attribute walks,
// data runs, attribute values and the two allocation bitmaps.
#pragma once

#include "common/byte_view.h"
#include "common/tbuffer.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace rtv {

class TScanThread;

// Attribute type codes.
enum : uint32_t {
    AttrStandardInformation = 0x10,
    AttrAttributeList = 0x20,
    AttrFileName = 0x30,
    AttrData = 0x80,
    AttrBitmap = 0xB0,
    AttrEnd = 0xFFFFFFFF,
};

// File record header flags.
enum : uint16_t { RecordInUse = 1, RecordDirectory = 2 };

// The records the engine reads by number.
constexpr int64_t MftRecordBitmap = 6;

// One attribute inside a file record (a view into the record's bytes).
struct NtfsAttribute {
    ByteView bytes;    // the whole attribute, within the record
    int position = -1; // index in the record's attribute sequence

    explicit operator bool() const { return position >= 0; }
    uint32_t type() const { return bytes.u32le(0); }
    bool nonResident() const { return bytes.u8(8) != 0; }
    uint16_t flags() const { return bytes.u16le(0x0C); }
    bool compressed() const { return (flags() & 0x0001) != 0; }
    bool encrypted() const { return (flags() & 0x4000) != 0; }
    // Resident.
    uint32_t valueLength() const { return bytes.u32le(0x10); }
    ByteView value() const { return bytes.sub(bytes.u16le(0x14), valueLength()); }
    // Non-resident.
    int64_t firstVcn() const { return bytes.i64le(0x10); }
    int64_t lastVcn() const { return bytes.i64le(0x18); }
    ByteView runList() const { return bytes.sub(bytes.u16le(0x20)); }
    int64_t allocatedSize() const { return bytes.i64le(0x28); }
    int64_t realSize() const { return bytes.i64le(0x30); }
    // Value length when resident, allocated size when not.
    int64_t size() const { return nonResident() ? allocatedSize() : int64_t(valueLength()); }
};

// One run of a data-run list: `length` clusters from `vcn`, at `lcn` unless
// the run is sparse.
struct NtfsRun {
    int64_t vcn = 0;
    int64_t lcn = 0;
    int64_t length = 0;
    bool sparse = false;
};

// The decoded runs of one non-resident attribute. Decoding stops at the end
// marker, at the end of the bytes, at an entry that does not fit, and at a
// length or offset that makes no sense; what was decoded before stays.
class NtfsRunList {
public:
    NtfsRunList() = default;
    explicit NtfsRunList(const NtfsAttribute& attr);
    NtfsRunList(ByteView runs, int64_t firstVcn, int64_t lastVcn);

    // The cluster of `vcn` and the clusters left in its run (from `vcn` on).
    // False when the VCN lies outside first..last VCN or past the last run.
    bool MapVcn(int64_t vcn, int64_t& lcn, int64_t& left, bool& sparse) const;
    const std::vector<NtfsRun>& runs() const { return m_runs; }
    int64_t firstVcn() const { return m_first; }
    int64_t lastVcn() const { return m_last; }

private:
    std::vector<NtfsRun> m_runs;
    int64_t m_first = 0;
    int64_t m_last = -1;
};

// The attribute of `type` without a name at position `skip` or later, or an
// empty attribute. The walk ends at the end marker, an unknown type, a zero
// length or an attribute that runs past the record.
NtfsAttribute FindAttribute(ByteView record, uint32_t type, int skip = 0);

// Puts the saved sector ends back (update sequence array). Entries whose
// sector or array slot lies outside the record are left alone.
void ApplyFixups(uint8_t* record, size_t size);

bool IsNtfsBootSector(ByteView sector);

// Seconds since 1601 in 100 ns steps to a local date-time (days since
// 1899-12-30); fractions of a second are dropped.
double FileTimeToLocal(uint64_t fileTime);

// One file-name attribute's value.
struct NtfsFileName {
    int32_t parent = 0;
    uint8_t nameSpace = 0;
    std::string name; // UTF-8, trimmed
};
// The name shown for a record: the lowest namespace (POSIX, Win32, DOS,
// Win32-and-DOS), the first on a tie. False when the record has none.
bool chooseFileName(ByteView record, NtfsFileName& out);

// The entries of an attribute list that name a record holding part of the
// unnamed data attribute, in list order, each record once.
std::vector<int64_t> dataRecordsOfList(ByteView list);

// The state of one open volume. Every entry point opens one, works, and
// lets it go.
class NtfsVolume {
public:
    enum OpenResult { Opened, ReaderFailed, NotNtfs, MftFailed };

    // Opens the current drive's volume: the reader, the boot sector, the
    // geometry and MFT record 0. `checkBoot` also requires an NTFS boot
    // sector with sectors and sectors per cluster.
    OpenResult OpenNtfsVolume(bool checkBoot);
    void close();

    bool LoadMftRecord0();
    // Reads `count` clusters at `lcn`; false when nothing could be read.
    bool ReadVolumeClusters(int64_t count, uint8_t* dest, int64_t lcn);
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
    uint8_t SectorsPerCluster = 0;
    int64_t TotalSectors = 0;
    int64_t MftCluster = 0;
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
// the MFT or $Bitmap cannot be read), its cluster count and sectors per
// cluster. False when the volume cannot be opened.
bool LoadVolumeBitmap(std::vector<uint8_t>& bitmap, int64_t& clusterCount, int64_t& sectorsPerCluster);

} // namespace rtv
