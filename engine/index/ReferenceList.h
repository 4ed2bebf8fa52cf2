#pragma once
// The reference list of an index: the stored records in index order.
//
// Tables of a million records with several maintained indexes are the normal
// case, and every insert or delete of a record puts one entry into or takes one
// out of the middle of each index. A plain array moves half the list for that;
// this list keeps positional reads and in-order walks close to an array's
// while insertion and removal at a position cost O(ChunkSize + ChunkCount).
//
// Keys: a list may keep a 64-bit key beside each entry (a sorted index keeps
// the first bytes of each record's key there), so that a search by key reads
// keys only, never the entries. The searches go by key; the keys must then be
// in non-decreasing order, or at least partitioned by what is searched.
//
// Representation (a counted B-tree of height two): entries live in chunks,
// each a plain array of at most ChunkSize = 2^shift entries, with an array of
// as many keys beside it while keys are kept; starts_ holds the position of
// each chunk's first entry (less a common origin_) and heads_ a copy of its
// first key.
// A position's chunk is guessed from the position's share of the list and
// found among the starts_ near the guess; a search by key narrows to a
// chunk by a binary search over heads_, which is small and stays in cache.
// Inserting moves the entries (and keys) on the shorter side of the place
// inside one chunk and counts the later chunks' starts up by one (or, when
// the earlier chunks are fewer, their starts down and the origin up); a full
// chunk is split in two first. Removal moves entries inside one chunk the same
// way, drops a chunk that empties and folds a chunk that falls to a quarter
// into a neighbour with room.
// Appending fills the last chunk before opening a new one, so a list built by
// appends is packed: every chunk but the last is full, and the chunk of a
// position is found by a shift, as in an array of arrays. A packed list is
// regrouped into larger chunks when the chunk size grows, so that it stays
// packed; the first insertion or removal before its end ends that for good
// (until it is emptied), and the chunk sizes then only grow as chunks fill.
//
// The chunk size follows the count (about sqrt(4 * Count), from 2^MinShift to
// 2^MaxShift): it balances the moves inside a chunk against the starts to
// count up. The shift only grows.
//
// Failure: the allocations an insertion needs are made before any entry
// moves, so running out of memory leaves the list as it was; so does
// KeepKeys. Removal and DropKeys never allocate.
//
// Owns: its chunks. It never owns what the entries point to.
// Thread safety: none of its own; callers hold the store lock, for reads as
// well (a read remembers the chunk it found).
// Invariants:
//   1. no chunk is empty; chunks_ and starts_ have one entry per chunk, and
//      so has heads_ while keys are kept (it is empty otherwise);
//   2. chunk k's first entry is at position starts_[k] + origin_, so
//      starts_[0] + origin_ == 0 and starts_[k + 1] == starts_[k] + chunks_[k].size;
//      heads_[k] == chunks_[k].Keys()[0];
//   3. count_ == the sum of the chunk sizes;
//   4. every chunk's size <= its capacity <= ChunkSize(), capacities are
//      powers of two; MinShift <= shift_ <= MaxShift;
//   5. when packed_, chunks_[k].size == ChunkSize() for every k but the last;
//   6. every chunk has a key array exactly while keyed_.

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

namespace lark::engine::detail {

template <typename T, unsigned MinShift = 8, unsigned MaxShift = 16>
class ChunkedList {
    static_assert(MinShift >= 1 && MinShift <= MaxShift && MaxShift <= 20, "chunks of 2 to 1M entries");
    static_assert(std::is_nothrow_move_assignable_v<T> && std::is_nothrow_default_constructible_v<T>,
                  "entries move without failing");

    struct Chunk; // one array of entries and one of their keys, defined below

public:
    using Key = std::uint64_t;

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
        const auto position = static_cast<std::size_t>(index);
        if (packed_)
            return chunks_[position >> shift_].Data()[position & (Full() - 1)];
        const std::size_t k = ChunkOf(index);
        return chunks_[k].Data()[position - static_cast<std::size_t>(StartOf(k))];
    }
    // REQUIRES: 0 <= index < Count(). The entry's key stays as it was.
    void Set(int index, T value)
    {
        assert(index >= 0 && index < count_);
        const std::size_t k = ChunkOf(index);
        chunks_[k].Data()[index - StartOf(k)] = std::move(value);
    }
    const T& Last() const
    {
        const Chunk& last = chunks_.back();
        return last.Data()[last.size - 1];
    }

    // Appends at the end and returns the new entry's position. `key` is kept
    // only while the list keeps keys.
    int Add(T value, Key key = 0)
    {
        const unsigned shift = ShiftFor(count_ + 1);
        if (packed_ && shift > shift_)
            Regroup(shift);
        shift_ = std::max(shift_, shift);
        if (chunks_.empty() || chunks_.back().size == Full()) {
            ReserveChunkEntry();
            chunks_.push_back(Chunk::Make(FirstCapacity(), keyed_));
            starts_.push_back(count_ - origin_);
            if (keyed_)
                heads_.push_back(key);
        }
        chunks_.back().PushBack(std::move(value), key);
        return count_++;
    }

    // REQUIRES: 0 <= index <= Count(). Entries from index on move one up.
    // `key` is kept only while the list keeps keys.
    void Insert(int index, T value, Key key = 0)
    {
        assert(index >= 0 && index <= count_);
        if (index == count_) {
            Add(std::move(value), key);
            return;
        }
        packed_ = false;
        FitShiftTo(count_ + 1);
        std::size_t k = ChunkOf(index);
        unsigned offset = static_cast<unsigned>(index - StartOf(k));
        if (chunks_[k].size == Full()) {
            SplitChunk(k);
            if (offset >= chunks_[k].size) {
                offset -= chunks_[k].size;
                ++k;
            }
        }
        chunks_[k].MakeRoom();
        chunks_[k].InsertAt(offset, std::move(value), key);
        if (keyed_ && offset == 0)
            heads_[k] = key;
        CountStartsFrom(k + 1, +1);
        ++count_;
    }

    // REQUIRES: 0 <= index < Count(). Entries after index move one down.
    T Delete(int index)
    {
        assert(index >= 0 && index < count_);
        packed_ = packed_ && index == count_ - 1;
        const std::size_t k = ChunkOf(index);
        const auto offset = static_cast<unsigned>(index - StartOf(k));
        T removed = chunks_[k].RemoveAt(offset);
        CountStartsFrom(k + 1, -1);
        --count_;
        if (chunks_[k].size == 0) {
            EraseChunk(k);
        } else {
            if (keyed_)
                heads_[k] = chunks_[k].Keys()[0];
            if (chunks_[k].size <= Full() / 4)
                FoldIntoNeighbour(k);
        }
        return removed;
    }

    // Empties the list; an emptied list keeps no keys.
    void Clear()
    {
        chunks_.clear();
        starts_.clear();
        heads_.clear();
        origin_ = 0;
        count_ = 0;
        packed_ = true;
        keyed_ = false;
    }

    // Capacity hint for a list about to be filled with `count` entries.
    void Reserve(int count)
    {
        if (count <= 0)
            return;
        if (count_ == 0)
            shift_ = std::max(shift_, ShiftFor(count));
        const std::size_t chunks = (static_cast<std::size_t>(count) + Full() - 1) >> shift_;
        chunks_.reserve(chunks);
        starts_.reserve(chunks);
        if (keyed_)
            heads_.reserve(chunks);
    }

    // ---- Keys ------------------------------------------------------------------
    bool KeysKept() const { return keyed_; }
    // From now on keeps keys[i] beside the entry at position i.
    // REQUIRES: keys.size() == Count().
    void KeepKeys(const std::vector<Key>& keys)
    {
        assert(keys.size() == static_cast<std::size_t>(count_));
        std::vector<std::unique_ptr<Key[]>> lanes;
        lanes.reserve(chunks_.size());
        for (const Chunk& chunk : chunks_)
            lanes.push_back(std::make_unique_for_overwrite<Key[]>(chunk.capacity));
        std::vector<Key> heads(chunks_.size());
        heads.reserve(chunks_.capacity());
        // Nothing below allocates.
        const Key* next = keys.data();
        for (std::size_t k = 0; k < chunks_.size(); ++k) {
            Chunk& chunk = chunks_[k];
            chunk.keys = std::move(lanes[k]);
            std::copy_n(next, chunk.size, chunk.Keys());
            next += chunk.size;
            heads[k] = chunk.Keys()[0];
        }
        heads_ = std::move(heads);
        keyed_ = true;
    }
    void DropKeys()
    {
        for (Chunk& chunk : chunks_)
            chunk.keys.reset();
        heads_ = {};
        keyed_ = false;
    }
    // REQUIRES: KeysKept(), 0 <= index < Count().
    Key KeyAt(int index) const
    {
        assert(keyed_ && index >= 0 && index < count_);
        const std::size_t k = ChunkOf(index);
        return chunks_[k].Keys()[index - StartOf(k)];
    }

    // The first position in [first, last) whose key is not `below`, or
    // last; the keys there must be partitioned by `below` (every key it
    // holds for before every one it does not). Narrows by the chunks' first
    // keys before searching inside one chunk, so that a search reads a few
    // chunk heads and one array instead of jumping across the list.
    // REQUIRES: KeysKept().
    template <typename Below>
    int PartitionPoint(int first, int last, Below below) const
    {
        assert(keyed_ && first >= 0 && first <= last && last <= count_);
        if (first == last)
            return first;
        const ChunkRange range = NarrowToChunk(first, last, below);
        return range.start + static_cast<int>(std::partition_point(range.from, range.to, below) - range.begin);
    }

    // For keys in non-decreasing order: the first position in [first, last)
    // whose key is not below `key`, or last. Narrows to a chunk by the heads
    // as PartitionPoint does; inside it, the place is first guessed from
    // where `key` lies between the chunk's head and the next one, then
    // bracketed by steps that double from the guess. Keys spread about evenly
    // thus cost a few neighbouring reads instead of a binary search's
    // scattered ones; a poor guess costs at most twice the binary search's
    // reads. REQUIRES: KeysKept().
    int LowerBound(int first, int last, Key key) const
    {
        assert(keyed_ && first >= 0 && first <= last && last <= count_);
        const auto below = [key](Key entry) { return entry < key; };
        if (first == last)
            return first;
        const ChunkRange range = NarrowToChunk(first, last, below);
        const unsigned size = chunks_[range.k].size;
        // Every key of the chunk lies in [low, high].
        const Key low = heads_[range.k];
        const Key high = range.k + 1 < chunks_.size() ? heads_[range.k + 1] : range.begin[size - 1];
        hint_ = range.k; // an insertion at the place found usually follows
        const Key* guess = std::clamp(range.begin + InterpolatedOffset(key, low, high, size), range.from, range.to - 1);
        return range.start + static_cast<int>(GallopingPartitionPoint(range.from, range.to, guess, below) - range.begin);
    }

    // ---- Bulk exchange and lookup ----------------------------------------------
    // With contiguous storage, used to sort a whole list at once. Assign
    // replaces the entries and keeps no keys.
    std::vector<T> ToVector() const { return std::vector<T>(begin(), end()); }
    void Assign(const std::vector<T>& values)
    {
        Clear();
        Reserve(static_cast<int>(values.size()));
        for (const T& value : values)
            Add(value);
    }

    // First position from `from` on holding `value`, or -1. Reads the
    // chunks' arrays in order, never the entries' targets.
    int IndexOf(const T& value, int from = 0) const
    {
        if (from >= count_)
            return -1;
        from = std::max(from, 0);
        for (std::size_t k = ChunkOf(from); k < chunks_.size(); ++k) {
            const Chunk& chunk = chunks_[k];
            const int start = StartOf(k);
            const T* first = chunk.Data() + std::max(0, from - start);
            const T* last = chunk.Data() + chunk.size;
            const T* found = std::find(first, last, value);
            if (found != last)
                return start + static_cast<int>(found - chunk.Data());
        }
        return -1;
    }

    class const_iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = T;
        using difference_type = std::ptrdiff_t;
        using pointer = const T*;
        using reference = const T&;

        const_iterator() = default;
        reference operator*() const { return chunk_->Data()[offset_]; }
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
    // A new last chunk starts small and doubles as it fills, so a small list
    // stays small.
    unsigned FirstCapacity() const { return std::min(16u, Full()); }

    // The chunk holding position `index`: the last k with StartOf(k) <= index.
    // A shift finds it in a packed list. Otherwise walks and appends read near
    // the position read before, so the chunk of the last read is tried first.
    // Failing that: chunks hold between a quarter of the chunk size and all
    // of it, so the chunk is guessed from the share of the list before the
    // position and bracketed from there, which reads a few neighbouring
    // starts where a binary search would read scattered ones.
    std::size_t ChunkOf(int index) const
    {
        if (packed_)
            return static_cast<std::size_t>(index) >> shift_;
        const std::size_t hint = hint_;
        const std::size_t chunks = starts_.size();
        if (hint < chunks && StartOf(hint) <= index && index < (hint + 1 < chunks ? StartOf(hint + 1) : count_))
            return hint;
        const int* first = starts_.data();
        const int* guess = first + static_cast<std::size_t>(static_cast<std::uint64_t>(index) * chunks /
                                                             static_cast<std::uint64_t>(count_));
        const auto atOrBefore = [stored = index - origin_](int start) { return start <= stored; };
        hint_ = static_cast<std::size_t>(GallopingPartitionPoint(first, first + chunks, guess, atOrBefore) - first) - 1;
        return hint_;
    }

    // The chunk where the keys of [first, last) stop being `below` (narrowed
    // by the heads), and the part of its keys inside the range.
    struct ChunkRange {
        std::size_t k;
        int start;        // position of the chunk's first entry
        const Key* begin; // the chunk's first key
        const Key* from;  // [from, to): the chunk's keys inside the range
        const Key* to;
    };
    template <typename Below>
    ChunkRange NarrowToChunk(int first, int last, const Below& below) const
    {
        const std::size_t lo = first == 0 ? 0 : ChunkOf(first);
        const std::size_t hi = last == count_ ? chunks_.size() - 1 : ChunkOf(last - 1);
        // The last chunk in (lo, hi] whose first key is below, else lo.
        const Key* heads = heads_.data() + lo + 1;
        const std::size_t k = lo + static_cast<std::size_t>(BranchFreePartitionPoint(heads, hi - lo, below) - heads);
        const int start = StartOf(k);
        const Key* begin = chunks_[k].Keys();
        return {k, start, begin, begin + std::max(first - start, 0),
                begin + std::min<int>(last - start, static_cast<int>(chunks_[k].size))};
    }

    // std::partition_point over [first, first + count) without branches on
    // the keys, for the chunk heads: they are few and stay in cache, where
    // a search's unpredictable steps would cost more in mispredicts than in
    // loads. Both places the next step may look at are fetched ahead all the
    // same. (Inside a chunk, which is as a rule not in cache, the branching
    // search is faster: the processor runs ahead on its guesses and so
    // fetches the next steps' keys early.)
    template <typename Below>
    static const Key* BranchFreePartitionPoint(const Key* first, std::size_t count, const Below& below)
    {
        while (count > 1) {
            const std::size_t half = count / 2;
            __builtin_prefetch(first + half / 2);
            __builtin_prefetch(first + half + half / 2);
            first = below(first[half]) ? first + half : first;
            count -= half;
        }
        return first + (count == 1 && below(*first) ? 1 : 0);
    }

    // Where `key` would sit among `size` keys spread evenly over
    // [low, high]: an offset in [0, size).
    static unsigned InterpolatedOffset(Key key, Key low, Key high, unsigned size)
    {
        if (key <= low || high <= low)
            return 0;
        if (key >= high)
            return size - 1;
        const double share = static_cast<double>(key - low) / static_cast<double>(high - low);
        return std::min(static_cast<unsigned>(share * size), size - 1);
    }

    // std::partition_point over [first, last), starting from a guess in it:
    // steps of 1, 2, 4... away from the guess find two entries around the
    // place, then a binary search between them finds it.
    template <typename E, typename Below>
    static const E* GallopingPartitionPoint(const E* first, const E* last, const E* guess, const Below& below)
    {
        const E* lo = first;
        const E* hi = last;
        std::ptrdiff_t step = 1;
        if (below(*guess)) {
            lo = guess + 1;
            while (step < hi - lo) {
                const E* probe = lo + (step - 1);
                if (!below(*probe)) {
                    hi = probe;
                    break;
                }
                lo = probe + 1;
                step *= 2;
            }
        } else {
            hi = guess;
            while (step < hi - lo) {
                const E* probe = hi - step;
                if (below(*probe)) {
                    lo = probe + 1;
                    break;
                }
                hi = probe;
                step *= 2;
            }
        }
        return std::partition_point(lo, hi, below);
    }

    static constexpr int MaxOrigin = 1 << 16;
    int StartOf(std::size_t k) const { return starts_[k] + origin_; }

    // Moves the chunks from k on by delta positions. Counts the fewer starts:
    // those from k on, or those before k the other way while the origin
    // moves by delta.
    void CountStartsFrom(std::size_t k, int delta)
    {
        int* const starts = starts_.data();
        const std::size_t chunks = starts_.size();
        if (k >= chunks - k) {
            for (std::size_t i = k; i < chunks; ++i)
                starts[i] += delta;
        } else {
            for (std::size_t i = 0; i < k; ++i)
                starts[i] -= delta;
            origin_ += delta;
            // Changes at the front and removals at the end would move the
            // origin without bound: now and then it goes into the starts.
            if (origin_ > MaxOrigin || origin_ < -MaxOrigin) {
                for (std::size_t i = 0; i < chunks; ++i)
                    starts[i] += origin_;
                origin_ = 0;
            }
        }
    }

    // The shift that balances moves inside a chunk against counting up the
    // starts of the chunks after it, for a list of `count` entries.
    static unsigned ShiftFor(int count)
    {
        const auto balance = (2 + static_cast<unsigned>(std::bit_width(static_cast<unsigned>(count)))) / 2;
        return std::clamp(balance, MinShift, MaxShift);
    }
    void FitShiftTo(int count) { shift_ = std::max(shift_, ShiftFor(count)); }

    // Rebuilds a packed list with chunks of 2^shift entries. Builds the new
    // chunks aside, so that running out of memory leaves the list as it was.
    void Regroup(unsigned shift)
    {
        ChunkedList regrouped;
        regrouped.shift_ = shift;
        regrouped.keyed_ = keyed_;
        regrouped.Reserve(count_ + 1);
        for (const Chunk& chunk : chunks_)
            for (unsigned i = 0; i < chunk.size; ++i)
                regrouped.Add(chunk.Data()[i], keyed_ ? chunk.Keys()[i] : 0);
        *this = std::move(regrouped);
    }

    void ReserveChunkEntry()
    {
        chunks_.reserve(chunks_.size() + 1);
        starts_.reserve(starts_.size() + 1);
        if (keyed_)
            heads_.reserve(heads_.size() + 1);
    }

    // Splits full chunk k into two halves, the upper half as chunk k + 1.
    void SplitChunk(std::size_t k)
    {
        Chunk upper = Chunk::Make(Full(), keyed_);
        ReserveChunkEntry();
        Chunk& lower = chunks_[k];
        const unsigned half = lower.size / 2;
        lower.MoveTo(half, lower.size - half, upper, 0);
        upper.size = lower.size - half;
        lower.size = half;
        const auto at = static_cast<std::ptrdiff_t>(k + 1);
        starts_.insert(starts_.begin() + at, starts_[k] + static_cast<int>(half));
        if (keyed_)
            heads_.insert(heads_.begin() + at, upper.Keys()[0]);
        chunks_.insert(chunks_.begin() + at, std::move(upper));
    }

    void EraseChunk(std::size_t k)
    {
        chunks_.erase(chunks_.begin() + static_cast<std::ptrdiff_t>(k));
        starts_.erase(starts_.begin() + static_cast<std::ptrdiff_t>(k));
        if (keyed_)
            heads_.erase(heads_.begin() + static_cast<std::ptrdiff_t>(k));
    }

    // Moves the entries of chunk k to the end of the one before it, or those
    // of the one after it to its own end, where the receiving chunk's
    // capacity holds them without growing.
    void FoldIntoNeighbour(std::size_t k)
    {
        const auto fits = [this](std::size_t into, std::size_t from) {
            return chunks_[into].size + chunks_[from].size <= chunks_[into].capacity;
        };
        if (k > 0 && fits(k - 1, k))
            AppendChunkTo(k - 1);
        else if (k + 1 < chunks_.size() && fits(k, k + 1))
            AppendChunkTo(k);
    }
    // REQUIRES: chunk `into` has room for every entry of chunk into + 1.
    void AppendChunkTo(std::size_t into)
    {
        Chunk& target = chunks_[into];
        Chunk& source = chunks_[into + 1];
        if (target.begin + target.size + source.size > target.capacity)
            target.Compact();
        source.MoveTo(0, source.size, target, target.size);
        target.size += source.size;
        EraseChunk(into + 1);
    }

    // One array of entries, at slots [begin, begin + size), and while the
    // list keeps keys an array of their keys at the same slots. An insertion
    // or removal moves the entries on the shorter side of its place, so that
    // the front of a chunk is as cheap to change as its end.
    struct Chunk {
        std::unique_ptr<T[]> slots;
        std::unique_ptr<Key[]> keys; // nullptr while the list keeps no keys
        unsigned begin = 0;
        unsigned size = 0;
        unsigned capacity = 0; // a power of two

        static Chunk Make(unsigned capacity, bool keyed)
        {
            auto slots = std::make_unique_for_overwrite<T[]>(capacity);
            auto keys = keyed ? std::make_unique_for_overwrite<Key[]>(capacity) : nullptr;
            return Chunk{std::move(slots), std::move(keys), 0, 0, capacity};
        }

        T* Data() { return slots.get() + begin; }
        const T* Data() const { return slots.get() + begin; }
        Key* Keys() { return keys.get() + begin; }
        const Key* Keys() const { return keys.get() + begin; }

        // Calls move(array) on the array of entries and, when kept, on the
        // array of keys, so that keys move exactly as their entries do.
        template <typename Move>
        void EachArray(const Move& move)
        {
            move(slots.get());
            if (keys != nullptr)
                move(keys.get());
        }
        // Moves `count` entries from `offset` on to slot `toOffset` of `to`.
        void MoveTo(unsigned offset, unsigned count, Chunk& to, unsigned toOffset)
        {
            std::move(Data() + offset, Data() + offset + count, to.Data() + toOffset);
            if (keys != nullptr)
                std::copy_n(Keys() + offset, count, to.Keys() + toOffset);
        }

        // Doubles the capacity of a full chunk; the caller keeps it within
        // the chunk size.
        void MakeRoom()
        {
            if (size < capacity)
                return;
            Chunk grown = Make(capacity * 2, keys != nullptr);
            MoveTo(0, size, grown, 0);
            grown.size = size;
            *this = std::move(grown);
        }
        // Moves the entries to the start of the array.
        void Compact()
        {
            EachArray([this](auto* array) { std::move(array + begin, array + begin + size, array); });
            begin = 0;
        }
        void PushBack(T value, Key key)
        {
            MakeRoom();
            if (begin + size == capacity)
                Compact();
            Data()[size] = std::move(value);
            if (keys != nullptr)
                Keys()[size] = key;
            ++size;
        }
        // REQUIRES: size < capacity, offset <= size.
        void InsertAt(unsigned offset, T value, Key key)
        {
            const bool front = begin > 0 && (offset < size / 2 || begin + size == capacity);
            EachArray([&](auto* array) {
                auto* data = array + begin;
                if (front)
                    std::move(data, data + offset, data - 1);
                else
                    std::move_backward(data + offset, data + size, data + size + 1);
            });
            begin -= front ? 1 : 0;
            Data()[offset] = std::move(value);
            if (keys != nullptr)
                Keys()[offset] = key;
            ++size;
        }
        // REQUIRES: offset < size.
        T RemoveAt(unsigned offset)
        {
            T value = std::move(Data()[offset]);
            const bool front = offset < size / 2;
            EachArray([&](auto* array) {
                auto* data = array + begin;
                if (front)
                    std::move_backward(data, data + offset, data + offset + 1);
                else
                    std::move(data + offset + 1, data + size, data + offset);
            });
            begin += front ? 1 : 0;
            --size;
            return value;
        }
    };

    std::vector<Chunk> chunks_;
    std::vector<int> starts_; // chunk positions, less origin_
    int origin_ = 0;
    std::vector<Key> heads_; // each chunk's first key, while keys are kept
    mutable std::size_t hint_ = 0; // the chunk of the last position looked up
    int count_ = 0;
    bool packed_ = true;
    bool keyed_ = false;
    unsigned shift_ = MinShift;
};

} // namespace lark::engine::detail
