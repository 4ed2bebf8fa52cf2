// TqelLocalSql: registrations, statements and their undo on failure.

#include "engine/sql/LocalSql.h"

#include "engine/sql/LocalSqlMessages.h"
#include "engine/sql/MemTableModule.h"
#include "platform/rtl/SysUtils.h"
#include "platform/sql/SqlValues.h"

#include <sqlite3.h>

#include <algorithm>
#include <strings.h>

namespace lark::engine {

using detail::TqelSqlTableEntry;

namespace {

// Collects the first column of each row as text.
class TqelTextRows : public sql::TSqlRowSink {
public:
    // Column is the zero-based position of the collected column; Values.at throws when a row has
    // fewer columns.
    explicit TqelTextRows(int Column) : FColumn(Column) {}
    void Columns(const sql::TSqlColumns&) override {}
    void Row(const sql::TSqlValues& Values) override
    {
        const sql::TSqlValue& value = Values.at(static_cast<std::size_t>(FColumn));
        // Integers are converted to decimal text; every other kind contributes its bytes
        // unchanged.
        Lines.push_back(value.Kind == sql::TSqlValue::Integer ? std::to_string(value.Int) : value.Bytes);
    }
    bool WantsColumns() const override { return false; }
    std::vector<std::string> Lines;

private:
    int FColumn;
};

sql::TSqlValues ParamValues(const std::vector<rtl::Variant>& Params)
{
    sql::TSqlValues values;
    values.reserve(Params.size());
    for (const rtl::Variant& param : Params)
        values.push_back(sql::ValueOfVariant(param));
    return values;
}

std::string DeclarationStatement(const std::string& Name)
{
    // The table lives in SQLite's temp schema and is backed by the larkspan_memtable module; the
    // name is quoted as an identifier.
    return "CREATE VIRTUAL TABLE temp." + sql::TSqlConnection::QuoteIdentifier(Name) + " USING larkspan_memtable";
}

} // namespace

TqelLocalSql::TqelLocalSql(rtl::TComponent* AOwner)
    : rtl::TComponent(AOwner), FConnection(std::make_unique<sql::TSQLiteConnection>())
{
    // Opens a private in-memory database. The module receives a pointer to FEntries, so entries
    // added later are visible to it.
    FConnection->SetFileName(":memory:");
    FConnection->Open();
    detail::RegisterMemTableModule(FConnection->Handle(), &FEntries);
}

TqelLocalSql::~TqelLocalSql()
{
    // The connection is closed before the free notifications are removed, and entries without a
    // table are skipped.
    FConnection->Close();
    for (const auto& entry : FEntries)
        if (entry->Table() != nullptr)
            entry->Table()->RemoveFreeNotification(this);
}

TqelSqlTableEntry* TqelLocalSql::FindEntry(const std::string& AName) const
{
    // Name matching ignores case, so "Orders" and "orders" are the same registration.
    for (const auto& entry : FEntries)
        if (strcasecmp(entry->Name().c_str(), AName.c_str()) == 0)
            return entry.get();
    return nullptr;
}

void TqelLocalSql::Declare(TqelSqlTableEntry& AEntry)
{
    // The signature is recorded before the statement runs, so later refreshes compare against it.
    AEntry.SetDeclaredIndexSignature(AEntry.IndexSignature());
    FConnection->Run(DeclarationStatement(AEntry.Name()), {}, nullptr);
}

void TqelLocalSql::RegisterTable(TqelCustomMemTable* ATable, const std::string& AName)
{
    // An empty AName falls back to the table's component name; if both are empty, an error is
    // raised.
    const std::string name = AName.empty() ? ATable->Name() : AName;
    if (name.empty())
        throw EMemTableError(SSqlNoTableName);
    if (!ATable->Active())
        throw EMemTableError(rtl::Format(SSqlTableClosedAtRegistration, name));
    if (FindEntry(name) != nullptr)
        throw EMemTableError(rtl::Format(SSqlNameTaken, name));
    // A table can be registered under one name only.
    for (const auto& entry : FEntries)
        if (entry->Table() == ATable)
            throw EMemTableError(rtl::Format(SSqlTableRegisteredAs, entry->Name()));
    FEntries.push_back(std::make_unique<TqelSqlTableEntry>(name, ATable));
    // When the declaration fails, the entry is removed again, so the entry list and the database
    // stay in step.
    try {
        Declare(*FEntries.back());
    } catch (...) {
        FEntries.pop_back();
        throw;
    }
    // Requested last, so a failed registration leaves no notification behind.
    ATable->FreeNotification(this);
}

void TqelLocalSql::UnregisterTable(const std::string& AName)
{
    TqelSqlTableEntry* entry = FindEntry(AName);
    if (entry == nullptr)
        throw EMemTableError(rtl::Format(SSqlNotRegistered, AName));
    // The table is dropped before the entry is removed; if the drop fails, the registration stays.
    FConnection->Run("DROP TABLE temp." + sql::TSqlConnection::QuoteIdentifier(entry->Name()), {}, nullptr);
    if (entry->Table() != nullptr)
        entry->Table()->RemoveFreeNotification(this);
    std::erase_if(FEntries, [entry](const auto& candidate) { return candidate.get() == entry; });
}

std::vector<std::string> TqelLocalSql::TableNames() const
{
    std::vector<std::string> names;
    for (const auto& entry : FEntries)
        names.push_back(entry->Name());
    return names;
}

void TqelLocalSql::Notification(rtl::TComponent* AComponent, rtl::TOperation Operation)
{
    rtl::TComponent::Notification(AComponent, Operation);
    if (Operation != rtl::TOperation::opRemove)
        return;
    // When a registered table is destroyed, its entry forgets it but stays registered under its
    // name.
    for (const auto& entry : FEntries)
        if (entry->Table() == AComponent)
            entry->Forget();
}

void TqelLocalSql::RefreshDeclarations()
{
    // Redeclaring is skipped while a transaction is open.
    if (FConnection->InTransaction())
        return; // a transaction keeps its declarations
    for (const auto& entry : FEntries) {
        // Only entries whose table still exists and whose index signature changed since
        // declaration are dropped and declared again.
        if (entry->Table() == nullptr || entry->IndexSignature() == entry->DeclaredIndexSignature())
            continue;
        FConnection->Run("DROP TABLE temp." + sql::TSqlConnection::QuoteIdentifier(entry->Name()), {}, nullptr);
        Declare(*entry);
    }
}

template <typename Run> auto TqelLocalSql::RunStatement(Run run) -> decltype(run())
{
    RefreshDeclarations();
    // Each entry's log size before the statement marks how far to undo on failure.
    std::vector<std::size_t> marks;
    for (const auto& entry : FEntries)
        marks.push_back(entry->LogSize());
    try {
        return run();
    } catch (...) {
        // SQLite rolls a failed statement back through the module's
        // callbacks; whatever is left of its changes is undone here.
        const bool inTransaction = FConnection->InTransaction();
        // Both bounds guard against the entry list changing size during the statement. Outside a
        // transaction, pending writes are also finished.
        for (std::size_t i = 0; i < FEntries.size() && i < marks.size(); ++i) {
            TqelSqlTableEntry& entry = *FEntries[i];
            if (entry.LogSize() > marks[i])
                entry.UndoTo(marks[i]);
            if (!inTransaction)
                entry.FinishWrites();
        }
        throw;
    }
}

int TqelLocalSql::ExecSQL(const std::string& ASQL, const std::vector<rtl::Variant>& AParams)
{
    return RunStatement([&] { return FConnection->Run(ASQL, ParamValues(AParams), nullptr); });
}

std::unique_ptr<sql::TSqlQuery> TqelLocalSql::OpenQuery(const std::string& ASQL,
                                                        const std::vector<rtl::Variant>& AParams)
{
    // The query is opened inside RunStatement, so a failure to open it is undone like a failed
    // statement.
    return RunStatement([&] {
        auto query = std::make_unique<sql::TSqlQuery>();
        query->SetConnection(FConnection.get());
        query->SetSQL(ASQL);
        query->SetParams(AParams);
        query->SetReadOnly(true);
        query->Open();
        return query;
    });
}

std::vector<std::string> TqelLocalSql::QueryPlan(const std::string& ASQL)
{
    // Column 3 of SQLite's query-plan rows is the detail text, giving one line per plan step.
    TqelTextRows rows(3);
    RunStatement([&] { return FConnection->Run("EXPLAIN QUERY PLAN " + ASQL, {}, &rows); });
    return rows.Lines;
}

} // namespace lark::engine
