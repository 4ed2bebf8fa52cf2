/*
 * Compares the results of random SELECT statements on three memory tables, "a", "b" and "c", with
 * 300, 120 and 40 random rows, against native SQLite twins "na", "nb" and "nc" filled with the
 * same values. Twin builds each pair of tables from kColumns, fills both tables row by row from a
 * shared random stream, adds indexes to the memory table and registers it. ExpectSame swaps the
 * {a}, {b} and {c} placeholders for either name set and compares the two results row by row.
 * Further tests check that query plans use the memory indexes, and that reading leaves the table's
 * cursor and events alone.
 */
#include "engine/sql/LocalSql.h"

#include "engine/index/Index.h"
#include "engine/qelMemTable.h"
#include "platform/rtl/Random.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace lark::engine {
namespace {

using db::TFieldType;

// Rows of a result, each value written with its storage class.
using Rows = std::vector<std::string>;

Rows RunRaw(sqlite3* db, const std::string& sql)
{
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK)
        throw std::runtime_error(std::string(sqlite3_errmsg(db)) + " in " + sql);
    Rows rows;
    int rc;
    while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
        std::string row;
        for (int i = 0; i < sqlite3_column_count(statement); ++i) {
            switch (sqlite3_column_type(statement, i)) {
            case SQLITE_INTEGER:
                row += "i" + std::to_string(sqlite3_column_int64(statement, i));
                break;
            case SQLITE_FLOAT: {
                char text[40];
                // Seventeen significant digits reproduce any double exactly, so two reals only
                // match when they are equal.
                std::snprintf(text, sizeof text, "r%.17g", sqlite3_column_double(statement, i));
                row += text;
                break;
            }
            case SQLITE_TEXT:
                row += "t" + std::string(reinterpret_cast<const char*>(sqlite3_column_text(statement, i)));
                break;
            case SQLITE_BLOB: {
                const auto* bytes = static_cast<const unsigned char*>(sqlite3_column_blob(statement, i));
                row += "b";
                for (int k = 0; k < sqlite3_column_bytes(statement, i); ++k)
                    row += std::to_string(bytes[k]) + ".";
                break;
            }
            default:
                row += "n";
            }
            row += "|";
        }
        rows.push_back(row);
    }
    // The message is copied before finalize, because finalizing can replace it.
    const std::string error = sqlite3_errmsg(db);
    sqlite3_finalize(statement);
    if (rc != SQLITE_DONE)
        throw std::runtime_error(error + " in " + sql);
    return rows;
}

// A memory table and a native table with the same columns and rows.
struct TwinColumn {
    const char* Name;
    TFieldType Type;
    int Size;
    // Declared type of the native column; Type and Size are passed to the memory table's field
    // definitions.
    const char* SqlType;
};

// The order here is the column order of both tables, which is why the native INSERT lists its
// values without column names. Id comes first and is never NULL.
const std::vector<TwinColumn> kColumns = {
    {"id", db::ftInteger, 0, "INTEGER"},   {"k", db::ftInteger, 0, "INTEGER"},  {"g", db::ftSmallint, 0, "INTEGER"},
    {"big", db::ftLargeint, 0, "INTEGER"}, {"flag", db::ftBoolean, 0, "INTEGER"}, {"w", db::ftWord, 0, "INTEGER"},
    {"x", db::ftFloat, 0, "REAL"},         {"cur", db::ftCurrency, 0, "REAL"},  {"dt", db::ftDateTime, 0, "REAL"},
    {"s", db::ftString, 12, "TEXT"},       {"ws", db::ftWideString, 8, "TEXT"}, {"memo", db::ftMemo, 0, "TEXT"},
    {"vb", db::ftVarBytes, 6, "BLOB"},     {"blob", db::ftBlob, 0, "BLOB"},
};

// Mixed case, non-ASCII, single-letter and empty words are used both as stored values and as
// comparison values in predicates.
const std::vector<std::string> kWords = {"alpha", "Beta", "gamma", "Ärger", "über", "Zeta",
                                         "a",     "",     "ß",     "日本",  "zz"};

class Twin {
public:
    Twin(TqelLocalSql& sql, const std::string& name, int rows, std::mt19937& random) : FName(name)
    {
        for (const TwinColumn& column : kColumns)
            FTable.FieldDefs().Add(column.Name, column.Type, column.Size);
        FTable.Open();
        std::string create = "CREATE TABLE n" + name + "(";
        for (std::size_t i = 0; i < kColumns.size(); ++i)
            create += std::string(i ? ", " : "") + kColumns[i].Name + " " + kColumns[i].SqlType;
        RunRaw(sql.Connection().Handle(), create + ")");
        // Rows are added before any index exists. Indexes and registration follow.
        for (int r = 0; r < rows; ++r)
            AddRow(sql.Connection().Handle(), r, random);
        FTable.AddIndex("ix_" + name + "_k", "k", {});
        // Byte order on one table, case-insensitive locale order on another:
        // an equality on the latter finds more records than SQLite keeps.
        FTable.AddIndex2("ix_" + name + "_s", name == "b" ? "s:C" : "s:L", {});
        FTable.AddIndex2("ix_" + name + "_sloc", "ws", {});
        FTable.AddIndex("ix_" + name + "_kx", "k;x", {});
        FTable.AddIndex("ix_" + name + "_big", "big", {});
        FTable.AddIndex2("ix_" + name + "_xq", "x", {mtcoNullFirst});
        FTable.AddIndex2("ix_" + name + "_gd", "g", {mtcoDescending});
        FTable.AddIndex2("ix_" + name + "_dt", "dt;cur", {});
        sql.RegisterTable(&FTable, name);
    }

    TqelMemTable& Table() { return FTable; }

private:
    void AddRow(sqlite3* db, int r, std::mt19937& random)
    {
        const auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
        // One value in eight, apart from id, is NULL in both tables.
        const auto maybeNull = [&] { return pick(8) == 0; };
        FTable.Append();
        std::string insert = "INSERT INTO n" + FName + " VALUES(";
        for (std::size_t i = 0; i < kColumns.size(); ++i) {
            const TwinColumn& column = kColumns[i];
            db::TField* field = FTable.FieldByName(column.Name);
            std::string literal = "NULL";
            if (i == 0) {
                field->SetAsInteger(r);
                literal = std::to_string(r);
            } else if (!maybeNull()) {
                switch (column.Type) {
                case db::ftInteger:
                case db::ftSmallint:
                case db::ftWord: {
                    // Word values fall in 0 to 24, and the other integer types in -5 to 19.
                    const int value = pick(25) - (column.Type == db::ftWord ? 0 : 5);
                    field->SetAsInteger(value);
                    literal = std::to_string(value);
                    break;
                }
                case db::ftLargeint: {
                    // Multiples of 40000000000 from -500 times to 499 times, so the values lie
                    // outside the 32-bit range.
                    const std::int64_t value = (static_cast<std::int64_t>(pick(1000)) - 500) * 40000000000LL;
                    field->SetAsLargeInt(value);
                    literal = std::to_string(value);
                    break;
                }
                case db::ftBoolean:
                    field->SetAsBoolean(pick(2) == 1);
                    literal = field->AsBoolean() ? "1" : "0";
                    break;
                default:
                    if (std::string(column.SqlType) == "REAL") {
                        // Date-times before 1899-12-30 do not round-trip as plain numbers.
                        const double value = (pick(200) - (column.Type == db::ftDateTime ? 0 : 100)) / 4.0;
                        field->SetAsFloat(value);
                        literal = std::to_string(value);
                    } else if (std::string(column.SqlType) == "TEXT") {
                        std::string value = kWords[static_cast<std::size_t>(pick(static_cast<int>(kWords.size())))];
                        if (column.Type == db::ftMemo)
                            value += std::string(static_cast<std::size_t>(1 + pick(40)), 'm');
                        field->SetAsString(value);
                        literal = "'" + value + "'";
                    } else {
                        // One to five bytes, each 0, 1 or 2, written to SQLite as a hex literal
                        // such as X'0102'.
                        std::vector<std::uint8_t> value(static_cast<std::size_t>(1 + pick(5)));
                        for (auto& byte : value)
                            byte = static_cast<std::uint8_t>(pick(3));
                        field->SetAsBytes(value);
                        literal = "X'";
                        for (auto byte : value) {
                            char hex[3];
                            std::snprintf(hex, sizeof hex, "%02X", byte);
                            literal += hex;
                        }
                        literal += "'";
                    }
                }
            }
            insert += std::string(i ? ", " : "") + literal;
        }
        // The memory row is posted before the native insert, so each value comes from the same
        // draws.
        FTable.Post();
        RunRaw(db, insert + ")");
    }

    std::string FName;
    TqelMemTable FTable;
};

class LocalSqlDifferential : public ::testing::Test {
protected:
    LocalSqlDifferential()
        : FRandom(20261217), FA(FSql, "a", 300, FRandom), FB(FSql, "b", 120, FRandom), FC(FSql, "c", 40, FRandom)
    {
    }
    sqlite3* Db() { return FSql.Connection().Handle(); }
    // The same statement over the memory tables and over the native ones.
    void ExpectSame(const std::string& sql, bool ordered)
    {
        // The native text names the twins, so "{a}" becomes "na". The memory text names the
        // registered tables, so "{a}" becomes "a".
        std::string native = sql;
        for (const char* name : {"a", "b", "c"}) {
            const std::string from = std::string("{") + name + "}";
            for (std::size_t at; (at = native.find(from)) != std::string::npos;)
                native.replace(at, from.size(), std::string("n") + name);
        }
        std::string memory = sql;
        for (const char* name : {"a", "b", "c"}) {
            const std::string from = std::string("{") + name + "}";
            for (std::size_t at; (at = memory.find(from)) != std::string::npos;)
                memory.replace(at, from.size(), name);
        }
        Rows expected = RunRaw(Db(), native);
        Rows actual = RunRaw(Db(), memory);
        // Results without ORDER BY are sorted first, so only the set of rows, with repeats, is
        // compared.
        if (!ordered) {
            std::sort(expected.begin(), expected.end());
            std::sort(actual.begin(), actual.end());
        }
        // The first differing row, or the end of the shorter result, is printed for each side.
        const auto [mine, theirs] = std::mismatch(actual.begin(), actual.end(), expected.begin(), expected.end());
        ASSERT_TRUE(mine == actual.end() && theirs == expected.end())
            << memory << "\n memory: " << (mine == actual.end() ? "(end)" : *mine)
            << "\n native: " << (theirs == expected.end() ? "(end)" : *theirs);
    }

    std::mt19937 FRandom;
    TqelLocalSql FSql;
    Twin FA;
    Twin FB;
    Twin FC;
};

std::string Pick(std::mt19937& random, const std::vector<std::string>& choices)
{
    return choices[random() % choices.size()];
}

std::string Predicate(std::mt19937& random, const std::string& t)
{
    const std::vector<std::string> numeric = {"k", "g", "big", "flag", "w", "x", "cur", "dt", "id"};
    const std::vector<std::string> text = {"s", "ws", "memo"};
    const std::vector<std::string> ops = {"=", "<", "<=", ">", ">="};
    // The values mix integers, reals, text, NULL and numbers at both extremes, so every comparison
    // meets mixed types.
    const std::vector<std::string> values = {"3", "0", "-2", "2.5", "-0.25", "7.0", "'5'", "'x'", "NULL", "19",
                                             "400000000000", "-1e30", "1e30"};
    // Cases 0 and 1 give the same shape, a single comparison, which is therefore drawn twice as
    // often as the others.
    switch (random() % 7) {
    case 0:
    case 1:
        return t + "." + Pick(random, numeric) + " " + Pick(random, ops) + " " + Pick(random, values);
    case 2:
        return t + "." + Pick(random, numeric) + " BETWEEN " + Pick(random, values) + " AND " + Pick(random, values);
    case 3:
        return t + "." + Pick(random, text) + " " + Pick(random, ops) + " '" + Pick(random, kWords) + "'";
    case 4:
        return t + ".k IN (" + Pick(random, values) + ", " + Pick(random, values) + ")";
    case 5:
        return t + "." + Pick(random, numeric) + " IS NULL";
    default:
        return t + ".k = " + Pick(random, values) + " AND " + t + ".x " + Pick(random, ops) + " " +
               Pick(random, values);
    }
}

std::string Where(std::mt19937& random, const std::vector<std::string>& tables)
{
    std::string where;
    // Draws zero to two terms joined by AND; zero terms give an empty string and no WHERE clause.
    const int terms = static_cast<int>(random() % 3);
    for (int i = 0; i < terms; ++i)
        where += (i ? " AND " : " WHERE ") + Predicate(random, Pick(random, tables));
    return where;
}

TEST_F(LocalSqlDifferential, SelectsGiveTheNativeTablesResults)
{
    std::mt19937& random = FRandom;
    for (int n = 0; n < 2500; ++n) {
        // The statement shape cycles with n: single-table scans, ordered and limited selects,
        // two-way and three-way joins, grouping with aggregates, and ordered equality lookups.
        switch (n % 6) {
        case 0:
            ExpectSame("SELECT * FROM {a} a" + Where(random, {"a"}), false);
            break;
        case 1: {
            const std::string column = Pick(random, {"k", "x", "s", "big", "g", "dt"});
            const std::string direction = Pick(random, {"", " DESC"});
            ExpectSame("SELECT " + column + " FROM {a} a" + Where(random, {"a"}) + " ORDER BY " + column +
                           direction + " LIMIT " + std::to_string(random() % 50 + 1),
                       true);
            break;
        }
        case 2:
            ExpectSame("SELECT a.id, b.id, a.s, b.x FROM {a} a JOIN {b} b ON a." + Pick(random, {"k", "g", "s", "x"}) +
                           " = b." + Pick(random, {"k", "g", "s", "big"}) + Where(random, {"a", "b"}),
                       false);
            break;
        case 3:
            ExpectSame("SELECT a.id, b.id, c.id FROM {a} a JOIN {b} b ON a.k = b.k JOIN {c} c ON c." +
                           Pick(random, {"s", "k", "g"}) + " = b." + Pick(random, {"s", "g", "k"}) +
                           Where(random, {"a", "b", "c"}),
                       false);
            break;
        case 4:
            ExpectSame("SELECT a." + Pick(random, {"g", "k", "s", "flag"}) +
                           ", COUNT(*), SUM(a.x), MIN(a.s), MAX(a.cur), TOTAL(a.big) FROM {a} a" +
                           Where(random, {"a"}) + " GROUP BY 1",
                       false);
            break;
        default:
            ExpectSame("SELECT k, x FROM {a} a WHERE k = " + Pick(random, {"1", "3", "8", "2.0"}) + " ORDER BY x" +
                           Pick(random, {"", " DESC"}),
                       true);
            break;
        }
        // ASSERT inside ExpectSame returns only from ExpectSame, so the loop stops here once a
        // mismatch has been recorded.
        if (HasFatalFailure())
            return;
    }
}

TEST_F(LocalSqlDifferential, PlansUseTheIndexes)
{
    // Joins the lines of the plan so that each check can search them as one text.
    const auto plan = [&](const std::string& sql) {
        std::string text;
        for (const std::string& line : FSql.QueryPlan(sql))
            text += line + "\n";
        return text;
    };
    EXPECT_NE(plan("SELECT * FROM a WHERE k = 3").find("index ix_a_k (k=?)"), std::string::npos);
    const std::string range = plan("SELECT COUNT(*) FROM a WHERE big > 5 AND big < 9");
    EXPECT_NE(range.find("index ix_a_big (big"), std::string::npos) << range;
    EXPECT_NE(plan("SELECT k FROM a ORDER BY k").find("ORDER BY ASC"), std::string::npos);
    // No temporary B-tree means the order comes from the index itself rather than from a sort.
    EXPECT_EQ(plan("SELECT k FROM a ORDER BY k").find("TEMP B-TREE"), std::string::npos);
    // A case-insensitive index narrows an equality but cannot give SQLite's order.
    EXPECT_NE(plan("SELECT * FROM b WHERE s = 'Beta'").find("index ix_b_s (s=?)"), std::string::npos);
    EXPECT_NE(plan("SELECT s FROM b ORDER BY s").find("TEMP B-TREE"), std::string::npos);
    EXPECT_NE(plan("SELECT s FROM a ORDER BY s").find("index ix_a_s ORDER BY ASC"), std::string::npos);
    // The join looks up b through its k index for each row of a.
    const std::string join = plan("SELECT a.id, b.id FROM a JOIN b ON a.id = b.k WHERE a.g = 1");
    EXPECT_NE(join.find("index ix_b_k (k=?)"), std::string::npos) << join;
}

TEST_F(LocalSqlDifferential, ReadingLeavesTheUsersCursorAndEventsAlone)
{
    TqelMemTable& table = FA.Table();
    table.First();
    // The cursor is moved away from the first record, so a reset to the start would show.
    table.MoveBy(7);
    const int recNo = table.RecNo();
    int events = 0;
    table.AfterScroll = [&](db::TDataSet&) { ++events; };
    // The query scans and joins "a", and neither the cursor position nor AfterScroll may be
    // affected.
    RunRaw(Db(), "SELECT * FROM a JOIN b ON a.k = b.k ORDER BY a.k");
    EXPECT_EQ(table.RecNo(), recNo);
    EXPECT_EQ(events, 0);
}

} // namespace
} // namespace lark::engine
