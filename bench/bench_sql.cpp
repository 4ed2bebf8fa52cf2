// SQL over memory tables beside the same statements on native SQLite tables,
// on the standard workloads' million records, in one process and over one
// SQLite connection: the memory tables "t" and "d" are virtual tables of the
// memory-table module, the native "nt" and "nd" ordinary tables of the
// ":memory:" database with the same indexes.
//
// Each workload is a prepared statement run the way a C++ programmer runs
// one (bind, step, reset); repetitions of the two systems are interleaved,
// the median of each is reported with memory / native, and every
// repetition's result is checked (the two systems must agree). The query
// plans are printed so that the indexes in use can be seen.
//
//   build-bench/bench/bench_sql [--reps N] [--only workload]

#include "bench/W1Records.h"
#include "engine/qelMemTable.h"
#include "engine/sql/LocalSql.h"

#include <malloc.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace lark;

// Loads one record set into two memory tables registered with a local SQL object, and into native
// tables created on that object's own SQLite connection, then times each workload's statement on
// both. Workloads() draws its keys and range starts once and captures them in the run lambdas, so
// both systems get the same inputs in every repetition. On() turns one SQL text into its native or
// memory form. main prepares both forms, alternates them within each repetition, compares every
// Check with the first native result, and prints the medians and then the plans.
constexpr int N = 1'000'000;
constexpr int PointLookups = 200'000;
constexpr int RangeCounts = 2'000;
constexpr int RangeWidth = 10'000;
constexpr int DimensionRows = 1'000;

// Prepares on construction and throws with the connection's message on failure; finalizes on
// destruction. Copying is deleted so each statement is finalized once, and operator* hands the raw
// handle to sqlite3 calls.
class Statement {
public:
    Statement(sqlite3* db, const std::string& sql)
    {
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &FStatement, nullptr) != SQLITE_OK)
            throw std::runtime_error(sqlite3_errmsg(db));
    }
    ~Statement() { sqlite3_finalize(FStatement); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    sqlite3_stmt* operator*() const { return FStatement; }

private:
    sqlite3_stmt* FStatement = nullptr;
};

// Runs SQL whose rows are not wanted. On failure it copies SQLite's message before freeing it (a
// null message becomes "error") and throws with the failing SQL appended.
void Exec(sqlite3* db, const std::string& sql)
{
    char* error = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
        const std::string message = error != nullptr ? error : "error";
        sqlite3_free(error);
        throw std::runtime_error(message + " in " + sql);
    }
}

// What a workload's run gives back; both systems must give the same.
struct Check {
    std::int64_t count = 0;
    double sum = 0;
    bool operator==(const Check& other) const
    {
        // Counts must match exactly, but sums only within a relative 1e-9 of this side's sum, at
        // least 1e-9 absolute, because floating sums depend on the order rows are added: a sum of
        // 2e6 tolerates a difference of 0.002.
        return count == other.count && std::fabs(sum - other.sum) <= 1e-9 * std::max(1.0, std::fabs(sum));
    }
};

struct Workload {
    std::string name;
    std::string sql; // "{t}" and "{d}" name the tables
    // Each run leaves its statement reset, so the same prepared statement can run again in the
    // next repetition.
    std::function<Check(sqlite3_stmt*)> run;
};

// Only braced names are replaced, so aliases such as "FROM {t} t" stay as written: natively "{t}"
// becomes "nt", for memory "t". The search restarts from the front each time, which ends because
// replacements contain no braces.
std::string On(std::string sql, bool native)
{
    for (const char* table : {"t", "d"}) {
        const std::string from = std::string("{") + table + "}";
        for (std::size_t at; (at = sql.find(from)) != std::string::npos;)
            sql.replace(at, from.size(), native ? std::string("n") + table : table);
    }
    return sql;
}

std::vector<std::string> Plan(sqlite3* db, const std::string& sql)
{
    Statement statement(db, "EXPLAIN QUERY PLAN " + sql);
    std::vector<std::string> lines;
    while (sqlite3_step(*statement) == SQLITE_ROW)
        lines.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(*statement, 3)));
    return lines;
}

// Indexes are added only after every record is posted, so they are built once over all rows
// instead of being kept up by each Post. The dimension table's Id index is the unique one.
void LoadMemoryTables(engine::TqelMemTable& t, engine::TqelMemTable& d, const std::vector<bench::W1Record>& records)
{
    t.FieldDefs().Add("ID", db::ftInteger);
    t.FieldDefs().Add("Name", db::ftString, 20);
    t.FieldDefs().Add("Category", db::ftInteger);
    t.FieldDefs().Add("Amount", db::ftFloat);
    t.Open();
    db::TField* id = t.FieldByName("ID");
    db::TField* name = t.FieldByName("Name");
    db::TField* category = t.FieldByName("Category");
    db::TField* amount = t.FieldByName("Amount");
    for (const bench::W1Record& r : records) {
        t.Append();
        id->SetAsInteger(r.id);
        name->SetAsString(r.name);
        category->SetAsInteger(r.category);
        amount->SetAsFloat(r.amount);
        t.Post();
    }
    t.AddIndex("ix_id", "ID", {});
    t.AddIndex("ix_cat", "Category", {});
    d.FieldDefs().Add("Id", db::ftInteger);
    d.FieldDefs().Add("Label", db::ftString, 20);
    d.FieldDefs().Add("Weight", db::ftFloat);
    d.Open();
    for (int i = 0; i < DimensionRows; ++i)
        d.AppendRecord({rtl::Variant(i), rtl::Variant("L" + std::to_string(i)), rtl::Variant(i % 7 + 0.5)});
    d.AddIndex2("ux_d_id", "Id", {engine::mtcoUnique});
}

void LoadNativeTables(sqlite3* db, const std::vector<bench::W1Record>& records)
{
    Exec(db, "CREATE TABLE nt(ID INTEGER, Name TEXT, Category INTEGER, Amount REAL)");
    // One transaction around the inserts keeps SQLite from committing each row on its own.
    Exec(db, "BEGIN");
    {
        Statement insert(db, "INSERT INTO nt(ID, Name, Category, Amount) VALUES(?1, ?2, ?3, ?4)");
        for (const bench::W1Record& r : records) {
            sqlite3_bind_int(*insert, 1, r.id);
            // SQLITE_STATIC is enough because records outlives every step of this statement.
            sqlite3_bind_text(*insert, 2, r.name.c_str(), static_cast<int>(r.name.size()), SQLITE_STATIC);
            sqlite3_bind_int(*insert, 3, r.category);
            sqlite3_bind_double(*insert, 4, r.amount);
            sqlite3_step(*insert);
            sqlite3_reset(*insert);
        }
    }
    Exec(db, "COMMIT");
    // As on the memory side, the indexes are created once the data is in.
    Exec(db, "CREATE INDEX nix_id ON nt(ID)");
    Exec(db, "CREATE INDEX nix_cat ON nt(Category)");
    Exec(db, "CREATE TABLE nd(Id INTEGER, Label TEXT, Weight REAL)");
    for (int i = 0; i < DimensionRows; ++i)
        Exec(db, "INSERT INTO nd VALUES(" + std::to_string(i) + ", 'L" + std::to_string(i) + "', " +
                     std::to_string(i % 7 + 0.5) + ")");
    Exec(db, "CREATE UNIQUE INDEX nux_d_id ON nd(Id)");
}

// Steps through groups of (key, sum, count).
Check SumGroups(sqlite3_stmt* s)
{
    Check check;
    while (sqlite3_step(s) == SQLITE_ROW) {
        // Column 0, the group key, is not read: groups are compared only through totals, and the
        // summed counts equal the number of records scanned.
        check.sum += sqlite3_column_double(s, 1);
        check.count += sqlite3_column_int64(s, 2);
    }
    sqlite3_reset(s);
    return check;
}

std::vector<Workload> Workloads()
{
    // Keys and range starts come from one seeded generator in turn, so the starts depend on how
    // many keys were drawn first.
    std::vector<int> keys(PointLookups);
    bench::SplitMix64 random(1004);
    for (int& key : keys)
        key = static_cast<int>(random.Below(N));
    std::vector<int> starts(RangeCounts);
    for (int& start : starts)
        start = static_cast<int>(random.Below(N - RangeWidth));
    return {
        {"point_lookup", "SELECT Name FROM {t} WHERE ID = ?1",
         [keys](sqlite3_stmt* s) {
             Check check;
             for (int key : keys) {
                 sqlite3_bind_int(s, 1, key);
                 if (sqlite3_step(s) == SQLITE_ROW) {
                     const auto* name = sqlite3_column_text(s, 0);
                     // Mixing the name's length and first byte makes both systems return the same
                     // name, not merely find a row; a key with no row adds nothing.
                     check.count += sqlite3_column_bytes(s, 0) + name[0];
                 }
                 sqlite3_reset(s);
             }
             return check;
         }},
        {"range_count", "SELECT COUNT(*) FROM {t} WHERE ID BETWEEN ?1 AND ?2",
         [starts](sqlite3_stmt* s) {
             Check check;
             for (int start : starts) {
                 sqlite3_bind_int(s, 1, start);
                 // Bounds are inclusive: start 5000 covers IDs 5000 to 14999, RangeWidth values.
                 sqlite3_bind_int(s, 2, start + RangeWidth - 1);
                 sqlite3_step(s);
                 check.count += sqlite3_column_int64(s, 0);
                 sqlite3_reset(s);
             }
             return check;
         }},
        {"join_dimension", "SELECT COUNT(*), SUM(t.Amount * d.Weight) FROM {t} t JOIN {d} d ON d.Id = t.Category",
         [](sqlite3_stmt* s) {
             Check check;
             // The aggregate yields exactly one row, so a single step reads it.
             sqlite3_step(s);
             check.count = sqlite3_column_int64(s, 0);
             check.sum = sqlite3_column_double(s, 1);
             sqlite3_reset(s);
             return check;
         }},
        {"group_by", "SELECT Category, SUM(Amount), COUNT(*) FROM {t} GROUP BY Category", SumGroups},
        // No index gives this order: both scan every record and sort.
        {"group_by_scan", "SELECT Category % 10, SUM(Amount), COUNT(*) FROM {t} GROUP BY 1", SumGroups},
    };
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    // Picks the upper middle for even counts: of 4 values, index 2, the third smallest.
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    int reps = 5;
    std::string only;
    // Stopping at argc - 1 ignores a flag given last without a value; unknown arguments are
    // skipped. atoi on a non-number gives 0, which becomes 1 repetition.
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--reps") == 0)
            reps = std::max(1, std::atoi(argv[i + 1]));
        else if (std::strcmp(argv[i], "--only") == 0)
            only = argv[i + 1];
    }
    try {
        const std::vector<bench::W1Record> records = bench::GenerateW1(N);
        engine::TqelMemTable t;
        engine::TqelMemTable d;
        LoadMemoryTables(t, d, records);
        engine::TqelLocalSql sql;
        sql.RegisterTable(&t, "t");
        sql.RegisterTable(&d, "d");
        // The native tables go on the same connection the memory tables are registered with, so
        // one handle prepares both forms.
        sqlite3* db = sql.Connection().Handle();
        LoadNativeTables(db, records);
        // The steady-heap regime of the standard workloads.
        mallopt(M_MMAP_MAX, 0);
        mallopt(M_TRIM_THRESHOLD, INT_MAX);

        std::printf("| workload | native ms | memory ms | memory / native |\n|---|---:|---:|---:|\n");
        std::vector<std::string> plans;
        // Workloads() runs once here; the --only filter skips the rest before anything is
        // prepared.
        for (const Workload& workload : Workloads()) {
            if (!only.empty() && workload.name != only)
                continue;
            // Both statements are prepared before timing, so preparation is not measured.
            Statement native(db, On(workload.sql, true));
            Statement memory(db, On(workload.sql, false));
            std::vector<double> nativeMs;
            std::vector<double> memoryMs;
            Check expected;
            for (int rep = 0; rep < reps; ++rep) {
                // Native runs first in each repetition; its rep-0 result is the reference for
                // every later run, including rep 0 on memory.
                for (const bool isNative : {true, false}) {
                    const auto start = std::chrono::steady_clock::now();
                    const Check check = workload.run(isNative ? *native : *memory);
                    const double ms =
                        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
                    (isNative ? nativeMs : memoryMs).push_back(ms);
                    if (rep == 0 && isNative)
                        expected = check;
                    else if (!(check == expected))
                        throw std::runtime_error(workload.name + ": results differ (" + std::to_string(check.count) +
                                                 " / " + std::to_string(expected.count) + ")");
                }
            }
            std::printf("| %s | %.2f | %.2f | %.2f |\n", workload.name.c_str(), Median(nativeMs), Median(memoryMs),
                        Median(memoryMs) / Median(nativeMs));
            // Flushing keeps each finished row visible even if a later workload throws.
            std::fflush(stdout);
            // Plans are collected after timing and printed after the table, so the markdown rows
            // stay together.
            for (const bool isNative : {true, false})
                for (const std::string& line : Plan(db, On(workload.sql, isNative)))
                    plans.push_back(workload.name + (isNative ? " native: " : " memory: ") + line);
        }
        std::printf("\nEXPLAIN QUERY PLAN\n");
        for (const std::string& line : plans)
            std::printf("  %s\n", line.c_str());
    } catch (const std::exception& error) {
        // Any failure while loading, preparing or comparing ends here with exit status 1.
        std::fprintf(stderr, "bench_sql: %s\n", error.what());
        return 1;
    }
    return 0;
}
