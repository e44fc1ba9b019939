#include "ntfs/lznt1.h"

#include <cstring>

namespace rtv {

namespace {

// One compressed chunk body into dst (capacity at most 4096). Returns the
// bytes produced, or -1 when malformed.
long decodeChunk(ByteView body, uint8_t* dst, size_t capacity) {
    size_t in = 0, pos = 0;
    while (in < body.size()) {
        const uint8_t flags = body.u8(in++);
        for (int bit = 0; bit < 8 && in < body.size(); ++bit) {
            if (!(flags & (1u << bit))) {
                if (pos >= capacity) return -1;
                dst[pos++] = body.u8(in++);
                continue;
            }
            if (!body.has(in, 2) || pos == 0) return -1;
            const uint16_t token = body.u16le(in);
            in += 2;
            // The split between offset and length bits moves with the
            // position in the chunk: the further in, the longer the offset.
            unsigned lengthBits = 12;
            for (size_t i = pos - 1; i >= 0x10; i >>= 1) --lengthBits;
            const size_t offset = (size_t(token) >> lengthBits) + 1;
            const size_t length = (size_t(token) & ((1u << lengthBits) - 1)) + 3;
            if (offset > pos || length > capacity - pos) return -1;
            // Byte by byte: the source may overlap what is being written.
            for (size_t k = 0; k < length; ++k, ++pos) dst[pos] = dst[pos - offset];
        }
    }
    return static_cast<long>(pos);
}

} // namespace

bool lznt1Decompress(ByteView in, std::span<uint8_t> out, size_t& produced) {
    produced = 0;
    size_t at = 0;
    for (size_t chunk = 0; in.has(at, 2); ++chunk) {
        const uint16_t header = in.u16le(at);
        if (header == 0) break;
        const size_t size = (header & 0x0FFF) + 1;
        if ((header & 0x7000) != 0x3000 || !in.has(at + 2, size)) return false;
        const ByteView body = in.sub(at + 2, size);
        at += 2 + size;
        const auto base = checkedMul<size_t>(chunk, Lznt1ChunkSize);
        if (!base || *base >= out.size()) return false;
        const size_t capacity = std::min(Lznt1ChunkSize, out.size() - *base);
        uint8_t* dst = out.data() + *base;
        size_t got;
        if (header & 0x8000) {
            const long n = decodeChunk(body, dst, capacity);
            if (n < 0) return false;
            got = static_cast<size_t>(n);
        } else {
            if (size > capacity) return false;
            std::memcpy(dst, body.data(), size);
            got = size;
        }
        produced = *base + got;
    }
    return true;
}

} // namespace rtv
