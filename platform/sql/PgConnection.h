#pragma once
// TPgConnection: a session with a PostgreSQL server through libpq, opened
// from a connection string ("host=/tmp dbname=shop"). Placeholders are
// "$1", "$2" ...; values travel as text (blobs as binary bytea) and the
// server gives each parameter its type from where it stands. The session
// runs with ISO dates, UTC time stamps and UTF-8 text. Results are read one
// row at a time, so a large result never sits twice in memory.
//
// Owns: the libpq connection. Not thread-safe.

#include "platform/sql/SqlConnection.h"

#include <map>
#include <string>
#include <string_view>

struct pg_conn;

namespace lark::sql {

class TPgConnection : public TSqlConnection {
public:
    explicit TPgConnection(rtl::TComponent* owner = nullptr) : TSqlConnection(owner) {}
    ~TPgConnection() override;
    std::string ClassName() const override { return "TPgConnection"; }

    // libpq's connection string; set while closed.
    const std::string& ConnectionString() const { return FConnectionString; }
    void SetConnectionString(const std::string& value);

    bool Connected() const override { return FHandle != nullptr; }
    void Open() override;
    void Close() override;
    int Run(const std::string& sql, const TSqlValues& params, TSqlRowSink* sink) override;
    TSqlColumns Describe(const std::string& sql, const TSqlValues& params) override;
    std::vector<std::string> PrimaryKey(const TSqlTable& table) override;
    std::string Placeholder(int n) const override { return "$" + std::to_string(n); }
    bool InTransaction() const override;

    // A value in the server's text output form for the built-in type `type`
    // (its object identifier) as the datasets take it: booleans and integers
    // as integers, reals as reals, bytea's hex form as bytes, anything else as
    // text. Raises EDBEngineError for text not in its type's form.
    static TSqlValue ValueFromText(unsigned type, std::string_view text);

private:
    struct TTableInfo {
        TSqlTable Table;
        std::map<int, std::string> Columns; // by attribute number
    };
    const TTableInfo& TableInfo(unsigned oid);

    std::string FConnectionString;
    pg_conn* FHandle = nullptr;
    std::map<unsigned, TTableInfo> FTables; // catalog look-ups of this session
};

} // namespace lark::sql
