/*
 * Tests for the memory table's Distinct and GroupBy. The fixture defines Dept, Name, Amount and
 * Count fields, and Add appends one record, leaving any field it is not given null; Count is never
 * set. Rows turns any table into one "v1|v2" string per record, so whole results compare as
 * vectors. The tests cover distinct values, aggregate names and types, nulls in groups, refused
 * field lists, failing passes, user aggregates, index reuse, and a 100,000-record check against
 * sums kept in maps.
 */
#include "engine/qelMemTable.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

using namespace lark;
using namespace lark::engine;
using rtl::Variant;

namespace {

class GroupingTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        table.FieldDefs().Add("Dept", db::ftString, 10);
        table.FieldDefs().Add("Name", db::ftString, 10);
        table.FieldDefs().Add("Amount", db::ftFloat);
        table.FieldDefs().Add("Count", db::ftInteger);
        table.Open();
    }

    // A nullopt name or amount skips the setter, so that field stays null in the posted record.
    void Add(const char* dept, std::optional<std::string> name, std::optional<double> amount)
    {
        table.Append();
        table.FieldByName("Dept")->SetAsString(dept);
        if (name)
            table.FieldByName("Name")->SetAsString(*name);
        if (amount)
            table.FieldByName("Amount")->SetAsFloat(*amount);
        table.Post();
    }

    // Every record of a table as "v1|v2|..." with "null" for nulls, in cursor order.
    static std::vector<std::string> Rows(TqelCustomMemTable& t)
    {
        std::vector<std::string> rows;
        for (t.First(); !t.Eof(); t.Next()) {
            std::string row;
            // The separator goes only between fields, so a one-field table yields bare values such
            // as "a".
            for (int i = 0; i < t.FieldCount(); ++i)
                row += (i ? "|" : "") + (t.Fields()[i]->IsNull() ? std::string("null") : t.Fields()[i]->AsString());
            rows.push_back(row);
        }
        return rows;
    }

    TqelMemTable table;
};

TEST_F(GroupingTest, DistinctKeepsOneRecordPerValue)
{
    for (const char* dept : {"a", "b", "a", "c"})
        Add(dept, std::nullopt, std::nullopt);
    // With only a field list, Distinct creates the destination and hands ownership to the caller.
    const std::unique_ptr<TqelCustomMemTable> distinct = table.Distinct("Dept");
    EXPECT_EQ(Rows(*distinct), (std::vector<std::string>{"a", "b", "c"}));

    TqelMemTable destination; // a destination of our own is reset first
    destination.FieldDefs().Add("Old", db::ftInteger);
    destination.Open();
    destination.AppendRecord({Variant(1)});
    // The destination's own field "Old" and its one record are replaced: afterwards it holds only
    // Dept with the three distinct values.
    table.Distinct(&destination, "Dept");
    EXPECT_EQ(destination.FieldCount(), 1);
    EXPECT_EQ(destination.Fields()[0]->FieldName(), "Dept");
    EXPECT_EQ(Rows(destination).size(), 3u);
}

TEST_F(GroupingTest, GroupByWithAggregates)
{
    Add("X", "b", 1);
    Add("Y", "q", 10);
    Add("X", "a", 2);
    Add("Y", std::nullopt, std::nullopt);
    Add("X", "c", 3);
    Add("Z", std::nullopt, std::nullopt);
    // Each "Field:FUNC" item becomes a result field named "Field_FUNC"; a bare name is a group
    // field copied through.
    const std::unique_ptr<TqelCustomMemTable> groups =
        table.GroupBy("Dept", "Dept;Amount:SUM;Amount:COUNT;Amount:AVG;Amount:STDDEV;Name:MIN;Name:MAX");
    std::vector<std::string> names;
    for (int i = 0; i < groups->FieldCount(); ++i)
        names.push_back(groups->Fields()[i]->FieldName());
    EXPECT_EQ(names, (std::vector<std::string>{"Dept", "Amount_SUM", "Amount_COUNT", "Amount_AVG", "Amount_STDDEV",
                                               "Name_MIN", "Name_MAX"}));
    // COUNT gives an integer field even though Amount is a float.
    EXPECT_EQ(groups->FieldByName("Amount_COUNT")->DataType(), db::ftInteger);
    EXPECT_EQ(groups->FieldByName("Amount_AVG")->DataType(), db::ftFloat);
    // X holds 1, 2, 3: sum 6, count 3, mean 2, and squared deviations 1+0+1 over n-1=2 give a
    // stddev of 1. Y has 10 and a null, so count 1 and stddev 0. Z has only nulls, so COUNT is 0
    // and every other aggregate is null.
    EXPECT_EQ(Rows(*groups), (std::vector<std::string>{
                                 "X|6|3|2|1|a|c",
                                 "Y|10|1|10|0|q|q",             // the null is not counted
                                 "Z|null|0|null|null|null|null", // a group without values
                             }));
    // No record buffer may stay overridden once the pass is over.
    EXPECT_EQ(table.OverrideActiveRecordBuffer(), nullptr);
}

TEST_F(GroupingTest, AFieldNeitherGroupedNorAggregatedIsRefused)
{
    Add("X", "a", 1);
    TqelMemTable destination;
    try {
        // Name is neither a group field nor inside an aggregate.
        table.GroupBy(&destination, "Dept", "Dept;Name;Amount:SUM");
        ADD_FAILURE();
    } catch (const db::EDatabaseError&) {
        // EDatabaseError is caught first, so a database error fails the test even if it derives
        // from rtl::Exception.
        ADD_FAILURE() << "the general exception class, not a database error";
    } catch (const rtl::Exception& e) {
        EXPECT_EQ(e.Message(), "Field must be listed as group field or be covered by aggregate function.");
    }
    EXPECT_EQ(Rows(destination).size(), 0u); // before any record is written
}

TEST_F(GroupingTest, AFailingPassLeavesNoHalfWrittenRecordAndNoLeak)
{
    Add("X", "a", 1);
    Add("Y", "b", 2);
    // The source's event is cleared, so the call counter below can only be driven through the
    // destination's event.
    table.OnUserAggregate = nullptr;
    TqelMemTable destination;
    int calls = 0;
    // The handler never writes the accumulator, so group X posts a null. It throws on the second
    // call, which is made for group Y.
    destination.OnUserAggregate = [&](db::TDataSet*, int, int, double, double&) {
        if (++calls == 2)
            throw EMemTableError("user function failed");
    };
    EXPECT_THROW(table.GroupBy(&destination, "Dept", "Dept;Amount:USR1"), EMemTableError);
    // The destination is back in browse state, not left in insert with Y's partial record.
    EXPECT_EQ(destination.State(), db::dsBrowse);
    EXPECT_EQ(Rows(destination), (std::vector<std::string>{"X|null"}));
    EXPECT_EQ(table.OverrideActiveRecordBuffer(), nullptr);

    // The form that creates its destination frees it when the pass fails.
    EXPECT_THROW(table.GroupBy("Dept", "Dept;Name"), rtl::Exception);
}

TEST_F(GroupingTest, UserFunctionsRunOnTheDestinationsEvent)
{
    Add("X", std::nullopt, 2);
    Add("X", std::nullopt, 3);
    TqelMemTable destination;
    destination.OnUserAggregate = [&](db::TDataSet* dataSet, int function, int, double value, double& accumulator) {
        EXPECT_EQ(dataSet, &table);
        EXPECT_EQ(function, 3);
        // The first call finds NaN in the accumulator and takes the value; the next multiplies,
        // giving 2 and then 2*3 = 6.
        accumulator = std::isnan(accumulator) ? value : accumulator * value;
    };
    table.GroupBy(&destination, "Dept", "Dept;Amount:USR3");
    EXPECT_EQ(Rows(destination), (std::vector<std::string>{"X|6"}));
}

TEST_F(GroupingTest, AnOrderedIndexOnTheGroupFieldsIsUsedAsItIs)
{
    Add("B", std::nullopt, 1);
    Add("A", std::nullopt, 2);
    table.AddIndex("ByDept", "Dept", {});
    const int indexes = table.Indexes()->Count();
    // The groups come out in index order, A before B, although B was appended first.
    const std::unique_ptr<TqelCustomMemTable> groups = table.GroupBy("Dept", "Dept;Amount:SUM");
    EXPECT_EQ(Rows(*groups), (std::vector<std::string>{"A|2", "B|1"}));
    EXPECT_EQ(table.Indexes()->Count(), indexes); // no group index of its own
    EXPECT_NE(table.Indexes()->Get("ByDept"), nullptr);
    // No index on Name exists, so this pass builds its own.
    const std::unique_ptr<TqelCustomMemTable> again = table.GroupBy("Name", "Name;Amount:SUM");
    EXPECT_EQ(table.Indexes()->Count(), indexes + 1); // one "__MT__GROUP_" index, kept until the next pass
    EXPECT_NE(table.Indexes()->Get("__MT__GROUP_"), nullptr);
}

TEST_F(GroupingTest, AnIndexThatComparesOtherwiseIsNotTakenForTheGroups)
{
    // A case-insensitive index mixes "a" and "A"; grouping compares case.
    for (const char* dept : {"a", "A", "a", "A"})
        Add(dept, std::nullopt, 1);
    table.AddIndex("ByDeptAnyCase", "Dept", {db::ixCaseInsensitive});
    const std::unique_ptr<TqelCustomMemTable> groups = table.GroupBy("Dept", "Dept;Amount:COUNT");
    std::vector<std::string> rows = Rows(*groups);
    // Sorted here because only the group contents are checked, not their order.
    std::sort(rows.begin(), rows.end());
    EXPECT_EQ(rows, (std::vector<std::string>{"A|2", "a|2"}));
    EXPECT_NE(table.Indexes()->Get("__MT__GROUP_"), nullptr);
}

TEST_F(GroupingTest, GroupSumsOfARandomTableMatchSumsComputedHere)
{
    // A fixed seed makes the records, and so the expected sums, the same on every run.
    std::mt19937 random(17);
    std::map<std::string, double> sums;
    std::map<std::string, int> counts;
    // Controls are disabled only around the bulk append and enabled again before grouping.
    table.DisableControls();
    for (int i = 0; i < 100000; ++i) {
        const std::string dept = "D" + std::to_string(random() % 37);
        // Amounts run from 0.00 to 999.99 in steps of 0.01.
        const double amount = static_cast<double>(random() % 100000) / 100;
        table.Append();
        table.FieldByName("Dept")->SetAsString(dept);
        table.FieldByName("Amount")->SetAsFloat(amount);
        table.Post();
        sums[dept] += amount;
        ++counts[dept];
    }
    table.EnableControls();
    const std::unique_ptr<TqelCustomMemTable> groups = table.GroupBy("Dept", "Dept;Amount:SUM;Amount:COUNT");
    int seen = 0;
    for (groups->First(); !groups->Eof(); groups->Next(), ++seen) {
        const std::string dept = groups->FieldByName("Dept")->AsString();
        // The tolerance allows for the grouping adding in a different order from the map.
        EXPECT_NEAR(groups->FieldByName("Amount_SUM")->AsFloat(), sums[dept], 1e-6) << dept;
        EXPECT_EQ(groups->FieldByName("Amount_COUNT")->AsInteger(), counts[dept]) << dept;
    }
    // With this seed all 37 department names occur, so there is one group each.
    EXPECT_EQ(seen, 37);
}

} // namespace
