// A registered table: its columns, its usable indexes and the undo log of
// the changes SQL made to it.

#include "engine/sql/MemTableModule.h"

#include "engine/index/Index.h"
#include "engine/sql/LocalSqlMessages.h"
#include "platform/rtl/ScopeGuard.h"
#include "platform/rtl/SysUtils.h"
#include "platform/sql/SqlConnection.h"

#include <cstring>

namespace lark::engine::detail {

using namespace db;

namespace {

// The storage class of a field type; false for object fields, which have no
// column of their own.
bool SqlKindOf(TFieldType Type, TqelSqlKind& Kind)
{
    // Date, time and timestamp types map to Real, GUID and interval types to Text, and booleans to
    // Integer; any type not listed, object fields among them, returns false and leaves Kind unset,
    // so the constructor skips that field.
    switch (Type) {
    case ftSmallint:
    case ftInteger:
    case ftWord:
    case ftAutoInc:
    case ftLargeint:
    case ftLongWord:
    case ftShortint:
    case ftByte:
    case ftBoolean:
        Kind = TqelSqlKind::Integer;
        return true;
    case ftFloat:
    case ftSingle:
    case ftExtended:
    case ftCurrency:
    case ftBCD:
    case ftFMTBcd:
    case ftDate:
    case ftTime:
    case ftDateTime:
    case ftTimeStamp:
    case ftOraTimeStamp:
        Kind = TqelSqlKind::Real;
        return true;
    case ftString:
    case ftFixedChar:
    case ftWideString:
    case ftFixedWideChar:
    case ftMemo:
    case ftFmtMemo:
    case ftWideMemo:
    case ftOraClob:
    case ftGuid:
    case ftOraInterval:
        Kind = TqelSqlKind::Text;
        return true;
    case ftBytes:
    case ftVarBytes:
    case ftBlob:
    case ftGraphic:
    case ftParadoxOle:
    case ftDBaseOle:
    case ftTypedBinary:
    case ftOraBlob:
        Kind = TqelSqlKind::Blob;
        return true;
    default:
        return false;
    }
}

const char* DeclaredType(TqelSqlKind Kind)
{
    switch (Kind) {
    case TqelSqlKind::Integer:
        return "INTEGER";
    case TqelSqlKind::Real:
        return "REAL";
    case TqelSqlKind::Text:
        return "TEXT";
    case TqelSqlKind::Blob:
        return "BLOB";
    }
    // Reached only for a Kind outside the four named members.
    return "BLOB";
}

} // namespace

std::int64_t RowIdOf(int ARecordID, int AUniqueRecordID)
{
    // The unique ID fills the high 32 bits and the record ID the low 32 bits; the cast through
    // uint32 keeps a negative record ID from sign-extending over the high half. Example: record 5,
    // unique 2 gives 0x0000000200000005, which is 8589934597.
    return (static_cast<std::int64_t>(AUniqueRecordID) << 32) | static_cast<std::uint32_t>(ARecordID);
}

TqelSqlTableEntry::TqelSqlTableEntry(std::string AName, TqelCustomMemTable* ATable)
    : FName(std::move(AName)), FTable(ATable)
{
    // Only data fields whose type has a storage class become columns, in field-list order; name,
    // type and size are kept so BindFields can later tell whether the table was restructured.
    for (TField* field : ATable->FieldList()) {
        TqelSqlKind kind;
        if (field->FieldKind() == fkData && SqlKindOf(field->DataType(), kind))
            FColumns.push_back({field->FieldName(), field->DataType(), field->Size(), kind});
    }
}

std::string TqelSqlTableEntry::Declaration() const
{
    // Each column name goes through QuoteIdentifier and gets the declared type of its kind.
    // Example: an integer ID and a text Name give CREATE TABLE x(<quoted ID> INTEGER, <quoted
    // Name> TEXT).
    std::string text = "CREATE TABLE x(";
    for (std::size_t i = 0; i < FColumns.size(); ++i) {
        if (i > 0)
            text += ", ";
        text += sql::TSqlConnection::QuoteIdentifier(FColumns[i].Name) + " " + DeclaredType(FColumns[i].Kind);
    }
    return text + ")";
}

std::string TqelSqlTableEntry::IndexSignature() const
{
    // Empty when the table is gone or closed. Byte 0x1F separates an index's name from its field
    // list and 0x1E ends each entry, so only plannable indexes count, in the order the table holds
    // them.
    std::string signature;
    if (FTable == nullptr || !FTable->Active())
        return signature;
    TqelIndexes& indexes = *FTable->Indexes();
    for (int i = 0; i < indexes.Count(); ++i) {
        const TqelIndex& index = *indexes.GetIndex(i);
        if (IsPlannableIndex(index))
            signature += index.Name() + '\x1f' + index.IndexFieldList().GetAsString() + '\x1e';
    }
    return signature;
}

std::vector<TField*> TqelSqlTableEntry::BindFields() const
{
    // Destroyed is checked before closed. Each column is found again by name, and a missing field,
    // a non-data field or a changed type or size raises the restructured error; the result is in
    // column order, so entry i belongs to column i.
    if (FTable == nullptr)
        throw EMemTableError(rtl::Format(SSqlTableDestroyed, FName));
    if (!FTable->Active())
        throw EMemTableError(rtl::Format(SSqlTableClosed, FName));
    std::vector<TField*> fields;
    fields.reserve(FColumns.size());
    for (const TqelSqlColumn& column : FColumns) {
        TField* field = FTable->FindField(column.Name);
        if (field == nullptr || field->FieldKind() != fkData || field->DataType() != column.DataType ||
            field->Size() != column.Size)
            throw EMemTableError(rtl::Format(SSqlTableRestructured, FName));
        fields.push_back(field);
    }
    return fields;
}

void TqelSqlTableEntry::CheckBrowsing() const
{
    // Any state other than browse, such as a pending edit or insert, is refused.
    if (FTable->State() != dsBrowse)
        throw EMemTableError(rtl::Format(SSqlTableEditing, FName));
}

void TqelSqlTableEntry::BeginWrites()
{
    // A second call does nothing. BindFields and CheckBrowsing run before any state changes, so a
    // failure leaves FWriting false and controls enabled.
    if (FWriting)
        return;
    BindFields();
    CheckBrowsing();
    FHadRecord = !FTable->IsEmpty();
    FSavedBookmark = FHadRecord ? FTable->GetBookmark() : TBookmark{};
    // Matched by EnableControls in FinishWrites, which runs it only while FWriting is set.
    FTable->DisableControls();
    FWriting = true;
}

void TqelSqlTableEntry::FinishWrites()
{
    // The undo log and savepoints are dropped even when no writes began.
    FUndo.clear();
    FSavepoints.clear();
    if (!FWriting)
        return;
    FWriting = false;
    if (FTable == nullptr)
        return;
    // The cursor goes back to the saved bookmark if it still names a record, otherwise to the
    // first record; a failure here is swallowed so that EnableControls still runs.
    try {
        if (FTable->Active()) {
            if (FHadRecord && FTable->BookmarkValid(FSavedBookmark))
                FTable->GotoBookmark(FSavedBookmark);
            else
                FTable->First();
        }
    } catch (const std::exception&) {
        // The cursor stays where the last change left it.
    }
    FTable->EnableControls();
}

TqelRecord* TqelSqlTableEntry::FindRecord(std::int64_t ARowId) const
{
    // The low 32 bits give the record ID, reversing RowIdOf; the high 32 bits must equal the
    // record's unique ID, so a slot now holding another record yields null.
    const auto recordID = static_cast<std::int32_t>(static_cast<std::uint32_t>(ARowId & 0xFFFFFFFF));
    TqelRecord* record = FTable->Common()->StoredRecord(recordID);
    return record != nullptr && record->UniqueRecordID == static_cast<int>(ARowId >> 32) ? record : nullptr;
}

TqelRecord* TqelSqlTableEntry::StoredRecordOf(std::int64_t ARowId, bool AllowDeleted) const
{
    TqelRecord* record = FindRecord(ARowId);
    // A deleted record counts as gone unless AllowDeleted is set.
    if (record == nullptr || (record->UpdateStatus == usDeleted && !AllowDeleted))
        throw EMemTableError(rtl::Format(SSqlRecordGone, FName));
    return record;
}

int TqelSqlTableEntry::VersionDepth(std::int64_t ARowId) const
{
    const TqelRecord* record = FindRecord(ARowId);
    if (record == nullptr)
        return -1;
    // Counts the older versions along PrevRecordVersion: 0 for a record never versioned, -1 when
    // no record matches.
    int depth = 0;
    for (const TqelRecord* older = record->PrevRecordVersion; older != nullptr; older = older->PrevRecordVersion)
        ++depth;
    return depth;
}

void TqelSqlTableEntry::GotoRow(std::int64_t ARowId)
{
    TqelRecord* record = StoredRecordOf(ARowId);
    const int recordID = record->RecordID;
    const int uniqueID = record->UniqueRecordID;
    TqelCommon& store = *FTable->Common();
    // The bookmark is built by hand: the record pointer first, the store's data ID after
    // qelBookmarkPointerSize bytes, then the unique ID 4 bytes further on.
    TBookmark bookmark(qelBookmarkSize);
    const std::int32_t dataID = store.DataID();
    std::memcpy(bookmark.data(), &record, sizeof record);
    std::memcpy(bookmark.data() + qelBookmarkPointerSize, &dataID, 4);
    std::memcpy(bookmark.data() + qelBookmarkPointerSize + 4, &uniqueID, 4);
    const auto hidden = [this] { return EMemTableError(rtl::Format(SSqlRecordHidden, FName)); };
    if (!FTable->BookmarkValid(bookmark))
        throw hidden();
    try {
        FTable->GotoBookmark(bookmark); // "Record not found" for a record the view hides
    } catch (const EDatabaseError&) {
        throw hidden();
    }
    // Even after a successful GotoBookmark, the cursor must sit on this very record; an empty view
    // or other IDs mean the view hides it.
    if (FTable->IsEmpty() || FTable->RecordID() != recordID || FTable->UniqueRecordID() != uniqueID)
        throw hidden();
}

std::vector<rtl::Variant> TqelSqlTableEntry::CurrentValues(const std::vector<TField*>& Fields) const
{
    std::vector<rtl::Variant> values;
    values.reserve(Fields.size());
    for (TField* field : Fields)
        values.push_back(field->AsVariant());
    return values;
}

void TqelSqlTableEntry::RestoreValues(const std::vector<TField*>& Fields, const std::vector<rtl::Variant>& Values)
{
    for (std::size_t i = 0; i < Fields.size(); ++i) {
        TField* field = Fields[i];
        const bool readOnly = field->ReadOnly();
        field->SetReadOnly(false);
        // ReadOnly is cleared so the old value can be written, and the guard restores the flag
        // even when SetAsVariant throws. Values must hold at least one entry per field.
        rtl::ScopeExit restoreReadOnly([field, readOnly] { field->SetReadOnly(readOnly); });
        field->SetAsVariant(Values[i]);
    }
}

void TqelSqlTableEntry::UndoTo(std::size_t AMark)
{
    // With the table destroyed or closed, the log is only trimmed to AMark and nothing is
    // replayed.
    if (FTable == nullptr || !FTable->Active()) {
        FUndo.resize(std::min(AMark, FUndo.size()));
        return;
    }
    rtl::Restore<bool> undoing(FUndoing, true);
    const std::vector<TField*> fields = BindFields();
    std::string firstError;
    bool restoredVersions = false;
    // Steps are popped newest first, so changes are undone in reverse order.
    while (FUndo.size() > AMark) {
        const TqelSqlUndoStep step = std::move(FUndo.back());
        FUndo.pop_back();
        try {
            // Versioned steps are undone in the store, even for a deleted record; the view is
            // refreshed once after the loop.
            if (step.Versioned) {
                FTable->Common()->Undo(StoredRecordOf(step.RowId, true));
                restoredVersions = true;
                continue;
            }
            switch (step.Kind) {
            case TqelSqlUndoStep::Inserted:
                GotoRow(step.RowId);
                FTable->Delete();
                break;
            case TqelSqlUndoStep::Edited:
                GotoRow(step.RowId);
                FTable->Edit();
                RestoreValues(fields, step.Values);
                FTable->Post();
                break;
            case TqelSqlUndoStep::Deleted: {
                // The record comes back with its own auto-increment value.
                const bool ignoreAutoInc = FTable->IgnoreAutoIncPopulation();
                // With population ignored, the auto-increment value that RestoreValues writes is
                // kept; the guard puts the previous setting back.
                FTable->SetIgnoreAutoIncPopulation(true);
                rtl::ScopeExit restoreAutoInc(
                    [this, ignoreAutoInc] { FTable->SetIgnoreAutoIncPopulation(ignoreAutoInc); });
                FTable->Append();
                RestoreValues(fields, step.Values);
                FTable->Post();
                // The record is back as a new one: older steps name it anew.
                const std::int64_t rowId = RowIdOf(FTable->RecordID(), FTable->UniqueRecordID());
                for (TqelSqlUndoStep& older : FUndo)
                    if (older.RowId == step.RowId)
                        older.RowId = rowId;
                break;
            }
            }
        } catch (const std::exception& error) {
            // A failed step cancels any pending edit or insert and is not retried; the remaining
            // steps still run, and only the first message is raised at the end.
            if (FTable->State() != dsBrowse)
                FTable->Cancel();
            if (firstError.empty())
                firstError = error.what();
        }
    }
    if (restoredVersions) {
        try {
            FTable->Refresh();
        } catch (const std::exception& error) {
            if (firstError.empty())
                firstError = error.what();
        }
    }
    if (!firstError.empty())
        throw EMemTableError(firstError);
}

void TqelSqlTableEntry::Savepoint(int N)
{
    // Slots added below N take the current log size and slots above N are dropped. Example: [0, 3]
    // with 7 steps and N = 4 gives [0, 3, 7, 7, 7].
    FSavepoints.resize(static_cast<std::size_t>(N) + 1, FUndo.size());
    FSavepoints[static_cast<std::size_t>(N)] = FUndo.size();
}

void TqelSqlTableEntry::Release(int N)
{
    // Drops savepoint N and every one above it; an N past the end does nothing.
    if (static_cast<std::size_t>(N) < FSavepoints.size())
        FSavepoints.resize(static_cast<std::size_t>(N));
}

void TqelSqlTableEntry::RollbackTo(int N)
{
    // Undoes back to the mark of N but keeps every savepoint entry, so N can be rolled back to
    // again.
    if (static_cast<std::size_t>(N) < FSavepoints.size())
        UndoTo(FSavepoints[static_cast<std::size_t>(N)]);
}

} // namespace lark::engine::detail
