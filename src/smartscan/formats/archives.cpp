// ARJ, RAR (the 4.x block format) and 7z archives.
#include "smartscan/formats/format_common.h"

#include "common/byte_view.h"
#include "common/status.h"

#include <vector>

namespace rtv::smart {
namespace {

// ---- ARJ -----------------------------------------------------------------
// ARJ's technical notes: every header begins with the id 60 EA and the basic
// header size (at most 2600); the main header's file type (at 10) is 2; an
// id with a size of 0 ends the archive.

bool arjIsHeader(TCurrentDiskStream&, const uint8_t* b, int64_t len) {
    const ByteView v(b, static_cast<size_t>(len));
    return len >= 32 && v.u16le(0) == 0xEA60 && v.u16le(2) <= 2600 && v.u8(10) == 2;
}

void arjFindEnd(TCurrentDiskStream& s, int32_t, int64_t& size, TScanThread* thread, int64_t& headerOffset,
                int32_t& valid) {
    const std::string_view endHeader("\x60\xEA\x00\x00", 4);
    SlidingWindow window(s, thread, 4 * MiB, static_cast<int64_t>(endHeader.size()) - 1, 0x8000000);
    while (window.next()) {
        const int64_t at = findBytes(window.data(), window.size(), endHeader);
        if (at >= 0) {
            size = window.origin() + at + 4;
            valid = 100;
            return;
        }
    }
}

// ---- RAR -----------------------------------------------------------------
// The RAR 2.x-4.x technical notes: blocks of HEAD_CRC, HEAD_TYPE (72 marker
// to 7A), HEAD_FLAGS and HEAD_SIZE; with flag 8000 an ADD_SIZE of data
// follows the header. The end-of-archive block 7B is fixed: CRC 3DC4,
// flags 4000, size 7.

bool rarIsHeader(TCurrentDiskStream&, const uint8_t* b, int64_t len) {
    return len >= 11 && startsWith(b, len, std::string_view("Rar!\x1A\x07\x00", 7));
}

void rarFindEnd(TCurrentDiskStream& s, int32_t, int64_t& size, TScanThread* thread, int64_t& headerOffset,
                int32_t& valid) {
    const int64_t h = s.Position();
    // The first read is small and each read again doubles, up to 4 MiB: most
    // archives end long before.
    int64_t piece = 64 * KiB;
    std::vector<uint8_t> buf(static_cast<size_t>(chunkAt(s, h, piece)));
    int64_t got = int64_t(s.ReadAt(h, buf.data(), static_cast<int64_t>(buf.size())).delivered);
    if (got < 512) return;
    Responsiveness r(thread);
    int64_t total = 0; // the walk's distance from the header
    int64_t base = 0;  // distance from the header of buf[0]
    for (;;) {
        s.Seek(h + total);
        if (s.AllocationStop() || StopRequested) return;
        const ByteView b(buf.data() + (total - base), static_cast<size_t>(got - (total - base)));
        const uint8_t type = b.u8(2);
        const uint16_t flags = b.u16le(3);
        const uint16_t headerSize = b.u16le(5);
        if (type == 0x7B) {
            if (b.u16le(0) != 0x3DC4 || flags != 0x4000 || headerSize != 7) return;
            size = total + headerSize;
            valid = 100;
            return;
        }
        if (type < 0x72 || type > 0x7A) return;
        int64_t blockSize = headerSize;
        if (flags & 0x8000) blockSize += b.u32le(7);
        if (blockSize == 0) return;
        total += blockSize;
        if (total - base + 11 > got) {
            r.tick();
            base = total / 512 * 512;
            piece = std::min<int64_t>(piece * 2, 4 * MiB);
            buf.resize(static_cast<size_t>(chunkAt(s, h + base, piece)));
            got = int64_t(s.ReadAt(h + base, buf.data(), static_cast<int64_t>(buf.size())).delivered);
            // Near the end of the drive a block may still not be all there.
            if (got < 512 || total - base + 11 > got) return;
        }
    }
}

// ---- 7z ------------------------------------------------------------------
// The 7z format description's signature header: 6 signature bytes, version,
// start header CRC, then NextHeaderOffset and NextHeaderSize (8 bytes each,
// at 12 and 20) counted from the end of this 32-byte header.

bool sevenZipIsHeader(TCurrentDiskStream&, const uint8_t* b, int64_t len) {
    return len >= 36 && startsWith(b, len, std::string_view("7z\xBC\xAF\x27\x1C", 6));
}

void sevenZipFindEnd(TCurrentDiskStream& s, int32_t, int64_t& size, TScanThread*, int64_t& headerOffset,
                     int32_t& valid) {
    if (s.AllocationStop()) return;
    uint8_t head[4096];
    const int64_t got = int64_t(s.ReadAt(s.Position(), head, 4096).delivered);
    if (got < 36) return;
    const ByteView v(head, static_cast<size_t>(got));
    const auto end = checkedAdd<uint64_t>(v.u64le(12), v.u64le(20));
    const auto total = end ? checkedAdd<uint64_t>(*end, 32) : std::nullopt;
    if (!total || *total > uint64_t(INT64_MAX)) return;
    size = static_cast<int64_t>(*total);
    valid = 100;
}

constexpr TSmartFilterInfo kArchiveFormats[] = {
    // number, description, extension, extensions, group, largest size, skip found, first bytes, header test, end finder
    {16, "ARJ archives", "ARJ", "ARJ",      GroupArchives, 128 * MiB,      true,  "\x60", arjIsHeader,      arjFindEnd},
    {17, "RAR archives", "RAR", "RAR",      GroupArchives, SmartUnlimited, true,  "R",    rarIsHeader,      rarFindEnd},
    {18, "7z archives",  "7Z",  "7Z",       GroupArchives, SmartUnlimited, false, "7",    sevenZipIsHeader, sevenZipFindEnd},
};
static_assert(wellFormed(kArchiveFormats));

} // namespace

std::span<const TSmartFilterInfo> archiveFormats() { return kArchiveFormats; }

} // namespace rtv::smart
