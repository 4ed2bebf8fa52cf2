#pragma once
// TqelRecordPool: the memory of a store's records, in blocks of one size.
//
// A table of a million records would otherwise make a million allocations,
// each with the allocator's own header and rounding, scattered over the heap.
// The pool cuts blocks from slabs instead: slabs grow from a few kilobytes to
// 16 MiB (mostly backed by huge pages where the kernel allows), so a small
// table stays small and a large one is dense and takes few page faults.
//
// Owns: its slabs. A block handed out is the caller's until Release.
// Guarantees:
//   - a block is zeroed when released (a free block keeps only the link to
//     the next free block in its first bytes); Allocate leaves the contents
//     to the caller;
//   - Owns answers, without reading the block, whether an address is the
//     start of a block of this pool, so a stale pointer is checked safely;
//   - memory is returned to the system when the last block is released
//     (until then freed blocks are kept for reuse) and when the pool dies.
// Thread safety: none of its own; the store's lock guards it.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace lark::engine {

class TqelRecordPool {
public:
    TqelRecordPool() = default;
    ~TqelRecordPool();
    TqelRecordPool(const TqelRecordPool&) = delete;
    TqelRecordPool& operator=(const TqelRecordPool&) = delete;

    // The size of the blocks handed out from now on (rounded up for pointer
    // alignment). Blocks of the old size stay valid until released; their
    // memory is not reused for the new size before the pool is empty.
    void SetBlockSize(std::size_t bytes);
    std::size_t BlockSize() const { return blockSize_; }

    // A block of BlockSize() bytes; std::bad_alloc when memory is exhausted.
    void* Allocate();
    // REQUIRES: block came from Allocate of this pool and was not released.
    // A block of another pool is left alone (never written).
    void Release(void* block) noexcept;
    bool Owns(const void* address) const;
    std::size_t LiveCount() const { return live_; }

private:
    struct Slab {
        std::uint8_t* begin;
        std::size_t bytes;
        std::size_t blockSize; // of the blocks cut from this slab
    };

    // The slab holding address, or nullptr.
    const Slab* SlabOf(const void* address) const;
    void AddSlab();
    void ReleaseSlabs() noexcept;

    std::vector<Slab> slabs_; // ordered by address
    std::size_t blockSize_ = 0;
    std::uint8_t* next_ = nullptr; // bump region of the newest slab
    std::uint8_t* end_ = nullptr;
    void* freeList_ = nullptr; // released blocks of the current size
    std::size_t nextSlabBytes_ = 0;
    std::size_t live_ = 0;
};

} // namespace lark::engine
