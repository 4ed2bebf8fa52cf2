// Saving and loading the million W1 records in each stream format, beside
// SQLite writing the same rows into a file database in one transaction and
// reading them back. Both sides end durable (the engine flushes its file,
// SQLite commits with its default synchronous setting). Prints MB/s per run
// and, at the end, the median times and the engine/SQLite ratios. Last, the
// load of CSV lines that are null records, at two sizes (time per line).
//
//   build/bench/bench_formats

#include "bench/W1Records.h"
#include "engine/io/SafeFile.h"
#include "engine/io/formats/BinaryFormat.h"
#include "engine/io/formats/CsvFormat.h"
#include "engine/io/formats/JsonFormat.h"
#include "engine/qelMemTable.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace lark;
namespace fs = std::filesystem;

// The size of the generated data and also the record count every engine load and SQLite read is
// checked against.
constexpr int N = 1'000'000;

using Row = bench::W1Record;

const std::vector<Row>& W1()
{
    // Generated on the first call only and then shared by every benchmark; the check against fixed
    // reference values throws if the generator ever produces different data.
    static const std::vector<Row> rows = [] {
        std::vector<Row> result = bench::GenerateW1(N);
        if (result[0].id != 992795 || result[0].name != "NRUKOLWMGJLFUPHLNZ")
            throw std::runtime_error("W1 generator does not match the reference values");
        return result;
    }();
    return rows;
}

// Name gets size 20, enough for the generator's names of 1 to 20 capitals.
void DefineW1(engine::TqelCustomMemTable& table)
{
    table.FieldDefs().Add("ID", db::ftInteger);
    table.FieldDefs().Add("Name", db::ftString, 20);
    table.FieldDefs().Add("Category", db::ftInteger);
    table.FieldDefs().Add("Amount", db::ftFloat);
}

engine::TqelMemTable& LoadedTable()
{
    // Filled once on first use and then shared by every save run, so the million Append/Post pairs
    // are never part of a timed save.
    static engine::TqelMemTable* table = [] {
        auto* t = new engine::TqelMemTable();
        DefineW1(*t);
        t->Open();
        // The fields are looked up once, outside the loop, so each record pays only for its four
        // assignments.
        db::TField* id = t->FieldByName("ID");
        db::TField* name = t->FieldByName("Name");
        db::TField* category = t->FieldByName("Category");
        db::TField* amount = t->FieldByName("Amount");
        t->DisableControls();
        for (const Row& row : W1()) {
            t->Append();
            id->SetAsInteger(row.id);
            name->SetAsString(row.name);
            category->SetAsInteger(row.category);
            amount->SetAsFloat(row.amount);
            t->Post();
        }
        t->EnableControls();
        return t;
    }();
    return *table;
}

// All temporary files share one prefix in the temp directory; main removes the four names it
// creates at the end.
std::string TempPath(const std::string& name)
{
    return (fs::temp_directory_path() / ("lark_bench_formats_" + name)).string();
}

// Seconds of every run, keyed as "save csv", "load sqlite" and so on; filled by Record and read by
// PrintRatios once all benchmarks are done.
std::map<std::string, std::vector<double>>& Timings()
{
    static std::map<std::string, std::vector<double>> timings;
    return timings;
}

double Seconds(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The measured seconds become the iteration time under UseManualTime; MB/s is the file's size over
// the seconds, so a 40,000,000-byte file handled in 0.5 s reports 80 MB/s, and loads count the
// bytes of the file they read.
void Record(benchmark::State& state, const std::string& key, double seconds, const std::string& file)
{
    state.SetIterationTime(seconds);
    Timings()[key].push_back(seconds);
    state.counters["MB/s"] = static_cast<double>(fs::file_size(file)) / 1e6 / seconds;
    state.counters["file_MB"] = static_cast<double>(fs::file_size(file)) / 1e6;
}

// Kind 0 is binary, 1 is CSV and anything else JSON; kind also indexes kFormatNames, so both must
// keep the same order.
std::unique_ptr<engine::TqelCustomStreamFormat> MakeFormat(int kind)
{
    switch (kind) {
    case 0:
        return std::make_unique<engine::TqelBinaryFormat>();
    case 1:
        return std::make_unique<engine::TqelCsvFormat>();
    default:
        return std::make_unique<engine::TqelJsonFormat>();
    }
}

const char* kFormatNames[] = {"binary", "csv", "json"};

void BM_EngineSave(benchmark::State& state)
{
    const int kind = static_cast<int>(state.range(0));
    engine::TqelMemTable& table = LoadedTable();
    auto format = MakeFormat(kind);
    const std::string file = TempPath(kFormatNames[kind]);
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        // Each repetition overwrites the same file.
        table.SaveToFileViaFormat(file, format.get());
        // The flush sits inside the timed span, so the engine's save ends durable just as SQLite's
        // commit does.
        engine::FlushFileToDisk(file);
        Record(state, std::string("save ") + kFormatNames[kind], Seconds(start), file);
    }
    state.SetLabel(kFormatNames[kind]);
}

void BM_EngineLoad(benchmark::State& state)
{
    const int kind = static_cast<int>(state.range(0));
    auto format = MakeFormat(kind);
    const std::string file = TempPath(kFormatNames[kind]);
    // When no save has written the file, for example because the save benchmarks were filtered
    // out, it is written once here, untimed.
    if (!fs::exists(file))
        LoadedTable().SaveToFileViaFormat(file, format.get());
    for (auto _ : state) {
        // A fresh table per repetition; defining and opening it happen before the clock starts, so
        // only the load is timed.
        engine::TqelMemTable table;
        DefineW1(table);
        table.Open();
        const auto start = std::chrono::steady_clock::now();
        table.LoadFromFileViaFormat(file, format.get());
        const double seconds = Seconds(start);
        if (table.RecordCount() != N)
            state.SkipWithError("wrong record count");
        Record(state, std::string("load ") + kFormatNames[kind], seconds, file);
    }
    state.SetLabel(kFormatNames[kind]);
}

// A one-column CSV text whose records are all null, each an empty line: the
// time per line stays the same however many lines follow.
void BM_CsvNullLines(benchmark::State& state)
{
    // A header line and then one empty line per record: 16000 lines give 6 + 32000 bytes of text.
    const auto lines = static_cast<int>(state.range(0));
    std::string text = "Name\r\n";
    for (int i = 0; i < lines; ++i)
        text += "\r\n";
    for (auto _ : state) {
        engine::TqelMemTable table;
        table.FieldDefs().Add("Name", db::ftString, 10);
        table.Open();
        rtl::TStringStream stream(text);
        engine::TqelCsvFormat format;
        table.LoadFromStreamViaFormat(stream, &format);
        if (table.RecordCount() != lines)
            state.SkipWithError("wrong record count");
    }
    // Items are counted per line, so the two sizes report a rate per line that can be compared
    // directly.
    state.SetItemsProcessed(state.iterations() * lines);
}

// SQLITE_DONE and SQLITE_ROW are normal results of stepping, so one helper serves open, exec,
// prepare and step.
void Check(int rc, sqlite3* db)
{
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW)
        throw std::runtime_error(sqlite3_errmsg(db));
}

const std::string& SqliteFile() { static const std::string file = TempPath("sqlite.db"); return file; }

void BM_SqliteWrite(benchmark::State& state)
{
    const std::vector<Row>& rows = W1();
    for (auto _ : state) {
        // Deleting the previous file makes every repetition write into a new, empty database;
        // creating the table and preparing the insert stay outside the timed span.
        fs::remove(SqliteFile());
        sqlite3* db = nullptr;
        Check(sqlite3_open_v2(SqliteFile().c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr), db);
        Check(sqlite3_exec(db, "CREATE TABLE t(ID INTEGER, Name TEXT, Category INTEGER, Amount REAL)", nullptr,
                           nullptr, nullptr),
              db);
        sqlite3_stmt* insert = nullptr;
        Check(sqlite3_prepare_v2(db, "INSERT INTO t(ID, Name, Category, Amount) VALUES(?1, ?2, ?3, ?4)", -1, &insert,
                                 nullptr),
              db);
        // The timed span runs from BEGIN to COMMIT, so all million rows go in one transaction.
        const auto start = std::chrono::steady_clock::now();
        Check(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), db);
        for (const Row& row : rows) {
            sqlite3_bind_int(insert, 1, row.id);
            // SQLITE_STATIC works because the strings live in the shared W1 data and the statement
            // is reset before the next bind.
            sqlite3_bind_text(insert, 2, row.name.data(), static_cast<int>(row.name.size()), SQLITE_STATIC);
            sqlite3_bind_int(insert, 3, row.category);
            sqlite3_bind_double(insert, 4, row.amount);
            Check(sqlite3_step(insert), db);
            sqlite3_reset(insert);
        }
        Check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db);
        const double seconds = Seconds(start);
        sqlite3_finalize(insert);
        sqlite3_close(db);
        Record(state, "save sqlite", seconds, SqliteFile());
    }
}

void BM_SqliteRead(benchmark::State& state)
{
    // Reading depends on the file the write benchmark leaves behind, which its registration ahead
    // of this one provides.
    if (!fs::exists(SqliteFile()))
        throw std::runtime_error("run the SQLite write first");
    for (auto _ : state) {
        sqlite3* db = nullptr;
        Check(sqlite3_open_v2(SqliteFile().c_str(), &db, SQLITE_OPEN_READONLY, nullptr), db);
        sqlite3_stmt* select = nullptr;
        Check(sqlite3_prepare_v2(db, "SELECT ID, Name, Category, Amount FROM t", -1, &select, nullptr), db);
        std::vector<Row> rows;
        // The clock starts after open and prepare, and each row is materialised into a Row, as the
        // engine's load builds records.
        const auto start = std::chrono::steady_clock::now();
        while (sqlite3_step(select) == SQLITE_ROW) {
            Row row;
            row.id = sqlite3_column_int(select, 0);
            // The text is fetched before its byte count, so the length belongs to the text just
            // returned.
            row.name.assign(reinterpret_cast<const char*>(sqlite3_column_text(select, 1)),
                            static_cast<std::size_t>(sqlite3_column_bytes(select, 1)));
            row.category = sqlite3_column_int(select, 2);
            row.amount = sqlite3_column_double(select, 3);
            rows.push_back(std::move(row));
        }
        const double seconds = Seconds(start);
        sqlite3_finalize(select);
        sqlite3_close(db);
        if (rows.size() != static_cast<std::size_t>(N))
            state.SkipWithError("wrong row count");
        Record(state, "load sqlite", seconds, SqliteFile());
    }
}

// Interleaved: SQLite, then the engine's three formats, for each direction.
BENCHMARK(BM_SqliteWrite)->Iterations(1)->Repetitions(5)->UseManualTime()->Unit(benchmark::kMillisecond);
// DenseRange(0, 2) runs the three formats; one iteration and five repetitions give five timed runs
// per key for the medians.
BENCHMARK(BM_EngineSave)->DenseRange(0, 2)->Iterations(1)->Repetitions(5)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqliteRead)->Iterations(1)->Repetitions(5)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EngineLoad)->DenseRange(0, 2)->Iterations(1)->Repetitions(5)->UseManualTime()->Unit(benchmark::kMillisecond);
// Left to automatic iterations; the two sizes, five-fold apart, show whether the time per null
// line stays constant.
BENCHMARK(BM_CsvNullLines)->Arg(16000)->Arg(80000)->Unit(benchmark::kMillisecond);

// Picks index size/2: the middle of five values, or the upper of the two middle values for an even
// count.
double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void PrintRatios()
{
    std::printf("\n%-14s %10s %16s\n", "run", "median ms", "time vs sqlite");
    for (const char* direction : {"save", "load"}) {
        // A direction whose SQLite run is missing is skipped, as there is no base to divide by.
        const auto sqlite = Timings().find(std::string(direction) + " sqlite");
        if (sqlite == Timings().end())
            continue;
        const double base = Median(sqlite->second);
        for (const auto& [key, values] : Timings())
            if (key.rfind(direction, 0) == 0)
                std::printf("%-14s %10.1f %15.2fx\n", key.c_str(), Median(values) * 1e3, Median(values) / base);
    }
}

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    // Generating the data and filling the table before any benchmark keeps both costs out of the
    // first timed repetition.
    W1();
    LoadedTable();
    benchmark::RunSpecifiedBenchmarks();
    PrintRatios();
    for (const char* name : {"binary", "csv", "json", "sqlite.db"})
        fs::remove(TempPath(name));
    benchmark::Shutdown();
    return 0;
}
