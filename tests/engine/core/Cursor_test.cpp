// The cursor: navigation, record numbers and counts with and without a
// filter, bookmarks and the current record's identifiers.

#include "tests/engine/core/TableFixture.h"

namespace lark::engine::test {
namespace {

// Fixture for cursor tests: three records named a, b and c in row order, so record numbers 1, 2
// and 3 map to those names. TearDown removes any filter handler a test installed, so it cannot
// reach a later test.
class CursorTest : public TableTest {
protected:
    void SetUp() override
    {
        TableTest::SetUp();
        AppendRows({"a", "b", "c"});
    }
    void TearDown() override { table.SetOnFilterRecord(nullptr); }

    // Installs a filter event that rejects any record whose Name equals hidden. The string is
    // captured by value, so the handler keeps its own copy after this call returns. It does not
    // switch filtering on; Filter does that.
    void HideName(const std::string& hidden)
    {
        table.SetOnFilterRecord([hidden](db::TDataSet& dataset, bool& accept) {
            accept = dataset.FieldByName("Name")->AsString() != hidden;
        });
    }
    void Filter(bool on)
    {
        table.SetFiltered(on);
    }
};

// Runs on the plain fixture with no rows. On an empty table, First and Last both leave Bof and Eof
// true together, RecNo at -1 and the count at 0.
TEST_F(TableTest, AnEmptyTableIsAtBothEnds)
{
    table.First();
    EXPECT_TRUE(table.Bof());
    EXPECT_TRUE(table.Eof());
    EXPECT_EQ(table.RecNo(), -1);
    EXPECT_EQ(table.RecordCount(), 0);
    table.Last();
    EXPECT_TRUE(table.Bof() && table.Eof());
}

// The loop stops only once Next fails to move past the last record and sets Eof, so it collects 1,
// 2, 3 and leaves the cursor on record 3. The backward loop mirrors this from Last and ends on
// record 1.
TEST_F(CursorTest, NavigatesBothWaysWithRecordNumbers)
{
    table.First();
    EXPECT_TRUE(table.Bof());
    std::vector<int> forward;
    for (; !table.Eof(); table.Next())
        forward.push_back(table.RecNo());
    EXPECT_EQ(forward, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(table.RecNo(), 3); // Next at the end stays on the last record

    table.Last();
    std::vector<std::string> backward;
    for (; !table.Bof(); table.Prior())
        backward.push_back(table.FieldByName("Name")->AsString());
    EXPECT_EQ(backward, (std::vector<std::string>{"c", "b", "a"}));
    EXPECT_EQ(table.RecNo(), 1);
    EXPECT_EQ(table.RecordCount(), 3);
    // Without a filter, record numbers are plain positions, which IsSequenced reports.
    EXPECT_TRUE(table.IsSequenced());
}

// With b hidden, the walk sees numbers 1 and 3: numbers stay positions in the unfiltered row
// order, so a gap appears. RecordCount is 2 because only visible records are counted. IsSequenced
// turns false because a number no longer equals a position among the visible records. The walk
// starts without First, so turning the filter on must leave the cursor on the first visible
// record.
TEST_F(CursorTest, AFilterHidesRecordsButKeepsTheirNumbers)
{
    HideName("b");
    Filter(true);
    std::vector<int> numbers;
    for (; !table.Eof(); table.Next())
        numbers.push_back(table.RecNo());
    EXPECT_EQ(numbers, (std::vector<int>{1, 3}));
    EXPECT_EQ(table.RecordCount(), 2);
    EXPECT_FALSE(table.IsSequenced());
    EXPECT_EQ(table.State(), db::dsBrowse); // counting by walking restores the state
    EXPECT_EQ(table.RecNo(), 3);
}

// The handler leaves accept untouched until armed and then throws. The throw happens inside the
// walk that RecordCount makes to count visible records. The asserts show that the walk undoes
// everything it changed: the state is back to browse, no override buffer is left, and the cursor
// is back at position 2 (zero-based, the third record) showing c.
TEST_F(CursorTest, CountingRestoresTheCursorWhenTheFilterEventThrows)
{
    // Starting disarmed lets Filter(true) and Last run the handler without a throw.
    bool armed = false;
    table.SetOnFilterRecord([&](db::TDataSet&, bool&) {
        if (armed)
            throw rtl::Exception("filter failed");
    });
    Filter(true);
    table.Last();
    armed = true;
    EXPECT_THROW(table.RecordCount(), rtl::Exception);
    armed = false;
    EXPECT_EQ(table.State(), db::dsBrowse);
    EXPECT_EQ(table.OverrideActiveRecordBuffer(), nullptr);
    EXPECT_EQ(table.CursorPos(), 2);
    EXPECT_EQ(table.FieldByName("Name")->AsString(), "c");
}

// The event rejects a, but filtering is off, so a walk shows all three records. FindFirst still
// skips a and lands on b. FindLast lands on c. FindPrior from c reaches b. A second FindPrior has
// only the rejected a before it, so it returns false.
TEST_F(CursorTest, FindHonoursTheFilterEventWhileFilteringIsOff)
{
    HideName("a");
    Filter(false);
    EXPECT_EQ(Names(), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_TRUE(table.FindFirst());
    EXPECT_EQ(table.FieldByName("Name")->AsString(), "b");
    EXPECT_TRUE(table.FindLast());
    EXPECT_EQ(table.FieldByName("Name")->AsString(), "c");
    EXPECT_TRUE(table.FindPrior());
    EXPECT_EQ(table.FieldByName("Name")->AsString(), "b");
    EXPECT_FALSE(table.FindPrior());
}

// Only 1 to 3 are valid record numbers. Setting 0, 4 or -1 leaves the cursor on record 2. Setting
// 2 again is in the list to show that the current number also causes no move.
TEST_F(CursorTest, SetRecNoIgnoresNumbersOutsideTheIndex)
{
    table.SetRecNo(2);
    EXPECT_EQ(table.RecNo(), 2);
    for (int ignored : {0, 4, 2, -1}) {
        table.SetRecNo(ignored);
        EXPECT_EQ(table.RecNo(), 2) << ignored;
    }
    table.SetRecNo(3);
    EXPECT_EQ(table.FieldByName("Name")->AsString(), "c");
}

// With seven records a to g, jumping from 1 to 6 fires BeforeScroll and AfterScroll once each, not
// once per record passed. It lands on f without setting Eof. Jumping back to 1 adds exactly one
// more call to each counter.
TEST_F(CursorTest, SetRecNoJumpsThereWithOneScroll)
{
    AppendRows({"d", "e", "f", "g"});
    table.First();
    int before = 0;
    int after = 0;
    table.BeforeScroll = [&](db::TDataSet&) { ++before; };
    table.AfterScroll = [&](db::TDataSet&) { ++after; };
    table.SetRecNo(6);
    EXPECT_EQ(table.RecNo(), 6);
    EXPECT_EQ(table.FieldByName("Name")->AsString(), "f");
    EXPECT_FALSE(table.Eof());
    EXPECT_EQ(before, 1);
    EXPECT_EQ(after, 1);
    table.SetRecNo(1);
    EXPECT_EQ(table.RecNo(), 1);
    EXPECT_EQ(table.FieldByName("Name")->AsString(), "a");
    EXPECT_EQ(before, 2);
    EXPECT_EQ(after, 2);
}

// Far beyond the buffer window the cursor goes to the position itself: the
// record and the number are those a walk from the first record reaches.
TEST_F(CursorTest, SetRecNoFarAwayLandsWhereAWalkLands)
{
    // Adds r0 to r199 with Count equal to i after a, b and c. In the range below, 161 is 180 - 20
    // + 1, for r20 to r180.
    for (int i = 0; i < 200; ++i)
        AppendRow("r" + std::to_string(i), i);
    table.SetRange("Count", {rtl::Variant(20)}, {rtl::Variant(180)}); // 161 records, numbered from 1
    // Each target is checked first inside the range and then over the whole table. Every target is
    // at most 161, so it is valid in both cases.
    for (const bool ranged : {true, false}) {
        if (!ranged)
            table.CancelRange();
        // Every name is unique, so the walk from First counts one step per record until it meets
        // the landed name again. That count must equal the target. A second SetRecNo to the same
        // number must then report that number back.
        for (const int recNo : {150, 2, 161, 1, 90}) {
            table.SetRecNo(recNo);
            int walked = 1;
            const std::string landed = table.FieldByName("Name")->AsString();
            for (table.First(); table.FieldByName("Name")->AsString() != landed; table.Next())
                ++walked;
            EXPECT_EQ(walked, recNo) << "ranged " << ranged;
            table.SetRecNo(recNo);
            EXPECT_EQ(table.RecNo(), recNo) << "ranged " << ranged;
        }
    }
}

// Among a to e only a and c pass the filter. Target 3 is c itself. Hidden 2 (b) and hidden 5 (e)
// both land on c, the nearest visible record. Target 1 lands on a. RecNo reports the unfiltered
// numbers, 1 or 3.
TEST_F(CursorTest, SetRecNoOnAFilteredTableGoesToThatRecordOrTheNearestVisibleOne)
{
    AppendRows({"d", "e"});
    table.SetOnFilterRecord([](db::TDataSet& dataset, bool& accept) {
        const std::string name = dataset.FieldByName("Name")->AsString();
        accept = name == "a" || name == "c";
    });
    Filter(true);
    struct Case {
        int recNo;
        std::string lands;
    };
    for (const Case& c : {Case{3, "c"}, Case{2, "c"}, Case{5, "c"}, Case{1, "a"}}) {
        // The cursor starts away from the target, so SetRecNo must really move: from First it
        // would already be on a.
        if (c.lands == "a")
            table.Last();
        else
            table.First();
        table.SetRecNo(c.recNo);
        EXPECT_EQ(table.FieldByName("Name")->AsString(), c.lands) << c.recNo;
        EXPECT_EQ(table.RecNo(), c.lands == "a" ? 1 : 3) << c.recNo;
    }
}

// FAIL is reached only if RecordCount does not throw on the closed table.
TEST_F(CursorTest, RecordCountOfAClosedTableIsAnError)
{
    table.Close();
    try {
        table.RecordCount();
        FAIL();
    } catch (const db::EDatabaseError& error) {
        EXPECT_EQ(error.Message(), "Cannot perform this operation on a closed dataset");
    }
}

// A bookmark has the fixed size qelBookmarkSize. CompareBookmarks returns -1, 0 or 1 by row order,
// and 2 when one side is an empty bookmark. GotoBookmark brings the cursor back to a from the last
// record.
TEST_F(CursorTest, BookmarksCompareByRowOrderAndLeadBack)
{
    table.First();
    const db::TBookmark first = table.GetBookmark();
    table.Last();
    const db::TBookmark last = table.GetBookmark();
    ASSERT_EQ(first.size(), static_cast<std::size_t>(qelBookmarkSize));
    EXPECT_TRUE(table.BookmarkValid(first));
    EXPECT_EQ(table.CompareBookmarks(first, first), 0);
    EXPECT_EQ(table.CompareBookmarks(first, last), -1);
    EXPECT_EQ(table.CompareBookmarks(last, first), 1);
    EXPECT_EQ(table.CompareBookmarks(first, {}), 2);

    table.GotoBookmark(first);
    EXPECT_EQ(table.FieldByName("Name")->AsString(), "a");
}

TEST_F(CursorTest, BookmarksFollowTheRowOrderNotTheSlots)
{
    // "d" takes the slot "a" left, and moving puts "c" first: the row order
    // reads c, b, d while the slots read d, b, c.
    table.First();
    table.Delete();
    AppendRow("d", 4);
    table.MoveRecord(2, 1);
    std::vector<db::TBookmark> bookmarks;
    // The walk records one bookmark per position, in row order c, b, d.
    for (table.First(); !table.Eof(); table.Next())
        bookmarks.push_back(table.GetBookmark());
    ASSERT_EQ(Names(), (std::vector<std::string>{"c", "b", "d"}));
    // Each pair must compare by its walk positions i and j, so d (slot of a, position 3) sorts
    // after c even though its slot comes first.
    for (std::size_t i = 0; i < bookmarks.size(); ++i)
        for (std::size_t j = 0; j < bookmarks.size(); ++j)
            EXPECT_EQ(table.CompareBookmarks(bookmarks[i], bookmarks[j]), i < j ? -1 : (i > j ? 1 : 0)) << i << j;
}

// A deleted record's bookmark becomes invalid.
TEST_F(CursorTest, BookmarksOfDeletedRecordsOrAnEmptiedStoreAreInvalid)
{
    table.SetRecNo(2);
    const db::TBookmark deleted = table.GetBookmark();
    table.Delete();
    EXPECT_FALSE(table.BookmarkValid(deleted));

    table.First();
    // Refilling after EmptyTable gives equal data in the same slots, yet the old bookmark stays
    // invalid. GotoBookmark with it leaves the cursor on record 2 without throwing, and comparing
    // it with a live bookmark returns 2, as for an empty bookmark.
    const db::TBookmark emptied = table.GetBookmark();
    table.EmptyTable();
    AppendRows({"a", "b", "c"}); // equal data, even the same slots
    EXPECT_FALSE(table.BookmarkValid(emptied));
    table.SetRecNo(2);
    table.GotoBookmark(emptied);
    EXPECT_EQ(table.RecNo(), 2);
    EXPECT_EQ(table.CompareBookmarks(emptied, table.GetBookmark()), 2);
}

// Reaches the protected cursor step the framework never calls with nothing.
struct ExposedTable : TqelMemTable {
    using TqelCustomMemTable::InternalGotoBookmark;
};

// Uses its own table with only the fixture fields. Calling InternalGotoBookmark with an empty
// bookmark throws EMemTableError, and FAIL is reached only if it does not.
TEST(CursorBookmarks, GoingToANilBookmarkIsAnError)
{
    ExposedTable table;
    DefineFixtureFields(table);
    table.Open();
    try {
        table.InternalGotoBookmark({});
        FAIL();
    } catch (const EMemTableError& error) {
        EXPECT_EQ(error.Message(), "Bookmark -200 not found.");
    }
}

// Record 2 (b), the second one appended, has 1 both as RecordID and as UniqueRecordID. The tag set
// on b survives Refresh, while a keeps tag 0.
TEST_F(CursorTest, IdentifiersOfTheCurrentRecord)
{
    table.SetRecNo(2);
    EXPECT_EQ(table.RecordID(), 1);
    EXPECT_EQ(table.UniqueRecordID(), 1);
    table.SetRecordTag(42);
    table.Refresh();
    EXPECT_EQ(table.RecordTag(), 42);
    table.First();
    EXPECT_EQ(table.RecordTag(), 0);

    // With the table empty there is no current record, so each of the four accessors, the setter
    // included, must throw "No current record."
    table.EmptyTable();
    for (const std::function<void()>& read : {std::function<void()>([&] { table.RecordTag(); }),
                                              std::function<void()>([&] { table.SetRecordTag(1); }),
                                              std::function<void()>([&] { table.RecordID(); }),
                                              std::function<void()>([&] { table.UniqueRecordID(); })}) {
        try {
            read();
            FAIL();
        } catch (const EMemTableError& error) {
            EXPECT_EQ(error.Message(), "No current record.");
        }
    }
}

// The first GotoCurrent on the empty other table does not move and does not throw. After other
// gets a record and this table is emptied, that record's id names nothing here. The second call
// must therefore throw "Record not found", and FAIL catches the case where it does not.
TEST_F(CursorTest, GotoCurrentNeedsTheRecordInThisTable)
{
    TqelMemTable other;
    DefineFixtureFields(other);
    other.Open();
    try {
        table.GotoCurrent(&other); // an empty table shows nothing: no move
        other.Append();
        other.FieldByName("Name")->SetAsString("x");
        other.Post();
        table.EmptyTable(); // the other table's record id names nothing here
        table.GotoCurrent(&other);
        FAIL();
    } catch (const rtl::Exception& error) {
        EXPECT_EQ(error.Message(), "Record not found");
    }
}

} // namespace
} // namespace lark::engine::test
