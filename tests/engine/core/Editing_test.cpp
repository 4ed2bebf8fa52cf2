// Editing and posting: where inserts land, appends, edits, cancels, deletes,
// auto-increment values, duplicate keys, versions, modified flags, events and
// row-order moves.

#include "tests/engine/core/TableFixture.h"

#include <functional>
#include <limits>
#include <random>

namespace lark::engine::test {
namespace {

// Fixture for editing tests: four records, a to d. TearDown clears the two event handlers that
// some tests set, so they cannot fire in later tests.
class EditingTest : public TableTest {
protected:
    void SetUp() override
    {
        TableTest::SetUp();
        AppendRows({"a", "b", "c", "d"});
    }
    void TearDown() override
    {
        table.OnNewRecord = nullptr;
        table.BeforeInsert = nullptr;
    }
    // Walks from First and collects ID in row order, leaving the cursor at Eof.
    std::vector<int> Ids()
    {
        std::vector<int> ids;
        for (table.First(); !table.Eof(); table.Next())
            ids.push_back(table.FieldByName("ID")->AsInteger());
        return ids;
    }
    // Moves to recNo and fetches that record from the shared store by its RecordID. Tests use the
    // returned pointer to read UpdateStatus and the version chain directly.
    TqelRecord* Stored(int recNo)
    {
        table.SetRecNo(recNo);
        return table.Common()->StoredRecord(table.RecordID());
    }
    // Counts the PrevRecordVersion links, not the record itself, so a record with no saved
    // versions gives 0.
    static int Versions(const TqelRecord* record)
    {
        int count = 0;
        for (const TqelRecord* v = record->PrevRecordVersion; v != nullptr; v = v->PrevRecordVersion)
            ++count;
        return count;
    }
};

// Insert with the cursor on record 3 puts x before c, so x becomes record 3. InsertRecord does the
// same with y before x. AppendRecord ignores the cursor on record 2 and puts z last.
TEST_F(EditingTest, InsertsLandWhereTheCursorWas)
{
    table.SetRecNo(3);
    table.Insert();
    table.FieldByName("Name")->SetAsString("x");
    table.Post();
    EXPECT_EQ(Names(), (std::vector<std::string>{"a", "b", "x", "c", "d"}));

    table.SetRecNo(3);
    table.InsertRecord({rtl::Variant("y")});
    EXPECT_EQ(Names(), (std::vector<std::string>{"a", "b", "y", "x", "c", "d"}));

    table.SetRecNo(2);
    table.AppendRecord({rtl::Variant("z")});
    EXPECT_EQ(Names().back(), "z");
}

// Runs on the empty fixture with application events off. The first Insert goes into an empty
// table. The second, after First, lands before that record, giving second, first.
TEST_F(TableTest, InsertingIntoAnEmptyTableWithEventsDisabled)
{
    table.DisableEvents();
    table.Insert();
    table.FieldByName("Name")->SetAsString("first");
    table.Post();
    table.First();
    table.Insert();
    table.FieldByName("Name")->SetAsString("second");
    table.Post();
    EXPECT_EQ(Names(), (std::vector<std::string>{"second", "first"}));
}

// Post keeps both edited fields. The following Edit and Cancel restores B and note, not the typed
// value.
TEST_F(EditingTest, EditCancelAndDelete)
{
    table.SetRecNo(2);
    table.Edit();
    table.FieldByName("Name")->SetAsString("B");
    table.FieldByName("Notes")->SetAsString("note");
    table.Post();
    table.Edit();
    table.FieldByName("Name")->SetAsString("never");
    table.Cancel();
    EXPECT_EQ(table.FieldByName("Name")->AsString(), "B");
    EXPECT_EQ(table.FieldByName("Notes")->AsString(), "note");

    // Deleting b leaves three records. The next append reuses b's RecordID 1, which the assert on
    // the line after AppendRow checks.
    table.Delete();
    EXPECT_EQ(Names(), (std::vector<std::string>{"a", "c", "d"}));
    EXPECT_EQ(table.RecordCount(), 3);
    AppendRow("e", 5);
    EXPECT_EQ(table.RecordID(), 1); // the freed slot
}

// OnNewRecord writes 100, but the new record still gets 4, the next counter value.
TEST_F(EditingTest, AutoIncrementCountsOnAndFollowsApplicationValues)
{
    EXPECT_EQ(Ids(), (std::vector<int>{0, 1, 2, 3})); // counting from AutoIncMinValue, 0

    table.OnNewRecord = [](db::TDataSet& dataset) { dataset.FieldByName("ID")->SetAsInteger(100); };
    AppendRow("e", 5);
    EXPECT_EQ(table.FieldByName("ID")->AsInteger(), 4); // the handler's value is overwritten

    table.OnNewRecord = nullptr;
    // An ID written by the application before Post moves the counter to that value, 50. The next
    // automatic value is therefore 51.
    table.Append();
    table.FieldByName("ID")->SetAsInteger(50); // written before post
    table.Post();
    EXPECT_EQ(table.AutoIncValue(), 50);
    AppendRow("f", 7);
    EXPECT_EQ(table.FieldByName("ID")->AsInteger(), 51);

    // With population ignored, Append leaves ID null. Cancel then discards the record.
    table.SetIgnoreAutoIncPopulation(true);
    table.Append();
    EXPECT_TRUE(table.FieldByName("ID")->IsNull());
    table.Cancel();
}

// Adding a field definition needs the table closed; reopening builds the Big field. Count gets 12
// from its default expression, while the Largeint field Big stays null despite having one.
TEST_F(EditingTest, DefaultExpressionsFillNewRecordsExceptLargeints)
{
    table.Close();
    table.FieldDefs().Add("Big", db::ftLargeint);
    table.Open();
    table.FieldByName("Count")->SetDefaultExpression("12");
    table.FieldByName("Big")->SetDefaultExpression("34");
    table.Append();
    EXPECT_EQ(table.FieldByName("Count")->AsInteger(), 12);
    EXPECT_TRUE(table.FieldByName("Big")->IsNull());
    table.Cancel();
}

// After reopening with a unique index on Name, only a and b are present, as the final asserts
// show. Editing b to a must throw EMemTableDupKey, whose message starts with the index name. The
// dataset stays in dsEdit, and Cancel restores a, b.
TEST_F(EditingTest, ADuplicateKeyLeavesTheDatasetEditingAndNothingChanged)
{
    table.Close();
    table.IndexDefs().Add("ByName", "Name", db::TIndexOptions{db::ixUnique});
    table.Open();
    AppendRows({"a", "b"});
    table.SetRecNo(2);
    table.Edit();
    table.FieldByName("Name")->SetAsString("a");
    try {
        table.Post();
        FAIL();
    } catch (const EMemTableDupKey& error) {
        EXPECT_EQ(error.Message(), "ByName : Duplicate index value. Operation aborted.");
    }
    EXPECT_EQ(table.State(), db::dsEdit);
    table.Cancel();
    EXPECT_EQ(Names(), (std::vector<std::string>{"a", "b"}));

    // Append behaves alike: the failed Post leaves dsInsert. AppendRecord with a duplicate grows
    // neither the dataset count nor the store count.
    table.Append();
    table.FieldByName("Name")->SetAsString("b");
    EXPECT_THROW(table.Post(), EMemTableDupKey);
    EXPECT_EQ(table.State(), db::dsInsert);
    table.Cancel();
    EXPECT_THROW(table.AppendRecord({rtl::Variant("a")}), EMemTableDupKey);
    EXPECT_EQ(table.RecordCount(), 2);
    EXPECT_EQ(table.Common()->RecordCount(), 2);
}

// Edit and Post with no change leaves the modified flag false and the record usUnmodified. A real
// change sets both, to true and usModified.
TEST_F(EditingTest, DataModifiedAfterInsertsAndRealEditsOnly)
{
    table.ClearModified();
    table.SetRecNo(1);
    table.Edit();
    table.Post(); // nothing written
    EXPECT_FALSE(table.IsDataModified());
    EXPECT_EQ(Stored(1)->UpdateStatus, db::usUnmodified);

    table.Edit();
    table.FieldByName("Count")->SetAsInteger(9);
    table.Post();
    EXPECT_TRUE(table.IsDataModified());
    EXPECT_EQ(Stored(1)->UpdateStatus, db::usModified);

    // An Append with nothing written still marks the data modified, because an insert counts as a
    // change.
    table.ClearModified();
    table.Append();
    table.Post(); // nothing written either
    EXPECT_TRUE(table.IsDataModified());
}

// Over three edits, mtvm1SinceCheckPoint keeps one earlier version and mtvmAllSinceCheckPoint
// keeps three. Each mode edits a different record (1 and 2), so the first pass's versions cannot
// affect the second count. Edits write Count 100 to 102.
TEST_F(EditingTest, VersionsKeptPerVersioningMode)
{
    struct Case {
        TqelVersioningMode mode;
        int versions;
    };
    for (const Case& c : {Case{mtvm1SinceCheckPoint, 1}, Case{mtvmAllSinceCheckPoint, 3}}) {
        table.SetEnableVersioning(true);
        table.SetVersioningMode(c.mode);
        const int recNo = c.mode == mtvm1SinceCheckPoint ? 1 : 2;
        for (int edit = 0; edit < 3; ++edit) {
            table.SetRecNo(recNo);
            table.Edit();
            table.FieldByName("Count")->SetAsInteger(100 + edit);
            table.Post();
        }
        const TqelRecord* record = Stored(recNo);
        EXPECT_EQ(Versions(record), c.versions) << int(c.mode);
        EXPECT_EQ(record->UpdateStatus, db::usModified);

        // The oldest version shows the value from before the first edit.
        const db::TDataSetState saved = table.__SetTempState(db::dsOldValue);
        EXPECT_EQ(table.FieldByName("Count")->AsInteger(), recNo);
        table.__RestoreState(saved);
    }
}

// With versioning on, Delete does not drop the record. The store still returns the same object by
// its id, marked usDeleted and counted in DeletedCount. Its bookmark is invalid, and a walk skips
// it.
TEST_F(EditingTest, VersionedDeleteKeepsTheRecordMarkedDeleted)
{
    table.SetEnableVersioning(true);
    TqelRecord* record = Stored(2);
    const db::TBookmark bookmark = table.GetBookmark();
    table.Delete();
    EXPECT_EQ(record->UpdateStatus, db::usDeleted);
    EXPECT_EQ(table.Common()->StoredRecord(record->RecordID), record);
    EXPECT_EQ(table.Common()->DeletedCount(), 1);
    EXPECT_FALSE(table.BookmarkValid(bookmark));
    EXPECT_EQ(Names(), (std::vector<std::string>{"a", "c", "d"}));
}

// DisableEvents suppresses OnNewRecord and BeforeInsert, but the auto-increment still assigns 4.
// After EnableEvents, the next append fires each handler exactly once.
TEST_F(EditingTest, EventsDisabledSkipsApplicationHandlersOnly)
{
    int newRecords = 0;
    int beforeInserts = 0;
    table.OnNewRecord = [&](db::TDataSet&) { ++newRecords; };
    table.BeforeInsert = [&](db::TDataSet&) { ++beforeInserts; };
    table.DisableEvents();
    AppendRow("e", 5);
    EXPECT_EQ(newRecords, 0);
    EXPECT_EQ(beforeInserts, 0);
    EXPECT_EQ(table.FieldByName("ID")->AsInteger(), 4); // bookkeeping still runs
    table.EnableEvents();
    AppendRow("f", 6);
    EXPECT_EQ(newRecords, 1);
    EXPECT_EQ(beforeInserts, 1);
}

// MoveRecord(3, 1) moves c to the front. Among five records, the listed pairs are refused: 6 and 0
// are outside 1 to 5, and 2 to 2 would not move. MoveCurRecord(2) moves the current record e from
// 5 to 2.
TEST_F(EditingTest, MoveRecordWithinTheRowOrder)
{
    AppendRow("e", 5);
    EXPECT_TRUE(table.MoveRecord(3, 1));
    EXPECT_EQ(Names(), (std::vector<std::string>{"c", "a", "b", "d", "e"}));
    for (auto [source, destination] : {std::pair{1, 6}, {0, 2}, {2, 2}, {6, 1}})
        EXPECT_FALSE(table.MoveRecord(source, destination)) << source << "->" << destination;
    table.SetRecNo(5);
    EXPECT_TRUE(table.MoveCurRecord(2));
    EXPECT_EQ(Names(), (std::vector<std::string>{"c", "e", "a", "b", "d"}));
}

// CopyRecord with destination -1 appends the copy of b at the end with a fresh ID 4, and the
// counter follows. Copying record 4 (d) to 1 puts d first. Copying 1 onto 1 and destination -2
// both return false.
TEST_F(EditingTest, CopyRecordGetsAFreshAutoIncValue)
{
    EXPECT_TRUE(table.CopyRecord(2, -1));
    EXPECT_EQ(Names(), (std::vector<std::string>{"a", "b", "c", "d", "b"}));
    EXPECT_EQ(Ids(), (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_EQ(table.AutoIncValue(), 4);
    EXPECT_TRUE(table.CopyRecord(4, 1));
    EXPECT_EQ(Names().front(), "d");
    EXPECT_FALSE(table.CopyRecord(1, 1));
    EXPECT_FALSE(table.CopyRecord(1, -2));
}

// Move case: a goes from 1 to 4 while the buffer still shows d, giving b, c, d, a. The edit must
// then turn d into z, and the delete must remove d. Copy case: a copy of b goes to the front, and
// d, now fifth, is the one edited or deleted.
TEST_F(EditingTest, EditingAfterRowOrderMovesChangesTheRecordShown)
{
    // Moving and copying leave the cursor's buffers as they were, so the
    // shown record is no longer at the position its buffer remembers; an edit
    // or delete must still reach that record and no other.
    struct Case {
        const char* what;
        std::function<void()> rearrange;
        std::vector<std::string> edited;
        std::vector<std::string> deleted;
    };
    const Case cases[] = {
        {"move", [this] { table.MoveRecord(1, 4); }, {"b", "c", "z", "a"}, {"b", "c", "a"}},
        {"copy", [this] { table.CopyRecord(2, 0); }, {"b", "a", "b", "c", "z"}, {"b", "a", "b", "c"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const bool edit : {true, false}) {
            // Each pass starts again from a to d with the cursor on d, so earlier passes cannot
            // affect it.
            table.EmptyTable();
            AppendRows({"a", "b", "c", "d"});
            table.SetRecNo(4);
            c.rearrange();
            if (edit) {
                table.Edit();
                table.FieldByName("Name")->SetAsString("z");
                table.Post();
            } else {
                table.Delete();
            }
            EXPECT_EQ(Names(), edit ? c.edited : c.deleted);
        }
    }
}

// A post, add, copy or delete that fails in the middle of index upkeep
// changes nothing: not the store, not any index, not the user's values.
class FailedChangeTest : public TableTest {
protected:
    // The index definitions are added before the base SetUp runs, so the table opens with the row
    // order, ByName and ByCount to maintain.
    void SetUp() override
    {
        table.IndexDefs().Add("ByName", "Name", {});
        table.IndexDefs().Add("ByCount", "Count", {});
        TableTest::SetUp();
        // Upkeep of ByCount (after ByName) fails while `failing` is set.
        table.OnFilterIndex = [this](db::TDataSet*, TqelIndex* index, bool&) {
            // Throws only for ByCount and only while failing is set, so ByName upkeep has already
            // run when the failure hits.
            if (failing && index->Name() == "ByCount")
                throw EMemTableError("filter failed");
        };
    }
    void TearDown() override { table.OnFilterIndex = nullptr; }
    // Six records (enough for the searches by key), then upkeep fails.
    void Fill()
    {
        // The modified flag is cleared and the snapshot taken before arming, so ExpectUnchanged
        // can compare both.
        AppendRows({"a", "b", "c", "d", "e", "f"});
        table.ClearModified();
        before = Contents();
        failing = true;
    }
    std::vector<std::vector<std::string>> Contents()
    {
        // The snapshot is the values in row order, ByName and ByCount, plus the live count: store
        // records minus deleted ones.
        return {IndexValues("__MT__ROWORDER_"), IndexValues("ByName"), IndexValues("ByCount"),
                {std::to_string(table.Common()->RecordCount() - table.DeletedRecordsCount())}};
    }
    void ExpectUnchanged()
    {
        EXPECT_EQ(Contents(), before);
        EXPECT_FALSE(table.IsDataModified());
    }

    bool failing = false;
    std::vector<std::vector<std::string>> before;
};

// The failed Post keeps dsInsert and the typed text, while the store and indexes match the
// snapshot. After disarming, a plain retry posts the record into every index, so ByCount holds 7
// entries.
TEST_F(FailedChangeTest, AFailedInsertKeepsTheTypedValuesAndARetryPostsThem)
{
    table.Close();
    table.SetPerformance(mtpfBalanced); // Name (20) out of line
    table.Open();
    Fill();
    table.Append();
    table.FieldByName("Name")->SetAsString("typed text");
    EXPECT_THROW(table.Post(), EMemTableError);
    EXPECT_EQ(table.State(), db::dsInsert);
    EXPECT_EQ(table.FieldByName("Name")->AsString(), "typed text");
    ExpectUnchanged();
    failing = false;
    table.Post();
    EXPECT_EQ(Names(), (std::vector<std::string>{"a", "b", "c", "d", "e", "f", "typed text"}));
    EXPECT_EQ(IndexValues("ByCount").size(), 7u);
}

// The failed Post stays in dsEdit with z still shown, and neither index reflects the new Name or
// Count. Cancel then ends the edit.
TEST_F(FailedChangeTest, AFailedEditLeavesEveryIndexAsItWas)
{
    Fill();
    table.SetRecNo(1);
    table.Edit();
    table.FieldByName("Name")->SetAsString("z");
    table.FieldByName("Count")->SetAsInteger(9);
    EXPECT_THROW(table.Post(), EMemTableError);
    EXPECT_EQ(table.State(), db::dsEdit);
    EXPECT_EQ(table.FieldByName("Name")->AsString(), "z");
    ExpectUnchanged();
    table.Cancel();
}

// A failed AppendRecord leaves everything as it was.
TEST_F(FailedChangeTest, FailedAddsCopiesAndDeletesChangeNothing)
{
    Fill();
    EXPECT_THROW(table.AppendRecord({rtl::Variant("x")}), EMemTableError);
    ExpectUnchanged();
    // The counter is saved so the failed copy can be shown not to consume an auto-increment value.
    const int autoInc = table.AutoIncValue();
    table.First();
    EXPECT_THROW(table.CopyRecord(1, -1), EMemTableError);
    ExpectUnchanged();
    EXPECT_EQ(table.AutoIncValue(), autoInc);
    // Finding a record to delete in ByName compares keys; make that fail.
    table.OnCompareFields = [](const db::TDataSet*, const db::TField*, const void*, const void*, db::TFieldType, int,
                               int, int, TqelifoOptions, bool&, int&) { throw EMemTableError("compare failed"); };
    // Delete fails while the compare handler throws. Clearing the handler before the checks lets
    // the walk read every record again.
    table.SetRecNo(2);
    EXPECT_THROW(table.Delete(), EMemTableError);
    table.OnCompareFields = nullptr;
    ExpectUnchanged();
    EXPECT_EQ(Names(), (std::vector<std::string>{"a", "b", "c", "d", "e", "f"})); // every record readable
}

// After reopening, the table holds a, b, c with IDs 0 to 2. Copying a duplicates a unique Name, so
// it throws and adds nothing, not even to UniqueName. Once that index is deleted, the copy
// succeeds and gets ID 3, which ByID then lists.
TEST_F(EditingTest, CopyRecordIsCheckedAndPlacedWithItsOwnAutoIncValue)
{
    table.Close();
    table.IndexDefs().Add("ByID", "ID", {});
    table.IndexDefs().Add("UniqueName", "Name", db::TIndexOptions{db::ixUnique});
    table.Open();
    AppendRows({"a", "b", "c"});
    EXPECT_THROW(table.CopyRecord(1, -1), EMemTableDupKey);
    EXPECT_EQ(table.RecordCount(), 3);
    EXPECT_EQ(table.Indexes()->Get("UniqueName")->Count(), 3);

    table.Indexes()->Delete("UniqueName");
    EXPECT_TRUE(table.CopyRecord(1, -1));
    EXPECT_EQ(IndexValues("ByID", "ID"), (std::vector<std::string>{"0", "1", "2", "3"}));
}

TEST_F(EditingTest, SpentCountersRaiseClearErrorsAndAddNothing)
{
    // With the maximum at the int32 maximum, Append throws a range error.
    table.Common()->SetAutoIncMax(std::numeric_limits<std::int32_t>::max());
    try {
        table.Append();
        FAIL();
    } catch (const EMemTableError& error) {
        EXPECT_EQ(error.Message(), "Auto-increment counter is out of range.");
    }
    // The asserts do not fix whether the failed Append leaves insert state, so Cancel runs only if
    // it did.
    if (table.State() == db::dsInsert)
        table.Cancel();
    table.SetIgnoreAutoIncPopulation(true);

    // 2147483646 is one below the int32 maximum. Each of two attempts must throw the fatal
    // bookmark error and leave the counter and both counts at 4. The second attempt shows that a
    // failure does not advance the counter.
    table.Common()->SetUniqueRecordID(2147483646);
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            AppendRow("late", 1);
            FAIL();
        } catch (const EMemTableFatalError& error) {
            EXPECT_EQ(error.Message(), "Bookmark counter is out of range. Please close and reopen table.");
        }
        table.Cancel();
        EXPECT_EQ(table.Common()->UniqueRecordID(), 2147483646);
        EXPECT_EQ(table.RecordCount(), 4);
        EXPECT_EQ(table.Common()->RecordCount(), 4);
    }
}

} // namespace
} // namespace lark::engine::test

namespace lark::engine::test {
namespace {

// Random inserts, appends, edits, cancels and deletes through the generic
// dataset operations, checked against a plain vector of the row order.
TEST(IndexUpkeep, AnIndexAdmitsARecordByItsUpdateStateWhetherMaintainedOrRebuilt)
{
    // With versioning off an appended record stays unmodified; with it on it
    // is inserted. An index of unmodified records holds it exactly then.
    for (const bool versioning : {false, true}) {
        SCOPED_TRACE(versioning ? "versioning" : "no versioning");
        TqelMemTable table;
        DefineFixtureFields(table);
        table.SetEnableVersioning(versioning);
        table.Open();
        TqelIndexes& indexes = *table.Indexes();
        // The index is sorted on Name, built over the row-order index and restricted to
        // usUnmodified records.
        TqelIndex* unmodified = indexes.AddIndex(std::make_unique<TqelIndex>(
            indexes.RowOrderIndex(), "Unmodified", &table, "Name", TqelMemTableCompareOptions{}, mtitSorted));
        unmodified->SetUpdateStatus({db::usUnmodified});
        table.Append();
        table.FieldByName("Name")->SetAsString("a");
        table.Post();
        // The count is read before Rebuild, so per-post upkeep and a full rebuild must agree.
        // Without versioning it is 1, and with versioning 0.
        const int maintained = unmodified->Count();
        unmodified->Rebuild();
        EXPECT_EQ(maintained, unmodified->Count());
        EXPECT_EQ(maintained, versioning ? 0 : 1);
    }
}

TEST_F(TableTest, TheRowOrderFindsEveryRecordAfterRandomRearranging)
{
    // Moves, copies, inserts at the cursor and deletes through a sorted index
    // rearrange the row order; every record must still be found there by the
    // quick way, not only by a scan.
    table.IndexDefs().Add("ByCount", "Count", {});
    table.Close();
    table.Open();
    // A fixed seed makes the 2000 steps repeat the same way on every run. draw returns 1 to below.
    std::mt19937 random(5);
    auto draw = [&random](int below) { return 1 + static_cast<int>(random() % static_cast<unsigned>(below)); };
    for (int i = 0; i < 300; ++i)
        AppendRow("r", draw(1000));
    for (int step = 0; step < 2000; ++step) {
        const int count = table.RecordCount();
        switch (step % 5) {
        case 0:
        case 1:
            table.MoveRecord(draw(count), draw(count));
            break;
        case 2:
            // The destination ranges from -1 to count - 1, so appending copies (-1) are part of
            // the mix.
            table.CopyRecord(draw(count), draw(count + 1) - 2);
            break;
        case 3:
            table.SetRecNo(draw(count));
            table.Insert();
            table.FieldByName("Count")->SetAsInteger(draw(1000));
            table.Post();
            break;
        case 4:
            // Deleting with ByCount active makes the record number pick the record by Count order.
            // The index is reset, so the next step uses row order again.
            table.SetIndexName("ByCount");
            table.SetRecNo(draw(count));
            table.Delete();
            table.SetIndexName("");
            break;
        }
    }
    // Each record must report its own walk position through RowKeyPosition.
    const TqelIndex& rowOrder = *table.Indexes()->RowOrderIndex();
    int position = 0;
    for (const TqelRecord* record : rowOrder.References())
        ASSERT_EQ(rowOrder.RowKeyPosition(record), position++);
}

// The parameter is passed to SetStandalone. The instantiation below names the runs Locked and
// Standalone.
class RowOrderModel : public TableTest, public ::testing::WithParamInterface<bool> {};

TEST_P(RowOrderModel, MatchesAVectorUnderRandomEditing)
{
    table.Close();
    table.SetStandalone(GetParam());
    table.Open();
    std::vector<std::string> model;
    // The vector model holds the names in row order. Its size and contents are compared with the
    // table.
    std::mt19937 random(20261216);
    int serial = 0;
    for (int step = 0; step < 400; ++step) {
        const int count = static_cast<int>(model.size());
        // recNo is 1 to count, or 0 on an empty table, where no SetRecNo is made.
        const int recNo = count == 0 ? 0 : std::uniform_int_distribution<int>(1, count)(random);
        // serial grows each step, so every name is unique.
        const std::string name = "n" + std::to_string(++serial);
        switch (std::uniform_int_distribution<int>(0, 5)(random)) {
        case 0:
            AppendRow(name, serial);
            model.push_back(name);
            break;
        case 1:
        case 2: {
            if (count > 0)
                table.SetRecNo(recNo);
            // Serial parity alternates between InsertRecord and Insert with Post, so both insert
            // paths are exercised.
            const bool viaInsertRecord = serial % 2 == 0;
            if (viaInsertRecord) {
                table.InsertRecord({rtl::Variant(name)});
            } else {
                table.Insert();
                table.FieldByName("Name")->SetAsString(name);
                table.Post();
            }
            // An insert lands before the current record, index recNo - 1 in the model. On an empty
            // table it lands at 0.
            model.insert(model.begin() + (count == 0 ? 0 : recNo - 1), name);
            break;
        }
        case 3:
            if (count == 0)
                break;
            table.SetRecNo(recNo);
            table.Delete();
            model.erase(model.begin() + (recNo - 1));
            break;
        case 4:
            if (count == 0)
                break;
            table.SetRecNo(recNo);
            table.Edit();
            table.FieldByName("Name")->SetAsString(name);
            table.FieldByName("Notes")->SetAsString(name + " notes");
            table.Post();
            model[static_cast<std::size_t>(recNo - 1)] = name;
            break;
        // A cancelled edit must leave the model unchanged.
        case 5:
            if (count == 0)
                break;
            table.SetRecNo(recNo);
            table.Edit();
            table.FieldByName("Name")->SetAsString("cancelled");
            table.Cancel();
            break;
        }
        // The count is checked every step. The full name walk runs every 20 steps, because Names
        // walks the whole table.
        ASSERT_EQ(table.RecordCount(), static_cast<int>(model.size())) << "step " << step;
        if (step % 20 == 0) {
            ASSERT_EQ(Names(), model) << "step " << step;
        }
    }
    EXPECT_EQ(Names(), model);
    // The store's live count must match as well, so no record left behind by deletes or cancels is
    // still counted as live.
    EXPECT_EQ(table.Common()->RecordCount() - table.DeletedRecordsCount(), static_cast<int>(model.size()));
}

INSTANTIATE_TEST_SUITE_P(Locking, RowOrderModel, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Standalone" : "Locked"; });

} // namespace
} // namespace lark::engine::test
