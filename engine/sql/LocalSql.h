#pragma once
// TqelLocalSql: SQL over memory tables. It owns an in-process SQLite
// connection and registers memory tables in it as virtual tables of the
// "larkspan_memtable" module (MemTableModule.h), so that SQLite parses, plans
// and runs statements over the records where they live, using the tables'
// sorted indexes.
//
// What SQL sees: every record of a registered table (its row-order index),
// whatever filter, range, master/detail link or current index the table
// shows its own users. Columns are the table's data fields (object fields
// have none) with the types INTEGER, REAL, TEXT or BLOB.
//
// Writes (INSERT, UPDATE, DELETE) go through the table as a user's Append,
// Edit, Post and Delete do, so index upkeep, uniqueness, required fields,
// auto-increment, versioning and update states apply; a table must be
// browsing (no unposted edit) to be written, and only records its own view
// shows are updated or deleted. A statement that fails part-way leaves every
// table as before: the changes it made are undone in reverse order, a change
// that kept a version by restoring that version (update state and slot
// included), any other through the table (a deleted record comes back as a
// new one with its values). BEGIN/COMMIT/ROLLBACK and savepoints map to the
// same undo. The user's cursor of a written table returns to its record
// after the statement.
//
// Owns: the connection and the registrations; never the tables. A table that
// is closed or restructured while registered makes its virtual table refuse
// with a clear error; a destroyed one is forgotten (through a free
// notification) and refused the same way until it is unregistered.
// Thread safety: one thread at a time. A running statement holds the store
// lock of every table it reads.

#include "engine/core/MemTable.h"
#include "platform/rtl/Component.h"
#include "platform/rtl/Variant.h"
#include "platform/sql/SQLiteConnection.h"
#include "platform/sql/SqlQuery.h"

#include <memory>
#include <string>
#include <vector>

namespace lark::engine {

namespace detail {
class TqelSqlTableEntry;
}

class TqelLocalSql : public rtl::TComponent {
public:
    explicit TqelLocalSql(rtl::TComponent* AOwner = nullptr);
    ~TqelLocalSql() override;
    std::string ClassName() const override { return "TqelLocalSql"; }

    // Registers an open table under AName (empty: the table's Name). Raises
    // EMemTableError for a closed table, an empty or taken name, or a table
    // registered already.
    void RegisterTable(TqelCustomMemTable* ATable, const std::string& AName = {});
    // Drops the registration of that name; EMemTableError when there is none.
    void UnregisterTable(const std::string& AName);
    // The registered names, in order of registration.
    std::vector<std::string> TableNames() const;

    // Runs one statement with AParams bound to ?1, ?2 ...; returns the rows it
    // changed. Errors of SQLite and of the tables raise EDBEngineError, with
    // every table as before the statement.
    int ExecSQL(const std::string& ASQL, const std::vector<rtl::Variant>& AParams = {});
    // The result of a SELECT as an open, read-only dataset over this
    // connection (the caller owns it; it must not outlive this component).
    std::unique_ptr<sql::TSqlQuery> OpenQuery(const std::string& ASQL, const std::vector<rtl::Variant>& AParams = {});
    // The lines of EXPLAIN QUERY PLAN for a statement.
    std::vector<std::string> QueryPlan(const std::string& ASQL);

    // The connection itself, for native tables beside the memory ones and for
    // plain SQLite calls. Statements run on it directly still read and write
    // through the module and SQLite's rollbacks still undo their changes, but
    // a table whose indexes changed is not declared again first.
    sql::TSQLiteConnection& Connection() { return *FConnection; }

protected:
    void Notification(rtl::TComponent* AComponent, rtl::TOperation Operation) override;

private:
    detail::TqelSqlTableEntry* FindEntry(const std::string& AName) const;
    // Declares again the virtual tables whose set of usable indexes changed,
    // so that prepared statements are planned again.
    void RefreshDeclarations();
    void Declare(detail::TqelSqlTableEntry& AEntry);
    // Runs ARun; when it raises, undoes what the statement left in the tables.
    template <typename Run> auto RunStatement(Run run) -> decltype(run());

    std::unique_ptr<sql::TSQLiteConnection> FConnection;
    std::vector<std::unique_ptr<detail::TqelSqlTableEntry>> FEntries;
};

} // namespace lark::engine
