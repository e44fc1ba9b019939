// ARJ, RAR (the 4.x block format) and 7z archives.
#include "smartscan/formats/format_common.h"

#include "common/byte_view.h"
#include "common/status.h"

#include <vector>

namespace rtv::smart {
namespace {

// ---- ARJ -----------------------------------------------------------------

bool arjIsHeader(TCurrentDiskStream&, const uint8_t* b, int64_t len) {
    const ByteView v(b, static_cast<size_t>(len));
    return len >= 32 && v.u16le(0) == 0xEA60 && v.u16le(2) <= 2600 && v.u8(10) == 2;
}

void arjFindEnd(TCurrentDiskStream& s, int32_t, int64_t& size, TScanThread* thread, int64_t& headerOffset,
                int32_t& valid) {
    size = 0;
    valid = 0;
    headerOffset = 0;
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

bool rarIsHeader(TCurrentDiskStream&, const uint8_t* b, int64_t len) {
    return len >= 11 && startsWith(b, len, std::string_view("Rar!\x1A\x07\x00", 7));
}

void rarFindEnd(TCurrentDiskStream& s, int32_t, int64_t& size, TScanThread* thread, int64_t& headerOffset,
                int32_t& valid) {
    size = 0;
    valid = 0;
    headerOffset = 0;
    const int64_t h = s.Position();
    // The first read is small and each read again doubles, up to 4 MiB: most
    // archives end long before.
    int64_t piece = 64 * KiB;
    std::vector<uint8_t> buf(static_cast<size_t>(chunkAt(s, h, piece)));
    int64_t got = s.ReadAt(h, buf.data(), static_cast<int64_t>(buf.size()));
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
            got = s.ReadAt(h + base, buf.data(), static_cast<int64_t>(buf.size()));
            // Near the end of the drive a block may still not be all there.
            if (got < 512 || total - base + 11 > got) return;
        }
    }
}

// ---- 7z ------------------------------------------------------------------

bool sevenZipIsHeader(TCurrentDiskStream&, const uint8_t* b, int64_t len) {
    return len >= 36 && startsWith(b, len, std::string_view("7z\xBC\xAF\x27\x1C", 6));
}

void sevenZipFindEnd(TCurrentDiskStream& s, int32_t, int64_t& size, TScanThread*, int64_t& headerOffset,
                     int32_t& valid) {
    size = 0;
    valid = 0;
    headerOffset = 0;
    if (s.AllocationStop()) return;
    uint8_t head[4096];
    const int64_t got = s.ReadAt(s.Position(), head, 4096);
    if (got < 36) return;
    const ByteView v(head, static_cast<size_t>(got));
    const auto end = checkedAdd<uint64_t>(v.u64le(12), v.u64le(20));
    const auto total = end ? checkedAdd<uint64_t>(*end, 32) : std::nullopt;
    if (!total || *total > uint64_t(INT64_MAX)) return;
    size = static_cast<int64_t>(*total);
    valid = 100;
}

} // namespace

void registerArchiveFormats() {
    TSmartFilterInfo f;
    f.Group = GroupArchives;

    f.IsHeader = arjIsHeader;
    f.FindEnd = arjFindEnd;
    f.Description = "ARJ archives";
    f.FormatId = 16;
    f.MaxSize = 0x8000000;
    f.SkipFound = true;
    f.Extension = "ARJ";
    f.Extensions = {"ARJ"};
    f.FirstBytes = "\x60";
    RegisterSmartFilter(f);

    f.IsHeader = rarIsHeader;
    f.FindEnd = rarFindEnd;
    f.Description = "RAR archives";
    f.FormatId = 17;
    f.MaxSize = SmartUnlimited;
    f.SkipFound = true;
    f.Extension = "RAR";
    f.Extensions = {"RAR"};
    f.FirstBytes = "R";
    RegisterSmartFilter(f);

    f.IsHeader = sevenZipIsHeader;
    f.FindEnd = sevenZipFindEnd;
    f.Description = "7z archives";
    f.FormatId = 18;
    f.MaxSize = SmartUnlimited;
    f.SkipFound = false;
    f.Extension = "7Z";
    f.Extensions = {"7Z"};
    f.FirstBytes = "7";
    RegisterSmartFilter(f);
}

} // namespace rtv::smart
