// The on-disk layout of an MFT file record and of the attributes inside it,
// read once for the MFT scan, the writer and the DeepScan alike. Offsets and
// rules follow the Linux-NTFS project's NTFS documentation (Concepts: "File
// Record", "Fixup", "Data Runs"; Attributes: "$STANDARD_INFORMATION",
// "$ATTRIBUTE_LIST", "$FILE_NAME"), cross-checked against ntfs-3g's layout.h
// (MFT_RECORD, ATTR_RECORD, ATTR_LIST_ENTRY, FILE_NAME_ATTR). Where the
// DeepScan reads damaged or foreign records more tolerantly than the MFT
// scan, the difference is a parameter here, not a second parser.
#pragma once

#include "common/byte_view.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace rtv {

// Attribute type codes (NTFS documentation, "Attributes": $AttrDef).
enum : uint32_t {
    AttrStandardInformation = 0x10,
    AttrAttributeList = 0x20,
    AttrFileName = 0x30,
    AttrData = 0x80,
    AttrBitmap = 0xB0,
    AttrLoggedUtilityStream = 0x100,
    AttrEnd = 0xFFFFFFFF,
};

// File record header flags (MFT_RECORD.flags).
enum : uint16_t { RecordInUse = 1, RecordDirectory = 2 };

// The NTFS fields of a volume's boot sector (NTFS_BOOT_SECTOR; "Files:
// $Boot" in the NTFS documentation). The FAT-era fields it shares with FAT
// boot sectors sit at the same offsets and stay 0.
class NtfsBootSector {
public:
    explicit NtfsBootSector(ByteView sector) : m_s(sector) {}

    bool namesNtfs() const { return m_s.equals(3, "NTFS"); }              // OEM id "NTFS    "
    uint16_t bytesPerSector() const { return m_s.u16le(0x0B); }
    // The copy of the boot sector lies in the volume's last sector, one of
    // the volume's own sectors: 512 bytes before its end, or 4,096 on a
    // volume of 4 KiB sectors. The distances to look at, nearest first.
    static constexpr uint32_t BackupDistances[] = {512, 1024, 2048, 4096};
    // Sectors per cluster; a byte above 0x80 is a negative power of two:
    // 2^(256 - n) sectors, the clusters of 128 KiB and more (0 when absurd).
    uint32_t sectorsPerCluster() const { return sectorsPerClusterOf(m_s.u8(0x0D)); }
    static uint32_t sectorsPerClusterOf(uint8_t n) {
        if (n <= 0x80) return n;
        return 256 - n < 31 ? uint32_t(1) << (256 - n) : 0;
    }
    // Reserved sectors, FAT count, root entries, 16-bit sector count, sectors
    // per FAT and 32-bit sector count: NTFS leaves every one of them 0.
    bool fatFieldsZero() const {
        return m_s.u16le(0x0E) == 0 && m_s.u8(0x10) == 0 && m_s.u16le(0x11) == 0 && m_s.u16le(0x13) == 0 &&
               m_s.u16le(0x16) == 0 && m_s.u32le(0x20) == 0;
    }
    uint16_t sectorsPerTrack() const { return m_s.u16le(0x18); }
    bool bootSignature() const { return m_s.u16le(0x1FE) == 0xAA55; }
    int64_t totalSectors() const { return m_s.i64le(0x28); }
    int64_t mftCluster() const { return m_s.i64le(0x30); }
    int64_t mftMirrorCluster() const { return m_s.i64le(0x38); } // $MFTMirr: copies of the first records
    // Clusters per file record; below 0, the record is 2^-n bytes.
    int8_t clustersPerRecord() const { return m_s.i8(0x40); }
    // The file record size the last field gives (0 when it makes no sense).
    uint32_t recordSize() const {
        return recordSizeOf(clustersPerRecord(), sectorsPerCluster() * uint32_t(bytesPerSector()));
    }
    static uint32_t recordSizeOf(int8_t clustersPerRecord, uint32_t clusterSize) {
        if (clustersPerRecord < 0) return -clustersPerRecord < 31 ? uint32_t(1) << -clustersPerRecord : 0;
        return uint32_t(clustersPerRecord) * clusterSize;
    }

private:
    ByteView m_s;
};

// The header of a file record (NTFS 3.1 layout; "File Record" in the NTFS
// documentation). A view: it reads the bytes it is given and owns nothing.
class MftRecordHeader {
public:
    explicit MftRecordHeader(ByteView record) : m_r(record) {}

    bool hasSignature() const { return m_r.equals(0, "FILE"); }                // 0x00 "FILE"
    uint16_t updateSequenceOffset() const { return m_r.u16le(0x04); }          // usa_ofs
    uint16_t updateSequenceCount() const { return m_r.u16le(0x06); }           // usa_count, check value included
    uint64_t logSequenceNumber() const { return m_r.u64le(0x08); }             // lsn
    uint16_t sequenceNumber() const { return m_r.u16le(0x10); }                // sequence_number
    uint16_t firstAttributeOffset() const { return m_r.u16le(0x14); }          // attrs_offset
    uint16_t flags() const { return m_r.u16le(0x16); }                         // RecordInUse | RecordDirectory
    bool inUse() const { return (flags() & RecordInUse) != 0; }
    bool directory() const { return (flags() & RecordDirectory) != 0; }
    uint64_t baseReference() const { return m_r.u64le(0x20); }                 // base_mft_record, 0 in a base record
    uint32_t baseRecord() const { return static_cast<uint32_t>(baseReference()); }
    bool extension() const { return baseReference() != 0; }
    uint32_t recordNumber() const { return m_r.u32le(0x2C); }                  // mft_record_number (3.1 only)

    ByteView bytes() const { return m_r; }

private:
    ByteView m_r;
};

// ------------------------------------------------------------------ fixups

// Multi-sector structures protect the last two bytes of every 512-byte
// stride, whatever the sector size: those bytes hold the update sequence
// number on disk and their real values wait in the update sequence array
// ("Fixup" in the NTFS documentation; NTFS_BLOCK_SIZE in ntfs-3g).
constexpr size_t FixupStride = 512;

enum class FixupResult {
    Applied,     // every entry within reach put back
    Torn,        // a stride's end does not hold the update sequence number: a torn or mixed write
    OutOfReach,  // an entry lies outside the window and the rules want all of them (nothing changed)
};

struct FixupRules {
    // Bytes of the record the array and the strides it protects must lie in.
    size_t window = SIZE_MAX;
    // False: entries past the window are left alone (the MFT scan's reading);
    // true: one entry past it fails the record (the DeepScan's).
    bool wholeArray = false;
};

// Checks every stride end within reach against the update sequence number
// and, only when all of them match, puts the saved bytes back. A record that
// fails is left as it was.
FixupResult applyFixups(std::span<uint8_t> record, const FixupRules& rules = {});

// ------------------------------------------------------------------ attributes

// One attribute inside a file record (ATTR_RECORD; "Attribute Header" in
// the NTFS documentation): a view into the record's bytes.
struct NtfsAttribute {
    ByteView bytes;    // the whole attribute, within the record
    int position = -1; // index in the record's attribute sequence

    explicit operator bool() const { return position >= 0; }
    uint32_t type() const { return bytes.u32le(0x00); }
    uint32_t length() const { return bytes.u32le(0x04); }
    bool nonResident() const { return bytes.u8(0x08) != 0; }
    uint8_t nameLength() const { return bytes.u8(0x09); } // in UTF-16 units; 0 for the unnamed attribute
    bool named() const { return nameLength() != 0; }
    // The name in UTF-8 (an alternate data stream's); empty when unnamed.
    std::string name() const;
    uint16_t flags() const { return bytes.u16le(0x0C); }
    bool compressed() const { return (flags() & 0x0001) != 0; }
    bool encrypted() const { return (flags() & 0x4000) != 0; }
    // Resident.
    uint32_t valueLength() const { return bytes.u32le(0x10); }
    ByteView value() const { return bytes.sub(bytes.u16le(0x14), valueLength()); }
    // Non-resident.
    int64_t firstVcn() const { return bytes.i64le(0x10); }        // lowest_vcn
    int64_t lastVcn() const { return bytes.i64le(0x18); }         // highest_vcn
    ByteView runList() const { return bytes.sub(bytes.u16le(0x20)); } // mapping_pairs_offset
    int64_t allocatedSize() const { return bytes.i64le(0x28); }
    int64_t realSize() const { return bytes.i64le(0x30); }        // data_size
    // Value length when resident, allocated size when not.
    int64_t size() const { return nonResident() ? allocatedSize() : int64_t(valueLength()); }
};

// How far an attribute walk trusts what it reads. Every walk ends at the end
// marker, a zero length, an attribute running past the record and after
// `maxAttributes` attributes.
struct AttributeWalk {
    // Also end at a type code NTFS does not define (0x10 .. 0x100 in steps
    // of 0x10): past it the record is not what it claims to be.
    bool knownTypesOnly = true;
    // Lookups by type return named attributes too (alternate data streams).
    bool namedToo = false;
    int maxAttributes = 4096;
};
// The DeepScan's: records of unknown origin, read past odd type codes.
constexpr AttributeWalk TolerantWalk{false, true, 1024};

// Calls fn(const NtfsAttribute&) for every attribute of the record in order
// until it returns false or the walk ends.
template <typename Fn>
void forEachAttribute(ByteView record, Fn&& fn, const AttributeWalk& walk = {}) {
    size_t off = MftRecordHeader(record).firstAttributeOffset();
    for (int pos = 0; pos < walk.maxAttributes && record.has(off, 8); ++pos) {
        const uint32_t type = record.u32le(off);
        if (type == AttrEnd) break;
        if (walk.knownTypesOnly && (type < 0x10 || type > 0x100 || type % 0x10 != 0)) break;
        const uint32_t length = record.u32le(off + 4);
        if (length == 0 || !record.has(off, length)) break;
        if (!fn(NtfsAttribute{record.sub(off, length), pos})) break;
        off += length;
    }
}

// The unnamed attribute of `type` at position `skip` or later, or an empty
// attribute; named ones (alternate data streams) are never returned, so a
// file's data is always its unnamed data attribute.
NtfsAttribute FindAttribute(ByteView record, uint32_t type, int skip = 0);
// A file's data: the unnamed data attribute for an empty `stream`, else the
// data attribute named `stream` (an alternate data stream), or an empty one.
NtfsAttribute findDataAttribute(ByteView record, std::string_view stream);
// The first attribute of `type` the walk's rules let through.
NtfsAttribute firstAttribute(ByteView record, uint32_t type, const AttributeWalk& walk);

// ------------------------------------------------------------------ attribute values

// $STANDARD_INFORMATION's value.
struct StandardInformation {
    ByteView v;
    uint64_t created() const { return v.u64le(0x00); }  // FILETIME
    uint64_t modified() const { return v.u64le(0x08); }
    uint32_t fileAttributes() const { return v.u32le(0x20); }
    bool directory() const { return (fileAttributes() & 0x10) != 0; }
};

// File name namespaces (FILE_NAME_ATTR.file_name_type).
enum : uint8_t { NamePosix = 0, NameWin32 = 1, NameDos = 2, NameWin32AndDos = 3 };

// $FILE_NAME's value (FILE_NAME_ATTR).
struct FileNameValue {
    ByteView v;
    uint64_t parentReference() const { return v.u64le(0x00); } // record number (48 bits) and sequence (16)
    uint32_t parentRecord() const { return static_cast<uint32_t>(parentReference()); }
    uint8_t nameLength() const { return v.u8(0x40); }           // UTF-16 units
    uint8_t nameSpace() const { return v.u8(0x41); }
    bool nameFits() const { return v.has(0x42, size_t(nameLength()) * 2); }
    // The name in UTF-8 (unpaired surrogates kept as the system keeps them).
    std::string name() const;
};

// Which of a record's names is shown.
enum class NameOrder {
    PosixFirst,  // the MFT scan: the lowest namespace number, POSIX .. Win32-and-DOS
    Win32First,  // the DeepScan: a Win32 name, else a DOS name, else a POSIX one
    Win32OrDos,  // a resident record on its own: a Win32 name, else a DOS name, nothing else
};

// The file name value the order prefers (the first one on a tie) among the
// record's resident file-name attributes whose name fits in the value.
std::optional<FileNameValue> chooseFileName(ByteView record, NameOrder order, const AttributeWalk& walk = {});

// ------------------------------------------------------------------ attribute lists

// One entry of an $ATTRIBUTE_LIST value (ATTR_LIST_ENTRY).
struct AttributeListEntry {
    ByteView e;
    uint32_t type() const { return e.u32le(0x00); }
    uint16_t length() const { return e.u16le(0x04); }
    uint8_t nameLength() const { return e.u8(0x06); }
    int64_t firstVcn() const { return e.i64le(0x08); }
    uint64_t recordReference() const { return e.u64le(0x10); } // mft_reference
    uint32_t record() const { return static_cast<uint32_t>(recordReference()); }
};

// Calls fn(const AttributeListEntry&) for every entry in order until it
// returns false, the end marker, a zero length or the end of the list.
template <typename Fn> void forEachListEntry(ByteView list, Fn&& fn) {
    for (size_t at = 0; list.has(at, 0x18);) {
        const AttributeListEntry entry{list.sub(at)};
        if (entry.type() == AttrEnd || entry.length() == 0) break;
        if (!fn(entry)) break;
        at += entry.length();
    }
}

// Bytes of an attribute list read at most: real lists are a few kilobytes,
// and a lying size must not size a buffer.
constexpr uint64_t MaxAttributeListBytes = 256 * 1024;

// The records that the list names as holding part of the unnamed data
// attribute, in list order, each record once.
std::vector<int64_t> dataRecordsOfList(ByteView list);

// ------------------------------------------------------------------ data runs

// One run of a data-run list: `length` clusters from `vcn`, at `lcn` unless
// the run is sparse.
struct DataRun {
    int64_t vcn = 0;
    int64_t lcn = 0;
    int64_t length = 0;
    bool sparse = false;
};

// The decoded runs of one non-resident attribute ("Data Runs" in the NTFS
// documentation: a header byte whose low nibble sizes the length field and
// whose high nibble sizes the signed LCN delta; 0 ends the list). Decoding
// stops at the end marker, at the end of the bytes, at an entry that does not
// fit, and at a length or offset that makes no sense; what was decoded
// before stays.
class NtfsRunList {
public:
    NtfsRunList() = default;
    explicit NtfsRunList(const NtfsAttribute& attr);
    NtfsRunList(ByteView runs, int64_t firstVcn, int64_t lastVcn);

    // The cluster of `vcn` and the clusters left in its run (from `vcn` on).
    // False when the VCN lies outside first..last VCN or past the last run.
    bool MapVcn(int64_t vcn, int64_t& lcn, int64_t& left, bool& sparse) const;
    const std::vector<DataRun>& runs() const { return m_runs; }
    int64_t firstVcn() const { return m_first; }
    int64_t lastVcn() const { return m_last; }

private:
    std::vector<DataRun> m_runs;
    int64_t m_first = 0;
    int64_t m_last = -1;
};

} // namespace rtv
