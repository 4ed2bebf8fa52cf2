/*
 * Drives TDataSet through VectorDataSet, whose rows live in its records vector, with TDataLink
 * windows joined through a TDataSource. The tests cover state changes, navigation, editing,
 * bookmarks, control notifications, search, and calculated and lookup fields. The fixture attaches
 * a link of a chosen buffer count before opening, so that link sizes the dataset's record window.
 * Randomised tests compare every move and edit against a plain vector and an index for several
 * window sizes, including that the link's rows hold consecutive records around the active one.
 * Event order is checked through a log that RecordEvents fills with event names.
 */
#include "platform/db/DB.h"
#include "tests/platform/db/VectorDataSet.h"

#include <gtest/gtest.h>

#include <random>

namespace lark::db {
namespace {

using testing::RecordEvents;
using testing::VectorDataSet;

// A data link that only sizes the window.
class WindowLink : public TDataLink {};

// A dataset named "Data" with fields Id (integer) and Name (string 10).
class DataSetTest : public ::testing::Test {
protected:
    // Definitions are added while the dataset is closed, since structure changes need a closed
    // dataset; source is what any link attaches to.
    void SetUp() override
    {
        data.SetName("Data");
        data.FieldDefs().Add("Id", ftInteger);
        data.FieldDefs().Add("Name", ftString, 10);
        source.SetDataSet(&data);
    }
    // The link joins before Open, so buffers are allocated for its window size. Rows are loaded
    // after opening with Id i and Name "r" plus i, so OpenWith(3) gives ids 1 to 3 and names r1 to
    // r3.
    void OpenWith(int count, int window = 1)
    {
        link.SetBufferCount(window);
        link.SetDataSource(&source);
        data.Open();
        std::vector<std::vector<rtl::Variant>> rows;
        for (int i = 1; i <= count; ++i)
            rows.push_back({rtl::Variant(i), rtl::Variant("r" + std::to_string(i))});
        data.Load(rows);
    }
    // These helpers read the current record, which inside a loop over link rows is the row made
    // active.
    int Id() { return data.FieldByName("Id")->AsInteger(); }
    std::string Name() { return data.FieldByName("Name")->AsString(); }

    // Filled by RecordEvents with event names in firing order.
    std::vector<std::string> log;
    VectorDataSet data;
    TDataSource source;
    WindowLink link;
};

// ---- Opening and closing -----------------------------------------------------

TEST_F(DataSetTest, OpenCreatesFieldsAndCloseFreesThemWithAllBuffers)
{
    // Recording starts before opening so the open events come first in the log.
    RecordEvents(data, log);
    OpenWith(3, 4);
    EXPECT_EQ(data.State(), dsBrowse);
    EXPECT_EQ(data.FieldCount(), 2);
    EXPECT_EQ(data.FieldByName("Name")->FieldNo(), 2);
    // Field names match case-insensitively, and fields created from definitions are automatic,
    // which DefaultFields reports.
    EXPECT_EQ(data.FieldByName("name")->LifeCycle(), lcAutomatic);
    EXPECT_TRUE(data.DefaultFields());
    EXPECT_EQ(data.allocatedBuffers, 5); // four window buffers and the scratch buffer
    data.Close();
    EXPECT_EQ(data.State(), dsInactive);
    EXPECT_EQ(data.FieldCount(), 0);
    EXPECT_EQ(data.allocatedBuffers, 0);
    // Open's events start the log and Close's events end it.
    EXPECT_EQ(log.front(), "BeforeOpen");
    EXPECT_EQ(log[1], "AfterOpen");
    EXPECT_EQ(log[log.size() - 2], "BeforeClose");
    EXPECT_EQ(log.back(), "AfterClose");
}

TEST_F(DataSetTest, OperationsOnAClosedDatasetRaiseTheClosedError)
{
    // Navigation, editing and deleting all refuse a closed dataset, with a message prefixed by the
    // dataset's name.
    EXPECT_THROW(data.First(), EDatabaseError);
    try {
        data.Edit();
        FAIL();
    } catch (const EDatabaseError& error) {
        EXPECT_EQ(error.Message(), "Data: Cannot perform this operation on a closed dataset");
    }
    EXPECT_THROW(data.Delete(), EDatabaseError);
}

TEST_F(DataSetTest, MissingFieldRaisesFieldNotFoundNamingTheDataset)
{
    OpenWith(1);
    // FindField returns null for an unknown name, where FieldByName throws.
    EXPECT_EQ(data.FindField("Nope"), nullptr);
    try {
        data.FieldByName("Nope");
        FAIL();
    } catch (const EDatabaseError& error) {
        EXPECT_EQ(error.Message(), "Data: Field 'Nope' not found");
    }
}

TEST_F(DataSetTest, StructureChangesNeedAClosedDataset)
{
    OpenWith(1);
    // Resizing a field, or attaching a new one, is refused while the dataset is open.
    EXPECT_THROW(data.FieldByName("Name")->SetSize(20), EDatabaseError);
    TIntegerField extra;
    extra.SetFieldName("Extra");
    EXPECT_THROW(extra.SetDataSet(&data), EDatabaseError);
}

TEST_F(DataSetTest, ActiveStoredWhileLoadingOpensWhenLoaded)
{
    // While loading, SetActive only stores the request; EndLoading performs the open.
    data.BeginLoading();
    data.SetActive(true);
    EXPECT_FALSE(data.Active());
    data.EndLoading();
    EXPECT_TRUE(data.Active());

    VectorDataSet broken; // no definitions: opening fails inside Loaded
    broken.FieldDefs().Add("X", ftCursor);
    std::string reported;
    // An open that fails inside EndLoading does not propagate but reaches the application
    // exception handler, which is cleared afterwards so later tests run without it.
    rtl::SetApplicationExceptionHandler([&](const std::exception& error) { reported = error.what(); });
    broken.BeginLoading();
    broken.SetActive(true);
    broken.EndLoading();
    rtl::SetApplicationExceptionHandler(nullptr);
    EXPECT_FALSE(broken.Active());
    EXPECT_EQ(reported, "Field 'X': fields of type Cursor are not supported");
}

TEST_F(DataSetTest, BlockReadWalksWithoutTellingTheControls)
{
    OpenWith(4, 2);
    int notified = 0;
    source.OnDataChange = [&](TDataSource&, TField*) { ++notified; };
    // A nonzero block read size switches to dsBlockRead, where moves reach no OnDataChange;
    // setting it to zero returns to dsBrowse.
    data.SetBlockReadSize(10);
    EXPECT_EQ(data.State(), dsBlockRead);
    std::vector<int> ids;
    while (!data.Eof()) {
        ids.push_back(Id());
        data.Next();
    }
    EXPECT_EQ(ids, (std::vector<int>{1, 2, 3, 4}));
    EXPECT_EQ(notified, 0);
    data.SetBlockReadSize(0);
    EXPECT_EQ(data.State(), dsBrowse);
}

// ---- Navigation --------------------------------------------------------------------

TEST_F(DataSetTest, EmptyDatasetIsAtBothEnds)
{
    // With no records, RecNo is -1, MoveBy moves nothing and returns 0, fields read as null, and
    // no bookmark exists.
    OpenWith(0);
    data.First();
    EXPECT_TRUE(data.Bof());
    EXPECT_TRUE(data.Eof());
    EXPECT_TRUE(data.IsEmpty());
    EXPECT_EQ(data.RecNo(), -1);
    EXPECT_EQ(data.RecordCount(), 0);
    EXPECT_EQ(data.MoveBy(3), 0);
    EXPECT_TRUE(data.FieldByName("Name")->IsNull());
    EXPECT_TRUE(data.GetBookmark().empty());
}

TEST_F(DataSetTest, BofAndEofAtBothEnds)
{
    OpenWith(3);
    EXPECT_TRUE(data.Bof());
    EXPECT_FALSE(data.Eof());
    EXPECT_EQ(Id(), 1);
    data.Next();
    EXPECT_FALSE(data.Bof());
    data.Next();
    EXPECT_EQ(Id(), 3);
    EXPECT_FALSE(data.Eof()); // on the last record, not yet past it
    data.Next();
    EXPECT_TRUE(data.Eof());
    EXPECT_EQ(Id(), 3);
    data.Prior();
    EXPECT_FALSE(data.Eof());
    EXPECT_EQ(Id(), 2);
    // MoveBy returns the distance actually moved: from record 2, -5 stops at record 1 and returns
    // -1.
    EXPECT_EQ(data.MoveBy(-5), -1);
    EXPECT_TRUE(data.Bof());
    EXPECT_EQ(Id(), 1);
    data.Last();
    EXPECT_TRUE(data.Eof());
    EXPECT_FALSE(data.Bof());
    EXPECT_EQ(data.RecNo(), 3);
}

// Random moves through 20 records, checked against a reference position, for
// windows smaller than, equal to and larger than one record.
TEST_F(DataSetTest, MovesMatchAReferencePositionForEveryWindowSize)
{
    for (const int window : {1, 3, 7, 25}) {
        SCOPED_TRACE(window);
        VectorDataSet table;
        table.FieldDefs().Add("Id", ftInteger);
        TDataSource src;
        src.SetDataSet(&table);
        WindowLink rows;
        rows.SetBufferCount(window);
        rows.SetDataSource(&src);
        table.Open();
        for (int i = 1; i <= 20; ++i)
            table.AppendRecord({rtl::Variant(i)});
        table.First();
        int position = 1;
        // Seeding with the window size makes each run's move sequence repeatable.
        std::mt19937 random(window);
        std::uniform_int_distribution<int> step(-6, 6);
        for (int i = 0; i < 300; ++i) {
            const int distance = step(random);
            // The reference clamps to 1..20, so from position 2 a step of -6 targets 1 and MoveBy
            // must return -1.
            const int target = std::clamp(position + distance, 1, 20);
            EXPECT_EQ(table.MoveBy(distance), target - position);
            position = target;
            ASSERT_EQ(table.FieldByName("Id")->AsInteger(), position);
            EXPECT_EQ(table.RecNo(), position);
            // The active row must stay inside the link's window whatever the move.
            EXPECT_LE(rows.ActiveRecord(), window - 1);
            EXPECT_GE(rows.ActiveRecord(), 0);
        }
    }
}

// Random edits, moves and window resizes, checked after every step against a
// vector and a position: the current record, its number, and the rows a link
// shows.
TEST_F(DataSetTest, EditingMatchesAReferenceListForEveryWindowSize)
{
    // Each step picks one of eight operations: insert, append, delete, edit, cancelled insert,
    // window resize, or a move for 6 and 7; delete, edit and move are skipped when the reference
    // is empty.
    for (const int window : {1, 2, 5}) {
        SCOPED_TRACE(window);
        VectorDataSet table;
        table.FieldDefs().Add("Id", ftInteger);
        TDataSource src;
        src.SetDataSet(&table);
        WindowLink rows;
        rows.SetBufferCount(window);
        rows.SetDataSource(&src);
        table.Open();
        TField* id = table.FieldByName("Id");
        std::vector<int> reference;
        int position = -1;
        int next = 1;
        std::mt19937 random(static_cast<unsigned>(window * 7919));
        for (int step = 0; step < 400; ++step) {
            const int operation = std::uniform_int_distribution<int>(0, 7)(random);
            const bool empty = reference.empty();
            if (operation == 0) {
                // Insert goes before the current record, so the new id takes the current index; on
                // an empty list, position -1 becomes 0.
                table.Insert();
                id->SetAsInteger(next);
                table.Post();
                position = std::max(position, 0);
                reference.insert(reference.begin() + position, next++);
            } else if (operation == 1) {
                table.Append();
                id->SetAsInteger(next);
                table.Post();
                reference.push_back(next++);
                position = static_cast<int>(reference.size()) - 1;
            } else if (operation == 2 && !empty) {
                // After a delete, the following record takes the same index; deleting the last one
                // moves to the new last, hence the min, and an emptied list leaves position -1.
                table.Delete();
                reference.erase(reference.begin() + position);
                position = std::min(position, static_cast<int>(reference.size()) - 1);
            } else if (operation == 3 && !empty) {
                table.Edit();
                id->SetAsInteger(next);
                table.Post();
                // Every write uses a fresh id, so values stay unique and a misplaced row cannot
                // match by chance.
                reference[static_cast<std::size_t>(position)] = next++;
            } else if (operation == 4) {
                // A cancelled insert must leave the count, position and window unchanged.
                table.Insert();
                id->SetAsInteger(-1);
                table.Cancel();
            } else if (operation == 5) {
                // Resizing the window mid-run must keep the current record current.
                rows.SetBufferCount(std::uniform_int_distribution<int>(1, 6)(random));
            } else if (!empty) {
                const int distance = std::uniform_int_distribution<int>(-4, 4)(random);
                table.MoveBy(distance);
                // MoveBy stops at the ends, just as the clamped reference does.
                position = std::clamp(position + distance, 0, static_cast<int>(reference.size()) - 1);
            }
            ASSERT_EQ(table.RecordCount(), static_cast<int>(reference.size()));
            if (reference.empty()) {
                ASSERT_TRUE(table.IsEmpty());
                continue;
            }
            ASSERT_EQ(id->AsInteger(), reference[static_cast<std::size_t>(position)]) << "step " << step;
            ASSERT_EQ(table.RecNo(), position + 1);
            // The link shows as many rows as its buffer count, or every record when there are
            // fewer.
            ASSERT_EQ(rows.RecordCount(), std::min(rows.BufferCount(), static_cast<int>(reference.size())))
                << "step " << step;
            const int active = rows.ActiveRecord();
            for (int row = 0; row < rows.RecordCount(); ++row) {
                rows.SetActiveRecord(row);
                // Row r holds the record r minus active rows away from the current one; with
                // position 5 and active row 2, row 0 is index 3.
                const int at = position - active + row;
                ASSERT_GE(at, 0);
                ASSERT_EQ(id->AsInteger(), reference[static_cast<std::size_t>(at)]) << "step " << step << " row " << row;
            }
            // Restoring the active row brings back the current record, so the next step starts
            // from it.
            rows.SetActiveRecord(active);
        }
    }
}

TEST_F(DataSetTest, WindowRowsHoldConsecutiveRecords)
{
    OpenWith(10, 4);
    data.MoveBy(6); // record 7
    // Scrolling placed record 7 on the active row, so each row holds 7 - active + row.
    const int active = link.ActiveRecord();
    ASSERT_EQ(link.RecordCount(), 4);
    for (int row = 0; row < link.RecordCount(); ++row) {
        link.SetActiveRecord(row);
        EXPECT_EQ(Id(), 7 - active + row);
    }
    link.SetActiveRecord(active);
    EXPECT_EQ(Id(), 7);
}

TEST_F(DataSetTest, SetRecNoMovesToTheNumberedRecord)
{
    OpenWith(5, 2);
    data.SetRecNo(4);
    EXPECT_EQ(Id(), 4);
    // Numbers outside 1 to 5, here 0 and 9, leave the position unchanged.
    data.SetRecNo(0);
    data.SetRecNo(9);
    EXPECT_EQ(Id(), 4);
}

// ---- Resync and refresh ------------------------------------------------------------

TEST_F(DataSetTest, PostedEditShowsInEveryRowOfTheWindow)
{
    // A post must update both the window row it sits in and the stored record.
    OpenWith(6, 3);
    data.MoveBy(3); // record 4
    data.Edit();
    data.FieldByName("Name")->SetAsString("changed");
    data.Post();
    EXPECT_EQ(Name(), "changed");
    std::vector<std::string> rows;
    const int active = link.ActiveRecord();
    for (int row = 0; row < link.RecordCount(); ++row) {
        link.SetActiveRecord(row);
        rows.push_back(Name());
    }
    link.SetActiveRecord(active);
    EXPECT_EQ(rows[static_cast<std::size_t>(active)], "changed");
    EXPECT_EQ(data.FieldTexts("Name"), (std::vector<std::string>{"r1", "r2", "r3", "changed", "r5", "r6"}));
}

TEST_F(DataSetTest, ResyncCenteredPutsTheRecordInTheMiddleOfTheWindow)
{
    OpenWith(10, 5);
    data.MoveBy(5); // record 6, at the bottom row after scrolling
    // From the bottom row, rmCenter refetches so that record 6 lands in row 2 of the 5 rows.
    data.Resync({rmCenter});
    EXPECT_EQ(link.ActiveRecord(), 2);
    EXPECT_EQ(Id(), 6);
}

TEST_F(DataSetTest, RefreshShowsChangesMadeBehindTheCursor)
{
    OpenWith(3, 3);
    data.Next();
    RecordEvents(data, log);
    // The store is changed without the dataset knowing; Refresh refetches, so the removed record
    // vanishes and just its two events fire.
    data.records.erase(data.records.begin()); // record 1 goes away underneath
    data.Refresh();
    EXPECT_EQ(log, (std::vector<std::string>{"BeforeRefresh", "AfterRefresh"}));
    EXPECT_EQ(data.FieldTexts("Name"), (std::vector<std::string>{"r2", "r3"}));
}

TEST_F(DataSetTest, DeletingTheLastRecordMovesToTheNewLast)
{
    OpenWith(3, 2);
    // Deleting the last record moves to the new last; once all are gone, both Bof and Eof hold and
    // a further delete throws.
    data.Last();
    data.Delete();
    EXPECT_EQ(Id(), 2);
    data.Delete();
    data.Delete();
    EXPECT_TRUE(data.IsEmpty());
    EXPECT_TRUE(data.Bof() && data.Eof());
    EXPECT_THROW(data.Delete(), EDatabaseError);
}

// ---- Editing ------------------------------------------------------------------------

TEST_F(DataSetTest, InsertPlacesTheRecordBeforeTheCurrentOneWithItsEventsInOrder)
{
    OpenWith(3);
    data.Next(); // r2
    // Logging starts after the move, so the log holds the insert's events alone.
    RecordEvents(data, log);
    data.Insert();
    EXPECT_EQ(data.State(), dsInsert);
    EXPECT_TRUE(data.FieldByName("Name")->IsNull());
    data.FieldByName("Name")->SetAsString("new");
    EXPECT_TRUE(data.Modified());
    data.Post();
    EXPECT_EQ(data.State(), dsBrowse);
    EXPECT_FALSE(data.Modified());
    EXPECT_EQ(Name(), "new");
    // Insert scrolls, which is why the scroll events wrap the new-record events.
    EXPECT_EQ(log, (std::vector<std::string>{"BeforeInsert", "BeforeScroll", "OnNewRecord", "AfterInsert",
                                             "AfterScroll", "BeforePost", "AfterPost"}));
    EXPECT_EQ(data.FieldTexts("Name"), (std::vector<std::string>{"r1", "new", "r2", "r3"}));
}

TEST_F(DataSetTest, AppendAddsAtTheEnd)
{
    OpenWith(2, 3);
    data.Append();
    data.FieldByName("Name")->SetAsString("last");
    data.Post();
    EXPECT_EQ(Name(), "last");
    EXPECT_EQ(data.FieldTexts("Name"), (std::vector<std::string>{"r1", "r2", "last"}));
}

TEST_F(DataSetTest, InsertIntoAnEmptyDataset)
{
    OpenWith(0);
    // With no current record, Insert still creates the first one.
    data.Insert();
    data.FieldByName("Id")->SetAsInteger(5);
    data.Post();
    EXPECT_EQ(data.RecordCount(), 1);
    EXPECT_EQ(Id(), 5);
    EXPECT_FALSE(data.IsEmpty());
}

TEST_F(DataSetTest, EditPostAndCancelFireTheirEventsInOrder)
{
    OpenWith(2);
    RecordEvents(data, log);
    data.Edit();
    EXPECT_EQ(data.State(), dsEdit);
    data.FieldByName("Name")->SetAsString("x");
    data.Post();
    // Edit, Post and Cancel each fire Before and then After once, and Cancel brings back the
    // posted value.
    EXPECT_EQ(log, (std::vector<std::string>{"BeforeEdit", "AfterEdit", "BeforePost", "AfterPost"}));
    log.clear();
    data.Edit();
    data.FieldByName("Name")->SetAsString("discarded");
    data.Cancel();
    EXPECT_EQ(log, (std::vector<std::string>{"BeforeEdit", "AfterEdit", "BeforeCancel", "AfterCancel"}));
    EXPECT_EQ(Name(), "x");
}

TEST_F(DataSetTest, CancelledInsertLeavesNoRecord)
{
    OpenWith(2, 3);
    // Cancelling an insert removes the unposted record and returns to the record it was inserted
    // before.
    data.Next();
    data.Insert();
    data.FieldByName("Name")->SetAsString("gone");
    data.Cancel();
    EXPECT_EQ(Name(), "r2");
    EXPECT_EQ(data.FieldTexts("Name"), (std::vector<std::string>{"r1", "r2"}));
}

TEST_F(DataSetTest, DeleteFiresItsEventsAndShowsTheNextRecord)
{
    OpenWith(3);
    data.Next();
    RecordEvents(data, log);
    data.Delete();
    // Delete's events wrap a scroll because the following record becomes current.
    EXPECT_EQ(log, (std::vector<std::string>{"BeforeDelete", "BeforeScroll", "AfterDelete", "AfterScroll"}));
    EXPECT_EQ(Name(), "r3");
}

TEST_F(DataSetTest, MovingAwayPostsAModifiedRecordAndCancelsAnUntouchedInsert)
{
    OpenWith(2);
    data.Edit();
    data.FieldByName("Name")->SetAsString("kept");
    // Moving while editing posts the changed record first, while moving during an untouched insert
    // cancels it.
    data.Next();
    EXPECT_EQ(data.State(), dsBrowse);
    data.Insert(); // nothing written: cancelled by the move
    data.First();
    EXPECT_EQ(data.FieldTexts("Name"), (std::vector<std::string>{"kept", "r2"}));
}

TEST_F(DataSetTest, InsertRecordAndAppendRecordStoreValuesByFieldOrder)
{
    OpenWith(2);
    data.Next();
    RecordEvents(data, log);
    // Values are assigned in field order, and the post happens inside the scroll, so AfterScroll
    // follows AfterPost, unlike Insert followed by Post.
    data.InsertRecord({rtl::Variant(10), rtl::Variant("ins")});
    EXPECT_EQ(Name(), "ins");
    EXPECT_EQ(data.State(), dsBrowse);
    EXPECT_EQ(log, (std::vector<std::string>{"BeforeInsert", "BeforeScroll", "OnNewRecord", "AfterInsert",
                                             "BeforePost", "AfterPost", "AfterScroll"}));
    // A null variant leaves its field null.
    data.AppendRecord({rtl::Variant(11), rtl::Variant::Null()});
    EXPECT_EQ(Id(), 11);
    EXPECT_TRUE(data.FieldByName("Name")->IsNull());
    EXPECT_EQ(data.FieldTexts("Id"), (std::vector<std::string>{"1", "10", "2", "11"}));
}

TEST_F(DataSetTest, FailingNewRecordHandlerLeavesTheDatasetBrowsing)
{
    OpenWith(2);
    // A throwing OnNewRecord undoes the insert: the state returns to browse, no record is added
    // and the position is kept.
    data.OnNewRecord = [](TDataSet&) { throw EDatabaseError("no"); };
    EXPECT_THROW(data.Insert(), EDatabaseError);
    EXPECT_EQ(data.State(), dsBrowse);
    EXPECT_EQ(data.RecordCount(), 2);
    EXPECT_EQ(Name(), "r1");
}

TEST_F(DataSetTest, FailedInsertRecordRestoresStateWindowAndControls)
{
    OpenWith(3, 2);
    data.Next();
    // A post refused inside InsertRecord must also re-enable controls, clear Modified and leave
    // the stored rows unchanged.
    data.BeforePost = [](TDataSet&) { throw EDatabaseError("refused"); };
    EXPECT_THROW(data.InsertRecord({rtl::Variant(9), rtl::Variant("x")}), EDatabaseError);
    EXPECT_EQ(data.State(), dsBrowse);
    EXPECT_FALSE(data.ControlsDisabled());
    EXPECT_FALSE(data.Modified());
    EXPECT_EQ(Name(), "r2");
    data.BeforePost = nullptr;
    EXPECT_EQ(data.FieldTexts("Name"), (std::vector<std::string>{"r1", "r2", "r3"}));
}

TEST_F(DataSetTest, RequiredFieldMustHaveAValueAndTheInsertStays)
{
    OpenWith(0);
    data.Close();
    // Required comes from the definition, which can change only while the dataset is closed, hence
    // the reopen.
    data.FieldDefs().Items(1)->SetRequired(true);
    data.Open();
    EXPECT_TRUE(data.FieldByName("Name")->Required());
    data.Insert();
    data.FieldByName("Id")->SetAsInteger(1);
    // A missing required value fails the post but keeps the insert, so it can still be completed.
    try {
        data.Post();
        FAIL();
    } catch (const EDatabaseError& error) {
        EXPECT_EQ(error.Message(), "Field 'Name' must have a value");
    }
    EXPECT_EQ(data.State(), dsInsert);
    data.FieldByName("Name")->SetAsString("ok");
    data.Post();
    EXPECT_EQ(data.RecordCount(), 1);
}

TEST_F(DataSetTest, WritesOutsideEditingAndToReadOnlyFieldsAreRefused)
{
    OpenWith(1);
    TField* name = data.FieldByName("Name");
    // The read-only message names the field by its display label, not its field name.
    name->SetDisplayLabel("Label");
    try {
        // In browse state, a write fails with the not-in-edit-mode message.
        name->SetAsString("x");
        FAIL();
    } catch (const EDatabaseError& error) {
        EXPECT_EQ(error.Message(), "Data: Dataset is not in edit mode.");
    }
    name->SetReadOnly(true);
    data.Edit();
    try {
        name->SetAsString("x");
        FAIL();
    } catch (const EDatabaseError& error) {
        EXPECT_EQ(error.Message(), "Data: Field Label is read only");
    }
    EXPECT_FALSE(name->CanModify());
    data.Cancel();
    EXPECT_EQ(Name(), "r1");
}

TEST_F(DataSetTest, ReadOnlyDatasetRefusesEditInsertAndDelete)
{
    OpenWith(1);
    data.readOnly = true;
    // Each operation is called through a member pointer; every one must throw and leave the
    // dataset browsing.
    for (const auto& operation : {&TDataSet::Edit, &TDataSet::Insert, &TDataSet::Append, &TDataSet::Delete}) {
        try {
            (data.*operation)();
            FAIL();
        } catch (const EDatabaseError& error) {
            EXPECT_EQ(error.Message(), "Data: Cannot modify a read-only dataset");
        }
        EXPECT_EQ(data.State(), dsBrowse);
    }
    EXPECT_FALSE(data.FieldByName("Id")->CanModify());
}

TEST_F(DataSetTest, PostErrorHandlerDecidesBetweenFailAbortAndRetry)
{
    OpenWith(0);
    data.FieldByName("Name")->SetRequired(true);
    data.Insert();
    int calls = 0;
    // The first failure is answered with daAbort, which raises EAbort and keeps the insert; the
    // second fixes the field and answers daRetry, so the post runs again and succeeds.
    data.OnPostError = [&](TDataSet& dataset, EDatabaseError&, TDataAction& action) {
        ++calls;
        if (calls == 1) {
            action = daAbort;
        } else {
            dataset.FieldByName("Name")->SetAsString("fixed");
            action = daRetry;
        }
    };
    EXPECT_THROW(data.Post(), EAbort);
    EXPECT_EQ(data.State(), dsInsert);
    data.Post();
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(Name(), "fixed");
}

// ---- Bookmarks ----------------------------------------------------------------------

TEST_F(DataSetTest, BookmarksReturnToTheirRecordUntilItIsDeleted)
{
    OpenWith(5, 2);
    data.MoveBy(2);
    // A bookmark here is sizeof(int) bytes, and a record not yet posted has none.
    const TBookmark third = data.GetBookmark();
    data.First();
    const TBookmark first = data.GetBookmark();
    ASSERT_EQ(third.size(), sizeof(int));
    EXPECT_TRUE(data.BookmarkValid(third));
    data.GotoBookmark(third);
    EXPECT_EQ(Id(), 3);
    // Bookmarks compare by position: an earlier record compares less.
    EXPECT_LT(data.CompareBookmarks(first, third), 0);
    EXPECT_EQ(data.CompareBookmarks(third, third), 0);
    // Deleting record 3 invalidates its bookmark and makes record 4 current, and an empty bookmark
    // leaves it there.
    data.Delete();
    EXPECT_FALSE(data.BookmarkValid(third));
    data.GotoBookmark(TBookmark{}); // nothing to go to
    EXPECT_EQ(Id(), 4);
    data.Insert();
    EXPECT_TRUE(data.GetBookmark().empty()); // a record not yet posted has none
}

// ---- Controls -------------------------------------------------------------------------

class CountingLink : public TDataLink {
public:
    // Counts the two kinds of notification a link receives.
    int changed = 0;
    int scrolled = 0;

protected:
    void DataSetChanged() override { ++changed; }
    void DataSetScrolled(int) override { ++scrolled; }
};

TEST_F(DataSetTest, DisabledControlsHearOneChangeWhenReEnabled)
{
    OpenWith(5);
    CountingLink watcher;
    watcher.SetDataSource(&source);
    // DisableControls nests, so controls stay disabled until EnableControls has been called as
    // often; the moves in between send nothing, and re-enabling sends one DataSetChanged and no
    // scroll.
    data.DisableControls();
    data.DisableControls();
    data.Next();
    data.Last();
    data.EnableControls();
    EXPECT_TRUE(data.ControlsDisabled());
    EXPECT_EQ(watcher.changed + watcher.scrolled, 0);
    data.EnableControls();
    EXPECT_FALSE(data.ControlsDisabled());
    EXPECT_EQ(watcher.changed, 1);
    EXPECT_EQ(watcher.scrolled, 0);
}

// ---- Search ------------------------------------------------------------------------------

TEST_F(DataSetTest, LocateFindsByValueAndKeepsThePositionWhenNothingMatches)
{
    OpenWith(4);
    data.Next();
    // loCaseInsensitive lets R3 match r3.
    EXPECT_TRUE(data.Locate("Name", rtl::Variant("R3"), {loCaseInsensitive}));
    EXPECT_TRUE(data.Found());
    EXPECT_EQ(Id(), 3);
    // Several key fields take a variant array with one value per field; loPartialKey lets "r"
    // match as the start of r4.
    EXPECT_TRUE(data.Locate("Id;Name", rtl::Variant::ArrayOf({rtl::Variant(4), rtl::Variant("r")}), {loPartialKey}));
    EXPECT_EQ(Id(), 4);
    // A failed Locate clears Found and keeps the current record.
    EXPECT_FALSE(data.Locate("Name", rtl::Variant("zz"), {}));
    EXPECT_FALSE(data.Found());
    EXPECT_EQ(Id(), 4);
    // Lookup returns the result fields as an array in the listed order, or null when nothing
    // matches, and does not move.
    const rtl::Variant found = data.Lookup("Id", rtl::Variant(2), "Name;Id");
    EXPECT_EQ(found[0].AsString(), "r2");
    EXPECT_EQ(found[1].AsInteger(), 2);
    EXPECT_TRUE(data.Lookup("Id", rtl::Variant(9), "Name").IsNull());
    EXPECT_EQ(Id(), 4); // Lookup does not move
    // A non-array or a too-short array for two fields is a variant error, an unknown field is a
    // database error, and none of them moves the cursor.
    EXPECT_THROW(data.Locate("Id;Name", rtl::Variant(1), {}), rtl::EVariantError);
    EXPECT_THROW(data.Locate("Id;Name", rtl::Variant::ArrayOf({rtl::Variant(1)}), {}), rtl::EVariantError);
    EXPECT_THROW(data.Locate("Id;Nope", rtl::Variant::ArrayOf({rtl::Variant(1), rtl::Variant(2)}), {}),
                 EDatabaseError);
    EXPECT_EQ(Id(), 4);
}

// ---- Calculated and lookup fields --------------------------------------------------------

class CalcFieldsTest : public ::testing::Test {
protected:
    // Countries is the lookup table keyed by Code. Orders gets persistent fields before opening,
    // so it uses them instead of default ones: Total is calculated as Price times Qty, and
    // CountryName looks up Country by CountryCode.
    void SetUp() override
    {
        countries.FieldDefs().Add("Code", ftString, 2);
        countries.FieldDefs().Add("Country", ftString, 20);
        countries.Open();
        countries.Load({{rtl::Variant("DE"), rtl::Variant("Germany")}, {rtl::Variant("FR"), rtl::Variant("France")}});

        orders.FieldDefs().Add("Price", ftFloat);
        orders.FieldDefs().Add("Qty", ftInteger);
        orders.FieldDefs().Add("CountryCode", ftString, 2);
        MakeField<TFloatField>("Price", fkData);
        MakeField<TIntegerField>("Qty", fkData);
        MakeField<TStringField>("CountryCode", fkData)->SetSize(2);
        total = MakeField<TFloatField>("Total", fkCalculated);
        country = MakeField<TStringField>("CountryName", fkLookup);
        country->SetLookupDataSet(&countries);
        country->SetKeyFields("CountryCode");
        country->SetLookupKeyFields("Code");
        country->SetLookupResultField("Country");
        // The handler records each state it runs in, so a test can check it only ever runs in
        // dsCalcFields.
        orders.OnCalcFields = [this](TDataSet& dataset) {
            statesSeen.push_back(dataset.State());
            dataset.FieldByName("Total")->SetAsFloat(dataset.FieldByName("Price")->AsFloat() *
                                                      dataset.FieldByName("Qty")->AsInteger());
        };
        orders.Open();
        orders.Load({{rtl::Variant(2.5), rtl::Variant(4), rtl::Variant("FR")},
                     {rtl::Variant(1.0), rtl::Variant(3), rtl::Variant("XX")}});
    }
    // Creates a field of the given kind on orders, keeps ownership in owned, and returns a raw
    // pointer for the test to use.
    template <class Field>
    Field* MakeField(const std::string& name, TFieldKind kind)
    {
        auto field = std::make_unique<Field>();
        field->SetFieldName(name);
        field->SetFieldKind(kind);
        field->SetDataSet(&orders);
        Field* raw = field.get();
        owned.push_back(std::move(field));
        return raw;
    }

    VectorDataSet countries;
    VectorDataSet orders;
    std::vector<std::unique_ptr<TField>> owned; // persistent fields, destroyed after the datasets close
    TField* total = nullptr;
    TField* country = nullptr;
    std::vector<TDataSetState> statesSeen;

    // owned is declared after the datasets and so is destroyed before them; closing orders here
    // detaches it from its fields while they still exist.
    void TearDown() override { orders.Close(); }
};

TEST_F(CalcFieldsTest, CalculatedAndLookupFieldsAreComputedOnFetch)
{
    EXPECT_FALSE(orders.DefaultFields());
    // Calculated fields get FieldNo 0 and are laid out in their own buffer, starting at offset 0.
    EXPECT_EQ(total->FieldNo(), 0);
    EXPECT_EQ(total->Offset(), 0);
    EXPECT_EQ(country->Offset(), 9); // after Total's indicator byte and 8 value bytes
    EXPECT_EQ(orders.CalcFieldsSize(), 9 + 22); // indicator byte and 21 value bytes for the 20-character text
    orders.First();
    // Values are computed on fetch: 2.5 × 4 = 10, then 1.0 × 3 = 3.
    EXPECT_DOUBLE_EQ(total->AsFloat(), 10.0);
    EXPECT_EQ(country->AsString(), "France");
    orders.Next();
    EXPECT_DOUBLE_EQ(total->AsFloat(), 3.0);
    EXPECT_TRUE(country->IsNull()); // no country with code XX
    EXPECT_EQ(orders.State(), dsBrowse);
    // Each calculation runs in dsCalcFields, and the state goes back to dsBrowse afterwards.
    for (const TDataSetState state : statesSeen)
        EXPECT_EQ(state, dsCalcFields);
}

TEST_F(CalcFieldsTest, EditingADataFieldRecalculatesBeforePosting)
{
    orders.First();
    orders.Edit();
    // With AutoCalcFields on, each data-field write recalculates at once: 2.5 × 10 = 25, and the
    // new code looks up Germany.
    orders.FieldByName("Qty")->SetAsInteger(10);
    EXPECT_DOUBLE_EQ(total->AsFloat(), 25.0);
    orders.FieldByName("CountryCode")->SetAsString("DE");
    EXPECT_EQ(country->AsString(), "Germany");
    // With it off, Total stays at 25 until Post recalculates 2.5 × 1 = 2.5.
    orders.SetAutoCalcFields(false);
    orders.FieldByName("Qty")->SetAsInteger(1);
    EXPECT_DOUBLE_EQ(total->AsFloat(), 25.0);
    orders.Post();
    EXPECT_DOUBLE_EQ(total->AsFloat(), 2.5);
    EXPECT_EQ(countries.FieldByName("Code")->AsString(), "DE"); // lookups restore the lookup dataset
}

TEST_F(CalcFieldsTest, LookupFieldWithoutItsDatasetCannotOpen)
{
    orders.Close();
    // Without a lookup dataset, Open fails and unwinds fully, leaving the dataset inactive with
    // every buffer freed.
    country->SetLookupDataSet(nullptr);
    try {
        orders.Open();
        FAIL();
    } catch (const EDatabaseError& error) {
        EXPECT_EQ(error.Message(), "Lookup information for field 'CountryName' is incomplete");
    }
    EXPECT_EQ(orders.State(), dsInactive);
    EXPECT_EQ(orders.allocatedBuffers, 0);
}

TEST(LookupFields, ForgetADestroyedLookupDataset)
{
    TStringField field;
    auto lookup = std::make_unique<VectorDataSet>();
    // The field must forget the lookup dataset once that dataset is destroyed.
    field.SetLookupDataSet(lookup.get());
    lookup.reset();
    EXPECT_EQ(field.LookupDataSet(), nullptr);
}

TEST_F(CalcFieldsTest, FailingCalculationRestoresTheState)
{
    // A calculation that throws during Refresh propagates, but the state still returns to
    // dsBrowse.
    orders.OnCalcFields = [](TDataSet&) { throw EDatabaseError("calc"); };
    EXPECT_THROW(orders.Refresh(), EDatabaseError);
    EXPECT_EQ(orders.State(), dsBrowse);
}

} // namespace
} // namespace lark::db
