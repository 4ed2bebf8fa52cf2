#pragma once
// Memory for the store's large blocks: record slabs and the slot array.
//
// A fresh page costs a fault, and on small pages a table of a million
// records takes tens of thousands of them. A block of 2 MiB or more is
// therefore aligned to 2 MiB, its size rounded up to whole huge pages, and
// the kernel asked to back it with huge pages (one fault per 2 MiB). Only the
// pages touched are faulted in; where the kernel declines, the block has small
// pages. Smaller blocks come from the allocator as they are.

#include <cstddef>
#include <new>

namespace lark::engine {

// A block of at least `bytes` bytes, aligned for any object; std::bad_alloc
// when memory is exhausted.
void* AllocateLarge(std::size_t bytes);
// REQUIRES: memory came from AllocateLarge (or is nullptr).
void FreeLarge(void* memory) noexcept;

// An allocator for the standard containers that takes its blocks from
// AllocateLarge.
template <typename T> struct LargeBlockAllocator {
    using value_type = T;

    LargeBlockAllocator() = default;
    template <typename U> LargeBlockAllocator(const LargeBlockAllocator<U>&) noexcept {}

    T* allocate(std::size_t n)
    {
        if (n > static_cast<std::size_t>(-1) / sizeof(T))
            throw std::bad_array_new_length();
        return static_cast<T*>(AllocateLarge(n * sizeof(T)));
    }
    void deallocate(T* p, std::size_t) noexcept { FreeLarge(p); }

    template <typename U> bool operator==(const LargeBlockAllocator<U>&) const noexcept { return true; }
};

} // namespace lark::engine
