// Editing and posting: new records and their defaults, posting edits and
// inserts into the store and every table's indexes, cancelling, deleting,
// the event dispatch around them, modified flags and row-order moves.

#include "engine/core/MemTable.h"

#include "engine/index/Index.h"
#include "engine/qelMemResEng.h"

#include <limits>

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
    void Reset(TqelRecord* record)
    {
        if (record_ != nullptr)
            common_._InternalFreeRecord(record_, true, true);
        record_ = record;
    }

private:
    TqelCommon& common_;
    TqelRecord* record_;
};

} // namespace

// --- new records ----------------------------------------------------------------------

void TqelCustomMemTable::InternalInitRecord(TRecordBuffer Buffer)
{
    TqelRecord* record = AsRecord(Buffer);
    // The field flags share their bytes with the modified flags that other
    // tables of the group write.
    TqelLockGuard guard(*FCommon);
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
    if (FCommon->AutoIncMax() == std::numeric_limits<std::int32_t>::max())
        throw EMemTableError(std::string(SAutoIncOutOfRange));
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

// A post either changes the store and every index of every table, or, when
// any step raises, changes nothing and leaves the buffer as the user left it:
// the uniqueness checks, allocations and every index's part of the change
// (filters, comparisons) are worked out first, then the change is applied.
void TqelCustomMemTable::InternalPost()
{
    TDataSet::InternalPost();
    TqelLockGuard guard(*FCommon);
    TqelRecord* buffer = ActiveRecordBuffer();
    if (State() == dsEdit)
        PostEdit(buffer);
    else
        PostInsert(buffer);
    FCommon->ClearModifiedFlags();
}

// An edit starts from the record as it is stored now: since the buffer was
// filled, another table of the group may have changed the record, rolled it
// back or freed its older versions in a checkpoint, and a post writes the
// whole buffer back.
void TqelCustomMemTable::InternalEdit()
{
    TqelLockGuard guard(*FCommon);
    FillBuffer(ActiveRecordBuffer(), CursorRecord(), FRecNo);
}

void TqelCustomMemTable::PostEdit(TqelRecord* Buffer)
{
    TqelRecord* stored = CursorRecord();
    // The chain and the state are the stored record's; the buffer's copies
    // may be out of date when another table changed the record meanwhile.
    Buffer->PrevRecordVersion = stored->PrevRecordVersion;
    Buffer->UpdateStatus = stored->UpdateStatus;
    FIndexes->CheckRecordUniqueness(Buffer, stored);
    const int level = FCommon->TransactionLevel();
    TqelRecord* const previousVersion = Buffer->PrevRecordVersion;
    const TUpdateStatus previousStatus = Buffer->UpdateStatus;
    PendingRecord version(*FCommon, nullptr);
    if (Modified()) {
        if (FCommon->EnableVersioning()) {
            if (FCommon->VersioningMode() == mtvmAllSinceCheckPoint || Buffer->PrevRecordVersion == nullptr) {
                // The new version heads the older chain.
                version.Reset(FCommon->DuplicateRecord(stored, true));
                Buffer->PrevRecordVersion = version.Get();
            }
            if (level > Buffer->PrevRecordVersion->TransactionLevel || Buffer->UpdateStatus == usUnmodified)
                Buffer->UpdateStatus = usModified;
        } else if (Buffer->UpdateStatus != usInserted) {
            Buffer->UpdateStatus = usModified;
        }
    }
    try {
        FCommon->ReflectToIndexes(this, mtiuhEdit, stored, Buffer, FRecNo, false);
    } catch (...) {
        Buffer->PrevRecordVersion = previousVersion;
        Buffer->UpdateStatus = previousStatus;
        throw;
    }
    // The record's level says at which level its present state was made, so
    // that a rollback of that level walks it back to its newest version: it
    // changes only with a version to walk back to.
    const std::int32_t stateLevel = version.Get() != nullptr ? level : stored->TransactionLevel;
    if (TqelRecord* made = version.Release())
        made->Flag |= mtrfStored;
    if (Modified())
        FCommon->SetIsDataModified(true);
    FCommon->MoveRecordData(Buffer, stored);
    stored->Flag |= mtrfStored;
    stored->TransactionLevel = stateLevel;
    FCommon->CheckIndexOrders();
}

void TqelCustomMemTable::PostInsert(TqelRecord* Buffer)
{
    FIndexes->CheckRecordUniqueness(Buffer, nullptr);
    FCommon->PrepareAppend();
    PendingRecord added(*FCommon, FCommon->DuplicateRecord(Buffer, true));
    TqelRecord* record = added.Get();
    PrepareNewRecord(record);
    if (GetBookmarkFlag(ActiveBuffer()) == bfEOF) // the buffer was started by an append
        FCommon->ReflectToIndexes(this, mtiuhAppend, nullptr, record, -1, false);
    else
        FCommon->ReflectToIndexes(this, mtiuhInsert, nullptr, record, FInsertRecNo, false);
    StoreNewRecord(added.Release());
    // The stored copy has the values now; the buffer's blocks are not needed.
    FCommon->ReleaseVarLengths(Buffer);
}

void TqelCustomMemTable::PrepareNewRecord(TqelRecord* ARecord) const
{
    ARecord->TransactionLevel = FCommon->TransactionLevel();
    if (FCommon->EnableVersioning())
        ARecord->UpdateStatus = usInserted; // as the store will mark it
}

void TqelCustomMemTable::StoreNewRecord(TqelRecord* ARecord)
{
    FCommon->AppendRecord(ARecord);
    ARecord->Flag |= mtrfStored;
    FCommon->SetIsDataModified(true);
}

void TqelCustomMemTable::InternalAddRecord(TRecordBuffer Buffer, bool Append)
{
    // Held throughout, so that no other table of the group adds the same key
    // between the uniqueness check and the insertion.
    TqelLockGuard guard(*FCommon);
    TqelRecord* buffer = AsRecord(Buffer);
    FIndexes->CheckRecordUniqueness(buffer, nullptr);
    FCommon->PrepareAppend();
    PendingRecord added(*FCommon, FCommon->DuplicateRecord(buffer, true));
    PrepareNewRecord(added.Get());
    if (Append)
        FCommon->ReflectToIndexes(this, mtiuhAppend, nullptr, added.Get(), -1, false);
    else
        FCommon->ReflectToIndexes(this, mtiuhInsert, nullptr, added.Get(), FRecNo + 1, false);
    StoreNewRecord(added.Release());
}

void TqelCustomMemTable::InternalCancel()
{
    TqelLockGuard guard(*FCommon);
    TDataSet::InternalCancel();
    FCommon->ClearModifiedFlags();
    if (TqelRecord* buffer = ActiveRecordBuffer())
        FCommon->ReleaseVarLengths(buffer);
}

void TqelCustomMemTable::InternalDelete()
{
    TqelLockGuard guard(*FCommon);
    TqelRecord* record = CursorRecord();
    const bool versioning = FCommon->EnableVersioning();
    PendingRecord version(*FCommon, versioning ? FCommon->DuplicateRecord(record, true) : nullptr);
    FCommon->ReflectToIndexes(this, mtiuhDelete, record, nullptr, FRecNo, false);
    if (versioning) {
        // The version keeps the record's former state, data and older chain.
        record->PrevRecordVersion = version.Release();
        record->PrevRecordVersion->Flag |= mtrfStored;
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
    if (FAutoReposition && TakeReposRecNo())
        Resync({});
    if (!EventsDisabled())
        TDataSet::DoAfterPost();
}

bool TqelCustomMemTable::TakeReposRecNo()
{
    TqelLockGuard guard(*FCommon);
    if (FReposRecNo < 0)
        return false;
    FRecNo = std::exchange(FReposRecNo, -1);
    return true;
}

void TqelCustomMemTable::DoAfterDelete()
{
    if (FAttachedAutoRefresh)
        FCommon->RefreshTables(this);
    {
        // Index upkeep through other tables of the group writes it too.
        TqelLockGuard guard(*FCommon);
        FReposRecNo = -1;
    }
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
    for (const TqelRecord* version = OlderVersions(record); version != nullptr;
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
    const TqelLockGuard guard(*FCommon);
    if (!CurIndexIsRowOrder() || Source == Destination)
        return false;
    const int count = CurIndexCount();
    if (Source < 1 || Source > count || Destination < 1 || Destination > count)
        return false;
    TqelRecord* record = FCurIndex->RemoveReference(Source - 1);
    FCurIndex->PlaceReference(Destination - 1, record, record);
    FCurIndex->KeyRows(Destination - 1);
    return true;
}

bool TqelCustomMemTable::CopyRecord(int Source, int Destination)
{
    const TqelLockGuard guard(*FCommon);
    if (!CurIndexIsRowOrder() || Source == Destination)
        return false;
    const int count = CurIndexCount();
    if (Source < 1 || Source > count || Destination < -1 || Destination > count)
        return false;
    PendingRecord copy(*FCommon, FCommon->DuplicateRecord(CurIndexRecord(Source - 1), true));
    TqelRecord* record = copy.Get();
    // The source's older versions stay the source's own.
    record->PrevRecordVersion = nullptr;
    // The copy is checked and placed with its own auto-increment value.
    PopulateAutoInc(record);
    FIndexes->CheckRecordUniqueness(record, nullptr);
    FCommon->PrepareAppend();
    PrepareNewRecord(record);
    FCommon->ReflectToIndexes(this, mtiuhInsert, nullptr, record, Destination, false);
    StoreNewRecord(copy.Release());
    UpdateAutoIncMax(record);
    return true;
}

bool TqelCustomMemTable::MoveCurRecord(int Destination)
{
    const TqelLockGuard guard(*FCommon);
    return MoveRecord(GetRecNo(), Destination);
}

} // namespace lark::engine
