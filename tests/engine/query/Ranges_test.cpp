// Ranges over the current index, deleting a range, and the status filter and
// filter event in their order; a model test checks random ranges and filters
// against a plain scan of the same records.

#include "engine/index/Index.h"
#include "engine/index/IndexNames.h"
#include "engine/qelMemTable.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace lark::engine::test {
namespace {

using rtl::Variant;
using Keys = std::vector<std::string>;

class RangeTest : public ::testing::Test {
protected:
    // Eight records appended out of order, then viewed through a Last;First index from the first
    // record.
    void SetUp() override
    {
        table.FieldDefs().Add("Last", db::ftString, 10);
        table.FieldDefs().Add("First", db::ftString, 10);
        table.Open();
        for (const auto& [last, first] : std::vector<std::pair<const char*, const char*>>{
                 {"C", "z"}, {"A", "z"}, {"B", "a"}, {"B", "m"}, {"B", "z"}, {"C", "a"}, {"C", "m"}, {"D", "a"}})
            table.AppendRecord({Variant(last), Variant(first)});
        table.SetIndexFieldNames("Last;First");
        table.First();
    }

    // Joins the two fields, so Last "C" and First "m" give "Cm".
    std::string Key() { return table.FieldByName("Last")->AsString() + table.FieldByName("First")->AsString(); }

    Keys Shown()
    {
        Keys keys;
        for (table.First(); !table.Eof(); table.Next())
            keys.push_back(Key());
        return keys;
    }

    // The cursor is left on the first record whose key matches; when none does, the test is
    // failed.
    void GoTo(const std::string& key)
    {
        for (table.First(); !table.Eof(); table.Next())
            if (Key() == key)
                return;
        FAIL() << key;
    }

    TqelMemTable table;
};

TEST_F(RangeTest, ARangeOnLeadingFieldsIsReplacedAndCancelledKeepingTheRecord)
{
    table.SetRange({Variant("B")}, {Variant("C")}); // First stays without a bound
    EXPECT_TRUE(table.RangeActive());
    // A range runs on an index of its own instead of the Last;First index.
    EXPECT_EQ(table.CurIndex()->Name(), qelRangeIndexName);
    EXPECT_EQ(Shown(), (Keys{"Ba", "Bm", "Bz", "Ca", "Cm", "Cz"}));
    EXPECT_EQ(table.RecordCount(), 6);

    table.SetRange({Variant("C")}, {Variant("D")});
    EXPECT_EQ(Shown(), (Keys{"Ca", "Cm", "Cz", "Da"}));
    EXPECT_EQ(table.Indexes()->Count(), 3); // row order, the Last;First index, one range

    // Cm is sixth in Last;First order (Az, Ba, Bm, Bz, Ca, Cm), which is the RecNo checked after
    // cancelling.
    GoTo("Cm");
    table.CancelRange();
    EXPECT_FALSE(table.RangeActive());
    EXPECT_EQ(table.IndexFieldNames(), "Last;First");
    EXPECT_EQ(Key(), "Cm");
    EXPECT_EQ(table.RecNo(), 6);
    EXPECT_EQ(Shown().size(), 8u);
    table.CancelRange(); // nothing to cancel
}

TEST_F(RangeTest, RangeKeysWrittenThroughTheFields)
{
    // In dsSetKey, field writes go into the range start key instead of a record.
    table.SetRangeStart();
    EXPECT_EQ(table.State(), db::dsSetKey);
    table.FieldByName("Last")->SetAsString("B");
    table.FieldByName("First")->SetAsString("m");
    table.SetRangeEnd();
    // First is left unset in the end key, so the end is every record with Last = C: Bm..C shows Bm
    // through Cz.
    table.FieldByName("Last")->SetAsString("C");
    table.ApplyRange();
    EXPECT_EQ(table.State(), db::dsBrowse);
    EXPECT_EQ(Shown(), (Keys{"Bm", "Bz", "Ca", "Cm", "Cz"}));

    table.EditRangeEnd(); // keeps Last = C
    table.FieldByName("First")->SetAsString("a");
    table.ApplyRange();
    // The end is now (C, a), which keeps Ca and drops Cm and Cz.
    EXPECT_EQ(Shown(), (Keys{"Bm", "Bz", "Ca"}));
}

TEST_F(RangeTest, AnExactRangeBoundsEachFieldOnItsOwn)
{
    // Keys compare as a whole: Ba lies below (B, b) and Cz above (C, y), so four remain.
    table.SetRange({Variant("B"), Variant("b")}, {Variant("C"), Variant("y")});
    EXPECT_EQ(Shown(), (Keys{"Bm", "Bz", "Ca", "Cm"}));
    table.CancelRange();
    table.SetExactRange(true);
    table.SetRange({Variant("B"), Variant("b")}, {Variant("C"), Variant("y")});
    // Each field must lie within its own bounds: Last in B..C and First in b..y, which leaves only
    // Bm and Cm.
    EXPECT_EQ(Shown(), (Keys{"Bm", "Cm"}));
}

TEST_F(RangeTest, ARangeOverNamedFieldsAndDeleteRange)
{
    table.SetIndexFieldNames("");
    // With no current index, the range over First picks Az, Bm, Bz, Cm and Cz, whose First is m or
    // z.
    table.SetRange("First", {Variant("m")}, {Variant("z")});
    Keys shown = Shown(); // ordered by First; equal keys in no particular order
    ASSERT_EQ(shown.size(), 5u);
    EXPECT_TRUE(std::is_sorted(shown.begin(), shown.end(), [](const std::string& a, const std::string& b) {
        return a[1] < b[1];
    }));
    std::sort(shown.begin(), shown.end());
    EXPECT_EQ(shown, (Keys{"Az", "Bm", "Bz", "Cm", "Cz"}));
    table.CancelRange();
    EXPECT_TRUE(table.CurIndex()->IsRowOrder());

    // Deletes the six records whose Last is B or C and returns how many were deleted.
    EXPECT_EQ(table.DeleteRange("Last", {Variant("B")}, {Variant("C")}), 6);
    EXPECT_FALSE(table.RangeActive());
    EXPECT_EQ(table.Indexes()->Get(qelRangeIndexName), nullptr);
    EXPECT_EQ(Shown(), (Keys{"Az", "Da"}));
    // No record falls in X..Y, so nothing is deleted and the count is 0.
    EXPECT_EQ(table.DeleteRange("Last", {Variant("X")}, {Variant("Y")}), 0);
}

TEST_F(RangeTest, AFailingDeleteStillCancelsTheRange)
{
    int deletes = 0;
    // The first delete goes through and the second throws, so one record is gone and seven remain.
    table.BeforeDelete = [&](db::TDataSet&) {
        if (++deletes == 2)
            throw rtl::Exception("refused");
    };
    EXPECT_THROW(table.DeleteRange("Last", {Variant("B")}, {Variant("B")}), rtl::Exception);
    EXPECT_FALSE(table.RangeActive());
    EXPECT_EQ(Shown().size(), 7u);
}

TEST_F(RangeTest, ChangingTheDefinitionsFreesTheRange)
{
    table.SetRange({Variant("B")}, {Variant("B")});
    // Adding an index drops the range and the current index, returning to row order with no index
    // fields.
    table.AddIndex("ByFirst", "First", {});
    EXPECT_FALSE(table.RangeActive());
    EXPECT_TRUE(table.CurIndex()->IsRowOrder());
    EXPECT_EQ(table.IndexFieldNames(), "");
    EXPECT_EQ(Shown().size(), 8u);
}

TEST_F(RangeTest, TheStatusFilterRunsBeforeTheEventAndTheEventAlone)
{
    std::vector<std::string> seen;
    table.SetOnFilterRecord([&](db::TDataSet& dataset, bool& accept) {
        seen.push_back(dataset.FieldByName("Last")->AsString() + dataset.FieldByName("First")->AsString());
        accept = dataset.FieldByName("First")->AsString() != "z";
    });
    table.SetFiltered(true);
    // The event drops every record whose First is z: Az, Bz and Cz.
    EXPECT_EQ(Shown(), (Keys{"Ba", "Bm", "Ca", "Cm", "Da"}));
    EXPECT_FALSE(seen.empty());

    seen.clear();
    table.SetStatusFilter({db::usModified}); // nothing here is modified
    EXPECT_EQ(table.RecordCount(), 0);
    // Records rejected by the status filter never reach the event.
    EXPECT_TRUE(seen.empty());
    table.SetStatusFilter({});
    table.SetFiltered(false);
    // With the status filter cleared and filtering off, all eight records count again.
    EXPECT_EQ(table.RecordCount(), 8);
}

TEST_F(RangeTest, TestFilterWithoutTextTellsWhetherTheTableIsOpen)
{
    // An empty text on an open table accepts, and a closed table rejects even a text that would
    // match.
    EXPECT_TRUE(table.TestFilter("", {}));
    table.Close();
    EXPECT_FALSE(table.TestFilter("Last = 'B'", {}));
}

// Random ranges, filter events and status filters over random records,
// checked after every step against a scan of the same records.
// A range over an ordered index narrows to its bounds by search, also when
// no record holds a bound; it must show what the same range tested record by
// record over the row order shows. Reals with duplicates and nulls, bounds
// between, on and beyond the values, two-field keys and exact ranges.
TEST(RangeModelTest, NarrowedRangesShowWhatATestOfEveryRecordShows)
{
    std::mt19937 random(20261217);
    // Returns a number in 0..n-1 drawn from the seeded generator.
    auto below = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    TqelMemTable table;
    table.FieldDefs().Add("Real", db::ftFloat);
    table.FieldDefs().Add("Name", db::ftString, 8);
    table.Open();
    table.AddIndex("ByReal", "Real", {});
    table.AddIndex("ByNameReal", "Name;Real", {});
    // Reals are halves from 0 to 24.5 with about one in ten null; Name is one of a, b, c, d, so
    // keys repeat.
    for (int i = 0; i < 400; ++i)
        table.AppendRecord({below(10) == 0 ? Variant::Null() : Variant(below(50) / 2.0),
                            Variant(std::string(1, static_cast<char>('a' + below(4))))});
    // About one bound in eight is null. The rest are halves from 0 to 29.5, with 2.25 subtracted
    // half the time, which puts bounds between values, on values, below 0 and above 24.5.
    auto bound = [&]() { return below(8) == 0 ? Variant::Null() : Variant(below(60) / 2.0 - 2.25 * below(2)); };
    // Returns the sorted record IDs inside the range, so two index orders can be compared. The
    // range is cancelled before the next step.
    auto shown = [&](const std::string& indexName, const std::string& fields, const std::vector<Variant>& start,
                     const std::vector<Variant>& end) {
        table.SetIndexName(indexName);
        table.SetRange(fields, start, end);
        std::vector<int> ids;
        for (table.First(); !table.Eof(); table.Next())
            ids.push_back(table.RecordID());
        table.CancelRange();
        std::sort(ids.begin(), ids.end());
        return ids;
    };
    for (int step = 0; step < 200; ++step) {
        SCOPED_TRACE(step);
        table.SetExactRange(below(2) == 0);
        const bool twoFields = below(2) == 0;
        const std::string fields = twoFields ? "Name;Real" : "Real";
        std::vector<Variant> start{bound()};
        std::vector<Variant> end{bound()};
        if (twoFields) {
            start = {Variant(std::string(1, static_cast<char>('a' + below(4)))), bound()};
            end = {Variant(std::string(1, static_cast<char>('a' + below(4)))), bound()};
        }
        // An empty index name means row order, where the range is tested record by record, against
        // the ordered index that narrows by search.
        EXPECT_EQ(shown(twoFields ? "ByNameReal" : "ByReal", fields, start, end), shown("", fields, start, end));
    }
}

TEST(RangeModelTest, RandomRangesAndFiltersShowWhatAScanShows)
{
    // The expected values for one appended record, used to build each step's expected listing.
    struct Row {
        int group;
        int value;
        int recordID;
    };
    std::mt19937 random(20261216);
    auto below = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };

    TqelMemTable table;
    table.FieldDefs().Add("Group", db::ftInteger);
    table.FieldDefs().Add("Value", db::ftInteger);
    table.Open();
    std::vector<Row> rows;
    for (int i = 0; i < 3000; ++i) {
        Row row{below(20), below(1000), 0};
        table.AppendRecord({Variant(row.group), Variant(row.value)});
        row.recordID = table.RecordID();
        rows.push_back(row);
    }
    // Ranges below bound only Group, the leading field of this index.
    table.SetIndexFieldNames("Group;Value");

    int divisor = 1;
    // divisor is captured by reference, so each change in the loop takes effect at the next
    // evaluation.
    table.SetOnFilterRecord([&](db::TDataSet& dataset, bool& accept) {
        accept = dataset.FieldByName("Value")->AsInteger() % divisor == 0;
    });
    bool filtered = false;
    bool ranged = false;
    int low = 0;
    int high = 0;
    for (int step = 0; step < 60; ++step) {
        SCOPED_TRACE(step);
        switch (below(4)) {
        case 0:
            low = below(20);
            high = low + below(5);
            table.SetRange({Variant(low)}, {Variant(high)});
            ranged = true;
            break;
        case 1:
            table.CancelRange();
            ranged = false;
            break;
        case 2:
            divisor = 1 + below(4);
            filtered = below(2) == 0;
            table.SetFiltered(filtered);
            break;
        default:
            // The expected list ignores the status filter, so both sets must show every record
            // here.
            table.SetStatusFilter(below(2) == 0 ? db::TUpdateStatusSet{} : db::TUpdateStatusSet{db::usUnmodified,
                                                                                                  db::usInserted});
            break;
        }
        std::vector<Row> expected;
        for (const Row& row : rows)
            if ((!ranged || (row.group >= low && row.group <= high)) && (!filtered || row.value % divisor == 0))
                expected.push_back(row);
        // Ordered as the Group;Value index orders records. Ties have equal group and value, which
        // are all that is compared.
        std::stable_sort(expected.begin(), expected.end(), [](const Row& a, const Row& b) {
            return a.group != b.group ? a.group < b.group : a.value < b.value;
        });

        ASSERT_EQ(table.RecordCount(), static_cast<int>(expected.size()));
        std::size_t i = 0;
        int lastRecNo = 0;
        for (table.First(); !table.Eof(); table.Next(), ++i) {
            ASSERT_LT(i, expected.size());
            ASSERT_EQ(table.FieldByName("Group")->AsInteger(), expected[i].group);
            ASSERT_EQ(table.FieldByName("Value")->AsInteger(), expected[i].value);
            // RecNo must rise strictly along the cursor.
            ASSERT_GT(table.RecNo(), lastRecNo);
            lastRecNo = table.RecNo();
        }
        ASSERT_EQ(i, expected.size());
        // Without the filter, RecNo runs 1..n over the visible records, so the last one equals the
        // count.
        if (!filtered && !expected.empty()) {
            ASSERT_EQ(lastRecNo, static_cast<int>(expected.size()));
        }
    }
}

} // namespace
} // namespace lark::engine::test
