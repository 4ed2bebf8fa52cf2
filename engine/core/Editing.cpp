// Editing and posting: new records and their defaults, posting edits and
// inserts into the store and every table's indexes, cancelling, deleting,
// the event dispatch around them, modified flags and row-order moves.

#include "engine/core/MemTable.h"

#include "engine/index/Index.h"
#include "engine/qelMemResEng.h"

namespace lark::engine {

using namespace db;

namespace {

// Frees a record made during a step unless the step hands it over.
class PendingRecord {
public:
    PendingRecord(TqelCommon& common, TqelRecord* record) : common_(common), record_(record) {}
    ~PendingRecord()
    {
        if (record_ != nullptr)
            common_._InternalFreeRecord(record_, true, true);
    }
    PendingRecord(const PendingRecord&) = delete;
    PendingRecord& operator=(const PendingRecord&) = delete;
    TqelRecord* Get() const { return record_; }
    TqelRecord* Release() { return std::exchange(record_, nullptr); }

private:
    TqelCommon& common_;
    TqelRecord* record_;
};

} // namespace

// --- new records ----------------------------------------------------------------------

void TqelCustomMemTable::InternalInitRecord(TRecordBuffer Buffer)
{
    TqelRecord* record = AsRecord(Buffer);
    // Blocks left from an earlier use of the buffer belong to it alone.
    FCommon->ReleaseVarLengths(record);
    FCommon->ResetRecord(record);
}

void TqelCustomMemTable::DoOnNewRecord()
{
    if (FMasterLink->Active() && !FMasterLink->Fields().empty()) {
        TqelFieldList* list = FDetailIndexList->Count() > 0 ? FDetailIndexList.get() : FIndexList.get();
        if (list->Count() > 0) {
            const int count = std::min(list->Count(), static_cast<int>(FMasterLink->Fields().size()));
            for (int i = 0; i < count; ++i)
                list->Fields(i)->SetAsVariant(FMasterLink->Fields()[static_cast<std::size_t>(i)]->AsVariant());
        }
    }
    for (TField* field : Fields())
        if (field->DataType() != ftLargeint && !field->DefaultExpression().empty())
            field->SetAsVariant(rtl::Variant(field->DefaultExpression()));
    if (!EventsDisabled())
        TDataSet::DoOnNewRecord();
    PopulateAutoInc(nullptr);
}

void TqelCustomMemTable::PopulateAutoInc(TqelRecord* ARecord)
{
    if (FAutoIncField == nullptr || FIgnoreAutoIncPopulation)
        return;
    TqelLockGuard guard(*FCommon);
    TqelRecord* record = ARecord != nullptr ? ARecord : GetActiveRecord();
    std::uint8_t* slot = FCommon->GetFieldPointer(record, FAutoIncField);
    if (slot == nullptr)
        return;
    const std::int32_t value = FCommon->AutoIncMax() + 1;
    slot[0] = qelIndValueAssigned;
    std::memcpy(slot + 1, &value, sizeof value);
    if (FAutoIncField->FieldNo() > 0 && FAutoIncField->FieldNo() <= FCommon->FieldCount())
        FCommon->SetModifiedFlag(FAutoIncField->FieldNo() - 1, true);
}

void TqelCustomMemTable::UpdateAutoIncMax(TqelRecord* ARecord)
{
    if (FAutoIncField == nullptr)
        return;
    TqelLockGuard guard(*FCommon);
    const TqelRecord* record = ARecord != nullptr ? ARecord : GetActiveRecord();
    const std::uint8_t* slot = FCommon->GetFieldPointer(record, FAutoIncField);
    if (slot == nullptr || IndicatorIsNull(slot[0]))
        return;
    std::int32_t value;
    std::memcpy(&value, slot + 1, sizeof value);
    if (value > FCommon->AutoIncMax())
        FCommon->SetAutoIncMax(value);
}

// --- posting ----------------------------------------------------------------------------

void TqelCustomMemTable::InternalPost()
{
    TDataSet::InternalPost();
    TqelLockGuard guard(*FCommon);
    TqelRecord* buffer = ActiveRecordBuffer();
    const int level = FCommon->TransactionLevel();

    if (State() == dsEdit) {
        TqelRecord* stored = CursorRecord();
        FIndexes->CheckRecordUniqueness(buffer, stored);
        TqelRecord* const previousVersion = buffer->PrevRecordVersion;
        TqelRecord* createdVersion = nullptr;
        if (Modified()) {
            if (FCommon->EnableVersioning()) {
                if (FCommon->VersioningMode() == mtvmAllSinceCheckPoint || buffer->PrevRecordVersion == nullptr) {
                    TqelRecord* copy = FCommon->DuplicateRecord(stored, true);
                    copy->Flag |= mtrfStored;
                    createdVersion = copy;
                    buffer->PrevRecordVersion = copy;
                }
                if (level > buffer->PrevRecordVersion->TransactionLevel || buffer->UpdateStatus == usUnmodified)
                    buffer->UpdateStatus = usModified;
            } else if (buffer->UpdateStatus != usInserted) {
                buffer->UpdateStatus = usModified;
            }
            FCommon->SetIsDataModified(true);
        }
        try {
            FCommon->ReflectToIndexes(this, mtiuhEdit, stored, buffer, FRecNo, false);
        } catch (...) {
            // The new version heads the older chain; free it alone.
            buffer->PrevRecordVersion = previousVersion;
            FCommon->_InternalFreeRecord(createdVersion, true, false);
            throw;
        }
        FCommon->MoveRecordData(buffer, stored);
        stored->Flag |= mtrfStored;
        stored->TransactionLevel = level;
    } else {
        FIndexes->CheckRecordUniqueness(buffer, nullptr);
        TqelRecord* added = FCommon->DuplicateRecord(buffer, true);
        FCommon->ReleaseVarLengths(buffer);
        const bool appended = GetBookmarkFlag(ActiveBuffer()) == bfEOF;
        FCommon->AppendRecord(added);
        added->TransactionLevel = level;
        added->Flag |= mtrfStored;
        if (appended)
            FCommon->ReflectToIndexes(this, mtiuhAppend, nullptr, added, -1, false);
        else
            FCommon->ReflectToIndexes(this, mtiuhInsert, nullptr, added, FInsertRecNo, false);
        FCommon->SetIsDataModified(true);
    }
    FCommon->ClearModifiedFlags();
}

void TqelCustomMemTable::InternalAddRecord(TRecordBuffer Buffer, bool Append)
{
    // Held throughout, so that no other table of the group adds the same key
    // between the uniqueness check and the insertion.
    TqelLockGuard guard(*FCommon);
    TqelRecord* buffer = AsRecord(Buffer);
    FIndexes->CheckRecordUniqueness(buffer, nullptr);
    PendingRecord added(*FCommon, FCommon->DuplicateRecord(buffer, true));
    if (Append)
        FCommon->ReflectToIndexes(this, mtiuhAppend, nullptr, added.Get(), -1, false);
    else
        FCommon->ReflectToIndexes(this, mtiuhInsert, nullptr, added.Get(), FRecNo + 1, false);
    TqelRecord* record = added.Release();
    record->TransactionLevel = FCommon->TransactionLevel();
    record->Flag |= mtrfStored;
    FCommon->SetIsDataModified(true);
    FCommon->AppendRecord(record);
}

void TqelCustomMemTable::InternalCancel()
{
    TDataSet::InternalCancel();
    FCommon->ClearModifiedFlags();
    if (TqelRecord* buffer = ActiveRecordBuffer())
        FCommon->ReleaseVarLengths(buffer);
}

void TqelCustomMemTable::InternalDelete()
{
    TqelLockGuard guard(*FCommon);
    TqelRecord* record = CursorRecord();
    FCommon->ReflectToIndexes(this, mtiuhDelete, record, nullptr, FRecNo, false);
    if (FCommon->EnableVersioning()) {
        TqelRecord* version = FCommon->DuplicateRecord(record, true);
        version->Flag |= mtrfStored;
        record->PrevRecordVersion = version;
        record->UpdateStatus = usDeleted;
        record->TransactionLevel = FCommon->TransactionLevel();
        FCommon->SetDeletedCount(FCommon->DeletedCount() + 1);
    } else {
        FCommon->DeleteRecord(record);
        FCommon->_InternalFreeRecord(record, true, true);
    }
    FCommon->SetIsDataModified(true);
}

// --- event dispatch ----------------------------------------------------------------------

void TqelCustomMemTable::DoBeforeInsert()
{
    // Recorded whatever the events switch: posting the insert places the
    // record by it, and a stale number would place it wrongly.
    FInsertRecNo = GetRecNo();
    if (!EventsDisabled())
        TDataSet::DoBeforeInsert();
}

void TqelCustomMemTable::DoAfterInsert()
{
    if (!EventsDisabled())
        TDataSet::DoAfterInsert();
}

void TqelCustomMemTable::DoBeforeEdit()
{
    if (!EventsDisabled())
        TDataSet::DoBeforeEdit();
}

void TqelCustomMemTable::DoAfterEdit()
{
    if (!EventsDisabled())
        TDataSet::DoAfterEdit();
}

void TqelCustomMemTable::DoBeforeDelete()
{
    if (!EventsDisabled())
        TDataSet::DoBeforeDelete();
}

void TqelCustomMemTable::DoBeforePost()
{
    if (!EventsDisabled())
        TDataSet::DoBeforePost();
    UpdateAutoIncMax(nullptr);
}

void TqelCustomMemTable::DoAfterPost()
{
    if (FAttachedAutoRefresh)
        FCommon->RefreshTables(this);
    if (FAutoReposition && FReposRecNo >= 0) {
        FRecNo = FReposRecNo;
        FReposRecNo = -1;
        Resync({});
    }
    if (!EventsDisabled())
        TDataSet::DoAfterPost();
}

void TqelCustomMemTable::DoAfterDelete()
{
    if (FAttachedAutoRefresh)
        FCommon->RefreshTables(this);
    FReposRecNo = -1;
    if (!EventsDisabled())
        TDataSet::DoAfterDelete();
}

// --- modified flags -------------------------------------------------------------------------

bool TqelCustomMemTable::GetRecordFieldModified(TField* AField, bool AAnyVersion)
{
    TqelLockGuard guard(*FCommon);
    const TqelRecord* record = GetActiveRecord();
    if (FCommon->GetRecordFieldModifiedBit(record, AField))
        return true;
    if (!AAnyVersion || record == nullptr)
        return false;
    for (const TqelRecord* version = record->PrevRecordVersion; version != nullptr;
         version = version->PrevRecordVersion)
        if (FCommon->GetRecordFieldModifiedBit(version, AField))
            return true;
    return false;
}

void TqelCustomMemTable::SetRecordFieldModified(TField* AField, bool AValue)
{
    TqelLockGuard guard(*FCommon);
    FCommon->SetRecordFieldModifiedBit(GetActiveRecord(), AField, AValue);
}

void TqelCustomMemTable::ClearModified()
{
    FCommon->ClearModifiedFlags();
    FCommon->SetIsDataModified(false);
}

// --- row order ------------------------------------------------------------------------------

bool TqelCustomMemTable::MoveRecord(int Source, int Destination)
{
    if (!CurIndexIsRowOrder() || Source == Destination)
        return false;
    const int count = CurIndexCount();
    if (Source < 1 || Source > count || Destination < 1 || Destination > count)
        return false;
    TqelReferenceList& references = FCurIndex->References();
    TqelRecord* record = references.Delete(Source - 1);
    references.Insert(Destination - 1, record);
    return true;
}

bool TqelCustomMemTable::CopyRecord(int Source, int Destination)
{
    if (!CurIndexIsRowOrder() || Source == Destination)
        return false;
    const int count = CurIndexCount();
    if (Source < 1 || Source > count || Destination < -1 || Destination > count)
        return false;
    TqelLockGuard guard(*FCommon);
    PendingRecord copy(*FCommon, FCommon->DuplicateRecord(CurIndexRecord(Source - 1), true));
    // The source's older versions stay the source's own.
    copy.Get()->PrevRecordVersion = nullptr;
    FCommon->ReflectToIndexes(this, mtiuhInsert, nullptr, copy.Get(), Destination, false);
    TqelRecord* record = copy.Release();
    record->TransactionLevel = FCommon->TransactionLevel();
    record->Flag |= mtrfStored;
    FCommon->SetIsDataModified(true);
    PopulateAutoInc(record);
    UpdateAutoIncMax(record);
    FCommon->AppendRecord(record);
    return true;
}

bool TqelCustomMemTable::MoveCurRecord(int Destination)
{
    return MoveRecord(GetRecNo(), Destination);
}

} // namespace lark::engine
