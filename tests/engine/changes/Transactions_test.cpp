// Transactions and undo: the rules the model test cannot show on its own
// (slots, row order, index rebuilds, the nested-commit walk).

#include "tests/engine/changes/VersionedTable.h"

namespace lark::engine::test {
namespace {

class TransactionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Versioning goes on before the appends and in the all-versions mode, which
        // StartTransaction demands; see the first test.
        fixture.Versioning(mtvmAllSinceCheckPoint);
        fixture.Append(1, {"ash", "first"});
        fixture.Append(2, {"birch", ""});
        fixture.Append(3, {"cedar", "third"});
        // The checkpoint makes the three appended records the baseline, so each test starts from
        // three records with one version and unmodified status, as the rollback checks below
        // expect.
        table.CheckPoint();
    }

    VersionedTable fixture;
    // Bound to the fixture's table; it is declared after `fixture` so that the member it refers to
    // already exists when it is bound.
    TqelMemTable& table = fixture.table;
};

TEST_F(TransactionTest, StartTransactionNeedsMultiversionVersioning)
{
    struct Case {
        bool versioning;
        TqelVersioningMode mode;
    };
    // Versioning off, and versioning on but in the single-version mode: both must be refused, and
    // neither may leave a level open.
    for (const Case c : {Case{false, mtvmAllSinceCheckPoint}, Case{true, mtvm1SinceCheckPoint}}) {
        table.SetEnableVersioning(c.versioning);
        table.SetVersioningMode(c.mode);
        try {
            table.StartTransaction();
            ADD_FAILURE() << "no error";
        } catch (const EMemTableError& error) {
            EXPECT_EQ(error.Message(), "Transactioning requires multiversion versioning.");
        }
        EXPECT_EQ(table.TransactionLevel(), 0);
    }
    // Sets versioning on and the multiversion mode again after the loop, so that nesting can be
    // shown to count one level per call.
    fixture.Versioning(mtvmAllSinceCheckPoint);
    table.StartTransaction();
    table.StartTransaction();
    EXPECT_EQ(table.TransactionLevel(), 2);
}

TEST_F(TransactionTest, CommitAndRollbackWithoutTransactionDoNothing)
{
    // At level zero, Commit and Rollback neither throw nor touch the rows.
    table.Commit();
    table.Rollback();
    EXPECT_EQ(table.TransactionLevel(), 0);
    EXPECT_EQ(fixture.Keys(), (std::vector<int>{1, 2, 3}));
    table.Close();
    table.StartTransaction(); // closed: nothing
    EXPECT_EQ(table.TransactionLevel(), 0);
}

TEST_F(TransactionTest, RollbackUndoesInsertsEditsAndDeletesOfTheLevel)
{
    table.StartTransaction();
    fixture.Append(4, {"elm", "new"});
    // The slot of the record inserted inside the level, kept to show at the end that the rollback
    // freed it for reuse.
    const int insertedSlot = fixture.Stored(4)->RecordID;
    // Two edits in one level: the rollback must go back past both to the checkpoint value, not
    // stop at "beech".
    fixture.Edit(2, {"beech", "one"});
    fixture.Edit(2, {"box", "two"});
    fixture.Delete(3);
    table.Rollback();

    EXPECT_EQ(table.TransactionLevel(), 0);
    EXPECT_EQ(fixture.Keys(), (std::vector<int>{1, 2, 3}));
    ASSERT_TRUE(fixture.Go(2));
    EXPECT_EQ(fixture.Current(), (RowValues{"birch", ""}));
    EXPECT_EQ(table.UpdateStatus(), db::usUnmodified);
    // The versions the level took are gone, leaving only the checkpoint's.
    EXPECT_EQ(table.GetVersionCount(), 1);
    ASSERT_TRUE(fixture.Go(3));
    EXPECT_EQ(fixture.Current(), (RowValues{"cedar", "third"}));
    EXPECT_EQ(table.UpdateStatus(), db::usUnmodified);
    EXPECT_FALSE(table.IsDataModified());
    EXPECT_EQ(table.DeletedCount(), 1) << "a rollback does not lower the deleted count";
    fixture.ExpectNameIndexInStep();

    // The inserted record's slot is free and taken by the next record.
    EXPECT_EQ(table.DeletedRecordsCount(), 1);
    // Taking the freed slot: the next append lands in the RecordID the rolled-back insert had.
    fixture.Append(5, {"fir", ""});
    EXPECT_EQ(fixture.Stored(5)->RecordID, insertedSlot);
}

TEST_F(TransactionTest, RollbackKeepsTheChangesOfOuterLevels)
{
    // This edit comes before the level opens, so it belongs to no transaction.
    fixture.Edit(1, {"alder", ""});
    table.StartTransaction();
    fixture.Edit(1, {"apple", ""});
    // Only the inner level's edit is undone; "alder" stays, and the record still counts as
    // modified.
    table.Rollback();
    EXPECT_EQ(fixture.Name(1), "alder");
    EXPECT_EQ(table.UpdateStatus(), db::usModified);
    EXPECT_TRUE(table.IsDataModified());
}

// Two levels, two edits of one record at the inner level, commit: the
// enclosing level's rollback must bring back the value from before it began,
// not the value between the two edits.
TEST_F(TransactionTest, RollbackAfterNestedCommitReturnsToTheStateBeforeTheLevel)
{
    table.StartTransaction();
    table.StartTransaction();
    fixture.Edit(1, {"apple", ""});
    fixture.Edit(1, {"aspen", ""});
    table.Commit();
    EXPECT_EQ(table.TransactionLevel(), 1);
    // The commit hands the record over to the enclosing level, level 1, so that level's rollback
    // still reaches it.
    EXPECT_EQ(fixture.Stored(1)->TransactionLevel, 1);
    EXPECT_EQ(fixture.Name(1), "aspen");
    table.Rollback();
    EXPECT_EQ(fixture.Name(1), "ash");
    EXPECT_EQ(table.UpdateStatus(), db::usUnmodified);
    // The versions from both inner edits leave with the rollback, down to the checkpoint's one.
    EXPECT_EQ(table.GetVersionCount(), 1);
}

TEST_F(TransactionTest, RecordInsertedInCommittedLevelLeavesWithTheEnclosingRollback)
{
    table.StartTransaction();
    // Inserted at level 1; the edit at level 2 below then reports the record as modified rather
    // than inserted.
    fixture.Append(4, {"elm", ""});
    table.StartTransaction();
    fixture.Edit(4, {"elder", ""});
    EXPECT_EQ(fixture.Stored(4)->UpdateStatus, db::usModified);
    table.Commit();
    // Committing level 2 passes the record to level 1, whose rollback then removes it, freeing its
    // slot.
    table.Rollback();
    EXPECT_EQ(fixture.Keys(), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(table.DeletedRecordsCount(), 1);
}

// An edit that posts no change takes no version: it must not tie the record
// to the open level, or the rollback would undo work done before it.
TEST_F(TransactionTest, RollbackKeepsWorkDoneBeforeTheTransaction)
{
    fixture.Edit(2, {"beech", ""});
    fixture.Append(4, {"elm", ""});
    table.StartTransaction();
    // These posts write no field, so they take no version and must not tie records 2 and 4 to the
    // open level.
    fixture.EditNothing(2);
    fixture.EditNothing(4);
    table.Rollback();
    EXPECT_EQ(fixture.Keys(), (std::vector<int>{1, 2, 3, 4}));
    EXPECT_EQ(fixture.Name(2), "beech");
    // Name moved the cursor to record 2, so this is record 2's status; the check after the next
    // Name is record 4's.
    EXPECT_EQ(table.UpdateStatus(), db::usModified);
    EXPECT_EQ(fixture.Name(4), "elm");
    EXPECT_EQ(table.UpdateStatus(), db::usInserted);
}

// Row order is user data: inserts at the cursor and moves survive a commit
// and a rollback; a rollback takes out the level's inserts and puts its
// deletes back where they stood.
TEST_F(TransactionTest, CommitAndRollbackKeepTheRowOrder)
{
    // Key 4 goes in before key 2, giving the order 1 4 2 3.
    fixture.InsertBefore(2, 4, {"dogwood", ""});
    ASSERT_TRUE(table.MoveRecord(4, 2)); // 1 4 2 3 -> 1 3 4 2
    const std::vector<int> before{1, 3, 4, 2};
    ASSERT_EQ(fixture.Keys(), before);
    table.StartTransaction();
    table.Commit();
    EXPECT_EQ(fixture.Keys(), before) << "an empty transaction committed";

    table.StartTransaction();
    // Key 5 goes in before 3 (1 5 3 4 2), and deleting 3 then leaves 1 5 4 2, which the commit
    // keeps.
    fixture.InsertBefore(3, 5, {"elm", ""});
    fixture.Edit(4, {"date", ""});
    fixture.Delete(3);
    table.Commit();
    EXPECT_EQ(fixture.Keys(), (std::vector<int>{1, 5, 4, 2}));

    table.StartTransaction();
    fixture.Delete(4);
    fixture.Append(6, {"fig", ""});
    // The rollback puts 4 back between 5 and 2 and takes out 6.
    table.Rollback();
    EXPECT_EQ(fixture.Keys(), (std::vector<int>{1, 5, 4, 2}));
    fixture.ExpectNameIndexInStep();
}

TEST_F(TransactionTest, RollbackPutsDeletedRecordsBackWhereTheyStood)
{
    fixture.InsertBefore(1, 4, {"dogwood", ""});
    ASSERT_TRUE(table.MoveRecord(4, 2)); // 4 1 2 3 -> 4 3 1 2
    table.StartTransaction();
    // Two deletes, 3 then 2, leave 4 1; the append makes it 4 1 5, and the rollback must return 3
    // and 2 to the places they held.
    fixture.Delete(3);
    fixture.Delete(2);
    fixture.Append(5, {"elm", ""});
    table.Rollback();
    EXPECT_EQ(fixture.Keys(), (std::vector<int>{4, 3, 1, 2}));
    fixture.ExpectNameIndexInStep();
}

// Undo ------------------------------------------------------------------------------------

TEST_F(TransactionTest, UndoRefusesAKeyTakenSinceAndChangesNothing)
{
    TqelIndexes& indexes = *table.Indexes();
    // A unique index on Name, added beside the fixture's non-unique one and rebuilt so that it
    // lists the existing records before the edits.
    TqelIndex* unique = indexes.AddIndex(std::make_unique<TqelIndex>(indexes.RowOrderIndex(), "UniqueName", &table,
                                                                     "Name", TqelMemTableCompareOptions{mtcoUnique},
                                                                     mtitSorted));
    unique->Rebuild();
    fixture.Edit(1, {"alder", ""});
    fixture.Edit(2, {"ash", ""}); // takes the name record 1 had
    ASSERT_TRUE(fixture.Go(1));
    // Undoing record 1 would bring back "ash", which record 2 now holds, so the undo throws and
    // leaves the name, both versions and every index as they were.
    EXPECT_THROW(table.Undo(), EMemTableDupKey);
    EXPECT_EQ(fixture.Name(1), "alder");
    EXPECT_EQ(table.GetVersionCount(), 2);
    fixture.ExpectIndexesEqualRebuilds();

    fixture.Delete(2);
    // Record 1 is pointed at directly, so Undo acts on it wherever the delete left the cursor; the
    // override is cleared afterwards so that later reads follow the cursor again.
    table.SetOverrideActiveRecordBuffer(fixture.Stored(1));
    table.Undo(); // the name is free again
    table.SetOverrideActiveRecordBuffer(nullptr);
    EXPECT_EQ(fixture.Name(1), "ash");
    fixture.ExpectIndexesEqualRebuilds();
}

TEST_F(TransactionTest, UndoOfAnEditRestoresTheOlderVersionInPlace)
{
    fixture.Edit(2, {"beech", "one"});
    fixture.Edit(2, {"box", "two"});
    // Kept to show that the undo restores the older values into the same stored record, not into a
    // new one.
    TqelRecord* stored = fixture.Stored(2);
    ASSERT_TRUE(fixture.Go(2));
    table.Undo();
    EXPECT_EQ(fixture.Keys(), (std::vector<int>{1, 2, 3})) << "the record keeps its place in the row order";
    ASSERT_TRUE(fixture.Go(2));
    EXPECT_EQ(fixture.Current(), (RowValues{"beech", "one"}));
    EXPECT_EQ(table.UpdateStatus(), db::usModified);
    EXPECT_EQ(table.GetVersionCount(), 2);
    EXPECT_EQ(fixture.Stored(2), stored) << "the record keeps its place in the store";
    fixture.ExpectNameIndexInStep();

    // The second undo reaches the checkpoint version, and the status goes back to unmodified with
    // it.
    table.Undo();
    ASSERT_TRUE(fixture.Go(2));
    EXPECT_EQ(fixture.Current(), (RowValues{"birch", ""}));
    EXPECT_EQ(table.UpdateStatus(), db::usUnmodified);
    // At the checkpoint version nothing is older, so this undo changes nothing.
    table.Undo(); // nothing older: unchanged
    EXPECT_EQ(fixture.Name(2), "birch");
}

TEST_F(TransactionTest, UndoOfAnInsertRemovesTheRecordForGood)
{
    fixture.Append(4, {"elm", "new"});
    ASSERT_TRUE(fixture.Go(4));
    table.Undo();
    EXPECT_EQ(fixture.Keys(), (std::vector<int>{1, 2, 3}));
    fixture.ExpectNameIndexInStep();
    // A full rebuild walks the store; Stored returning null then shows that the record's slot is
    // empty, not merely hidden.
    table.Common()->RebuildIndexes();
    EXPECT_EQ(fixture.Keys(), (std::vector<int>{1, 2, 3})) << "a rebuild must not bring the undone insert back";
    EXPECT_EQ(fixture.Stored(4), nullptr);
    EXPECT_EQ(table.DeletedRecordsCount(), 1);
}

TEST_F(TransactionTest, UndoOfADeleteBringsTheRecordBack)
{
    fixture.Delete(2);
    // The deleted record is not visible, so Go cannot reach it; the override points Undo at the
    // stored record instead.
    table.SetOverrideActiveRecordBuffer(fixture.Stored(2));
    table.Undo();
    table.SetOverrideActiveRecordBuffer(nullptr);
    std::vector<int> keys = fixture.Keys();
    // The keys are sorted because only the restored record's presence is checked here, not its
    // place in the row order.
    std::sort(keys.begin(), keys.end());
    EXPECT_EQ(keys, (std::vector<int>{1, 2, 3}));
    ASSERT_TRUE(fixture.Go(2));
    EXPECT_EQ(table.UpdateStatus(), db::usUnmodified);
    fixture.ExpectNameIndexInStep();
}

TEST_F(TransactionTest, UndoWithoutOlderVersionOrWithVersioningOffChangesNothing)
{
    // With versioning off, the edit below takes no version, so there is nothing for Undo to go
    // back to.
    table.SetEnableVersioning(false);
    fixture.Edit(1, {"alder", ""});
    ASSERT_TRUE(fixture.Go(1));
    table.Undo(); // versioning off
    EXPECT_EQ(fixture.Name(1), "alder");
    table.SetEnableVersioning(true);
    ASSERT_TRUE(fixture.Go(1));
    EXPECT_EQ(table.UpdateStatus(), db::usModified);
    // Versioning is on again, but the edit made while it was off left no older version, so the
    // record stays as it is.
    table.Undo(); // modified, but no version to go back to
    EXPECT_EQ(fixture.Name(1), "alder");
    EXPECT_EQ(table.UpdateStatus(), db::usModified);
}

TEST_F(TransactionTest, UndoCancelsAPendingEditFirst)
{
    fixture.Edit(1, {"alder", ""});
    ASSERT_TRUE(fixture.Go(1));
    // The edit is left pending, not posted: Undo must first cancel it, ending in browse state, and
    // then undo the posted "alder" edit back to "ash".
    table.Edit();
    table.FieldByName("Name")->SetAsString("apple");
    table.Undo();
    EXPECT_EQ(table.State(), db::dsBrowse);
    EXPECT_EQ(fixture.Name(1), "ash");
    EXPECT_EQ(table.GetVersionCount(), 1);
}

} // namespace
} // namespace lark::engine::test
