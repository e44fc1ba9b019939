// Picture formats: JPEG, BMP, PNG, GIF and TIFF, and the RAW photos built on TIFF.
#include "smartscan/formats/format_common.h"

#include "common/byte_view.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <unordered_set>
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

// The allocation stop as the stream sees it at `position`.
bool stoppedAt(TCurrentDiskStream& s, int64_t position) {
    s.Seek(position);
    return s.AllocationStop();
}

// Pictures wider or taller than this many pixels are not believed.
bool plausiblePicture(int64_t width, int64_t height) {
    return width >= 1 && width <= 10000 && height >= 1 && height <= 10000;
}

// ---- JPEG ----------------------------------------------------------------
// Markers and segments as ITU-T T.81 Annex B gives them: SOI FFD8, then
// segments of a marker and a two-byte big-endian length that counts itself,
// the entropy-coded data after SOS FFDA, and EOI FFD9 (Table B.1).

bool jpegIsHeader(TCurrentDiskStream&, const uint8_t* b, int64_t len) {
    return len >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF;
}

void jpegFindEnd(TCurrentDiskStream& s, int32_t, int64_t& size, TScanThread* thread, int64_t& headerOffset,
                 int32_t& valid) {
    const int64_t h = s.Position();
    Collected c(SmartRunState.jpegBuffer);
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
                // A baseline frame (SOF0, T.81 B.2.2: length, precision,
                // lines Y, samples per line X): a file of h x w pixels is
                // not larger than its raw samples.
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
                size = p; // the file ends with its end marker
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

// The Exif APP1 segment (Exif 2.3 section 4.5.4: "Exif" 0 0, then a TIFF
// structure) among the segments before the first scan.
double jpegFileDate(TCurrentDiskStream& s, int64_t size) {
    std::vector<uint8_t> head(static_cast<size_t>(std::min<int64_t>(size, 128 * KiB)));
    const int64_t got = int64_t(s.ReadAt(s.Position(), head.data(), int64_t(head.size())).delivered);
    const ByteView v(head.data(), static_cast<size_t>(got));
    for (size_t p = 2; v.has(p, 4) && v.u8(p) == 0xFF && v.u8(p + 1) != 0xDA;) {
        const size_t length = v.u16be(p + 2);
        if (v.u8(p + 1) == 0xE1 && length > 8 && v.has(p + 4, length - 2) && v.equals(p + 4, std::string_view("Exif\0\0", 6)))
            return exifDateOriginal(ByteView(head.data() + p + 10, length - 8));
        p += 2 + length;
    }
    return noFileDate();
}

// ---- BMP -----------------------------------------------------------------
// BITMAPFILEHEADER (bfType "BM", bfSize at 2) and BITMAPINFOHEADER after it
// (biWidth at 18, biHeight at 22), as Microsoft's bitmap documentation
// declares them.

bool bmpIsHeader(TCurrentDiskStream&, const uint8_t* b, int64_t len) { return startsWith(b, len, "BM"); }

void bmpFindEnd(TCurrentDiskStream& s, int32_t, int64_t& size, TScanThread*, int64_t& headerOffset,
                int32_t& valid) {
    uint8_t sector[512];
    if (s.AllocationStop() || !s.ReadAt(s.Position(), sector, 512).whole()) return;
    const ByteView v(sector, 512);
    const int64_t fileSize = v.u32le(2);
    const int32_t width = v.i32le(18), height = v.i32le(22);
    if (fileSize == 0 || fileSize > 0x2000000) return;
    if (!plausiblePicture(width, height)) return;
    size = fileSize;
    valid = 100;
}

// ---- PNG: its end chunk searched from the header on -------------------------
// The PNG specification: the 8-byte signature (5.2), IHDR first with width
// and height as 4-byte big-endian numbers (11.2.2), IEND last (11.2.5),
// followed by its 4-byte CRC.

// Reads chunks of `chunk` bytes from the header while the collected size is
// below the limit, and returns the offset of the first `trailer` in them, or
// -1.
int64_t searchTrailer(TCurrentDiskStream& s, TScanThread* thread, std::vector<uint8_t>& buffer,
                      std::string_view trailer, int64_t chunk, int64_t limit) {
    const int64_t h = s.Position();
    Collected c(buffer);
    Responsiveness r(thread);
    const int64_t overlap = static_cast<int64_t>(trailer.size()) - 1;
    PieceReader reader(s, h, chunk);
    for (;;) {
        if (reader.atChunkStart()) {
            if (c.size() >= limit) return -1;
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
    uint8_t sector[512];
    if (!s.ReadAt(s.Position(), sector, 512).whole()) return;
    const ByteView v(sector, 512);
    int64_t width = 0, height = 0;
    if (v.equals(12, "IHDR")) {
        width = v.u16be(18);
        height = v.u16be(22);
    }
    if (!plausiblePicture(width, height)) return;
    const int64_t at = searchTrailer(s, thread, SmartRunState.pngBuffer, "IEND", MiB, 16 * MiB);
    if (at < 0) return;
    size = at + 8;
    valid = 100;
}

// ---- GIF: its blocks walked up to the trailer --------------------------------
// The blocks of the GIF89a specification; section numbers are its own.

bool gifIsHeader(TCurrentDiskStream&, const uint8_t* b, int64_t len) { return startsWith(b, len, "GIF8"); }

// The bytes from the header on, read in 1 MiB chunks as far as the walk over
// them asks, with the allocation stop before each chunk.
class GifBytes {
public:
    GifBytes(TCurrentDiskStream& s, TScanThread* thread, std::vector<uint8_t>& buffer, int64_t limit)
        : m_s(s), m_h(s.Position()), m_c(buffer), m_r(thread), m_reader(s, m_h, MiB), m_limit(limit) {}
    // Makes the bytes [0, end) available; false beyond the limit, at the end
    // of the device and on the allocation stop.
    bool have(int64_t end) {
        if (end > m_limit) return false;
        while (m_c.size() < end) {
            if (m_reader.atChunkStart()) {
                if (stoppedAt(m_s, m_h + m_c.size())) return false;
                m_r.tick();
            }
            if (m_c.append(m_reader) == 0) return false;
        }
        return true;
    }
    uint8_t at(int64_t i) const { return m_c.bytes[static_cast<size_t>(i)]; }

private:
    TCurrentDiskStream& m_s;
    int64_t m_h;
    Collected m_c;
    Responsiveness m_r;
    PieceReader m_reader;
    int64_t m_limit;
};

// Walks a GIF's blocks: header, logical screen descriptor and its colour
// table, then extensions and images, each followed by data sub-blocks, up to
// the trailer. Returns the size up to and including the trailer, or -1 when
// the bytes stop making sense as a GIF.
int64_t walkGif(GifBytes& b) {
    // Data sub-blocks (15): a length byte and that many bytes, until the
    // block terminator, a length of 0 (16).
    auto subBlocks = [&b](int64_t p) -> int64_t {
        for (;;) {
            if (!b.have(p + 1)) return -1;
            const int64_t n = b.at(p);
            p += 1 + n;
            if (n == 0) return p;
        }
    };
    // 2 to the (bits + 1) colours of 3 bytes each.
    auto colourTable = [](uint8_t packed) -> int64_t { return packed & 0x80 ? int64_t(3) << ((packed & 7) + 1) : 0; };

    // Header (17) and logical screen descriptor (18), then the global colour
    // table (19) its packed field announces.
    if (!b.have(13)) return -1;
    if (!((b.at(4) == '7' || b.at(4) == '9') && b.at(5) == 'a')) return -1;
    int64_t p = 13 + colourTable(b.at(10));
    for (;;) {
        if (!b.have(p + 1)) return -1;
        switch (b.at(p)) {
        case 0x3B: // trailer (27)
            return p + 1;
        case 0x21: // extension (23-26): label, then its sub-blocks
            p = subBlocks(p + 2);
            break;
        case 0x2C: { // image descriptor (20), local colour table (21), LZW code size and data (22)
            if (!b.have(p + 10)) return -1;
            p += 10 + colourTable(b.at(p + 9));
            if (!b.have(p + 1)) return -1;
            const uint8_t codeSize = b.at(p);
            if (codeSize < 1 || codeSize > 11) return -1;
            p = subBlocks(p + 1);
            break;
        }
        default:
            return -1;
        }
        if (p < 0) return -1;
    }
}

void gifFindEnd(TCurrentDiskStream& s, int32_t, int64_t& size, TScanThread* thread, int64_t& headerOffset,
                int32_t& valid) {
    uint8_t sector[512];
    if (!s.ReadAt(s.Position(), sector, 512).whole()) return;
    const ByteView v(sector, 512);
    const int64_t width = v.u16le(6), height = v.u16le(8);
    if (!plausiblePicture(width, height)) return;
    GifBytes bytes(s, thread, SmartRunState.gifBuffer, 0x800000);
    const int64_t end = walkGif(bytes);
    if (end < 0) return;
    size = end;
    valid = 100;
}

// ---- TIFF ----------------------------------------------------------------
// TIFF 6.0 section 2: an 8-byte header ("II" or "MM", 42, the offset of the
// first IFD), IFDs of a count, 12-byte entries and the next IFD's offset,
// values longer than 4 bytes stored at the offset the entry holds.

bool tiffMagic(const uint8_t* b, int64_t len) {
    return startsWith(b, len, std::string_view("II*\0", 4)) || startsWith(b, len, std::string_view("MM\0*", 4));
}

// ---- RAW photos built on TIFF --------------------------------------------
// Most cameras' RAW files are TIFF files: the header and the directory chain
// are TIFF's, so the TIFF end finder walks them. What tells them apart is
// a magic of their own (Olympus "IIRO", Panasonic "IIU"), Canon's "CR" 2 after
// the header, the DNGVersion tag (50706, the DNG specification), or the
// camera maker (the Make tag, 271) in the first directory.

enum class TiffKind { None, Tif, Dng, Cr2, Nef, Arw, Orf, Rw2, Pef };

struct Maker {
    std::string_view make;
    TiffKind kind;
};
constexpr Maker kMakers[] = {
    {"NIKON", TiffKind::Nef}, {"SONY", TiffKind::Arw}, {"PENTAX", TiffKind::Pef}, {"RICOH IMAGING", TiffKind::Pef},
};

TiffKind tiffKind(TCurrentDiskStream& s, const uint8_t* b, int64_t len) {
    if (len < 16) return TiffKind::None;
    const ByteView v(b, static_cast<size_t>(len));
    if (v.equals(0, "IIRO") || v.equals(0, "IIRS") || v.equals(0, "MMOR")) return TiffKind::Orf;
    if (v.equals(0, std::string_view("IIU\0", 4))) return TiffKind::Rw2;
    if (!tiffMagic(b, len)) return TiffKind::None;
    if (v.equals(8, "CR") && b[10] == 2) return TiffKind::Cr2;
    // The first directory, when it lies near the header.
    const bool big = b[0] == 'M';
    const auto u16 = [big](const uint8_t* p) { return big ? uint16_t(p[0] << 8 | p[1]) : uint16_t(p[1] << 8 | p[0]); };
    const auto u32 = [big](const uint8_t* p) {
        return big ? uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]
                   : uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
    };
    const int64_t h = s.Position(), ifd = u32(b + 4);
    uint8_t dir[2 + 64 * 12];
    if (ifd < 8 || ifd > 64 * KiB || !s.ReadAt(h + ifd, dir, 2).whole()) return TiffKind::Tif;
    const int64_t count = std::min<int64_t>(u16(dir), 64);
    if (!s.ReadAt(h + ifd + 2, dir + 2, count * 12).whole()) return TiffKind::Tif;
    TiffKind maker = TiffKind::Tif;
    for (int64_t i = 0; i < count; ++i) {
        const uint8_t* e = dir + 2 + i * 12;
        const uint16_t tag = u16(e);
        if (tag == 50706) return TiffKind::Dng;
        if (tag != 271 || u16(e + 2) != 2) continue;
        char make[16] = {};
        const int64_t n = std::min<int64_t>(u32(e + 4), sizeof make);
        if (n <= 4) std::memcpy(make, e + 8, static_cast<size_t>(n));
        else if (u32(e + 8) > 64 * KiB || !s.ReadAt(h + u32(e + 8), make, n).whole()) continue;
        const std::string_view text(make, static_cast<size_t>(n));
        for (const Maker& m : kMakers)
            if (text.substr(0, m.make.size()) == m.make) maker = m.kind;
    }
    return maker;
}

template <TiffKind K>
bool tiffIsHeader(TCurrentDiskStream& s, const uint8_t* b, int64_t len) {
    return tiffKind(s, b, len) == K;
}

// A TIFF file seen from its header H, in its own byte order. Everything it
// holds lies within 128 MiB of H, and walking its directories reads no more
// than that either, however they point at each other.
class TiffFile {
public:
    static constexpr int64_t Limit = 0x8000000;

    TiffFile(TCurrentDiskStream& s, bool bigEndian) : m_s(s), m_h(s.Position()), m_big(bigEndian) {}
    uint16_t u16(const uint8_t* p) const { return m_big ? uint16_t(p[0] << 8 | p[1]) : uint16_t(p[1] << 8 | p[0]); }
    uint32_t u32(const uint8_t* p) const {
        return m_big ? uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]
                     : uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
    }
    // Reads exactly `length` bytes at `offset` from the header.
    bool read(int64_t offset, int64_t length, uint8_t* dest) {
        if (offset < 0 || length < 0 || offset + length > Limit || length > m_budget) return false;
        m_budget -= length;
        return m_s.ReadAt(m_h + offset, dest, length).whole();
    }
    bool allocationStop(int64_t offset) { return stoppedAt(m_s, m_h + offset); }

private:
    TCurrentDiskStream& m_s;
    int64_t m_h;
    bool m_big;
    int64_t m_budget = Limit;
};

// Bytes per value of a field type (TIFF 6.0 section 2, and IFD from the
// TIFF technical notes); 0 for the types not defined there.
int64_t tiffTypeSize(uint16_t type) {
    switch (type) {
    case 1: case 2: case 6: case 7: return 1;  // BYTE, ASCII, SBYTE, UNDEFINED
    case 3: case 8: return 2;                  // SHORT, SSHORT
    case 4: case 9: case 11: case 13: return 4; // LONG, SLONG, FLOAT, IFD
    case 5: case 10: case 12: return 8;        // RATIONAL, SRATIONAL, DOUBLE
    default: return 0;
    }
}

// The values of a SHORT, LONG or IFD field: inside its entry when they fit in
// 4 bytes, else at the offset the entry holds, read a few KiB at a time.
class TiffArray {
public:
    TiffArray(TiffFile& f, const uint8_t* entry) : m_f(f) {
        const uint16_t type = f.u16(entry + 2);
        m_width = type == 3 ? 2 : (type == 4 || type == 13) ? 4 : 0;
        m_count = m_width ? f.u32(entry + 4) : 0;
        std::memcpy(m_inline, entry + 8, 4);
        m_offset = f.u32(entry + 8);
        if (m_count * m_width > 4 && m_offset + m_count * m_width > TiffFile::Limit) m_count = 0;
    }
    int64_t size() const { return m_count; }
    // Value i (i < size()); false when it cannot be read.
    bool get(int64_t i, uint32_t& value) {
        const uint8_t* p;
        if (m_count * m_width <= 4) {
            p = m_inline + i * m_width;
        } else {
            const int64_t at = i * m_width;
            if (at < m_windowAt || at + m_width > m_windowAt + m_windowLength) {
                m_windowAt = at / sizeof m_window * sizeof m_window;
                m_windowLength = std::min<int64_t>(sizeof m_window, m_count * m_width - m_windowAt);
                if (!m_f.read(m_offset + m_windowAt, m_windowLength, m_window)) {
                    m_windowLength = 0;
                    return false;
                }
            }
            p = m_window + (at - m_windowAt);
        }
        value = m_width == 2 ? m_f.u16(p) : m_f.u32(p);
        return true;
    }

private:
    TiffFile& m_f;
    int64_t m_width = 0, m_count = 0, m_offset = 0;
    uint8_t m_inline[4];
    uint8_t m_window[4096];
    int64_t m_windowAt = 0, m_windowLength = 0;
};

// Tags that name where a part of the picture lies and how long it is.
struct TiffBlockTags {
    uint16_t offsets, lengths;
};
constexpr TiffBlockTags kTiffBlocks[] = {
    {273, 279}, // StripOffsets, StripByteCounts (TIFF 6.0 section 8)
    {324, 325}, // TileOffsets, TileByteCounts (section 15)
    {513, 514}, // JPEGInterchangeFormat and its length (section 22, old-style JPEG)
    {288, 289}, // FreeOffsets, FreeByteCounts (section 8)
};
// Tags whose values are offsets of further directories: SubIFDs from the
// TIFF technical notes, the Exif, GPS and interoperability IFDs from Exif.
constexpr uint16_t kTiffSubDirectories[] = {330, 34665, 34853, 40965}; // SubIFDs, Exif, GPS, interoperability

// The end of a TIFF file is the largest end of everything its directories
// point at: the directories themselves, values too long for their entry, and
// the strips and tiles, over the whole directory chain and the directories
// its entries name. Ends at 128 MiB or beyond are not counted.
void tiffFindEnd(TCurrentDiskStream& s, int32_t, int64_t& size, TScanThread* thread, int64_t& headerOffset,
                 int32_t& valid) {
    constexpr int64_t Limit = TiffFile::Limit;
    // A directory chain that loops would never end: no real file has this many.
    constexpr size_t MaxDirectories = 65536;
    uint8_t first[8];
    if (!s.ReadAt(s.Position(), first, 8).whole()) return;
    TiffFile f(s, first[0] == 'M');
    Responsiveness r(thread);

    int64_t end = 8;
    auto reaches = [&end](int64_t e) {
        if (e < Limit) end = std::max(end, e);
    };
    std::unordered_set<int64_t> seen;   // directories walked
    std::vector<int64_t> subDirectories; // named by entries, walked after the chain
    std::vector<uint8_t> dir;

    // Walks the directory at b and its entries; returns the next directory's
    // offset, or -1 when the directory cannot be read.
    auto walk = [&](int64_t b) -> int64_t {
        uint8_t countBytes[2];
        if (!f.read(b, 2, countBytes)) return -1;
        const int64_t count = f.u16(countBytes);
        dir.resize(static_cast<size_t>(count * 12 + 4));
        if (!f.read(b + 2, count * 12 + 4, dir.data())) return -1;
        reaches(b + 2 + count * 12 + 4);
        // The first entry of each tag that names blocks or directories.
        std::array<const uint8_t*, std::size(kTiffBlocks)> offsets{}, lengths{};
        for (int64_t i = 0; i < count; ++i) {
            const uint8_t* entry = dir.data() + i * 12;
            const uint16_t tag = f.u16(entry);
            const int64_t bytes = tiffTypeSize(f.u16(entry + 2)) * f.u32(entry + 4);
            if (bytes > 4) reaches(f.u32(entry + 8) + bytes);
            for (size_t t = 0; t < std::size(kTiffBlocks); ++t) {
                if (tag == kTiffBlocks[t].offsets && !offsets[t]) offsets[t] = entry;
                if (tag == kTiffBlocks[t].lengths && !lengths[t]) lengths[t] = entry;
            }
            if (std::find(std::begin(kTiffSubDirectories), std::end(kTiffSubDirectories), tag) !=
                std::end(kTiffSubDirectories)) {
                TiffArray named(f, entry);
                for (int64_t k = 0; k < named.size() && subDirectories.size() < MaxDirectories; ++k) {
                    uint32_t o = 0;
                    if (!named.get(k, o)) break;
                    subDirectories.push_back(o);
                }
            }
        }
        for (size_t t = 0; t < std::size(kTiffBlocks); ++t) {
            if (!offsets[t] || !lengths[t]) continue;
            TiffArray at(f, offsets[t]), length(f, lengths[t]);
            const int64_t n = std::min(at.size(), length.size());
            for (int64_t k = 0; k < n; ++k) {
                uint32_t o = 0, l = 0;
                if (!at.get(k, o) || !length.get(k, l)) break;
                reaches(int64_t(o) + l);
            }
        }
        return f.u32(dir.data() + count * 12);
    };

    // The main chain: every directory must be there.
    int64_t b = f.u32(first + 4);
    for (;;) {
        if (seen.size() >= MaxDirectories || f.allocationStop(b)) return;
        r.tick();
        if (b % 2 != 0 || b < 8 || b >= Limit) return;
        if (!seen.insert(b).second) return; // a loop
        const int64_t next = walk(b);
        if (next < 0) return;
        if (next == 0) break;
        b = next;
    }
    // Directories named by entries (Exif, sub-images) add to the end when
    // they can be read; one that cannot is not the file's fault alone.
    for (size_t i = 0; i < subDirectories.size() && seen.size() < MaxDirectories; ++i) {
        int64_t d = subDirectories[i];
        while (d >= 8 && d < Limit && seen.size() < MaxDirectories && seen.insert(d).second) {
            r.tick();
            d = walk(d);
        }
    }
    size = end;
    valid = 100;
}

// A TIFF's Exif directory lies near its first directory in the files
// cameras write: the first MiB holds it.
double tiffFileDate(TCurrentDiskStream& s, int64_t size) {
    std::vector<uint8_t> head(static_cast<size_t>(std::min<int64_t>(size, MiB)));
    const int64_t got = int64_t(s.ReadAt(s.Position(), head.data(), int64_t(head.size())).delivered);
    return exifDateOriginal(ByteView(head.data(), static_cast<size_t>(got)));
}

// The picture formats, by format number.
constexpr TSmartFilterInfo kImageFormats[] = {
    // number, description, extension, extensions, group, largest size, skip found, first bytes, header test, end finder
    {1, "JPEG/JPG images",              "JPG", "JPG,JPEG", GroupImages, 16 * MiB,  true,  "\xFF", jpegIsHeader, jpegFindEnd, jpegFileDate},
    {2, "BMP images",                   "BMP", "BMP",      GroupImages, 32 * MiB,  false, "B",    bmpIsHeader,  bmpFindEnd},
    {3, "PNG images",                   "PNG", "PNG",      GroupImages, 16 * MiB,  true,  "\x89", pngIsHeader,  pngFindEnd},
    {4, "GIF images",                   "GIF", "GIF",      GroupImages, 8 * MiB,   true,  "G",    gifIsHeader,  gifFindEnd},
    {5, "TIF images (partial support)", "TIF", "TIF",      GroupImages, 128 * MiB, false, "IM",   tiffIsHeader<TiffKind::Tif>, tiffFindEnd, tiffFileDate},
};
static_assert(wellFormed(kImageFormats));

constexpr TSmartFilterInfo kRawPhotoFormats[] = {
    {36, "DNG RAW photos",              "DNG", "DNG",      GroupRawPhotos, 128 * MiB, true, "IM", tiffIsHeader<TiffKind::Dng>, tiffFindEnd, tiffFileDate},
    {37, "Canon CR2 RAW photos",        "CR2", "CR2",      GroupRawPhotos, 128 * MiB, true, "I",  tiffIsHeader<TiffKind::Cr2>, tiffFindEnd, tiffFileDate},
    {38, "Nikon NEF RAW photos",        "NEF", "NEF,NRW",  GroupRawPhotos, 128 * MiB, true, "IM", tiffIsHeader<TiffKind::Nef>, tiffFindEnd, tiffFileDate},
    {39, "Sony ARW RAW photos",         "ARW", "ARW,SR2",  GroupRawPhotos, 128 * MiB, true, "IM", tiffIsHeader<TiffKind::Arw>, tiffFindEnd, tiffFileDate},
    {40, "Olympus ORF RAW photos",      "ORF", "ORF",      GroupRawPhotos, 128 * MiB, true, "IM", tiffIsHeader<TiffKind::Orf>, tiffFindEnd, tiffFileDate},
    {41, "Panasonic RW2 RAW photos",    "RW2", "RW2",      GroupRawPhotos, 128 * MiB, true, "I",  tiffIsHeader<TiffKind::Rw2>, tiffFindEnd, tiffFileDate},
    {42, "Pentax PEF RAW photos",       "PEF", "PEF",      GroupRawPhotos, 128 * MiB, true, "IM", tiffIsHeader<TiffKind::Pef>, tiffFindEnd, tiffFileDate},
};
static_assert(wellFormed(kRawPhotoFormats));

} // namespace

std::span<const TSmartFilterInfo> imageFormats() { return kImageFormats; }
std::span<const TSmartFilterInfo> rawPhotoFormats() { return kRawPhotoFormats; }

} // namespace rtv::smart
