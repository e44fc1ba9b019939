// JPEG: the marker segments of ITU-T T.81 Annex B, and the Huffman-coded data
// of sequential scans decoded block by block (no inverse transform: only
// whether every code exists, every block stays within its 64 coefficients,
// the scan holds exactly its MCUs and its restart markers count 0..7 in
// turn). Foreign data inside a scan breaks one of these within a few hundred
// bytes, which is what makes the point of failure a good guess at the
// fragment's end. Progressive and arithmetic-coded scans are walked for their
// markers only.
#include "validate/validators.h"

#include <array>
#include <optional>
#include <vector>

namespace rtv::check {
namespace {

struct HuffmanTable {
    bool defined = false;
    std::array<int32_t, 17> minCode{}, maxCode{}, firstValue{};
    std::array<uint8_t, 256> values{};
};

// Reads a DHT table (class and id already read) from `v`; the bytes it used,
// or nullopt when it is malformed.
std::optional<size_t> readHuffmanTable(ByteView v, HuffmanTable& t) {
    if (v.size() < 16) return std::nullopt;
    size_t count = 0;
    int32_t code = 0;
    for (int len = 1; len <= 16; ++len) {
        const uint8_t n = v.u8(size_t(len - 1));
        t.firstValue[size_t(len)] = int32_t(count);
        t.minCode[size_t(len)] = code;
        t.maxCode[size_t(len)] = n ? code + n - 1 : -1;
        if (code + n > (1 << len)) return std::nullopt; // more codes than the length has
        code = (code + n) << 1;
        count += n;
        if (count > 256) return std::nullopt;
    }
    if (!v.has(16, count)) return std::nullopt;
    for (size_t i = 0; i < count; ++i) t.values[i] = v.u8(16 + i);
    t.defined = true;
    return 16 + count;
}

// The bits of entropy-coded data, with the stuffed zero after each 0xFF
// taken out. A marker ends the bits; the reader stays in front of it.
class BitReader {
public:
    BitReader(ByteView b, size_t pos) : m_b(b), m_pos(pos) {}
    size_t position() const { return m_pos; }
    // The next bit, or -1 at a marker or the end of the bytes.
    int bit() {
        if (m_count == 0) {
            if (!m_b.has(m_pos, 1)) return -1;
            const uint8_t byte = m_b.u8(m_pos);
            if (byte == 0xFF) {
                if (m_b.u8(m_pos + 1) != 0x00) return -1;
                m_pos += 2;
            } else {
                m_pos += 1;
            }
            m_acc = byte;
            m_count = 8;
        }
        return (m_acc >> --m_count) & 1;
    }
    bool skip(int n) {
        while (n-- > 0)
            if (bit() < 0) return false;
        return true;
    }
    // The value of the next Huffman code, or -1.
    int decode(const HuffmanTable& t) {
        int32_t code = 0;
        for (size_t len = 1; len <= 16; ++len) {
            const int b = bit();
            if (b < 0) return -1;
            code = code << 1 | b;
            if (t.maxCode[len] >= 0 && code <= t.maxCode[len] && code >= t.minCode[len])
                return t.values[size_t(t.firstValue[len] + code - t.minCode[len])];
        }
        return -1;
    }
    // Drops the bits left in the current byte (before a marker).
    void align() { m_count = 0; }

private:
    ByteView m_b;
    size_t m_pos;
    uint32_t m_acc = 0;
    int m_count = 0;
};

struct Component {
    uint8_t id = 0, h = 1, v = 1;
    uint8_t dc = 0, ac = 0; // table numbers of the scan at hand
};

struct Frame {
    uint8_t type = 0; // the SOF marker's low byte
    uint32_t width = 0, height = 0;
    std::vector<Component> components;
    uint8_t hMax = 1, vMax = 1;
    bool huffmanSequential() const { return type == 0xC0 || type == 0xC1; }
};

uint32_t ceilDiv(uint32_t a, uint32_t b) { return (a + b - 1) / b; }

class JpegWalk {
public:
    explicit JpegWalk(ByteView b) : m_b(b) {}

    // Walks one image from SOI at `start`; the offset just past its EOI, or
    // nullopt with m_fault set.
    std::optional<size_t> image(size_t start) {
        if (m_b.u16be(start) != 0xFFD8) return fail(start);
        size_t p = start + 2;
        for (int segments = 0; segments < 100000; ++segments) {
            // Fill bytes (0xFF) may stand before any marker.
            if (m_b.u8(p) != 0xFF) return fail(p);
            while (m_b.u8(p) == 0xFF && m_b.u8(p + 1) == 0xFF) ++p;
            if (!m_b.has(p, 2)) return fail(p);
            const uint8_t marker = m_b.u8(p + 1);
            if (marker == 0xD9) return p + 2;
            if (marker == 0x00 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) return fail(p);
            const size_t length = m_b.u16be(p + 2);
            if (length < 2 || !m_b.has(p + 2, length)) return fail(p);
            const ByteView seg = m_b.sub(p + 4, length - 2);
            const size_t next = p + 2 + length;
            bool ok = true;
            if (marker == 0xC4) ok = huffmanTables(seg);
            else if (marker == 0xDD) ok = seg.size() >= 2 && (m_restart = seg.u16be(0), true);
            else if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC)
                ok = frame(seg, marker);
            if (!ok) return fail(p);
            if (marker == 0xDA) {
                const std::optional<size_t> end = scan(seg, next);
                if (!end) return std::nullopt;
                p = *end;
            } else {
                p = next;
            }
        }
        return fail(p);
    }

    size_t fault() const { return m_fault; }

private:
    std::nullopt_t fail(size_t at) {
        m_fault = at;
        return std::nullopt;
    }

    bool huffmanTables(ByteView seg) {
        for (size_t p = 0; p < seg.size();) {
            const uint8_t tc = seg.u8(p) >> 4, th = seg.u8(p) & 15;
            if (tc > 1 || th > 3) return false;
            const std::optional<size_t> used = readHuffmanTable(seg.sub(p + 1), m_tables[tc][th]);
            if (!used) return false;
            p += 1 + *used;
        }
        return true;
    }

    bool frame(ByteView seg, uint8_t marker) {
        if (m_frame.type != 0 || seg.size() < 6) return false;
        m_frame.type = marker;
        m_frame.height = seg.u16be(1);
        m_frame.width = seg.u16be(3);
        const uint8_t n = seg.u8(5);
        if (m_frame.width == 0 || n == 0 || n > 4 || !seg.has(6, size_t(n) * 3)) return false;
        for (uint8_t i = 0; i < n; ++i) {
            Component c;
            c.id = seg.u8(6 + 3 * i);
            c.h = seg.u8(7 + 3 * i) >> 4;
            c.v = seg.u8(7 + 3 * i) & 15;
            if (c.h < 1 || c.h > 4 || c.v < 1 || c.v > 4) return false;
            m_frame.hMax = std::max(m_frame.hMax, c.h);
            m_frame.vMax = std::max(m_frame.vMax, c.v);
            m_frame.components.push_back(c);
        }
        return true;
    }

    // A scan whose header is `seg` and whose data starts at `data`: the
    // offset of the marker after it.
    std::optional<size_t> scan(ByteView seg, size_t data) {
        const uint8_t ns = seg.u8(0);
        if (m_frame.type == 0 || ns == 0 || ns > 4 || seg.size() < size_t(1 + 2 * ns + 3)) return fail(data);
        std::vector<Component*> in;
        for (uint8_t i = 0; i < ns; ++i) {
            Component* c = nullptr;
            for (Component& k : m_frame.components)
                if (k.id == seg.u8(1 + 2 * i)) c = &k;
            if (!c) return fail(data);
            c->dc = seg.u8(2 + 2 * i) >> 4;
            c->ac = seg.u8(2 + 2 * i) & 15;
            if (c->dc > 3 || c->ac > 3) return fail(data);
            in.push_back(c);
        }
        // Only sequential Huffman scans with a known height are decoded.
        if (!m_frame.huffmanSequential() || m_frame.height == 0) return markersOnly(data);

        uint64_t mcus = 0;
        const Frame& f = m_frame;
        if (ns == 1) {
            const Component& c = *in[0];
            mcus = uint64_t(ceilDiv(ceilDiv(f.width * c.h, f.hMax), 8)) * ceilDiv(ceilDiv(f.height * c.v, f.vMax), 8);
        } else {
            mcus = uint64_t(ceilDiv(f.width, 8u * f.hMax)) * ceilDiv(f.height, 8u * f.vMax);
        }
        for (const Component* c : in)
            if (!m_tables[0][c->dc].defined || !m_tables[1][c->ac].defined) return fail(data);

        BitReader bits(m_b, data);
        uint8_t expectedRst = 0;
        for (uint64_t mcu = 0; mcu < mcus; ++mcu) {
            if (m_restart && mcu > 0 && mcu % m_restart == 0) {
                bits.align();
                size_t q = bits.position();
                while (m_b.u8(q) == 0xFF && m_b.u8(q + 1) == 0xFF) ++q;
                if (m_b.u8(q) != 0xFF || m_b.u8(q + 1) != 0xD0 + expectedRst) return fail(q);
                expectedRst = (expectedRst + 1) & 7;
                bits = BitReader(m_b, q + 2);
            }
            for (const Component* c : in) {
                const int blocks = ns == 1 ? 1 : c->h * c->v;
                for (int k = 0; k < blocks; ++k)
                    if (!block(bits, m_tables[0][c->dc], m_tables[1][c->ac])) return fail(bits.position());
            }
        }
        // Past the last MCU: only the padding bits of its byte, then a marker.
        bits.align();
        size_t q = bits.position();
        if (m_b.u8(q) != 0xFF || m_b.u8(q + 1) == 0x00) return fail(q);
        return q;
    }

    static bool block(BitReader& bits, const HuffmanTable& dc, const HuffmanTable& ac) {
        const int t = bits.decode(dc);
        if (t < 0 || t > 15 || !bits.skip(t)) return false;
        for (int k = 1; k < 64;) {
            const int rs = bits.decode(ac);
            if (rs < 0) return false;
            const int r = rs >> 4, s = rs & 15;
            if (s == 0) {
                if (r != 15) return true; // end of block
                k += 16;
                if (k > 64) return false;
                continue;
            }
            k += r;
            if (k > 63 || !bits.skip(s)) return false;
            ++k;
        }
        return true;
    }

    // Entropy-coded data not decoded: up to the next marker that is not a
    // restart marker, checking that restart markers come in turn.
    std::optional<size_t> markersOnly(size_t p) {
        uint8_t expectedRst = 0;
        for (; m_b.has(p, 2); ++p) {
            if (m_b.u8(p) != 0xFF) continue;
            const uint8_t m = m_b.u8(p + 1);
            if (m == 0x00 || m == 0xFF) continue;
            if (m >= 0xD0 && m <= 0xD7) {
                if (m != 0xD0 + expectedRst) return fail(p);
                expectedRst = (expectedRst + 1) & 7;
                ++p;
                continue;
            }
            return p;
        }
        return fail(m_b.size());
    }

    ByteView m_b;
    Frame m_frame;
    HuffmanTable m_tables[2][4];
    uint32_t m_restart = 0;
    size_t m_fault = 0;
};

} // namespace

ValidationResult jpeg(ByteView b) {
    if (b.u16be(0) != 0xFFD8 || b.u8(2) != 0xFF) return {};
    size_t start = 0;
    // A file may hold further images after the first one's end (a camera's
    // large preview); each must be whole. Other trailing bytes are not the
    // picture's and are left unchecked.
    for (int images = 0; images < 16; ++images) {
        JpegWalk walk(b);
        const std::optional<size_t> end = walk.image(start);
        if (!end) return invalidAt(int64_t(walk.fault()));
        if (*end >= b.size() || b.u16be(*end) != 0xFFD8 || b.u8(*end + 2) != 0xFF) break;
        start = *end;
    }
    return valid(b);
}

} // namespace rtv::check
