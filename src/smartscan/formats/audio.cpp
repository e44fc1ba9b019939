// Audio: MP3, FLAC and Ogg. Each end finder walks the stream's own frames
// or pages to the last one, and the tags that may follow it.
#include "smartscan/formats/format_common.h"

#include "common/byte_view.h"

#include <algorithm>
#include <array>
#include <set>

namespace rtv::smart {
namespace {

// ---- MP3 -----------------------------------------------------------------
// MPEG audio frames (ISO/IEC 11172-3 2.4.2.3, 13818-3 for the lower rates):
// a 32-bit header of 11 sync bits, version, layer, protection, bitrate and
// sampling-rate indexes, padding; the frame's length follows from them. An
// ID3v2 tag may come first (10-byte header, synchsafe size, a 10-byte
// footer when flag 0x10 is set); an APE tag ("APETAGEX", 32-byte header and
// footer) and an ID3v1 tag ("TAG", 128 bytes) may come last.

struct MpegFrame {
    int version = 0; // 3 MPEG-1, 2 MPEG-2, 0 MPEG-2.5
    int layer = 0;   // 1, 2 or 3
    int rate = 0;    // samples per second
    int64_t length = 0;
};

// The frame whose header is at `b`, or length 0.
MpegFrame mpegFrame(const uint8_t* b) {
    static constexpr int16_t kBitrates[5][15] = {
        {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448}, // MPEG-1 layer I
        {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},    // MPEG-1 layer II
        {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},     // MPEG-1 layer III
        {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},    // MPEG-2/2.5 layer I
        {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},         // MPEG-2/2.5 layers II, III
    };
    static constexpr int kRates[3] = {44100, 48000, 32000};
    MpegFrame f;
    if (b[0] != 0xFF || (b[1] & 0xE0) != 0xE0) return f;
    const int version = (b[1] >> 3) & 3, layerBits = (b[1] >> 1) & 3;
    const int bitrateIndex = b[2] >> 4, rateIndex = (b[2] >> 2) & 3, padding = (b[2] >> 1) & 1;
    // Reserved values, the free bitrate (no length to walk by) and the
    // reserved emphasis.
    if (version == 1 || layerBits == 0 || bitrateIndex == 0 || bitrateIndex == 15 || rateIndex == 3 || (b[3] & 3) == 2)
        return f;
    f.version = version;
    f.layer = 4 - layerBits;
    f.rate = kRates[rateIndex] >> (version == 3 ? 0 : version == 2 ? 1 : 2);
    const int64_t bitrate =
        int64_t(1000) * kBitrates[version == 3 ? f.layer - 1 : (f.layer == 1 ? 3 : 4)][bitrateIndex];
    if (f.layer == 1) f.length = (12 * bitrate / f.rate + padding) * 4;
    else if (f.layer == 3 && version != 3) f.length = 72 * bitrate / f.rate + padding;
    else f.length = 144 * bitrate / f.rate + padding;
    return f;
}

bool sameStream(const MpegFrame& a, const MpegFrame& b) {
    return a.version == b.version && a.layer == b.layer && a.rate == b.rate;
}

// The size of an ID3v2 tag at `b` (10 bytes there), 0 when there is none.
int64_t id3v2Size(const uint8_t* b) {
    if (b[0] != 'I' || b[1] != 'D' || b[2] != '3' || b[3] < 2 || b[3] > 4 || b[4] == 0xFF) return 0;
    int64_t n = 0;
    for (int i = 6; i < 10; ++i) {
        if (b[i] & 0x80) return 0;
        n = n << 7 | b[i];
    }
    return 10 + n + ((b[5] & 0x10) ? 10 : 0);
}

// Frames in a row a bare frame header must start before it is believed.
constexpr int FramesToBelieve = 4;

// Walks frames from `p`; returns the end of the last one of the stream the
// first frame opens, and how many frames there were.
int64_t walkFrames(FileBytes& f, int64_t p, int64_t& frames) {
    frames = 0;
    MpegFrame first;
    for (const uint8_t* h; (h = f.at(p, 4)) != nullptr; ++frames) {
        const MpegFrame m = mpegFrame(h);
        if (m.length == 0 || (frames > 0 && !sameStream(m, first))) break;
        if (frames == 0) first = m;
        if (m.length > f.available() - p) break; // a last frame cut short is not part of the file
        p += m.length;
    }
    return p;
}

bool mp3IsHeader(TCurrentDiskStream& s, const uint8_t* b, int64_t len) {
    if (len < 10) return false;
    if (b[0] == 'I') return id3v2Size(b) > 0;
    const MpegFrame m = mpegFrame(b);
    if (m.length == 0) return false;
    // A bare frame header: the next frames must follow it, the first of
    // them often in the same sector.
    if (m.length + 4 <= len && !sameStream(mpegFrame(b + m.length), m)) return false;
    FileBytes f(s, nullptr, SmartRunState.walkBuffer, 64 * KiB);
    int64_t frames = 0;
    walkFrames(f, 0, frames);
    return frames >= FramesToBelieve;
}

void mp3FindEnd(TCurrentDiskStream& s, int32_t, int64_t& size, TScanThread* thread, int64_t&, int32_t& valid) {
    FileBytes f(s, thread, SmartRunState.walkBuffer, SmartUnlimited);
    const uint8_t* h = f.at(0, 10);
    if (!h) return;
    const int64_t tag = id3v2Size(h);
    int64_t frames = 0;
    int64_t p = walkFrames(f, tag, frames);
    if (frames < (tag > 0 ? 2 : FramesToBelieve)) return;
    // The tags that may follow the last frame: APE, then ID3v1.
    if (const uint8_t* ape = f.at(p, 32); ape && std::equal(ape, ape + 8, "APETAGEX")) {
        const ByteView v(ape, 32);
        const int64_t tag = v.u32le(12); // items and footer
        if ((v.u32le(20) & 0x20000000) != 0 && tag >= 32 && tag <= 16 * MiB && tag <= f.available() - p - 32)
            p += 32 + tag;
    }
    if (const uint8_t* id3v1 = f.at(p, 128); id3v1 && id3v1[0] == 'T' && id3v1[1] == 'A' && id3v1[2] == 'G') p += 128;
    size = p;
    valid = 100;
}

// ---- FLAC ----------------------------------------------------------------
// The FLAC format (RFC 9639): "fLaC", metadata blocks (a last-block flag, a
// 7-bit type, a 24-bit length; STREAMINFO first), then frames. A frame has
// no length: its header (sync 0xFFF8 or 0xFFF9, block size, rate, channels,
// sample size, frame or sample number, CRC-8) is followed by one subframe per
// channel, bit-packed, and a CRC-16 of the whole frame. So each frame ends
// where the next frame's header stands and the CRC-16 up to it holds; the
// last one ends where its subframes do.

struct StreamInfo {
    int64_t maxFrame = 0;
    int rate = 0, bits = 0;
    uint64_t samples = 0; // 0: not known
};

struct FlacHeader {
    int64_t length = 0; // of the header, CRC-8 included; 0: no header
    uint32_t blockSize = 0;
    uint64_t number = 0; // frame number, or the first sample's with variable blocks
    bool variable = false;
    int channels = 0;
    int assignment = 0; // 8, 9, 10: left/side, side/right, mid/side
    int bits = 0;
};

uint8_t crc8(const uint8_t* b, int64_t n) {
    uint8_t c = 0;
    for (int64_t i = 0; i < n; ++i) {
        c ^= b[i];
        for (int k = 0; k < 8; ++k) c = static_cast<uint8_t>(c & 0x80 ? (c << 1) ^ 0x07 : c << 1);
    }
    return c;
}

const std::array<uint16_t, 256>& crc16Table() {
    static const std::array<uint16_t, 256> table = [] {
        std::array<uint16_t, 256> t{};
        for (int i = 0; i < 256; ++i) {
            uint16_t c = static_cast<uint16_t>(i << 8);
            for (int k = 0; k < 8; ++k) c = static_cast<uint16_t>(c & 0x8000 ? (c << 1) ^ 0x8005 : c << 1);
            t[static_cast<size_t>(i)] = c;
        }
        return t;
    }();
    return table;
}

// CRC-16 of a whole frame, its own CRC included: 0 when it holds.
uint16_t crc16(const uint8_t* b, int64_t n) {
    const auto& t = crc16Table();
    uint16_t c = 0;
    for (int64_t i = 0; i < n; ++i) c = static_cast<uint16_t>(c << 8 ^ t[(c >> 8) ^ b[i]]);
    return c;
}

// The frame header at `b` (with `len` bytes after it), checked against the
// stream's own values and its CRC-8.
FlacHeader flacHeader(const uint8_t* b, int64_t len, const StreamInfo& si) {
    FlacHeader h;
    if (len < 6 || b[0] != 0xFF || (b[1] & 0xFE) != 0xF8) return h;
    const int blockCode = b[2] >> 4, rateCode = b[2] & 15, assignment = b[3] >> 4, sizeCode = (b[3] >> 1) & 7;
    if (blockCode == 0 || rateCode == 15 || assignment > 10 || sizeCode == 3 || (b[3] & 1)) return h;
    // The coded number: UTF-8's scheme stretched to 36 bits.
    int64_t p = 4;
    int extra = 0;
    uint64_t number = b[p];
    if (number >= 0x80) {
        while (extra < 7 && (b[p] & (0x40 >> extra))) ++extra;
        if (extra == 0 || extra > 6) return h;
        number &= 0x3F >> extra;
    }
    if (p + 1 + extra + 3 > len) return h;
    for (int i = 1; i <= extra; ++i) {
        if ((b[p + i] & 0xC0) != 0x80) return h;
        number = number << 6 | (b[p + i] & 0x3F);
    }
    p += 1 + extra;
    uint32_t blockSize = 0;
    if (blockCode == 1) blockSize = 192;
    else if (blockCode <= 5) blockSize = 576u << (blockCode - 2);
    else if (blockCode == 6) blockSize = b[p++] + 1u;
    else if (blockCode == 7) blockSize = (uint32_t(b[p]) << 8 | b[p + 1]) + 1u, p += 2;
    else blockSize = 256u << (blockCode - 8);
    if (rateCode == 12) p += 1;
    else if (rateCode == 13 || rateCode == 14) p += 2;
    if (crc8(b, p) != b[p]) return h;
    static constexpr int kBits[8] = {0, 8, 12, 0, 16, 20, 24, 32};
    h.bits = sizeCode == 0 ? si.bits : kBits[sizeCode];
    if (h.bits == 0) return h;
    h.length = p + 1;
    h.blockSize = blockSize;
    h.number = number;
    h.variable = b[1] & 1;
    h.channels = assignment <= 7 ? assignment + 1 : 2;
    h.assignment = assignment;
    return h;
}

// Reads bits, high bit first, from a frame held in memory.
class BitReader {
public:
    BitReader(const uint8_t* b, int64_t len) : m_b(b), m_bits(len * 8) {}
    bool ok() const { return m_at <= m_bits; }
    uint32_t get(int n) {
        uint32_t v = 0;
        for (int i = 0; i < n; ++i, ++m_at) v = v << 1 | (m_at < m_bits ? (m_b[m_at >> 3] >> (7 - (m_at & 7))) & 1 : 0);
        return v;
    }
    void skip(int64_t n) { m_at += n; }
    // Zeros up to a 1 bit, which it reads; false past the end.
    bool unary(uint32_t& zeros) {
        zeros = 0;
        while (m_at < m_bits) {
            const uint8_t byte = static_cast<uint8_t>(m_b[m_at >> 3] << (m_at & 7));
            if (byte == 0) {
                const int left = 8 - int(m_at & 7);
                zeros += left;
                m_at += left;
                continue;
            }
            const int lead = __builtin_clz(uint32_t(byte)) - 24;
            zeros += lead;
            m_at += lead + 1;
            return true;
        }
        return false;
    }
    int64_t bytesToAlign() { return (m_at + 7) / 8; }

private:
    const uint8_t* m_b;
    int64_t m_bits, m_at = 0;
};

// The length of the frame at `b` found by reading its subframes (RFC 9639
// 9.2), or 0 when they do not fit in `len` bytes or break the format.
int64_t flacFrameLength(const uint8_t* b, int64_t len, const FlacHeader& h) {
    BitReader r(b, len);
    r.skip(h.length * 8);
    for (int c = 0; c < h.channels; ++c) {
        // The side channel carries one bit more.
        const bool side = (h.assignment == 8 && c == 1) || (h.assignment == 9 && c == 0) || (h.assignment == 10 && c == 1);
        int bits = h.bits + (side ? 1 : 0);
        if (r.get(1) != 0) return 0;
        const uint32_t type = r.get(6);
        if (r.get(1)) { // wasted bits per sample
            uint32_t k = 0;
            if (!r.unary(k)) return 0;
            bits -= int(k) + 1;
            if (bits <= 0) return 0;
        }
        uint32_t order = 0;
        if (type == 0) { // constant
            r.skip(bits);
            continue;
        }
        if (type == 1) { // verbatim
            r.skip(int64_t(bits) * h.blockSize);
            continue;
        }
        if (type >= 8 && type <= 12) { // fixed predictor
            order = type - 8;
            r.skip(int64_t(order) * bits);
        } else if (type >= 32) { // linear predictor
            order = type - 31;
            r.skip(int64_t(order) * bits);
            const uint32_t precision = r.get(4) + 1;
            if (precision == 16) return 0;
            r.skip(5 + int64_t(order) * precision);
        } else {
            return 0;
        }
        if (order > h.blockSize) return 0;
        // The residual: Rice-coded partitions.
        const uint32_t method = r.get(2);
        if (method > 1) return 0;
        const int paramBits = method == 0 ? 4 : 5;
        const uint32_t escape = (1u << paramBits) - 1;
        const uint32_t partitionOrder = r.get(4);
        const uint32_t partitions = 1u << partitionOrder;
        if ((h.blockSize >> partitionOrder) < order || (h.blockSize & (partitions - 1)) != 0) return 0;
        for (uint32_t part = 0; part < partitions; ++part) {
            const uint32_t samples = (h.blockSize >> partitionOrder) - (part == 0 ? order : 0);
            const uint32_t param = r.get(paramBits);
            if (param == escape) {
                r.skip(int64_t(r.get(5)) * samples);
                continue;
            }
            for (uint32_t i = 0; i < samples; ++i) {
                uint32_t zeros = 0;
                if (!r.unary(zeros)) return 0;
                r.skip(param);
            }
        }
        if (!r.ok()) return 0;
    }
    const int64_t end = r.bytesToAlign() + 2; // then the CRC-16
    return r.ok() && end <= len ? end : 0;
}

bool flacIsHeader(TCurrentDiskStream&, const uint8_t* b, int64_t len) {
    // The marker, then STREAMINFO (type 0, 34 bytes).
    return len >= 42 && startsWith(b, len, "fLaC") && (b[4] & 0x7F) == 0 && b[5] == 0 && b[6] == 0 && b[7] == 34;
}

void flacFindEnd(TCurrentDiskStream& s, int32_t, int64_t& size, TScanThread* thread, int64_t&, int32_t& valid) {
    FileBytes f(s, thread, SmartRunState.walkBuffer, SmartUnlimited);
    const uint8_t* b = f.at(0, 42);
    if (!b) return;
    StreamInfo si;
    {
        const ByteView v(b + 8, 34);
        si.maxFrame = int64_t(v.u8(7)) << 16 | v.u16be(8);
        si.rate = int(v.u32be(10) >> 12);
        si.bits = int((v.u16be(12) >> 4) & 31) + 1;
        si.samples = (uint64_t(v.u8(13) & 15) << 32) | v.u32be(14);
    }
    // The metadata blocks.
    int64_t p = 4;
    for (int blocks = 0;; ++blocks) {
        const uint8_t* m = f.at(p, 4);
        if (!m || blocks > 1024 || (m[0] & 0x7F) == 127) return;
        p += 4 + (int64_t(m[1]) << 16 | int64_t(m[2]) << 8 | m[3]);
        if (m[0] & 0x80) break;
    }
    // The frames, each at most as large as STREAMINFO says (16 MiB at most;
    // 256 KiB where it does not say).
    const int64_t largest = si.maxFrame > 0 ? std::min<int64_t>(si.maxFrame + 64, 16 * MiB) : 256 * KiB;
    uint64_t samples = 0, frame = 0;
    for (;;) {
        const int64_t reach = std::min(largest + 16, f.available() - p);
        const uint8_t* fb = f.at(p, reach);
        if (!fb) return;
        const FlacHeader h = flacHeader(fb, reach, si);
        if (h.length == 0 || h.number != (h.variable ? samples : frame)) return;
        samples += h.blockSize;
        ++frame;
        if (si.samples == 0 || samples < si.samples) {
            // The next frame's header, where the CRC-16 up to it holds.
            int64_t next = 0;
            for (int64_t q = h.length; q + 6 <= reach && next == 0; ++q) {
                q = std::find(fb + q, fb + reach, uint8_t(0xFF)) - fb;
                if (q + 6 > reach) break;
                if ((fb[q + 1] & 0xFE) != 0xF8) continue;
                const FlacHeader n = flacHeader(fb + q, reach - q, si);
                if (n.length != 0 && n.number == (n.variable ? samples : frame) && crc16(fb, q) == 0) next = q;
            }
            if (next > 0) {
                p += next;
                continue;
            }
            if (si.samples != 0) return; // frames missing before the last
        }
        // The last frame ends where its subframes do.
        const int64_t length = flacFrameLength(fb, reach, h);
        if (length == 0 || crc16(fb, length) != 0) return;
        size = p + length;
        valid = 100;
        return;
    }
}

// ---- Ogg -----------------------------------------------------------------
// Ogg pages (RFC 3533): "OggS", version 0, flags (2 first page of a
// stream, 4 last page), granule position, stream serial, page number, CRC,
// the segment count and table; the page's data is the sum of the segment
// lengths. Streams may be interleaved; the file ends after the last page
// of the last stream that began in it.

bool oggIsHeader(TCurrentDiskStream&, const uint8_t* b, int64_t len) {
    return len >= 28 && startsWith(b, len, "OggS") && b[4] == 0 && (b[5] & ~7) == 0 && (b[5] & 2) != 0 &&
           ByteView(b, 28).u32le(18) == 0; // the first page of its stream
}

void oggFindEnd(TCurrentDiskStream& s, int32_t, int64_t& size, TScanThread* thread, int64_t&, int32_t& valid) {
    FileBytes f(s, thread, SmartRunState.walkBuffer, SmartUnlimited);
    std::set<uint32_t> open, begun;
    int64_t p = 0, pages = 0;
    bool media = false; // a page past the streams' first pages
    for (;;) {
        const uint8_t* h = f.at(p, 27);
        if (!h || !std::equal(h, h + 4, "OggS") || h[4] != 0 || (h[5] & ~7) != 0) break;
        const ByteView v(h, 27);
        const uint32_t serial = v.u32le(14);
        const bool first = h[5] & 2, last = h[5] & 4;
        const int segments = h[26];
        // The first pages of all streams come before any other page: a
        // first page after them, or a page of a stream that had ended,
        // belongs to the next file.
        if (first ? begun.count(serial) != 0 || media : open.count(serial) == 0) break;
        media = media || !first;
        const uint8_t* table = f.at(p + 27, segments);
        if (!table) break;
        int64_t data = 0;
        for (int i = 0; i < segments; ++i) data += table[i];
        const int64_t page = 27 + int64_t(segments) + data;
        if (page > f.available() - p) break;
        if (first) begun.insert(serial), open.insert(serial);
        if (last) open.erase(serial);
        p += page;
        ++pages;
        if (open.empty()) break;
    }
    if (pages < 2) return;
    size = p;
    valid = 100;
}

constexpr TSmartFilterInfo kAudioFormats[] = {
    // number, description, extension, extensions, group, largest size, skip found, first bytes, header test, end finder
    {33, "MP3 audio",  "MP3",  "MP3",              GroupAudio, 1024 * MiB, true, "I\xFF", mp3IsHeader,  mp3FindEnd},
    {34, "FLAC audio", "FLAC", "FLAC",             GroupAudio, 4096 * MiB, true, "f",     flacIsHeader, flacFindEnd},
    {35, "Ogg audio and video", "OGG", "OGG,OGA,OGV,OPUS", GroupAudio, 4096 * MiB, true, "O", oggIsHeader, oggFindEnd},
};
static_assert(wellFormed(kAudioFormats));

} // namespace

std::span<const TSmartFilterInfo> audioFormats() { return kAudioFormats; }

} // namespace rtv::smart
