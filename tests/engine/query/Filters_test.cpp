// The table's filter expression: when its parser is built, what the cursor,
// the record count and the record search see through it, its order after the
// filter event, and that a text that does not parse changes nothing.

#include "engine/qelMemTable.h"
#include "platform/db/ExprParser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lark::engine::test {
namespace {

using rtl::Variant;
using Names = std::vector<std::string>;

class FilterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        table.FieldDefs().Add("Name", db::ftString, 10);
        table.FieldDefs().Add("Value", db::ftInteger);
        table.Open();
        for (const auto& [name, value] : std::vector<std::pair<const char*, int>>{
                 {"anna", 4}, {"Bert", 0}, {"Anton", 7}, {"carl", 2}, {"Berta", 9}})
            table.AppendRecord({Variant(name), Variant(value)});
    }

    Names Shown()
    {
        Names names;
        for (table.First(); !table.Eof(); table.Next())
            names.push_back(table.FieldByName("Name")->AsString());
        return names;
    }

    TqelMemTable table;
};

TEST_F(FilterTest, TheExpressionNarrowsCursorAndCountOnlyWhileFiltered)
{
    table.SetFilter("Value > 3");
    EXPECT_EQ(Shown().size(), 5u);
    table.SetFiltered(true);
    EXPECT_EQ(Shown(), (Names{"anna", "Anton", "Berta"}));
    EXPECT_EQ(table.RecordCount(), 3);
    EXPECT_FALSE(table.IsSequenced());

    table.SetFilter("Name like 'B*'"); // replaced while filtering
    EXPECT_EQ(Shown(), (Names{"Bert", "Berta"}));
    table.SetFilter("");
    EXPECT_EQ(table.RecordCount(), 5);
    table.SetFiltered(false);
    EXPECT_TRUE(table.IsSequenced());
}

TEST_F(FilterTest, RecordSearchHonoursTheTextWhileTheFilterIsOff)
{
    table.SetFilter("Value < 3");
    EXPECT_TRUE(table.FindFirst());
    EXPECT_EQ(table.FieldByName("Name")->AsString(), "Bert");
    EXPECT_TRUE(table.FindNext());
    EXPECT_EQ(table.FieldByName("Name")->AsString(), "carl");
    EXPECT_FALSE(table.FindNext());
    EXPECT_TRUE(table.FindLast());
    EXPECT_EQ(table.FieldByName("Name")->AsString(), "carl");
}

TEST_F(FilterTest, OptionsInForceAreThoseWhenTheTextWasParsed)
{
    table.SetFiltered(true);
    table.SetFilter("Name = 'ANNA'");
    EXPECT_TRUE(Shown().empty());

    table.SetFilterOptions({db::foCaseInsensitive});
    EXPECT_TRUE(Shown().empty()); // the parser is not rebuilt by the options alone
    table.SetFilter("Name = 'ANNA'");
    EXPECT_EQ(Shown(), (Names{"anna"}));

    table.SetFilterOptions({});
    table.SetFilter("Name = 'An*'"); // a trailing '*' compares the part before it
    EXPECT_EQ(Shown(), (Names{"Anton"}));
    table.SetFilterOptions({db::foNoPartialCompare});
    table.SetFilter("Name = 'An*'");
    EXPECT_TRUE(Shown().empty());
}

TEST_F(FilterTest, ATextSetOnAClosedTableIsParsedWhenTheFilteredTableOpens)
{
    table.Close();
    table.SetFilter("Value >= 4");
    table.SetFiltered(true);
    table.Open(); // empty again: a table forgets its records on close
    for (int value : {1, 4, 8})
        table.AppendRecord({Variant("x"), Variant(value)});
    EXPECT_EQ(table.RecordCount(), 2);

    table.Close(); // the field objects are made anew on the next open
    table.Open();
    table.AppendRecord({Variant("y"), Variant(5)});
    table.AppendRecord({Variant("z"), Variant(3)});
    EXPECT_EQ(Shown(), (Names{"y"}));
}

TEST_F(FilterTest, TheEventRunsFirstAndARejectedRecordIsNotEvaluated)
{
    // 10 / Value raises for Bert's 0: only the event keeps Bert away.
    table.SetOnFilterRecord([](db::TDataSet& dataset, bool& accept) {
        accept = dataset.FieldByName("Value")->AsInteger() != 0;
    });
    table.SetFilter("10 / Value > 2");
    table.SetFiltered(true);
    EXPECT_EQ(Shown(), (Names{"anna", "carl"}));

    table.SetOnFilterRecord(nullptr);
    EXPECT_ANY_THROW(Shown());
}

TEST_F(FilterTest, ATextThatDoesNotParseRaisesAndChangesNothing)
{
    table.SetFilter("Value > 3");
    table.SetFiltered(true);
    EXPECT_THROW(table.SetFilter("Value >"), db::EExprParserError);
    EXPECT_EQ(table.Filter(), "Value > 3");
    EXPECT_EQ(Shown(), (Names{"anna", "Anton", "Berta"}));

    // Set while closed, the bad text is met at the switch: the filter stays off.
    table.SetFiltered(false);
    table.Close();
    table.SetFilter("Value >");
    table.Open();
    EXPECT_THROW(table.SetFiltered(true), db::EExprParserError);
    EXPECT_FALSE(table.Filtered());
    EXPECT_TRUE(table.Active());
}

TEST_F(FilterTest, TestFilterJudgesTheCurrentRecordWithItsOwnText)
{
    table.SetFilter("Value > 100");
    table.SetFiltered(true); // hides every record; TestFilter does not look at it
    table.SetFiltered(false);
    table.First();
    EXPECT_TRUE(table.TestFilter("Name = 'ANNA'", {db::foCaseInsensitive}));
    EXPECT_FALSE(table.TestFilter("Name = 'ANNA'", {}));
    EXPECT_FALSE(table.TestFilter("Value > 4", {}));
    EXPECT_THROW(table.TestFilter("Value >", {}), db::EExprParserError);

    table.Edit(); // the edit buffer is what the fields show
    table.FieldByName("Name")->SetAsString("Zed");
    EXPECT_TRUE(table.TestFilter("Name = 'Zed' and Value = 4", {}));
    table.FieldByName("Value")->Clear();
    EXPECT_TRUE(table.TestFilter("Value is null", {}));
    table.Cancel();
    EXPECT_TRUE(table.TestFilter("Name = 'anna' and Value = 4", {}));
}

} // namespace
} // namespace lark::engine::test
