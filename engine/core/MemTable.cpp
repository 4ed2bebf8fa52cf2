// The table's life: construction and destruction, activation from a stored
// form, opening and closing, field definitions and field objects, structure
// management, events, progress and the table-level lock.

#include "engine/core/MemTable.h"

#include "engine/changes/DeltaHandler.h"

#include "engine/index/FieldList.h"
#include "engine/index/Index.h"
#include "engine/index/IndexNames.h"
#include "engine/io/StreamFormat.h"
#include "engine/io/formats/CsvFormat.h"
#include "engine/qelMemResEng.h"
#include "engine/query/ExprParser.h"
#include "platform/rtl/ScopeGuard.h"
#include "platform/rtl/StringList.h"

#include <algorithm>

namespace lark::engine {

using namespace db;

namespace {

// The text Version reports; nothing in this file changes it.
constexpr const char* kVersionText = "1.0.0.0";

// Restores a value on every path (commit keeps the new one).
template <typename T> class ScopedRestore {
public:
    // The constructor saves the variable before storing the new value, so the destructor puts back
    // whatever it held on entry, also when an exception leaves the scope.
    ScopedRestore(T& variable, T value) : variable_(variable), saved_(variable) { variable_ = value; }
    ~ScopedRestore() { variable_ = saved_; }
    ScopedRestore(const ScopedRestore&) = delete;
    ScopedRestore& operator=(const ScopedRestore&) = delete;

private:
    T& variable_;
    T saved_;
};

// Disables the dataset's controls for a scope.
class DisabledControls {
public:
    // Pairs DisableControls with EnableControls, so controls come back on even when the work in
    // the scope throws.
    explicit DisabledControls(TDataSet& dataset) : dataset_(dataset) { dataset_.DisableControls(); }
    ~DisabledControls() { dataset_.EnableControls(); }
    DisabledControls(const DisabledControls&) = delete;
    DisabledControls& operator=(const DisabledControls&) = delete;

private:
    TDataSet& dataset_;
};

} // namespace

// --- construction and destruction ------------------------------------------------

TqelCustomMemTable::TqelCustomMemTable(rtl::TComponent* AOwner)
    : TDataSet(AOwner),
      FProgressFlags{mtpcLoad, mtpcSave, mtpcCopy},
      FFormatSettings(rtl::DefaultFormatSettings())
{
    // The table starts on a store of its own; record work and the destructor go through FCommon,
    // and SetAttachedTo later exchanges it for the master's store.
    UseOwnStore();
    // The index set must exist before the row-order index is added to it; that index becomes
    // current, so FCurIndex is non-null from construction on.
    FIndexes = std::make_unique<TqelIndexes>(this);
    CreateRowOrderIndex();
    FIndexList = std::make_unique<TqelFieldList>();
    FDetailIndexList = std::make_unique<TqelFieldList>();
    FMasterLink = MasterDataLinkClass();
    // The link's callbacks route master changes and master disabling to MasterChanged and
    // MasterDisabled.
    FMasterLink->OnMasterChange = [this] { MasterChanged(); };
    FMasterLink->OnMasterDisable = [this] { MasterDisabled(); };
    FMasterLinkUsed = true;
    // The table owns its CSV format; FCommaTextFormat points at it until another is set, which is
    // the pointer CommaTextFormatIsBuiltIn compares.
    FBuiltInCommaTextFormat = std::make_unique<TqelCsvFormat>();
    FCommaTextFormat = FBuiltInCommaTextFormat.get();
}

TqelCustomMemTable::~TqelCustomMemTable()
{
    // Marked destroying first: Progress then reports nothing and InternalClose skips DoBeforeClose
    // while Close empties the table.
    Destroying();
    // A destructor must not throw, so a failing Close goes to the application's exception handler
    // and teardown continues.
    try {
        Close();
    } catch (const std::exception& error) {
        rtl::HandleApplicationException(error);
    }
    FIndexes->Clear();
    // FCurIndex pointed into the cleared set; nulling it leaves no dangling current index.
    FCurIndex = nullptr;
    FIndexes.reset();
    FMasterLink.reset();
    FIndexList.reset();
    FDetailIndexList.reset();
    // Key and filter records came from the store, so they are returned to it while FCommon still
    // points at a live store.
    FreeKeyBuffers();
    if (FFilterRecord != nullptr)
        FCommon->_InternalFreeRecord(FFilterRecord, true, false);
    FFilterRecord = nullptr;
    // The table leaves its slot before its own store is destroyed; for an attached table
    // FOwnCommon is empty and only the master's slot is given up.
    FCommon->DeAttachTable(this);
    FOwnCommon.reset();
}

std::unique_ptr<TqelMasterDataLink> TqelCustomMemTable::MasterDataLinkClass()
{
    return std::make_unique<TqelMasterDataLink>(this);
}

// The row-order index has no fields and is non-sorted; registered as the set's row-order index, it
// is where open, close and attaching put FCurIndex back.
void TqelCustomMemTable::CreateRowOrderIndex()
{
    TqelIndex* rowOrder = FIndexes->AddIndex(std::make_unique<TqelIndex>(
        nullptr, std::string(qelRowOrderIndexName), this, "", TqelMemTableCompareOptions{}, mtitNonSorted));
    rowOrder->SetRowOrder(true);
    FIndexes->SetRowOrderIndex(rowOrder);
    FCurIndex = rowOrder;
}

// --- activation --------------------------------------------------------------------

void TqelCustomMemTable::Loaded()
{
    // With FDesignActivation set, loading activates the table as stored.
    if (FDesignActivation) {
        TDataSet::Loaded();
        return;
    }
    // Otherwise SetActive(true) is swallowed while the form loads, so a table stored as active
    // stays closed; the flag is restored afterwards.
    ScopedRestore<bool> intercept(FInterceptActive, true);
    TDataSet::Loaded();
}

void TqelCustomMemTable::SetActive(bool Value)
{
    if (Value && FInterceptActive)
        return;
    // The persistent file is written while the records are still there, before the close empties
    // them.
    if (!Value && FPersistent && Active())
        SavePersistent();
    // Closing, re-activating an open table and activation during loading go straight to the
    // framework; only a real open gets the cleanup below.
    if (!Value || Active() || IsLoading()) {
        TDataSet::SetActive(Value);
        return;
    }
    try {
        TDataSet::SetActive(true);
    } catch (...) {
        // A failure after the cursor opened (the after-open steps) must not
        // leave a half-opened table behind.
        if (Active())
            CloseAfterFailedOpen();
        throw;
    }
}

void TqelCustomMemTable::CloseAfterFailedOpen()
{
    // The application saw no successful open, so it hears of no close.
    rtl::Restore<TDataSetNotifyEvent> beforeClose(BeforeClose, nullptr);
    rtl::Restore<TDataSetNotifyEvent> afterClose(AfterClose, nullptr);
    try {
        TDataSet::SetActive(false);
    } catch (...) {
        // The open's error is the one to report.
    }
}

void TqelCustomMemTable::InternalHandleException()
{
    // A bare rethrow needs an active exception, hence the check; at design time the error is
    // dropped.
    if (!IsDesigning() && std::current_exception())
        throw;
}

// --- opening -----------------------------------------------------------------------

void TqelCustomMemTable::InternalInitFieldDefs()
{
    // An attached table takes the master's definitions and auto-increment field instead of
    // building its own.
    if (FAttachedTo != nullptr) {
        FAutoIncField = FAttachedTo->FAutoIncField;
        CopyFieldDefs(*FAttachedTo);
        return;
    }
    // With persistent field objects the definitions are rebuilt from them, so they match the
    // fields the application placed.
    if (!DefaultFields())
        BuildFieldDefsFromFields();
    ResetAutoInc();
}

void TqelCustomMemTable::PrepareFieldDefs()
{
    InternalInitFieldDefs();
}

void TqelCustomMemTable::PrepareFields()
{
    if (DefaultFields()) {
        // With default fields the objects come from the definitions, so at least one is required;
        // otherwise the definitions follow the existing fields.
        if (FieldDefs().Count() == 0)
            throw EMemTableError(std::string(SAtLeastOneField));
        // Before the field objects: an unsupported definition is reported
        // as the layout reports it, not as a missing field class.
        TqelCommon::CheckFieldDefLimits(FieldDefs());
        TqelCommon::CheckFieldDefsSupported(FieldDefList());
        CreateFields();
    } else {
        BuildFieldDefsFromFields();
    }
    ResetAutoInc();
}

void TqelCustomMemTable::InternalOpen()
{
    TqelCustomMemTable* owner = FCommon->Owner();
    // An attached table's layout is the owner's, so a closed owner is opened first.
    if (owner != this && owner != nullptr && !owner->Active())
        owner->Open();
    // Held for the rest of the open, so the group's other tables never meet this table's indexes
    // half built.
    TqelLockGuard guard(*FCommon);
    PrepareFieldDefs();
    // Only the store's owner checks fields and lays out the record; an attached table just creates
    // default fields over the owner's layout.
    if (owner == this)
        PrepareFields();
    else if (DefaultFields())
        CreateFields();
    SetBookmarkSize(qelBookmarkSize);
    BindFields(true);
    if (owner == this)
        FCommon->LayoutRecord(FieldDefList().Count());
    FIsOpen = true;
    // -1 places the cursor before the first record; FReposRecNo -1 means no repositioning is
    // pending.
    FRecNo = -1;
    FReposRecNo = -1;
    CreateIndexes();
    // The table opens on row order; DoAfterOpen switches to IndexFieldNames or IndexName
    // afterwards.
    FCurIndex = FIndexes->RowOrderIndex();
    BuildDetailIndexList();
    ClearBuffers();
    // Makes the first MasterChanged rebuild the master/detail link.
    FMasterDetailRelationChanged = true;
    // Lets DoBeforeClose call the framework's handler once for this open.
    FBeforeCloseCalled = false;
    UpdateIsFiltered();
}

void TqelCustomMemTable::DoBeforeOpen()
{
    if (FAutoUpdateFieldVariables)
        UpdateFieldVariables(true);
    TDataSet::DoBeforeOpen();
}

void TqelCustomMemTable::DoAfterOpen()
{
    // A nested call while the after-open steps run does nothing.
    if (FDuringAfterOpen)
        return;
    // Runs on every exit, exceptions included: the flag is cleared and field variables are
    // registered again.
    struct AfterOpenScope {
        TqelCustomMemTable& table;
        ~AfterOpenScope()
        {
            table.FDuringAfterOpen = false;
            if (table.FAutoUpdateFieldVariables)
                table.UpdateFieldVariables(false);
        }
    } scope{*this};
    FDuringAfterOpen = true;
    // Marking every index dirty makes UpdateIndexes rebuild each one over the records now present.
    FIndexes->MarkAllDirty();
    UpdateIndexes();
    // IndexFieldNames wins over IndexName when both are set.
    if (!FIndexFieldNames.empty())
        SetIndexFieldNames(FIndexFieldNames);
    else if (!FIndexName.empty())
        SetIndexName(FIndexName);
    // The persistent file loads first, then the form's Data bytes held since the form was read.
    LoadPersistent();
    LoadTempDataStorage();
    // Switching filtering off and on re-applies the filter over the fields that now exist and
    // moves to the first visible record.
    if (Filtered()) {
        SetFiltered(false);
        SetFiltered(true);
    }
    TDataSet::DoAfterOpen();
    // Last, so the detail follows the master's current record once everything else is in place.
    MasterChanged();
}

void TqelCustomMemTable::CopyFieldDefs(TDataSet& Source)
{
    // Children included: the attached table lays its fields over the
    // owner's record layout, which counts them.
    FieldDefs().Assign(Source.FieldDefs());
    FieldDefs().SetUpdated(true);
}

void TqelCustomMemTable::BuildFieldDefsFromFields()
{
    FieldDefs().Clear();
    for (int i = 0; i < FieldCount(); ++i) {
        TField* field = Fields()[i];
        TFieldDef* def = FieldDefs().AddFieldDef();
        def->SetName(field->FieldName());
        def->SetDataType(field->DataType());
        def->SetSize(field->Size());
        def->SetRequired(field->Required());
        // Calculated and lookup fields are marked internal-calc; a read-only field keeps that as
        // an attribute.
        def->SetInternalCalcField(field->FieldKind() != fkData);
        if (field->ReadOnly())
            def->SetAttributes(def->Attributes() | TFieldAttributes{faReadonly});
    }
}

void TqelCustomMemTable::ResetAutoInc()
{
    FAutoIncField = nullptr;
    // Sets the store's auto-increment value one below the minimum (a minimum of 1 gives 0), then
    // looks for the field again.
    FCommon->SetAutoIncMax(FCommon->AutoIncMin() - 1);
    FindAutoIncField();
}

void TqelCustomMemTable::FindAutoIncField()
{
    // Only the first ftAutoInc field is taken; FAutoIncField stays nullptr when there is none.
    for (TField* field : Fields())
        if (field->DataType() == ftAutoInc) {
            FAutoIncField = field;
            return;
        }
}

void TqelCustomMemTable::UpdateFieldVariables(bool Before)
{
    rtl::TComponent* owner = Owner();
    // Field variables live in the table's owner; without one, with an owner holding no components,
    // or at design time nothing happens.
    if (owner == nullptr || owner->ComponentCount() == 0 || IsDesigning())
        return;
    if (Before) {
        // Before opening, each component named table name plus field name leaves the owner, e.g.
        // OrdersQty for table Orders and field Qty; that name on a non-field raises EInvalidCast.
        for (int i = FieldCount() - 1; i >= 0; --i) {
            TField* field = Fields()[i];
            rtl::TComponent* registered = owner->FindComponent(Name() + field->FieldName());
            if (registered == nullptr)
                continue;
            if (dynamic_cast<TField*>(registered) == nullptr)
                throw rtl::EInvalidCast(std::string(SInvalidCast));
            owner->RemoveComponent(registered);
        }
        return;
    }
    // After opening, fields are named that way and inserted into the owner, skipping
    // non-persistent fields of a table with default fields and fields the owner already holds.
    for (TField* field : Fields()) {
        if (field->LifeCycle() != lcPersistent && DefaultFields())
            continue;
        if (field->Owner() == owner)
            continue;
        field->SetName(Name() + field->FieldName());
        owner->InsertComponent(field);
    }
}

// --- closing -------------------------------------------------------------------------

void TqelCustomMemTable::DoBeforeClose()
{
    // A pending edit or insert is discarded, not posted.
    if (State() == dsEdit || State() == dsInsert)
        Cancel();
    // The framework's before-close runs once per open even when both Close and InternalClose reach
    // here; InternalOpen resets the flag.
    if (!FBeforeCloseCalled)
        TDataSet::DoBeforeClose();
    FBeforeCloseCalled = true;
}

void TqelCustomMemTable::InternalClose()
{
    // Covers a close that did not pass through DoBeforeClose; during destruction no event is
    // raised.
    if (!FBeforeCloseCalled && !IsDestroying())
        DoBeforeClose();
    // Other tables of the group reach into this table's indexes while its
    // cursor is open: both end under the lock.
    TqelLockGuard guard(*FCommon);
    // Only the store's owner empties the records and closes the group's other tables; an attached
    // table leaves the shared records alone.
    if (FCommon->Owner() == this) {
        EmptyTable();
        FCommon->CloseTables(this);
    }
    FRecNo = -1;
    FIsOpen = false;
    DestroyIndexes();
    // Keeps FCurIndex non-null after the indexes are destroyed.
    FCurIndex = FIndexes->RowOrderIndex();
    BindFields(false);
    // FKeyRecord points into FKeyBuffers, so it is cleared before they are freed.
    FKeyRecord = nullptr;
    FreeKeyBuffers();
    // The parser refers to field objects, so it goes before default fields are destroyed.
    FreeFilterParser(FFilterParser);
    if (DefaultFields())
        DestroyFields();
}

void TqelCustomMemTable::FreeKeyBuffers()
{
    // Each slot is freed through the store and nulled, so a second call, as close followed by
    // destruction makes, frees nothing twice.
    for (TqelRecord*& key : FKeyBuffers) {
        if (key != nullptr)
            FCommon->_InternalFreeRecord(key, true, false);
        key = nullptr;
    }
}

void TqelCustomMemTable::InternalCloseTables()
{
    if (FCommon->IsAnyTableActive())
        FCommon->CloseTables(nullptr);
}

// --- structure -------------------------------------------------------------------------

void TqelCustomMemTable::CreateTable()
{
    // Every table of the group is closed first, since the layout they share is about to change.
    InternalCloseTables();
    if (FAutoUpdateFieldVariables)
        UpdateFieldVariables(true);
    // With no definitions, one is made per data field object; calculated and lookup fields are
    // left out.
    if (FieldDefs().Count() == 0)
        for (TField* field : Fields())
            if (field->FieldKind() == fkData)
                FieldDefs().Add(field->FieldName(), field->DataType(), field->Size(), field->Required());
    // Limits and support are checked before any index or field is destroyed, so a rejected
    // structure leaves the table as it was.
    TqelCommon::CheckFieldDefLimits(FieldDefs());
    TqelCommon::CheckFieldDefsSupported(FieldDefList());
    DestroyIndexes();
    // Persistent field objects belong to the application and stay; only
    // fields the table made itself are made again.
    const bool persistentFields = std::any_of(Fields().begin(), Fields().end(),
                                              [](const TField* field) { return field->LifeCycle() == lcPersistent; });
    if (!persistentFields) {
        DestroyFields();
        CreateFields();
    }
    // Only the owner lays out the record; an attached table uses its master's layout.
    if (FCommon->Owner() == this)
        FCommon->LayoutRecord(FieldDefList().Count());
    // The indexes are built when the table opens, once its fields are bound.
    ResetAutoInc();
}

void TqelCustomMemTable::DeleteTable()
{
    InternalCloseTables();
    DestroyFields();
}

void TqelCustomMemTable::EmptyTable()
{
    Progress(0, mtpcEmpty);
    // Declared before the controls guard, so on exit controls come back on before the 100 report,
    // also after an exception.
    struct Finally {
        TqelCustomMemTable& table;
        ~Finally() { table.Progress(100, mtpcEmpty); }
    } finally{*this};
    DisabledControls controls(*this);
    // The store runs EmptyTableBuffers for every open table of the group.
    FCommon->EmptyTables();
}

void TqelCustomMemTable::EmptyTableBuffers()
{
    // FState reads mtstEmpty while the buffers are emptied and is put back afterwards.
    ScopedRestore<TqelState> state(FState, mtstEmpty);
    CheckBrowseMode();
    ClearBuffers();
    // Controls hear of the change once the buffers are cleared, before the indexes are emptied.
    DataEvent(deDataSetChange, 0);
    FIndexes->EmptyAll();
    FRecNo = -1;
    FReposRecNo = -1;
}

void TqelCustomMemTable::PackTable()
{
    // A pending edit or insert is discarded before packing.
    Cancel();
    Progress(0, mtpcPack);
    // Reports completion and returns FState to browsing on every exit.
    struct Finally {
        TqelCustomMemTable& table;
        ~Finally()
        {
            table.Progress(100, mtpcPack);
            table.FState = mtstBrowse;
        }
    } finally{*this};
    // Records marked deleted leave the store before the slots close up.
    Commit();
    CheckPoint(false, false);
    FState = mtstPack;
    DisabledControls controls(*this);
    ClearBuffers();
    // Closes up the slots; First then refetches the buffers from the packed store.
    FCommon->PackRecords();
    First();
}

void TqelCustomMemTable::Reset()
{
    // Leaves the table closed with no index names, master link, indexes, fields, definitions,
    // filter or modified flags.
    Close();
    FIndexName.clear();
    FMasterFields.clear();
    FIndexFieldNames.clear();
    SetMasterSource(nullptr);
    FIndexes->Clear();
    FCurIndex = FIndexes->RowOrderIndex();
    DestroyFields();
    IndexDefs().Clear();
    FieldDefs().Clear();
    SetFiltered(false);
    ClearModified();
}

// --- events, progress, lock --------------------------------------------------------

void TqelCustomMemTable::Progress(int Pct, TqelProgressCode Code)
{
    // The emptying a destroyed table goes through is reported to nobody: the
    // handler's objects may be gone already.
    if (IsDestroying())
        return;
    // Only codes in ProgressFlags reach the handler; the constructor sets load, save and copy, so
    // emptying and packing stay silent until added.
    if (OnProgress && FProgressFlags.Contains(Code))
        OnProgress(this, Pct, Code);
}

void TqelCustomMemTable::Lock()
{
    // Takes the store's lock, then thread-protected mode; Unlock leaves them in reverse order.
    FCommon->Lock();
    FCommon->EnterThreadProtected();
}

void TqelCustomMemTable::Unlock()
{
    FCommon->LeaveThreadProtected();
    FCommon->Unlock();
}

void TqelCustomMemTable::DataEvent(TDataEvent Event, std::intptr_t Info)
{
    if (!FCommon->ThreadProtected()) {
        TDataSet::DataEvent(Event, Info);
        return;
    }
    // In thread-protected mode only field changes reach the framework, with controls disabled;
    // every other event is dropped.
    if (Event != deFieldChange)
        return;
    DisabledControls controls(*this);
    TDataSet::DataEvent(Event, Info);
}

void TqelCustomMemTable::ClearCalcFields(TRecordBuffer Buffer)
{
    if (CalcFieldsSize() > 0) {
        // Zeroes CalcFieldsSize bytes from StartCalculated under the lock: with StartCalculated 40
        // and CalcFieldsSize 12, bytes 40 to 51; the framework then clears its own part.
        TqelLockGuard guard(*FCommon);
        if (TqelRecord* record = AsRecord(Buffer))
            std::memset(record->Data + FCommon->StartCalculated(), 0, static_cast<std::size_t>(CalcFieldsSize()));
    }
    TDataSet::ClearCalcFields(Buffer);
}

void TqelCustomMemTable::Notification(rtl::TComponent* AComponent, rtl::TOperation Operation)
{
    if (Operation == rtl::TOperation::opRemove) {
        // The table's own removal closes it.
        if (AComponent == this)
            Close();
        // A master data source that goes away is unhooked from the link.
        if (FMasterLink && AComponent != nullptr && AComponent == FMasterLink->DataSource())
            FMasterLink->SetDataSource(nullptr);
        // The delta handler is told it has no dataset and forgotten.
        if (AComponent != nullptr && AComponent == FDeltaHandler) {
            FDeltaHandler->SetDataSet(nullptr);
            FDeltaHandler = nullptr;
        }
        // A master that goes away takes its store along: the table closes and
        // continues on a store of its own.
        if (AComponent != nullptr && AComponent == FAttachedTo) {
            Close();
            DestroyIndexes();
            DetachFromMaster();
        }
        // Each format slot pointing at the removed component is cleared; SetFormat asked each
        // format for this notice.
        for (TqelCustomStreamFormat** format :
             {&FDefaultFormat, &FCommaTextFormat, &FPersistentFormat, &FAllDataFormat, &FFormFormat})
            if (AComponent == *format)
                *format = nullptr;
    }
    TDataSet::Notification(AComponent, Operation);
}

std::string TqelCustomMemTable::Version() const
{
    return kVersionText;
}

// --- settings owned by later subsystems --------------------------------------------

// Attaching and detaching work on a closed table. The new store takes the
// table before the old one is let go, so a refused attach (no free slot while
// a table of the master's store is open) leaves the table closed on the store
// it had, with the tables attached to it still attached.
void TqelCustomMemTable::SetAttachedTo(TqelCustomMemTable* Value)
{
    if (Value == FAttachedTo)
        return;
    // Attaching to itself is refused before anything changes.
    if (Value == this)
        throw EMemTableError(std::string(SCantAttachToSelf));
    // The table is closed and its indexes freed before its store changes.
    Close();
    DestroyIndexes();
    // A previous master is left first, giving the table a fresh store of its own.
    if (FAttachedTo != nullptr)
        DetachFromMaster();
    if (Value == nullptr)
        return;
    // Attachment is one level deep: a table that is itself attached cannot be a master, and the
    // refusal leaves this table closed on its own store.
    if (Value->FAttachedTo != nullptr)
        throw EMemTableError(std::string(SCantAttachToAttachment));
    TqelCommon* masterStore = Value->FCommon;
    masterStore->AttachTable(this);
    // Letting the own store go closes the tables attached to this one and
    // gives each a store of its own.
    FCommon->DeAttachTable(this);
    FCommon = masterStore;
    FOwnCommon.reset();
    FAttachedTo = Value;
    // Registers for the master's removal, which Notification answers by detaching.
    Value->FreeNotification(this);
    // The row-order index becomes current on the new store.
    FCurIndex = FIndexes->RowOrderIndex();
    TakeMasterStructure(*Value);
}

void TqelCustomMemTable::DetachFromMaster()
{
    // Leaves the shared store, then starts on an empty store of its own.
    FCommon->DeAttachTable(this);
    FAttachedTo = nullptr;
    UseOwnStore();
}

void TqelCustomMemTable::UseOwnStore()
{
    FOwnCommon = std::make_unique<TqelCommon>(this);
    FCommon = FOwnCommon.get();
    FCommon->AttachTable(this);
}

void TqelCustomMemTable::TakeMasterStructure(TqelCustomMemTable& Master)
{
    // At design time a closed master's definitions may not have been built yet, so they are
    // initialized first.
    if (IsDesigning() && !Master.Active()) {
        try {
            Master.InternalInitFieldDefs();
        } catch (const std::exception&) {
            // The master's definitions are taken as they are.
        }
    }
    CopyFieldDefs(Master);
    if (IsDesigning())
        return;
    // Outside design time, each master field the table lacks, matched by full name, gets a copy
    // carrying the master field's properties.
    for (TField* field : Master.Fields())
        if (FindField(field->FullName()) == nullptr)
            CopyFieldProperties(field, CreateFieldAs(field, false));
}

void TqelCustomMemTable::SetStandalone(bool Value)
{
    // Setting the current value is no error, even on an open or attached table.
    if (Value == Standalone())
        return;
    if (Active())
        throw EMemTableError(std::string(STableMustBeClosed));
    if (FAttachedTo != nullptr)
        throw EMemTableError(std::string(STableIsAttached));
    FCommon->SetStandalone(Value);
}

void TqelCustomMemTable::SetDeltaHandler(TqelCustomDeltaHandler* Value)
{
    if (Value == FDeltaHandler)
        return;
    // The previous handler is detached first so that it no longer refers to this table.
    if (FDeltaHandler != nullptr)
        FDeltaHandler->SetDataSet(nullptr);
    FDeltaHandler = Value;
    if (Value != nullptr)
        Value->SetDataSet(this);
}

void TqelCustomMemTable::SetFormat(TqelCustomStreamFormat*& Slot, TqelCustomStreamFormat* Value)
{
    if (Slot == Value)
        return;
    Slot = Value;
    // Registers for the format's removal, which makes Notification clear the slot.
    if (Value != nullptr)
        Value->FreeNotification(this);
}


[[noreturn]] void RaiseNotImplemented(std::string_view operation)
{
    // Raises EMemTableError with the operation named in the message.
    throw EMemTableError(rtl::Format(SNotImplemented, operation));
}

} // namespace lark::engine
