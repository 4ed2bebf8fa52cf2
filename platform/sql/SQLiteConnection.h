#pragma once
// TSQLiteConnection: a session with an SQLite database file (or ":memory:").
// Placeholders are "?1", "?2" ...; a column's field type comes from its
// declared type, and for an expression without one from the value in the
// first row (no rows: a memo).
//
// Owns: the sqlite3 handle. Not thread-safe.

#include "platform/sql/SqlConnection.h"

#include <map>
#include <memory>
#include <string>

struct sqlite3;
struct sqlite3_stmt;

namespace lark::sql {

class TSQLiteConnection : public TSqlConnection {
public:
    explicit TSQLiteConnection(rtl::TComponent* owner = nullptr) : TSqlConnection(owner) {}
    ~TSQLiteConnection() override;
    std::string ClassName() const override { return "TSQLiteConnection"; }

    // The database file; set while closed.
    const std::string& FileName() const { return FFileName; }
    void SetFileName(const std::string& value);

    bool Connected() const override { return FHandle != nullptr; }
    void Open() override;
    void Close() override;
    int Run(const std::string& sql, const TSqlValues& params, TSqlRowSink* sink) override;
    TSqlColumns Describe(const std::string& sql, const TSqlValues& params) override;
    std::vector<std::string> PrimaryKey(const TSqlTable& table) override;
    std::string Placeholder(int n) const override { return "?" + std::to_string(n); }
    bool InTransaction() const override;

    // The native handle, for tests and tools that need plain SQLite calls.
    sqlite3* Handle() const { return FHandle; }

private:
    struct TStatementDeleter {
        void operator()(sqlite3_stmt* statement) const;
    };
    using TStatement = std::unique_ptr<sqlite3_stmt, TStatementDeleter>;
    // A prepared statement for `sql` with `params` bound, from the cache of
    // this session's statements; the caller resets it (TResetStatement).
    sqlite3_stmt* Prepare(const std::string& sql, const TSqlValues& params);

    std::string FFileName;
    sqlite3* FHandle = nullptr;
    std::map<std::string, TStatement> FStatements;
};

} // namespace lark::sql
