// Delta resolution: the walk over the store's slots that reports each
// record's change since the checkpoint, and the value getters the callbacks
// read the record through.

#include "engine/changes/DeltaHandler.h"

#include "engine/core/MemTable.h"
#include "engine/index/Index.h"
#include "engine/qelMemResEng.h"
#include "platform/rtl/ScopeGuard.h"

namespace lark::engine {

using namespace db;

namespace {

const TqelRecord* OldestVersion(const TqelRecord* ARecord)
{
    while (ARecord->PrevRecordVersion != nullptr)
        ARecord = ARecord->PrevRecordVersion;
    return ARecord;
}

// A record's change since the checkpoint, from its own state and the state of
// its oldest version (its state at the checkpoint, or when it was inserted).
TUpdateStatus EffectiveState(TUpdateStatus Current, TUpdateStatus Oldest)
{
    if (Current == usDeleted)
        return Oldest == usInserted ? usUnmodified : usDeleted;
    return Oldest == usInserted ? usInserted : Current;
}

} // namespace

TqelCustomDeltaHandler::TqelCustomDeltaHandler(rtl::TComponent* AOwner) : rtl::TComponent(AOwner) {}

TqelCustomDeltaHandler::~TqelCustomDeltaHandler()
{
    Destroying();
}

void TqelCustomDeltaHandler::ResolveInsert(bool&, TUpdateStatus&) {}
void TqelCustomDeltaHandler::ResolveDelete(bool&, TUpdateStatus&) {}
void TqelCustomDeltaHandler::ResolveModify(bool&, TUpdateStatus&) {}
void TqelCustomDeltaHandler::ResolveUnmodified(bool&, TUpdateStatus&) {}

void TqelCustomDeltaHandler::SetDataSet(TqelCustomMemTable* Value)
{
    FDataSet = Value;
    // Told when the table goes, so that no pointer to it is left behind.
    if (Value != nullptr)
        Value->FreeNotification(this);
}

void TqelCustomDeltaHandler::Notification(rtl::TComponent* AComponent, rtl::TOperation Operation)
{
    if (Operation == rtl::TOperation::opRemove && AComponent != nullptr && AComponent == FDataSet)
        FDataSet = nullptr;
    rtl::TComponent::Notification(AComponent, Operation);
}

void TqelCustomDeltaHandler::CheckDataSet() const
{
    if (FDataSet == nullptr)
        throw EMemTableError(std::string(SDeltaHandlerUnassigned));
}

// --- the walk ----------------------------------------------------------------------

void TqelCustomDeltaHandler::Resolve()
{
    CheckDataSet();
    TqelCustomMemTable& table = *FDataSet;
    TqelCommon& store = *table.Common();
    const bool autoRefresh = table.AttachedAutoRefresh();
    table.SetAttachedAutoRefresh(false);
    const auto finish = [&] {
        table.SetAttachedAutoRefresh(autoRefresh);
        if (autoRefresh)
            store.RefreshTables(nullptr);
    };
    try {
        TqelLockGuard guard(store);
        // Slots are read afresh each step: a callback may change the store.
        for (int slot = 0; slot < store.RecordCount(); ++slot)
            if (TqelRecord* record = store.StoredRecord(slot))
                ReportRecord(record);
    } catch (...) {
        try {
            finish();
        } catch (...) {
            // The callback's error is the one to report.
        }
        throw;
    }
    finish();
}

void TqelCustomDeltaHandler::ReportRecord(TqelRecord* ARecord)
{
    TqelRecord* oldest = const_cast<TqelRecord*>(OldestVersion(ARecord));
    TUpdateStatus state = EffectiveState(ARecord->UpdateStatus, oldest->UpdateStatus);
    FPRecord = ARecord;
    FPOrigRecord = oldest;
    BeforeRecord();
    try {
        bool retry = false;
        do {
            retry = false;
            Dispatch(state, retry);
        } while (retry);
    } catch (...) {
        AfterRecord();
        throw;
    }
    AfterRecord();
}

void TqelCustomDeltaHandler::Dispatch(TUpdateStatus& State, bool& Retry)
{
    switch (State) {
    case usUnmodified:
        ResolveUnmodified(Retry, State);
        break;
    case usModified:
        ResolveModify(Retry, State);
        break;
    case usInserted:
        ResolveInsert(Retry, State);
        break;
    case usDeleted:
        ResolveDelete(Retry, State);
        break;
    default:
        break;
    }
}

// --- values ----------------------------------------------------------------------------

TqelRecord* TqelCustomDeltaHandler::ReportedRecord(bool Current) const
{
    if (FPRecord == nullptr)
        return nullptr;
    // The reported record stays referred to after the walk; it is read only
    // while the store still holds it and the version is still in its chain.
    bool held = FDataSet->Common()->HoldsRecord(FPRecord);
    if (held && !Current) {
        held = false;
        for (const TqelRecord* version = FPRecord; version != nullptr && !held; version = version->PrevRecordVersion)
            held = version == FPOrigRecord;
    }
    if (!held)
        throw EMemTableError(std::string(SNoCurrentRecord));
    return Current ? FPRecord : FPOrigRecord;
}

rtl::Variant TqelCustomDeltaHandler::ReadValue(TField* Field, bool Current)
{
    TqelCustomMemTable& table = *FDataSet;
    TqelLockGuard guard(*table.Common());
    TqelRecord* record = ReportedRecord(Current);
    table.SetOverrideActiveRecordBuffer(record);
    rtl::ScopeExit clear([&table] { table.SetOverrideActiveRecordBuffer(nullptr); });
    rtl::Variant value = Field->IsNull() ? rtl::Variant::Null() : Field->AsVariant();
    if (Current && OnGetValue)
        OnGetValue(this, Field, value);
    return value;
}

int TqelCustomDeltaHandler::FieldCount() const
{
    CheckDataSet();
    return FDataSet->FieldCount();
}

rtl::Variant TqelCustomDeltaHandler::GetValues(int Index)
{
    return ReadValue(GetFields(Index), true);
}

rtl::Variant TqelCustomDeltaHandler::GetOrigValues(int Index)
{
    return ReadValue(GetFields(Index), false);
}

rtl::Variant TqelCustomDeltaHandler::GetValuesByName(const std::string& Name)
{
    CheckDataSet();
    return ReadValue(FDataSet->FieldByName(Name), true);
}

rtl::Variant TqelCustomDeltaHandler::GetOrigValuesByName(const std::string& Name)
{
    CheckDataSet();
    return ReadValue(FDataSet->FieldByName(Name), false);
}

std::string TqelCustomDeltaHandler::GetFieldNames(int Index) const
{
    return GetFields(Index)->FieldName();
}

TField* TqelCustomDeltaHandler::GetFields(int Index) const
{
    CheckDataSet();
    return FDataSet->Fields()[Index];
}

TqelFieldArray TqelCustomDeltaHandler::GetAllFields() const
{
    CheckDataSet();
    TqelFieldArray fields;
    for (int i = 0; i < FDataSet->FieldCount(); ++i)
        fields.push_back(FDataSet->Fields()[i]);
    return fields;
}

// Worked out when asked: the number a buffer was given when it was last
// filled from the record says nothing about where the record is now.
int TqelCustomDeltaHandler::RecNo() const
{
    if (FDataSet == nullptr || FPRecord == nullptr || !FDataSet->Active())
        return 0;
    TqelLockGuard guard(*FDataSet->Common());
    if (!FDataSet->Common()->HoldsRecord(FPRecord))
        return 0;
    TqelIndex& index = *FDataSet->CurIndex();
    int position = -1;
    index.SearchRecord(FPRecord, position, false, false);
    return position >= 0 && index.References()[position] == FPRecord ? position + 1 : 0;
}

int TqelCustomDeltaHandler::UniqueRecID() const
{
    if (FPRecord == nullptr || FDataSet == nullptr || !FDataSet->Common()->HoldsRecord(FPRecord))
        return -1;
    return FPRecord->UniqueRecordID;
}

} // namespace lark::engine
