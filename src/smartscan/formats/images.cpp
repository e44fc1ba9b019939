// Picture formats: JPEG, BMP, PNG, GIF and TIFF.
#include "smartscan/formats/format_common.h"

#include "common/byte_view.h"

#include <algorithm>
#include <vector>

namespace rtv::smart {
namespace {

// Bytes an end finder has collected so far; emptied before and after each
// call, its memory kept for the next.
struct Collected {
    std::vector<uint8_t> bytes;
    explicit Collected(std::vector<uint8_t>& b) : bytes(std::move(b)), home(b) { bytes.clear(); }
    ~Collected() {
        bytes.clear();
        home = std::move(bytes);
    }
    int64_t size() const { return static_cast<int64_t>(bytes.size()); }
    // Appends the reader's next piece; returns how many bytes arrived.
    int64_t append(PieceReader& reader) {
        const size_t before = bytes.size();
        bytes.resize(before + static_cast<size_t>(reader.nextSize()));
        const int64_t got = reader.read(bytes.data() + before);
        bytes.resize(before + static_cast<size_t>(got));
        return got;
    }
    std::vector<uint8_t>& home;
};

std::vector<uint8_t> g_jpegBuffer, g_pngBuffer, g_gifBuffer;

// The allocation stop as the stream sees it at `position`.
bool stoppedAt(TCurrentDiskStream& s, int64_t position) {
    s.Seek(position);
    return s.AllocationStop();
}

void reject(int64_t& size, int32_t& valid) {
    size = 0;
    valid = 0;
}

// ---- JPEG ----------------------------------------------------------------

bool jpegIsHeader(TCurrentDiskStream&, const uint8_t* b, int64_t len) {
    return len >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF;
}

void jpegFindEnd(TCurrentDiskStream& s, int32_t, int64_t& size, TScanThread* thread, int64_t& headerOffset,
                 int32_t& valid) {
    reject(size, valid);
    headerOffset = 0;
    const int64_t h = s.Position();
    Collected c(g_jpegBuffer);
    Responsiveness r(thread);
    int64_t limit = 16 * MiB;
    bool inScan = false;
    bool lengthPending = false; // a segment length whose bytes had not arrived yet
    int64_t p = 0;              // walk position within the collected bytes
    PieceReader reader(s, h, 4 * MiB);
    for (;;) {
        if (reader.atChunkStart()) {
            if (c.size() >= limit || stoppedAt(s, h + c.size())) return;
            r.tick();
        }
        if (c.append(reader) == 0) return;
        const uint8_t* b = c.bytes.data();
        const int64_t n = c.size();
        // The walk looks at two bytes at a time; a pair cut by the end of what
        // has been read waits for the next chunk.
        while (p + 1 < n) {
            if (lengthPending) {
                p += (b[p] << 8) | b[p + 1];
                lengthPending = false;
                continue;
            }
            const uint8_t m0 = b[p], m1 = b[p + 1];
            if (m0 == 0xFF && m1 == 0xD8) {
                p += 2;
                continue;
            }
            if (m0 == 0xFF && m1 == 0xC0 && !inScan && p + 9 < n) {
                // A baseline frame: a file of h x w pixels is not larger than
                // its raw samples.
                const int64_t height = (b[p + 5] << 8) | b[p + 6];
                const int64_t width = (b[p + 7] << 8) | b[p + 8];
                limit = std::min(limit, height * width * 3);
            }
            if (m0 == 0xFF && m1 == 0xD9 && inScan) {
                p += 2;
                if (p + 1 < n && b[p] == 0xFF && (b[p + 1] >> 4) >= 0xC) {
                    inScan = false; // another marker follows: not the end
                    continue;
                }
                size = p + 2; // the two bytes after the end marker go with the file
                valid = 100;
                return;
            }
            if (m0 == 0xFF && m1 == 0xDA) {
                inScan = true;
                p += 2;
                continue;
            }
            if (inScan) {
                p += 1;
                continue;
            }
            p += 2;
            lengthPending = true;
        }
    }
}

// ---- BMP -----------------------------------------------------------------

bool bmpIsHeader(TCurrentDiskStream&, const uint8_t* b, int64_t len) { return startsWith(b, len, "BM"); }

void bmpFindEnd(TCurrentDiskStream& s, int32_t, int64_t& size, TScanThread*, int64_t& headerOffset,
                int32_t& valid) {
    reject(size, valid);
    headerOffset = 0;
    uint8_t sector[512];
    if (s.AllocationStop() || s.ReadAt(s.Position(), sector, 512) < 512) return;
    const ByteView v(sector, 512);
    const int64_t fileSize = v.u32le(2);
    const int32_t width = v.i32le(18), height = v.i32le(22);
    if (fileSize == 0 || fileSize > 0x2000000) return;
    if (width < 1 || width > 10000 || height < 1 || height > 10000) return;
    size = fileSize;
    valid = 100;
}

// ---- PNG and GIF: a fixed trailer searched from the header on -------------

// Reads chunks of `chunk` bytes from the header while the collected size is
// `below` (or at most, when `atMost`) the limit, and returns the offset of the
// first `trailer` in them, or -1.
int64_t searchTrailer(TCurrentDiskStream& s, TScanThread* thread, std::vector<uint8_t>& buffer,
                      std::string_view trailer, int64_t chunk, int64_t limit, bool atMost) {
    const int64_t h = s.Position();
    Collected c(buffer);
    Responsiveness r(thread);
    const int64_t overlap = static_cast<int64_t>(trailer.size()) - 1;
    PieceReader reader(s, h, chunk);
    for (;;) {
        if (reader.atChunkStart()) {
            if (!(atMost ? c.size() <= limit : c.size() < limit)) return -1;
            if (stoppedAt(s, h + c.size())) return -1;
            r.tick();
        }
        const int64_t before = c.size();
        if (c.append(reader) == 0) return -1;
        // Start a little before the new bytes so a trailer cut by the chunk
        // boundary is still seen.
        const int64_t at = findBytes(c.bytes.data(), c.size(), trailer, std::max<int64_t>(0, before - overlap));
        if (at >= 0) return at;
    }
}

bool pngIsHeader(TCurrentDiskStream&, const uint8_t* b, int64_t len) {
    return startsWith(b, len, std::string_view("\x89PNG\r\n\x1A\n", 8));
}

void pngFindEnd(TCurrentDiskStream& s, int32_t, int64_t& size, TScanThread* thread, int64_t& headerOffset,
                int32_t& valid) {
    reject(size, valid);
    headerOffset = 0;
    uint8_t sector[512];
    if (s.ReadAt(s.Position(), sector, 512) < 512) return;
    const ByteView v(sector, 512);
    int64_t width = 0, height = 0;
    if (v.equals(12, "IHDR")) {
        width = v.u16be(18);
        height = v.u16be(22);
    }
    if (width < 1 || width > 10000 || height < 1 || height > 10000) return;
    const int64_t at = searchTrailer(s, thread, g_pngBuffer, "IEND", MiB, 16 * MiB, false);
    if (at < 0) return;
    size = at + 8;
    valid = 100;
}

bool gifIsHeader(TCurrentDiskStream&, const uint8_t* b, int64_t len) { return startsWith(b, len, "GIF8"); }

void gifFindEnd(TCurrentDiskStream& s, int32_t, int64_t& size, TScanThread* thread, int64_t& headerOffset,
                int32_t& valid) {
    reject(size, valid);
    headerOffset = 0;
    uint8_t sector[512];
    if (s.ReadAt(s.Position(), sector, 512) < 512) return;
    const ByteView v(sector, 512);
    const int64_t width = v.u16le(6), height = v.u16le(8);
    if (width < 1 || width > 10000 || height < 1 || height > 10000) return;
    const int64_t at =
        searchTrailer(s, thread, g_gifBuffer, std::string_view("\x00\x3B\x00\x00", 4), MiB, 0x7FFFFF, true);
    if (at < 0) return;
    size = at + 2;
    valid = 100;
}

// ---- TIFF ----------------------------------------------------------------

bool tiffIsHeader(TCurrentDiskStream&, const uint8_t* b, int64_t len) {
    return startsWith(b, len, std::string_view("II*\0", 4)) || startsWith(b, len, std::string_view("MM\0*", 4));
}

void tiffFindEnd(TCurrentDiskStream& s, int32_t, int64_t& size, TScanThread* thread, int64_t& headerOffset,
                 int32_t& valid) {
    reject(size, valid);
    headerOffset = 0;
    constexpr int64_t Limit = 0x8000000;
    // A directory chain that loops would never end: no real file has this many.
    constexpr int MaxDirectories = 65536;
    const int64_t h = s.Position();
    uint8_t first[512];
    if (s.ReadAt(h, first, 512) < 512) return;
    const bool big = first[0] == 'M';
    auto u16 = [big](ByteView v, size_t off) { return big ? v.u16be(off) : v.u16le(off); };
    auto u32 = [big](ByteView v, size_t off) { return big ? v.u32be(off) : v.u32le(off); };

    // Two sectors, so that a field crossing a sector boundary is read whole.
    uint8_t window[1024];
    int64_t windowAt = -1, windowLen = 0, position = h;
    auto fieldAt = [&](int64_t offset, size_t width, uint32_t& value) {
        const int64_t sector = h + offset / 512 * 512;
        const int64_t within = offset % 512;
        const int64_t need = within + static_cast<int64_t>(width) > 512 ? 1024 : 512;
        if (sector != windowAt || windowLen < need) {
            windowLen = s.ReadAt(sector, window, need);
            windowAt = sector;
            if (windowLen < need) {
                windowAt = -1;
                return false;
            }
        }
        position = sector + need;
        const ByteView v(window, static_cast<size_t>(windowLen));
        value = width == 2 ? u16(v, within) : u32(v, within);
        return true;
    };

    Responsiveness r(thread);
    int64_t b = u32(ByteView(first, 512), 4);
    uint32_t count = 0;
    for (int dirs = 0;; ++dirs) {
        if (dirs >= MaxDirectories || stoppedAt(s, position)) return;
        r.tick();
        if (b % 2 != 0) return;
        if (!fieldAt(b, 2, count)) return;
        const int64_t m = b + int64_t(count) * 12 + 2;
        uint32_t e = 0;
        if (!fieldAt(m, 4, e)) return;
        if (e == 0) break;
        if (e <= Limit && position <= h + Limit) {
            b = e;
            continue;
        }
        return;
    }
    const int64_t size0 = position - h;
    const int64_t sectors = (int64_t(count) * 12 + 6 + 511) / 512 + 1;
    std::vector<uint8_t> dir(static_cast<size_t>(sectors * 512));
    if (s.ReadAt(h + b / 512 * 512, dir.data(), sectors * 512) < sectors * 512) return;
    const ByteView v(dir.data(), dir.size());
    int64_t eMax = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const size_t entry = static_cast<size_t>(b % 512 + 2 + int64_t(i) * 12);
        const uint32_t type = u16(v, entry + 2);
        const int64_t n = u32(v, entry + 4), value = u32(v, entry + 8);
        int64_t end = 0;
        switch (type) {
        case 0: end = 0; break;
        case 3: case 8: end = value + 2 * n; break;
        case 4: case 9: case 11: end = value + 4 * n; break;
        case 5: case 10: case 12: end = value + 8 * n; break;
        default: end = type > 12 ? 0 : value + n; break;
        }
        if (end < Limit) eMax = std::max(eMax, end);
    }
    size = std::max(size0, eMax);
    valid = 100;
}

} // namespace

void registerImageFormats() {
    TSmartFilterInfo f;
    f.IsHeader = jpegIsHeader;
    f.FindEnd = jpegFindEnd;
    f.Description = "JPEG/JPG images";
    f.FormatId = 1;
    f.MaxSize = 0x1000000;
    f.SkipFound = true;
    f.Extension = "JPG";
    f.Extensions = {"JPG", "JPEG"};
    f.Group = GroupImages;
    f.FirstBytes = "\xFF";
    RegisterSmartFilter(f);

    f.IsHeader = bmpIsHeader;
    f.FindEnd = bmpFindEnd;
    f.Description = "BMP images";
    f.FormatId = 2;
    f.MaxSize = 0x2000000;
    f.SkipFound = false;
    f.Extension = "BMP";
    f.Extensions = {"BMP"};
    f.FirstBytes = "B";
    RegisterSmartFilter(f);

    f.IsHeader = pngIsHeader;
    f.FindEnd = pngFindEnd;
    f.Description = "PNG images";
    f.FormatId = 3;
    f.MaxSize = 0x1000000;
    f.SkipFound = true;
    f.Extension = "PNG";
    f.Extensions = {"PNG"};
    f.FirstBytes = "\x89";
    RegisterSmartFilter(f);

    f.IsHeader = gifIsHeader;
    f.FindEnd = gifFindEnd;
    f.Description = "GIF images";
    f.FormatId = 4;
    f.MaxSize = 0x800000;
    f.SkipFound = true;
    f.Extension = "GIF";
    f.Extensions = {"GIF"};
    f.FirstBytes = "G";
    RegisterSmartFilter(f);

    f.IsHeader = tiffIsHeader;
    f.FindEnd = tiffFindEnd;
    f.Description = "TIF images (partial support)";
    f.FormatId = 5;
    f.MaxSize = 0x8000000;
    f.SkipFound = false;
    f.Extension = "TIF";
    f.Extensions = {"TIF"};
    f.FirstBytes = "IM";
    RegisterSmartFilter(f);
}

} // namespace rtv::smart
