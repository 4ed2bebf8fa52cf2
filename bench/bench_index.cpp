// The index's reference list against std::vector at one million references;
// a sorted index over a million records and 200,000 maintained insertions,
// each against the same work in an indexed SQLite in-memory table.
//
//   build-index/bench/bench_index --benchmark_counters_tabular=true

#include "engine/core/Common.h"
#include "engine/core/MemTable.h"
#include "engine/index/Index.h"
#include "engine/index/ReferenceList.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

namespace {

using lark::engine::detail::ChunkedList;
using Reference = const void*;
using ReferenceList = ChunkedList<Reference>;

// The list size of the read and walk benchmarks and the starting size of the large runs.
constexpr int MillionReferences = 1'000'000;
// The number of timed insertions in each insertion benchmark.
constexpr int InsertCount = 200'000;

// Distinct pointer values 64 apart that are never dereferenced, so the read sums depend on which
// entries were read; i = 3 gives 192.
Reference FakeReference(int i) { return reinterpret_cast<Reference>(static_cast<std::uintptr_t>(i) * 64); }

template <typename List>
void Fill(List& list, int count)
{
    for (int i = 0; i < count; ++i) {
        // if constexpr picks Add for the chunked list and push_back for the vector, so one Fill
        // serves both.
        if constexpr (std::is_same_v<List, ReferenceList>)
            list.Add(FakeReference(i));
        else
            list.push_back(FakeReference(i));
    }
}

// Values in [0, bound) from a fixed seed, so both list types read the same positions in the same
// order.
std::vector<int> RandomPositions(int count, int bound, unsigned seed)
{
    std::mt19937 random(seed);
    std::vector<int> positions(static_cast<std::size_t>(count));
    for (int& position : positions)
        position = static_cast<int>(random() % static_cast<unsigned>(bound));
    return positions;
}

// Positions for growing a list from `start` entries: insertion i may go
// anywhere in the list as it is then.
std::vector<int> GrowingPositions(int start, int count, unsigned seed)
{
    std::mt19937 random(seed);
    std::vector<int> positions(static_cast<std::size_t>(count));
    // Insertion i sees start + i entries, so its position runs from 0 up to the end; with start 0
    // the first insertion goes at 0 and the second at 0 or 1.
    for (int i = 0; i < count; ++i)
        positions[static_cast<std::size_t>(i)] = static_cast<int>(random() % static_cast<unsigned>(start + i + 1));
    return positions;
}

// The Count, At, InsertAt and RemoveAt overloads give each template one spelling for both list
// types.
int Count(const ReferenceList& list) { return list.Count(); }
int Count(const std::vector<Reference>& list) { return static_cast<int>(list.size()); }

std::uintptr_t At(const ReferenceList& list, int i) { return reinterpret_cast<std::uintptr_t>(list[i]); }
std::uintptr_t At(const std::vector<Reference>& list, int i)
{
    return reinterpret_cast<std::uintptr_t>(list[static_cast<std::size_t>(i)]);
}

template <typename List>
void BM_SequentialPositionalReads(benchmark::State& state)
{
    List list;
    Fill(list, MillionReferences);
    for (auto _ : state) {
        std::uintptr_t sum = 0;
        for (int i = 0; i < MillionReferences; ++i)
            sum += At(list, i);
        // DoNotOptimize keeps the sum, and with it the reads, from being discarded.
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * MillionReferences);
}

template <typename List>
void BM_RandomPositionalReads(benchmark::State& state)
{
    List list;
    Fill(list, MillionReferences);
    // Seed 1 for both types, so their random reads touch identical positions.
    const std::vector<int> positions = RandomPositions(MillionReferences, MillionReferences, 1);
    for (auto _ : state) {
        std::uintptr_t sum = 0;
        for (int position : positions)
            sum += At(list, position);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * MillionReferences);
}

template <typename List>
void BM_InOrderWalk(benchmark::State& state)
{
    List list;
    Fill(list, MillionReferences);
    for (auto _ : state) {
        std::uintptr_t sum = 0;
        // The walk goes through the list's iterators, to compare with the positional reads above.
        for (Reference reference : list)
            sum += reinterpret_cast<std::uintptr_t>(reference);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * MillionReferences);
}

void InsertAt(ReferenceList& list, int position, Reference value) { list.Insert(position, value); }
void InsertAt(std::vector<Reference>& list, int position, Reference value)
{
    list.insert(list.begin() + position, value);
}
void RemoveAt(ReferenceList& list, int position) { list.Delete(position); }
void RemoveAt(std::vector<Reference>& list, int position) { list.erase(list.begin() + position); }

// 200,000 insertions at random positions into a list that already holds
// state.range(0) references.
template <typename List>
void BM_RandomInsertions(benchmark::State& state)
{
    const int start = static_cast<int>(state.range(0));
    const std::vector<int> positions = GrowingPositions(start, InsertCount, 2);
    for (auto _ : state) {
        // Building the starting list runs with timing paused; only the insertions are measured.
        state.PauseTiming();
        List list;
        Fill(list, start);
        state.ResumeTiming();
        for (int i = 0; i < InsertCount; ++i)
            InsertAt(list, positions[static_cast<std::size_t>(i)], FakeReference(i));
        // ClobberMemory makes the inserted entries count as written memory, so the insertions are
        // not dropped.
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * InsertCount);
}

// One insertion and one removal at random positions of a list holding a
// million references, per iteration: the steady state of a maintained index.
template <typename List>
void BM_InsertRemoveAtMillion(benchmark::State& state)
{
    List list;
    Fill(list, MillionReferences);
    std::mt19937 random(3);
    for (auto _ : state) {
        // After the insertion the list holds a million and one entries, so a removal position in
        // [0, 1,000,000] is always valid and the size returns to a million each iteration.
        InsertAt(list, static_cast<int>(random() % (MillionReferences + 1)), FakeReference(0));
        RemoveAt(list, static_cast<int>(random() % (MillionReferences + 1)));
    }
    benchmark::DoNotOptimize(Count(list));
    state.SetItemsProcessed(state.iterations());
}

// The message is copied before sqlite3_free releases SQLite's buffer, then thrown.
void Exec(sqlite3* db, const char* sql)
{
    char* error = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
        std::string message = error ? error : "sqlite error";
        sqlite3_free(error);
        throw std::runtime_error(message);
    }
}

// The same maintained-index work in SQLite: 200,000 random keys inserted into
// an in-memory table with an index on the key, on top of state.range(0) rows.
void BM_SQLiteIndexedInsertions(benchmark::State& state)
{
    const int start = static_cast<int>(state.range(0));
    std::mt19937 random(4);
    // One key sequence covers the untimed prefill and the timed insertions, the prefill taking the
    // first start keys.
    std::vector<std::int64_t> keys(static_cast<std::size_t>(start + InsertCount));
    for (std::int64_t& key : keys)
        key = static_cast<std::int64_t>(random());
    for (auto _ : state) {
        state.PauseTiming();
        sqlite3* db = nullptr;
        sqlite3_open(":memory:", &db);
        // One transaction spans prefill and timed insertions; the COMMIT runs with timing paused.
        Exec(db, "CREATE TABLE t(k INTEGER); CREATE INDEX t_k ON t(k); BEGIN");
        sqlite3_stmt* insert = nullptr;
        sqlite3_prepare_v2(db, "INSERT INTO t(k) VALUES (?)", -1, &insert, nullptr);
        auto insertKey = [&](std::int64_t key) {
            sqlite3_bind_int64(insert, 1, key);
            sqlite3_step(insert);
            sqlite3_reset(insert);
        };
        for (int i = 0; i < start; ++i)
            insertKey(keys[static_cast<std::size_t>(i)]);
        state.ResumeTiming();
        for (int i = start; i < start + InsertCount; ++i)
            insertKey(keys[static_cast<std::size_t>(i)]);
        state.PauseTiming();
        sqlite3_finalize(insert);
        Exec(db, "COMMIT");
        sqlite3_close(db);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * InsertCount);
}

// ---- The engine's indexes over stored records -------------------------------

using namespace lark;

// An open table (Key integer, Name text) whose records go straight into the
// store, as posting does.
class EngineTable {
public:
    EngineTable()
    {
        table_.FieldDefs().Add("Key", db::ftInteger);
        table_.FieldDefs().Add("Name", db::ftString, 20);
        table_.Open();
        key_ = table_.FieldByName("Key");
        name_ = table_.FieldByName("Name");
    }

    // Writes the field slots directly: byte 0 of each slot is the assigned indicator and the value
    // follows; key 1234567 gives the Name "name 567" plus its terminating zero, well within 20.
    engine::TqelRecord* Make(std::int64_t key)
    {
        engine::TqelCommon& store = *table_.Common();
        engine::TqelRecord* record = store._InternalAllocRecord();
        std::uint8_t* slot = store.GetFieldPointer(record, key_);
        slot[0] = engine::qelIndValueAssigned;
        // Narrowing to 32 bits keeps every key from RandomKeys, since those stay below
        // 2,000,000,000.
        auto value = static_cast<std::int32_t>(key);
        std::memcpy(slot + 1, &value, sizeof value);
        slot = store.GetFieldPointer(record, name_);
        slot[0] = engine::qelIndValueAssigned;
        std::string name = "name " + std::to_string(key % 1000);
        std::memcpy(slot + 1, name.c_str(), name.size() + 1);
        return record;
    }
    // Into the store only.
    void Place(std::int64_t key) { table_.Common()->AppendRecord(Make(key)); }
    // Into the store and every index.
    void Append(std::int64_t key)
    {
        engine::TqelRecord* record = Make(key);
        table_.Common()->AppendRecord(record);
        // Without this the indexes would not know of the new record; it is what makes each timed
        // Append maintain the sorted index.
        table_.Common()->ReflectToIndexes(&table_, engine::mtiuhAppend, nullptr, record, -1, false);
    }
    engine::TqelIndex* AddSortedIndex(const std::string& fields)
    {
        engine::TqelIndexes& set = *table_.Indexes();
        // The new index is handed to the index set, named "By" plus the fields, so "ByKey" here,
        // and sorted; the returned pointer is for Rebuild.
        return set.AddIndex(std::make_unique<engine::TqelIndex>(set.RowOrderIndex(), "By" + fields, &table_, fields,
                                                                engine::TqelMemTableCompareOptions{},
                                                                engine::mtitSorted));
    }

private:
    engine::TqelMemTable table_;
    db::TField* key_ = nullptr;
    db::TField* name_ = nullptr;
};

std::vector<std::int64_t> RandomKeys(int count, unsigned seed)
{
    std::mt19937 random(seed);
    std::vector<std::int64_t> keys(static_cast<std::size_t>(count));
    // Kept below 2,000,000,000 so the keys fit the 32-bit Key field.
    for (std::int64_t& key : keys)
        key = static_cast<std::int64_t>(random() % 2'000'000'000u);
    return keys;
}

// Sorting a million records into a new index.
void BM_EngineBuildIndex(benchmark::State& state)
{
    const std::vector<std::int64_t> keys = RandomKeys(MillionReferences, 5);
    for (auto _ : state) {
        state.PauseTiming();
        auto table = std::make_unique<EngineTable>();
        for (std::int64_t key : keys)
            table->Append(key);
        // The index is added after the million records are stored, so Rebuild has all of them to
        // sort and is the only timed step.
        engine::TqelIndex* index = table->AddSortedIndex("Key");
        state.ResumeTiming();
        index->Rebuild();
        state.PauseTiming();
        // Destroying the table and its million records stays outside the timing.
        table.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * MillionReferences);
}

// 200,000 records appended to a table of a million with a maintained sorted
// index on a random key.
void BM_EngineMaintainedInsertions(benchmark::State& state)
{
    const std::vector<std::int64_t> keys = RandomKeys(MillionReferences + InsertCount, 6);
    for (auto _ : state) {
        state.PauseTiming();
        auto table = std::make_unique<EngineTable>();
        for (int i = 0; i < MillionReferences; ++i)
            table->Append(keys[static_cast<std::size_t>(i)]);
        // The index is rebuilt before timing resumes, so each of the 200,000 timed appends updates
        // an index already holding a million entries.
        table->AddSortedIndex("Key")->Rebuild();
        state.ResumeTiming();
        for (int i = MillionReferences; i < MillionReferences + InsertCount; ++i)
            table->Append(keys[static_cast<std::size_t>(i)]);
        state.PauseTiming();
        table.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * InsertCount);
}

// SQLite building the same index over a million rows.
void BM_SQLiteBuildIndex(benchmark::State& state)
{
    // Seed 5 as in the engine build, so both sort the same keys.
    const std::vector<std::int64_t> keys = RandomKeys(MillionReferences, 5);
    for (auto _ : state) {
        state.PauseTiming();
        sqlite3* db = nullptr;
        sqlite3_open(":memory:", &db);
        Exec(db, "CREATE TABLE t(k INTEGER, name TEXT); BEGIN");
        sqlite3_stmt* insert = nullptr;
        sqlite3_prepare_v2(db, "INSERT INTO t(k, name) VALUES (?, ?)", -1, &insert, nullptr);
        for (std::int64_t key : keys) {
            std::string name = "name " + std::to_string(key % 1000);
            sqlite3_bind_int64(insert, 1, key);
            // SQLITE_TRANSIENT makes SQLite keep its own copy, as name is destroyed at the end of
            // each loop pass.
            sqlite3_bind_text(insert, 2, name.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_step(insert);
            sqlite3_reset(insert);
        }
        sqlite3_finalize(insert);
        Exec(db, "COMMIT");
        state.ResumeTiming();
        // Only CREATE INDEX is timed; filling and committing the million rows come before.
        Exec(db, "CREATE INDEX t_k ON t(k)");
        state.PauseTiming();
        sqlite3_close(db);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * MillionReferences);
}

} // namespace

// One iteration each, as every iteration builds and discards a million-record table.
BENCHMARK(BM_EngineBuildIndex)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_SQLiteBuildIndex)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_EngineMaintainedInsertions)->Unit(benchmark::kMillisecond)->Iterations(1);

BENCHMARK(BM_SequentialPositionalReads<ReferenceList>)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SequentialPositionalReads<std::vector<Reference>>)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RandomPositionalReads<ReferenceList>)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RandomPositionalReads<std::vector<Reference>>)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InOrderWalk<ReferenceList>)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InOrderWalk<std::vector<Reference>>)->Unit(benchmark::kMillisecond);
// The chunked list also runs from a million references; the vector runs from an empty list only.
BENCHMARK(BM_RandomInsertions<ReferenceList>)->Arg(0)->Arg(MillionReferences)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_RandomInsertions<std::vector<Reference>>)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_SQLiteIndexedInsertions)->Arg(0)->Arg(MillionReferences)->Unit(benchmark::kMillisecond)->Iterations(1);
// Microseconds, since each iteration is a single insertion and removal.
BENCHMARK(BM_InsertRemoveAtMillion<ReferenceList>)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_InsertRemoveAtMillion<std::vector<Reference>>)->Unit(benchmark::kMicrosecond);

// BENCHMARK_MAIN supplies main, which runs every benchmark registered above.
BENCHMARK_MAIN();
