// Copying the million W1 records between the memory table and real
// databases: LoadFromDataSet from an SQLite file and from PostgreSQL, and
// SaveToDataSet back into an empty table, with each time split between the
// database side (the driver and its query dataset) and the engine.
//
//   build/bench/bench_copy [--rows N] [--reps N] [--save-reps N]
//
// Load: "open" runs the query and holds its rows (driver); "walk" reads every
// field of every row as the copy reads them (driver); "load" is
// LoadFromDataSet from the open query. Engine share = load - walk.
// Save: "save" is SaveToDataSet into an empty table inside one transaction;
// "read" walks the memory table reading every field (engine). Driver share
// = save - read. Medians of the repetitions; "raw" is the native client
// stepping the same SELECT, the floor of any driver.
//
// Memory regime: the steady heap of the workloads benchmark (workloads.md).
// Freed memory stays with the process, so from the second repetition on
// neither side pays the kernel for faulting in and zeroing fresh pages; the
// first repetition does, and the medians leave it out.

#include "bench/W1Records.h"
#include "engine/qelMemTable.h"
#include "platform/sql/PgConnection.h"
#include "platform/sql/SQLiteConnection.h"
#include "platform/sql/SqlQuery.h"
#include "tests/platform/sql/PgServer.h"

#include <libpq-fe.h>
#include <malloc.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace {

using namespace lark;
using Clock = std::chrono::steady_clock;

using bench::GenerateW1;
using Record = bench::W1Record;

double Seconds(const std::function<void()>& work)
{
    const auto start = Clock::now();
    work();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Reads every field the way the copy does; the sum keeps the work alive.
std::int64_t ReadAllFields(db::TDataSet& dataset)
{
    std::int64_t check = 0;
    for (dataset.First(); !dataset.Eof(); dataset.Next())
        for (db::TField* field : dataset.Fields()) {
            const rtl::Variant value = field->AsVariant();
            check += value.IsNull() ? 0 : 1;
        }
    return check;
}

struct Timings {
    std::vector<double> open, walk, load, raw, save, read;
};

void Report(const char* database, const Timings& t, int rows)
{
    const double open = Median(t.open), walk = Median(t.walk), load = Median(t.load);
    const double driverLoad = open + walk;
    const double engineLoad = std::max(load - walk, 0.0);
    std::printf("\n%s, %d rows\n", database, rows);
    std::printf("  raw client SELECT          %8.3f s\n", Median(t.raw));
    std::printf("  LoadFromDataSet total      %8.3f s  (open %.3f + load %.3f)\n", open + load, open, load);
    std::printf("    driver (open + walk)     %8.3f s  %5.1f %%\n", driverLoad, 100 * driverLoad / (open + load));
    std::printf("    engine (load - walk)     %8.3f s  %5.1f %%   engine/driver %.2f\n", engineLoad,
                100 * engineLoad / (open + load), engineLoad / driverLoad);
    if (t.save.empty())
        return;
    const double save = Median(t.save), read = Median(t.read);
    std::printf("  SaveToDataSet total        %8.3f s  (%zu reps)\n", save, t.save.size());
    std::printf("    driver (save - read)     %8.3f s  %5.1f %%\n", save - read, 100 * (save - read) / save);
    std::printf("    engine (read)            %8.3f s  %5.1f %%   engine/driver %.2f\n", read, 100 * read / save,
                read / (save - read));
}

void Fail(const std::string& message)
{
    std::fprintf(stderr, "bench_copy: %s\n", message.c_str());
    std::exit(1);
}

// One round: load from `source` `reps` times, then save into `target`.
void Measure(sql::TSqlConnection& connection, const std::function<double()>& rawSelect,
             const std::function<void()>& emptyTarget, int reps, int saveReps, Timings& timings)
{
    for (int rep = 0; rep < reps; ++rep) {
        timings.raw.push_back(rawSelect());
        sql::TSqlQuery source;
        source.SetConnection(&connection);
        source.SetSQL("SELECT ID, Name, Category, Amount FROM t");
        timings.open.push_back(Seconds([&] { source.Open(); }));
        std::int64_t check = 0;
        timings.walk.push_back(Seconds([&] { check = ReadAllFields(source); }));
        engine::TqelMemTable table;
        timings.load.push_back(Seconds([&] { table.LoadFromDataSet(&source, {engine::mtcpoStructure}, ""); }));
        if (table.RecordCount() != source.RecordCount() || check != 4LL * source.RecordCount())
            Fail("load check failed");
        if (rep >= saveReps)
            continue;
        timings.read.push_back(Seconds([&] { check = ReadAllFields(table); }));
        emptyTarget();
        sql::TSqlQuery target;
        target.SetConnection(&connection);
        target.SetSQL("SELECT ID, Name, Category, Amount FROM t2");
        target.Open();
        timings.save.push_back(Seconds([&] {
            connection.StartTransaction();
            table.SaveToDataSet(&target, {}, "");
            connection.Commit();
        }));
        if (table.SaveCount() != table.RecordCount() || target.RecordCount() != table.RecordCount())
            Fail("save check failed");
    }
}

void RunSQLite(const std::vector<Record>& records, int reps, int saveReps)
{
    const std::filesystem::path file = std::filesystem::temp_directory_path() / "lark_bench_copy.db";
    std::filesystem::remove(file);
    sqlite3* handle = nullptr;
    sqlite3_open(file.c_str(), &handle);
    const auto exec = [&](const char* sql) {
        if (sqlite3_exec(handle, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
            Fail(sqlite3_errmsg(handle));
    };
    exec("CREATE TABLE t(ID INTEGER, Name VARCHAR(20), Category INTEGER, Amount REAL)");
    exec("CREATE TABLE t2(ID INTEGER, Name VARCHAR(20), Category INTEGER, Amount REAL)");
    exec("BEGIN");
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(handle, "INSERT INTO t VALUES(?1, ?2, ?3, ?4)", -1, &insert, nullptr);
    for (const Record& r : records) {
        sqlite3_bind_int(insert, 1, r.id);
        sqlite3_bind_text(insert, 2, r.name.data(), static_cast<int>(r.name.size()), SQLITE_STATIC);
        sqlite3_bind_int(insert, 3, r.category);
        sqlite3_bind_double(insert, 4, r.amount);
        sqlite3_step(insert);
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    exec("COMMIT");

    const auto raw = [&] {
        return Seconds([&] {
            sqlite3_stmt* select = nullptr;
            sqlite3_prepare_v2(handle, "SELECT ID, Name, Category, Amount FROM t", -1, &select, nullptr);
            std::int64_t sum = 0;
            while (sqlite3_step(select) == SQLITE_ROW)
                sum += sqlite3_column_int64(select, 0) + sqlite3_column_bytes(select, 1);
            sqlite3_finalize(select);
            if (sum == 0)
                Fail("raw check failed");
        });
    };
    sql::TSQLiteConnection connection;
    connection.SetFileName(file.string());
    connection.Open();
    Timings timings;
    Measure(connection, raw, [&] { exec("DELETE FROM t2"); }, reps, saveReps, timings);
    connection.Close();
    sqlite3_close(handle);
    std::filesystem::remove(file);
    Report("SQLite file", timings, static_cast<int>(records.size()));
}

void RunPostgreSQL(const std::vector<Record>& records, int reps, int saveReps)
{
    sql::testing::PgServer& server = sql::testing::PgServer::Instance();
    if (!server.Problem().empty()) {
        std::printf("\nPostgreSQL skipped: %s\n", server.Problem().c_str());
        return;
    }
    PGconn* plain = PQconnectdb(server.ConnectionString().c_str());
    const auto exec = [&](const char* sql) {
        PGresult* result = PQexec(plain, sql);
        const ExecStatusType status = PQresultStatus(result);
        if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK && status != PGRES_COPY_IN)
            Fail(PQresultErrorMessage(result));
        PQclear(result);
    };
    exec("CREATE TABLE t(ID integer, Name varchar(20), Category integer, Amount double precision)");
    exec("CREATE TABLE t2(ID integer, Name varchar(20), Category integer, Amount double precision)");
    exec("COPY t FROM STDIN");
    std::string chunk;
    char line[96];
    for (const Record& r : records) {
        std::snprintf(line, sizeof line, "%d\t%s\t%d\t%.17g\n", r.id, r.name.c_str(), r.category, r.amount);
        chunk += line;
        if (chunk.size() > (1 << 20)) {
            PQputCopyData(plain, chunk.data(), static_cast<int>(chunk.size()));
            chunk.clear();
        }
    }
    PQputCopyData(plain, chunk.data(), static_cast<int>(chunk.size()));
    PQputCopyEnd(plain, nullptr);
    PQclear(PQgetResult(plain));
    exec("ANALYZE t");

    const auto raw = [&] {
        return Seconds([&] {
            PQsendQuery(plain, "SELECT ID, Name, Category, Amount FROM t");
            PQsetSingleRowMode(plain);
            std::int64_t sum = 0;
            while (PGresult* result = PQgetResult(plain)) {
                if (PQresultStatus(result) == PGRES_SINGLE_TUPLE)
                    sum += std::atoi(PQgetvalue(result, 0, 0)) + PQgetlength(result, 0, 1);
                PQclear(result);
            }
            if (sum == 0)
                Fail("raw check failed");
        });
    };
    sql::TPgConnection connection;
    connection.SetConnectionString(server.ConnectionString());
    connection.Open();
    Timings timings;
    Measure(connection, raw, [&] { exec("TRUNCATE t2"); }, reps, saveReps, timings);
    connection.Close();
    PQfinish(plain);
    Report("PostgreSQL (Unix socket)", timings, static_cast<int>(records.size()));
}

} // namespace

int main(int argc, char** argv)
{
    int rows = 1'000'000;
    int reps = 5;
    int saveReps = 3;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        const int value = std::atoi(argv[i + 1]);
        if (option == "--rows")
            rows = value;
        else if (option == "--reps")
            reps = value;
        else if (option == "--save-reps")
            saveReps = value;
    }
    saveReps = std::min(saveReps, reps);
    const std::vector<Record> records = GenerateW1(rows);
    if (rows == 1'000'000 && (records[0].id != 992795 || records[0].name != "NRUKOLWMGJLFUPHLNZ"))
        Fail("W1 generation does not match its reference values");
    mallopt(M_MMAP_MAX, 0);
    mallopt(M_TRIM_THRESHOLD, INT_MAX);
    try {
        RunSQLite(records, reps, saveReps);
        RunPostgreSQL(records, reps, saveReps);
    } catch (const std::exception& error) {
        Fail(error.what());
    }
    return 0;
}
