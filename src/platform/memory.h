// Memory for large temporary working sets (sorting millions of results,
// say): big blocks the system may back with huge pages, which saves most of
// the page faults and address-translation misses of a random walk over
// hundreds of megabytes. One implementation per system.
#pragma once

#include <cstddef>

namespace rtv::platform {

// Throws std::bad_alloc when the memory is not there. The contents are
// undefined.
void* allocateLarge(size_t bytes);
// Returns a block of allocateLarge with the size it was asked for.
void freeLarge(void* block, size_t bytes) noexcept;

// The first occurrence of `needle` in `haystack`, nullptr when there is none
// (or the needle is empty). The system's own search where it has one.
const void* findBytes(const void* haystack, size_t haystackSize, const void* needle, size_t needleSize) noexcept;

} // namespace rtv::platform
