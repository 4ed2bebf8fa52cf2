// The virtual-table module's callbacks: connecting, planning, reading and
// writing through the table, and the transaction callbacks over the undo log.

#include "engine/sql/MemTableModule.h"

#include "engine/index/Index.h"
#include "engine/sql/LocalSqlMessages.h"
#include "engine/sql/ModuleCursor.h"
#include "engine/sql/ModulePlan.h"
#include "platform/rtl/ScopeGuard.h"
#include "platform/rtl/SysUtils.h"

#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <new>

namespace lark::engine::detail {

using namespace db;

namespace {

// The name kModule is created under; CREATE VIRTUAL TABLE must use it.
constexpr const char* kModuleName = "larkspan_memtable";

// The object SQLite passes back to every table callback. The sqlite3_vtab base comes first so
// VTabOf can cast to it. It adds the entry that Connect found by name and the plans BestIndex has
// chosen.
struct TqelVTab : sqlite3_vtab {
    TqelSqlTableEntry* Entry = nullptr;
    // Plans only grow, and an equal plan reuses its slot, so an idxNum stays valid while the
    // virtual table lives.
    std::vector<TqelPlan> Plans; // numbered by idxNum
};

// Frees any earlier message before storing an sqlite3_mprintf copy of Message, so repeated errors
// do not leak.
void SetError(sqlite3_vtab* VTab, const char* Message)
{
    sqlite3_free(VTab->zErrMsg);
    VTab->zErrMsg = sqlite3_mprintf("%s", Message);
}

// Runs Body; an exception becomes the virtual table's error.
template <typename Body> int Guarded(sqlite3_vtab* VTab, Body body)
{
    // bad_alloc is caught first so that out-of-memory reaches SQLite as SQLITE_NOMEM without a
    // message. Any other std::exception sets its what() text and yields SQLITE_ERROR.
    try {
        body();
        return SQLITE_OK;
    } catch (const std::bad_alloc&) {
        return SQLITE_NOMEM;
    } catch (const std::exception& error) {
        SetError(VTab, error.what());
        return SQLITE_ERROR;
    }
}

// Any type code other than the four listed, SQLITE_NULL included, reads as "a null".
const char* StorageClassName(int Type)
{
    switch (Type) {
    case SQLITE_INTEGER:
        return "an integer";
    case SQLITE_FLOAT:
        return "a real";
    case SQLITE_TEXT:
        return "a text";
    case SQLITE_BLOB:
        return "a blob";
    default:
        return "a null";
    }
}

// UTF-16 code units of UTF-8 text.
std::size_t Utf16Length(const unsigned char* Text, std::size_t Size)
{
    std::size_t units = 0;
    // Continuation bytes (10xxxxxx) are skipped, so each character counts once at its lead byte. A
    // lead byte of 0xF0 or above starts a four-byte character that needs a surrogate pair.
    // Example: "aé😀" is 7 bytes and 1+1+2 = 4 units.
    for (std::size_t i = 0; i < Size; ++i)
        if ((Text[i] & 0xC0) != 0x80)
            units += Text[i] >= 0xF0 ? 2 : 1;
    return units;
}

// Writes an SQL value into a field being edited; a value the field cannot
// hold exactly raises, leaving the field as it was.
void AssignValue(TField& Field, const TqelSqlColumn& Column, sqlite3_value* Value)
{
    // A NULL clears the field whatever its kind; no kind check applies to it.
    const int type = sqlite3_value_type(Value);
    if (type == SQLITE_NULL) {
        Field.Clear();
        return;
    }
    // Raises before anything is written to the field, naming the storage class the value had after
    // SQLite's numeric conversion.
    const auto refuse = [&](int storageClass) {
        throw EMemTableError(rtl::Format(SSqlValueNotHeld, Column.Name, StorageClassName(storageClass)));
    };
    switch (Column.Kind) {
    case TqelSqlKind::Integer: {
        // Numeric affinity applies first: the text '42' counts as an integer and '4.5' as a real.
        // Text that is not a number stays SQLITE_TEXT and is refused.
        const int numeric = sqlite3_value_numeric_type(Value);
        std::int64_t integer = 0;
        if (numeric == SQLITE_INTEGER) {
            integer = sqlite3_value_int64(Value);
        } else if (numeric == SQLITE_FLOAT) {
            const double real = sqlite3_value_double(Value);
            // A real is taken only when it is whole and within the range of std::int64_t, so the
            // cast cannot overflow. 3.0 becomes 3, while 3.5 or 1e19 is refused.
            if (real != std::floor(real) || real < -9223372036854775808.0 || real >= 9223372036854775808.0)
                refuse(numeric);
            integer = static_cast<std::int64_t>(real);
        } else {
            refuse(numeric);
        }
        std::int64_t lo = 0;
        std::int64_t hi = 0;
        // The bounds come from the type's number kind; Shortint and Byte then get their own 8-bit
        // ranges.
        DomainOf(NumberKindOf(Column.DataType), lo, hi);
        if (Column.DataType == ftShortint) {
            lo = -128;
            hi = 127;
        } else if (Column.DataType == ftByte) {
            lo = 0;
            hi = 255;
        }
        // An out-of-range integer raises with the number itself, e.g. 300 for a Byte field.
        if (integer < lo || integer > hi)
            throw EMemTableError(rtl::Format(SSqlValueNotHeld, Column.Name, std::to_string(integer)));
        if (Column.DataType == ftBoolean)
            Field.SetAsBoolean(integer != 0);
        else
            Field.SetAsLargeInt(integer);
        return;
    }
    case TqelSqlKind::Real: {
        const int numeric = sqlite3_value_numeric_type(Value);
        // Integers and reals are both stored as a double; text that does not read as a number is
        // refused.
        if (numeric != SQLITE_INTEGER && numeric != SQLITE_FLOAT)
            refuse(numeric);
        Field.SetAsFloat(sqlite3_value_double(Value));
        return;
    }
    case TqelSqlKind::Text: {
        // Any class but BLOB is taken as text; a number arrives in its SQLite text form, e.g. 12
        // as '12'.
        if (type == SQLITE_BLOB)
            refuse(type);
        const unsigned char* text = sqlite3_value_text(Value);
        const auto size = static_cast<std::size_t>(sqlite3_value_bytes(Value));
        const bool wide = Column.DataType == ftWideString || Column.DataType == ftFixedWideChar;
        const bool sized = wide || Column.DataType == ftString || Column.DataType == ftFixedChar;
        // Sized string types limit length. Wide ones count UTF-16 units and the others count
        // bytes. With Size 3, 'héé' fits a wide field (3 units) but not a plain one (5 bytes).
        // Other text types take any length.
        if (sized && (wide ? Utf16Length(text, size) : size) > static_cast<std::size_t>(Column.Size))
            throw EMemTableError(rtl::Format(SSqlValueNotHeld, Column.Name,
                                             "a text of " + std::to_string(size) + " bytes"));
        // The length comes from sqlite3_value_bytes, read after sqlite3_value_text, so embedded
        // zero bytes are kept.
        Field.SetAsString(std::string(reinterpret_cast<const char*>(text), size));
        return;
    }
    case TqelSqlKind::Blob: {
        // Text is accepted as the blob of its bytes; numbers are refused.
        if (type != SQLITE_BLOB && type != SQLITE_TEXT)
            refuse(type);
        const auto* bytes = static_cast<const std::uint8_t*>(sqlite3_value_blob(Value));
        const auto size = static_cast<std::size_t>(sqlite3_value_bytes(Value));
        // ftBytes needs exactly Size bytes, and ftVarBytes needs at most Size. With Size 4, three
        // bytes are refused for ftBytes but kept for ftVarBytes. Other blob types take any length.
        const bool fixed = Column.DataType == ftBytes;
        if ((fixed && size != static_cast<std::size_t>(Column.Size)) ||
            (Column.DataType == ftVarBytes && size > static_cast<std::size_t>(Column.Size)))
            throw EMemTableError(rtl::Format(SSqlValueNotHeld, Column.Name,
                                             "a blob of " + std::to_string(size) + " bytes"));
        Field.SetAsBytes(std::vector<std::uint8_t>(bytes, bytes + size));
        return;
    }
    }
}
// ---- The module's callbacks ---------------------------------------------------------

using TqelEntries = std::vector<std::unique_ptr<TqelSqlTableEntry>>;

// The casts hold because SQLite hands back the very objects Connect and Open created.
TqelVTab* VTabOf(sqlite3_vtab* VTab) { return static_cast<TqelVTab*>(VTab); }
TqelCursor* CursorOf(sqlite3_vtab_cursor* Cursor) { return static_cast<TqelCursor*>(Cursor); }

// Serves both xCreate and xConnect. Argv[2] is the virtual table's name, matched
// case-insensitively against the entries, with the last match winning. The columns SQLite sees
// come from that entry's Declaration.
int Connect(sqlite3* Database, void* Aux, int Argc, const char* const* Argv, sqlite3_vtab** VTab, char** Error)
{
    // Aux is the entry vector given at module creation and read on each connect, so later
    // registrations are found.
    const auto& entries = *static_cast<const TqelEntries*>(Aux);
    TqelSqlTableEntry* entry = nullptr;
    for (const auto& candidate : entries)
        if (Argc > 2 && sqlite3_stricmp(candidate->Name().c_str(), Argv[2]) == 0)
            entry = candidate.get();
    if (entry == nullptr) {
        *Error = sqlite3_mprintf(SSqlNotRegistered, Argc > 2 ? Argv[2] : "");
        return SQLITE_ERROR;
    }
    const int result = sqlite3_declare_vtab(Database, entry->Declaration().c_str());
    if (result != SQLITE_OK)
        return result;
    // Uses nothrow new so that no exception crosses into SQLite. The struct is allocated only
    // after the declaration succeeded, so a failure leaves nothing to free.
    auto* vtab = new (std::nothrow) TqelVTab();
    if (vtab == nullptr)
        return SQLITE_NOMEM;
    vtab->Entry = entry;
    *VTab = vtab;
    return SQLITE_OK;
}

int Disconnect(sqlite3_vtab* VTab)
{
    // Serves xDestroy too; only this struct and its plans are freed, never the entry or the table.
    delete VTabOf(VTab);
    return SQLITE_OK;
}

int BestIndex(sqlite3_vtab* VTab, sqlite3_index_info* Info)
{
    return Guarded(VTab, [&] {
        TqelVTab& vtab = *VTabOf(VTab);
        double cost = 0;
        double rows = 0;
        bool consumed = false;
        // ChoosePlan yields the index walk, its cost, a row estimate and whether ORDER BY is
        // covered.
        TqelPlan plan = ChoosePlan(*vtab.Entry, *Info, cost, rows, consumed);
        // Each plan argument is one constraint of Info, in order.
        int argument = 0;
        // Each plan argument claims the first usable, unclaimed constraint with its column and
        // operator, and receives argvIndex 1, 2 ... in plan order. That order is the one Filter
        // gets its values in. Example: args (a =, b >) over constraints [b >, a =] give a
        // argvIndex 1 and b argvIndex 2.
        std::vector<bool> taken(static_cast<std::size_t>(Info->nConstraint), false);
        for (const TqelPlanArg& arg : plan.Args) {
            for (int c = 0; c < Info->nConstraint; ++c) {
                const auto& constraint = Info->aConstraint[c];
                if (taken[static_cast<std::size_t>(c)] || !constraint.usable || constraint.iColumn != arg.Column ||
                    constraint.op != arg.Op)
                    continue;
                taken[static_cast<std::size_t>(c)] = true;
                Info->aConstraintUsage[c].argvIndex = ++argument;
                // Only arguments the cursor checks exactly are omitted; SQLite tests the others
                // again.
                Info->aConstraintUsage[c].omit = arg.Checked ? 1 : 0;
                break;
            }
        }
        auto found = std::find(vtab.Plans.begin(), vtab.Plans.end(), plan);
        if (found == vtab.Plans.end())
            found = vtab.Plans.insert(vtab.Plans.end(), plan);
        Info->idxNum = static_cast<int>(found - vtab.Plans.begin());
        // idxStr is a readable description for EXPLAIN QUERY PLAN, which SQLite frees because
        // needToFreeIdxStr is set.
        Info->idxStr = sqlite3_mprintf("%s", DescribePlan(plan, *vtab.Entry).c_str());
        Info->needToFreeIdxStr = 1;
        Info->orderByConsumed = consumed ? 1 : 0;
        Info->estimatedCost = cost;
        Info->estimatedRows = static_cast<sqlite3_int64>(rows);
    });
}

int Open(sqlite3_vtab* VTab, sqlite3_vtab_cursor** Cursor)
{
    // Checks the table through BindFields, then takes the store lock, which is released only when
    // Close deletes the cursor. It precomputes, per column, how to read values straight from a
    // stored record.
    return Guarded(VTab, [&] {
        TqelSqlTableEntry& entry = *VTabOf(VTab)->Entry;
        const std::vector<TField*> fields = entry.BindFields();
        auto cursor = std::make_unique<TqelCursor>();
        cursor->Entry = &entry;
        cursor->Table = entry.Table();
        cursor->Store = cursor->Table->Common();
        cursor->Lock = std::make_unique<TqelLockGuard>(*cursor->Store);
        // Reads is indexed like Columns, so Column's N selects both a read plan and its declared
        // column.
        for (std::size_t i = 0; i < fields.size(); ++i) {
            const TqelSqlColumn& column = entry.Columns()[i];
            TqelColumnRead read;
            read.Field = fields[i];
            read.Offset = cursor->Store->GetFieldDataOffset(fields[i]);
            if (IsNumericColumn(column))
                read.Number = NumberKindOf(column.DataType);
            read.InlineText = IsInlineText(*cursor->Store, fields[i]);
            read.TextSize = fields[i]->Size();
            cursor->Reads.push_back(read);
        }
        // Every step before release() can raise; the unique_ptr then frees the partly built cursor
        // and Guarded reports the error.
        cursor->Key = cursor->Store->_InternalAllocRecord();
        cursor->Store->ResetRecord(cursor->Key);
        *Cursor = cursor.release();
    });
}

int Close(sqlite3_vtab_cursor* Cursor)
{
    delete CursorOf(Cursor);
    return SQLITE_OK;
}

int Filter(sqlite3_vtab_cursor* Cursor, int IdxNum, const char*, int, sqlite3_value** Values)
{
    return Guarded(Cursor->pVtab, [&] {
        TqelCursor& cursor = *CursorOf(Cursor);
        const TqelVTab& vtab = *VTabOf(Cursor->pVtab);
        // A table that went away since xOpen raises its error here.
        if (cursor.Entry->Table() != cursor.Table || !cursor.Table->Active())
            cursor.Entry->BindFields();
        // at() throws for an idxNum BestIndex never handed out, and Guarded reports that as an
        // error.
        cursor.Filter(IdxNum, vtab.Plans.at(static_cast<std::size_t>(IdxNum)), Values);
    });
}

int Next(sqlite3_vtab_cursor* Cursor)
{
    CursorOf(Cursor)->Advance();
    return SQLITE_OK;
}

// The scan has ended once Advance leaves no current record.
int Eof(sqlite3_vtab_cursor* Cursor) { return CursorOf(Cursor)->Current == nullptr ? 1 : 0; }

int Column(sqlite3_vtab_cursor* Cursor, sqlite3_context* Context, int N)
{
    // An UPDATE asks for the columns it leaves as they are this way.
    if (sqlite3_vtab_nochange(Context))
        return SQLITE_OK;
    return Guarded(Cursor->pVtab, [&] {
        TqelCursor& cursor = *CursorOf(Cursor);
        cursor.ReadsRecords = true;
        // Column N of the current record is written to the result using the read plan built in
        // Open.
        ResultValue(Context, cursor, cursor.Reads[static_cast<std::size_t>(N)],
                    cursor.Entry->Columns()[static_cast<std::size_t>(N)]);
    });
}

int Rowid(sqlite3_vtab_cursor* Cursor, sqlite3_int64* RowId)
{
    *RowId = RowIdOf(CursorOf(Cursor)->Current);
    return SQLITE_OK;
}

// Skips values SQLite marks unchanged and, with SkipNulls, NULLs too, so those fields keep their
// own value. A failing value raises part-way, and the caller's Cancel drops what was already
// assigned.
void AssignColumns(TqelSqlTableEntry& Entry, const std::vector<TField*>& Fields, sqlite3_value** Values,
                   bool SkipNulls)
{
    for (std::size_t i = 0; i < Fields.size(); ++i) {
        sqlite3_value* value = Values[i];
        if (sqlite3_value_nochange(value) || (SkipNulls && sqlite3_value_type(value) == SQLITE_NULL))
            continue;
        AssignValue(*Fields[i], Entry.Columns()[i], value);
    }
}

// Tells whether a change of a record kept its former state as the newest
// older version (versioning on, and the mode and record allowing it), so
// that the store's undo restores it exactly. An inserted record never
// counts: undoing would drop it.
class TChangeWitness {
public:
    // Samples the version depth and insert state before the change. StoredRecordOf raises for a
    // missing rowid, so a gone record fails before anything changes.
    TChangeWitness(const TqelSqlTableEntry& Entry, std::int64_t RowId)
        : FEntry(Entry), FRowId(RowId), FDepth(Entry.VersionDepth(RowId)),
          FWasInserted(Entry.StoredRecordOf(RowId)->UpdateStatus == usInserted)
    {
    }
    // Example: a depth of 2 before and 3 after means one version was kept. A depth of -1, an
    // unchanged depth, or a record that was usInserted means none was.
    bool KeptVersion() const { return !FWasInserted && FDepth >= 0 && FEntry.VersionDepth(FRowId) == FDepth + 1; }

private:
    const TqelSqlTableEntry& FEntry;
    std::int64_t FRowId;
    int FDepth;
    bool FWasInserted;
};

int Update(sqlite3_vtab* VTab, int Argc, sqlite3_value** Argv, sqlite3_int64* RowId)
{
    // Each call is one change. Argc 1 deletes Argv[0]. A NULL Argv[0] inserts, with Argv[1] the
    // requested rowid and Argv[2..] the columns. Otherwise Argv[0] is the old rowid and Argv[1]
    // the new one. Steps are logged only after Post succeeds, so a failed change never reaches the
    // log.
    return Guarded(VTab, [&] {
        TqelSqlTableEntry& entry = *VTabOf(VTab)->Entry;
        const std::vector<TField*> fields = entry.BindFields();
        entry.BeginWrites();
        TqelCustomMemTable& table = *entry.Table();
        // A change that fails leaves the table browsing, as it was.
        rtl::ScopeExit cancel([&table] {
            // Runs on every exit; after a successful Post the table is browsing and nothing is
            // cancelled.
            if (table.State() == dsEdit || table.State() == dsInsert)
                table.Cancel();
        });
        if (Argc == 1) {
            const std::int64_t rowId = sqlite3_value_int64(Argv[0]);
            // The witness and the values are taken before Delete, so undo can either restore the
            // kept version or re-add the record with these values.
            const TChangeWitness witness(entry, rowId);
            entry.GotoRow(rowId);
            std::vector<rtl::Variant> values = entry.CurrentValues(fields);
            table.Delete();
            entry.Log({TqelSqlUndoStep::Deleted, rowId, std::move(values), witness.KeptVersion()});
        } else if (sqlite3_value_type(Argv[0]) == SQLITE_NULL) {
            // An explicit rowid is refused, since the table assigns the slot and unique number it
            // is built from.
            if (sqlite3_value_type(Argv[1]) != SQLITE_NULL)
                throw EMemTableError(rtl::Format(SSqlRowIdFixed, entry.Name()));
            table.Append();
            // A null leaves the field to the table: its default or auto-increment.
            AssignColumns(entry, fields, Argv + 2, true);
            table.Post();
            // Read after Post, once the table has placed the record, and handed back to SQLite
            // through *RowId.
            const std::int64_t rowId = RowIdOf(table.RecordID(), table.UniqueRecordID());
            entry.Log({TqelSqlUndoStep::Inserted, rowId, {}});
            *RowId = rowId;
        } else {
            const std::int64_t rowId = sqlite3_value_int64(Argv[0]);
            // Argv[1] must be an integer equal to the old rowid, so SET rowid = rowid passes and
            // any other value fails before the record is touched.
            if (sqlite3_value_type(Argv[1]) != SQLITE_INTEGER || sqlite3_value_int64(Argv[1]) != rowId)
                throw EMemTableError(rtl::Format(SSqlRowIdFixed, entry.Name()));
            const TChangeWitness witness(entry, rowId);
            entry.GotoRow(rowId);
            std::vector<rtl::Variant> values = entry.CurrentValues(fields);
            table.Edit();
            // SkipNulls is false here: a NULL in SET clears the field. Columns the UPDATE does not
            // name arrive as nochange and keep their values.
            AssignColumns(entry, fields, Argv + 2, false);
            table.Post();
            entry.Log({TqelSqlUndoStep::Edited, rowId, std::move(values), witness.KeptVersion()});
        }
    });
}

int Begin(sqlite3_vtab* VTab)
{
    return Guarded(VTab, [&] { VTabOf(VTab)->Entry->BeginWrites(); });
}

// There is nothing to flush; the changes are already in the memory table.
int Sync(sqlite3_vtab*) { return SQLITE_OK; }

int Commit(sqlite3_vtab* VTab)
{
    VTabOf(VTab)->Entry->FinishWrites();
    return SQLITE_OK;
}

int Rollback(sqlite3_vtab* VTab)
{
    TqelSqlTableEntry& entry = *VTabOf(VTab)->Entry;
    // Undoes the whole log. FinishWrites runs even when the undo raises, and the undo's error is
    // what SQLite receives.
    const int result = Guarded(VTab, [&] { entry.UndoTo(0); });
    entry.FinishWrites();
    return result;
}

int Savepoint(sqlite3_vtab* VTab, int N)
{
    // Savepoint and Release only record or drop log marks; RollbackTo undoes past the mark and may
    // raise.
    VTabOf(VTab)->Entry->Savepoint(N);
    return SQLITE_OK;
}

int Release(sqlite3_vtab* VTab, int N)
{
    VTabOf(VTab)->Entry->Release(N);
    return SQLITE_OK;
}

int RollbackTo(sqlite3_vtab* VTab, int N)
{
    return Guarded(VTab, [&] { VTabOf(VTab)->Entry->RollbackTo(N); });
}

sqlite3_module MakeModule()
{
    sqlite3_module module{};
    // Version 2 makes SQLite call the savepoint callbacks. Unset members stay null from the
    // value-initialization above.
    module.iVersion = 2;
    module.xCreate = Connect;
    module.xConnect = Connect;
    module.xBestIndex = BestIndex;
    module.xDisconnect = Disconnect;
    module.xDestroy = Disconnect;
    module.xOpen = Open;
    module.xClose = Close;
    module.xFilter = Filter;
    module.xNext = Next;
    module.xEof = Eof;
    module.xColumn = Column;
    module.xRowid = Rowid;
    module.xUpdate = Update;
    module.xBegin = Begin;
    module.xSync = Sync;
    module.xCommit = Commit;
    module.xRollback = Rollback;
    module.xSavepoint = Savepoint;
    module.xRelease = Release;
    module.xRollbackTo = RollbackTo;
    return module;
}

// Built once at static initialization; SQLite keeps a pointer to it for as long as the module is
// registered.
const sqlite3_module kModule = MakeModule();

} // namespace
// Requires a sorted, ordered, full-scope, enabled index other than the row-order one, with no
// filter. Its update status and count must equal the row-order index's, so a walk meets exactly
// the records SQL sees. A table whose owner sets OnCompareFields is excluded.
bool IsPlannableIndex(const TqelIndex& AIndex)
{
    const TqelCustomMemTable* table = AIndex.Dataset();
    const TqelIndex* rows = table->Indexes()->RowOrderIndex();
    const TqelCustomMemTable* owner = table->Common()->Owner();
    return !AIndex.IsRowOrder() && AIndex.IndexType() == mtitSorted && AIndex.IsOrdered() && AIndex.IsFullScope() &&
           AIndex.Enabled() && AIndex.FilterParser() == nullptr && !AIndex.FilterFunc() && rows != nullptr &&
           AIndex.UpdateStatus() == rows->UpdateStatus() && AIndex.Count() == rows->Count() &&
           !(owner != nullptr && owner->OnCompareFields);
}

void RegisterMemTableModule(sqlite3* ADatabase, const std::vector<std::unique_ptr<TqelSqlTableEntry>>* AEntries)
{
    // The entries are passed as client data with no destructor, so the caller keeps ownership. The
    // const_cast only fits the void* parameter; Connect reads them as const.
    const int result =
        sqlite3_create_module_v2(ADatabase, kModuleName, &kModule, const_cast<TqelEntries*>(AEntries), nullptr);
    if (result != SQLITE_OK)
        throw EMemTableError(sqlite3_errmsg(ADatabase));
}

} // namespace lark::engine::detail
