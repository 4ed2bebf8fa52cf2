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
// The indexes follow once, at the end, whether the loop finished or not:
// purged records leave every index before they are freed, and an index
// whose listing depends on the states that changed drops or takes in
// records. The whole checkpoint is thus linear in the number of records
// for each index (a rebuild for a sorted index that takes records in).
// The versioning setting is put back on every path, and DeletedCount
// counts the deleted records still kept (those passed over, or not reached
// when a step fails).
void TqelCustomMemTable::CheckPointRecords(bool AForce, bool AMarkAsInserted)
{
    TqelLockGuard guard(*FCommon);
    const bool versioning = FCommon->EnableVersioning();
    const TUpdateStatus after = AMarkAsInserted ? usInserted : usUnmodified;
    std::vector<TqelRecord*> released;
    TUpdateStatusSet left; // the states of records that took `after`
    const auto finish = [&] {
        FCommon->SetEnableVersioning(versioning);
        FCommon->SetDeletedCount(FCommon->CountDeletedRecords());
        FCommon->FreeReleasedRecords(released);
        FCommon->FollowStates([&](const TqelIndex& index) { return ListingChange(index, left, after); });
    };
    FCommon->SetEnableVersioning(false);
    FState = mtstCheckPoint;
    ClearBuffers();
    const int count = FCommon->RecordCount();
    bool modified = false;
    try {
        for (int i = count - 1, processed = 1; i >= 0; --i, ++processed) {
            if (processed % 100 == 0)
                Progress(static_cast<int>(static_cast<std::int64_t>(i) * 100 / count), mtpcCheckPoint);
            CheckPointSlot(i, AForce, AMarkAsInserted, released, left);
            // A purged record leaves nothing modified behind it.
            const TqelRecord* kept = FCommon->StoredRecord(i);
            if (kept != nullptr && kept->UpdateStatus != usUnmodified)
                modified = true;
        }
    } catch (...) {
        finish();
        throw;
    }
    finish();
    if (modified)
        FCommon->SetIsDataModified(true);
}

TqelListingChange TqelCustomMemTable::ListingChange(const TqelIndex& Index, TUpdateStatusSet Left,
                                                    TUpdateStatus After)
{
    bool dropsSome = false;
    bool addsSome = false;
    for (const TUpdateStatus status : {usUnmodified, usModified, usInserted, usDeleted}) {
        if (!Left.Contains(status) || Index.ListsStatus(status) == Index.ListsStatus(After))
            continue;
        dropsSome = dropsSome || Index.ListsStatus(status);
        addsSome = addsSome || Index.ListsStatus(After);
    }
    if (addsSome)
        return TqelListingChange::Adds;
    return dropsSome ? TqelListingChange::Drops : TqelListingChange::None;
}

void TqelCustomMemTable::FinishCheckPoint()
{
    rtl::ScopeExit browse([this] { FState = mtstBrowse; });
    if (Active())
        First();
    Progress(100, mtpcCheckPoint);
}

TUpdateStatus TqelCustomMemTable::CheckPointSlot(int RecordIndex, bool AForce, bool AMarkAsInserted,
                                                 std::vector<TqelRecord*>& Released, TUpdateStatusSet& Left)
{
    TqelRecord* record = FCommon->StoredRecord(RecordIndex);
    if (record == nullptr)
        return usUnmodified;
    if (!AForce && (record->Flag & mtrfNoCheckPoint) != 0)
        return record->UpdateStatus;
    if (record->UpdateStatus == usDeleted) {
        Released.push_back(record);
        FCommon->DeleteRecord(record);
        return usDeleted;
    }
    FCommon->_InternalFreeRecord(record->PrevRecordVersion, true, true);
    record->PrevRecordVersion = nullptr;
    Left.Include(record->UpdateStatus);
    record->UpdateStatus = AMarkAsInserted ? usInserted : usUnmodified;
    record->Flag &= static_cast<std::uint8_t>(~mtrfNoCheckPoint);
    // Nothing rolls back past a checkpoint: a record left stamped with an open
    // level would be walked back (and, marked inserted, freed) by its rollback.
    record->TransactionLevel = std::min(record->TransactionLevel, 0);
    return record->UpdateStatus;
}

TUpdateStatus TqelCustomMemTable::CheckPointRecord(int RecordIndex, bool AForce, bool AMarkAsInserted)
{
    TqelLockGuard guard(*FCommon);
    TqelRecord* record = FCommon->StoredRecord(RecordIndex);
    if (record == nullptr)
        return usUnmodified;
    if (record->UpdateStatus == usDeleted) {
        if (!AForce && (record->Flag & mtrfNoCheckPoint) != 0)
            return usDeleted;
        FCommon->ReflectToIndexes(this, mtiuhDelete, record, nullptr, -1, true);
        FCommon->FreeStoredRecord(record);
        return usDeleted;
    }
    // The indexes that list the record's present state and not its new one,
    // or the other way round, follow it first.
    const TUpdateStatus after = AMarkAsInserted ? usInserted : usUnmodified;
    if (record->UpdateStatus != after && (AForce || (record->Flag & mtrfNoCheckPoint) == 0)) {
        const KeyRecord image(FCommon->DuplicateRecord(record, true), KeyRecordDeleter{FCommon});
        image->UpdateStatus = after;
        FCommon->ReflectToIndexes(this, mtiuhEdit, record, image.get(), -1, true);
    }
    std::vector<TqelRecord*> none;
    TUpdateStatusSet left;
    return CheckPointSlot(RecordIndex, AForce, AMarkAsInserted, none, left);
}

} // namespace lark::engine
