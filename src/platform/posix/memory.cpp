#include "platform/memory.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include <sys/mman.h>

namespace rtv::platform {

namespace {
// Below this, plain heap blocks; above, whole 2 MiB pages that the kernel
// may make huge pages when asked.
constexpr size_t HugePage = size_t(2) << 20;
constexpr size_t LargeBlock = 2 * HugePage;

size_t roundedUp(size_t bytes) { return (bytes + HugePage - 1) & ~(HugePage - 1); }
} // namespace

void* allocateLarge(size_t bytes) {
    if (bytes < LargeBlock) {
        void* block = std::malloc(bytes ? bytes : 1);
        if (!block) throw std::bad_alloc();
        return block;
    }
    if (bytes > SIZE_MAX - HugePage) throw std::bad_alloc();
    void* block = nullptr;
    if (posix_memalign(&block, HugePage, roundedUp(bytes)) != 0) throw std::bad_alloc();
    // Both only advice: without them the block works the same. Faulting the
    // pages in now, in one go, is cheaper than when several threads that
    // fill the block meet the faults at once.
#ifdef MADV_HUGEPAGE
    madvise(block, roundedUp(bytes), MADV_HUGEPAGE);
#endif
#ifdef MADV_POPULATE_WRITE
    madvise(block, roundedUp(bytes), MADV_POPULATE_WRITE);
#endif
    return block;
}

void freeLarge(void* block, size_t) noexcept { std::free(block); }

const void* findBytes(const void* haystack, size_t haystackSize, const void* needle, size_t needleSize) noexcept {
    if (needleSize == 0) return nullptr;
    return memmem(haystack, haystackSize, needle, needleSize);
}

} // namespace rtv::platform
