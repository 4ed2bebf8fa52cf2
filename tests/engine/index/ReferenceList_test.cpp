#include "engine/index/ReferenceList.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <new>
#include <random>
#include <vector>

// Allocation failure on demand: while allocationsLeft is not negative, the
// allocation that finds it at zero throws std::bad_alloc. The replacements
// pair malloc with free; the compiler, which takes them for the library's,
// would warn of a mismatch.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
namespace {
thread_local int allocationsLeft = -1;
}

void* operator new(std::size_t size)
{
    if (allocationsLeft == 0)
        throw std::bad_alloc();
    if (allocationsLeft > 0)
        --allocationsLeft;
    if (void* memory = std::malloc(size == 0 ? 1 : size))
        return memory;
    throw std::bad_alloc();
}
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }

namespace lark::engine::detail {
namespace {

// Small chunks make every operation cross chunk borders, split and fold chunks.
using SmallList = ChunkedList<int, 2, 2>;

// The key a test gives the entry `value`, for lists that keep keys: in the
// order of the values, and never the value itself.
std::uint64_t KeyFor(int value) { return static_cast<std::uint64_t>(std::int64_t{value} + (1LL << 31)) * 3 + 1; }

// The entries, and when the list keeps keys, each entry's key KeyFor(entry).
template <typename List>
void ExpectSame(const List& list, const std::vector<int>& model)
{
    ASSERT_EQ(list.Count(), static_cast<int>(model.size()));
    for (int i = 0; i < list.Count(); ++i) {
        ASSERT_EQ(list[i], model[static_cast<std::size_t>(i)]) << "position " << i;
        if (list.KeysKept()) {
            ASSERT_EQ(list.KeyAt(i), KeyFor(list[i])) << "key at " << i;
        }
    }
    EXPECT_EQ(std::vector<int>(list.begin(), list.end()), model);
}

// Inserts, deletes, appends and (without keys) overwrites at random places,
// checked against a vector. With keys, every entry carries KeyFor(entry).
template <typename List>
void RunRandomOperations(unsigned seed, int steps, bool keyed = false)
{
    std::mt19937 random(seed);
    List list;
    if (keyed)
        list.KeepKeys({});
    std::vector<int> model;
    for (int step = 0; step < steps; ++step) {
        int count = static_cast<int>(model.size());
        unsigned what = random() % 10;
        if (what < 5 || count == 0) {
            int position = static_cast<int>(random() % static_cast<unsigned>(count + 1));
            list.Insert(position, step, KeyFor(step));
            model.insert(model.begin() + position, step);
        } else if (what < 8) {
            int position = static_cast<int>(random() % static_cast<unsigned>(count));
            EXPECT_EQ(list.Delete(position), model[static_cast<std::size_t>(position)]);
            model.erase(model.begin() + position);
        } else if (what < 9 || keyed) {
            EXPECT_EQ(list.Add(-step, KeyFor(-step)), count);
            model.push_back(-step);
        } else {
            int position = static_cast<int>(random() % static_cast<unsigned>(count));
            list.Set(position, step * 7);
            model[static_cast<std::size_t>(position)] = step * 7;
        }
        if (step % 97 == 0)
            ExpectSame(list, model);
    }
    ExpectSame(list, model);
    while (!model.empty()) {
        int position = static_cast<int>(random() % model.size());
        list.Delete(position);
        model.erase(model.begin() + position);
    }
    ExpectSame(list, model);
}

TEST(ChunkedList, RandomOperationsMatchAVector)
{
    for (bool keyed : {false, true}) {
        SCOPED_TRACE(keyed ? "with keys" : "without keys");
        for (unsigned seed : {1u, 2u, 3u, 42u})
            RunRandomOperations<SmallList>(seed, 3000, keyed);
        // Chunks of 64 that start at 16 slots and double as they fill.
        RunRandomOperations<ChunkedList<int, 6, 6>>(5, 5000, keyed);
        // Chunks that start at 4 entries and grow with the list.
        RunRandomOperations<ChunkedList<int, 2>>(6, 5000, keyed);
        RunRandomOperations<ChunkedList<int>>(7, 20000, keyed);
    }
}

TEST(ChunkedList, KeysCanBeTakenUpAndDroppedAtAnyTime)
{
    SmallList list;
    std::vector<int> model;
    for (int value = 0; value < 30; ++value) {
        list.Insert(value / 2, value);
        model.insert(model.begin() + value / 2, value);
    }
    std::vector<std::uint64_t> keys;
    for (int value : model)
        keys.push_back(KeyFor(value));
    list.KeepKeys(keys);
    ASSERT_TRUE(list.KeysKept());
    ExpectSame(list, model);
    list.Insert(7, 100, KeyFor(100));
    model.insert(model.begin() + 7, 100);
    list.Delete(0);
    model.erase(model.begin());
    ExpectSame(list, model);
    list.DropKeys();
    EXPECT_FALSE(list.KeysKept());
    list.Insert(3, 101);
    model.insert(model.begin() + 3, 101);
    ExpectSame(list, model);
    list.Assign(model);
    EXPECT_FALSE(list.KeysKept()) << "assigned entries come without keys";
}

// A list used as a queue (in at the front, out at the back) shifts every
// position at each step for as long as it lives: positions must stay right
// over more steps than any bound kept for that shift.
TEST(ChunkedList, AQueueKeepsItsPositionsOverAnyNumberOfSteps)
{
    SmallList list;
    std::vector<int> model;
    for (int value = 0; value < 40; ++value) {
        list.Insert(0, value);
        model.insert(model.begin(), value);
    }
    for (int step = 0; step < 200'000; ++step) {
        list.Insert(step % 3, step);
        model.insert(model.begin() + step % 3, step);
        ASSERT_EQ(list.Delete(list.Count() - 1 - step % 2), model[model.size() - 1 - step % 2]);
        model.erase(model.end() - 1 - step % 2);
        if (step % 9973 == 0)
            ExpectSame(list, model);
    }
    ExpectSame(list, model);
}

TEST(ChunkedList, InsertsAtBothEndsAndChunkBorders)
{
    SmallList list;
    std::vector<int> model;
    // Fronts, ends and exact multiples of the chunk size are the edges of splits.
    for (int value = 0; value < 40; ++value) {
        int count = list.Count();
        int position = value % 3 == 0 ? 0 : value % 3 == 1 ? count : (count / 4) * 4;
        list.Insert(position, value);
        model.insert(model.begin() + position, value);
        ExpectSame(list, model);
    }
    for (int position : {0, 3, 4, 8, -1}) {
        if (position < 0)
            position = list.Count() - 1;
        list.Delete(position);
        model.erase(model.begin() + position);
        ExpectSame(list, model);
    }
}

TEST(ChunkedList, PartitionPointMatchesTheStandardOneOnEveryRange)
{
    // A sorted list with runs of equal values, built by inserts so that its
    // chunks are split and partly filled.
    SmallList list;
    list.KeepKeys({});
    std::vector<int> model;
    std::mt19937 random(11);
    for (int i = 0; i < 60; ++i) {
        const int value = static_cast<int>(random() % 20);
        const auto at = std::upper_bound(model.begin(), model.end(), value);
        list.Insert(static_cast<int>(at - model.begin()), value, KeyFor(value));
        model.insert(at, value);
    }
    ExpectSame(list, model);
    const int count = list.Count();
    for (int first = 0; first <= count; first += 3)
        for (int last = first; last <= count; last += 5)
            for (int value : {-1, 0, 7, 19, 20}) {
                const auto below = [value](int entry) { return entry < value; };
                const auto expected = std::partition_point(model.begin() + first, model.begin() + last, below);
                const auto keyBelow = [key = KeyFor(value)](std::uint64_t entry) { return entry < key; };
                ASSERT_EQ(list.PartitionPoint(first, last, keyBelow), expected - model.begin())
                    << "value " << value << " in [" << first << ", " << last << ")";
            }
}

// LowerBound guesses a place from the key values, so its answer must not
// depend on how the keys are spread: evenly, bunched, in long runs of one
// value, or all equal.
TEST(ChunkedList, LowerBoundMatchesTheStandardOneHoweverTheKeysAreSpread)
{
    struct Spread {
        const char* name;
        std::uint64_t (*key)(std::mt19937_64&);
    };
    const Spread spreads[] = {
        {"even", [](std::mt19937_64& random) { return random(); }},
        {"bunched", [](std::mt19937_64& random) { return std::uint64_t{1} << (random() % 64) | random() % 4; }},
        {"runs", [](std::mt19937_64& random) { return random() % 5 * 1000; }},
        {"all equal", [](std::mt19937_64&) { return std::uint64_t{42}; }},
    };
    for (const Spread& spread : spreads) {
        // Default chunk sizes, so that guesses land far from the place.
        ChunkedList<std::uint64_t> list;
        list.KeepKeys({});
        std::vector<std::uint64_t> model;
        std::mt19937_64 random(3);
        for (int i = 0; i < 3000; ++i) {
            const std::uint64_t key = spread.key(random);
            const auto at = std::upper_bound(model.begin(), model.end(), key);
            list.Insert(static_cast<int>(at - model.begin()), key, key);
            model.insert(at, key);
        }
        std::vector<std::uint64_t> probes = {0, 1, 41, 42, 43, ~std::uint64_t{0}};
        for (int i = 0; i < 40; ++i) {
            const std::uint64_t existing = model[random() % model.size()];
            probes.insert(probes.end(), {existing, existing - 1, existing + 1, spread.key(random)});
        }
        const int count = list.Count();
        for (int first = 0; first <= count; first += 397)
            for (int last = first; last <= count; last += 211)
                for (std::uint64_t value : probes) {
                    const auto expected = std::lower_bound(model.begin() + first, model.begin() + last, value);
                    ASSERT_EQ(list.LowerBound(first, last, value), expected - model.begin())
                        << spread.name << ": " << value << " in [" << first << ", " << last << ")";
                }
    }
}

TEST(ChunkedList, AnInsertThatRunsOutOfMemoryLeavesTheListAsItWas)
{
    for (bool keyed : {false, true}) {
        SCOPED_TRACE(keyed ? "with keys" : "without keys");
        // Small chunks that grow with the list: appends regroup it while it
        // is packed, inserts split chunks and make room in them.
        ChunkedList<int, 2> list;
        if (keyed)
            list.KeepKeys({});
        std::vector<int> model;
        std::mt19937 random(5);
        for (int value = 0; value < 600; ++value) {
            const bool appends = value < 300 || value % 3 == 0;
            const int position =
                appends ? list.Count() : static_cast<int>(random() % static_cast<unsigned>(list.Count() + 1));
            // Fail the first allocation the insert makes, then the second,
            // and so on until it needs no more than it is given.
            for (int allowed = 0;; ++allowed) {
                allocationsLeft = allowed;
                try {
                    if (appends)
                        list.Add(value, KeyFor(value));
                    else
                        list.Insert(position, value, KeyFor(value));
                    allocationsLeft = -1;
                    break;
                } catch (const std::bad_alloc&) {
                    allocationsLeft = -1;
                    ExpectSame(list, model);
                }
            }
            model.insert(model.begin() + position, value);
        }
        ExpectSame(list, model);
    }
}

TEST(ChunkedList, KeepingKeysThatRunsOutOfMemoryKeepsNone)
{
    SmallList list;
    std::vector<int> model;
    std::vector<std::uint64_t> keys;
    for (int value = 0; value < 50; ++value) {
        list.Add(value);
        model.push_back(value);
        keys.push_back(KeyFor(value));
    }
    for (int allowed = 0;; ++allowed) {
        allocationsLeft = allowed;
        try {
            list.KeepKeys(keys);
            allocationsLeft = -1;
            break;
        } catch (const std::bad_alloc&) {
            allocationsLeft = -1;
            ASSERT_FALSE(list.KeysKept());
            ExpectSame(list, model);
        }
    }
    EXPECT_TRUE(list.KeysKept());
    ExpectSame(list, model);
}

TEST(ChunkedList, BulkExchangeAndLookup)
{
    SmallList list;
    list.Assign({5, 6, 7, 6, 9, 10, 11});
    EXPECT_EQ(list.ToVector(), (std::vector<int>{5, 6, 7, 6, 9, 10, 11}));
    EXPECT_EQ(list.IndexOf(6), 1);
    EXPECT_EQ(list.IndexOf(11), 6);
    EXPECT_EQ(list.IndexOf(4), -1);
    EXPECT_EQ(list.Last(), 11);
    list.Clear();
    EXPECT_TRUE(list.Empty());
    EXPECT_EQ(list.begin(), list.end());
    EXPECT_EQ(list.IndexOf(5), -1);
}

} // namespace
} // namespace lark::engine::detail
