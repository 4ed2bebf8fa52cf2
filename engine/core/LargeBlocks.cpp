/*
 * Requests under 2 MiB go to malloc, with zero bytes asking for one. Larger ones get 2 MiB
 * alignment, a size rounded up to whole 2 MiB units and a huge-page hint. FreeLarge releases
 * either kind with free.
 */
#include "engine/core/LargeBlocks.h"

#include <sys/mman.h>

#include <cstdlib>

namespace lark::engine {

namespace {

constexpr std::size_t kHugePageBytes = std::size_t{2} << 20;

} // namespace

void* AllocateLarge(std::size_t bytes)
{
    if (bytes < kHugePageBytes) {
        void* memory = std::malloc(bytes == 0 ? 1 : bytes);
        if (memory == nullptr)
            throw std::bad_alloc();
        return memory;
    }
    if (bytes > static_cast<std::size_t>(-1) - kHugePageBytes)
        throw std::bad_alloc();
    // For example, 3 MiB rounds up to 4 MiB.
    const std::size_t rounded = (bytes + kHugePageBytes - 1) / kHugePageBytes * kHugePageBytes;
    void* memory = std::aligned_alloc(kHugePageBytes, rounded);
    if (memory == nullptr)
        throw std::bad_alloc();
    ::madvise(memory, rounded, MADV_HUGEPAGE); // a hint: declined, the block keeps small pages
    return memory;
}

void FreeLarge(void* memory) noexcept { std::free(memory); }

} // namespace lark::engine
