// LZNT1, the compression of NTFS compressed files: a stream of chunks of at
// most 4096 output bytes, each stored plainly or as LZ77 tokens.
#pragma once

#include "common/byte_view.h"

#include <cstddef>
#include <cstdint>
#include <span>

namespace rtv {

constexpr size_t Lznt1ChunkSize = 4096;

// Decompresses `in` into `out`. Chunk n lands at n × 4096 bytes, so a chunk
// that ends short leaves its tail as `out` held it. Stops at a zero chunk
// header or the end of the input. `produced` is the end of the last byte
// written. False when the data is malformed: a chunk running past the input,
// a back-reference before the chunk's start, a chunk that does not fit
// `out` or decodes to more than 4096 bytes. Never reads or writes outside
// `in` and `out`.
bool lznt1Decompress(ByteView in, std::span<uint8_t> out, size_t& produced);

} // namespace rtv
