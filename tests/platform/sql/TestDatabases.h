#pragma once
// The two databases the SQL tests run against, behind one small interface:
// a connection of ours, and plain SQL through the native client library (so
// a test checks what is really stored, independent of our driver).
// PostgreSQL tests skip, saying why, only when the throwaway server
// (PgServer.h) cannot run here.

#include "platform/sql/PgConnection.h"
#include "platform/sql/SQLiteConnection.h"
#include "tests/platform/sql/PgServer.h"

#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <sqlite3.h>

#include <string>
#include <vector>

namespace lark::sql::testing {

// One database for a test: our connection plus plain SQL beside it.
class TestDatabase {
public:
    virtual ~TestDatabase() = default;
    virtual TSqlConnection& Connection() = 0;
    virtual void Exec(const std::string& sql) = 0;
    // Rows of a query as texts; NULL reads "<null>".
    virtual std::vector<std::vector<std::string>> Query(const std::string& sql) = 0;
    // SQL for a column's bytes as upper-case hex.
    virtual std::string HexOf(const std::string& column) const = 0;
    virtual std::string Name() const = 0;
};

class SQLiteDatabase : public TestDatabase {
public:
    explicit SQLiteDatabase(const std::string& fileName = ":memory:")
    {
        FConnection.SetFileName(fileName);
        FConnection.Open();
    }
    TSqlConnection& Connection() override { return FConnection; }
    void Exec(const std::string& sql) override
    {
        char* error = nullptr;
        if (sqlite3_exec(FConnection.Handle(), sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
            const std::string message = error != nullptr ? error : "?";
            sqlite3_free(error);
            FAIL() << sql << ": " << message;
        }
    }
    std::vector<std::vector<std::string>> Query(const std::string& sql) override
    {
        std::vector<std::vector<std::string>> rows;
        sqlite3_stmt* statement = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(FConnection.Handle(), sql.c_str(), -1, &statement, nullptr), SQLITE_OK) << sql;
        while (statement != nullptr && sqlite3_step(statement) == SQLITE_ROW) {
            std::vector<std::string>& row = rows.emplace_back();
            for (int i = 0; i < sqlite3_column_count(statement); ++i) {
                const unsigned char* text = sqlite3_column_text(statement, i);
                row.push_back(text != nullptr ? reinterpret_cast<const char*>(text) : "<null>");
            }
        }
        sqlite3_finalize(statement);
        return rows;
    }
    std::string HexOf(const std::string& column) const override { return "hex(" + column + ")"; }
    std::string Name() const override { return "SQLite"; }

private:
    TSQLiteConnection FConnection;
};

class PgDatabase : public TestDatabase {
public:
    // Every test starts from an empty schema of its own.
    PgDatabase()
    {
        FConnection.SetConnectionString(PgServer::Instance().ConnectionString());
        FConnection.Open();
        FPlain = PQconnectdb(PgServer::Instance().ConnectionString().c_str());
        PQsetNoticeProcessor(FPlain, [](void*, const char*) {}, nullptr);
        Exec("DROP SCHEMA IF EXISTS public CASCADE; CREATE SCHEMA public");
    }
    ~PgDatabase() override { PQfinish(FPlain); }
    TSqlConnection& Connection() override { return FConnection; }
    void Exec(const std::string& sql) override
    {
        PGresult* result = PQexec(FPlain, sql.c_str());
        const ExecStatusType status = PQresultStatus(result);
        const std::string message = PQresultErrorMessage(result);
        PQclear(result);
        if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK)
            FAIL() << sql << ": " << message;
    }
    std::vector<std::vector<std::string>> Query(const std::string& sql) override
    {
        std::vector<std::vector<std::string>> rows;
        PGresult* result = PQexec(FPlain, sql.c_str());
        EXPECT_EQ(PQresultStatus(result), PGRES_TUPLES_OK) << sql << ": " << PQresultErrorMessage(result);
        for (int r = 0; r < PQntuples(result); ++r) {
            std::vector<std::string>& row = rows.emplace_back();
            for (int c = 0; c < PQnfields(result); ++c)
                row.push_back(PQgetisnull(result, r, c) ? "<null>" : PQgetvalue(result, r, c));
        }
        PQclear(result);
        return rows;
    }
    std::string HexOf(const std::string& column) const override { return "upper(encode(" + column + ", 'hex'))"; }
    std::string Name() const override { return "PostgreSQL"; }

private:
    TPgConnection FConnection;
    PGconn* FPlain = nullptr;
};

// Skips the current test when the PostgreSQL server cannot run here.
#define LARK_REQUIRE_PG_SERVER()                                                                       \
    do {                                                                                               \
        if (!::lark::sql::testing::PgServer::Instance().Problem().empty())                            \
            GTEST_SKIP() << "PostgreSQL tests skipped: " << ::lark::sql::testing::PgServer::Instance().Problem(); \
    } while (false)

} // namespace lark::sql::testing
