// The SQLite driver.

#include "platform/sql/SQLiteConnection.h"

#include "platform/db/DBConsts.h"
#include "platform/rtl/SysUtils.h"
#include "platform/sql/SqlConsts.h"
#include "platform/sql/SqlValues.h"

#include <sqlite3.h>

#include <memory>

namespace lark::sql {

namespace {

// sqlite3_errmsg needs a handle, so a null one is reported as "out of memory" instead.
[[noreturn]] void RaiseError(sqlite3* handle)
{
    throw db::EDBEngineError(handle != nullptr ? sqlite3_errmsg(handle) : "out of memory");
}

// Upper bound on Prepare's statement cache. On reaching it, the whole cache is dropped rather than
// one entry.
constexpr std::size_t kCachedStatements = 64;

void Bind(sqlite3* handle, sqlite3_stmt* raw, const TSqlValues& params)
{
    // SQLite counts parameters by their largest index, so "a = ?1 OR b = ?1" takes exactly one
    // value. Any other number of values raises ParamCount.
    const int expected = sqlite3_bind_parameter_count(raw);
    if (expected != static_cast<int>(params.size()))
        db::DatabaseError(rtl::Format(msg::ParamCount, expected, static_cast<int>(params.size())));
    for (int i = 0; i < expected; ++i) {
        const TSqlValue& value = params[static_cast<std::size_t>(i)];
        int rc = SQLITE_OK;
        switch (value.Kind) {
        case TSqlValue::Null:
            // SQLite parameter indexes are 1-based, so value i binds to index i + 1.
            rc = sqlite3_bind_null(raw, i + 1);
            break;
        case TSqlValue::Integer:
            rc = sqlite3_bind_int64(raw, i + 1, value.Int);
            break;
        case TSqlValue::Float:
            rc = sqlite3_bind_double(raw, i + 1, value.Real);
            break;
        case TSqlValue::Text:
            // SQLITE_STATIC makes SQLite point into the caller's bytes without copying. These
            // values must outlive every step, which is why TResetStatement clears the bindings.
            rc = sqlite3_bind_text64(raw, i + 1, value.Bytes.data(), value.Bytes.size(), SQLITE_STATIC, SQLITE_UTF8);
            break;
        case TSqlValue::Blob:
            rc = sqlite3_bind_blob64(raw, i + 1, value.Bytes.data(), value.Bytes.size(), SQLITE_STATIC);
            break;
        }
        // Binding stops at the first failure. Prepare clears whatever was already bound.
        if (rc != SQLITE_OK)
            RaiseError(handle);
    }
}

// Leaves a cached statement ready for its next use (no bound values kept:
// they point into the caller's parameters).
class TResetStatement {
public:
    // Runs at scope exit in Run and Describe, even when a step or a sink throws, so a cached
    // statement never keeps a half-read result or pointers into freed parameters.
    explicit TResetStatement(sqlite3_stmt* statement) : FStatement(statement) {}
    ~TResetStatement()
    {
        // Reset rewinds the statement for its next run. Clearing sets every parameter back to
        // NULL.
        sqlite3_reset(FStatement);
        sqlite3_clear_bindings(FStatement);
    }
    TResetStatement(const TResetStatement&) = delete;
    TResetStatement& operator=(const TResetStatement&) = delete;

private:
    sqlite3_stmt* FStatement;
};

// Columns of a prepared statement; undeclared types are taken from the
// current row when there is one.
TSqlColumns ColumnsOf(sqlite3_stmt* statement, bool onRow)
{
    // Zero columns for a statement without a result, such as a plain INSERT.
    TSqlColumns columns(static_cast<std::size_t>(sqlite3_column_count(statement)));
    for (int i = 0; i < static_cast<int>(columns.size()); ++i) {
        TSqlColumn& column = columns[static_cast<std::size_t>(i)];
        column.Name = sqlite3_column_name(statement, i);
        const char* declared = sqlite3_column_decltype(statement, i);
        // When the declaration gives no field type, the storage class of the current value
        // decides. With no row every column counts as NULL and becomes a memo. So "SELECT 1+1"
        // gives ftLargeint after a row, but ftMemo before one.
        if (!ColumnTypeFromDeclaration(declared != nullptr ? declared : "", column)) {
            switch (onRow ? sqlite3_column_type(statement, i) : SQLITE_NULL) {
            case SQLITE_INTEGER:
                column.DataType = db::ftLargeint;
                break;
            case SQLITE_FLOAT:
                column.DataType = db::ftFloat;
                break;
            case SQLITE_BLOB:
                column.DataType = db::ftBlob;
                break;
            default:
                column.DataType = db::ftMemo;
                break;
            }
        }
        // Only a column read straight from a table has a table name. An expression keeps Table and
        // BaseName empty.
        if (const char* table = sqlite3_column_table_name(statement, i)) {
            const char* schema = sqlite3_column_database_name(statement, i);
            column.Table = TSqlTable{schema != nullptr ? schema : "", table};
            const char* origin = sqlite3_column_origin_name(statement, i);
            column.BaseName = origin != nullptr ? origin : "";
        }
    }
    return columns;
}

void ReadRow(sqlite3_stmt* statement, TSqlValues& values)
{
    // values must already hold one slot per column. Each slot is overwritten, and Kind says which
    // member counts.
    for (int i = 0; i < static_cast<int>(values.size()); ++i) {
        TSqlValue& value = values[static_cast<std::size_t>(i)];
        switch (sqlite3_column_type(statement, i)) {
        case SQLITE_INTEGER:
            value.Kind = TSqlValue::Integer;
            value.Int = sqlite3_column_int64(statement, i);
            break;
        case SQLITE_FLOAT:
            value.Kind = TSqlValue::Float;
            value.Real = sqlite3_column_double(statement, i);
            break;
        case SQLITE_TEXT:
            value.Kind = TSqlValue::Text;
            // Text is fetched before its byte count, as SQLite requires, so the count is the
            // length of the UTF-8 form.
            value.Bytes.assign(reinterpret_cast<const char*>(sqlite3_column_text(statement, i)),
                               static_cast<std::size_t>(sqlite3_column_bytes(statement, i)));
            break;
        case SQLITE_BLOB: {
            // An empty blob comes without a pointer.
            const auto* bytes = static_cast<const char*>(sqlite3_column_blob(statement, i));
            value.Kind = TSqlValue::Blob;
            // The "" gives assign a valid pointer for the zero-length case.
            value.Bytes.assign(bytes != nullptr ? bytes : "", static_cast<std::size_t>(sqlite3_column_bytes(statement, i)));
            break;
        }
        default:
            value.Kind = TSqlValue::Null;
            break;
        }
    }
}

} // namespace

TSQLiteConnection::~TSQLiteConnection()
{
    // Close finalizes the cached statements before closing the handle.
    Close();
}

void TSQLiteConnection::SetFileName(const std::string& value)
{
    // An open handle would stay on the old file, so changing it is refused.
    if (Connected())
        db::DatabaseError(db::msg::DataSetOpen, this);
    FFileName = value;
}

void TSQLiteConnection::Open()
{
    // Opening an open connection does nothing.
    if (Connected())
        return;
    sqlite3* handle = nullptr;
    // A missing file is created; an existing one is opened for writing.
    const int rc = sqlite3_open_v2(FFileName.c_str(), &handle, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    if (rc != SQLITE_OK) {
        // The message is copied before closing, since closing frees the handle and its text.
        // Closing a null handle does nothing.
        const std::string message = handle != nullptr ? sqlite3_errmsg(handle) : "out of memory";
        sqlite3_close(handle);
        throw db::EDBEngineError(message);
    }
    sqlite3_extended_result_codes(handle, 1);
    // A locked database is retried for up to 5000 ms before SQLITE_BUSY is returned.
    sqlite3_busy_timeout(handle, 5000);
    FHandle = handle;
}

void TSQLiteConnection::TStatementDeleter::operator()(sqlite3_stmt* statement) const
{
    sqlite3_finalize(statement);
}

sqlite3_stmt* TSQLiteConnection::Prepare(const std::string& sql, const TSqlValues& params)
{
    // The cache key is the exact SQL text, so "select 1" and "SELECT 1" are cached separately.
    auto cached = FStatements.find(sql);
    if (cached == FStatements.end()) {
        sqlite3_stmt* raw = nullptr;
        const char* tail = nullptr;
        if (sqlite3_prepare_v2(FHandle, sql.c_str(), static_cast<int>(sql.size()), &raw, &tail) != SQLITE_OK)
            RaiseError(FHandle);
        TStatement statement(raw);
        // A null statement comes from empty or comment-only SQL. A non-blank tail means a second
        // statement, e.g. "DELETE FROM t; DROP TABLE t". The unique_ptr finalizes on the raise.
        if (statement == nullptr || (tail != nullptr && !rtl::Trim(tail).empty()))
            db::DatabaseError(msg::OneStatement);
        // Clearing finalizes every cached statement, so the cache holds between 1 and 64 entries
        // after this.
        if (FStatements.size() >= kCachedStatements)
            FStatements.clear();
        cached = FStatements.emplace(sql, std::move(statement)).first;
    }
    sqlite3_stmt* statement = cached->second.get();
    try {
        Bind(FHandle, statement, params);
    } catch (...) {
        // Keeps the cached statement from holding pointers into parameters of a failed call.
        sqlite3_clear_bindings(statement);
        throw;
    }
    return statement;
}

void TSQLiteConnection::Close()
{
    if (FHandle == nullptr)
        return;
    // Statements belong to the handle and are finalized first.
    FStatements.clear();
    sqlite3_close_v2(FHandle);
    FHandle = nullptr;
}

int TSQLiteConnection::Run(const std::string& sql, const TSqlValues& params, TSqlRowSink* sink)
{
    CheckConnected();
    sqlite3_stmt* const statement = Prepare(sql, params);
    const TResetStatement reset(statement);
    // Sized once and reused for every row. Empty means the statement returns no columns.
    TSqlValues values(static_cast<std::size_t>(sqlite3_column_count(statement)));
    bool described = false;
    int rows = 0;
    for (;;) {
        const int rc = sqlite3_step(statement);
        if (rc == SQLITE_DONE)
            break;
        if (rc != SQLITE_ROW)
            RaiseError(FHandle);
        ++rows;
        // Without a sink, rows are counted but not read.
        if (sink == nullptr)
            continue;
        if (!described) {
            // Columns are described at the first row so undeclared types come from its values.
            sink->Columns(ColumnsOf(statement, true));
            described = true;
        }
        ReadRow(statement, values);
        sink->Row(values);
    }
    // A query with no rows still tells the sink its columns, typed from declarations or as memos.
    if (sink != nullptr && !described && !values.empty())
        sink->Columns(ColumnsOf(statement, false));
    // An UPDATE touching 3 rows returns sqlite3_changes, 3. A SELECT yielding 5 rows returns 5.
    return values.empty() ? sqlite3_changes(FHandle) : rows;
}

TSqlColumns TSQLiteConnection::Describe(const std::string& sql, const TSqlValues& params)
{
    CheckConnected();
    sqlite3_stmt* const statement = Prepare(sql, params);
    const TResetStatement reset(statement);
    // A writing statement is not stepped, so describing an INSERT does not run it.
    if (!sqlite3_stmt_readonly(statement))
        return ColumnsOf(statement, false);
    // One step gives the first row's storage classes. The reset then discards the rest of the
    // result.
    const int rc = sqlite3_step(statement);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE)
        RaiseError(FHandle);
    return ColumnsOf(statement, rc == SQLITE_ROW);
}

std::vector<std::string> TSQLiteConnection::PrimaryKey(const TSqlTable& table)
{
    struct Names : TSqlRowSink {
        void Columns(const TSqlColumns&) override {}
        void Row(const TSqlValues& values) override { List.push_back(values[0].Bytes); }
        std::vector<std::string> List;
    } names;
    // pk is a column's 1-based place in the key and 0 outside it. With PRIMARY KEY (b, a) the
    // result is b then a. An empty schema means "main".
    Run("SELECT name FROM pragma_table_info(?1, ?2) WHERE pk > 0 ORDER BY pk",
        {TSqlValue::OfText(table.Name), TSqlValue::OfText(table.Schema.empty() ? "main" : table.Schema)}, &names);
    return names.List;
}

bool TSQLiteConnection::InTransaction() const
{
    // SQLite is in autocommit except inside a transaction. A closed connection reports false.
    return FHandle != nullptr && sqlite3_get_autocommit(FHandle) == 0;
}

} // namespace lark::sql
