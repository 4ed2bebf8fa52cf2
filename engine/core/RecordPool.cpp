/*
 * Hands out blocks of one size cut from slabs got from AllocateLarge, keeping the slabs in a
 * vector sorted by start address so any block's slab is found by binary search. Allocate takes a
 * released block first, otherwise bumps next_ through the newest slab and adds a slab when the
 * rest can't hold a block. Release zeroes the block and reuses it only if its slab was cut for the
 * current size. Once the live count falls to zero, every slab is freed and slab sizing starts
 * over.
 */
#include "engine/core/RecordPool.h"

#include "engine/core/LargeBlocks.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace lark::engine {

namespace {

constexpr std::size_t kFirstSlabBytes = 4096;
// Slabs double up to this cap of 16 MiB and stay at it.
constexpr std::size_t kLargestSlabBytes = std::size_t{16} << 20;
constexpr std::size_t kMinBlocksPerSlab = 8;
// Record headers hold pointers and 64-bit numbers.
constexpr std::size_t kBlockAlignment = 8;

// For example, RoundUp(13, 8) = (13 + 7) / 8 * 8 = 16.
std::size_t RoundUp(std::size_t value, std::size_t step) { return (value + step - 1) / step * step; }

// The first slab that starts above address, in a list ordered by address.
template <typename Slabs> auto FirstSlabAbove(Slabs& slabs, const std::uint8_t* address)
{
    // Returns the first slab whose start is above address; the slab before it is the only one that
    // can contain address, and the same position is where a new slab is inserted to keep the
    // order.
    return std::upper_bound(slabs.begin(), slabs.end(), address,
                            [](const std::uint8_t* a, const auto& slab) { return a < slab.begin; });
}

} // namespace

TqelRecordPool::~TqelRecordPool() { ReleaseSlabs(); }

void TqelRecordPool::SetBlockSize(std::size_t bytes)
{
    // At least one pointer, so the free-list link fits in a free block: 3 becomes 8 and 20 becomes
    // 24.
    bytes = RoundUp(std::max<std::size_t>(bytes, sizeof(void*)), kBlockAlignment);
    if (bytes == blockSize_)
        return;
    blockSize_ = bytes;
    // Free blocks and the rest of the newest slab are cut for the old size.
    freeList_ = nullptr;
    // With no bump region, the next Allocate has to add a fresh slab cut for the new size.
    next_ = end_ = nullptr;
}

void* TqelRecordPool::Allocate()
{
    if (freeList_ != nullptr) {
        void* block = freeList_;
        // The first bytes of a free block hold the next free block; memcpy reads the link without
        // a pointer cast.
        std::memcpy(&freeList_, block, sizeof freeList_);
        ++live_;
        return block;
    }
    // With 20 bytes left and 24-byte blocks, a new slab is added and those 20 bytes are never
    // used.
    if (next_ == nullptr || static_cast<std::size_t>(end_ - next_) < blockSize_)
        AddSlab();
    void* block = next_;
    next_ += blockSize_;
    ++live_;
    return block;
}

void TqelRecordPool::Release(void* block) noexcept
{
    const Slab* slab = SlabOf(block);
    if (slab == nullptr)
        return;
    // Zeroed at the slab's own block size, which can differ from the current one.
    std::memset(block, 0, slab->blockSize);
    if (--live_ == 0) {
        ReleaseSlabs();
        return;
    }
    if (slab->blockSize != blockSize_)
        return; // cut for an earlier size: stays unused until the pool empties
    std::memcpy(block, &freeList_, sizeof freeList_);
    freeList_ = block;
}

bool TqelRecordPool::Owns(const void* address) const
{
    const Slab* slab = SlabOf(address);
    if (slab == nullptr)
        return false;
    const auto offset = static_cast<std::size_t>(static_cast<const std::uint8_t*>(address) - slab->begin);
    // With 24-byte blocks, offset 48 passes and offset 50 fails; the second test rejects a tail
    // too short for a whole block.
    return offset % slab->blockSize == 0 && offset + slab->blockSize <= slab->bytes;
}

const TqelRecordPool::Slab* TqelRecordPool::SlabOf(const void* address) const
{
    const auto* at = static_cast<const std::uint8_t*>(address);
    auto after = FirstSlabAbove(slabs_, at);
    if (after == slabs_.begin())
        return nullptr;
    const Slab& slab = *std::prev(after);
    // An address in the gap after the preceding slab's end belongs to no slab.
    return at < slab.begin + slab.bytes ? &slab : nullptr;
}

void TqelRecordPool::AddSlab()
{
    // No block size has been set yet.
    if (blockSize_ == 0)
        throw std::bad_alloc();
    // With 24-byte blocks: max(0, 4096, 192) gives 4096, then 8192 and so on; with 1000-byte
    // blocks the first slab is 8000 bytes.
    const std::size_t bytes = std::max({nextSlabBytes_, kFirstSlabBytes, blockSize_ * kMinBlocksPerSlab});
    auto* memory = static_cast<std::uint8_t*>(AllocateLarge(bytes));
    Slab slab{memory, bytes, blockSize_};
    try {
        // If inserting into the vector throws, the slab memory is freed before the error goes on.
        slabs_.insert(FirstSlabAbove(slabs_, slab.begin), slab);
    } catch (...) {
        FreeLarge(memory);
        throw;
    }
    next_ = slab.begin;
    // The bump region ends on a whole block: 4096 / 24 * 24 = 4080.
    end_ = slab.begin + bytes / blockSize_ * blockSize_;
    nextSlabBytes_ = std::min(bytes * 2, kLargestSlabBytes);
}

void TqelRecordPool::ReleaseSlabs() noexcept
{
    for (const Slab& slab : slabs_)
        FreeLarge(slab.begin);
    slabs_.clear();
    freeList_ = nullptr;
    next_ = end_ = nullptr;
    // Zero makes the next slab start again at kFirstSlabBytes.
    nextSlabBytes_ = 0;
    live_ = 0;
}

} // namespace lark::engine
