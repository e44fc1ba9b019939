// How the program reads a disk. Every reader keeps one contract: the sector
// readers here, the volume window (TBuffer), the raw device reader
// (RawRead), the SmartScan stream and the NTFS volume's cluster reads.
//
//   - A read returns a ReadResult: the bytes delivered from the start of the
//     destination, and why it stopped if it did not deliver them all.
//   - Whole: every byte asked for is there. Sectors that cannot be read
//     arrive as zeros among them; they are reported to the caller, counted
//     in the running tally below and in the thread's unreadable tally, and
//     never asked for again in this run. A bad sector never shortens a read.
//   - End: the device, or the volume the reader is bound to, ends inside
//     the request. The bytes before the end are delivered. The end is not an
//     error and is not reported, save once per volume window whose device
//     ends before the volume does (an image cut short); a caller that needed
//     the bytes decides what it means.
//   - Refused: nothing was read, because there was nothing to read from (no
//     device open) or the request lies outside any device (a negative
//     offset, a size past what the reader can address).
//   - Past `delivered` the destination holds zeros, whatever the outcome:
//     no caller ever takes stale bytes for data.
//
// Only the probes that tell what a device holds (its partition table, its
// file system, a volume's geometry) read the platform device directly: a
// sector or a table that does not come whole makes them answer "unknown",
// and nothing is retried or remembered for them.
//
// A failed device read is tried again in smaller pieces (halves, down to
// single sectors), so only the sectors that really cannot be read are lost.
#pragma once

#include "platform/device.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace rtv {

// [begin, end) byte offsets within a delivered buffer.
struct ByteRange {
    size_t begin = 0;
    size_t end = 0;
};

enum class ReadStop : uint8_t { Whole, End, Refused };

struct ReadResult {
    size_t delivered = 0; // bytes placed in the destination, from its start
    ReadStop stop = ReadStop::Refused;

    bool whole() const { return stop == ReadStop::Whole; }
    // Whole when `delivered` reaches `wanted`, else End.
    static ReadResult upTo(size_t delivered, size_t wanted) {
        return {delivered, delivered >= wanted ? ReadStop::Whole : ReadStop::End};
    }
    static ReadResult refused() { return {}; }
};

// Zeros `dst` past what `r` delivered; returns `r`.
ReadResult zeroPastDelivered(ReadResult r, std::span<uint8_t> dst);

// The sector readers' result: the contract's, with where the unreadable
// sectors lie.
struct CarefulRead : ReadResult {
    size_t unreadable = 0;           // of them, bytes of unreadable sectors (zeros)
    std::vector<ByteRange> bad;      // where those lie, in order
    bool newBad = false;             // sectors found unreadable by this very read
};

// Reads dst.size() bytes at `offset` of `device` (Whole or End). `deviceKey` names the device
// for the memory of bad sectors (its open name); `sectorSize` is the smallest
// piece a failed read is split into (0: 512).
CarefulRead readCarefully(platform::Device& device, const std::string& deviceKey, uint64_t offset,
                          std::span<uint8_t> dst, uint32_t sectorSize);

// Distinct sectors found unreadable since the program started (or since
// forgetBadSectors), over all devices.
uint64_t UnreadableSectorCount();
// Forgets every remembered bad sector (tests; a drive list rebuilt anew),
// and the notices below.
void forgetBadSectors();

// True the first time `notice` is asked for in a run: what readers say
// once per device however many of them meet it (a device shorter than its
// volume, a boot sector read from its copy).
bool firstNotice(const std::string& notice);

// Bytes of zeros handed out in place of unreadable sectors on this thread,
// counted by the readers as they pass bytes to their callers. A writer or a
// loader takes a tally around its reads to learn how much of what it got
// could not be read.
uint64_t unreadableBytesDelivered();
void noteUnreadableBytes(uint64_t bytes);

class UnreadableTally {
public:
    UnreadableTally() : m_start(unreadableBytesDelivered()) {}
    uint64_t bytes() const { return unreadableBytesDelivered() - m_start; }

private:
    uint64_t m_start;
};

// The unreadable bytes of `bad` that fall inside [from, from + count).
uint64_t badBytesWithin(const std::vector<ByteRange>& bad, size_t from, size_t count);

} // namespace rtv
