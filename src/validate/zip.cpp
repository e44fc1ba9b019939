// ZIP archives and the office packages built on them (APPNOTE.TXT): the
// end record names the central directory; every directory entry names a
// local header that must stand where it says, with data whose CRC-32, once
// stored or inflated, is the one recorded. A member that fails tells where
// foreign data lies: at or before the end of its data.
#include "validate/validators.h"

#include <algorithm>
#include <optional>
#include <vector>

#include <zlib.h>

namespace rtv::check {
namespace {

constexpr uint32_t kLocalHeader = 0x04034B50, kDirEntry = 0x02014B50, kEndRecord = 0x06054B50;

// The end record: the last one in the final 64 KiB + 22 bytes.
std::optional<size_t> findEndRecord(ByteView b) {
    if (b.size() < 22) return std::nullopt;
    const size_t lowest = b.size() > 22 + 0xFFFF ? b.size() - 22 - 0xFFFF : 0;
    for (size_t p = b.size() - 22 + 1; p-- > lowest;)
        if (b.u32le(p) == kEndRecord && p + 22 + b.u16le(p + 20) == b.size()) return p;
    return std::nullopt;
}

// The CRC-32 of a member's data as stored (method 0) or deflated (8); nullopt
// when the data does not inflate or another method leaves it unknown.
std::optional<uint32_t> memberCrc(ByteView data, uint16_t method, uint64_t expectedSize, bool& known) {
    known = true;
    if (method == 0) return uint32_t(crc32(0, data.data(), uInt(data.size())));
    if (method != 8) {
        known = false;
        return std::nullopt;
    }
    z_stream z{};
    if (inflateInit2(&z, -MAX_WBITS) != Z_OK) return std::nullopt;
    std::vector<uint8_t> out(64 * 1024);
    z.next_in = const_cast<Bytef*>(data.data());
    z.avail_in = uInt(data.size());
    uLong crc = crc32(0, nullptr, 0);
    uint64_t total = 0;
    int rc = Z_OK;
    while (rc == Z_OK) {
        z.next_out = out.data();
        z.avail_out = uInt(out.size());
        rc = inflate(&z, Z_NO_FLUSH);
        const size_t produced = out.size() - z.avail_out;
        crc = crc32(crc, out.data(), uInt(produced));
        total += produced;
        if (rc == Z_OK && produced == 0 && z.avail_in == 0) break; // cut short
        if (total > expectedSize) break;
    }
    inflateEnd(&z);
    if (rc != Z_STREAM_END || total != expectedSize) return std::nullopt;
    return uint32_t(crc);
}

} // namespace

ValidationResult zip(ByteView b) {
    if (b.u32le(0) != kLocalHeader) return {};
    const std::optional<size_t> end = findEndRecord(b);
    if (!end) return invalidAt(int64_t(b.size()));
    const uint16_t entries = b.u16le(*end + 10);
    const uint32_t dirSize = b.u32le(*end + 12), dirOffset = b.u32le(*end + 16);
    // ZIP64 archives keep their numbers elsewhere: the members are still
    // checked below through what the directory holds when it can be found.
    if (dirOffset == 0xFFFFFFFF || uint64_t(dirOffset) + dirSize > *end) return invalidAt(int64_t(*end) + 22);
    // Each member: where its local header starts, where its data ends,
    // and whether it held.
    struct Member {
        uint64_t local, end;
        bool ok;
    };
    std::vector<Member> members;
    bool directoryOk = true;
    size_t p = dirOffset;
    for (uint32_t i = 0; i < entries; ++i) {
        if (b.u32le(p) != kDirEntry || !b.has(p, 46)) {
            directoryOk = false;
            break;
        }
        const uint16_t method = b.u16le(p + 10);
        const uint32_t crc = b.u32le(p + 16), packed = b.u32le(p + 20), size = b.u32le(p + 24);
        const uint32_t local = b.u32le(p + 42);
        p += 46 + size_t(b.u16le(p + 28)) + b.u16le(p + 30) + b.u16le(p + 32);
        if (packed == 0xFFFFFFFF || size == 0xFFFFFFFF || local == 0xFFFFFFFF) continue;
        if (b.u32le(local) != kLocalHeader) {
            members.push_back({local, uint64_t(local) + 4, false});
            continue;
        }
        const uint64_t data = uint64_t(local) + 30 + b.u16le(local + 26) + b.u16le(local + 28);
        if (!b.has(data, packed) || data + packed > dirOffset) {
            members.push_back({local, data + packed, false});
            continue;
        }
        bool known = true;
        // Encrypted members: the CRC is of the plain text.
        const std::optional<uint32_t> got =
            b.u16le(local + 6) & 1 ? std::nullopt : memberCrc(b.sub(data, packed), method, size, known);
        members.push_back({local, data + packed, !known || (b.u16le(local + 6) & 1) || got == crc});
    }
    if (directoryOk && p != uint64_t(dirOffset) + dirSize) directoryOk = false;
    // In the order they lie in: the first member that fails is where the
    // foreign data is, after every member before it that held.
    std::sort(members.begin(), members.end(), [](const Member& x, const Member& y) { return x.local < y.local; });
    uint64_t intact = 0;
    for (const Member& m : members) {
        if (!m.ok) return invalidAt(int64_t(std::min<uint64_t>(m.end, b.size())), int64_t(intact));
        intact = m.end;
    }
    if (!directoryOk) return invalidAt(int64_t(*end) + 22, int64_t(intact));
    return valid(b);
}

} // namespace rtv::check
