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

} // namespace rtv::platform
