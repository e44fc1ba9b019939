#include "common/partition_table.h"

#include "common/file_system.h"
#include "common/fs_kind.h"

#include <set>

#include <zlib.h>

namespace rtv {

namespace {

constexpr size_t MbrEntries = 446;
constexpr uint8_t GptProtective = 0xEE;

bool readSector(platform::Device& disk, uint64_t lba, uint32_t sectorSize, std::vector<uint8_t>& out) {
    const auto offset = checkedMul<uint64_t>(lba, sectorSize);
    if (!offset) return false;
    out.assign(sectorSize, 0);
    return disk.readAt(*offset, out) == static_cast<int64_t>(sectorSize);
}

bool hasBootSignature(ByteView s) { return s.u8(510) == 0x55 && s.u8(511) == 0xAA; }

// One 16-byte MBR entry.
struct MbrEntry {
    uint8_t status;
    uint8_t type;
    uint32_t firstLba;
    uint32_t sectors;
};

MbrEntry readMbrEntry(ByteView sector, int slot) {
    ByteView e = sector.sub(MbrEntries + size_t(slot) * 16, 16);
    return MbrEntry{
        .status = e.u8(0),
        .type = e.u8(4),
        .firstLba = e.u32le(8),
        .sectors = e.u32le(12),
    };
}

bool usable(const MbrEntry& e) { return e.type != 0 && e.sectors != 0; }

// Bytes of `sectors` sectors at `lba`, or false when they do not fit 63 bits.
bool extent(uint64_t lba, uint64_t sectors, uint32_t sectorSize, PartitionEntry& p) {
    const auto off = checkedMul<uint64_t>(lba, sectorSize);
    const auto len = checkedMul<uint64_t>(sectors, sectorSize);
    if (!off || !len || *off > uint64_t(INT64_MAX) || *len > uint64_t(INT64_MAX) - *off) return false;
    p.Offset = static_cast<int64_t>(*off);
    p.Length = static_cast<int64_t>(*len);
    return true;
}

// The logical partitions of an extended container: a chain of extended boot
// records. Any of a record's four slots may hold a partition (relative to the
// record itself) or the link to the next record (relative to the container);
// Windows writes one of each in slots 0 and 1, other tools fill more slots.
void walkExtended(platform::Device& disk, uint32_t containerLba, uint32_t ss, PartitionTable& t) {
    std::set<uint64_t> visited;
    std::vector<uint64_t> pending{containerLba};
    int number = 5;
    std::vector<uint8_t> sector;
    for (int step = 0; step < MaxLogicalPartitions && !pending.empty(); ++step) {
        const uint64_t ebr = pending.front();
        pending.erase(pending.begin());
        if (!visited.insert(ebr).second || !readSector(disk, ebr, ss, sector)) continue;
        ByteView s(sector.data(), sector.size());
        if (!hasBootSignature(s)) continue;
        for (int slot = 0; slot < 4; ++slot) {
            const MbrEntry e = readMbrEntry(s, slot);
            if (!usable(e)) continue;
            if (isExtendedType(e.type)) {
                if (pending.size() < size_t(MaxLogicalPartitions)) pending.push_back(uint64_t(containerLba) + e.firstLba);
                continue;
            }
            if (number - 5 >= MaxLogicalPartitions) return;
            PartitionEntry p;
            p.Number = number++;
            p.MbrType = e.type;
            if (extent(ebr + e.firstLba, e.sectors, ss, p)) {
                t.Volumes.push_back(p);
                t.Layout.push_back(p);
            }
        }
    }
}

constexpr uint64_t GptHeaderMinSize = 92;

// One GPT header with its entry array, both checked against their CRCs.
struct GptCopy {
    uint64_t entriesLba = 0;
    uint32_t count = 0;
    uint32_t entrySize = 0;
    uint64_t alternateLba = 0;
    std::vector<uint8_t> entries;
};

enum class GptCheck { Missing, BadHeader, BadEntries, Good };

// Reads the header at `lba` and its entry array. Missing: no signature;
// BadHeader: a signature but the header fails its CRC or its fields make no
// sense; BadEntries: the header is sound but its array is unreadable or
// fails the array CRC.
GptCheck readGptCopy(platform::Device& disk, uint64_t lba, uint32_t ss, GptCopy& out) {
    std::vector<uint8_t> header;
    if (!readSector(disk, lba, ss, header)) return GptCheck::Missing;
    ByteView h(header.data(), header.size());
    if (!h.equals(0, "EFI PART")) return GptCheck::Missing;
    const uint32_t headerSize = h.u32le(12);
    if (headerSize < GptHeaderMinSize || headerSize > ss) return GptCheck::BadHeader;
    std::vector<uint8_t> copy(header.begin(), header.begin() + headerSize);
    std::fill_n(copy.begin() + 16, 4, 0); // the CRC is taken with its own field zeroed
    if (crc32(0, copy.data(), static_cast<uInt>(copy.size())) != h.u32le(16)) return GptCheck::BadHeader;
    out.alternateLba = h.u64le(32);
    out.entriesLba = h.u64le(72);
    out.count = h.u32le(80);
    out.entrySize = h.u32le(84);
    if (out.entrySize < 128 || out.entrySize % 8 != 0 || out.entrySize > 4096 || out.count == 0 ||
        out.count > MaxGptEntries || out.entriesLba < 2)
        return GptCheck::BadHeader;
    const auto tableOffset = checkedMul<uint64_t>(out.entriesLba, ss);
    if (!tableOffset) return GptCheck::BadHeader;
    out.entries.assign(size_t(out.count) * out.entrySize, 0);
    if (disk.readAt(*tableOffset, out.entries) != static_cast<int64_t>(out.entries.size())) return GptCheck::BadEntries;
    if (crc32(0, out.entries.data(), static_cast<uInt>(out.entries.size())) != h.u32le(88)) return GptCheck::BadEntries;
    return GptCheck::Good;
}

// The GUID partition table: the primary copy at LBA 1 when it passes its
// checks, else the backup at the disk's last sector (or where the primary
// says the backup is). Its sector size is the disk's (512 or 4096).
bool readGpt(platform::Device& disk, PartitionTable& t) {
    GptCopy chosen;
    uint32_t ss = 0;
    for (uint32_t candidate : {512u, 4096u}) {
        GptCopy primary;
        const GptCheck p = readGptCopy(disk, 1, candidate, primary);
        if (p == GptCheck::Good) {
            chosen = std::move(primary);
            ss = candidate;
            break;
        }
        std::vector<uint64_t> backups;
        if (disk.size() / candidate >= 2) backups.push_back(disk.size() / candidate - 1);
        if (p == GptCheck::BadEntries && primary.alternateLba > 1) backups.push_back(primary.alternateLba);
        GptCopy backup;
        bool found = false;
        for (uint64_t lba : backups)
            if (readGptCopy(disk, lba, candidate, backup) == GptCheck::Good) {
                found = true;
                break;
            }
        if (found) {
            chosen = std::move(backup);
            ss = candidate;
            break;
        }
    }
    if (ss == 0) return false;
    ByteView entries(chosen.entries.data(), chosen.entries.size());
    t.Kind = TableKind::Gpt;
    t.SectorSize = ss;
    for (uint32_t i = 0; i < chosen.count; ++i) {
        auto e = entries.exact(size_t(i) * chosen.entrySize, chosen.entrySize);
        if (!e) break;
        bool unused = true;
        for (size_t k = 0; k < 16; ++k) unused = unused && e->u8(k) == 0;
        if (unused) continue;
        const uint64_t first = e->u64le(32);
        const uint64_t last = e->u64le(40);
        if (first == 0 || last < first) continue;
        PartitionEntry p;
        p.Number = static_cast<int>(i + 1);
        if (!extent(first, last - first + 1, ss, p)) continue;
        t.Volumes.push_back(p);
        t.Layout.push_back(p);
    }
    return true;
}

} // namespace

bool isExtendedType(uint8_t type) { return type == 0x05 || type == 0x0F || type == 0x85; }

PartitionTable readPartitionTable(platform::Device& disk) {
    PartitionTable t;
    std::vector<uint8_t> sector0;
    if (!readSector(disk, 0, 512, sector0)) {
        // The protective MBR of a GPT disk is only a marker: the table
        // itself lies behind it, with its backup at the disk's end.
        if (readGpt(disk, t)) return t;
        t.Unreadable = disk.size() > 512;
        return t;
    }
    ByteView s(sector0.data(), sector0.size());
    if (!hasBootSignature(s)) return t;
    // A volume boot record in sector 0: a file system without a table.
    if (!bootSectorFsName(s).empty()) return t;

    MbrEntry entries[4];
    bool any = false, protective = false;
    for (int i = 0; i < 4; ++i) {
        entries[i] = readMbrEntry(s, i);
        if (entries[i].status != 0x00 && entries[i].status != 0x80) return t; // boot code, not a table
        if (!usable(entries[i])) continue;
        if (entries[i].firstLba == 0) return t;
        any = true;
        protective = protective || entries[i].type == GptProtective;
    }
    if (!any) return t;
    if (protective && readGpt(disk, t)) return t;

    t.Kind = TableKind::Mbr;
    for (int i = 0; i < 4; ++i) {
        const MbrEntry& e = entries[i];
        if (!usable(e) || e.type == GptProtective) continue;
        PartitionEntry p;
        p.Number = i + 1;
        p.MbrType = e.type;
        if (!extent(e.firstLba, e.sectors, 512, p)) continue;
        t.Layout.push_back(p);
        if (isExtendedType(e.type))
            walkExtended(disk, e.firstLba, 512, t);
        else
            t.Volumes.push_back(p);
    }
    return t;
}

std::vector<PartitionEntry> findVolumesByBootSectors(platform::Device& disk, uint64_t maxProbes) {
    constexpr uint64_t Mib = 1024 * 1024;
    std::vector<PartitionEntry> found;
    const uint64_t size = disk.size();
    uint64_t probes = 0;
    uint64_t at = 63 * 512;
    while (at + 512 <= size && probes < maxProbes) {
        ++probes;
        std::vector<uint8_t> sector;
        const std::string fs =
            readSector(disk, at / 512, 512, sector) ? bootSectorFsName(ByteView(sector.data(), sector.size())) : "";
        uint64_t length = 0;
        if (fs == "NTFS") {
            // The sectors it counts and the backup boot sector after them.
            length = checkedMul<uint64_t>(ByteView(sector.data(), sector.size()).u64le(0x28) + 1, 512).value_or(0);
        } else if (!fs.empty()) {
            const ByteView b(sector.data(), sector.size());
            const uint64_t sectors = b.u16le(0x13) ? b.u16le(0x13) : b.u32le(0x20);
            length = sectors * b.u16le(0x0B);
        }
        if (length > 0) {
            PartitionEntry p;
            p.Number = int(found.size()) + 1;
            p.Offset = int64_t(at);
            p.Length = int64_t(std::min(length, size - at));
            found.push_back(p);
            at = (at + uint64_t(p.Length) + Mib - 1) / Mib * Mib; // the first boundary after it
        } else {
            at = (at / Mib + 1) * Mib; // the next boundary
        }
    }
    return found;
}

} // namespace rtv
