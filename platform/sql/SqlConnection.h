#pragma once
// TSqlConnection: one open session with a database, the driver side of the
// SQL datasets. A driver (SQLite, PostgreSQL) runs statements with their
// values bound as parameters, describes result columns in the framework's
// field types and names the tables and primary keys behind them; the query
// dataset (SqlQuery.h) builds everything else on these few operations.
//
// Safety rule of the whole layer: values only ever travel as parameters,
// and identifiers (table and column names) only ever enter SQL through
// QuoteIdentifier. No text from data or from the user is pasted into SQL.
//
// Errors of the database become EDBEngineError with the server's message.
// Owns: the native session handle. Not thread-safe: one thread per connection.

#include "platform/db/DBTypes.h"
#include "platform/rtl/Component.h"

#include <cstdint>
#include <string>
#include <vector>

namespace lark::sql {

// One value in transit between a dataset and a driver.
struct TSqlValue {
    enum TKind : std::uint8_t { Null, Integer, Float, Text, Blob };
    TKind Kind = Null;
    std::int64_t Int = 0;
    double Real = 0;
    std::string Bytes; // UTF-8 text or raw bytes

    static TSqlValue OfInteger(std::int64_t value) { return {Integer, value, 0, {}}; }
    static TSqlValue OfFloat(double value) { return {Float, 0, value, {}}; }
    static TSqlValue OfText(std::string value) { return {Text, 0, 0, std::move(value)}; }
    static TSqlValue OfBlob(std::string value) { return {Blob, 0, 0, std::move(value)}; }
};
using TSqlValues = std::vector<TSqlValue>;

// A table a result column comes from.
struct TSqlTable {
    std::string Schema; // may be empty
    std::string Name;
    bool operator==(const TSqlTable&) const = default;
    bool Empty() const { return Name.empty(); }
};

// A result column, described in the framework's terms.
struct TSqlColumn {
    std::string Name;
    db::TFieldType DataType = db::ftUnknown;
    int Size = 0;
    int Precision = 0;
    TSqlTable Table;      // empty for an expression
    std::string BaseName; // the column's name in Table
};
using TSqlColumns = std::vector<TSqlColumn>;

// Receives a result: the columns once, before the first row, then each row.
class TSqlRowSink {
public:
    virtual ~TSqlRowSink() = default;
    virtual void Columns(const TSqlColumns& columns) = 0;
    virtual void Row(const TSqlValues& values) = 0;
    // False when the sink needs only the rows (a driver may then skip
    // describing the columns).
    virtual bool WantsColumns() const { return true; }
};

class TSqlConnection : public rtl::TComponent {
public:
    explicit TSqlConnection(rtl::TComponent* owner = nullptr) : rtl::TComponent(owner) {}
    ~TSqlConnection() override = default;

    virtual bool Connected() const = 0;
    virtual void Open() = 0;
    virtual void Close() = 0;

    // Runs one statement with `params` bound to its placeholders; a result
    // goes to `sink` (nullptr: ignored). Returns the rows the statement
    // changed (or returned).
    virtual int Run(const std::string& sql, const TSqlValues& params, TSqlRowSink* sink) = 0;
    // The result columns of a query, without fetching its rows.
    virtual TSqlColumns Describe(const std::string& sql, const TSqlValues& params) = 0;
    // The primary key columns of a table, in key order (empty: none).
    virtual std::vector<std::string> PrimaryKey(const TSqlTable& table) = 0;
    // The driver's placeholder for the n-th parameter (1-based).
    virtual std::string Placeholder(int n) const = 0;
    virtual bool InTransaction() const = 0;

    void StartTransaction() { Run("BEGIN", {}, nullptr); }
    void Commit() { Run("COMMIT", {}, nullptr); }
    void Rollback() { Run("ROLLBACK", {}, nullptr); }

    // A name as a quoted identifier ("a""b"); a name that cannot be one
    // (empty, or holding a zero byte) raises EDatabaseError.
    static std::string QuoteIdentifier(const std::string& name);
    static std::string QuoteTable(const TSqlTable& table);

protected:
    void CheckConnected() const;
};

} // namespace lark::sql
