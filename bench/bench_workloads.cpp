// The standard workloads: seven fixed tasks over a million generated records,
// each done by the engine through its public interface, by an SQLite
// ":memory:" database used the way a C++ programmer would, and by plain C++
// containers (the floor any engine can reach), in one process.
//
// Repetitions of the systems are interleaved (sqlite 1, engine 1, raw 1,
// sqlite 2, ...) and the median of each is reported; every repetition's
// result is checked against the known values, and a mismatch fails the run.
// The closing table gives each system's time over SQLite's from the same run:
// absolute times on a shared machine swing far more than these ratios.
//
// Memory regime: W1_append runs every repetition in a freshly forked child
// with the allocator's defaults (the heap has never held a table, every page
// is faulted in). After it the process keeps every page it gets
// (M_MMAP_MAX 0, M_TRIM_THRESHOLD max), so the other workloads measure CPU
// work rather than the kernel's page faults.
//
//   build/bench/bench_workloads [--reps N] [--only W2,W3] [--systems engine]

#include "bench/W1Records.h"
#include "engine/core/Common.h"
#include "engine/index/Index.h"
#include "engine/qelMemTable.h"

#include <malloc.h>
#include <sqlite3.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace lark;

// Number of generated records. Most engine and SQLite tables here hold N rows, and the per-record
// memory figures divide by N.
constexpr int N = 1'000'000;
// W3 appends only the first 200,000 generated records, so its rank checks work on that prefix and
// not on the whole data set.
constexpr int W3Inserts = 200'000;
// Number of random ID lookups in W4. The keys are drawn once in Generate and reused by every
// system and every repetition.
constexpr int W4Lookups = 200'000;

// ---- Data ---------------------------------------------------------------------

using bench::SplitMix64;

// 40 bytes, the name inline, NUL-terminated and NUL-padded.
struct Rec {
    // The layout is 4 + 4 + 8 + 21 = 37 bytes, padded to 40 so that the double keeps its 8-byte
    // alignment. The static_assert below fixes this size, because the raw sides memcpy whole Recs.
    std::int32_t id;
    std::int32_t category;
    double amount;
    // Holds 20 characters plus the terminator. This matches the 20-character Name field that
    // EngineTable declares.
    char name[21];
};
static_assert(sizeof(Rec) == 40);

struct Data {
    // The fixed-layout copy that the SQLite and raw sides read. SQLite binds name straight from
    // here without copying it.
    std::vector<Rec> recs;
    std::vector<std::string> names; // the same names as a caller of the engine holds them
    // Each key is below N. W4 expects all 200,000 lookups to find a row.
    std::vector<std::int32_t> lookupKeys;
};

Data Generate()
{
    // Converts the generator's records into the fixed Rec layout and also keeps each name as a
    // std::string for the engine's SetAsString and Variant calls.
    Data data;
    const std::vector<bench::W1Record> records = bench::GenerateW1(N);
    data.recs.resize(N);
    data.names.resize(N);
    for (std::size_t i = 0; i < N; ++i) {
        Rec& r = data.recs[i];
        // Zeroing first makes the name's trailing bytes and the struct padding all NUL. The memcpy
        // below copies the name without its terminator and relies on this zeroing, so each
        // generated name must have at most 20 bytes.
        std::memset(&r, 0, sizeof r);
        r.id = records[i].id;
        std::memcpy(r.name, records[i].name.data(), records[i].name.size());
        r.category = records[i].category;
        r.amount = records[i].amount;
        data.names[i] = records[i].name;
    }
    // A separate generator with its own seed draws the lookup keys. The keys are therefore the
    // same on every run and do not depend on how many values record generation consumed.
    SplitMix64 keys(1004);
    data.lookupKeys.resize(W4Lookups);
    for (std::int32_t& key : data.lookupKeys)
        key = static_cast<std::int32_t>(keys.Below(N));
    return data;
}

// The generator against the published reference values: a different data set
// would make every check below meaningless.
void VerifyData(const Data& data)
{
    struct Expected {
        std::size_t index;
        std::int32_t id;
        const char* name;
        std::int32_t category;
        double amount;
    };
    // Spot values for the first, second and last record. The amount is compared with an absolute
    // tolerance of 1e-9, not for exact equality.
    const Expected expected[] = {{0, 992795, "NRUKOLWMGJLFUPHLNZ", 84, 491.19574208291749},
                                 {1, 408181, "TOBCAQAZVYFLQMUPLHFG", 39, 143.94443905646904},
                                 {999999, 275413, "AAVLLCISGGQQCCXPIHT", 38, 970.04525557756767}};
    for (const Expected& e : expected) {
        const Rec& r = data.recs[e.index];
        if (r.id != e.id || std::strcmp(r.name, e.name) != 0 || r.category != e.category ||
            std::fabs(r.amount - e.amount) > 1e-9)
            throw std::runtime_error("generated record " + std::to_string(e.index) + " differs from the reference");
    }
    // Two whole-data counts back the three spot checks: names beginning with 'A' (the W5 filter
    // depends on them) and one-character names (name[1] is the terminator).
    const auto startsWithA = std::count_if(data.recs.begin(), data.recs.end(), [](const Rec& r) { return r.name[0] == 'A'; });
    const auto oneLetter = std::count_if(data.recs.begin(), data.recs.end(), [](const Rec& r) { return r.name[1] == 0; });
    if (startsWithA != 38510 || oneLetter != 50050)
        throw std::runtime_error("generated names differ from the reference");
}

// ---- Checks -----------------------------------------------------------------

// What a repetition produced: exact integers and floating sums (compared with
// a relative tolerance of 1e-9).
struct Check {
    std::vector<std::int64_t> exact;
    std::vector<double> approx;

    // Integers must match exactly, and so must the lengths of both vectors. Each double may differ
    // by 1e-9 times max(1, |expected|). For example, the W7 expected total 500,102,386.0173 allows
    // about ±0.50, while an expected value of 0.3 allows only 1e-9.
    bool Matches(const Check& expected) const
    {
        if (exact != expected.exact || approx.size() != expected.approx.size())
            return false;
        for (std::size_t i = 0; i < approx.size(); ++i)
            if (std::fabs(approx[i] - expected.approx[i]) > 1e-9 * std::max(1.0, std::fabs(expected.approx[i])))
                return false;
        return true;
    }
    std::string Describe() const
    {
        std::ostringstream out;
        // 17 significant digits print each double closely enough that a failure message shows the
        // exact value that differed.
        out.precision(17);
        for (std::int64_t v : exact)
            out << v << ' ';
        for (double v : approx)
            out << v << ' ';
        return out.str();
    }
};

// The rank checks print a name as its length and first and last bytes.
std::vector<std::int64_t> NameCheck(const std::string& name)
{
    // An empty name maps to {0, 0, 0}. The raw W2 side passes "" when its order check fails, which
    // forces a mismatch.
    if (name.empty())
        return {0, 0, 0};
    // The bytes are widened through unsigned char so that they stay in 0..255. For example,
    // "MZZKMOKUP" gives {9, 77, 80}.
    return {static_cast<std::int64_t>(name.size()), static_cast<unsigned char>(name.front()),
            static_cast<unsigned char>(name.back())};
}

// The order-sensitive hash of the (Category, Name) sequence in W6 that does
// not depend on the order of ties.
struct SortHash {
    // Start value of the running hash. Each row folds in with xor, then a multiply, so the same
    // rows in a different order give a different h.
    std::uint64_t h = 14695981039346656037ull;
    std::int64_t rows = 0;
    std::int64_t idSum = 0;
    // Rows that tie on (Category, Name) produce the same v, so swapping them leaves h unchanged.
    // idSum is independent of order and shows whether the right set of rows arrived. name[length -
    // 1] requires a length of at least 1.
    void Add(std::int64_t id, std::int64_t category, const char* name, std::size_t length)
    {
        // The mix uses the category, the name's length and its first and last bytes. Two names of
        // the same length with the same first and last bytes can contribute equally.
        const std::uint64_t v = static_cast<std::uint64_t>(category) * 1000003u + length * 131u +
                                static_cast<unsigned char>(name[0]) +
                                7u * static_cast<unsigned char>(name[length - 1]);
        h = (h ^ v) * 1099511628211ull;
        ++rows;
        idSum += id;
    }
    // The cast keeps the 64 hash bits as they are, which may produce a negative int64. W6's
    // expected value is written the same way, as a high and a low 32-bit half.
    Check Result() const { return {{rows, static_cast<std::int64_t>(h), idSum}, {}}; }
};

struct GroupSums {
    // One slot per category, indexed directly by the category value, so every category must lie in
    // 0..99. The SQLite and engine sides write through at(), which throws on anything else.
    std::array<double, 100> sum{};
    std::array<std::int64_t, 100> count{};
    Check Result() const
    {
        // Summarizes the 100 groups as totals plus the first and last group. The total count must
        // come to N.
        std::int64_t total = 0;
        double totalSum = 0;
        for (std::size_t c = 0; c < 100; ++c) {
            total += count[c];
            totalSum += sum[c];
        }
        return {{total, count[0], count[99]}, {totalSum, sum[0], sum[99]}};
    }
};

// Equals N·(N−1)/2 = 999,999 × 1,000,000 / 2, the sum 0 + 1 + … + 999,999. A load that has each ID
// from 0 to N−1 exactly once produces it.
const std::int64_t IdSum = 499'999'500'000;

// ---- Measurement -------------------------------------------------------------

double Now()
{
    // Milliseconds on the monotonic clock. Only differences between two calls are used.
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

long MinorFaults()
{
    // Minor faults are page faults served without I/O. The count covers the whole process and is
    // read before and after each timed run.
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

// A line of /proc/self/status in kB, as bytes.
long StatusBytes(const char* key)
{
    // For example, a line "VmRSS:   123456 kB" gives 123456 × 1024 = 126,418,944. atol skips the
    // spaces and stops at " kB". A key that never appears gives 0.
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::size_t keyLength = std::strlen(key);
    while (std::getline(status, line))
        if (line.compare(0, keyLength, key) == 0 && line.size() > keyLength && line[keyLength] == ':')
            return std::atol(line.c_str() + keyLength + 1) * 1024;
    return 0;
}

void ResetPeakRss()
{
    // On Linux, writing "5" here resets the peak RSS (VmHWM) to the current RSS, so a later VmHWM
    // reading covers only what follows.
    std::ofstream("/proc/self/clear_refs") << "5";
}

void PageFaultProbe()
{
    // 64 MiB is touched one page at a time, so each write should take exactly one fault. With
    // 4096-byte pages that is 16,384 faults, and the printed figure is the time divided by that
    // count.
    constexpr std::size_t bytes = 64u << 20;
    const long page = sysconf(_SC_PAGESIZE);
    void* memory = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED)
        return;
    // The volatile writes cannot be removed by the compiler, so every page is really faulted in.
    auto* bytesAt = static_cast<volatile char*>(memory);
    const double start = Now();
    for (std::size_t at = 0; at < bytes; at += static_cast<std::size_t>(page))
        bytesAt[at] = 1;
    const double elapsed = Now() - start;
    munmap(memory, bytes);
    std::fprintf(stderr, "# page-fault probe: %.2f us per %ld-byte page (64 MiB touched page by page)\n",
                 elapsed * 1000.0 / static_cast<double>(bytes / static_cast<std::size_t>(page)), page);
}

// ---- SQLite ------------------------------------------------------------------

void Exec(sqlite3* db, const char* sql)
{
    // sqlite3_exec allocates the message. It is copied into a std::string before sqlite3_free and
    // before the throw.
    char* error = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
        const std::string message = error != nullptr ? error : "sqlite error";
        sqlite3_free(error);
        throw std::runtime_error(std::string(sql) + ": " + message);
    }
}

// Owns one prepared statement and finalizes it on scope exit, including when an exception unwinds.
// Copying is deleted so that the handle is finalized only once.
class Statement {
public:
    Statement(sqlite3* db, const char* sql)
    {
        if (sqlite3_prepare_v2(db, sql, -1, &FStmt, nullptr) != SQLITE_OK)
            throw std::runtime_error(std::string(sql) + ": " + sqlite3_errmsg(db));
    }
    ~Statement() { sqlite3_finalize(FStmt); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    // Gives the raw handle for the sqlite3_* calls, so a Statement s is used as *s.
    sqlite3_stmt* operator*() const { return FStmt; }

private:
    sqlite3_stmt* FStmt = nullptr;
};

struct SqliteDb {
    // Each SqliteDb opens its own private ":memory:" database. Destroying it frees the whole
    // table, which is how the W1 and W3 sides start empty every repetition.
    sqlite3* db = nullptr;
    SqliteDb()
    {
        if (sqlite3_open_v2(":memory:", &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK)
            throw std::runtime_error("cannot open an SQLite memory database");
        // The column order matches the INSERT statements and the SELECT column indexes used below.
        Exec(db, "CREATE TABLE t(ID INTEGER, Name TEXT, Category INTEGER, Amount REAL)");
    }
    ~SqliteDb() { sqlite3_close(db); }
    SqliteDb(const SqliteDb&) = delete;
    SqliteDb& operator=(const SqliteDb&) = delete;
};

void SqliteInsert(sqlite3* db, const std::vector<Rec>& recs, int count)
{
    // The statement is prepared once, then each row rebinds all four parameters, so clearing the
    // bindings after reset is not needed.
    Statement insert(db, "INSERT INTO t(ID, Name, Category, Amount) VALUES(?1, ?2, ?3, ?4)");
    // One transaction around all the rows, so the commit cost is paid once rather than per insert.
    Exec(db, "BEGIN");
    for (int i = 0; i < count; ++i) {
        const Rec& r = recs[static_cast<std::size_t>(i)];
        sqlite3_bind_int(*insert, 1, r.id);
        // SQLITE_STATIC tells SQLite not to copy the name. recs must therefore stay alive and
        // unchanged until the step that uses it.
        sqlite3_bind_text(*insert, 2, r.name, -1, SQLITE_STATIC);
        sqlite3_bind_int(*insert, 3, r.category);
        sqlite3_bind_double(*insert, 4, r.amount);
        if (sqlite3_step(*insert) != SQLITE_DONE)
            throw std::runtime_error(sqlite3_errmsg(db));
        sqlite3_reset(*insert);
    }
    Exec(db, "COMMIT");
}

std::int64_t SqliteInt(sqlite3* db, const char* sql)
{
    // Returns column 0 of the first row only. The statement is finalized on return, so the value
    // is copied out first.
    Statement query(db, sql);
    if (sqlite3_step(*query) != SQLITE_ROW)
        throw std::runtime_error(std::string(sql) + ": no row");
    return sqlite3_column_int64(*query, 0);
}

std::string SqliteText(sqlite3* db, const char* sql)
{
    Statement query(db, sql);
    if (sqlite3_step(*query) != SQLITE_ROW)
        throw std::runtime_error(std::string(sql) + ": no row");
    // The text is copied into the returned std::string before query's destructor finalizes the
    // statement and frees that buffer.
    return reinterpret_cast<const char*>(sqlite3_column_text(*query, 0));
}

void PrintSqliteOptions()
{
    std::string options;
    // Walks the compile options by index until the library returns a null pointer.
    for (int i = 0; const char* option = sqlite3_compileoption_get(i); ++i)
        options += std::string(" ") + option;
    std::fprintf(stderr, "# sqlite %s:%s\n", sqlite3_libversion(), options.c_str());
}

// ---- The engine ----------------------------------------------------------------

// A table with the four fields, open and empty, its fields resolved once as a
// caller does before a loop.
struct EngineTable {
    // The field pointers below are resolved after Open and point into this table, so they are
    // valid only as long as the table is.
    engine::TqelMemTable table;
    db::TField* id = nullptr;
    db::TField* name = nullptr;
    db::TField* category = nullptr;
    db::TField* amount = nullptr;

    EngineTable()
    {
        table.FieldDefs().Add("ID", db::ftInteger);
        // Size 20 matches Rec's 21-byte name buffer, which leaves room for the terminator.
        table.FieldDefs().Add("Name", db::ftString, 20);
        table.FieldDefs().Add("Category", db::ftInteger);
        table.FieldDefs().Add("Amount", db::ftFloat);
        table.Open();
        id = table.FieldByName("ID");
        name = table.FieldByName("Name");
        category = table.FieldByName("Category");
        amount = table.FieldByName("Amount");
    }

    void Append(const Data& data, int count)
    {
        // The path a caller takes when writing field by field: Append, set each field, Post. The
        // name comes from data.names, so no conversion from char[] is timed.
        for (std::size_t i = 0; i < static_cast<std::size_t>(count); ++i) {
            const Rec& r = data.recs[i];
            table.Append();
            id->SetAsInteger(r.id);
            name->SetAsString(data.names[i]);
            category->SetAsInteger(r.category);
            amount->SetAsFloat(r.amount);
            table.Post();
        }
    }

    void AppendRecords(const Data& data, int count)
    {
        for (std::size_t i = 0; i < static_cast<std::size_t>(count); ++i) {
            const Rec& r = data.recs[i];
            // The Variants are listed in field-definition order (ID, Name, Category, Amount), one
            // AppendRecord call per row.
            table.AppendRecord({rtl::Variant(r.id), rtl::Variant(data.names[i]), rtl::Variant(r.category),
                                rtl::Variant(r.amount)});
        }
    }

    // Row count and the sum of IDs, by walking the current order.
    Check CountAndSum()
    {
        // Walks whatever order and filter the table has at the time. In W1 that is plain row
        // order, and the expected result is {N, IdSum}.
        std::int64_t rows = 0;
        std::int64_t sum = 0;
        for (table.First(); !table.Eof(); table.Next()) {
            ++rows;
            sum += id->AsInteger();
        }
        return {{rows, sum}, {}};
    }

    // The record at 0-based `rank` of the named index.
    void GotoRank(const std::string& indexName, int rank)
    {
        // Switching the index changes the current order, and SetRecNo counts from 1. Rank 500,000
        // therefore becomes record number 500,001.
        table.SetIndexName(indexName);
        table.SetRecNo(rank + 1);
    }
};

// ---- Workloads ----------------------------------------------------------------

// One system's way of doing a workload. Prepare and Result run untimed before
// and after every repetition; Run is the timed part; Result returns what the
// repetition produced (it may also read it from the state Run left) and puts
// back what Prepare made.
struct Side {
    std::string system;
    // The three callables of a Side share state through shared_ptrs captured by value. Copies of
    // the Side made while building a Workload still act on the same objects.
    std::function<void()> prepare;
    std::function<void()> run;
    std::function<Check()> result;
};

struct Workload {
    std::string name;
    Check expected;
    std::vector<Side> sides;
    // When true, Run sends each repetition to RunInChild. Only the cold W1 run sets it.
    bool freshProcess = false; // every repetition in a forked child (W1 cold)
};

struct Sample {
    // Wall time and minor faults of run alone. The four memory fields stay 0 for in-process
    // samples.
    double ms = 0;
    long faults = 0;
    // Memory per record, measured in the cold children only.
    double peakRss = 0, retainedRss = 0, sqliteUsed = 0, sqliteHighwater = 0;
};

// The N records loaded in generated order, no index, shared by W2 and W4..W7.
struct Bases {
    // Members are built in declaration order: the SQLite table is loaded, then the engine table,
    // and raw is copied in the initializer. Workloads that add an index, filter or sort to these
    // must undo it in result so the next workload sees plain generated order.
    const Data& data;
    SqliteDb sqlite;
    EngineTable engine;
    std::vector<Rec> raw;

    explicit Bases(const Data& d) : data(d), raw(d.recs)
    {
        SqliteInsert(sqlite.db, data.recs, N);
        engine.Append(data, N);
    }
};

std::vector<Side> W1Sides(const Data& data)
{
    // Each holder is a shared_ptr to a unique_ptr, so prepare can create a fresh object every
    // repetition and result can destroy it. The "engine" and "engine AppendRecord" sides share one
    // holder, which works because Run never overlaps two sides.
    auto engine = std::make_shared<std::unique_ptr<EngineTable>>();
    auto sqlite = std::make_shared<std::unique_ptr<SqliteDb>>();
    auto insert = std::make_shared<std::unique_ptr<Statement>>();
    auto raw = std::make_shared<std::vector<Rec>>();
    auto rawAlloc = std::make_shared<std::vector<Rec*>>();

    Side sqliteSide{"sqlite",
                    [=] {
                        *sqlite = std::make_unique<SqliteDb>();
                        *insert = std::make_unique<Statement>(
                            (*sqlite)->db, "INSERT INTO t(ID, Name, Category, Amount) VALUES(?1, ?2, ?3, ?4)");
                    },
                    [=, &data] {
                        sqlite3* db = (*sqlite)->db;
                        // Three dereferences: the shared_ptr gives the unique_ptr, that gives the
                        // Statement, and Statement's operator* gives the sqlite3_stmt.
                        sqlite3_stmt* stmt = ***insert;
                        Exec(db, "BEGIN");
                        for (const Rec& r : data.recs) {
                            sqlite3_bind_int(stmt, 1, r.id);
                            sqlite3_bind_text(stmt, 2, r.name, -1, SQLITE_STATIC);
                            sqlite3_bind_int(stmt, 3, r.category);
                            sqlite3_bind_double(stmt, 4, r.amount);
                            // No per-row status is checked. A row that fails to insert shows up as
                            // a wrong COUNT or SUM when result checks.
                            sqlite3_step(stmt);
                            sqlite3_reset(stmt);
                        }
                        Exec(db, "COMMIT");
                    },
                    [=] {
                        Check check{{SqliteInt((*sqlite)->db, "SELECT COUNT(*) FROM t"),
                                     SqliteInt((*sqlite)->db, "SELECT SUM(ID) FROM t")},
                                    {}};
                        // The statement is finalized before the database is closed, in that order.
                        insert->reset();
                        sqlite->reset();
                        return check;
                    }};
    Side engineSide{"engine", [=] { *engine = std::make_unique<EngineTable>(); },
                    [=, &data] { (*engine)->Append(data, N); },
                    [=] {
                        // Reads the result, then destroys the table. In the warm run this returns
                        // its memory to the allocator for the next side, and under the
                        // W1_append_warm settings the process keeps those pages.
                        const Check check = (*engine)->CountAndSum();
                        engine->reset();
                        return check;
                    }};
    Side appendRecordSide{"engine AppendRecord", [=] { *engine = std::make_unique<EngineTable>(); },
                          [=, &data] { (*engine)->AppendRecords(data, N); },
                          [=] {
                              const Check check = (*engine)->CountAndSum();
                              engine->reset();
                              return check;
                          }};
    Side rawSide{"raw", [=] { *raw = std::vector<Rec>(); },
                 [=, &data] {
                     for (const Rec& r : data.recs) {
                         // The copy goes through memcpy like the other raw sides. No reserve is
                         // made, so the vector's growth is part of the timed work.
                         Rec copy;
                         std::memcpy(&copy, &r, sizeof copy);
                         raw->push_back(copy);
                     }
                 },
                 [=] {
                     std::int64_t sum = 0;
                     for (const Rec& r : *raw)
                         sum += r.id;
                     Check check{{static_cast<std::int64_t>(raw->size()), sum}, {}};
                     *raw = std::vector<Rec>();
                     return check;
                 }};
    Side rawAllocSide{"raw_alloc", [=] { *rawAlloc = std::vector<Rec*>(); },
                      [=, &data] {
                          for (const Rec& r : data.recs) {
                              // One heap allocation per record, to compare with the single growing
                              // block of "raw". result frees each record after summing its ID.
                              Rec* copy = new Rec;
                              std::memcpy(copy, &r, sizeof *copy);
                              rawAlloc->push_back(copy);
                          }
                      },
                      [=] {
                          std::int64_t sum = 0;
                          for (Rec* r : *rawAlloc) {
                              sum += r->id;
                              delete r;
                          }
                          Check check{{static_cast<std::int64_t>(rawAlloc->size()), sum}, {}};
                          *rawAlloc = std::vector<Rec*>();
                          return check;
                      }};
    return {sqliteSide, engineSide, appendRecordSide, rawSide, rawAllocSide};
}

Workload W2(Bases& bases)
{
    // The sorted permutation outlives run so that result can check it outside the timed part.
    auto sorted = std::make_shared<std::vector<std::uint32_t>>();
    auto engineIndex = [&bases](std::string system, engine::TqelMemTableCompareOptions options) {
        // Only building the index is timed. result reads rank 500,000 through it, then clears the
        // index selection before deleting it, so the base table goes back to row order.
        return Side{std::move(system), [] {},
                    [&bases, options] { bases.engine.table.AddIndex2("ix_name", "Name", options); },
                    [&bases] {
                        bases.engine.GotoRank("ix_name", 500'000);
                        Check check{NameCheck(bases.engine.name->AsString()), {}};
                        bases.engine.table.SetIndexName("");
                        bases.engine.table.DeleteIndex("ix_name");
                        return check;
                    }};
    };
    return {"W2_index_build",
            {NameCheck("MZZKMOKUP"), {}},
            {{"sqlite", [] {}, [&bases] { Exec(bases.sqlite.db, "CREATE INDEX ix_name ON t(Name)"); },
              [&bases] {
                  Check check{
                      NameCheck(SqliteText(bases.sqlite.db, "SELECT Name FROM t ORDER BY Name LIMIT 1 OFFSET 500000")),
                      {}};
                  // Dropping the index leaves the shared SQLite table unindexed for the other
                  // sides and workloads.
                  Exec(bases.sqlite.db, "DROP INDEX ix_name");
                  return check;
              }},
             engineIndex("engine", {}),
             engineIndex("engine ignore-locale", {engine::mtcoIgnoreLocale}),
             {"raw", [] {},
              [&bases, sorted] {
                  const std::vector<Rec>& recs = bases.raw;
                  *sorted = std::vector<std::uint32_t>(N);
                  for (std::uint32_t i = 0; i < N; ++i)
                      (*sorted)[i] = i;
                  std::sort(sorted->begin(), sorted->end(), [&recs](std::uint32_t a, std::uint32_t b) {
                      return std::strcmp(recs[a].name, recs[b].name) < 0;
                  });
              },
              [&bases, sorted] {
                  const std::vector<Rec>& recs = bases.raw;
                  const bool ordered = std::is_sorted(sorted->begin(), sorted->end(), [&recs](std::uint32_t a, std::uint32_t b) {
                      return std::strcmp(recs[a].name, recs[b].name) < 0;
                  });
                  // If the order check fails, the empty name yields {0, 0, 0}, which cannot match
                  // the expected check.
                  Check check{NameCheck(ordered ? recs[(*sorted)[500'000]].name : ""), {}};
                  *sorted = {};
                  return check;
              }}}};
}

Workload W3(const Data& data)
{
    auto engine = std::make_shared<std::unique_ptr<EngineTable>>();
    auto sqlite = std::make_shared<std::unique_ptr<SqliteDb>>();
    auto recs = std::make_shared<std::vector<Rec>>();
    auto positions = std::make_shared<std::vector<std::uint32_t>>();
    auto tree = std::make_shared<std::multimap<std::int32_t, std::uint32_t>>();

    // A W3 result is the row count plus the ID at rank 100,000 of the ID order, which is the
    // middle of the 200,000 inserts.
    auto rankCheck = [](std::int64_t rows, std::int64_t id) { return Check{{rows, id}, {}}; };
    // pushRec copies record i to the end of recs. positions and tree store indices into recs
    // rather than pointers, so growth of recs does not invalidate them.
    auto pushRec = [&data, recs](std::size_t i) {
        Rec copy;
        std::memcpy(&copy, &data.recs[i], sizeof copy);
        recs->push_back(copy);
    };
    return {"W3_maintained_insert",
            rankCheck(W3Inserts, 500'740),
            {{"sqlite",
              [=] {
                  *sqlite = std::make_unique<SqliteDb>();
                  // The index exists before any row is inserted, so every timed insert keeps it up
                  // to date.
                  Exec((*sqlite)->db, "CREATE INDEX ix_id ON t(ID)");
              },
              [=, &data] { SqliteInsert((*sqlite)->db, data.recs, W3Inserts); },
              [=] {
                  sqlite3* db = (*sqlite)->db;
                  const Check check = rankCheck(SqliteInt(db, "SELECT COUNT(*) FROM t"),
                                                SqliteInt(db, "SELECT ID FROM t ORDER BY ID LIMIT 1 OFFSET 100000"));
                  sqlite->reset();
                  return check;
              }},
             {"engine",
              [=] {
                  *engine = std::make_unique<EngineTable>();
                  (*engine)->table.AddIndex("ix_id", "ID", {});
              },
              [=, &data] { (*engine)->Append(data, W3Inserts); },
              [=] {
                  EngineTable& e = **engine;
                  // The count is taken before GotoRank changes the current index.
                  const std::int64_t rows = e.table.RecordCount();
                  e.GotoRank("ix_id", 100'000);
                  const Check check = rankCheck(rows, e.id->AsInteger());
                  // Destroying the whole table also removes ix_id, so nothing has to be undone.
                  engine->reset();
                  return check;
              }},
             {"raw_sortedvec",
              [=] {
                  *recs = {};
                  *positions = {};
              },
              [=] {
                  for (std::size_t i = 0; i < W3Inserts; ++i) {
                      pushRec(i);
                      const std::int32_t id = recs->back().id;
                      // upper_bound places a new ID after any equal IDs already present, so
                      // duplicates stay in insertion order. Each insert shifts the tail of the
                      // vector.
                      const auto at = std::upper_bound(positions->begin(), positions->end(), id,
                                                       [&](std::int32_t key, std::uint32_t p) { return key < (*recs)[p].id; });
                      positions->insert(at, static_cast<std::uint32_t>(i));
                  }
              },
              [=] {
                  // Rank 100,000 is a direct index into positions here. The tree side below
                  // reaches it with a linear std::next outside the timed part.
                  const Check check = rankCheck(static_cast<std::int64_t>(positions->size()), (*recs)[(*positions)[100'000]].id);
                  *recs = {};
                  *positions = {};
                  return check;
              }},
             {"raw_tree",
              [=] {
                  *recs = {};
                  tree->clear();
              },
              [=] {
                  for (std::size_t i = 0; i < W3Inserts; ++i) {
                      pushRec(i);
                      // The multimap keeps duplicate IDs, and equal keys keep insertion order.
                      tree->emplace(recs->back().id, static_cast<std::uint32_t>(i));
                  }
              },
              [=] {
                  const Check check = rankCheck(static_cast<std::int64_t>(tree->size()), std::next(tree->begin(), 100'000)->first);
                  *recs = {};
                  tree->clear();
                  return check;
              }}}};
}

Workload W4(Bases& bases)
{
    // first counts the hits, and second adds each found name's length plus its first byte, so a
    // hit on the wrong row is likely to change the total.
    auto state = std::make_shared<std::pair<std::int64_t, std::int64_t>>(); // found, sum of (length + first byte)
    auto positions = std::make_shared<std::vector<std::uint32_t>>();
    auto result = [state] {
        const Check check{{state->first, state->second}, {}};
        *state = {};
        return check;
    };
    auto count = [state](const std::string& name) {
        state->first += 1;
        // name[0] is a char, so it is added as the byte's signed char value.
        state->second += static_cast<std::int64_t>(name.size()) + name[0];
    };
    // A value search goes through an index that starts with its fields while
    // the table is in an index's order (in row order it scans), so Lookup runs
    // in ID order as FindKey does.
    auto inIdOrder = [&bases] {
        // prepare builds ix_id and selects it, untimed. FindKey and Lookup then run in ID order.
        bases.engine.table.AddIndex("ix_id", "ID", {});
        bases.engine.table.SetIndexName("ix_id");
    };
    auto leaveIdOrder = [&bases, result] {
        // The index selection is cleared before the index is deleted, returning the shared table
        // to row order.
        bases.engine.table.SetIndexName("");
        bases.engine.table.DeleteIndex("ix_id");
        return result();
    };
    return {"W4_point_lookup",
            {{W4Lookups, 17'607'823}, {}},
            {{"sqlite", [&bases] { Exec(bases.sqlite.db, "CREATE INDEX ix_id ON t(ID)"); },
              [&bases, state] {
                  // The statement is prepared inside run, so its one-time preparation is part of
                  // the timed work. After CREATE INDEX in prepare, the WHERE clause can use ix_id.
                  Statement query(bases.sqlite.db, "SELECT Name FROM t WHERE ID = ?1");
                  for (std::int32_t key : bases.data.lookupKeys) {
                      sqlite3_bind_int(*query, 1, key);
                      if (sqlite3_step(*query) == SQLITE_ROW) {
                          const auto* name = sqlite3_column_text(*query, 0);
                          state->first += 1;
                          // sqlite3_column_bytes is the text length without a terminator, which
                          // matches std::string::size() in count.
                          state->second += sqlite3_column_bytes(*query, 0) + name[0];
                      }
                      sqlite3_reset(*query);
                  }
              },
              [&bases, result] {
                  Exec(bases.sqlite.db, "DROP INDEX ix_id");
                  return result();
              }},
             {"engine", inIdOrder,
              [&bases, count] {
                  EngineTable& e = bases.engine;
                  for (std::int32_t key : bases.data.lookupKeys)
                      if (e.table.FindKey({rtl::Variant(key)}))
                          count(e.name->AsString());
              },
              leaveIdOrder},
             {"engine Lookup", inIdOrder,
              [&bases, count] {
                  EngineTable& e = bases.engine;
                  for (std::int32_t key : bases.data.lookupKeys) {
                      // Lookup returns a null Variant when no row has the key. A hit returns the
                      // Name value directly, without moving to the row.
                      const rtl::Variant value = e.table.Lookup("ID", rtl::Variant(key), "Name");
                      if (!value.IsNull())
                          count(value.AsString());
                  }
              },
              leaveIdOrder},
             {"raw",
              [&bases, positions] {
                  const std::vector<Rec>& recs = bases.raw;
                  *positions = std::vector<std::uint32_t>(N);
                  for (std::uint32_t i = 0; i < N; ++i)
                      (*positions)[i] = i;
                  std::sort(positions->begin(), positions->end(),
                            [&recs](std::uint32_t a, std::uint32_t b) { return recs[a].id < recs[b].id; });
              },
              [&bases, state, positions] {
                  const std::vector<Rec>& recs = bases.raw;
                  for (std::int32_t key : bases.data.lookupKeys) {
                      // lower_bound finds the first position whose ID is not below the key, and
                      // the equality test then confirms a hit.
                      const auto at = std::lower_bound(positions->begin(), positions->end(), key,
                                                       [&recs](std::uint32_t p, std::int32_t k) { return recs[p].id < k; });
                      if (at != positions->end() && recs[*at].id == key) {
                          const char* name = recs[*at].name;
                          state->first += 1;
                          state->second += static_cast<std::int64_t>(std::strlen(name)) + name[0];
                      }
                  }
              },
              [positions, result] {
                  *positions = {};
                  return result();
              }}}};
}

Workload W5(Bases& bases)
{
    // The match count is shared by the run and result lambdas of every side and reset to 0 after
    // each read.
    auto count = std::make_shared<std::int64_t>(0);
    auto result = [count] {
        const Check check{{*count}, {}};
        *count = 0;
        return check;
    };
    return {"W5_filter_scan",
            {{19'100}, {}},
            {{"sqlite", [] {},
              [&bases, count] {
                  *count = SqliteInt(bases.sqlite.db, "SELECT COUNT(*) FROM t WHERE Amount > 500 AND Name GLOB 'A*'");
              },
              result},
             {"engine", [] {},
              [&bases, count] {
                  engine::TqelMemTable& table = bases.engine.table;
                  // Setting the filter expression and turning filtering on are both timed. The
                  // walk then counts the rows that pass.
                  table.SetFilter("Amount > 500 and Name like 'A*'");
                  table.SetFiltered(true);
                  for (table.First(); !table.Eof(); table.Next())
                      ++*count;
              },
              [&bases, result] {
                  // Filtering is switched off before the expression is cleared, so the base table
                  // shows all N rows again.
                  bases.engine.table.SetFiltered(false);
                  bases.engine.table.SetFilter("");
                  return result();
              }},
             {"raw", [] {},
              [&bases, count] {
                  for (const Rec& r : bases.raw)
                      if (r.amount > 500.0 && r.name[0] == 'A')
                          ++*count;
              },
              result}}};
}

Workload W6(Bases& bases)
{
    // Filled during run and read in result. Both the hash and the ID sum must come out the same
    // for every system.
    auto hash = std::make_shared<SortHash>();
    auto result = [hash] {
        const Check check = hash->Result();
        *hash = {};
        return check;
    };
    return {"W6_sort",
            {{N, static_cast<std::int64_t>(1303708722ull * (1ull << 32) + 3248066419ull), IdSum}, {}},
            {{"sqlite", [] {},
              [&bases, hash] {
                  Statement query(bases.sqlite.db, "SELECT ID, Name, Category, Amount FROM t ORDER BY Category, Name");
                  // Amount is read and summed so that each system fetches all four columns as a
                  // caller would. The (void) keeps the compiler from warning that the sum is
                  // unused.
                  double amounts = 0;
                  while (sqlite3_step(*query) == SQLITE_ROW) {
                      const auto* name = reinterpret_cast<const char*>(sqlite3_column_text(*query, 1));
                      const int length = sqlite3_column_bytes(*query, 1);
                      amounts += sqlite3_column_double(*query, 3);
                      hash->Add(sqlite3_column_int(*query, 0), sqlite3_column_int(*query, 2), name,
                                static_cast<std::size_t>(length));
                  }
                  (void)amounts;
              },
              result},
             {"engine", [] {},
              [&bases, hash] {
                  EngineTable& e = bases.engine;
                  // Sorting the shared table is timed. result sorts on "" to return it to row
                  // order.
                  e.table.SortOn("Category;Name", {});
                  double amounts = 0;
                  for (e.table.First(); !e.table.Eof(); e.table.Next()) {
                      // The name is copied out as a std::string, as a caller would hold it, before
                      // it is hashed.
                      const std::string name = e.name->AsString();
                      amounts += e.amount->AsFloat();
                      hash->Add(e.id->AsInteger(), e.category->AsInteger(), name.c_str(), name.size());
                  }
                  (void)amounts;
              },
              [&bases, result] {
                  bases.engine.table.SortOn("", {});
                  return result();
              }},
             {"raw", [] {},
              [&bases, hash] {
                  const std::vector<Rec>& recs = bases.raw;
                  // The permutation is sorted, not the records. Ties in (Category, Name) can land
                  // in any order, which SortHash does not see.
                  std::vector<std::uint32_t> order(N);
                  for (std::uint32_t i = 0; i < N; ++i)
                      order[i] = i;
                  std::sort(order.begin(), order.end(), [&recs](std::uint32_t a, std::uint32_t b) {
                      if (recs[a].category != recs[b].category)
                          return recs[a].category < recs[b].category;
                      return std::strcmp(recs[a].name, recs[b].name) < 0;
                  });
                  double amounts = 0;
                  for (std::uint32_t p : order) {
                      const Rec& r = recs[p];
                      amounts += r.amount;
                      hash->Add(r.id, r.category, r.name, std::strlen(r.name));
                  }
                  (void)amounts;
              },
              result}}};
}

Workload W7(Bases& bases)
{
    // The SQLite and engine sides assign one slot per group row. The raw side accumulates into the
    // same arrays.
    auto sums = std::make_shared<GroupSums>();
    auto result = [sums] {
        const Check check = sums->Result();
        *sums = {};
        return check;
    };
    return {"W7_group_by",
            {{N, 10'072, 10'153}, {500'102'386.0173, 5'062'975.59696, 5'107'298.11691}},
            {{"sqlite", [] {},
              [&bases, sums] {
                  Statement query(bases.sqlite.db, "SELECT Category, SUM(Amount), COUNT(*) FROM t GROUP BY Category");
                  while (sqlite3_step(*query) == SQLITE_ROW) {
                      // The category value is used directly as the slot index, and at() throws if
                      // it falls outside 0..99.
                      const auto c = static_cast<std::size_t>(sqlite3_column_int(*query, 0));
                      sums->sum.at(c) = sqlite3_column_double(*query, 1);
                      sums->count.at(c) = sqlite3_column_int64(*query, 2);
                  }
              },
              result},
             {"engine", [] {},
              [&bases, sums] {
                  // GroupBy returns a new table that this unique_ptr owns. It is destroyed at the
                  // end of run, so freeing it is timed too.
                  const std::unique_ptr<engine::TqelCustomMemTable> groups =
                      bases.engine.table.GroupBy("Category", "Category;Amount:SUM;Amount:COUNT");
                  db::TField* category = groups->FieldByName("Category");
                  // The aggregate fields are looked up by the names GroupBy gives them, the field
                  // name followed by _SUM or _COUNT.
                  db::TField* sum = groups->FieldByName("Amount_SUM");
                  db::TField* count = groups->FieldByName("Amount_COUNT");
                  for (groups->First(); !groups->Eof(); groups->Next()) {
                      const auto c = static_cast<std::size_t>(category->AsInteger());
                      sums->sum.at(c) = sum->AsFloat();
                      sums->count.at(c) = count->AsInteger();
                  }
              },
              result},
             {"raw", [] {},
              [&bases, sums] {
                  for (const Rec& r : bases.raw) {
                      // The raw side adds straight into the arrays, so the sum and count order is
                      // row order, while SQLite and the engine may add in a different order. The
                      // relative tolerance in Check covers the difference.
                      sums->sum[static_cast<std::size_t>(r.category)] += r.amount;
                      sums->count[static_cast<std::size_t>(r.category)] += 1;
                  }
              },
              result}}};
}

// ---- Running ----------------------------------------------------------------------

struct Options {
    // Overridden by --reps, and kept at 1 or more by ParseOptions.
    int reps = 5;
    std::vector<std::string> only;    // workload name prefixes; empty: all
    std::vector<std::string> systems; // systems to run (for profiling one); empty: all
    // Matches by prefix. For example, "--only W1" selects both W1_append and W1_append_warm, and
    // "--only W3" selects W3_maintained_insert.
    bool Wants(const std::string& name) const
    {
        return only.empty() || std::any_of(only.begin(), only.end(), [&](const std::string& w) {
                   return name.compare(0, w.size(), w) == 0;
               });
    }
    bool RunsSystem(const std::string& system) const
    {
        // System names must match exactly. For example, "engine" does not select "engine Lookup".
        return systems.empty() || std::find(systems.begin(), systems.end(), system) != systems.end();
    }
};

struct Outcome {
    std::string workload;
    std::string system;
    std::vector<Sample> samples;
};

// Set by any failed check in the parent or reported from a child. main turns it into exit status 1
// after the table is printed.
bool gFailed = false;

void Verify(const std::string& workload, const Side& side, int rep, const Check& got, const Check& expected)
{
    // A mismatch does not stop the run. It is reported and the remaining repetitions still go
    // ahead.
    if (got.Matches(expected))
        return;
    gFailed = true;
    std::fprintf(stderr, "CHECK FAILED %s %s rep %d: got %s, expected %s\n", workload.c_str(), side.system.c_str(),
                 rep + 1, got.Describe().c_str(), expected.Describe().c_str());
}

Sample RunInProcess(const Side& side)
{
    // prepare is untimed. The fault count and clock are read only around run, and Run calls result
    // afterwards.
    side.prepare();
    Sample sample;
    const long faults = MinorFaults();
    const double start = Now();
    side.run();
    sample.ms = Now() - start;
    sample.faults = MinorFaults() - faults;
    return sample;
}

// The cold repetition: the whole side in a child forked from a heap that has
// never held a table. The child reports through a pipe.
struct ChildReport {
    // The report is a plain struct that is written through the pipe as raw bytes, so it must stay
    // trivially copyable. describe truncates a long check or error text to 255 characters.
    Sample sample;
    bool matches = false;
    char describe[256] = {};
};

Sample RunInChild(const Workload& workload, const Side& side, int rep)
{
    int fds[2];
    // The pipe is made before fork so that the child's write end and the parent's read end refer
    // to the same pipe.
    if (pipe(fds) != 0)
        throw std::runtime_error("pipe failed");
    const pid_t child = fork();
    if (child < 0)
        throw std::runtime_error("fork failed");
    if (child == 0) {
        close(fds[0]);
        ChildReport report;
        try {
            side.prepare();
            // The SQLite counters and RSS are measured as differences from just after prepare.
            // Resetting the highwater and the peak RSS makes both peaks cover only the run.
            const sqlite3_int64 sqliteBefore = sqlite3_memory_used();
            sqlite3_memory_highwater(1);
            const long rssBefore = StatusBytes("VmRSS");
            ResetPeakRss();
            const long faults = MinorFaults();
            const double start = Now();
            side.run();
            report.sample.ms = Now() - start;
            report.sample.faults = MinorFaults() - faults;
            // The delta over the run is divided by N, so each figure is bytes per record. For
            // example, 120 MiB of extra peak RSS gives about 125.8 B/record.
            report.sample.peakRss = static_cast<double>(StatusBytes("VmHWM") - rssBefore) / N;
            report.sample.retainedRss = static_cast<double>(StatusBytes("VmRSS") - rssBefore) / N;
            report.sample.sqliteUsed = static_cast<double>(sqlite3_memory_used() - sqliteBefore) / N;
            report.sample.sqliteHighwater = static_cast<double>(sqlite3_memory_highwater(0) - sqliteBefore) / N;
            // result runs in the child, where the tables were built. The parent's heap therefore
            // never holds a W1 table.
            const Check check = side.result();
            report.matches = check.Matches(workload.expected);
            std::snprintf(report.describe, sizeof report.describe, "%s", check.Describe().c_str());
        } catch (const std::exception& error) {
            std::snprintf(report.describe, sizeof report.describe, "error: %s", error.what());
        }
        const ssize_t written = write(fds[1], &report, sizeof report);
        // _exit skips destructors, atexit handlers and flushing stdio buffers copied from the
        // parent. It exits with 1 when the full report was not written.
        _exit(written == static_cast<ssize_t>(sizeof report) ? 0 : 1);
    }
    close(fds[1]);
    ChildReport report;
    // One read of the whole report. A child that died before writing returns fewer bytes, which is
    // reported as "no report".
    const ssize_t got = read(fds[0], &report, sizeof report);
    close(fds[0]);
    int status = 0;
    // Reaps the child so that no zombie is left behind before the next repetition forks.
    waitpid(child, &status, 0);
    if (got != static_cast<ssize_t>(sizeof report) || !report.matches) {
        gFailed = true;
        std::fprintf(stderr, "CHECK FAILED %s %s rep %d: got %s, expected %s\n", workload.name.c_str(),
                     side.system.c_str(), rep + 1, got == static_cast<ssize_t>(sizeof report) ? report.describe : "no report",
                     workload.expected.Describe().c_str());
    }
    // On failure the sample still comes back, with zero or partial values, and is still added to
    // the outcome's samples.
    return report.sample;
}

void Run(const Workload& workload, const Options& options, std::vector<Outcome>& outcomes)
{
    if (!options.Wants(workload.name))
        return;
    // One outcome per side is added even for systems that are not selected. Their samples stay
    // empty, so PrintTable skips them. The outcome at first + s stays paired with side s.
    const std::size_t first = outcomes.size();
    for (const Side& side : workload.sides)
        outcomes.push_back({workload.name, side.system, {}});
    // Repetitions form the outer loop, so each pass runs every side once. A slow period on the
    // machine then hits all systems rather than one.
    for (int rep = 0; rep < options.reps; ++rep) {
        for (std::size_t s = 0; s < workload.sides.size(); ++s) {
            const Side& side = workload.sides[s];
            if (!options.RunsSystem(side.system))
                continue;
            Sample sample;
            if (workload.freshProcess) {
                sample = RunInChild(workload, side, rep);
            } else {
                sample = RunInProcess(side);
                // result is untimed. It checks the repetition and also undoes what prepare made,
                // before the next side runs.
                Verify(workload.name, side, rep, side.result(), workload.expected);
            }
            std::fprintf(stderr, "# %-22s %-22s rep %d: %10.1f ms  faults=%ld\n", workload.name.c_str(),
                         side.system.c_str(), rep + 1, sample.ms, sample.faults);
            outcomes[first + s].samples.push_back(sample);
        }
    }
}

double Median(std::vector<double> values)
{
    // The vector is taken by value and sorted. For example, {4, 1, 3, 2} becomes 1, 2, 3, 4, and
    // an even count gives (2 + 3) / 2 = 2.5. It must not be empty, which PrintTable ensures before
    // calling.
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double MedianOf(const Outcome& outcome, double Sample::*member)
{
    std::vector<double> values;
    for (const Sample& s : outcome.samples)
        values.push_back(s.*member);
    return Median(values);
}

// What a W1 record needs at least in the engine's layout: its header and
// data area, and one reference in each index (the row order).
double EngineLayoutFloor()
{
    // A fresh table with the four fields and no added index. The index count therefore covers only
    // what the table has before any AddIndex.
    EngineTable empty;
    // The total record size plus one pointer per index. For example, one index on a 64-bit build
    // adds 8 bytes to the record size.
    return empty.table.Common()->TotalRecordSize() +
           static_cast<double>(sizeof(void*)) * empty.table.Indexes()->Count();
}

void PrintTable(const std::vector<Outcome>& outcomes, int reps)
{
    std::printf("\n| workload | system | median ms (%d reps) | / sqlite |\n|---|---|---:|---:|\n", reps);
    for (const Outcome& outcome : outcomes) {
        if (outcome.samples.empty())
            continue;
        const double ms = MedianOf(outcome, &Sample::ms);
        // The ratio uses SQLite's median for the same workload from this run. When SQLite was not
        // run, the last column stays empty.
        const auto sqlite = std::find_if(outcomes.begin(), outcomes.end(), [&](const Outcome& o) {
            return o.workload == outcome.workload && o.system == "sqlite";
        });
        if (sqlite != outcomes.end() && !sqlite->samples.empty())
            std::printf("| %s | %s | %.1f | %.2f |\n", outcome.workload.c_str(), outcome.system.c_str(), ms,
                        ms / MedianOf(*sqlite, &Sample::ms));
        else
            std::printf("| %s | %s | %.1f | |\n", outcome.workload.c_str(), outcome.system.c_str(), ms);
    }
    for (const Outcome& outcome : outcomes) {
        // Memory lines are printed only for W1_append. Its samples come from the cold children,
        // the only place the memory fields are filled.
        if (outcome.workload != "W1_append" || outcome.samples.empty())
            continue;
        std::printf("W1 memory, %s: peak RSS %.1f B/record, retained RSS %.1f B/record", outcome.system.c_str(),
                    MedianOf(outcome, &Sample::peakRss), MedianOf(outcome, &Sample::retainedRss));
        if (outcome.system == "sqlite")
            std::printf(", sqlite3_memory_used %.1f B/record, highwater %.1f B/record",
                        MedianOf(outcome, &Sample::sqliteUsed), MedianOf(outcome, &Sample::sqliteHighwater));
        if (outcome.system == "engine")
            std::printf(", layout floor %.1f B/record", EngineLayoutFloor());
        std::printf("\n");
    }
}

Options ParseOptions(int argc, char** argv)
{
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--reps" && i + 1 < argc) {
            // A value that is not a number gives 0 from atoi, which is raised to 1.
            options.reps = std::max(1, std::atoi(argv[++i]));
        } else if (arg == "--only" && i + 1 < argc) {
            std::stringstream list(argv[++i]);
            // Splits a comma list such as "W2,W3" into separate prefixes.
            for (std::string item; std::getline(list, item, ',');)
                options.only.push_back(item);
        } else if (arg == "--systems" && i + 1 < argc) {
            std::stringstream list(argv[++i]);
            for (std::string item; std::getline(list, item, ',');)
                options.systems.push_back(item);
        } else {
            // An unknown argument, or an option missing its value, ends the run with the usage
            // text through main's catch.
            throw std::runtime_error("usage: bench_workloads [--reps N] [--only W1,W2,...] [--systems sqlite,engine,...]");
        }
    }
    return options;
}

} // namespace

int main(int argc, char** argv)
{
    try {
        const Options options = ParseOptions(argc, argv);
        double load[3] = {};
        // The load average before and after the run shows whether other work on the machine may
        // have disturbed the timings.
        getloadavg(load, 3);
        std::fprintf(stderr, "# load average at start: %.2f %.2f %.2f\n", load[0], load[1], load[2]);
        PrintSqliteOptions();
        // Prints the cost of one page fault, so the fault counts reported per repetition can be
        // turned into time.
        PageFaultProbe();

        const Data data = Generate();
        // Stops before any workload runs if the data differs, since every expected Check relies on
        // it.
        VerifyData(data);
        std::vector<Outcome> outcomes;

        // Fresh heaps first: nothing table-sized has been allocated yet.
        const Check w1Expected{{N, IdSum}, {}};
        Run({"W1_append", w1Expected, W1Sides(data), true}, options, outcomes);

        // From here on the allocator never uses mmap for large blocks and never trims the heap.
        // Freed memory stays in the process, and later repetitions reuse pages that are already
        // faulted in.
        mallopt(M_MMAP_MAX, 0);
        mallopt(M_TRIM_THRESHOLD, INT_MAX);
        // The same W1 sides run again in process under the kept-pages settings, for comparison
        // with the cold children.
        Run({"W1_append_warm", w1Expected, W1Sides(data), false}, options, outcomes);

        std::optional<Bases> bases;
        // The shared tables are built only if a workload that uses them is selected. Building them
        // takes a full load of N rows into SQLite and into the engine.
        if (options.Wants("W2") || options.Wants("W4") || options.Wants("W5") || options.Wants("W6") ||
            options.Wants("W7"))
            bases.emplace(data);
        if (bases)
            Run(W2(*bases), options, outcomes);
        // W3 builds its own tables from data, so it runs whether or not Bases exists.
        Run(W3(data), options, outcomes);
        if (bases) {
            Run(W4(*bases), options, outcomes);
            Run(W5(*bases), options, outcomes);
            Run(W6(*bases), options, outcomes);
            Run(W7(*bases), options, outcomes);
        }

        getloadavg(load, 3);
        std::fprintf(stderr, "# load average at end: %.2f %.2f %.2f\n", load[0], load[1], load[2]);
        // The table goes to stdout and the progress lines go to stderr, so the table can be
        // redirected separately.
        PrintTable(outcomes, options.reps);
        if (gFailed) {
            std::fprintf(stderr, "bench_workloads: a check value did not match\n");
            // The exit status is 1 if any check failed, even though all timings were printed.
            return 1;
        }
        return 0;
    } catch (const std::exception& error) {
        // Bad arguments, failures in SQLite or the data check, and pipe or fork errors all end
        // here with status 1.
        std::fprintf(stderr, "bench_workloads: %s\n", error.what());
        return 1;
    }
}
