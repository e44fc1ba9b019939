/*
 * Allocates buffers and searches bytes: requests under 4 MiB come from the C heap, larger ones
 * from pages of their own, and freeLarge picks the matching release from the size it is given, so
 * a block must be freed with the byte count it was allocated with.
 */
#include "platform/memory.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include <windows.h>

namespace rtv::platform {

namespace {
// Below this, plain heap blocks; above, pages of their own, committed at once.
constexpr size_t LargeBlock = size_t(4) << 20;
} // namespace

void* allocateLarge(size_t bytes) {
    if (bytes < LargeBlock) {
        // A zero-byte request still gets a one-byte block, so a non-null pointer comes back.
        void* block = std::malloc(bytes ? bytes : 1);
        if (!block) throw std::bad_alloc();
        return block;
    }
    void* block = VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    if (!block) throw std::bad_alloc();
    return block;
}

void freeLarge(void* block, size_t bytes) noexcept {
    if (!block) return;
    if (bytes < LargeBlock)
        std::free(block);
    else
        VirtualFree(block, 0, MEM_RELEASE);
}

const void* findBytes(const void* haystack, size_t haystackSize, const void* needle, size_t needleSize) noexcept {
    if (needleSize == 0 || needleSize > haystackSize) return nullptr;
    const auto* h = static_cast<const uint8_t*>(haystack);
    const auto* n = static_cast<const uint8_t*>(needle);
    const uint8_t first = n[0];
    // last is the final start where the needle still fits: a 10-byte haystack and 3-byte needle
    // give h + 7.
    const uint8_t* last = h + (haystackSize - needleSize);
    for (const uint8_t* p = h; p <= last;) {
        p = static_cast<const uint8_t*>(std::memchr(p, first, size_t(last - p) + 1));
        if (!p) return nullptr;
        if (std::memcmp(p, n, needleSize) == 0) return p;
        ++p;
    }
    return nullptr;
}

} // namespace rtv::platform
