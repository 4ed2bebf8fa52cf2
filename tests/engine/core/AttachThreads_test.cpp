// Tables attached to one store, each used from a thread of its own: writers
// append, edit and delete their own records through their own index and
// filter while other threads read, search, group, save, copy, rearrange the
// row order and step back through versions, each through a table of its own.
// Afterwards the store holds exactly what the operations imply, and every
// index of every table lists every record, in order. Run under the thread and
// address sanitizers as well (make tsan, make asan).

#include "tests/engine/core/TableFixture.h"

#include "engine/io/formats/BinaryFormat.h"
#include "platform/rtl/ScopeGuard.h"
#include "platform/rtl/Streams.h"

#include <atomic>
#include <chrono>
#include <limits>
#include <map>
#include <random>
#include <set>
#include <thread>
#include <tuple>

namespace lark::engine::test {
namespace {

using rtl::Variant;

constexpr int kWriters = 4;
constexpr int kSteps = 1500;

using Row = std::tuple<int, int, int, std::string>; // owner, serial, count, notes

void DefineFields(TqelCustomMemTable& table)
{
    table.FieldDefs().Add("Owner", db::ftInteger);
    table.FieldDefs().Add("Serial", db::ftInteger);
    table.FieldDefs().Add("Count", db::ftInteger);
    table.FieldDefs().Add("Notes", db::ftMemo);
}

Row CurrentRow(TqelCustomMemTable& table)
{
    return {table.FieldByName("Owner")->AsInteger(), table.FieldByName("Serial")->AsInteger(),
            table.FieldByName("Count")->AsInteger(), table.FieldByName("Notes")->AsString()};
}

// One writer: its own table, index and filter, and the rows it expects.
struct Writer {
    int owner = 0;
    int steps = kSteps;
    TqelMemTable table;
    std::map<int, std::pair<int, std::string>> expected; // serial -> count, notes
    std::string failure;

    void Run()
    {
        std::mt19937 random(static_cast<unsigned>(owner));
        try {
            for (int serial = 0; serial < steps; ++serial) {
                Append(serial);
                if (serial % 3 == 2)
                    EditOne(random);
                if (serial % 5 == 4)
                    DeleteOne(random);
            }
        } catch (const std::exception& error) {
            failure = error.what();
        }
    }

    void Append(int serial)
    {
        const std::string notes = serial % 2 == 0 ? "memo " + std::to_string(serial) : "";
        table.Append();
        table.FieldByName("Owner")->SetAsInteger(owner);
        table.FieldByName("Serial")->SetAsInteger(serial);
        table.FieldByName("Count")->SetAsInteger(serial);
        if (!notes.empty())
            table.FieldByName("Notes")->SetAsString(notes);
        table.Post();
        expected[serial] = {serial, notes};
    }

    int PickSerial(std::mt19937& random)
    {
        auto it = expected.begin();
        std::advance(it, std::uniform_int_distribution<int>(0, static_cast<int>(expected.size()) - 1)(random));
        return it->first;
    }

    // Finding a record and changing it is one step for the other threads:
    // the table's lock is held across both.
    void EditOne(std::mt19937& random)
    {
        const int serial = PickSerial(random);
        table.Lock();
        rtl::ScopeExit unlock([this] { table.Unlock(); });
        if (!table.Locate("Owner;Serial", Variant::ArrayOf({Variant(owner), Variant(serial)}), {}))
            throw std::runtime_error("own record " + std::to_string(serial) + " not found for an edit");
        table.Edit();
        table.FieldByName("Count")->SetAsInteger(table.FieldByName("Count")->AsInteger() + 1000);
        table.Post();
        expected[serial].first += 1000;
    }

    void DeleteOne(std::mt19937& random)
    {
        const int serial = PickSerial(random);
        table.Lock();
        rtl::ScopeExit unlock([this] { table.Unlock(); });
        if (!table.Locate("Owner;Serial", Variant::ArrayOf({Variant(owner), Variant(serial)}), {}))
            throw std::runtime_error("own record " + std::to_string(serial) + " not found for a delete");
        table.Delete();
        expected.erase(serial);
    }
};

// Every index of the table lists each stored record once, in its order.
void ExpectIndexesSortedAndComplete(TqelCustomMemTable& table)
{
    std::set<const TqelRecord*> stored;
    for (const TqelRecord* record : table.Common()->Records())
        if (record != nullptr)
            stored.insert(record);
    for (int i = 0; i < table.Indexes()->Count(); ++i) {
        TqelIndex& index = *table.Indexes()->GetIndex(i);
        const auto& references = index.References();
        std::set<const TqelRecord*> listed;
        for (int p = 0; p < references.Count(); ++p)
            listed.insert(references[p]);
        EXPECT_EQ(listed.size(), static_cast<std::size_t>(references.Count())) << index.Name() << ": listed twice";
        EXPECT_EQ(listed, stored) << table.Name() << " " << index.Name();
        if (!index.IsOrdered())
            continue;
        for (int p = 1; p < references.Count(); ++p)
            ASSERT_LE(index.CompareRecords(index.IndexFieldList(), references[p - 1], references[p], false), 0)
                << table.Name() << " " << index.Name() << " out of order at " << p;
    }
}

// The rows the writers' operations imply, each writer's failure checked.
std::multiset<Row> RowsTheWritersLeft(const std::vector<std::unique_ptr<Writer>>& writers)
{
    std::multiset<Row> rows;
    for (const auto& writer : writers) {
        EXPECT_EQ(writer->failure, "") << writer->table.Name();
        for (const auto& [serial, value] : writer->expected)
            rows.insert({writer->owner, serial, value.first, value.second});
    }
    return rows;
}

TEST(AttachedTablesOnThreads, WritersAndAReaderLeaveExactlyWhatTheyDid)
{
    TqelMemTable master;
    master.SetName("master");
    DefineFields(master);
    master.SetAttachMaxCount(kWriters + 2);
    master.AddIndex("ByCount", "Count", {});
    master.Open();
    master.SetAttachedAutoRefresh(false);

    std::vector<std::unique_ptr<Writer>> writers;
    for (int w = 0; w < kWriters; ++w) {
        auto& writer = *writers.emplace_back(std::make_unique<Writer>());
        writer.owner = w + 1;
        writer.table.SetName("writer" + std::to_string(w + 1));
        // Posts refresh nothing: another thread's table is that thread's own.
        writer.table.SetAttachedAutoRefresh(false);
        writer.table.SetAttachedTo(&master);
        writer.table.AddIndex("Own", "Owner;Serial", {db::ixUnique});
        writer.table.Open();
        writer.table.SetIndexName("Own");
        writer.table.SetFilterText("Owner = " + std::to_string(writer.owner));
        writer.table.SetFiltered(true);
    }
    TqelMemTable reader;
    reader.SetName("reader");
    reader.SetAttachedAutoRefresh(false);
    reader.SetAttachedTo(&master);
    reader.AddIndex("BySerial", "Serial;Owner", {db::ixDescending});
    reader.Open();
    reader.SetIndexName("BySerial");

    std::atomic<bool> writing = true;
    std::string readerFailure;
    long passes = 0;
    std::thread readerThread([&] {
        try {
            while (writing.load()) {
                if (passes % 2 == 0) {
                    // A pass under the lock sees one state of the store: its
                    // index order holds throughout.
                    reader.Lock();
                    rtl::ScopeExit unlock([&] { reader.Unlock(); });
                    reader.Refresh();
                    int previous = std::numeric_limits<int>::max();
                    for (reader.First(); !reader.Eof(); reader.Next()) {
                        const int serial = reader.FieldByName("Serial")->AsInteger();
                        if (serial > previous)
                            throw std::runtime_error("reader saw serials out of order");
                        previous = serial;
                    }
                } else {
                    // Without it every step stands alone, while the others
                    // change the records under the cursor.
                    reader.Refresh();
                    for (reader.First(); !reader.Eof(); reader.Next())
                        static_cast<void>(reader.FieldByName("Notes")->AsString());
                }
                ++passes;
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        } catch (const std::exception& error) {
            readerFailure = error.what();
        }
    });
    std::vector<std::thread> threads;
    for (auto& writer : writers)
        threads.emplace_back([&writer] { writer->Run(); });
    for (std::thread& thread : threads)
        thread.join();
    writing = false;
    readerThread.join();

    EXPECT_EQ(readerFailure, "");
    EXPECT_GT(passes, 0);
    const std::multiset<Row> expected = RowsTheWritersLeft(writers);

    master.Refresh();
    std::multiset<Row> stored;
    for (master.First(); !master.Eof(); master.Next())
        stored.insert(CurrentRow(master));
    EXPECT_EQ(stored.size(), expected.size());
    EXPECT_TRUE(stored == expected) << "the store holds other rows than the operations imply";

    for (auto& writer : writers) {
        writer->table.Refresh();
        std::multiset<Row> visible;
        for (writer->table.First(); !writer->table.Eof(); writer->table.Next())
            visible.insert(CurrentRow(writer->table));
        std::multiset<Row> own;
        for (const auto& [serial, value] : writer->expected)
            own.insert({writer->owner, serial, value.first, value.second});
        EXPECT_TRUE(visible == own) << writer->table.Name() << " shows other rows than its own";
        ExpectIndexesSortedAndComplete(writer->table);
    }
    ExpectIndexesSortedAndComplete(master);
    ExpectIndexesSortedAndComplete(reader);
}

// Records of owner 0 belong to the threads that copy, move and undo.
constexpr int kSharedRecords = 20;

// Runs Step until `running` is cleared; the first error ends the thread and is kept.
template <typename Step> std::thread RunUntilStopped(std::atomic<bool>& running, std::string& failure, Step step)
{
    return std::thread([&running, &failure, step]() mutable {
        try {
            for (int pass = 0; running.load(); ++pass)
                step(pass);
        } catch (const std::exception& error) {
            failure = error.what();
        }
    });
}

int OwnerZeroRows(TqelCustomMemTable& table)
{
    int rows = 0;
    for (table.First(); !table.Eof(); table.Next())
        rows += table.FieldByName("Owner")->AsInteger() == 0 ? 1 : 0;
    return rows;
}

// Two writers change their own records while one thread aggregates, groups,
// looks up, locates, finds keys, saves and copies through a reader table,
// one moves and copies shared records in its own row order, and one edits,
// undoes and checkpoints through the store's owner. Groups are written once,
// an undo restores the value, and the store ends as the operations imply.
TEST(AttachedTablesOnThreads, EveryOperationThatWalksOrChangesTheStoreKeepsItSound)
{
    TqelMemTable master;
    master.SetName("master");
    DefineFields(master);
    master.SetAttachMaxCount(8);
    master.Open();
    master.SetAttachedAutoRefresh(false);
    master.SetEnableVersioning(true);
    for (int serial = 0; serial < kSharedRecords; ++serial)
        master.AppendRecord({Variant(0), Variant(serial), Variant(serial), Variant("shared")});
    master.CheckPoint();

    auto attach = [&](TqelMemTable& table, const std::string& name) {
        table.SetName(name);
        table.SetAttachedAutoRefresh(false);
        table.SetAttachedTo(&master);
        table.Open();
    };
    std::vector<std::unique_ptr<Writer>> writers;
    for (int w = 0; w < 2; ++w) {
        auto& writer = *writers.emplace_back(std::make_unique<Writer>());
        writer.owner = w + 1;
        writer.steps = kSteps / 3; // the other threads' passes are long
        attach(writer.table, "writer" + std::to_string(w + 1));
        writer.table.AddIndex("Own", "Owner;Serial", {});
        writer.table.SetIndexName("Own");
        writer.table.SetFilterText("Owner = " + std::to_string(writer.owner));
        writer.table.SetFiltered(true);
    }
    TqelMemTable reader;
    attach(reader, "reader");
    reader.AddIndex("BySerial", "Serial;Owner", {});
    reader.SetIndexName("BySerial");
    TqelMemTable mover; // its row order is rearranged
    attach(mover, "mover");
    TqelMemTable sink; // a store of its own, for CopyRecords
    DefineFields(sink);
    sink.Open();

    std::atomic<bool> running = true;
    std::string readerFailure;
    std::string moverFailure;
    std::string versionFailure;
    std::atomic<int> copies = 0;
    TqelBinaryFormat format;
    std::vector<std::thread> others;
    others.push_back(RunUntilStopped(running, readerFailure, [&](int pass) {
        static_cast<void>(reader.Aggregate("Count:SUM;Count:COUNT;Notes:MAX"));
        const std::unique_ptr<TqelCustomMemTable> groups = reader.GroupBy("Owner", "Owner;Count:COUNT");
        std::set<int> owners;
        for (groups->First(); !groups->Eof(); groups->Next())
            if (!owners.insert(groups->FieldByName("Owner")->AsInteger()).second)
                throw std::runtime_error("a group was written twice");
        static_cast<void>(reader.Lookup("Owner;Serial", Variant::ArrayOf({Variant(1), Variant(pass % 50)}), "Notes"));
        static_cast<void>(reader.Locate("Serial", Variant(pass % 60), {}));
        static_cast<void>(reader.FindKey({Variant(pass % 40)}));
        if (!reader.IsEmpty())
            static_cast<void>(reader.GetRecordFieldModified(reader.FieldByName("Count"), true));
        rtl::TMemoryStream stream;
        reader.SaveToStreamViaFormat(stream, &format);
        reader.Lock();
        rtl::ScopeExit unlock([&] { reader.Unlock(); });
        sink.EmptyTable();
        reader.First();
        reader.CopyRecords(&reader, &sink, 0, false, "", false);
    }));
    others.push_back(RunUntilStopped(running, moverFailure, [&](int pass) {
        std::mt19937 random(static_cast<unsigned>(pass));
        mover.Lock();
        rtl::ScopeExit unlock([&] { mover.Unlock(); });
        mover.Refresh();
        const int count = mover.RecordCount();
        if (count < 2)
            return;
        auto position = [&] { return std::uniform_int_distribution<int>(1, count)(random); };
        mover.MoveRecord(position(), position());
        mover.SetRecNo(position());
        if (mover.FieldByName("Owner")->AsInteger() == 0 && mover.CopyRecord(mover.RecNo(), position()))
            ++copies;
    }));
    others.push_back(RunUntilStopped(running, versionFailure, [&](int pass) {
        master.Lock();
        rtl::ScopeExit unlock([&] { master.Unlock(); });
        if (pass % 4 == 3) {
            master.CheckPoint();
            return;
        }
        master.Refresh();
        if (!master.Locate("Owner;Serial", Variant::ArrayOf({Variant(0), Variant(pass % kSharedRecords)}), {}))
            throw std::runtime_error("a shared record is gone");
        const int count = master.FieldByName("Count")->AsInteger();
        master.Edit();
        master.FieldByName("Count")->SetAsInteger(count + 1);
        master.Post();
        master.Undo();
        if (master.FieldByName("Count")->AsInteger() != count)
            throw std::runtime_error("undo did not restore the shared record");
    }));
    std::vector<std::thread> writing;
    for (auto& writer : writers)
        writing.emplace_back([&writer] { writer->Run(); });
    for (std::thread& thread : writing)
        thread.join();
    running = false;
    for (std::thread& thread : others)
        thread.join();

    EXPECT_EQ(readerFailure, "");
    EXPECT_EQ(moverFailure, "");
    EXPECT_EQ(versionFailure, "");
    master.CheckPoint();
    const std::multiset<Row> expected = RowsTheWritersLeft(writers);
    master.Refresh();
    std::multiset<Row> stored;
    for (master.First(); !master.Eof(); master.Next())
        if (master.FieldByName("Owner")->AsInteger() != 0)
            stored.insert(CurrentRow(master));
    EXPECT_TRUE(stored == expected) << "the store holds other rows than the writers' operations imply";
    EXPECT_EQ(OwnerZeroRows(master), kSharedRecords + copies.load());
    for (TqelCustomMemTable* table : {static_cast<TqelCustomMemTable*>(&master), static_cast<TqelCustomMemTable*>(&reader),
                                      static_cast<TqelCustomMemTable*>(&mover), static_cast<TqelCustomMemTable*>(&writers[0]->table)}) {
        table->Refresh();
        ExpectIndexesSortedAndComplete(*table);
    }
}

} // namespace
} // namespace lark::engine::test
