// Nested transactions and the one-step undo, over the version chains that
// editing keeps while versioning is on.
//
// A record's TransactionLevel is the level at which its present state was
// made; each older version keeps the level of the state it holds. A rollback
// walks every record back through the states of the innermost level; a
// commit hands those states to the enclosing level, versions included, so
// that a later rollback of the enclosing level walks back through them too.

#include "engine/core/MemTable.h"

#include "engine/index/Index.h"
#include "engine/qelMemResEng.h"

#include <algorithm>

namespace lark::engine {

using namespace db;

// --- the store -------------------------------------------------------------------------

int TqelCommon::GetTransactionLevel() const
{
    TqelLockGuard guard(*this);
    return FTransactionLevel;
}

void TqelCommon::IncTransactionLevel()
{
    TqelLockGuard guard(*this);
    ++FTransactionLevel;
}

void TqelCommon::DecTransactionLevel()
{
    TqelLockGuard guard(*this);
    if (FTransactionLevel > 0)
        --FTransactionLevel;
}

void TqelCommon::Commit()
{
    TqelLockGuard guard(*this);
    if (FTransactionLevel == 0)
        return;
    // The versions are re-stamped as well: a version left at the committed
    // level would stop a later rollback of the enclosing level halfway, on a
    // state that only ever existed inside the committed transaction.
    for (TqelRecord* record : FRecords)
        for (TqelRecord* state = record; state != nullptr; state = state->PrevRecordVersion)
            if (state->TransactionLevel == FTransactionLevel)
                state->TransactionLevel = FTransactionLevel - 1;
    DecTransactionLevel();
}

void TqelCommon::Rollback()
{
    TqelLockGuard guard(*this);
    if (FTransactionLevel == 0)
        return;
    std::vector<TqelRecord*> released;
    bool modified = false;
    for (TqelRecord* record : FRecords) {
        while (record != nullptr && record->TransactionLevel == FTransactionLevel) {
            if (record->UpdateStatus == usInserted) {
                released.push_back(record);
                DeleteRecord(record);
                record = nullptr;
            } else if (record->UpdateStatus != usUnmodified && record->PrevRecordVersion != nullptr) {
                RestoreOlderVersion(record);
            } else {
                break; // unchanged, or changed while versioning was off
            }
        }
        if (record != nullptr && record->UpdateStatus != usUnmodified)
            modified = true;
    }
    FIsDataModified = modified;
    DecTransactionLevel();
    FreeReleasedRecords(released);
    // Restored values can move any record in a sorted index.
    FollowStates([](const TqelIndex&) { return TqelListingChange::Adds; });
}

void TqelCommon::RestoreOlderVersion(TqelRecord* ARecord)
{
    TqelRecord* older = ARecord->PrevRecordVersion;
    const std::int32_t recordID = ARecord->RecordID;
    const std::int32_t uniqueRecordID = ARecord->UniqueRecordID;
    ReleaseVarLengths(ARecord);
    MoveRecordData(older, ARecord); // takes the header, the chain behind it and the blocks
    ARecord->RecordID = recordID;
    ARecord->UniqueRecordID = uniqueRecordID;
    older->PrevRecordVersion = nullptr;
    _InternalFreeRecord(older, true, false);
}

void TqelCommon::FreeStoredRecord(TqelRecord* ARecord)
{
    DeleteRecord(ARecord);
    _InternalFreeRecord(ARecord, true, true);
}

int TqelCommon::CountDeletedRecords() const
{
    TqelLockGuard guard(*this);
    return static_cast<int>(std::count_if(FRecords.begin(), FRecords.end(), [](const TqelRecord* record) {
        return record != nullptr && record->UpdateStatus == usDeleted;
    }));
}

// Undo decides by the record's state:
//   usUnmodified  nothing;
//   usInserted    the record leaves every index and the store (an undone
//                 insert must not come back when an index is rebuilt);
//   usModified,   the newest older version becomes the record's state in
//   usDeleted     place, so an edited record keeps its place in every row
//                 order and a deleted one returns to the place it left; the
//                 replaced state is freed. Without an older version (changed
//                 while versioning was off) there is no state to go back to,
//                 and the record is left as it is.
// The older state's key is checked in every unique index first: a refused
// undo changes nothing.
void TqelCommon::Undo(const TqelRecord* ARecord)
{
    TqelLockGuard guard(*this);
    if (ARecord == nullptr || ARecord->RecordID < 0)
        return;
    TqelRecord* stored = StoredRecord(ARecord->RecordID);
    if (stored == nullptr || stored->UpdateStatus == usUnmodified)
        return;
    if (stored->UpdateStatus == usInserted) {
        ReflectToIndexes(nullptr, mtiuhDelete, stored, nullptr, -1, true);
        FreeStoredRecord(stored);
        return;
    }
    TqelRecord* older = stored->PrevRecordVersion;
    if (older == nullptr)
        return;
    for (TqelCustomMemTable* table : FAttachedTables)
        if (table != nullptr && table->IsOpen())
            table->Indexes()->CheckRecordUniqueness(older, stored);
    // The indexes move the record by its older values and take it out of, or
    // back into, the indexes whose listing of its state differs.
    ReflectToIndexes(nullptr, mtiuhEdit, stored, older, -1, true);
    RestoreOlderVersion(stored);
    CheckIndexOrders();
}

// --- the table ---------------------------------------------------------------------------

void TqelCustomMemTable::StartTransaction()
{
    if (!Active())
        return;
    TqelLockGuard guard(*FCommon);
    if (!FCommon->EnableVersioning() || FCommon->VersioningMode() != mtvmAllSinceCheckPoint)
        throw EMemTableError(std::string(STransactionsNeedVersioning));
    FCommon->IncTransactionLevel();
}

void TqelCustomMemTable::Commit()
{
    TqelLockGuard guard(*FCommon);
    if (!Active() || FCommon->TransactionLevel() == 0)
        return;
    // Only levels change: every index holds what it held.
    FCommon->Commit();
    Refresh();
}

void TqelCustomMemTable::Rollback()
{
    TqelLockGuard guard(*FCommon);
    if (!Active() || FCommon->TransactionLevel() == 0)
        return;
    Cancel();
    UpdateCursorPos();
    FCommon->Rollback();
    CursorPosChanged();
    ClearBuffers();
    Refresh();
}

void TqelCustomMemTable::Undo()
{
    if (!Active() || !FCommon->EnableVersioning())
        return;
    TqelLockGuard guard(*FCommon);
    const TqelRecord* addressed = GetActiveRecord();
    const int recordID = addressed != nullptr ? addressed->RecordID : -1;
    // The pending change goes first: the refresh below would otherwise post
    // it over the restored state, from a buffer whose chain was freed.
    Cancel();
    FCommon->Undo(FCommon->StoredRecord(recordID));
    Refresh();
}

} // namespace lark::engine
