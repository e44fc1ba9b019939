// PNG, GIF and BMP: each walked the way its own structure is laid out.
#include "validate/validators.h"

#include <algorithm>
#include <cstdlib>

#include <zlib.h>

namespace rtv::check {

// PNG: the signature, then chunks of a big-endian length, a type, the data
// and a CRC-32 over type and data, IHDR first and IEND last.
ValidationResult png(ByteView b) {
    if (!b.equals(0, "\x89PNG\r\n\x1A\n")) return {};
    size_t p = 8;
    for (int chunks = 0; chunks < 1'000'000; ++chunks) {
        const uint32_t length = b.u32be(p);
        if (!b.has(p, 12) || length > 0x7FFFFFFF || !b.has(p + 12, length))
            return invalidAt(int64_t(b.size()), int64_t(p));
        const size_t end = p + 12 + length;
        if (chunks == 0 && !b.equals(p + 4, "IHDR")) return invalidAt(int64_t(end));
        const uint32_t crc = uint32_t(crc32(0, b.data() + p + 4, uInt(length + 4)));
        if (crc != b.u32be(p + 8 + length)) return invalidAt(int64_t(end), int64_t(p));
        if (b.equals(p + 4, "IEND")) return valid(b);
        p = end;
    }
    return invalidAt(int64_t(p));
}

// GIF: header and screen descriptor, then images (descriptor, LZW code size
// and data sub-blocks) and extensions (label and sub-blocks) up to the
// trailer 0x3B.
ValidationResult gif(ByteView b) {
    if (!b.equals(0, "GIF87a") && !b.equals(0, "GIF89a")) return {};
    const auto colourTable = [](uint8_t flags) { return flags & 0x80 ? size_t(3) << ((flags & 7) + 1) : 0; };
    size_t p = 13 + colourTable(b.u8(10));
    const auto subBlocks = [&b](size_t& q) {
        for (int n = 0; n < 10'000'000; ++n) {
            if (!b.has(q, 1)) return false;
            const uint8_t length = b.u8(q);
            q += 1 + length;
            if (length == 0) return true;
        }
        return false;
    };
    for (int blocks = 0; blocks < 1'000'000; ++blocks) {
        if (!b.has(p, 1)) return invalidAt(int64_t(b.size()));
        const uint8_t introducer = b.u8(p);
        if (introducer == 0x3B) return valid(b);
        const size_t at = p;
        if (introducer == 0x2C) {
            p += 10 + colourTable(b.u8(p + 9));
            const uint8_t codeSize = b.u8(p);
            ++p;
            if (codeSize < 1 || codeSize > 11 || !subBlocks(p)) return invalidAt(int64_t(std::min(p, b.size())));
        } else if (introducer == 0x21) {
            p += 2;
            if (!subBlocks(p)) return invalidAt(int64_t(b.size()));
        } else {
            return invalidAt(int64_t(at));
        }
    }
    return invalidAt(int64_t(p));
}

// BMP: the file header's size is the file's, and the pixel array its
// header describes lies inside the file. Pixels themselves cannot be told
// from other bytes.
ValidationResult bmp(ByteView b) {
    if (!b.equals(0, "BM")) return {};
    if (b.size() < 26) return invalidAt(int64_t(b.size()));
    const uint32_t fileSize = b.u32le(2), pixels = b.u32le(10), header = b.u32le(14);
    if (fileSize != b.size()) return invalidAt(int64_t(b.size()));
    if (header < 12 || pixels < 14 + header || pixels > b.size()) return invalidAt(14);
    uint64_t width = 0, height = 0, bits = 0, compression = 0;
    if (header == 12) {
        width = b.u16le(18);
        height = b.u16le(20);
        bits = b.u16le(24);
    } else {
        width = uint64_t(std::abs(int64_t(b.i32le(18))));
        height = uint64_t(std::abs(int64_t(b.i32le(22))));
        bits = b.u16le(28);
        compression = b.u32le(30);
    }
    if (width == 0 || height == 0 || width > 1'000'000 || height > 1'000'000) return invalidAt(14);
    // Uncompressed rows are padded to four bytes; compressed data (RLE,
    // embedded JPEG or PNG) is as long as it is.
    if (compression == 0 || compression == 3 || compression == 6) {
        const uint64_t row = (width * bits + 31) / 32 * 4;
        if (row * height > b.size() - pixels) return invalidAt(int64_t(b.size()));
    }
    return valid(b);
}

} // namespace rtv::check
