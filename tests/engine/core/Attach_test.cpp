// Tables attached to another table's store: slots and their counts, the
// checks and messages of attaching, detaching and Standalone, opening and
// closing the group, changes through one table seen by the others, each
// table's own views over the shared records, and the buffers of one table
// after another table changed, deleted or rolled back their records.

#include "tests/engine/core/TableFixture.h"

#include "platform/db/DataSource.h"

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <random>

namespace lark::engine::test {
namespace {

using rtl::Variant;

// Runs the step and fails the test if it returns normally. Only an exception of type Error is
// caught, so a different exception type escapes and fails the test. The message must match
// exactly.
template <typename Error> void ExpectError(const std::function<void()>& step, const std::string& message)
{
    try {
        step();
        ADD_FAILURE() << "no error, expected: " << message;
    } catch (const Error& error) {
        EXPECT_EQ(error.Message(), message);
    }
}

// Appends and posts one record, so the record is in the store before this returns. It uses the
// Name and Count fields that DefineFixtureFields gives the table.
void Append(TqelCustomMemTable& table, const std::string& name, int count)
{
    table.Append();
    table.FieldByName("Name")->SetAsString(name);
    table.FieldByName("Count")->SetAsInteger(count);
    table.Post();
}

// Walks the table from First to Eof, so the order seen is the table's own order after its index,
// filter, range and status filter. It leaves the cursor at Eof, so callers reposition before
// reading fields.
std::vector<std::string> Names(TqelCustomMemTable& table)
{
    std::vector<std::string> names;
    for (table.First(); !table.Eof(); table.Next())
        names.push_back(table.FieldByName("Name")->AsString());
    return names;
}

// Locates by Name with no options. Most callers ignore the result, so a missing name leaves the
// cursor where Locate put it.
bool GoTo(TqelCustomMemTable& table, const std::string& name)
{
    return table.Locate("Name", Variant(name), {});
}

// A master with the fixture's fields and two tables that can attach to it.
class AttachTest : public ::testing::Test {
protected:
    // Only the master gets field definitions. The other two tables take their fields from the
    // master's store once attached, as the field count check in the opening test shows.
    AttachTest() { DefineFixtureFields(master); }

    // Attaches first while the master is still closed, because an open master only takes tables
    // into free slots and starts with one slot, which it uses itself. Counts go 10, 20, 30 for the
    // default names "A", "B" and "C".
    void OpenGroup(std::initializer_list<const char*> names = {"A", "B", "C"})
    {
        first.SetAttachedTo(&master);
        master.Open();
        first.Open();
        int count = 0;
        for (const char* name : names)
            Append(master, name, 10 * ++count);
        master.First();
        first.First();
    }

    TqelMemTable master;
    TqelMemTable first;
    TqelMemTable second;
};

TEST_F(AttachTest, SlotsGrowOnAClosedMasterAndAreReusedAfterDetaching)
{
    // A fresh table's store has one slot, and the table itself fills it.
    EXPECT_EQ(master.AttachMaxCount(), 1);
    EXPECT_EQ(master.AttachCount(), 1);

    // Attaching to a closed master adds a slot to the master's store. The new table shares that
    // store and gets slot 1.
    first.SetAttachedTo(&master);
    EXPECT_EQ(first.Common(), master.Common());
    EXPECT_EQ(master.AttachMaxCount(), 2);
    EXPECT_EQ(first.AttachCount(), 2);
    EXPECT_EQ(first.TableID(), 1);

    // Detaching gives the table a new store of its own, in which it takes slot 0. The master's
    // store keeps its grown slot count of 2, with one slot now free.
    first.SetAttachedTo(nullptr);
    EXPECT_NE(first.Common(), master.Common());
    EXPECT_EQ(first.Common()->Owner(), &first);
    EXPECT_EQ(first.TableID(), 0);
    EXPECT_EQ(master.AttachCount(), 1);
    EXPECT_EQ(master.AttachMaxCount(), 2);

    second.SetAttachedTo(&master);
    EXPECT_EQ(second.TableID(), 1) << "the free slot is taken again";
    EXPECT_EQ(master.AttachMaxCount(), 2);
    EXPECT_EQ(master.AttachCount(), 2);
}

TEST_F(AttachTest, AnOpenMasterTakesTablesOnlyIntoFreeSlots)
{
    // The master is open with its only slot in use, so attaching must fail without disturbing
    // either table.
    master.Open();
    first.FieldDefs().Add("Own", db::ftInteger);
    ExpectError<EMemTableError>([&] { first.SetAttachedTo(&master); }, "Table must be closed for this operation.");
    EXPECT_EQ(first.AttachedTo(), nullptr);
    EXPECT_FALSE(first.Active());
    EXPECT_EQ(first.Common()->Owner(), &first) << "a failed attach leaves a store of the table's own";
    EXPECT_EQ(master.AttachCount(), 1);
    EXPECT_EQ(master.AttachMaxCount(), 1);

    // The slot count can only change while the master is closed. With 3 slots, an open master
    // takes both tables, in slots 1 and 2, whose sum is 3.
    ExpectError<EMemTableError>([&] { master.SetAttachMaxCount(3); }, "Table must be closed for this operation.");
    master.Close();
    master.SetAttachMaxCount(3);
    master.Open();
    first.SetAttachedTo(&master);
    second.SetAttachedTo(&master);
    EXPECT_EQ(master.AttachCount(), 3);
    EXPECT_EQ(first.TableID() + second.TableID(), 3);
}

TEST_F(AttachTest, RefusedSettingsSayWhy)
{
    first.SetAttachedTo(&master);
    // A table cannot attach to itself. A table cannot attach to a table that is itself attached,
    // so chains are refused and the refused table keeps its own store.
    ExpectError<EMemTableError>([&] { master.SetAttachedTo(&master); }, "Cant attach memorytable to it self.");
    ExpectError<EMemTableError>([&] { second.SetAttachedTo(&first); },
                                "Cant attach to another table which itself is an attachment.");
    EXPECT_EQ(second.AttachedTo(), nullptr);
    EXPECT_EQ(second.Common()->Owner(), &second);
    // A zero slot count is a range error. A count of 1 is refused while first still holds slot 1.
    ExpectError<rtl::ERangeError>([&] { master.SetAttachMaxCount(0); }, "Invalid argument.");
    ExpectError<EMemTableError>([&] { master.SetAttachMaxCount(1); }, "Children are attached to this table.");
    EXPECT_EQ(first.AttachedTo(), &master) << "a slot in use is never dropped";

    // Standalone is refused on an attached table and on an open master. The master still gives the
    // children message after first has detached, as this test expects.
    ExpectError<EMemTableError>([&] { first.SetStandalone(true); }, "Table is attached to another table.");
    master.Open();
    ExpectError<EMemTableError>([&] { master.SetStandalone(true); }, "Table must be closed for this operation.");
    master.Close();
    first.SetAttachedTo(nullptr);
    ExpectError<EMemTableError>([&] { master.SetStandalone(true); }, "Children are attached to this table.");
    EXPECT_FALSE(master.Standalone());

    first.SetStandalone(true); // detached: a store of its own with one slot
    EXPECT_TRUE(first.Standalone());
    first.Open();
    EXPECT_TRUE(first.Active());
}

TEST_F(AttachTest, OpeningAnAttachmentOpensTheMasterAndClosingTheMasterClosesAll)
{
    // Both tables attach while the master is closed, so the store grows to three slots.
    first.SetAttachedTo(&master);
    second.SetAttachedTo(&master);
    // Opening an attachment opens the master first, and the attachment gets the master's fields.
    first.Open();
    EXPECT_TRUE(master.Active());
    ASSERT_EQ(first.FieldCount(), master.FieldCount());
    second.Open();
    Append(first, "A", 1);
    Append(second, "B", 2);

    second.Close();
    EXPECT_TRUE(first.Active());
    EXPECT_EQ(master.RecordCount(), 2) << "closing an attachment leaves the records";

    second.Open();
    // Closing the master closes every attached table. When the master reopens, the store is empty.
    master.Close();
    EXPECT_FALSE(first.Active());
    EXPECT_FALSE(second.Active());
    master.Open();
    EXPECT_EQ(master.RecordCount(), 0) << "closing the master empties the store";
}

TEST_F(AttachTest, AttachingToTheCurrentMasterChangesNothing)
{
    OpenGroup();
    // Attaching to the same master again is a no-op: the table stays open and keeps its three
    // records.
    first.SetAttachedTo(&master);
    EXPECT_TRUE(first.Active());
    EXPECT_EQ(first.RecordCount(), 3);
}

TEST_F(AttachTest, APostThroughOneTableIsInTheOthersIndexesAndBuffers)
{
    // The index is defined before opening, so it is built with the store. Selecting it afterward
    // makes the master's order, and the grid's rows, follow Name.
    master.AddIndex("ByName", "Name", {});
    OpenGroup();
    master.SetIndexName("ByName");
    db::TDataSource source;
    source.SetDataSet(&master);
    // A data link with 10 buffers over the master is enough to show all of its rows and to count
    // them.
    struct Grid : db::TDataLink {} grid;
    grid.SetBufferCount(10);
    grid.SetDataSource(&source);
    ASSERT_EQ(grid.RecordCount(), 3);

    // A record posted through first appears in the master's Name index between "A" and "B". The
    // grid sees it without any call on the master.
    Append(first, "AA", 4);
    EXPECT_EQ(grid.RecordCount(), 4) << "the master's rows show the record without a refresh";
    EXPECT_EQ(Names(master), (std::vector<std::string>{"A", "AA", "B", "C"}));

    GoTo(master, "B");
    GoTo(first, "B");
    first.Edit();
    first.FieldByName("Name")->SetAsString("B2");
    first.Post();
    EXPECT_EQ(master.FieldByName("Name")->AsString(), "B2");

    // With auto-refresh off on both tables, a post through first leaves the master's buffer stale.
    // The master shows the change only after its own Refresh.
    master.SetAttachedAutoRefresh(false);
    first.SetAttachedAutoRefresh(false);
    first.Edit();
    first.FieldByName("Name")->SetAsString("B3");
    first.Post();
    EXPECT_EQ(master.FieldByName("Name")->AsString(), "B2") << "nothing refreshed the master";
    master.Refresh();
    EXPECT_EQ(master.FieldByName("Name")->AsString(), "B3");
    EXPECT_EQ(Names(master), (std::vector<std::string>{"A", "AA", "B3", "C"}));
}

TEST_F(AttachTest, EachTableKeepsItsOwnIndexFilterRangeAndCursor)
{
    // Three slots are needed because second attaches after the master is open.
    first.AddIndex("ByCount", "Count", {});
    master.SetAttachMaxCount(3);
    OpenGroup({"A", "B", "C", "D", "E"});
    first.SetIndexName("ByCount");
    // The range on Count 20 to 40 keeps B, C and D. The master's filter Count > 10 drops only A.
    // Second's status filter still shows all five records.
    first.SetRange({Variant(20)}, {Variant(40)});
    master.SetFilterText("Count > 10");
    master.SetFiltered(true);
    second.SetAttachedTo(&master);
    second.Open();
    second.SetStatusFilter({db::usUnmodified});

    EXPECT_EQ(Names(first), (std::vector<std::string>{"B", "C", "D"}));
    EXPECT_EQ(Names(master), (std::vector<std::string>{"B", "C", "D", "E"}));
    EXPECT_EQ(Names(second), (std::vector<std::string>{"A", "B", "C", "D", "E"}));

    GoTo(first, "C");
    master.Last();
    second.First();
    // F with Count 25 falls between B (20) and C (30) in first's Count order and inside its range.
    // In the master it goes to the end of the row order and passes the filter. The cursors of the
    // other tables stay on C and E.
    Append(second, "F", 25);
    EXPECT_EQ(first.FieldByName("Name")->AsString(), "C");
    EXPECT_EQ(master.FieldByName("Name")->AsString(), "E");
    EXPECT_EQ(Names(first), (std::vector<std::string>{"B", "F", "C", "D"}));
    EXPECT_EQ(Names(master), (std::vector<std::string>{"B", "C", "D", "E", "F"}));
}

TEST_F(AttachTest, StoreOperationsReachEveryOpenTable)
{
    OpenGroup();
    // An index definition added after opening is built only when the store updates its indexes.
    // The store builds it for first from the three existing records.
    first.IndexDefs().Add("ByName", "Name", {});
    master.Common()->UpdateIndexes();
    ASSERT_NE(first.IndexByName("ByName"), nullptr);
    EXPECT_EQ(first.IndexByName("ByName")->Count(), 3);

    // Clearing and rebuilding through the store reach every open table's indexes, including the
    // master's row order index.
    master.Common()->ClearIndexes();
    EXPECT_EQ(first.IndexByName("ByName")->Count(), 0);
    master.Common()->RebuildIndexes();
    EXPECT_EQ(first.IndexByName("ByName")->Count(), 3);
    EXPECT_EQ(master.Indexes()->RowOrderIndex()->Count(), 3);

    EXPECT_TRUE(master.Common()->IsAnyTableActive());
    // Emptying through the master empties the shared store, so first has no records and sits at
    // Eof. CloseTables(nullptr) then closes every table.
    master.EmptyTable();
    EXPECT_EQ(first.RecordCount(), 0);
    EXPECT_TRUE(first.Eof());
    master.Common()->CloseTables(nullptr);
    EXPECT_FALSE(master.Common()->IsAnyTableActive());
}

TEST_F(AttachTest, AttachingAMasterDetachesItsOwnAttachments)
{
    OpenGroup();
    TqelMemTable other;
    DefineFixtureFields(other);
    // Attaching an open master elsewhere closes it and detaches first, which gets a store of its
    // own. The master now shares the other table's store, and opening the master opens that table.
    master.SetAttachedTo(&other);
    EXPECT_FALSE(master.Active());
    EXPECT_EQ(first.AttachedTo(), nullptr);
    EXPECT_EQ(first.Common()->Owner(), &first);
    EXPECT_EQ(master.Common(), other.Common());
    master.Open();
    EXPECT_TRUE(other.Active());
    first.Open();
    EXPECT_EQ(first.RecordCount(), 0);
}

TEST_F(AttachTest, AMasterThatGoesAwayLeavesItsAttachmentsAStoreOfTheirOwn)
{
    auto owner = std::make_unique<TqelMemTable>();
    DefineFixtureFields(*owner);
    first.SetAttachedTo(owner.get());
    first.Open();
    Append(first, "A", 1);
    // Destroying the master detaches and closes first. First reopens on a new, empty store, so
    // record A is gone.
    owner.reset();
    EXPECT_EQ(first.AttachedTo(), nullptr);
    EXPECT_FALSE(first.Active());
    EXPECT_EQ(first.Common()->Owner(), &first);
    first.Open();
    EXPECT_EQ(first.RecordCount(), 0);
    Append(first, "B", 2);
    EXPECT_EQ(Names(first), std::vector<std::string>{"B"});
}

// A slot freed by one table's delete is taken by the next record added: the
// other table's buffer must not mistake that record for the one it shows.
TEST_F(AttachTest, APostAfterAnotherTableDeletedTheRecordWritesNothing)
{
    OpenGroup();
    // Auto-refresh is off so first's edit buffer keeps pointing at B's slot after the master
    // deletes B and D takes that slot.
    master.SetAttachedAutoRefresh(false);
    first.SetAttachedAutoRefresh(false);
    GoTo(first, "B");
    first.Edit();
    first.FieldByName("Count")->SetAsInteger(99);
    GoTo(master, "B");
    master.Delete();
    Append(master, "D", 4);
    ASSERT_EQ(master.DeletedRecordsCount(), 0) << "the slot was reused";

    // Posting is refused and the edit state is kept. After Cancel, D still has its own Count 4, so
    // nothing from first's buffer was written into it.
    EXPECT_THROW(first.Post(), EMemTableInvalidRecord);
    EXPECT_EQ(first.State(), db::dsEdit) << "the user's values stay for another try";
    first.Cancel();
    EXPECT_EQ(Names(master), (std::vector<std::string>{"A", "C", "D"}));
    GoTo(master, "D");
    EXPECT_EQ(master.FieldByName("Count")->AsInteger(), 4);

    // Refreshing gives first a current buffer on C. Once the master deletes C, Edit is refused and
    // first stays in browse state.
    first.Refresh();
    GoTo(first, "C");
    GoTo(master, "C");
    master.Delete();
    EXPECT_THROW(first.Edit(), EMemTableInvalidRecord);
    EXPECT_EQ(first.State(), db::dsBrowse);
}

// The other table's buffers still hold the states before the rollback (and
// pointers to versions the rollback freed); editing one field there must not
// write those states back.
TEST_F(AttachTest, AnEditAfterAnotherTablesRollbackStartsFromTheRestoredRecord)
{
    master.SetEnableVersioning(true);
    // Versions are kept for everything since the checkpoint that follows the appends, so each
    // record's checkpoint state is A/B/C with counts 10/20/30 and no notes.
    master.SetVersioningMode(mtvmAllSinceCheckPoint);
    OpenGroup();
    master.CheckPoint();
    first.SetAttachedAutoRefresh(false);
    master.SetAttachedAutoRefresh(false);
    master.StartTransaction();
    GoTo(master, "B");
    master.Edit();
    // Count is set to the 20 that B already has; only Notes really changes inside the transaction.
    master.FieldByName("Count")->SetAsInteger(20);
    master.FieldByName("Notes")->SetAsString("inside");
    master.Post();
    first.Refresh();
    GoTo(first, "B");
    // First is refreshed after the post, so its buffer holds the transaction's state, including
    // Notes "inside".
    ASSERT_EQ(first.FieldByName("Count")->AsInteger(), 20);

    master.Rollback();
    // The rollback restores B with Notes null. First's edit starts from that restored record, not
    // from its buffer, so Notes comes back null and version 1 keeps the checkpoint name "B".
    first.Edit();
    first.FieldByName("Name")->SetAsString("B2");
    first.Post();
    EXPECT_EQ(first.FieldByName("Count")->AsInteger(), 20);
    EXPECT_TRUE(first.FieldByName("Notes")->IsNull());
    EXPECT_EQ(first.UpdateStatus(), db::usModified);
    EXPECT_EQ(first.GetVersionCount(), 2);
    EXPECT_EQ(first.GetVersionFieldData(first.FieldByName("Name"), 1).AsString(), "B");
    master.Refresh();
    GoTo(master, "B2");
    EXPECT_EQ(master.FieldByName("Count")->AsInteger(), 20);
}

TEST_F(AttachTest, AnotherTablesBufferOutlivesTheVersionsACheckpointFreed)
{
    master.SetEnableVersioning(true);
    OpenGroup();
    first.SetAttachedAutoRefresh(false);
    master.SetAttachedAutoRefresh(false);
    GoTo(first, "A");
    // Two posts through first with versioning on give A two versions.
    for (int count : {10, 11}) {
        first.Edit();
        first.FieldByName("Count")->SetAsInteger(count);
        first.Post();
    }
    ASSERT_EQ(first.GetVersionCount(), 2);
    // Checkpointing through an attached table is refused; only the master checkpoints the shared
    // store.
    ExpectError<EMemTableError>([&] { first.CheckPoint(); }, "Cannot checkpoint attached table.");

    // The master's checkpoint drops A to one version even though first's buffer still refers to
    // the older ones.
    master.CheckPoint();
    EXPECT_EQ(first.GetVersionCount(), 1);
    first.Edit();
    first.FieldByName("Count")->SetAsInteger(12);
    first.Post();
    // After the edit, version 1 holds Count 11, the value at the checkpoint, and a second
    // checkpoint drops A back to one version.
    EXPECT_EQ(first.UpdateStatus(), db::usModified) << "the state since the checkpoint, not the buffer's";
    EXPECT_EQ(first.GetVersionCount(), 2);
    EXPECT_EQ(first.GetVersionFieldData(first.FieldByName("Count"), 1).AsInteger(), 11);
    master.CheckPoint();
    EXPECT_EQ(first.GetVersionCount(), 1);
}

// A table's Lock keeps another thread out of the store, unless the store is
// standalone: then nothing is locked at all.
TEST(StoreLock, HeldByOneThreadUnlessStandalone)
{
    // Each pass uses a new table, so the standalone setting is made before Open on a fresh store.
    for (bool standalone : {false, true}) {
        TqelMemTable table;
        DefineFixtureFields(table);
        table.SetStandalone(standalone);
        table.Open();
        table.Lock();
        // Another thread takes the store's guard while this thread holds the table's Lock.
        auto other = std::async(std::launch::async, [&] { TqelLockGuard guard(*table.Common()); });
        // A timeout after 100 ms means the other thread is blocked. In standalone mode the guard
        // is taken at once, so the thread finishes.
        const bool waited = other.wait_for(std::chrono::milliseconds(100)) == std::future_status::timeout;
        EXPECT_EQ(waited, !standalone);
        table.Unlock();
        // After Unlock the other thread must finish. Otherwise the future's destructor would wait
        // on it at the end of the pass.
        EXPECT_EQ(other.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    }
}

// Each table has a row order of its own: a record posted through one table is
// placed at its cursor there and at the end of the other's. Both follow a
// model, and every record is found through the row keys of each.
TEST_F(AttachTest, EachRowOrderFollowsItsModelAndFindsItsRecordsByKey)
{
    // Opens with no records, so both models start empty.
    OpenGroup({});
    std::vector<std::string> own;      // the master's row order
    std::vector<std::string> attached; // first's
    std::mt19937 random(20261216);
    // Returns a 1-based position in the model, matching RecNo, so the model must not be empty.
    const auto pick = [&](const std::vector<std::string>& model) {
        return std::uniform_int_distribution<int>(1, static_cast<int>(model.size()))(random);
    };
    // Each name is unique ("n" plus the step), so removing the first match removes exactly that
    // record.
    const auto erase = [](std::vector<std::string>& model, const std::string& name) {
        model.erase(std::find(model.begin(), model.end(), name));
    };
    // Models MoveRecord as take out, then insert at the target position. For example, moving from
    // 1 to 3 in [x, y, z] gives [y, z, x].
    const auto move = [](std::vector<std::string>& model, int from, int to) {
        const std::string name = model[static_cast<std::size_t>(from - 1)];
        model.erase(model.begin() + (from - 1));
        model.insert(model.begin() + (to - 1), name);
    };
    for (int step = 0; step < 600; ++step) {
        const std::string name = "n" + std::to_string(step);
        const int choice = std::uniform_int_distribution<int>(0, 5)(random);
        // An insert through first lands at first's cursor in first's order but is appended at the
        // end of the master's.
        if (choice == 0 && !attached.empty()) {
            const int at = pick(attached);
            first.SetRecNo(at);
            first.Insert();
            first.FieldByName("Name")->SetAsString(name);
            first.Post();
            attached.insert(attached.begin() + (at - 1), name);
            own.push_back(name);
        } else if (choice <= 1) {
            Append(master, name, step);
            own.push_back(name);
            attached.push_back(name);
        } else if (choice == 2 && !attached.empty()) {
            first.SetRecNo(pick(attached));
            const std::string gone = first.FieldByName("Name")->AsString();
            first.Delete();
            erase(attached, gone);
            erase(own, gone);
        } else if (choice == 3 && !own.empty()) {
            master.SetRecNo(pick(own));
            const std::string gone = master.FieldByName("Name")->AsString();
            master.Delete();
            erase(attached, gone);
            erase(own, gone);
        } else if (choice == 4 && !attached.empty()) {
            const int from = pick(attached);
            const int to = pick(attached);
            first.MoveRecord(from, to);
            move(attached, from, to);
        } else if (!own.empty()) {
            const int from = pick(own);
            const int to = pick(own);
            master.MoveRecord(from, to);
            move(own, from, to);
        }
        // Checks every 50 steps, so a mismatch is reported near the step that caused it.
        if (step % 50 == 0) {
            ASSERT_EQ(Names(first), attached) << "step " << step;
            ASSERT_EQ(Names(master), own) << "step " << step;
        }
    }
    EXPECT_EQ(Names(first), attached);
    EXPECT_EQ(Names(master), own);
    // Each reference in a row order index must report its own position through RowKeyPosition, so
    // the row keys still find every record after the inserts, deletes and moves.
    for (TqelCustomMemTable* table : {static_cast<TqelCustomMemTable*>(&master), static_cast<TqelCustomMemTable*>(&first)}) {
        const TqelIndex& rowOrder = *table->Indexes()->RowOrderIndex();
        for (int i = 0; i < rowOrder.Count(); ++i)
            ASSERT_EQ(rowOrder.RowKeyPosition(rowOrder.References()[i]), i) << table->Name() << " at " << i;
    }
}

} // namespace
} // namespace lark::engine::test
