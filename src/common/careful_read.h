// Reading a failing disk. A read that fails is tried again in smaller pieces
// (halves, down to single sectors), so only the sectors that really cannot
// be read are lost; those read as zeros, are remembered for the rest of the
// run (a second request never waits on them again) and are counted. Every
// sector reader goes through here, so every engine and writer gets the same
// contract:
//   - the bytes up to the device's end are always delivered (read, or zeros
//     in place of unreadable sectors); only the device's end shortens a read;
//   - the unreadable bytes among them are reported to the caller and to the
//     running tally below.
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

struct CarefulRead {
    size_t delivered = 0;            // bytes placed in the buffer, from its start
    size_t unreadable = 0;           // of them, bytes of unreadable sectors (zeros)
    std::vector<ByteRange> bad;      // where those lie, in order
    bool newBad = false;             // sectors found unreadable by this very read
};

// Reads dst.size() bytes at `offset` of `device`. `deviceKey` names the device
// for the memory of bad sectors (its open name); `sectorSize` is the smallest
// piece a failed read is split into (0: 512).
CarefulRead readCarefully(platform::Device& device, const std::string& deviceKey, uint64_t offset,
                          std::span<uint8_t> dst, uint32_t sectorSize);

// Distinct sectors found unreadable since the program started (or since
// forgetBadSectors), over all devices.
uint64_t UnreadableSectorCount();
// Forgets every remembered bad sector (tests; a drive list rebuilt anew).
void forgetBadSectors();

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
