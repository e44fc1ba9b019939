/*
 * Decodes exFAT directory entry sets and their timestamps. parseExfatEntrySet checks a set in
 * order: the File entry type, the secondary count, the in-use state shared by every secondary, the
 * stream, the name entries and then the checksum. Only a set that passes every check has its
 * fields copied out; otherwise the first failed check is reported. exfatSetChecksum is the
 * checksum that parse compares. ExfatTimestamp turns a stored DOS stamp into the program's
 * date-time and its offset byte into minutes.
 */
#include "exfat/exfat_entry.h"

#include "common/records.h"
#include "fat/fat_entry.h"

namespace rtv {

double ExfatTimestamp::localDateTime() const {
    // The year field's whole range: 1980 to 2107.
    const double base = DosDateTimeToDateTime(uint16_t(Stamp >> 16), uint16_t(Stamp & 0xFFFF), 1980 + 127);
    // With no valid date the result stays 0 instead of gaining the 10 ms fraction.
    if (base == 0) return 0;
    // The DOS time counts in two-second steps, and this field adds the rest: 150 adds 1.5 s, which
    // is 150 / 100 / 86400 days. Values above 199 are out of range and count as 0.
    const unsigned tenMs = TenMs <= 199 ? TenMs : 0;
    return base + tenMs / 100.0 / 86400.0;
}

std::optional<int> ExfatTimestamp::utcOffsetMinutes() const {
    if (!(UtcOffset & 0x80)) return std::nullopt;
    // Seven-bit two's complement count of quarter hours.
    const int quarters = (UtcOffset & 0x40) ? int(UtcOffset & 0x7F) - 128 : int(UtcOffset & 0x7F);
    return quarters * 15;
}

uint16_t exfatSetChecksum(ByteView set, bool asInUse) {
    uint16_t sum = 0;
    for (size_t i = 0; i < set.size(); ++i) {
        // Bytes 2 and 3 of the File entry hold the stored checksum itself.
        if (i == 2 || i == 3) continue;
        uint8_t b = set.u8(i);
        // Each slot's type byte is at a multiple of 32. A deleted 0x05 counts as 0x85 here, and a
        // deleted 0xC1 counts as 0xC1.
        if (asInUse && i % ExfatEntryBytes == 0) b |= ExfatEntryInUse;
        // The 16-bit sum is rotated right by one bit, then the byte is added.
        sum = uint16_t(((sum & 1) ? 0x8000 : 0) + (sum >> 1) + b);
    }
    return sum;
}

ExfatSetParse parseExfatEntrySet(ByteView slots) {
    // A refused set takes one slot, so the caller steps past only the first slot and tries the
    // next.
    auto fail = [](ExfatSetProblem p) { return ExfatSetParse{std::nullopt, p, 1}; };
    if (!slots.has(0, ExfatEntryBytes)) return fail(ExfatSetProblem::Truncated);
    const uint8_t type = slots.u8(0);
    // OR-ing in the in-use bit lets both a live 0x85 and a deleted 0x05 through.
    if ((type | ExfatEntryInUse) != ExfatEntryFile) return fail(ExfatSetProblem::NotAFile);
    const uint8_t inUse = type & ExfatEntryInUse;

    ExfatEntrySet s;
    s.Deleted = !inUse;
    s.SecondaryCount = slots.u8(1);
    // The stream and at least one name entry; at most 18 (the stream and the
    // 17 name entries of a 255-unit name).
    if (s.SecondaryCount < 2 || s.SecondaryCount > 18) return fail(ExfatSetProblem::BadSecondaryCount);
    const size_t entries = size_t(s.SecondaryCount) + 1;
    // The whole set must lie in `slots`: a SecondaryCount of 2 needs 96 bytes.
    const auto setBytes = slots.exact(0, entries * ExfatEntryBytes);
    if (!setBytes) return fail(ExfatSetProblem::Truncated);
    const ByteView set = *setBytes;

    for (size_t i = 1; i < entries; ++i) {
        const uint8_t t = set.u8(i * ExfatEntryBytes);
        // Every secondary is a secondary (bit 6) and shares the File entry's state.
        if (!(t & 0x40)) return fail(ExfatSetProblem::BadSecondaryCount);
        if ((t & ExfatEntryInUse) != inUse) return fail(ExfatSetProblem::MixedState);
    }

    const ByteView stream = set.sub(ExfatEntryBytes, ExfatEntryBytes);
    if ((stream.u8(0) | ExfatEntryInUse) != ExfatEntryStream) return fail(ExfatSetProblem::NoStream);
    const uint32_t nameLength = stream.u8(3);
    // The name needs this many 15-unit entries, rounded up (a 16-unit name needs 2), and they must
    // fit in the slots after the File and Stream entries.
    const size_t nameEntries = (nameLength + ExfatNameUnitsPerEntry - 1) / ExfatNameUnitsPerEntry;
    if (nameLength == 0 || nameEntries > entries - 2) return fail(ExfatSetProblem::BadNameLength);

    std::u16string name;
    name.reserve(nameLength);
    for (size_t e = 0; e < nameEntries; ++e) {
        const ByteView slot = set.sub((2 + e) * ExfatEntryBytes, ExfatEntryBytes);
        if ((slot.u8(0) | ExfatEntryInUse) != ExfatEntryName) return fail(ExfatSetProblem::BadNameEntry);
        // Units of the last name entry past nameLength are not taken.
        for (size_t k = 0; k < ExfatNameUnitsPerEntry && name.size() < nameLength; ++k)
            name.push_back(char16_t(slot.u16le(2 + 2 * k)));
    }

    const uint16_t stored = set.u16le(2);
    // The checksum runs only after the structure checks, so `set` covers exactly the set's slots.
    if (exfatSetChecksum(set, true) != stored) return fail(ExfatSetProblem::ChecksumMismatch);

    s.Attributes = set.u16le(4);
    // The three stamps sit at offsets 8, 12 and 16, their 10 ms parts at 20 and 21, and their UTC
    // offsets at 22, 23 and 24.
    s.Created = {set.u32le(8), set.u8(20), set.u8(22)};
    s.Modified = {set.u32le(12), set.u8(21), set.u8(23)};
    s.Accessed = {set.u32le(16), 0, set.u8(24)};
    s.StreamFlags = stream.u8(1);
    s.NameHash = stream.u16le(4);
    s.ValidDataLength = stream.u64le(8);
    s.FirstCluster = stream.u32le(20);
    s.DataLength = stream.u64le(24);
    s.Name = WideToAnsi(name);
    return {std::move(s), ExfatSetProblem::None, entries};
}

} // namespace rtv
