#pragma once
// The reference list of an index: the stored records in index order.
//
// Tables of a million records with several maintained indexes are the normal
// case, and every insert or delete of a record puts one entry into or takes one
// out of the middle of each index. A plain array moves half the list for that;
// this list keeps positional reads and in-order walks about as cheap as an
// array's while making insertion and removal at a position cost
// O(ChunkSize + Count / ChunkSize).
//
// Representation (a tiered vector): entries live in chunks of at most
// ChunkSize = 2^shift entries, each chunk a ring buffer. Every chunk but the
// last is full, so position p is in chunk p >> shift at offset
// p & (ChunkSize - 1) from that chunk's head. Inserting at p opens a slot in
// p's chunk; the entry pushed out of a full chunk moves to the front of the next
// one, which costs O(1) per chunk because the chunks are rings. Removal pulls
// the first entry of each following chunk back the same way.
//
// The chunk size follows the count: moving entries inside a chunk costs about
// ChunkSize / 4 entry moves, passing entries on costs a few cache misses per
// following chunk, and the two balance near ChunkSize = sqrt(16 * Count). The
// shift starts at MinShift and grows (never shrinks) up to MaxShift when the
// list grows past the balance: the chunks are then regrouped once, in
// O(Count), before the entry goes in. Removal never regroups, so it never
// allocates.
//
// Owns: its chunks. It never owns what the entries point to.
// Thread safety: none of its own; callers hold the store lock.
// Invariants:
//   1. chunks_[k].size == ChunkSize() for every k but the last;
//   2. the last chunk, when there is one, holds at least one entry;
//   3. count_ == the sum of the chunk sizes;
//   4. MinShift <= shift_ <= MaxShift.

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <utility>
#include <vector>

namespace lark::engine::detail {

template <typename T, unsigned MinShift = 8, unsigned MaxShift = 16>
class ChunkedList {
    static_assert(MinShift >= 1 && MinShift <= MaxShift && MaxShift <= 20, "chunks of 2 to 1M entries");

    struct Chunk; // one ring buffer of entries, defined below

public:
    ChunkedList() = default;
    ChunkedList(const ChunkedList&) = delete;
    ChunkedList& operator=(const ChunkedList&) = delete;
    ChunkedList(ChunkedList&&) noexcept = default;
    ChunkedList& operator=(ChunkedList&&) noexcept = default;

    int Count() const { return count_; }
    bool Empty() const { return count_ == 0; }
    int ChunkSize() const { return 1 << shift_; }

    // REQUIRES: 0 <= index < Count().
    const T& operator[](int index) const
    {
        assert(index >= 0 && index < count_);
        const Chunk& chunk = chunks_[static_cast<std::size_t>(index) >> shift_];
        return chunk.slots[chunk.Slot(static_cast<unsigned>(index) & Mask())];
    }
    T& operator[](int index)
    {
        return const_cast<T&>(std::as_const(*this)[index]);
    }
    const T& Last() const { return (*this)[count_ - 1]; }

    // Appends at the end and returns the new entry's position.
    int Add(T value)
    {
        if (chunks_.empty() || chunks_.back().size == Full()) {
            FitShiftTo(count_ + 1);
            if (chunks_.empty() || chunks_.back().size == Full())
                chunks_.push_back(Chunk::Make());
        }
        chunks_.back().PushBack(std::move(value));
        return count_++;
    }

    // REQUIRES: 0 <= index <= Count(). Entries from index on move one up.
    void Insert(int index, T value)
    {
        assert(index >= 0 && index <= count_);
        if (index == count_) {
            Add(std::move(value));
            return;
        }
        FitShiftTo(count_ + 1);
        if (chunks_.back().size == Full())
            chunks_.push_back(Chunk::Make());
        // Entries pass on down to the last chunk: room there first, so that
        // nothing below allocates once entries move.
        chunks_.back().MakeRoom();
        std::size_t k = static_cast<std::size_t>(index) >> shift_;
        unsigned offset = static_cast<unsigned>(index) & Mask();
        // Chunk k is full here unless it is the last one: pass its last entry on.
        T carry{};
        bool carrying = chunks_[k].size == Full();
        if (carrying)
            carry = chunks_[k].PopBack();
        chunks_[k].InsertAt(offset, std::move(value));
        for (++k; carrying; ++k) {
            Chunk& next = chunks_[k];
            carrying = next.size == Full();
            T out{};
            if (carrying)
                out = next.PopBack();
            next.PushFront(std::move(carry));
            carry = std::move(out);
        }
        ++count_;
    }

    // REQUIRES: 0 <= index < Count(). Entries after index move one down.
    T Delete(int index)
    {
        assert(index >= 0 && index < count_);
        std::size_t k = static_cast<std::size_t>(index) >> shift_;
        T removed = chunks_[k].RemoveAt(static_cast<unsigned>(index) & Mask());
        for (; k + 1 < chunks_.size(); ++k)
            chunks_[k].PushBack(chunks_[k + 1].PopFront());
        if (chunks_.back().size == 0)
            chunks_.pop_back();
        --count_;
        return removed;
    }

    void Clear()
    {
        chunks_.clear();
        count_ = 0;
    }

    // Capacity hint for a list about to be filled with `count` entries.
    void Reserve(int count)
    {
        if (count <= 0)
            return;
        if (count_ == 0)
            shift_ = std::max(shift_, ShiftFor(count));
        chunks_.reserve((static_cast<std::size_t>(count) + Full() - 1) >> shift_);
    }

    // First position holding `value`, or -1.
    int IndexOf(const T& value) const
    {
        int position = 0;
        for (const T& item : *this) {
            if (item == value)
                return position;
            ++position;
        }
        return -1;
    }

    // Bulk exchange with contiguous storage, used to sort a whole list at once.
    std::vector<T> ToVector() const { return std::vector<T>(begin(), end()); }
    void Assign(const std::vector<T>& values)
    {
        Clear();
        Reserve(static_cast<int>(values.size()));
        for (const T& value : values)
            Add(value);
    }

    class const_iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = T;
        using difference_type = std::ptrdiff_t;
        using pointer = const T*;
        using reference = const T&;

        const_iterator() = default;
        reference operator*() const { return chunk_->slots[chunk_->Slot(offset_)]; }
        pointer operator->() const { return &**this; }
        const_iterator& operator++()
        {
            if (++offset_ == chunk_->size) {
                ++chunk_;
                offset_ = 0;
            }
            return *this;
        }
        const_iterator operator++(int)
        {
            const_iterator before = *this;
            ++*this;
            return before;
        }
        bool operator==(const const_iterator& other) const
        {
            return chunk_ == other.chunk_ && offset_ == other.offset_;
        }

    private:
        friend class ChunkedList;
        explicit const_iterator(const Chunk* chunk) : chunk_(chunk) {}
        const Chunk* chunk_ = nullptr;
        unsigned offset_ = 0;
    };

    const_iterator begin() const { return const_iterator(chunks_.data()); }
    const_iterator end() const { return const_iterator(chunks_.data() + chunks_.size()); }

private:
    unsigned Full() const { return 1u << shift_; }
    unsigned Mask() const { return Full() - 1; }

    // The shift that balances moves inside a chunk against passing entries
    // on to the following chunks, for a list of `count` entries.
    static unsigned ShiftFor(int count)
    {
        const auto balance = (4 + static_cast<unsigned>(std::bit_width(static_cast<unsigned>(count)))) / 2;
        return std::clamp(balance, MinShift, MaxShift);
    }

    // Regroups the entries into larger chunks when `count` entries call for
    // them. Builds the new chunks aside, so that running out of memory leaves
    // the list as it was.
    void FitShiftTo(int count)
    {
        const unsigned wanted = ShiftFor(count);
        if (wanted <= shift_)
            return;
        ChunkedList regrouped;
        regrouped.shift_ = wanted;
        regrouped.Reserve(count_);
        for (const T& entry : *this)
            regrouped.Add(entry);
        *this = std::move(regrouped);
    }

    // One ring buffer; `head` is the slot of offset 0. Full chunks have
    // ChunkSize() slots; the last chunk starts small and doubles as it fills,
    // so a small list stays small.
    struct Chunk {
        std::unique_ptr<T[]> slots;
        unsigned head = 0;
        unsigned size = 0;
        unsigned mask = 0; // capacity - 1, capacity a power of two

        static constexpr unsigned FirstCapacity = std::min(16u, 1u << MinShift);

        static Chunk Make() { return Chunk{std::make_unique<T[]>(FirstCapacity), 0, 0, FirstCapacity - 1}; }

        unsigned Slot(unsigned offset) const { return (head + offset) & mask; }
        T& At(unsigned offset) { return slots[Slot(offset)]; }

        void MakeRoom()
        {
            if (size <= mask)
                return;
            unsigned capacity = (mask + 1) * 2;
            auto grown = std::make_unique<T[]>(capacity);
            for (unsigned i = 0; i < size; ++i)
                grown[i] = std::move(At(i));
            slots = std::move(grown);
            head = 0;
            mask = capacity - 1;
        }
        void PushBack(T value)
        {
            MakeRoom();
            At(size) = std::move(value);
            ++size;
        }
        void PushFront(T value)
        {
            MakeRoom();
            head = (head - 1) & mask;
            slots[head] = std::move(value);
            ++size;
        }
        T PopBack()
        {
            --size;
            return std::move(At(size));
        }
        T PopFront()
        {
            T value = std::move(slots[head]);
            head = (head + 1) & mask;
            --size;
            return value;
        }
        // Moves the entries at offsets [first, last) one slot up.
        void ShiftUp(unsigned first, unsigned last)
        {
            while (last > first) {
                unsigned end = Slot(last - 1) + 1; // physical end of the run
                if (end == mask + 1) {             // its last entry wraps to slot 0
                    slots[0] = std::move(slots[mask]);
                    --last;
                    continue;
                }
                unsigned run = std::min(last - first, end);
                std::move_backward(&slots[end - run], &slots[end], &slots[end + 1]);
                last -= run;
            }
        }
        // Moves the entries at offsets [first, last) one slot down.
        void ShiftDown(unsigned first, unsigned last)
        {
            while (last > first) {
                unsigned begin = Slot(first);
                if (begin == 0) { // the entry moves to the top slot
                    slots[mask] = std::move(slots[0]);
                    ++first;
                    continue;
                }
                unsigned run = std::min(last - first, mask + 1 - begin);
                std::move(&slots[begin], &slots[begin + run], &slots[begin - 1]);
                first += run;
            }
        }
        // REQUIRES: size < ChunkSize(), offset <= size. Moves the shorter side.
        void InsertAt(unsigned offset, T value)
        {
            MakeRoom();
            if (offset < size / 2) {
                ShiftDown(0, offset);
                head = (head - 1) & mask;
            } else {
                ShiftUp(offset, size);
            }
            At(offset) = std::move(value);
            ++size;
        }
        // REQUIRES: offset < size. Moves the shorter side.
        T RemoveAt(unsigned offset)
        {
            T value = std::move(At(offset));
            if (offset < size / 2) {
                ShiftUp(0, offset);
                head = (head + 1) & mask;
            } else {
                ShiftDown(offset + 1, size);
            }
            --size;
            return value;
        }
    };

    std::vector<Chunk> chunks_;
    int count_ = 0;
    unsigned shift_ = MinShift;
};

} // namespace lark::engine::detail
