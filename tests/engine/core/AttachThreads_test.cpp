// Tables attached to one store, each used from a thread of its own: four
// writers append, edit and delete their own records through their own index
// and filter while a fifth thread reads through another table. Afterwards the
// store holds exactly what the operations imply, and every index of every
// table lists every record, in order. Run under the thread and address
// sanitizers as well (make tsan, make asan).

#include "tests/engine/core/TableFixture.h"

#include "platform/rtl/ScopeGuard.h"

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
    TqelMemTable table;
    std::map<int, std::pair<int, std::string>> expected; // serial -> count, notes
    std::string failure;

    void Run()
    {
        std::mt19937 random(static_cast<unsigned>(owner));
        try {
            for (int serial = 0; serial < kSteps; ++serial) {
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
    std::multiset<Row> expected;
    for (auto& writer : writers) {
        EXPECT_EQ(writer->failure, "") << writer->table.Name();
        for (const auto& [serial, value] : writer->expected)
            expected.insert({writer->owner, serial, value.first, value.second});
    }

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

} // namespace
} // namespace lark::engine::test
