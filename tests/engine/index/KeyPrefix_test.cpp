// Sorting through abbreviated keys gives the order of the full comparison:
// random records of every abbreviated kind, with nulls, shared long text
// prefixes, non-ASCII text and per-field options, are sorted and every
// neighbouring pair is checked with the full comparison; equal keys keep the
// order they were added in. A NaN, which equals every value, has no prefix:
// a list holding one is sorted by the full comparison alone.

#include "engine/index/Index.h"
#include "engine/index/KeyPrefix.h"
#include "engine/qelMemTable.h"
#include "../IndexChecks.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace lark::engine::test {
namespace {

using rtl::Variant;

// Parameterised by the field-list text of the index each case builds.
class KeyPrefixSortTest : public ::testing::TestWithParam<const char*> {
protected:
    // One table of 2000 random records is built once and shared by every case.
    static void SetUpTestSuite()
    {
        table = new TqelMemTable;
        table->FieldDefs().Add("I", db::ftInteger);
        table->FieldDefs().Add("L", db::ftLargeint);
        table->FieldDefs().Add("F", db::ftFloat);
        table->FieldDefs().Add("B", db::ftBoolean);
        table->FieldDefs().Add("S", db::ftString, 40);
        table->FieldDefs().Add("M", db::ftMemo);
        table->Open();
        // A fixed seed gives every case the same records.
        std::mt19937 random(20261216);
        auto below = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
        const std::vector<std::string> stems{"", "a", "A", "ab", "Ab", "äb", "ß", "zebra", "Zebra",
                                             "common prefix longer than sixteen bytes "};
        auto text = [&] {
            std::string value = stems[static_cast<std::size_t>(below(static_cast<int>(stems.size())))];
            // Up to two letters from a to c are appended, giving many near-equal texts.
            for (int n = below(3); n > 0; --n)
                value += static_cast<char>('a' + below(3));
            // Cut to 40 bytes, the width of S.
            return Variant(value.substr(0, 40));
        };
        // About one value in 8 is null.
        auto maybeNull = [&](Variant value) { return below(8) == 0 ? Variant::Null() : value; };
        for (int i = 0; i < 2000; ++i) {
            const double reals[] = {-1.5, -0.0, 0.0, 2.25, 1e300, -1e-300};
            // Integers run from -3 to 3; large integers are -2 to 2 shifted left by 40 bits, so
            // they differ only above the low 32 bits; the reals include both zeros, a huge value
            // and a tiny negative one.
            table->AppendRecord({maybeNull(Variant(below(7) - 3)),
                                 maybeNull(Variant(static_cast<std::int64_t>(below(5) - 2) << 40)),
                                 maybeNull(Variant(reals[below(6)])), maybeNull(Variant(below(2) == 0)),
                                 maybeNull(text()), maybeNull(text())});
        }
    }
    static void TearDownTestSuite()
    {
        delete table;
        table = nullptr;
    }

    static TqelMemTable* table;
};

TqelMemTable* KeyPrefixSortTest::table = nullptr;

TEST_P(KeyPrefixSortTest, NeighboursAreInFullComparisonOrderAndTiesInAddingOrder)
{
    // Each case drops its index at the end; this covers a case that stopped before doing so.
    if (table->Indexes()->Get("ix") != nullptr)
        table->DeleteIndex("ix"); // left by a failed case
    table->AddIndex("ix", GetParam(), {});
    const TqelIndex& index = *table->Indexes()->Get("ix");
    // The index must reference every record.
    ASSERT_EQ(index.Count(), table->RecordCount());
    const TqelCommon& store = *table->Common();
    for (int i = 1; i < index.Count(); ++i) {
        const TqelRecord* before = index.References()[i - 1];
        const TqelRecord* after = index.References()[i];
        // The full comparison over the index's own field list, with no prefix involved.
        const int order = store.CompareRecords(index.IndexFieldList(), index.IndexFieldList().Count(), before, after,
                                               false, false, false, 0);
        ASSERT_LE(order, 0) << "at " << i;
        if (order == 0) {
            // Equal keys must keep adding order, seen as rising record IDs.
            ASSERT_LT(before->RecordID, after->RecordID) << "at " << i;
        }
    }
    table->DeleteIndex("ix");
}

INSTANTIATE_TEST_SUITE_P(FieldListsAndOptions, KeyPrefixSortTest,
                         ::testing::Values("I", "I:D", "I:Q", "I:DQ", "L", "F", "F:D", "B;I", "S", "S:C", "S:L",
                                           "S:LC", "S:D", "S:CD;I", "M", "M:L", "I;S;F", "B;L;M:C", "F;S:L;I:D",
                                           "S;M;I;L;F;B"));

TEST(KeyPrefixTest, ComparisonHandlersAndUnencodableFieldsTakeTheFullComparison)
{
    TqelMemTable table;
    table.FieldDefs().Add("S", db::ftString, 10);
    table.FieldDefs().Add("W", db::ftWideString, 10);
    table.Open();
    table.AppendRecord({Variant("b"), Variant("y")});
    TqelFieldList text;
    text.Build(&table, "S", false);
    // A prefix is usable for S alone, but not once a wide-string field joins the list.
    EXPECT_TRUE(TqelKeyPrefix(*table.Common(), text).Usable());
    TqelFieldList wide;
    wide.Build(&table, "S;W", false);
    EXPECT_FALSE(TqelKeyPrefix(*table.Common(), wide).Usable());

    // Once a comparison handler is set, even S alone loses its prefix.
    table.OnCompareFields = [](const db::TDataSet*, const db::TField*, const void*, const void*, db::TFieldType, int,
                               int, int, TqelifoOptions, bool&, int& result) { result = 0; };
    EXPECT_FALSE(TqelKeyPrefix(*table.Common(), text).Usable());
}

TEST(KeyPrefixTest, ARealThatIsNotANumberHasNoPrefix)
{
    TqelMemTable table;
    table.FieldDefs().Add("F", db::ftFloat);
    table.Open();
    for (double value : {3.0, std::nan(""), 1.0, 2.0})
        table.AppendRecord({Variant(value)});
    TqelFieldList list;
    list.Build(&table, "F", false);
    const TqelKeyPrefix prefix(*table.Common(), list);
    TqelKeyPrefix::Value value;
    table.First();
    // The first record, 3.0, gets a prefix; the second, a NaN, gets none.
    EXPECT_TRUE(prefix.Of(table.Indexes()->RowOrderIndex()->References()[0], value));
    EXPECT_FALSE(prefix.Of(table.Indexes()->RowOrderIndex()->References()[1], value));
}

} // namespace
} // namespace lark::engine::test
