#include "engine/index/ReferenceList.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace lark::engine::detail {
namespace {

// Small chunks make every operation cross chunk borders and ring wrap-arounds.
using SmallList = ChunkedList<int, 2, 2>;

template <typename List>
void ExpectSame(const List& list, const std::vector<int>& model)
{
    ASSERT_EQ(list.Count(), static_cast<int>(model.size()));
    for (int i = 0; i < list.Count(); ++i)
        ASSERT_EQ(list[i], model[static_cast<std::size_t>(i)]) << "position " << i;
    EXPECT_EQ(std::vector<int>(list.begin(), list.end()), model);
}

template <typename List>
void RunRandomOperations(unsigned seed, int steps)
{
    std::mt19937 random(seed);
    List list;
    std::vector<int> model;
    for (int step = 0; step < steps; ++step) {
        int count = static_cast<int>(model.size());
        unsigned what = random() % 10;
        if (what < 5 || count == 0) {
            int position = static_cast<int>(random() % static_cast<unsigned>(count + 1));
            list.Insert(position, step);
            model.insert(model.begin() + position, step);
        } else if (what < 8) {
            int position = static_cast<int>(random() % static_cast<unsigned>(count));
            EXPECT_EQ(list.Delete(position), model[static_cast<std::size_t>(position)]);
            model.erase(model.begin() + position);
        } else if (what < 9) {
            EXPECT_EQ(list.Add(-step), count);
            model.push_back(-step);
        } else {
            int position = static_cast<int>(random() % static_cast<unsigned>(count));
            list[position] = step * 7;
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
    for (unsigned seed : {1u, 2u, 3u, 42u})
        RunRandomOperations<SmallList>(seed, 3000);
    // Chunks of 64 that start at 16 slots and double: growth inside a ring.
    RunRandomOperations<ChunkedList<int, 6, 6>>(5, 5000);
    // Chunks that start at 4 entries and are regrouped as the list grows.
    RunRandomOperations<ChunkedList<int, 2>>(6, 5000);
    RunRandomOperations<ChunkedList<int>>(7, 20000);
}

TEST(ChunkedList, InsertsAtBothEndsAndChunkBorders)
{
    SmallList list;
    std::vector<int> model;
    // Fronts, ends and exact multiples of the chunk size are the cascade's edges.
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
