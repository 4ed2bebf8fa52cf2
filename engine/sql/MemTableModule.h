#pragma once
// The SQLite virtual-table module "larkspan_memtable": one virtual table per
// registered memory table (TqelSqlTableEntry), declared by TqelLocalSql with
//   CREATE VIRTUAL TABLE temp."<name>" USING larkspan_memtable
// where the module finds the entry by the virtual table's name.
//
// Reading: a cursor holds the table's store lock from xOpen to xClose and
// walks the references of one index (the row-order index for a plain scan),
// reading values straight from the stored records; it never touches the
// table's own cursor and fires no dataset events. xBestIndex picks, for the
// constraints and ORDER BY at hand, a sorted index whose leading fields take
// equality constraints and whose next field takes a range, positions on it
// with the index's binary search, and consumes ORDER BY when the walk gives
// SQLite's order (nulls first ascending). Numeric constraints are evaluated
// by the cursor exactly as SQLite would (so SQLite is told to omit them);
// text constraints narrow the walk and SQLite checks them again.
//
// Rowid of a record: its unique number in the upper 32 bits, its slot in the
// store in the lower ones.
//
// Writing: each xUpdate is one Append/Edit/Delete and Post of the table, and
// a step of the entry's undo log; SQLite's transaction and savepoint
// callbacks commit (forget) or roll back (undo) the log.

#include "engine/core/MemTable.h"
#include "platform/rtl/Variant.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct sqlite3;

namespace lark::engine::detail {

// The SQL storage class a field's values take.
enum class TqelSqlKind : std::uint8_t { Integer, Real, Text, Blob };

struct TqelSqlColumn {
    std::string Name;
    db::TFieldType DataType = db::ftUnknown;
    int Size = 0;
    TqelSqlKind Kind = TqelSqlKind::Integer;
};

// One change of a statement, with what it takes to undo it.
struct TqelSqlUndoStep {
    enum TKind : std::uint8_t { Inserted, Edited, Deleted };
    TKind Kind = Inserted;
    std::int64_t RowId = 0;             // the record
    std::vector<rtl::Variant> Values;   // the values before (Edited, Deleted), per column
    // The change kept the record's former state as its newest older version:
    // undoing restores that version in place (values, update state, slot).
    bool Versioned = false;
};

// A registered table: its name in SQL, its columns as declared, and the
// changes of the transaction in progress.
class TqelSqlTableEntry {
public:
    TqelSqlTableEntry(std::string AName, TqelCustomMemTable* ATable);

    const std::string& Name() const { return FName; }
    TqelCustomMemTable* Table() const { return FTable; }
    // The table was destroyed: every later use is refused.
    void Forget() { FTable = nullptr; }
    const std::vector<TqelSqlColumn>& Columns() const { return FColumns; }
    // The CREATE TABLE text the module declares for the table.
    std::string Declaration() const;
    // The usable indexes, as text; a change means the table is declared again.
    std::string IndexSignature() const;
    const std::string& DeclaredIndexSignature() const { return FDeclaredIndexSignature; }
    void SetDeclaredIndexSignature(std::string Value) { FDeclaredIndexSignature = std::move(Value); }

    // The field of each column, for a table that is open and still has the
    // structure it was registered with; raises EMemTableError otherwise.
    std::vector<db::TField*> BindFields() const;

    // ---- Writes and their undo log --------------------------------------------
    // The first write of a transaction keeps the user's cursor; Finish puts
    // it back and forgets the log.
    void BeginWrites();
    void FinishWrites();
    void Log(TqelSqlUndoStep Step) { FUndo.push_back(std::move(Step)); }
    std::size_t LogSize() const { return FUndo.size(); }
    // Undoes the logged steps past AMark, newest first.
    void UndoTo(std::size_t AMark);
    void Savepoint(int N);
    void Release(int N);
    void RollbackTo(int N);
    bool Undoing() const { return FUndoing; }

    // The stored record of ARowId (a deleted one kept as a version too);
    // raises when it is gone.
    TqelRecord* StoredRecordOf(std::int64_t ARowId, bool AllowDeleted = false) const;
    // How many older versions the record of ARowId keeps; -1 when it is
    // not stored (any more).
    int VersionDepth(std::int64_t ARowId) const;
    // Puts the table's cursor on the record of ARowId; raises when the record
    // is gone or the table's view hides it.
    void GotoRow(std::int64_t ARowId);
    // The table's current record's values, per column.
    std::vector<rtl::Variant> CurrentValues(const std::vector<db::TField*>& Fields) const;
    // Writes logged values back through the fields (read-only ones too).
    void RestoreValues(const std::vector<db::TField*>& Fields, const std::vector<rtl::Variant>& Values);

private:
    void CheckBrowsing() const;
    // The stored record of ARowId, nullptr when it is gone.
    TqelRecord* FindRecord(std::int64_t ARowId) const;

    std::string FName;
    TqelCustomMemTable* FTable; // not owned; nullptr once destroyed
    std::vector<TqelSqlColumn> FColumns;
    std::string FDeclaredIndexSignature;
    std::vector<TqelSqlUndoStep> FUndo;
    std::vector<std::size_t> FSavepoints; // log size at savepoint n
    bool FWriting = false;
    bool FUndoing = false;
    bool FHadRecord = false;
    db::TBookmark FSavedBookmark;
};

// Whether the module may position on and walk an index: a sorted, ordered
// index over all the records SQL sees, with the engine's own comparison.
bool IsPlannableIndex(const TqelIndex& AIndex);

// The rowid of a record: its unique number and its slot.
std::int64_t RowIdOf(int ARecordID, int AUniqueRecordID);
inline std::int64_t RowIdOf(const TqelRecord* ARecord) { return RowIdOf(ARecord->RecordID, ARecord->UniqueRecordID); }

// Registers the module on the connection; the entries are looked up by name
// in AEntries, which must outlive the connection's use of the module.
void RegisterMemTableModule(sqlite3* ADatabase, const std::vector<std::unique_ptr<TqelSqlTableEntry>>* AEntries);

} // namespace lark::engine::detail
