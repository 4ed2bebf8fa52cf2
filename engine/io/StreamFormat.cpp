// The save and load protocols of TqelCustomStreamFormat: what the table goes
// through around a save or load, which fields are written or read, the
// compression wrapping, and the record walks concrete formats build on.

#include "engine/io/StreamFormat.h"

#include "engine/core/MemTable.h"
#include "engine/index/Index.h"
#include "engine/qelMemResEng.h"
#include "platform/rtl/ScopeGuard.h"
#include "platform/rtl/StringList.h"

#include <absl/container/flat_hash_set.h>

#include <exception>

namespace lark::engine {

using namespace db;

namespace {

// Situation values passed to SelectLoadFields and on to ListLoadFieldIds and MatchLoadField:
// before the format's definitions have been read, and after.
constexpr int kBeforeDefinitions = 0;
constexpr int kAfterDefinitions = 1;

// Runs every step of a finishing sequence even when one fails, and passes
// the first failure on at the end.
class TFinishSteps {
public:
    // Each step's exception is caught and only the first one is kept, so the later steps still
    // run; nothing escapes the try, which lets the method be noexcept.
    template <typename F> void Run(F step) noexcept
    {
        try {
            step();
        } catch (...) {
            if (!FError)
                FError = std::current_exception();
        }
    }
    // Takes an exception caught elsewhere as the first failure unless one is already held, so it
    // is rethrown ahead of any failure in the steps run after it.
    void Keep(std::exception_ptr error)
    {
        if (!FError)
            FError = std::move(error);
    }
    void Rethrow() const
    {
        if (FError)
            std::rethrow_exception(FError);
    }

private:
    std::exception_ptr FError;
};

bool IsBlobField(const TField& Field)
{
    return qelBlobFieldTypes.Contains(Field.DataType());
}

} // namespace

TqelCustomStreamFormat::TqelCustomStreamFormat(rtl::TComponent* AOwner)
    : rtl::TComponent(AOwner), FFormatSettings(rtl::DefaultFormatSettings())
{
}

TqelCustomStreamFormat::~TqelCustomStreamFormat() = default;

// Copies only the option sets from another stream format; its handlers, format settings and stream
// pointers are left as they were. Any other source goes to TComponent::Assign.
void TqelCustomStreamFormat::Assign(const rtl::TPersistent& Source)
{
    const auto* other = dynamic_cast<const TqelCustomStreamFormat*>(&Source);
    if (other == nullptr) {
        rtl::TComponent::Assign(Source);
        return;
    }
    FsfData = other->FsfData;
    FsfCalculated = other->FsfCalculated;
    FsfLookup = other->FsfLookup;
    FsfNonVisible = other->FsfNonVisible;
    FsfBlobs = other->FsfBlobs;
    FsfDef = other->FsfDef;
    FsfIndexDef = other->FsfIndexDef;
    FsfFiltered = other->FsfFiltered;
    FsfIgnoreRange = other->FsfIgnoreRange;
    FsfIgnoreMasterDetail = other->FsfIgnoreMasterDetail;
    FsfDeltas = other->FsfDeltas;
    FsfDontFilterDeltas = other->FsfDontFilterDeltas;
    FsfAppend = other->FsfAppend;
    FsfFieldKind = other->FsfFieldKind;
    FsfFromStart = other->FsfFromStart;
}

std::string TqelCustomStreamFormat::FormatVersion()
{
    return "1.00";
}

// Turns a position held in SaveFields or LoadFields into the table's field. -1, or any position
// outside the table, gives null.
TField* TqelCustomStreamFormat::TableField(TqelCustomMemTable& Table, int Index)
{
    if (Index < 0 || Index >= Table.FieldCount())
        return nullptr;
    return Table.Fields()[Index];
}

// ---- Save ------------------------------------------------------------------------------

void TqelCustomStreamFormat::Save(TqelCustomMemTable& Table, rtl::TStream& Stream)
{
    FOrigStream = &Stream;
    FWorkStream = nullptr;
    rtl::ScopeExit clear([this] {
        FOrigStream = nullptr;
        FWorkStream = nullptr;
    });
    // Set only after RunSave returns, so FinishSave can tell a complete body from a failed one.
    FSaveBodyDone = false;
    PrepareSave(Table);
    try {
        RunSave(Table);
        FSaveBodyDone = true;
    } catch (...) {
        // FinishSave still runs after a failed body. What is rethrown is the body's exception, not
        // any failure of FinishSave itself.
        TFinishSteps steps;
        steps.Keep(std::current_exception());
        steps.Run([&] { FinishSave(Table); });
        steps.Rethrow();
    }
    FinishSave(Table);
}

void TqelCustomStreamFormat::SelectSaveFields(TqelCustomMemTable& Table)
{
    // One entry per table field: the field's own position when it is written, or -1 when it is
    // not.
    SaveFields.assign(static_cast<std::size_t>(Table.FieldCount()), -1);
    for (int i = 0; i < Table.FieldCount(); ++i) {
        const TField& field = *Table.Fields()[i];
        int& entry = SaveFields[static_cast<std::size_t>(i)];
        // Without sfSaveBlobs a blob field is out at once. With it, the kind switch below still
        // decides, and a data-kind blob stays in even without sfSaveData, because the default
        // branch only ever sets the entry.
        if (IsBlobField(field)) {
            if (!FsfBlobs.Contains(sfSaveBlobs))
                continue;
            entry = i;
        }
        switch (field.FieldKind()) {
        case fkCalculated:
            entry = FsfCalculated.Contains(sfSaveCalculated) ? i : -1;
            break;
        case fkLookup:
            entry = FsfLookup.Contains(sfSaveLookup) ? i : -1;
            break;
        case fkAggregate:
            entry = -1;
            break;
        default:
            if (FsfData.Contains(sfSaveData))
                entry = i;
            break;
        }
        // Visibility is checked last, so a hidden field of any kind is dropped unless
        // sfSaveNonVisible is set.
        if (!field.Visible() && !FsfNonVisible.Contains(sfSaveNonVisible))
            entry = -1;
    }
}

void TqelCustomStreamFormat::PrepareSave(TqelCustomMemTable& Table)
{
    // Controls are disabled and the shared store is locked before anything else. FinishSave
    // releases both, and so does the catch below when a later step throws.
    Table.DisableControls();
    Table.FCommon->Lock();
    try {
        Table.FState = mtstSave;
        Table.Progress(0, mtpcSave);
        LeaveTableView(Table);
        // With a compression handler the format writes into a private memory stream, and
        // FinishSave hands that buffer to OnCompress together with the caller's stream.
        if (OnCompress) {
            FOwnWorkStream = std::make_unique<rtl::TMemoryStream>();
            FWorkStream = FOwnWorkStream.get();
        } else {
            FWorkStream = FOrigStream;
        }
        // The caller's stream is placed as the flags say also when a
        // compression handler writes into it at the end.
        if (FsfAppend.Contains(sfSaveAppend)) {
            // With sfSaveAppend the output goes after the old content; with sfSaveInsert, at the
            // stream's current position; with neither flag, the stream is emptied first.
            FOrigStream->Seek(0, rtl::TSeekOrigin::soEnd);
        } else if (!FsfAppend.Contains(sfSaveInsert)) {
            FOrigStream->SetSize(0);
            FOrigStream->SetPosition(0);
        }
        SelectSaveFields(Table);
        Table.UpdateIsFiltered();
    } catch (...) {
        TFinishSteps steps;
        steps.Keep(std::current_exception());
        steps.Run([&] { ReturnToTableView(Table); });
        // The state and the lock are reset here as FinishSave does, and the original exception is
        // rethrown last.
        Table.FState = mtstBrowse;
        Table.FCommon->Unlock();
        steps.Run([&] { Table.EnableControls(); });
        ReleaseWorkStream();
        steps.Rethrow();
    }
}

void TqelCustomStreamFormat::WriteDefinitions(TqelCustomMemTable&) {}

void TqelCustomStreamFormat::WriteRecords(TqelCustomMemTable&) {}

void TqelCustomStreamFormat::RunSave(TqelCustomMemTable& Table)
{
    if (OnBeforeSave)
        OnBeforeSave(this);
    // The base class writes no definitions and no records, so a save through it leaves only what
    // the handlers put into the stream.
    WriteDefinitions(Table);
    WriteRecords(Table);
    if (OnAfterSave)
        OnAfterSave(this);
}

void TqelCustomStreamFormat::FinishSave(TqelCustomMemTable& Table)
{
    TFinishSteps steps;
    // Output of a save that failed stays out of the caller's stream.
    if (OnCompress && FSaveBodyDone)
        steps.Run([&] { OnCompress(&Table, FWorkStream, FOrigStream); });
    // Each step runs even if an earlier one threw. The state reset and Unlock sit outside Run, so
    // they happen whatever else fails.
    steps.Run([&] { ReturnToTableView(Table); });
    Table.FState = mtstBrowse;
    steps.Run([&] { Table.Progress(100, mtpcSave); });
    Table.FCommon->Unlock();
    steps.Run([&] { Table.UpdateIsFiltered(); });
    steps.Run([&] { Table.EnableControls(); });
    ReleaseWorkStream();
    steps.Rethrow();
}

// The save walks the whole table: it steps down from a range index and from
// the master/detail index (a range may lie over the detail index) to the
// index they are built on, as the flags allow, and comes back afterwards.
void TqelCustomStreamFormat::LeaveTableView(TqelCustomMemTable& Table)
{
    // The view as it was before the save is recorded for ReturnToTableView: filtering, an active
    // range, and whether the index below any range is the master/detail index.
    FWasFiltered = Table.Filtered();
    FWasRangeActive = Table.RangeActive();
    TqelIndex* view = Table.CurIndex();
    // A range index is built on another index; one step down gives the index under the range,
    // which is then compared with the detail index.
    if (FWasRangeActive && view != nullptr)
        view = view->Base();
    FWasMasterLinkUsed = view != nullptr && view == Table.FDetailIndex;
    if (FWasFiltered && FsfFiltered.Contains(sfSaveFiltered))
        Table.SetFiltered(false);
    TqelIndex* index = Table.CurIndex();
    // Example: a range over the detail index, with both ignore flags set. Here the index goes from
    // the range index to the detail index, and below it moves on to the detail index's base;
    // FMasterLinkUsed is cleared.
    if (FWasRangeActive && FsfIgnoreRange.Contains(sfSaveIgnoreRange))
        index = index->Base();
    if (FWasMasterLinkUsed && FsfIgnoreMasterDetail.Contains(sfSaveIgnoreMasterDetail)) {
        if (index == Table.FDetailIndex)
            index = index->Base();
        Table.FMasterLinkUsed = false;
    }
    if (index != Table.CurIndex())
        Table.SwitchToIndex(index);
}

void TqelCustomStreamFormat::ReturnToTableView(TqelCustomMemTable& Table)
{
    if (FWasMasterLinkUsed)
        Table.FMasterLinkUsed = true;
    // The range index wins when both a range and a master link were active, since the range lies
    // over the detail index. With neither, the current index is kept.
    TqelIndex* view = FWasRangeActive ? Table.FRangeIndex : FWasMasterLinkUsed ? Table.FDetailIndex : nullptr;
    if (view != nullptr && Table.CurIndex() != view)
        Table.SwitchToIndex(view);
    if (Table.Filtered() != FWasFiltered)
        Table.SetFiltered(FWasFiltered);
}

void TqelCustomStreamFormat::ReleaseWorkStream()
{
    FOwnWorkStream.reset();
    FWorkStream = nullptr;
}

void TqelCustomStreamFormat::ForEachRecordToSave(TqelCustomMemTable& Table,
                                                 absl::FunctionRef<void(const TqelRecord&)> Visit, bool WithDeltas)
{
    // The shared store stays locked for the whole walk, and the record override is restored
    // however the walk ends.
    TqelLockGuard guard(*Table.FCommon);
    TqelRecord* const savedOverride = Table.FOverrideActiveRecordBuffer;
    rtl::ScopeExit restore([&] { Table.FOverrideActiveRecordBuffer = savedOverride; });
    Table.FSaveCount = 0;
    Table.FSavedCompletely = true;
    absl::flat_hash_set<const TqelRecord*> visited;
    // False once the save limit stops the save.
    auto offer = [&](TqelRecord* record) {
        // A negative FSaveLimit means no limit. With a limit of 2, the first record offered after
        // two accepted ones ends the walk and sets FSavedCompletely to false; records that
        // OnSaveRecord refuses do not count.
        if (Table.FSaveLimit >= 0 && Table.FSaveCount >= Table.FSaveLimit) {
            Table.FSavedCompletely = false;
            return false;
        }
        // While the override points at this record, OnSaveRecord and Visit address it as the
        // active record.
        Table.FOverrideActiveRecordBuffer = record;
        bool accept = true;
        if (Table.OnSaveRecord && !Table.EventsDisabled())
            Table.OnSaveRecord(&Table, accept);
        if (accept) {
            Visit(*record);
            ++Table.FSaveCount;
        }
        return true;
    };
    const int count = Table.CurIndexCount();
    for (int position = 0; position < count; ++position) {
        TqelRecord* record = Table.CurIndexRecord(position);
        // Records the filter rejects are skipped before they are marked visited. With
        // sfSaveDontFilterDeltas, a changed record hidden by the filter is therefore picked up in
        // the second pass.
        if (Table.FIsFiltered && !Table.FilterRecord(record, false))
            continue;
        if (WithDeltas)
            visited.insert(record);
        if (!offer(record))
            return;
    }
    if (!WithDeltas)
        return;
    // The changes no index shows: records deleted since the checkpoint that
    // the view would show but for their state, and with
    // sfSaveDontFilterDeltas every changed record the view leaves out.
    const bool everyChange = FsfDontFilterDeltas.Contains(sfSaveDontFilterDeltas);
    // The second pass goes over every slot in the store, including records no index lists; empty
    // slots are skipped.
    for (TqelRecord* record : Table.FCommon->Records()) {
        if (record == nullptr || record->UpdateStatus == usUnmodified || visited.contains(record))
            continue;
        // Without sfSaveDontFilterDeltas, only deleted records pass, and only those that
        // InTableView accepts.
        if (!everyChange && (record->UpdateStatus != usDeleted || !InTableView(Table, record)))
            continue;
        if (!offer(record))
            return;
    }
}

bool TqelCustomStreamFormat::InTableView(TqelCustomMemTable& Table, TqelRecord* Record)
{
    // A record is in the view when every index, from the current one down through its bases,
    // accepts it, and when the filter, if it is on, accepts it too.
    for (TqelIndex* index = Table.CurIndex(); index != nullptr; index = index->Base())
        if (!index->AcceptRecord(Record, true))
            return false;
    return !Table.FIsFiltered || Table.FilterRecord(Record, false);
}

// ---- Load ------------------------------------------------------------------------------

void TqelCustomStreamFormat::Load(TqelCustomMemTable& Table, rtl::TStream& Stream)
{
    FOrigStream = &Stream;
    FWorkStream = nullptr;
    // The lists are cleared on entry and again on exit. FReplaceRecords applies to a single load:
    // the guard resets it.
    FLoadedRecords.clear();
    FReplacedRecords.clear();
    rtl::ScopeExit clear([this] {
        FOrigStream = nullptr;
        FWorkStream = nullptr;
        FLoadedRecords.clear();
        FReplacedRecords.clear();
        FReplaceRecords = false;
    });
    try {
        // Unlike PrepareSave, PrepareLoad sits inside the try, so a failure there still reaches
        // FinishLoad.
        PrepareLoad(Table);
        RunLoad(Table);
    } catch (...) {
        TFinishSteps steps;
        steps.Keep(std::current_exception());
        // The records appended so far go first. Clearing FReplacedRecords leaves the old records
        // in the store, so FinishLoad detaches none of them.
        RemoveLoadedRecords(Table);
        FReplacedRecords.clear();
        steps.Run([&] { FinishLoad(Table); });
        steps.Rethrow();
    }
    FinishLoad(Table);
}

void TqelCustomStreamFormat::PrepareLoad(TqelCustomMemTable& Table)
{
    Table.DisableControls();
    Table.FCommon->Lock();
    Table.FState = mtstLoad;
    // Persistence and index upkeep are off during the load and restored by FinishLoad, which
    // rebuilds the indexes once at the end.
    FWasPersistent = Table.FPersistent;
    FWasEnableIndexes = Table.FEnableIndexes;
    Table.FPersistent = false;
    Table.FEnableIndexes = false;
    Table.FIgnoreReadOnly = true;
    Table.FIgnoreAutoIncPopulation = true;
    Table.FLoadCount = 0;
    Table.FLoadedCompletely = true;
    // RemoveLoadedRecords resets the deleted count to this value, undoing what AppendLoadedRecord
    // added for deleted records.
    FDeletedCountBefore = Table.FCommon->DeletedCount();
    FBookmark.clear();
    // A bookmark is taken only for an active, non-empty table with auto reposition.
    // RestorePosition returns to it while it is still valid, and goes to the first record
    // otherwise.
    if (Table.Active() && !Table.IsEmpty() && Table.FAutoReposition)
        FBookmark = Table.GetBookmark();
    if (FReplaceRecords)
        FReplacedRecords.assign(Table.FCommon->Records().begin(), Table.FCommon->Records().end());
    std::erase(FReplacedRecords, nullptr);
    Table.Progress(0, mtpcLoad);
    if (OnDecompress) {
        FOwnWorkStream = std::make_unique<rtl::TMemoryStream>();
        FWorkStream = FOwnWorkStream.get();
        // sfLoadFromStart rewinds the caller's stream before decompression; the decompressed
        // buffer is always read from its start.
        if (FsfFromStart.Contains(sfLoadFromStart))
            FOrigStream->SetPosition(0);
        OnDecompress(&Table, FOrigStream, FWorkStream);
        FWorkStream->SetPosition(0);
    } else {
        FWorkStream = FOrigStream;
        if (FsfFromStart.Contains(sfLoadFromStart))
            FWorkStream->SetPosition(0);
    }
    // Fields are matched here before the definitions are read, and again in RunLoad after
    // ReadDefinitions.
    SelectLoadFields(Table, kBeforeDefinitions);
}

void TqelCustomStreamFormat::ListLoadFieldIds(TqelCustomMemTable& Table, rtl::TStringList& Ids, int)
{
    // The ids are the table's display names in field order, and MatchLoadField is given each in
    // turn.
    Ids.Clear();
    for (int i = 0; i < Table.FieldCount(); ++i)
        Ids.Add(Table.Fields()[i]->DisplayName());
}

void TqelCustomStreamFormat::SelectLoadFields(TqelCustomMemTable& Table, int Situation)
{
    rtl::TStringList ids;
    ListLoadFieldIds(Table, ids, Situation);
    const int count = ids.Count();
    // One entry per id: the position of the table field it loads into, or -1. LoadFieldWidths
    // starts at -1, and FinishLoad applies only positive widths.
    LoadFields.assign(static_cast<std::size_t>(count), -1);
    LoadFieldWidths.assign(static_cast<std::size_t>(count), -1);
    for (int j = 0; j < count; ++j) {
        int& entry = LoadFields[static_cast<std::size_t>(j)];
        // The base MatchLoadField leaves the entry at -1, so with the base class every id is
        // skipped.
        MatchLoadField(Table, ids.Strings(j), count, j, entry, Situation);
        const TField* field = TableField(Table, entry);
        if (field == nullptr) {
            entry = -1;
            continue;
        }
        bool wanted = false;
        switch (field->FieldKind()) {
        case fkCalculated:
            wanted = FsfCalculated.Contains(sfLoadCalculated);
            break;
        case fkLookup:
            wanted = FsfLookup.Contains(sfLoadLookup);
            break;
        case fkAggregate:
            wanted = false;
            break;
        default:
            wanted = FsfData.Contains(sfLoadData);
            break;
        }
        // Unlike in the save selection, the blob and visibility checks here can only remove a
        // field, not add one.
        if (IsBlobField(*field) && !FsfBlobs.Contains(sfLoadBlobs))
            wanted = false;
        if (!field->Visible() && !FsfNonVisible.Contains(sfLoadNonVisible))
            wanted = false;
        if (!wanted)
            entry = -1;
    }
}

void TqelCustomStreamFormat::MatchLoadField(TqelCustomMemTable&, const std::string&, int, int, int&, int) {}

void TqelCustomStreamFormat::ReadDefinitions(TqelCustomMemTable&) {}

void TqelCustomStreamFormat::ReadRecords(TqelCustomMemTable&) {}

void TqelCustomStreamFormat::RunLoad(TqelCustomMemTable& Table)
{
    if (OnBeforeLoad)
        OnBeforeLoad(this);
    ReadDefinitions(Table);
    SelectLoadFields(Table, kAfterDefinitions);
    // An empty id list aborts the load; ids that all map to -1 do not.
    if (LoadFields.empty())
        throw EMemTableError(std::string(SLoadFieldCount));
    ReadRecords(Table);
    if (OnAfterLoad)
        OnAfterLoad(this);
}

void TqelCustomStreamFormat::FinishLoad(TqelCustomMemTable& Table)
{
    TFinishSteps steps;
    for (std::size_t j = 0; j < LoadFieldWidths.size() && j < LoadFields.size(); ++j)
        if (LoadFieldWidths[j] > 0)
            if (TField* field = TableField(Table, LoadFields[j]))
                field->SetDisplayWidth(LoadFieldWidths[j]);
    Table.FPersistent = FWasPersistent;
    Table.FEnableIndexes = FWasEnableIndexes;
    Table.FIgnoreReadOnly = false;
    Table.FIgnoreAutoIncPopulation = false;
    Table.FCommon->ClearModifiedFlags();
    // Replaced records leave the store before the rebuild, so the rebuilt indexes hold only the
    // loaded records and any records not replaced.
    DetachReplacedRecords(Table);
    try {
        Table.FCommon->MarkIndexesDirty();
        Table.FCommon->RebuildIndexes();
        // Replaced records are freed only after a successful rebuild; until then they can still be
        // put back.
        FreeReplacedRecords(Table);
    } catch (...) {
        // The loaded records break an index (a unique key): they go again
        // and the records they were to replace come back.
        steps.Keep(std::current_exception());
        RemoveLoadedRecords(Table);
        ReattachReplacedRecords(Table);
        steps.Run([&] {
            Table.FCommon->MarkIndexesDirty();
            Table.FCommon->RebuildIndexes();
        });
    }
    // Loaded records that remain after a possible rollback mark the data as modified;
    // LoadPersistent clears that flag again afterwards.
    if (!FLoadedRecords.empty())
        Table.FCommon->SetIsDataModified(true);
    Table.FCommon->Unlock();
    steps.Run([&] { RestorePosition(Table); });
    steps.Run([&] { Table.EnableControls(); });
    steps.Run([&] { Table.Progress(100, mtpcLoad); });
    Table.FState = mtstBrowse;
    if (Table.FAutoUpdateFieldVariables)
        steps.Run([&] { Table.UpdateFieldVariables(false); });
    steps.Run([&] { RefreshAfterLoad(Table); });
    ReleaseWorkStream();
    steps.Rethrow();
}

void TqelCustomStreamFormat::RestorePosition(TqelCustomMemTable& Table)
{
    // Moved out and then cleared, so FBookmark is empty however this method returns.
    db::TBookmark bookmark = std::move(FBookmark);
    FBookmark.clear();
    if (!Table.Active())
        return;
    Table.__ClearBuffers();
    if (Table.FAutoReposition && !bookmark.empty() && Table.BookmarkValid(bookmark))
        Table.GotoBookmark(bookmark);
    else
        Table.First();
}

void TqelCustomStreamFormat::RefreshAfterLoad(TqelCustomMemTable& Table)
{
    if (Table.Active())
        Table.Refresh();
}

bool TqelCustomStreamFormat::AppendLoadedRecord(TqelCustomMemTable& Table,
                                                absl::FunctionRef<void(TqelRecord&)> Fill, bool KeepUpdateStatus)
{
    // A negative FLoadLimit means no limit. At the limit, nothing is allocated, FLoadedCompletely
    // becomes false and false is returned.
    if (Table.FLoadLimit >= 0 && Table.FLoadCount >= Table.FLoadLimit) {
        Table.FLoadedCompletely = false;
        return false;
    }
    TqelCommon& common = *Table.FCommon;
    TqelRecord* record = common._InternalAllocRecord();
    bool stored = false;
    // Until stored is set, the new record is owned here and freed on any exit, including an
    // exception from Fill or a refusal by OnLoadRecord.
    rtl::ScopeExit release([&] {
        if (!stored)
            common._InternalFreeRecord(record, true, true);
    });
    TqelRecord* const savedOverride = Table.FOverrideActiveRecordBuffer;
    rtl::ScopeExit restoreOverride([&] { Table.FOverrideActiveRecordBuffer = savedOverride; });
    Table.FOverrideActiveRecordBuffer = record;
    // Field writes address the new record without a field-change
    // notification.
    const TDataSetState savedState = Table.__SetTempState(dsNewValue);
    rtl::ScopeExit restoreState([&] { Table.__RestoreState(savedState); });

    Fill(*record);
    bool accept = true;
    if (Table.OnLoadRecord && !Table.EventsDisabled())
        Table.OnLoadRecord(&Table, accept);
    // A refused record still returns true: loading goes on, and FLoadCount does not grow.
    if (!accept)
        return true;
    // Room first, so that the record is listed once the store holds it; the
    // room grows geometrically, as push_back's would.
    if (FLoadedRecords.size() == FLoadedRecords.capacity())
        FLoadedRecords.reserve(FLoadedRecords.empty() ? 64 : 2 * FLoadedRecords.size());
    // The status set by Fill is read before AppendRecord. With KeepUpdateStatus it is put back
    // afterwards, and a deleted record raises the deleted count by one.
    const TUpdateStatus status = record->UpdateStatus;
    common.AppendRecord(record);
    stored = true;
    FLoadedRecords.push_back(record);
    record->TransactionLevel = common.TransactionLevel();
    if (KeepUpdateStatus) {
        record->UpdateStatus = status;
        if (status == usDeleted)
            common.SetDeletedCount(common.DeletedCount() + 1);
    }
    // Older versions carry the slot and number of their record.
    for (TqelRecord* version = record->PrevRecordVersion; version != nullptr; version = version->PrevRecordVersion) {
        version->RecordID = record->RecordID;
        version->UniqueRecordID = record->UniqueRecordID;
    }
    Table.UpdateAutoIncMax(record);
    ++Table.FLoadCount;
    return true;
}

void TqelCustomStreamFormat::SetBlobBytes(TqelCustomMemTable& Table, TqelRecord& Record, TField& Field,
                                          const std::uint8_t* Data, std::size_t Size)
{
    TqelCommon& common = *Table.FCommon;
    std::uint8_t* slot = common.GetFieldPointer(&Record, &Field);
    if (slot == nullptr)
        return;
    // The slot is an indicator byte followed by the handle of a variable-length block. The new
    // block is filled before the old one is freed and its handle replaced; only then does the byte
    // mark the value as assigned.
    TqelVarLength block = AllocVarLength(static_cast<std::int32_t>(Size));
    if (Size > 0)
        std::memcpy(VarLengthBytes(block), Data, Size);
    FreeVarLength(LoadVarLengthHandle(slot + 1));
    StoreVarLengthHandle(slot + 1, block);
    slot[0] = qelIndValueAssigned;
}

void TqelCustomStreamFormat::RemoveLoadedRecords(TqelCustomMemTable& Table) noexcept
{
    TqelCommon& common = *Table.FCommon;
    for (TqelRecord* record : FLoadedRecords) {
        // Each loaded record is taken out of the store and freed. The deleted count then returns
        // to its value from before the load.
        common.DeleteRecord(record);
        common._InternalFreeRecord(record, true, true);
    }
    FLoadedRecords.clear();
    common.SetDeletedCount(FDeletedCountBefore);
}

void TqelCustomStreamFormat::DetachReplacedRecords(TqelCustomMemTable& Table) noexcept
{
    for (TqelRecord* record : FReplacedRecords)
        Table.FCommon->DeleteRecord(record);
}

// Freed slots are reused last-in first-out: putting the records back in
// reverse order gives each its old slot.
void TqelCustomStreamFormat::ReattachReplacedRecords(TqelCustomMemTable& Table) noexcept
{
    for (auto record = FReplacedRecords.rbegin(); record != FReplacedRecords.rend(); ++record)
        Table.FCommon->AppendRecord(*record);
    FReplacedRecords.clear();
}

void TqelCustomStreamFormat::FreeReplacedRecords(TqelCustomMemTable& Table) noexcept
{
    for (TqelRecord* record : FReplacedRecords)
        Table.FCommon->_InternalFreeRecord(record, true, true);
    FReplacedRecords.clear();
}

} // namespace lark::engine
