// Costs of index upkeep and bookmark checks that must stay logarithmic or
// better however the table was rearranged (engine side only):
//   - deleting every record once row order and slot order differ (after a
//     shuffle by MoveRecord), with the row-order index current and with a
//     sorted index current, against the same deletes unshuffled;
//   - deleting every record through a table while another table attached to
//     its store keeps a row order of its own (shuffled), against the same
//     deletes with no attached table;
//   - CompareBookmarks between random records of a table of 200,000;
//   - SetRecNo to random record numbers in row order, at 100,000 and
//     1,000,000 records, while a sorted index is kept up;
//   - SetRange on the sorted index with random bounds (most held by no
//     record) and RecordCount, at the same sizes.
//
//   build/bench/bench_upkeep --benchmark_counters_tabular=true

#include "engine/core/MemTable.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace lark;

constexpr int DeleteCount = 80'000;
constexpr int BookmarkTableSize = 200'000;

std::unique_ptr<engine::TqelMemTable> MakeTable(int records, int attachSlots = 1)
{
    auto table = std::make_unique<engine::TqelMemTable>();
    table->SetAttachMaxCount(attachSlots);
    table->FieldDefs().Add("Key", db::ftInteger);
    table->IndexDefs().Add("ByKey", "Key", {});
    table->Open();
    db::TField* key = table->FieldByName("Key");
    std::mt19937 random(7);
    for (int i = 0; i < records; ++i) {
        table->Append();
        key->SetAsInteger(static_cast<int>(random() % 1'000'000));
        table->Post();
    }
    return table;
}

// Moves records around in row order so that it no longer follows the slots.
void Shuffle(engine::TqelMemTable& table)
{
    std::mt19937 random(11);
    const int count = table.RecordCount();
    for (int i = 0; i < count; ++i)
        table.MoveRecord(1 + static_cast<int>(random() % static_cast<unsigned>(count)),
                         1 + static_cast<int>(random() % static_cast<unsigned>(count)));
}

// Times deleting the table's records from its cursor on; freeing the table
// is not timed. REQUIRES: timing paused.
void TimeDeletingEveryRecord(benchmark::State& state, std::unique_ptr<engine::TqelMemTable> table)
{
    state.ResumeTiming();
    while (!table->IsEmpty())
        table->Delete();
    state.PauseTiming();
    table.reset();
    state.ResumeTiming();
}

// Arguments: shuffled (0/1), sorted index current (0/1).
void BM_DeleteEveryRecord(benchmark::State& state)
{
    const bool shuffled = state.range(0) != 0;
    const bool sortedCurrent = state.range(1) != 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto table = MakeTable(DeleteCount);
        if (shuffled)
            Shuffle(*table);
        if (sortedCurrent)
            table->SetIndexName("ByKey");
        table->First();
        TimeDeletingEveryRecord(state, std::move(table));
    }
    state.SetItemsProcessed(state.iterations() * DeleteCount);
}

// Argument: an attached table open (0/1).
void BM_DeleteEveryRecordWithAnAttachedTable(benchmark::State& state)
{
    const bool attached = state.range(0) != 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto table = MakeTable(DeleteCount, 2);
        engine::TqelMemTable other;
        if (attached) {
            other.SetAttachedAutoRefresh(false);
            other.SetAttachedTo(table.get());
            other.Open();
            Shuffle(other);
        }
        table->SetAttachedAutoRefresh(false);
        table->First();
        TimeDeletingEveryRecord(state, std::move(table));
    }
    state.SetItemsProcessed(state.iterations() * DeleteCount);
}

void BM_CompareBookmarks(benchmark::State& state)
{
    auto table = MakeTable(BookmarkTableSize);
    if (state.range(0) != 0)
        table->SetIndexName("ByKey");
    std::vector<db::TBookmark> bookmarks;
    std::mt19937 random(3);
    for (int i = 0; i < 1000; ++i) {
        table->SetRecNo(1 + static_cast<int>(random() % BookmarkTableSize));
        bookmarks.push_back(table->GetBookmark());
    }
    std::size_t i = 0;
    int sum = 0;
    for (auto _ : state) {
        sum += table->CompareBookmarks(bookmarks[i % 1000], bookmarks[(i * 7 + 1) % 1000]);
        ++i;
    }
    benchmark::DoNotOptimize(sum);
}

void BM_SetRecNo(benchmark::State& state)
{
    const int records = static_cast<int>(state.range(0));
    auto table = MakeTable(records);
    std::mt19937 random(5);
    for (auto _ : state)
        table->SetRecNo(1 + static_cast<int>(random() % static_cast<unsigned>(records)));
}

void BM_RangeCount(benchmark::State& state)
{
    const int records = static_cast<int>(state.range(0));
    auto table = MakeTable(records);
    table->SetIndexName("ByKey");
    std::mt19937 random(9);
    int sum = 0;
    for (auto _ : state) {
        const int low = static_cast<int>(random() % 999'000);
        table->SetRange({rtl::Variant(low)}, {rtl::Variant(low + 1'000)});
        sum += table->RecordCount();
    }
    benchmark::DoNotOptimize(sum);
}

} // namespace

BENCHMARK(BM_RangeCount)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SetRecNo)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DeleteEveryRecord)
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->ArgNames({"shuffled", "sorted_current"})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK(BM_DeleteEveryRecordWithAnAttachedTable)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("attached")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK(BM_CompareBookmarks)->Arg(0)->Arg(1)->ArgName("sorted_current")->Unit(benchmark::kNanosecond);

BENCHMARK_MAIN();
