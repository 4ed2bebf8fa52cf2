// Checkpoints: the current records become the new reference state. Every
// older version is freed, records marked deleted leave the store and the
// indexes, and the update states start afresh.

#include "engine/core/MemTable.h"

#include "engine/index/Index.h"
#include "engine/qelMemResEng.h"
#include "platform/rtl/ScopeGuard.h"

#include <algorithm>

namespace lark::engine {

using namespace db;

namespace {

// A record marked deleted is listed only by indexes that list deleted
// records (every other index dropped it when it was deleted, or never took
// it in a rebuild); those give it up before it is freed. Indexes that do not
// list deleted records are not searched, so purging stays linear in the
// number of records.
void DropFromDeletedListings(const TqelCommon& store, TqelRecord* ARecord)
{
    for (TqelCustomMemTable* table : store.AttachedTables()) {
        if (table == nullptr || !(table->Active() || table->IsOpen()))
            continue;
        TqelIndexes& indexes = *table->Indexes();
        for (int i = 0; i < indexes.Count(); ++i) {
            TqelIndex& index = *indexes.GetIndex(i);
            if (!index.UpdateStatus().Contains(usDeleted))
                continue;
            const int position = index.References().IndexOf(ARecord);
            if (position >= 0)
                index.RemoveReference(position);
        }
    }
}

} // namespace

void TqelCustomMemTable::CheckPoint(bool AForce, bool AMarkAsInserted)
{
    if (FAttachedTo != nullptr)
        throw EMemTableError(std::string(SCannotCheckpointAttached));
    if (Active()) {
        // A pending edit's buffer holds the chain about to be freed.
        Cancel();
        UpdateCursorPos();
    }
    FCommon->SetIsDataModified(false);
    Progress(0, mtpcCheckPoint);
    try {
        CheckPointRecords(AForce, AMarkAsInserted);
    } catch (...) {
        FinishCheckPoint();
        throw;
    }
    FinishCheckPoint();
}

// Slots are visited from the last to the first; progress falls as it goes.
// The versioning setting is put back on every path, and DeletedCount counts
// the deleted records still kept (those passed over, or not reached when a
// step fails).
void TqelCustomMemTable::CheckPointRecords(bool AForce, bool AMarkAsInserted)
{
    TqelLockGuard guard(*FCommon);
    const bool versioning = FCommon->EnableVersioning();
    rtl::ScopeExit restore([&] {
        FCommon->SetDeletedCount(FCommon->CountDeletedRecords());
        FCommon->SetEnableVersioning(versioning);
    });
    FCommon->SetEnableVersioning(false);
    FState = mtstCheckPoint;
    ClearBuffers();
    const int count = FCommon->RecordCount();
    bool modified = false;
    for (int i = count - 1, processed = 1; i >= 0; --i, ++processed) {
        if (processed % 100 == 0)
            Progress(static_cast<int>(static_cast<std::int64_t>(i) * 100 / count), mtpcCheckPoint);
        CheckPointRecord(i, AForce, AMarkAsInserted);
        // A purged record leaves nothing modified behind it.
        const TqelRecord* kept = FCommon->StoredRecord(i);
        if (kept != nullptr && kept->UpdateStatus != usUnmodified)
            modified = true;
    }
    if (modified)
        FCommon->SetIsDataModified(true);
}

void TqelCustomMemTable::FinishCheckPoint()
{
    rtl::ScopeExit browse([this] { FState = mtstBrowse; });
    if (Active())
        First();
    Progress(100, mtpcCheckPoint);
}

TUpdateStatus TqelCustomMemTable::CheckPointRecord(int RecordIndex, bool AForce, bool AMarkAsInserted)
{
    TqelLockGuard guard(*FCommon);
    TqelRecord* record = FCommon->StoredRecord(RecordIndex);
    if (record == nullptr)
        return usUnmodified;
    if (!AForce && (record->Flag & mtrfNoCheckPoint) != 0)
        return record->UpdateStatus;
    if (record->UpdateStatus == usDeleted) {
        DropFromDeletedListings(*FCommon, record);
        FCommon->FreeStoredRecord(record);
        return usDeleted;
    }
    FCommon->_InternalFreeRecord(record->PrevRecordVersion, true, true);
    record->PrevRecordVersion = nullptr;
    record->UpdateStatus = AMarkAsInserted ? usInserted : usUnmodified;
    record->Flag &= static_cast<std::uint8_t>(~mtrfNoCheckPoint);
    // Nothing rolls back past a checkpoint: a record left stamped with an open
    // level would be walked back (and, marked inserted, freed) by its rollback.
    record->TransactionLevel = std::min(record->TransactionLevel, 0);
    return record->UpdateStatus;
}

} // namespace lark::engine
