#include "common/partition_table.h"

#include "common/fs_kind.h"

#include <set>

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
// records, each holding one partition (relative to itself) and the link to
// the next (relative to the container).
void walkExtended(platform::Device& disk, uint32_t containerLba, uint32_t ss, PartitionTable& t) {
    std::set<uint64_t> visited;
    uint64_t ebr = containerLba;
    int number = 5;
    std::vector<uint8_t> sector;
    for (int step = 0; step < MaxLogicalPartitions; ++step) {
        if (!visited.insert(ebr).second || !readSector(disk, ebr, ss, sector)) return;
        ByteView s(sector.data(), sector.size());
        if (!hasBootSignature(s)) return;
        const MbrEntry logical = readMbrEntry(s, 0);
        const MbrEntry link = readMbrEntry(s, 1);
        if (usable(logical) && !isExtendedType(logical.type)) {
            PartitionEntry p;
            p.Number = number++;
            p.MbrType = logical.type;
            if (extent(ebr + logical.firstLba, logical.sectors, ss, p)) {
                t.Volumes.push_back(p);
                t.Layout.push_back(p);
            }
        }
        if (!usable(link) || !isExtendedType(link.type)) return;
        ebr = uint64_t(containerLba) + link.firstLba;
    }
}

bool readGpt(platform::Device& disk, PartitionTable& t) {
    // The header sits in LBA 1; its sector size is the disk's (512 or 4096).
    std::vector<uint8_t> header;
    uint32_t ss = 0;
    for (uint32_t candidate : {512u, 4096u}) {
        if (readSector(disk, 1, candidate, header) && ByteView(header.data(), header.size()).equals(0, "EFI PART")) {
            ss = candidate;
            break;
        }
    }
    if (ss == 0) return false;
    ByteView h(header.data(), header.size());
    const uint32_t headerSize = h.u32le(12);
    const uint64_t entriesLba = h.u64le(72);
    const uint32_t count = h.u32le(80);
    const uint32_t entrySize = h.u32le(84);
    if (headerSize < 92 || headerSize > ss || entrySize < 128 || entrySize % 8 != 0 || entrySize > 4096 ||
        count == 0 || count > MaxGptEntries || entriesLba < 2)
        return false;
    const auto tableOffset = checkedMul<uint64_t>(entriesLba, ss);
    if (!tableOffset) return false;
    std::vector<uint8_t> table(size_t(count) * entrySize);
    const int64_t got = disk.readAt(*tableOffset, table);
    if (got <= 0) return false;
    ByteView entries(table.data(), static_cast<size_t>(got));
    t.Kind = TableKind::Gpt;
    t.SectorSize = ss;
    for (uint32_t i = 0; i < count; ++i) {
        auto e = entries.exact(size_t(i) * entrySize, entrySize);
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
    if (!readSector(disk, 0, 512, sector0)) return t;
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

} // namespace rtv
