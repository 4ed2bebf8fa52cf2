/*
 * Checks that two TRandom generators built from the same seed give identical integer and real
 * sequences within their ranges, and that the shared Random functions repeat after the same
 * RandSeed.
 */
#include "platform/rtl/Random.h"

#include <gtest/gtest.h>

#include <set>

using namespace lark::rtl;

namespace {

TEST(Random, SeededGeneratorsRepeatAndStayInRange)
{
    TRandom a(42);
    TRandom b(42);
    std::set<std::int32_t> seen;
    for (int i = 0; i < 1000; ++i) {
        const std::int32_t x = a.Next(10);
        EXPECT_EQ(x, b.Next(10));
        ASSERT_GE(x, 0);
        ASSERT_LT(x, 10);
        seen.insert(x);
        const double d = a.NextDouble();
        EXPECT_EQ(d, b.NextDouble());
        ASSERT_GE(d, 0.0);
        ASSERT_LT(d, 1.0);
    }
    EXPECT_EQ(seen.size(), 10u); // every value turns up
    // A bound of zero or below yields 0 instead of throwing.
    EXPECT_EQ(a.Next(0), 0);
    EXPECT_EQ(a.Next(-5), 0);
}

TEST(Random, SharedGeneratorFollowsRandSeed)
{
    RandSeed(7);
    const std::int32_t first = Random(1000000);
    const double second = Random();
    RandSeed(7);
    EXPECT_EQ(Random(1000000), first);
    EXPECT_EQ(Random(), second);
}

} // namespace
