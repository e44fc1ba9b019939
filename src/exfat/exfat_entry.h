// exFAT directory entries: 32-byte slots whose first byte is the entry type
// (bit 7 in use, bit 6 secondary, bit 5 benign, bits 0..4 the type code). A
// file is an entry set: the File entry (0x85), its Stream Extension (0xC0)
// and 1..17 File Name entries (0xC1) of 15 UTF-16 units each, guarded by a
// 16-bit checksum over the whole set. Deleting a file clears bit 7 of every
// entry of its set (0x05, 0x40, 0x41) and leaves the rest as it was.
#pragma once

#include "common/byte_view.h"

#include <cstdint>
#include <optional>
#include <string>

namespace rtv {

constexpr size_t ExfatEntryBytes = 32;

enum : uint8_t {
    ExfatEntryEndOfDirectory = 0x00,
    ExfatEntryBitmap = 0x81,
    ExfatEntryUpcase = 0x82,
    ExfatEntryLabel = 0x83,
    ExfatEntryFile = 0x85,
    ExfatEntryStream = 0xC0,
    ExfatEntryName = 0xC1,
    ExfatEntryInUse = 0x80,
};

enum : uint16_t {
    ExfatAttrReadOnly = 0x01,
    ExfatAttrHidden = 0x02,
    ExfatAttrSystem = 0x04,
    ExfatAttrDirectory = 0x10,
    ExfatAttrArchive = 0x20,
};

// Stream Extension flags.
enum : uint8_t {
    ExfatStreamAllocationPossible = 0x01,
    ExfatStreamNoFatChain = 0x02,
};

constexpr uint32_t ExfatMaxNameUnits = 255;
constexpr uint32_t ExfatNameUnitsPerEntry = 15;

// A timestamp as stored: the DOS date (high half) and time (low half) in
// local time, the 10-millisecond part (0..199, adding up to two seconds),
// and the offset from UTC in 15-minute steps (bit 7: the offset is valid).
struct ExfatTimestamp {
    uint32_t Stamp = 0;
    uint8_t TenMs = 0;
    uint8_t UtcOffset = 0;

    // The local time as days since 1899-12-30 (the program's date-time), 0
    // when the stamp holds no valid date.
    double localDateTime() const;
    // Minutes east of UTC, when the stamp records its offset.
    std::optional<int> utcOffsetMinutes() const;
};

struct ExfatEntrySet {
    bool Deleted = false;
    uint8_t SecondaryCount = 0;
    uint16_t Attributes = 0;
    ExfatTimestamp Created, Modified, Accessed; // Accessed has no 10 ms part
    uint8_t StreamFlags = 0;
    uint16_t NameHash = 0;
    uint64_t ValidDataLength = 0;
    uint64_t DataLength = 0;
    uint32_t FirstCluster = 0;
    std::string Name; // UTF-8

    bool isFolder() const { return Attributes & ExfatAttrDirectory; }
    bool noFatChain() const { return StreamFlags & ExfatStreamNoFatChain; }
    // Bytes of the file that hold data; what lies past them reads as zeros.
    uint64_t validBytes() const { return ValidDataLength < DataLength ? ValidDataLength : DataLength; }
};

enum class ExfatSetProblem {
    None,
    NotAFile,         // the first slot is no File entry (live or deleted)
    Truncated,        // the set runs past the bytes given
    BadSecondaryCount,
    NoStream,         // the first secondary is no Stream Extension
    BadNameLength,    // 0, above 255, or more than the File Name entries hold
    BadNameEntry,     // a slot that should hold part of the name does not
    MixedState,       // some entries of the set in use, others not
    ChecksumMismatch,
};

struct ExfatSetParse {
    std::optional<ExfatEntrySet> set;
    ExfatSetProblem problem = ExfatSetProblem::None;
    size_t entries = 1; // slots the set takes (1 when refused)
};

// The set checksum of `set` ((SecondaryCount + 1) x 32 bytes), skipping the
// checksum field itself. With `asInUse`, every type byte counts with bit 7
// set, as it was when the checksum was written: a deleted set checks out
// against its stored value that way.
uint16_t exfatSetChecksum(ByteView set, bool asInUse);

// Parses the entry set that starts at the first slot of `slots`.
ExfatSetParse parseExfatEntrySet(ByteView slots);

} // namespace rtv
