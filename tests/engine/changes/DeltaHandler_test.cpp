// Delta resolution: which callback each record reaches and in what order,
// the values a callback reads, retries, failures inside a callback, the
// handler without a table, and the link between a table and its handler.

#include "engine/changes/DeltaHandler.h"
#include "tests/engine/changes/VersionedTable.h"

#include <chrono>
#include <future>
#include <stdexcept>

namespace lark::engine::test {
namespace {

using db::TUpdateStatus;

// Logs each callback as "<event> <Key>", with the names it reads.
class RecordingHandler : public TqelCustomDeltaHandler {
public:
    using TqelCustomDeltaHandler::TqelCustomDeltaHandler;

    // BeforeRecord and AfterRecord bracket each record's change callback in the log; Changes()
    // later drops both by their prefixes, so every line it keeps comes from a Resolve* callback.
    void BeforeRecord() override { log.push_back("before " + Key()); }
    // All four change callbacks go through Report, so only the event word differs; Retry and State
    // are passed by reference so that onChange can alter them, as the retry test does.
    void ResolveInsert(bool& Retry, TUpdateStatus& State) override { Report("insert", Retry, State); }
    void ResolveDelete(bool& Retry, TUpdateStatus& State) override { Report("delete", Retry, State); }
    void ResolveModify(bool& Retry, TUpdateStatus& State) override { Report("modify", Retry, State); }
    void ResolveUnmodified(bool& Retry, TUpdateStatus& State) override { Report("unmodified", Retry, State); }
    void AfterRecord() override { log.push_back("after " + Key()); }

    // Each change callback logs "<event> <Key> <Name> <Name at the checkpoint>".
    std::vector<std::string> log;
    // Optional hook run after a change callback has logged, with the handler's own Retry and
    // State; tests use it to read values, request a retry or throw.
    std::function<void(const std::string& event, bool& Retry, TUpdateStatus& State)> onChange;

private:
    // Reads the Key field of the record the handler currently points at, so before/after lines
    // name the same record as its change line.
    std::string Key() { return GetValuesByName("Key").AsString(); }
    void Report(const std::string& event, bool& Retry, TUpdateStatus& State)
    {
        // The current Name is followed by the Name at the checkpoint; without versioning both read
        // the current value, e.g. "modify 2 B2 B2".
        log.push_back(event + " " + Key() + " " + GetValuesByName("Name").AsString() + " " +
                      GetOrigValuesByName("Name").AsString());
        // The hook runs only after the line is logged, so a record whose callback throws still
        // shows its change line.
        if (onChange)
            onChange(event, Retry, State);
    }
};

// Only the change callbacks, one line per record.
std::vector<std::string> Changes(const std::vector<std::string>& log)
{
    std::vector<std::string> changes;
    for (const std::string& line : log)
        if (line.rfind("before", 0) != 0 && line.rfind("after", 0) != 0)
            changes.push_back(line);
    return changes;
}

class DeltaTest : public ::testing::Test {
protected:
    // Binds the shared handler to the fixture's table once; tests needing an unbound handler
    // create their own.
    DeltaTest() { handler.SetDataSet(&t.table); }

    std::vector<std::string> Resolve()
    {
        // Clearing first makes the returned list hold only this walk, even when a test resolves
        // more than once.
        handler.log.clear();
        handler.Resolve();
        return Changes(handler.log);
    }

    VersionedTable t;
    RecordingHandler handler;
};

TEST_F(DeltaTest, WithoutVersioningEditsAreModifiedAndInsertsUnmodified)
{
    t.Append(1, {"A", ""});
    t.Append(2, {"B", ""});
    t.Edit(2, {"B2", ""});
    // Without versioning, an appended record reports unmodified and an edited one modify, with the
    // original value equal to the current one.
    EXPECT_EQ(Resolve(), (std::vector<std::string>{"unmodified 1 A A", "modify 2 B2 B2"}));
}

TEST_F(DeltaTest, EachRecordIsReportedByItsChangeSinceTheCheckpoint)
{
    t.Versioning(mtvm1SinceCheckPoint);
    t.Append(1, {"A", ""});
    t.Append(2, {"B", ""});
    t.Append(3, {"C", "c"});
    t.table.CheckPoint();
    t.Edit(2, {"B2", ""});
    t.Delete(3);
    t.Append(4, {"D", ""});
    t.Edit(4, {"D2", ""});
    t.Edit(4, {"D3", ""});
    t.Append(5, {"E", ""});
    t.Delete(5);

    // Traced: 1 is untouched; 2 was edited, so its original is B; 3 was deleted; 4 was appended
    // after the checkpoint and edited twice, so it is an insert whose original is the first value
    // D; 5 was appended then deleted and comes as unmodified.
    EXPECT_EQ(Resolve(), (std::vector<std::string>{"unmodified 1 A A", "modify 2 B2 B", "delete 3 C C",
                                                   "insert 4 D3 D", "unmodified 5 E E"}));
    // Five records, each with before, change and after lines: 5 × 3 = 15.
    EXPECT_EQ(handler.log.size(), 15U) << "one BeforeRecord and one AfterRecord per record";
    // Only records 1, 2 and 4 remain visible after the steps above.
    EXPECT_EQ(t.table.RecordCount(), 3) << "resolving changes nothing";
}

TEST_F(DeltaTest, ADeletedRecordsValuesAreReadable)
{
    t.Versioning(mtvmAllSinceCheckPoint);
    t.Append(1, {"A", "memo"});
    t.table.CheckPoint();
    t.Edit(1, {"A2", "memo2"});
    t.Delete(1);
    std::vector<std::string> values;
    handler.onChange = [&](const std::string&, bool&, TUpdateStatus&) {
        values = {handler.GetValues(2).AsString(), handler.GetOrigValues(2).AsString(),
                  handler.GetFieldNames(2), std::to_string(handler.FieldCount())};
    };
    EXPECT_EQ(Resolve(), std::vector<std::string>{"delete 1 A2 A"});
    // Field 2 is Notes: the deleted record still yields its last edited value, memo2, and its
    // checkpoint value, memo, and the table has three fields.
    EXPECT_EQ(values, (std::vector<std::string>{"memo2", "memo", "Notes", "3"}));
}

TEST_F(DeltaTest, ARetryWithAnotherStateCallsItsCallbackForTheSameRecord)
{
    t.Append(1, {"A", ""});
    t.Edit(1, {"A2", ""});
    t.Append(2, {"B", ""});
    // Turning a modify into an insert with Retry set makes the handler call ResolveInsert for the
    // same record before AfterRecord; the insert leaves Retry alone, so the walk moves on.
    handler.onChange = [](const std::string& event, bool& Retry, TUpdateStatus& State) {
        if (event == "modify") {
            State = db::usInserted;
            Retry = true;
        }
    };
    handler.Resolve();
    EXPECT_EQ(handler.log, (std::vector<std::string>{"before 1", "modify 1 A2 A2", "insert 1 A2 A2", "after 1",
                                                     "before 2", "unmodified 2 B B", "after 2"}));
}

TEST_F(DeltaTest, RecordsComeInSlotOrder)
{
    t.Append(1, {"A", ""});
    t.Append(2, {"B", ""});
    t.Append(3, {"C", ""});
    t.Delete(2);
    t.Append(4, {"D", ""});
    // The expected order 1, 4, 3 shows that the record appended after 2 was deleted takes the
    // place 2 held.
    EXPECT_EQ(Resolve(), (std::vector<std::string>{"unmodified 1 A A", "unmodified 4 D D", "unmodified 3 C C"}));
}

// The number a record was given when a buffer was last filled from it is
// not where it is now: records were added before it since.
TEST_F(DeltaTest, RecNoIsTheRecordsPresentPositionInTheCurrentIndex)
{
    t.table.AddIndex("ByNameDef", "Name", {});
    t.table.SetIndexName("ByNameDef");
    t.Append(1, {"M", ""});
    t.Append(2, {"Z", ""});
    t.Append(3, {"A", ""});
    t.Append(4, {"B", ""});
    std::vector<std::string> numbers;
    handler.onChange = [&](const std::string&, bool&, TUpdateStatus&) {
        numbers.push_back(handler.GetValuesByName("Name").AsString() + std::to_string(handler.RecNo()));
    };
    handler.Resolve();
    // The walk goes M, Z, A, B, while the Name index sorts them A, B, M, Z, so RecNo gives 3, 4,
    // 1, 2.
    EXPECT_EQ(numbers, (std::vector<std::string>{"M3", "Z4", "A1", "B2"}));
    EXPECT_GT(handler.UniqueRecID(), 0);

    t.table.SetEnableVersioning(true);
    t.Delete(4);
    numbers.clear();
    handler.Resolve();
    // With versioning on, the deleted B is still walked but reports RecNo 0, and M and Z move up
    // to 2 and 3.
    EXPECT_EQ(numbers, (std::vector<std::string>{"M2", "Z3", "A1", "B0"})) << "a deleted record is in no view";
}

TEST_F(DeltaTest, OnGetValueAdjustsCurrentValuesOnly)
{
    t.Versioning(mtvm1SinceCheckPoint);
    t.Append(1, {"A", ""});
    t.table.CheckPoint();
    t.Edit(1, {"A2", ""});
    // Only the current Name passes through OnGetValue; the original still reads plain A.
    handler.OnGetValue = [](TqelCustomDeltaHandler*, db::TField* field, rtl::Variant& value) {
        if (field->FieldName() == "Name")
            value = rtl::Variant("<" + value.AsString() + ">");
    };
    EXPECT_EQ(Resolve(), std::vector<std::string>{"modify 1 <A2> A"});
}

TEST_F(DeltaTest, AFailingCallbackEndsTheWalkCleanly)
{
    t.Append(1, {"A", ""});
    t.Append(2, {"B", ""});
    t.Append(3, {"C", ""});
    int refreshes = 0;
    t.table.AfterRefresh = [&](db::TDataSet&) { ++refreshes; };
    handler.onChange = [&](const std::string&, bool&, TUpdateStatus&) {
        // Throws at record 2, after its change line is logged; the expected log shows that
        // AfterRecord still runs for it and record 3 is never reached.
        if (handler.GetValuesByName("Key").AsInteger() == 2)
            throw std::runtime_error("rejected");
    };
    EXPECT_THROW(handler.Resolve(), std::runtime_error);
    EXPECT_EQ(handler.log, (std::vector<std::string>{"before 1", "unmodified 1 A A", "after 1", "before 2",
                                                     "unmodified 2 B B", "after 2"}));
    EXPECT_TRUE(t.table.AttachedAutoRefresh());
    EXPECT_EQ(refreshes, 1);
    // Another thread takes the store's lock; if the failed walk had kept it, this would not finish
    // within ten seconds.
    EXPECT_TRUE(std::async(std::launch::async, [&] {
                    TqelLockGuard lock(*t.table.Common());
                }).wait_for(std::chrono::seconds(10)) == std::future_status::ready)
        << "the store's lock was left";

    handler.onChange = nullptr;
    // With auto refresh switched off, the second walk must not trigger AfterRefresh again.
    t.table.SetAttachedAutoRefresh(false);
    handler.Resolve();
    EXPECT_EQ(refreshes, 1) << "no refresh when AttachedAutoRefresh is off";
    EXPECT_FALSE(t.table.AttachedAutoRefresh());
}

TEST_F(DeltaTest, AHandlerWithoutATableSaysSo)
{
    RecordingHandler lone;
    const std::string message = "Delta handler is not assigned to any memorytables.";
    // Every accessor on a handler with no table must throw EMemTableError with this message; a
    // step that returns normally is reported as a failure.
    for (const std::function<void()>& step :
         {std::function<void()>([&] { lone.Resolve(); }), std::function<void()>([&] { lone.FieldCount(); }),
          std::function<void()>([&] { lone.GetValues(0); }), std::function<void()>([&] { lone.GetOrigValues(0); }),
          std::function<void()>([&] { lone.GetValuesByName("Name"); }),
          std::function<void()>([&] { lone.GetOrigValuesByName("Name"); }),
          std::function<void()>([&] { lone.GetFieldNames(0); }), std::function<void()>([&] { lone.GetFields(0); }),
          std::function<void()>([&] { lone.GetAllFields(); })}) {
        try {
            step();
            ADD_FAILURE() << "no error";
        } catch (const EMemTableError& error) {
            EXPECT_EQ(error.Message(), message);
        }
    }
    // RecNo and UniqueRecID do not throw when there is no table: they return 0 and -1.
    EXPECT_EQ(lone.RecNo(), 0);
    EXPECT_EQ(lone.UniqueRecID(), -1);
    // A bound handler asked for an unknown field throws the database error rather than the
    // memtable one.
    EXPECT_THROW(handler.GetValuesByName("Nope"), db::EDatabaseError);
}

TEST_F(DeltaTest, TheLastReportedRecordIsNotReadOnceItLeftTheStore)
{
    t.Versioning(mtvm1SinceCheckPoint);
    t.Append(1, {"A", ""});
    t.Delete(1);
    handler.Resolve();
    EXPECT_EQ(handler.GetValuesByName("Name").AsString(), "A") << "kept after the walk";
    // The checkpoint removes the deleted record from the store, so the handler can no longer read
    // it and its UniqueRecID falls back to -1.
    t.table.CheckPoint();
    EXPECT_THROW(handler.GetValuesByName("Name"), EMemTableError);
    EXPECT_EQ(handler.UniqueRecID(), -1);
}

TEST(DeltaHandlerLink, TheTablesPropertyAndComponentRemovalKeepBothSidesInStep)
{
    auto table = std::make_unique<TqelMemTable>();
    RecordingHandler first;
    auto second = std::make_unique<RecordingHandler>();
    table->SetDeltaHandler(&first);
    EXPECT_EQ(first.DataSet(), table.get());
    // Handing the table a second handler unbinds the first; destroying that second handler then
    // clears the table's property.
    table->SetDeltaHandler(second.get());
    EXPECT_EQ(first.DataSet(), nullptr);
    EXPECT_EQ(second->DataSet(), table.get());
    second.reset();
    EXPECT_EQ(table->DeltaHandler(), nullptr);

    table->SetDeltaHandler(&first);
    // Destroying the table clears the DataSet of the handler still bound to it.
    table.reset();
    EXPECT_EQ(first.DataSet(), nullptr);

    TqelMemTable other;
    // The link is set up from the table side only: setting DataSet on the handler leaves the
    // table's DeltaHandler empty.
    first.SetDataSet(&other);
    EXPECT_EQ(other.DeltaHandler(), nullptr) << "writing DataSet leaves the table's property";
}

} // namespace
} // namespace lark::engine::test
