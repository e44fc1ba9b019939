#include "fat/fat_entry.h"

#include "common/records.h"
#include "fat/fat_text.h"

#include <algorithm>
#include <cstring>
#include <span>

namespace rtv {

namespace {

// A directory holds at most 65,536 slots (fatgen103, "FAT Directory Structure").
constexpr uint64_t MaxDirectoryBytes = 65536 * FatEntryBytes;

int64_t daysFromCivil(int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

} // namespace

std::optional<ShortEntry> readShortEntry(ByteView e) {
    if (e.size() < FatEntryBytes) return std::nullopt;
    return ShortEntry{
        .name = e.chars(0, 8),
        .ext = e.chars(8, 3),
        .attributes = e.u8(11),
        .caseFlags = e.u8(12),
        .createdFine = e.u8(13),
        .createdTime = e.u16le(14),
        .createdDate = e.u16le(16),
        .modifiedTime = e.u16le(22),
        .modifiedDate = e.u16le(24),
        .firstCluster = entryFirstCluster(e),
        .size = e.u32le(28),
    };
}

std::optional<LongEntry> readLongEntry(ByteView e) {
    if (e.size() < FatEntryBytes || !isLongEntry(e)) return std::nullopt;
    return LongEntry{.order = e.u8(0), .checksum = e.u8(13), .firstClusterLow = e.u16le(26)};
}

std::u16string longNamePart(ByteView e) {
    // LDIR_Name1 (5 characters), LDIR_Name2 (6), LDIR_Name3 (2).
    static constexpr size_t kOffsets[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
    std::u16string part;
    for (size_t off : kOffsets) {
        const char16_t c = e.u16le(off);
        if (c == 0) break;
        if (c == 0xFFFF) continue;
        part += c;
    }
    return part;
}

uint8_t shortNameChecksum(ByteView e) {
    uint8_t sum = 0;
    for (size_t i = 0; i < 11; ++i) sum = static_cast<uint8_t>(((sum & 1) << 7) + (sum >> 1) + e.u8(i));
    return sum;
}

std::string trimBlanks(std::string_view s) {
    while (!s.empty() && static_cast<unsigned char>(s.front()) <= ' ') s.remove_prefix(1);
    while (!s.empty() && static_cast<unsigned char>(s.back()) <= ' ') s.remove_suffix(1);
    return std::string(s);
}

std::string decodeShortName(ByteView e) {
    auto field = [&](size_t off, size_t len) {
        std::string s(e.chars(off, len));
        s = s.substr(0, s.find('\0'));
        return trimBlanks(s);
    };
    std::string base = field(0, 8);
    const std::string ext = field(8, 3);
    std::string name;
    if (!base.empty() && e.u8(0) == DeletedEntryMark && static_cast<uint8_t>(base[0]) == DeletedEntryMark) {
        // A deleted entry lost its first character.
        base[0] = '_';
    } else if (!base.empty() && e.u8(0) == LeadE5Mark && base[0] == LeadE5Mark) {
        base[0] = static_cast<char>(DeletedEntryMark);
    }
    auto bytes = [](const std::string& s) {
        return std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(s.data()), s.size());
    };
    // Names typed in lower case keep no long name; flags in byte 12 say so.
    const uint8_t caseFlags = e.u8(12);
    auto lower = [](std::string s, bool yes) {
        if (yes)
            for (char& c : s)
                if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return s;
    };
    name = decodeOem(bytes(lower(base, caseFlags & 0x08)));
    if (!ext.empty()) {
        name += '.';
        name += decodeOem(bytes(lower(ext, caseFlags & 0x10)));
    }
    return name;
}

double DosDateTimeToDateTime(uint16_t date, uint16_t time) { return DosDateTimeToDateTime(date, time, 2050); }

double DosDateTimeToDateTime(uint16_t date, uint16_t time, unsigned lastYear) {
    if (date == 0) return 0;
    // Date: day 0..4, month 5..8, years since 1980 9..15; time: 2-second
    // count 0..4, minutes 5..10, hours 11..15.
    const unsigned day = date & 0x1F, month = (date >> 5) & 0x0F, year = (date >> 9) + 1980u;
    static constexpr unsigned kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month == 0 || month > 12 || year > lastYear) return 0;
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    const unsigned monthDays = kDays[month - 1] + (month == 2 && leap ? 1 : 0);
    if (day == 0 || day > monthDays) return 0;
    unsigned seconds = (time & 0x1F) * 2, minutes = (time >> 5) & 0x3F, hours = time >> 11;
    if (seconds > 59 || minutes > 59 || hours > 23) seconds = minutes = hours = 0;
    const double days = double(daysFromCivil(year, month, day) - daysFromCivil(1899, 12, 30));
    return days + (hours * 3600.0 + minutes * 60.0 + seconds) / 86400.0;
}

FatDirReader::FatDirReader(const FatDirSource& source, uint32_t firstCluster, bool deleted)
    : m_source(&source), m_chained(true), m_cluster(firstCluster), m_deleted(deleted) {
    m_seen.insert(firstCluster);
    if (firstCluster > source.LastCluster) m_ended = true;
}

FatDirReader::FatDirReader(const FatDirSource& source, int64_t pos, uint64_t bytes)
    : m_source(&source), m_chained(false), m_rootPos(pos), m_rootBytes(bytes) {}

bool FatDirReader::next(uint8_t* slot) {
    for (;;) {
        if (m_ended) return false;
        if (m_endAfter || m_total >= MaxDirectoryBytes) {
            m_ended = true;
            return false;
        }
        const int64_t pos = (m_chained ? m_source->ClusterPos(m_cluster) : m_rootPos) + m_offset;
        std::memset(slot, 0, FatEntryBytes);
        const FatDirSource::Slot got = m_source->Read(pos, slot);
        if (got == FatDirSource::Slot::Failed) {
            m_ended = true;
            return false;
        }
        SlotCluster = m_chained ? m_cluster : 0;
        SlotOffset = m_offset;
        SlotBytePos = pos;
        advance();
        if (got == FatDirSource::Slot::Read) return true;
        ++m_unreadable;
        std::memset(slot, 0, FatEntryBytes);
    }
}

void FatDirReader::advance() {
    m_offset += FatEntryBytes;
    m_total += FatEntryBytes;
    if (!m_chained) {
        if (m_offset + FatEntryBytes > m_rootBytes) m_endAfter = true;
        return;
    }
    if (m_offset + FatEntryBytes <= m_source->ClusterBytes) return;
    const uint32_t next = m_source->Next(m_cluster, m_deleted);
    // A chain that ends, breaks off, leaves the volume or comes back to a
    // cluster already read ends the directory after this slot.
    if (next < 2 || next > m_source->LastCluster ||
        (m_source->EndOnRevisit ? !m_seen.insert(next).second : next == m_cluster)) {
        m_endAfter = true;
    } else {
        m_cluster = next;
        m_offset = 0;
    }
}

bool nextDirItem(FatDirReader& dir, const FatNameRules& rules, bool deletedDir, FatDirItem& item) {
    if (!dir.next(item.Raw)) return false;
    item.Cluster = item.ShortCluster = dir.SlotCluster;
    item.Offset = item.ShortOffset = dir.SlotOffset;
    item.BytePos = dir.SlotBytePos;
    const ByteView e = item.entry();
    // Every directory but the root begins with its "." entry (fatgen103, "FAT
    // Directory Structure"): a deleted one without it had its first cluster
    // taken by something else.
    if (deletedDir && dir.bytesRead() == FatEntryBytes && trimBlanks(e.chars(0, 8)) != ".") return false;

    if (!isLongEntry(e)) {
        item.Name = decodeShortName(e);
    } else {
        // Long-name slots come last part first, then the short entry. Each
        // part is added reversed and the whole turned round once at the end:
        // a damaged directory can hold thousands of slots in a row, and
        // putting every part in front of the name so far copies it each time.
        std::u16string wide;
        auto addPart = [&wide](ByteView slot) {
            const std::u16string part = longNamePart(slot);
            wide.append(part.rbegin(), part.rend());
        };
        addPart(e);
        const uint8_t checksum = readLongEntry(e)->checksum;
        bool haveShort = false, sameChecksum = true;
        uint8_t slot[FatEntryBytes];
        while (dir.next(slot)) {
            const ByteView l(slot, FatEntryBytes);
            if (!isLongEntry(l)) {
                haveShort = true;
                break;
            }
            sameChecksum &= readLongEntry(l)->checksum == checksum;
            if (rules.JoinLongSlots) addPart(l);
        }
        std::reverse(wide.begin(), wide.end());
        if (!haveShort && rules.NeedShortEntry) return false;
        if (haveShort) {
            std::memcpy(item.Raw, slot, FatEntryBytes);
            item.ShortCluster = dir.SlotCluster;
            item.ShortOffset = dir.SlotOffset;
        }
        // A live entry that took the place of a deleted file keeps the
        // deleted file's long-name slots in front of it; their checksum
        // tells them apart. (A deleted short entry has lost the byte the
        // checksum covers, so its long name is taken as it is.)
        if (rules.MatchChecksum && haveShort && e.u8(0) != DeletedEntryMark &&
            (!sameChecksum || shortNameChecksum(e) != checksum))
            item.Name = decodeShortName(e);
        else
            item.Name = WideToAnsi(wide);
    }
    while (!item.Name.empty() && item.Name.back() == '?') item.Name.pop_back();
    return true;
}

} // namespace rtv
