// Directory entries of FAT12, FAT16 and FAT32 as Microsoft's FAT
// specification (fatgen103) lays them out: the 32-byte short entry of its
// section "FAT Directory Structure" and the long-name slots of "FAT Long
// Directory Entries". And the one directory reader that the FAT engine and
// the DeepScan share; each of them says how its slots come off the disk.
#pragma once

#include "common/byte_view.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

namespace rtv {

constexpr size_t FatEntryBytes = 32;

// DIR_Attr bits (fatgen103, "FAT Directory Structure").
constexpr uint8_t AttrReadOnly = 0x01, AttrHidden = 0x02, AttrSystem = 0x04, AttrLabel = 0x08,
                  AttrDirectory = 0x10, AttrArchive = 0x20;
// ATTR_LONG_NAME: read-only, hidden, system and volume label together mark a
// long-name slot (fatgen103, "FAT Long Directory Entries").
constexpr uint8_t AttrLongName = AttrReadOnly | AttrHidden | AttrSystem | AttrLabel;
// DIR_Name[0]: 0xE5 marks a free entry, which is what deleting a file leaves;
// 0x05 stands for a real lead byte 0xE5 (fatgen103, "FAT Directory Structure").
constexpr uint8_t DeletedEntryMark = 0xE5, LeadE5Mark = 0x05;

// The first cluster of a short entry: DIR_FstClusHI (offset 20) above
// DIR_FstClusLO (offset 26). FAT12 and FAT16 keep the high word 0.
inline uint32_t entryFirstCluster(ByteView e) { return uint32_t(e.u16le(20)) << 16 | e.u16le(26); }

// A short directory entry: 32 bytes, little-endian.
struct ShortEntry {
    std::string_view name;       // DIR_Name[0..7], padded with blanks
    std::string_view ext;        // DIR_Name[8..10]
    uint8_t attributes = 0;      // DIR_Attr
    uint8_t caseFlags = 0;       // DIR_NTRes: 0x08 base, 0x10 extension shown in lower case
    uint8_t createdFine = 0;     // DIR_CrtTimeTenth
    uint16_t createdTime = 0;    // DIR_CrtTime
    uint16_t createdDate = 0;    // DIR_CrtDate
    uint16_t modifiedTime = 0;   // DIR_WrtTime
    uint16_t modifiedDate = 0;   // DIR_WrtDate
    uint32_t firstCluster = 0;
    uint32_t size = 0;           // DIR_FileSize

    uint8_t lead() const { return name.empty() ? 0 : static_cast<uint8_t>(name.front()); }
    bool deleted() const { return lead() == DeletedEntryMark; }
};
std::optional<ShortEntry> readShortEntry(ByteView e);

inline bool isLongEntry(ByteView e) { return e.u8(11) == AttrLongName; }

// A long-name slot: 13 UTF-16 characters of the name, the last part first on
// the disk, each slot carrying the checksum of the short entry after them.
struct LongEntry {
    uint8_t order = 0;           // LDIR_Ord; 0x40 marks the last part
    uint8_t checksum = 0;        // LDIR_Chksum
    uint16_t firstClusterLow = 0; // LDIR_FstClusLO, 0 in every real slot
};
std::optional<LongEntry> readLongEntry(ByteView e);

// The 13 characters of one long-name slot, up to a NUL, padding dropped.
std::u16string longNamePart(ByteView entry);
// The checksum of an 8.3 name that its long-name slots carry (fatgen103,
// "FAT Long Directory Entries", ChkSum()).
uint8_t shortNameChecksum(ByteView entry);
// Name of an 8.3 entry: base and extension, blanks trimmed, decoded from the
// OEM code page; a deleted entry's first byte reads "_".
std::string decodeShortName(ByteView entry);
// A DOS date and time (fatgen103, "Date and Time Formats") as a local
// date-time value (days since 1899-12-30); 0 when the date is 0 or invalid.
// FAT dates past 2050 are taken for damage.
double DosDateTimeToDateTime(uint16_t date, uint16_t time);
// The same with the last year believed given: the seven-bit year field
// reaches 2107, which exFAT's stamps use in full.
double DosDateTimeToDateTime(uint16_t date, uint16_t time, unsigned lastYear);
// Blanks and control bytes trimmed from both ends.
std::string trimBlanks(std::string_view s);

// How a directory's slots come off the disk.
struct FatDirSource {
    enum class Slot { Read, Unreadable, Failed };
    uint64_t ClusterBytes = 0;
    // A chain naming a cluster past this one ends.
    uint32_t LastCluster = 0;
    // A chain that comes back to any cluster it read ends there; otherwise
    // only one that names its own cluster as the next.
    bool EndOnRevisit = true;
    std::function<int64_t(uint32_t cluster)> ClusterPos;
    // Reads the 32 bytes at `pos`. Unreadable: the slot lies in a sector
    // that could not be read. Failed: nothing more can be read.
    std::function<Slot(int64_t pos, uint8_t* slot)> Read;
    // The next cluster of a directory's chain; `deletedDir` says the
    // directory itself was deleted (its chain is free in the table).
    std::function<uint32_t(uint32_t cluster, bool deletedDir)> Next;
};

// Reads a directory slot by slot: cluster by cluster through the table for
// a chained directory, or the fixed root of FAT12/FAT16. At most 65,536
// slots: no directory holds more (fatgen103, "FAT Directory Structure").
class FatDirReader {
public:
    // A directory whose clusters chain from `firstCluster`.
    FatDirReader(const FatDirSource& source, uint32_t firstCluster, bool deleted);
    // The fixed root directory of FAT12/FAT16: `bytes` bytes from `pos`.
    FatDirReader(const FatDirSource& source, int64_t pos, uint64_t bytes);

    // Reads the next 32 bytes into `slot`; false when the directory has
    // ended. Slots in unreadable sectors are stepped over: their zeros would
    // read as the directory's end and lose every entry after them.
    bool next(uint8_t* slot);
    uint64_t bytesRead() const { return m_total; }
    // Slots stepped over because their sectors could not be read.
    uint64_t unreadableSlots() const { return m_unreadable; }

    // Where the slot just read lies: its cluster (0 in the fixed root), its
    // offset there and its byte position.
    uint32_t SlotCluster = 0;
    uint32_t SlotOffset = 0;
    int64_t SlotBytePos = 0;

private:
    void advance();

    const FatDirSource* m_source;
    bool m_chained;
    // A chained directory: the cluster being read, the ones read before, and
    // whether the directory was deleted (the table no longer holds its chain).
    uint32_t m_cluster = 0;
    std::unordered_set<uint32_t> m_seen;
    bool m_deleted = false;
    // The fixed root: where it lies and its size.
    int64_t m_rootPos = 0;
    uint64_t m_rootBytes = 0;
    // Offset in the cluster (or the root), bytes read in all.
    uint32_t m_offset = 0;
    uint64_t m_total = 0;
    uint64_t m_unreadable = 0;
    bool m_endAfter = false, m_ended = false;
};

// One entry of a directory with its name: a short entry alone, or the slots
// of a long name and the short entry after them.
struct FatDirItem {
    uint8_t Raw[FatEntryBytes] = {}; // the short entry (the last slot read when a long name has none)
    std::string Name;                // trailing '?' (characters without a mapping) dropped
    uint32_t Cluster = 0, Offset = 0; // where the item's first slot lies
    int64_t BytePos = 0;
    uint32_t ShortCluster = 0, ShortOffset = 0; // where its short entry lies

    ByteView entry() const { return ByteView(Raw, FatEntryBytes); }
};

// How the slots of a long name are joined to a name.
struct FatNameRules {
    // A live short entry whose checksum its long-name slots do not carry
    // took the place of a deleted file and keeps its own short name.
    bool MatchChecksum = true;
    // All slots make the name; otherwise only the first one read.
    bool JoinLongSlots = true;
    // A long name without a short entry after it ends the directory.
    bool NeedShortEntry = false;
};

// The next item of `dir`. In a deleted directory whose first slot is no "."
// entry the cluster has been reused, and nothing is read from it.
bool nextDirItem(FatDirReader& dir, const FatNameRules& rules, bool deletedDir, FatDirItem& item);

} // namespace rtv
