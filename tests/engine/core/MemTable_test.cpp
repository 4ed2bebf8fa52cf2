// The table's life: construction defaults, activation from a stored form,
// opening and closing, structure management, events and progress.

#include "tests/engine/core/TableFixture.h"

#include "engine/core/Common.h"

#include <chrono>
#include <future>
#include <memory>
#include <thread>

namespace lark::engine::test {
namespace {

// A new table starts closed. Its current index is the built-in row-order index, and Performance
// starts at mtpfFast with a single attachment slot.
TEST(MemTableConstruction, PropertiesStartAtTheirConstructedValues)
{
    TqelMemTable table;
    EXPECT_FALSE(table.Active());
    EXPECT_TRUE(table.DesignActivation());
    EXPECT_TRUE(table.AttachedAutoRefresh());
    EXPECT_EQ(table.AttachMaxCount(), 1);
    EXPECT_EQ(table.AttachCount(), 1);
    EXPECT_EQ(table.AutoIncMinValue(), 0);
    EXPECT_TRUE(table.EnableIndexes());
    EXPECT_FALSE(table.AutoAddIndexes());
    EXPECT_TRUE(table.RecalcOnFetch());
    EXPECT_FALSE(table.RecalcOnIndex());
    EXPECT_EQ(table.Performance(), mtpfFast);
    EXPECT_FALSE(table.Standalone());
    EXPECT_EQ(table.ProgressFlags(), (TqelProgressCodes{mtpcLoad, mtpcSave, mtpcCopy}));
    EXPECT_EQ(table.LoadLimit(), -1);
    EXPECT_EQ(table.SaveLimit(), -1);
    EXPECT_EQ(table.VersioningMode(), mtvm1SinceCheckPoint);
    EXPECT_FALSE(table.EnableVersioning());
    EXPECT_EQ(table.TableState(), mtstBrowse);
    EXPECT_EQ(table.LocaleID(), 1024);
    ASSERT_NE(table.CurIndex(), nullptr);
    EXPECT_EQ(table.CurIndex()->Name(), "__MT__ROWORDER_");
    EXPECT_TRUE(table.CurIndex()->IsRowOrder());

    // SetVersion is accepted but has no effect: Version keeps returning the value it had before.
    const std::string version = table.Version();
    table.SetVersion("9.9");
    EXPECT_EQ(table.Version(), version);
}

TEST(MemTableActivation, StoredActiveOpensOnlyWithDesignActivation)
{
    // Both passes set Active while the table is loading. Only the pass with DesignActivation true
    // ends up open.
    for (bool designActivation : {false, true}) {
        TqelMemTable table;
        DefineFixtureFields(table);
        // Between BeginLoading and EndLoading, SetActive(true) is held back, and the decision is
        // made when loading ends.
        table.BeginLoading();
        table.SetDesignActivation(designActivation);
        table.SetActive(true);
        table.EndLoading();
        EXPECT_EQ(table.Active(), designActivation);
        // After loading, SetActive(true) opens the table in either pass.
        table.SetActive(true); // the interception lasts only while loading
        EXPECT_TRUE(table.Active());
    }
}

// Open with no field definitions throws and leaves the table closed.
TEST(MemTableActivation, OpeningWithoutFieldsFailsAndStaysClosed)
{
    TqelMemTable table;
    try {
        table.Open();
        FAIL();
    } catch (const EMemTableError& error) {
        EXPECT_EQ(error.Message(), "There must be at least one field");
    }
    EXPECT_FALSE(table.Active());
}

// Definitions may come from a stored form: sizes, element counts and record
// widths beyond what a table can hold are refused before any field object or
// record is made, and the table stays closed.
TEST(MemTableActivation, DefinitionsBeyondWhatATableCanHoldAreRefused)
{
    struct Case {
        const char* what;
        std::function<void(db::TFieldDefs&)> define;
        std::string message;
    };
    // 1048576 is 1 << 20 and 65536 is 1 << 16. The nested case asks for 60,000 × 60,000 = 3.6
    // billion fields, far over 65536. The width case stays at the per-field limit of 1 << 20 for
    // each text, yet 300 of them need 314,572,800 bytes, more than 268435456 (1 << 28).
    const std::vector<Case> cases = {
        {"text size", [](db::TFieldDefs& defs) { defs.Add("A", db::ftString, 2'000'000'000); },
         "Fielddef A: size 2000000000 is above the largest a table can hold (1048576)."},
        {"wide text size", [](db::TFieldDefs& defs) { defs.Add("W", db::ftWideString, 1'500'000'000); },
         "Fielddef W: size 1500000000 is above the largest a table can hold (1048576)."},
        {"array elements", [](db::TFieldDefs& defs) { defs.Add("R", db::ftArray, 1'000'000'000); },
         "Fielddef R: size 1000000000 is above the largest a table can hold (65536)."},
        {"nested array elements",
         [](db::TFieldDefs& defs) {
             db::TFieldDef* outer = defs.Add("R", db::ftArray, 60'000);
             outer->ChildDefs().Add("E", db::ftArray, 60'000)->ChildDefs().Add("N", db::ftInteger);
         },
         "A table can hold at most 65536 fields."},
        {"record width",
         [](db::TFieldDefs& defs) {
             for (int i = 0; i < 300; ++i)
                 defs.Add("T" + std::to_string(i), db::ftString, 1 << 20);
         },
         "The fields need more than 268435456 bytes per record."},
    };
    for (const Case& c : cases) {
        TqelMemTable table;
        c.define(table.FieldDefs());
        try {
            table.Open();
            ADD_FAILURE() << c.what;
        } catch (const EMemTableError& error) {
            EXPECT_EQ(error.Message(), c.message) << c.what;
        }
        EXPECT_FALSE(table.Active()) << c.what;
        // No field objects are left behind after a refusal.
        EXPECT_EQ(table.Fields().Count(), 0) << c.what;
    }
}

// With no fields defined, the deferred open inside EndLoading fails, and that error reaches the
// caller instead of being dropped.
TEST(MemTableActivation, AStoredFormsOpenErrorIsNotSwallowed)
{
    TqelMemTable table;
    table.BeginLoading();
    table.SetActive(true);
    EXPECT_THROW(table.EndLoading(), EMemTableError);
    EXPECT_FALSE(table.Active());
}

// Closing with a record still in edit fires BeforeClose exactly once and empties the store, the
// unposted memo included. Reopening gives an empty table positioned at both Bof and Eof.
TEST_F(TableTest, ClosingEmptiesTheStoreAndReopeningStartsEmpty)
{
    AppendRows({"a", "b"});
    std::vector<std::string> events;
    table.BeforeClose = [&](db::TDataSet&) { events.push_back("BeforeClose"); };
    table.Edit();
    table.FieldByName("Notes")->SetAsString("never posted");
    table.Close();
    EXPECT_EQ(events, std::vector<std::string>{"BeforeClose"});
    EXPECT_EQ(table.Common()->RecordCount(), 0);
    table.Open();
    EXPECT_EQ(table.RecordCount(), 0);
    EXPECT_TRUE(table.Bof() && table.Eof());
}

// The table is destroyed at the end of scope while still appending, with an out-of-line memo that
// was never posted.
TEST(MemTableLifecycle, DestroyingWhileEditingFreesUnpostedValues)
{
    TqelMemTable table;
    DefineFixtureFields(table);
    table.Open();
    table.Append();
    table.FieldByName("Notes")->SetAsString("pending"); // LeakSanitizer checks it is freed
}

// The fixture's ID field is found as the auto-increment field. A new AutoIncMinValue takes effect
// at the next Open, so the first row after it gets 100.
TEST_F(TableTest, AutoIncFieldIsFoundAndItsCounterResetAtOpen)
{
    EXPECT_EQ(table.AutoIncField(), table.FieldByName("ID"));
    table.Close();
    table.SetAutoIncMinValue(100);
    table.Open();
    AppendRow("a", 1);
    EXPECT_EQ(table.FieldByName("ID")->AsInteger(), 100);
}

// Field objects that the code creates are owned by the table (passed as owner). CreateTable makes
// a definition only for the data field Name, with its size of 15. The calculated Twice is skipped,
// and the table stays closed.
TEST(MemTableStructure, CreateTableDerivesDefinitionsFromDataFieldsOnly)
{
    TqelMemTable table;
    auto* name = new db::TStringField(&table);
    name->SetFieldName("Name");
    name->SetSize(15);
    name->SetDataSet(&table);
    auto* calculated = new db::TIntegerField(&table);
    calculated->SetFieldName("Twice");
    calculated->SetFieldKind(db::fkCalculated);
    calculated->SetDataSet(&table);
    table.CreateTable();
    ASSERT_EQ(table.FieldDefs().Count(), 1);
    EXPECT_EQ(table.FieldDefs().Items(0)->Name(), "Name");
    EXPECT_EQ(table.FieldDefs().Items(0)->Size(), 15);
    EXPECT_FALSE(table.Active());
}

// CreateTable alone builds no ByName index, because the field is not bound yet. Open builds it
// exactly once. Its descending option orders the rows "b", "c", "a" as "cba".
TEST(MemTableStructure, CreateTableThenOpenBuildsEachDefinedIndexOnceOverBoundFields)
{
    TqelMemTable table;
    auto* name = new db::TStringField(&table);
    name->SetFieldName("Name");
    name->SetSize(15);
    name->SetDataSet(&table);
    table.IndexDefs().Add("ByName", "Name", db::TIndexOptions{db::ixDescending});
    table.CreateTable();
    EXPECT_EQ(table.Indexes()->Get("ByName"), nullptr); // fields not bound yet
    table.Open();
    int built = 0;
    for (int i = 0; i < table.Indexes()->Count(); ++i)
        built += table.Indexes()->GetIndex(i)->Name() == "ByName" ? 1 : 0;
    EXPECT_EQ(built, 1);
    for (const char* value : {"b", "c", "a"}) {
        table.Append();
        name->SetAsString(value);
        table.Post();
    }
    table.SetIndexName("ByName");
    std::string order;
    for (table.First(); !table.Eof(); table.Next())
        order += name->AsString();
    EXPECT_EQ(order, "cba");
}

// DeleteTable closes the table and throws away its rows but keeps its four field definitions, so
// Open works again and gives an empty table.
TEST_F(TableTest, DeleteTableClosesAndKeepsTheDefinitions)
{
    AppendRow("a", 1);
    table.DeleteTable();
    EXPECT_FALSE(table.Active());
    EXPECT_EQ(table.FieldDefs().Count(), 4);
    table.Open();
    EXPECT_EQ(table.RecordCount(), 0);
}

// Reset drops field definitions and fields as well, so a later Open fails the same way as on a
// table that never had fields.
TEST_F(TableTest, ResetForgetsTheStructure)
{
    AppendRow("a", 1);
    table.Reset();
    EXPECT_FALSE(table.Active());
    EXPECT_EQ(table.FieldDefs().Count(), 0);
    EXPECT_EQ(table.FieldCount(), 0);
    EXPECT_THROW(table.Open(), EMemTableError);
}

// EnableEvents with nothing disabled leaves the count at 0. Two disables need two enables, and the
// extra enable still leaves the count at 0.
TEST_F(TableTest, EnableEventsNeverGoesBelowZero)
{
    table.EnableEvents();
    EXPECT_EQ(table.DisableEventsCount(), 0);
    table.DisableEvents();
    table.DisableEvents();
    table.EnableEvents();
    EXPECT_TRUE(table.EventsDisabled());
    table.EnableEvents();
    table.EnableEvents();
    EXPECT_EQ(table.DisableEventsCount(), 0);
}

// The default flags hold only load, save and copy, so EmptyTable reports nothing. Once mtpcEmpty
// and mtpcPack are added, each operation reports 0 at the start and 100 at the end.
TEST_F(TableTest, ProgressIsReportedOnlyForCodesInProgressFlags)
{
    std::vector<std::pair<int, TqelProgressCode>> reports;
    table.OnProgress = [&](db::TDataSet* dataset, int pct, TqelProgressCode code) {
        EXPECT_EQ(dataset, &table);
        reports.emplace_back(pct, code);
    };
    AppendRow("a", 1);
    table.EmptyTable();
    EXPECT_TRUE(reports.empty());

    table.SetProgressFlags(table.ProgressFlags() | TqelProgressCodes{mtpcEmpty, mtpcPack});
    table.EmptyTable();
    table.PackTable();
    using Report = std::pair<int, TqelProgressCode>;
    EXPECT_EQ(reports, (std::vector<Report>{{0, mtpcEmpty}, {100, mtpcEmpty}, {0, mtpcPack}, {100, mtpcPack}}));
}

// AfterScroll throws during PackTable. The table still returns to mtstBrowse with controls
// enabled, and both progress reports, 0 and 100, were still made.
TEST_F(TableTest, EmptyAndPackRestoreTheirSettingsWhenAnEventThrows)
{
    AppendRows({"a", "b"});
    table.SetProgressFlags({mtpcEmpty, mtpcPack});
    std::vector<int> reports;
    table.OnProgress = [&](db::TDataSet*, int pct, TqelProgressCode) { reports.push_back(pct); };
    table.AfterScroll = [](db::TDataSet&) { throw rtl::Exception("scroll handler failed"); };
    EXPECT_THROW(table.PackTable(), rtl::Exception);
    EXPECT_EQ(table.TableState(), mtstBrowse);
    EXPECT_FALSE(table.ControlsDisabled());
    EXPECT_EQ(reports, (std::vector<int>{0, 100}));
    table.OnProgress = nullptr;
    table.AfterScroll = nullptr;
}

// The data change event is sent while the table is locked, and it does not reach the data source.
// The same event sent after Unlock reaches it once.
TEST_F(TableTest, LockPassesOnlyFieldChangesToControls)
{
    db::TDataSource source;
    source.SetDataSet(&table);
    std::vector<db::TDataEvent> events;
    source.OnDataChange = [&](db::TDataSource&, db::TField*) { events.push_back(db::deDataSetChange); };
    table.Lock();
    EXPECT_TRUE(table.Common()->ThreadProtected());
    table.DataEvent(db::deDataSetChange, 0);
    table.Unlock();
    EXPECT_FALSE(table.Common()->ThreadProtected());
    EXPECT_TRUE(events.empty());
    table.DataEvent(db::deDataSetChange, 0);
    EXPECT_EQ(events.size(), 1u);
}

// Lock calls are counted, so protection ends only at the matching last Unlock. A further Unlock
// does nothing.
TEST_F(TableTest, NestedLocksKeepTheTableProtectedUntilTheLastUnlock)
{
    table.Lock();
    table.Lock();
    table.Unlock();
    EXPECT_TRUE(table.Common()->ThreadProtected());
    table.Unlock();
    EXPECT_FALSE(table.Common()->ThreadProtected());
    table.Unlock(); // one too many changes nothing
    EXPECT_FALSE(table.Common()->ThreadProtected());
}

// Whether another thread can take the store's lock now. A thread left waiting
// on a lock that is never given back is detached, and the test fails.
bool OtherThreadCanLock(TqelCommon& store)
{
    // The promise is held through a shared_ptr that the thread also owns, so it outlives this
    // function if the thread is still waiting when the ten seconds run out.
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> taken = done->get_future();
    std::thread([&store, done] {
        TqelLockGuard guard(store);
        done->set_value();
    }).detach();
    // A timeout means the lock is still held by someone. The detached thread is then left blocked,
    // and the caller sees false.
    return taken.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
}

TEST(StoreLock, UnlockLeavesWhatItsLockTookWhateverStandaloneSaysSince)
{
    // Standalone is flipped between Lock and Unlock. Unlock must still release the lock that Lock
    // took, whichever setting was in force when Lock ran.
    for (const bool standaloneAtLock : {false, true}) {
        SCOPED_TRACE(standaloneAtLock ? "standalone at Lock" : "shared at Lock");
        TqelMemTable table;
        table.SetStandalone(standaloneAtLock);
        table.Lock();
        table.SetStandalone(!standaloneAtLock);
        table.Unlock();
        EXPECT_FALSE(table.Common()->ThreadProtected());
        // The table is made non-standalone before the probe, so another thread goes through the
        // shared store's lock.
        table.SetStandalone(false);
        EXPECT_TRUE(OtherThreadCanLock(*table.Common()));
    }
}

// An Unlock from a thread that holds no lock must not release the main thread's lock. After the
// main thread's own Unlock, another thread can lock.
TEST(StoreLock, UnlockFromAThreadThatHoldsNoLockLeavesTheHolderLocked)
{
    TqelMemTable table;
    table.Lock();
    std::thread([&table] { table.Common()->Unlock(); }).join();
    table.Unlock();
    EXPECT_TRUE(OtherThreadCanLock(*table.Common()));
}

TEST(StoreLock, ACloseWhoseStateChangeRaisesStillFreesEverything)
{
    // A state-change handler raises as the table leaves its open state; the
    // table is closed all the same: records, out-of-line values and record
    // buffers are freed (LeakSanitizer reports anything left behind).
    db::TDataSource source;
    // The table lives in a unique_ptr so that it can be destroyed explicitly while the data
    // source, declared first, is still alive.
    auto table = std::make_unique<TqelMemTable>();
    DefineFixtureFields(*table);
    table->Open();
    table->Append();
    table->FieldByName("Notes")->SetAsString(std::string(100, 'n'));
    table->Post();
    source.SetDataSet(table.get());
    // The handler throws only on the change to dsInactive, which happens during Close.
    source.OnStateChange = [](db::TDataSource& changed) {
        if (changed.State() == db::dsInactive)
            throw EMemTableError("refused");
    };
    EXPECT_THROW(table->Close(), EMemTableError);
    source.OnStateChange = nullptr;
    EXPECT_FALSE(table->Active());
    // The close went through despite the throw: the table is inactive and the store is empty.
    EXPECT_EQ(table->Common()->RecordCount(), 0);
    table.reset();
}

} // namespace
} // namespace lark::engine::test

namespace lark::engine::test {
namespace {

// Each case must throw EMemTableError with exactly its message. Standalone is refused on an open
// table or when there is more than one attachment slot, and an attachment to the table itself is
// refused.
TEST(MemTableSettings, StandaloneAndAttachSlotChecks)
{
    struct Case {
        const char* what;
        std::function<void(TqelMemTable&)> act;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"standalone while open",
         [](TqelMemTable& t) {
             DefineFixtureFields(t);
             t.Open();
             t.SetStandalone(true);
         },
         "Table must be closed for this operation."},
        {"standalone with a second slot",
         [](TqelMemTable& t) {
             t.SetAttachMaxCount(2);
             t.SetStandalone(true);
         },
         "Children are attached to this table."},
        {"slot count changed while open",
         [](TqelMemTable& t) {
             DefineFixtureFields(t);
             t.Open();
             t.SetAttachMaxCount(3);
         },
         "Table must be closed for this operation."},
        {"attached to itself", [](TqelMemTable& t) { t.SetAttachedTo(&t); }, "Cant attach memorytable to it self."},
    };
    for (const Case& c : cases) {
        TqelMemTable table;
        try {
            c.act(table);
            ADD_FAILURE() << c.what;
        } catch (const EMemTableError& error) {
            EXPECT_EQ(error.Message(), c.message) << c.what;
        }
    }
    TqelMemTable table;
    // Slot counts below 1 and above qelMaxAttachCount throw ERangeError instead of EMemTableError.
    EXPECT_THROW(table.SetAttachMaxCount(0), rtl::ERangeError);
    try {
        table.SetAttachMaxCount(qelMaxAttachCount + 1);
        ADD_FAILURE() << "slot count beyond the bound";
    } catch (const rtl::ERangeError& error) {
        EXPECT_EQ(error.Message(), "A table can have at most 1024 attachment slots.");
    }
    // The refused settings leave the slot count at its default of 1.
    EXPECT_EQ(table.AttachMaxCount(), 1);
    table.SetStandalone(true);
    EXPECT_TRUE(table.Standalone());
    // Once Standalone is set on a closed table, raising the slot count is still accepted, and
    // AttachCount stays at 1.
    table.SetAttachMaxCount(3);
    EXPECT_EQ(table.AttachMaxCount(), 3);
    EXPECT_EQ(table.AttachCount(), 1);
}

} // namespace
} // namespace lark::engine::test
