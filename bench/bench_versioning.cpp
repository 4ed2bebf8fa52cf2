// Versioning at scale, the engine beside SQLite in one run:
//   - 100,000 edits of random records inside a transaction, with versioning
//     on, then the rollback of all of them (SQLite: the same updates inside
//     BEGIN, then ROLLBACK);
//   - a checkpoint after 100,000 deletes under versioning (SQLite: the same
//     deletes, then COMMIT).
// Each runs over tables of 250,000 and 1,000,000 records, so that the growth
// with the table size shows; both must stay linear.
//
// The costs that used to grow with the table, at 100,000 and 1,000,000
// records (a tenfold step: a whole operation must grow about tenfold, one
// record's step hardly at all):
//   - a checkpoint after deleting a tenth of the records, with an index
//     listing deleted records and one listing changed records (SQLite: the
//     same deletes committed);
//   - 1,000 deletes found by key while a sorted index on a field of 1,000
//     distinct values is kept up (SQLite: the same with an index on name);
//   - undoing 1,000 deletes;
//   - RecordCount once the store has a free slot and a filter was switched.
//
//   build/bench/bench_versioning --benchmark_counters_tabular=true

#include "engine/core/MemTable.h"
#include "engine/index/Index.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace lark;

constexpr int ChangeCount = 100'000;

std::vector<int> RandomRows(int count, int bound, unsigned seed)
{
    std::mt19937 random(seed);
    std::vector<int> rows(static_cast<std::size_t>(count));
    for (int& row : rows)
        row = static_cast<int>(random() % static_cast<unsigned>(bound));
    return rows;
}

// Distinct rows, for deleting each once.
std::vector<int> DistinctRows(int count, int bound, unsigned seed)
{
    std::vector<int> rows(static_cast<std::size_t>(bound));
    for (int i = 0; i < bound; ++i)
        rows[static_cast<std::size_t>(i)] = i;
    std::shuffle(rows.begin(), rows.end(), std::mt19937(seed));
    rows.resize(static_cast<std::size_t>(count));
    return rows;
}

// An open, versioned table (Key integer, Name text) filled straight through
// the store and the row-order index, as posting would leave it.
class VersionedTable {
public:
    explicit VersionedTable(int records)
    {
        table.FieldDefs().Add("Key", db::ftInteger);
        table.FieldDefs().Add("Name", db::ftString, 20);
        table.Open();
        key_ = table.FieldByName("Key");
        name_ = table.FieldByName("Name");
        engine::TqelCommon& store = *table.Common();
        for (int i = 0; i < records; ++i) {
            engine::TqelRecord* record = store._InternalAllocRecord();
            Write(record, key_, &i, sizeof i);
            const std::string name = "name " + std::to_string(i % 1000);
            Write(record, name_, name.c_str(), name.size() + 1);
            store.AppendRecord(record);
            store.ReflectToIndexes(&table, engine::mtiuhAppend, nullptr, record, -1, false);
        }
        table.Refresh();
        table.SetEnableVersioning(true);
        table.SetVersioningMode(engine::mtvmAllSinceCheckPoint);
    }

    // Edits the record at a 0-based position through the dataset.
    void EditName(int row, int value)
    {
        GoTo(row);
        table.Edit();
        name_->SetAsString("edit " + std::to_string(value));
        table.Post();
    }

    void Delete(int key)
    {
        // Positions shift as records go; the key finds the record by its slot.
        GoTo(SearchKey(key));
        table.Delete();
    }

    // A sorted index on Name listing the records in States.
    engine::TqelIndex* AddNameIndex(const char* name, db::TUpdateStatusSet states)
    {
        engine::TqelIndexes& indexes = *table.Indexes();
        engine::TqelIndex* index = indexes.AddIndex(std::make_unique<engine::TqelIndex>(
            indexes.RowOrderIndex(), name, &table, "Name", engine::TqelMemTableCompareOptions{}, engine::mtitSorted));
        index->SetUpdateStatus(states);
        index->Rebuild();
        return index;
    }

    // Undoes the delete of the record in this store slot.
    void UndoDelete(int key)
    {
        table.SetOverrideActiveRecordBuffer(table.Common()->StoredRecord(key));
        table.Undo();
        table.SetOverrideActiveRecordBuffer(nullptr);
    }

    engine::TqelMemTable table;

private:
    // Straight to a position of the row order (stepping there record by
    // record would dominate the figures).
    void GoTo(int position)
    {
        table.SetCursorPos(position);
        table.Resync({});
    }

    void Write(engine::TqelRecord* record, db::TField* field, const void* value, std::size_t size)
    {
        std::uint8_t* slot = table.Common()->GetFieldPointer(record, field);
        slot[0] = engine::qelIndValueAssigned;
        std::memcpy(slot + 1, value, size);
    }

    int SearchKey(int key)
    {
        int position = -1;
        table.Indexes()->RowOrderIndex()->SearchRecordID(key, position);
        return position;
    }

    db::TField* key_ = nullptr;
    db::TField* name_ = nullptr;
};

void BM_EngineVersionedEdits(benchmark::State& state)
{
    const int records = static_cast<int>(state.range(0));
    const std::vector<int> rows = RandomRows(ChangeCount, records, 1);
    for (auto _ : state) {
        state.PauseTiming();
        auto fixture = std::make_unique<VersionedTable>(records);
        fixture->table.StartTransaction();
        state.ResumeTiming();
        for (int i = 0; i < ChangeCount; ++i)
            fixture->EditName(rows[static_cast<std::size_t>(i)], i);
        state.PauseTiming();
        fixture.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * ChangeCount);
}

void BM_EngineRollbackEdits(benchmark::State& state)
{
    const int records = static_cast<int>(state.range(0));
    const std::vector<int> rows = RandomRows(ChangeCount, records, 1);
    for (auto _ : state) {
        state.PauseTiming();
        auto fixture = std::make_unique<VersionedTable>(records);
        fixture->table.StartTransaction();
        for (int i = 0; i < ChangeCount; ++i)
            fixture->EditName(rows[static_cast<std::size_t>(i)], i);
        state.ResumeTiming();
        fixture->table.Rollback();
        state.PauseTiming();
        fixture.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * ChangeCount);
}

void BM_EngineCheckPointAfterDeletes(benchmark::State& state)
{
    const int records = static_cast<int>(state.range(0));
    const std::vector<int> keys = DistinctRows(ChangeCount, records, 2);
    for (auto _ : state) {
        state.PauseTiming();
        auto fixture = std::make_unique<VersionedTable>(records);
        for (const int key : keys)
            fixture->Delete(key);
        state.ResumeTiming();
        fixture->table.CheckPoint(false, false);
        state.PauseTiming();
        if (fixture->table.DeletedRecordsCount() != ChangeCount)
            state.SkipWithError("the checkpoint did not purge every deleted record");
        fixture.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * records);
}

constexpr int StepCount = 1'000;

// Times Measure on a fresh table that Prepare set up, once per iteration;
// building, preparing and freeing the table are not timed.
template <typename Prepare, typename Measure>
void OnFreshTables(benchmark::State& state, int records, Prepare prepare, Measure measure)
{
    for (auto _ : state) {
        state.PauseTiming();
        auto fixture = std::make_unique<VersionedTable>(records);
        prepare(*fixture);
        state.ResumeTiming();
        measure(*fixture);
        state.PauseTiming();
        fixture.reset();
        state.ResumeTiming();
    }
}

void BM_EngineCheckPointWithStateIndexes(benchmark::State& state)
{
    const int records = static_cast<int>(state.range(0));
    const std::vector<int> keys = DistinctRows(records / 10, records, 2);
    const auto prepare = [&](VersionedTable& fixture) {
        fixture.AddNameIndex("Deleted", {db::usDeleted});
        fixture.AddNameIndex("Changed", {db::usModified, db::usInserted, db::usDeleted});
        for (const int key : keys)
            fixture.Delete(key);
    };
    OnFreshTables(state, records, prepare, [&](VersionedTable& fixture) {
        fixture.table.CheckPoint(false, false);
        if (fixture.table.DeletedRecordsCount() != records / 10)
            state.SkipWithError("the checkpoint did not purge every deleted record");
    });
    state.SetItemsProcessed(state.iterations() * records);
}

void BM_EngineDeletesBesideFewKeysIndex(benchmark::State& state)
{
    const int records = static_cast<int>(state.range(0));
    const std::vector<int> keys = DistinctRows(StepCount, records, 3);
    const auto prepare = [](VersionedTable& fixture) {
        fixture.table.SetEnableVersioning(false);
        fixture.AddNameIndex("ByName", engine::qelDefaultIndexUpdateStatus);
    };
    OnFreshTables(state, records, prepare, [&](VersionedTable& fixture) {
        for (const int key : keys)
            fixture.Delete(key);
    });
    state.SetItemsProcessed(state.iterations() * StepCount);
}

void BM_EngineUndoDeletes(benchmark::State& state)
{
    const int records = static_cast<int>(state.range(0));
    const std::vector<int> keys = DistinctRows(StepCount, records, 4);
    const auto prepare = [&](VersionedTable& fixture) {
        fixture.AddNameIndex("ByName", engine::qelDefaultIndexUpdateStatus);
        for (const int key : keys)
            fixture.Delete(key);
    };
    OnFreshTables(state, records, prepare, [&](VersionedTable& fixture) {
        for (const int key : keys)
            fixture.UndoDelete(key);
    });
    state.SetItemsProcessed(state.iterations() * StepCount);
}

void BM_EngineRecordCountWithFreeSlot(benchmark::State& state)
{
    const int records = static_cast<int>(state.range(0));
    VersionedTable fixture(records);
    fixture.table.SetEnableVersioning(false);
    fixture.Delete(records / 2);
    fixture.table.SetFiltered(true);
    fixture.table.SetFiltered(false);
    for (auto _ : state)
        benchmark::DoNotOptimize(fixture.table.RecordCount());
}

// ---- SQLite ------------------------------------------------------------------------------

void Exec(sqlite3* db, const char* sql)
{
    char* error = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
        std::string message = error ? error : "sqlite error";
        sqlite3_free(error);
        throw std::runtime_error(message);
    }
}

sqlite3* SQLiteTable(int records)
{
    sqlite3* db = nullptr;
    sqlite3_open(":memory:", &db);
    Exec(db, "CREATE TABLE t(k INTEGER PRIMARY KEY, name TEXT); BEGIN");
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO t(k, name) VALUES (?, ?)", -1, &insert, nullptr);
    for (int i = 0; i < records; ++i) {
        const std::string name = "name " + std::to_string(i % 1000);
        sqlite3_bind_int(insert, 1, i);
        sqlite3_bind_text(insert, 2, name.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_step(insert);
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    Exec(db, "COMMIT");
    return db;
}

void Run(sqlite3* db, const char* sql, const std::vector<int>& keys, bool withText)
{
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db, sql, -1, &statement, nullptr);
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if (withText) {
            const std::string name = "edit " + std::to_string(i);
            sqlite3_bind_text(statement, 1, name.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_int(statement, 2, keys[i]);
        } else {
            sqlite3_bind_int(statement, 1, keys[i]);
        }
        sqlite3_step(statement);
        sqlite3_reset(statement);
    }
    sqlite3_finalize(statement);
}

void BM_SQLiteUpdates(benchmark::State& state)
{
    const int records = static_cast<int>(state.range(0));
    const std::vector<int> rows = RandomRows(ChangeCount, records, 1);
    for (auto _ : state) {
        state.PauseTiming();
        sqlite3* db = SQLiteTable(records);
        Exec(db, "BEGIN");
        state.ResumeTiming();
        Run(db, "UPDATE t SET name = ? WHERE k = ?", rows, true);
        state.PauseTiming();
        Exec(db, "ROLLBACK");
        sqlite3_close(db);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * ChangeCount);
}

void BM_SQLiteRollbackUpdates(benchmark::State& state)
{
    const int records = static_cast<int>(state.range(0));
    const std::vector<int> rows = RandomRows(ChangeCount, records, 1);
    for (auto _ : state) {
        state.PauseTiming();
        sqlite3* db = SQLiteTable(records);
        Exec(db, "BEGIN");
        Run(db, "UPDATE t SET name = ? WHERE k = ?", rows, true);
        state.ResumeTiming();
        Exec(db, "ROLLBACK");
        state.PauseTiming();
        sqlite3_close(db);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * ChangeCount);
}

// Times the commit of `deletes` deletes made in a transaction, over a table
// that Setup (SQL) prepared.
void TimeSQLiteCommitOfDeletes(benchmark::State& state, int deletes, const char* setup)
{
    const int records = static_cast<int>(state.range(0));
    const std::vector<int> keys = DistinctRows(deletes, records, 2);
    for (auto _ : state) {
        state.PauseTiming();
        sqlite3* db = SQLiteTable(records);
        Exec(db, setup);
        Exec(db, "BEGIN");
        Run(db, "DELETE FROM t WHERE k = ?", keys, false);
        state.ResumeTiming();
        Exec(db, "COMMIT");
        state.PauseTiming();
        sqlite3_close(db);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * records);
}

void BM_SQLiteCommitDeletes(benchmark::State& state)
{
    TimeSQLiteCommitOfDeletes(state, ChangeCount, "");
}

void BM_SQLiteDeletesBesideNameIndex(benchmark::State& state)
{
    const int records = static_cast<int>(state.range(0));
    const std::vector<int> keys = DistinctRows(StepCount, records, 3);
    for (auto _ : state) {
        state.PauseTiming();
        sqlite3* db = SQLiteTable(records);
        Exec(db, "CREATE INDEX byname ON t(name)");
        state.ResumeTiming();
        Run(db, "DELETE FROM t WHERE k = ?", keys, false);
        state.PauseTiming();
        sqlite3_close(db);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * StepCount);
}

void BM_SQLiteCommitTenthDeleted(benchmark::State& state)
{
    TimeSQLiteCommitOfDeletes(state, static_cast<int>(state.range(0)) / 10, "CREATE INDEX byname ON t(name)");
}

} // namespace

#define GROWTH ->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3)
BENCHMARK(BM_EngineCheckPointWithStateIndexes) GROWTH;
BENCHMARK(BM_SQLiteCommitTenthDeleted) GROWTH;
BENCHMARK(BM_EngineDeletesBesideFewKeysIndex) GROWTH;
BENCHMARK(BM_SQLiteDeletesBesideNameIndex) GROWTH;
BENCHMARK(BM_EngineUndoDeletes) GROWTH;
BENCHMARK(BM_EngineRecordCountWithFreeSlot)->Arg(100'000)->Arg(1'000'000);

#define SIZES ->Arg(250'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3)
BENCHMARK(BM_EngineVersionedEdits) SIZES;
BENCHMARK(BM_SQLiteUpdates) SIZES;
BENCHMARK(BM_EngineRollbackEdits) SIZES;
BENCHMARK(BM_SQLiteRollbackUpdates) SIZES;
BENCHMARK(BM_EngineCheckPointAfterDeletes) SIZES;
BENCHMARK(BM_SQLiteCommitDeletes) SIZES;

BENCHMARK_MAIN();
