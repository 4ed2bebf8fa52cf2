// The cursor over the current index: record buffers, stepping and fetching,
// record numbers and counts, bookmarks and the current record's identifiers.

#include "engine/core/MemTable.h"

#include "engine/index/Index.h"
#include "engine/index/IndexChecks.h"
#include "engine/qelMemResEng.h"
#include "platform/rtl/ScopeGuard.h"

#include <algorithm>
#include <cstdlib>

namespace lark::engine {

using namespace db;

namespace {

// Offsets inside a bookmark and inside a record's bookmark slot.
constexpr int kBookmarkRecord = 0;
constexpr int kBookmarkDataID = qelBookmarkPointerSize;
constexpr int kBookmarkFlag = qelBookmarkPointerSize;
constexpr int kBookmarkUnique = qelBookmarkPointerSize + 4;

// How far ahead a walk has records loaded into the cache, in records.
constexpr int kWalkLookAhead = 16;

TqelRecord* LoadRecordPointer(const std::uint8_t* at)
{
    TqelRecord* record;
    std::memcpy(&record, at, sizeof record);
    return record;
}

void StoreRecordPointer(std::uint8_t* at, const TqelRecord* record)
{
    std::memcpy(at, &record, sizeof record);
}

std::int32_t LoadInt32(const std::uint8_t* at)
{
    std::int32_t value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

void StoreInt32(std::uint8_t* at, std::int32_t value)
{
    std::memcpy(at, &value, sizeof value);
}

} // namespace

// --- the current index -----------------------------------------------------------------

// Every read of the current index and of the records it lists goes through
// these two (or WalkRecords), and each requires the store's lock: another
// table of the store may change both on another thread.
int TqelCustomMemTable::CurIndexCount() const
{
    CheckStoreLockHeld(*FCommon, "the current index counted");
    return FCurIndex->References().Count();
}

TqelRecord* TqelCustomMemTable::CurIndexRecord(int Position) const
{
    CheckStoreLockHeld(*FCommon, "a record of the current index read");
    return FCurIndex->References()[Position];
}

void TqelCustomMemTable::WalkRecords(const TqelIndex& Index, absl::FunctionRef<void(TqelRecord&)> Visit)
{
    const TqelLockGuard lock(*FCommon);
    const rtl::Restore<TqelRecord*> addressed(FOverrideActiveRecordBuffer, nullptr);
    const TqelReferenceList& references = Index.References();
    for (int position = 0; position < references.Count(); ++position) {
        if (position + kWalkLookAhead < references.Count())
            FCommon->PrefetchRecord(references[position + kWalkLookAhead]);
        TqelRecord* record = references[position];
        FOverrideActiveRecordBuffer = record;
        Visit(*record);
    }
}

void TqelCustomMemTable::PrefetchRecordAt(int Position) const
{
    if (Position >= 0 && Position < CurIndexCount())
        FCommon->PrefetchRecord(CurIndexRecord(Position));
}

// A slot freed by one table can be taken by a record another table adds, so
// a buffer shows a stored record only when the unique numbers agree as well.
bool TqelCustomMemTable::BufferShows(const TqelRecord* ABuffer, const TqelRecord* AStored)
{
    return AStored->RecordID == ABuffer->RecordID && AStored->UniqueRecordID == ABuffer->UniqueRecordID;
}

TqelRecord* TqelCustomMemTable::CursorRecord()
{
    const TqelRecord* active = ActiveRecordBuffer();
    if (FRecNo >= 0 && FRecNo < CurIndexCount() && (active == nullptr || BufferShows(active, CurIndexRecord(FRecNo))))
        return CurIndexRecord(FRecNo);
    const int position = active == nullptr ? -1 : PositionOfBuffer(active);
    if (position < 0)
        throw EMemTableInvalidRecord(std::string(SInvalidRecord));
    FRecNo = position;
    return CurIndexRecord(FRecNo);
}

int TqelCustomMemTable::RowOrderPosition(const TqelRecord* ARecord)
{
    const int position = FCurIndex->RowKeyPosition(ARecord);
    return position >= 0 ? position : FCurIndex->References().IndexOf(const_cast<TqelRecord*>(ARecord));
}

int TqelCustomMemTable::PositionOfBuffer(const TqelRecord* ABuffer)
{
    // The buffer's position is a hint: moving or copying records in row order
    // shifts records under a buffer that still shows the old position.
    TqelLockGuard guard(*FCommon);
    const int hint = ABuffer->RecordNo;
    if (hint >= 0 && hint < CurIndexCount() && BufferShows(ABuffer, CurIndexRecord(hint)))
        return hint;
    const int position = SearchRecordInCurIndex(ABuffer);
    return position >= 0 && BufferShows(ABuffer, CurIndexRecord(position)) ? position : -1;
}

bool TqelCustomMemTable::CurIndexIsRowOrder() const
{
    return FCurIndex->IsRowOrder();
}

int TqelCustomMemTable::SearchRecordInCurIndex(const TqelRecord* ARecord)
{
    int position = -1;
    FCurIndex->SearchRecord(ARecord, position, true, true);
    return position;
}

// --- record buffers ----------------------------------------------------------------------

TRecordBuffer TqelCustomMemTable::AllocRecordBuffer()
{
    return reinterpret_cast<TRecordBuffer>(FCommon->_InternalAllocRecord());
}

void TqelCustomMemTable::FreeRecordBuffer(TRecordBuffer& Buffer)
{
    // Blocks a buffer still holds (an edit never posted nor cancelled, as when
    // a table is destroyed while editing) belong to it alone.
    TqelLockGuard guard(*FCommon);
    FCommon->_InternalFreeRecord(AsRecord(Buffer), true, false);
    Buffer = nullptr;
}

std::uint16_t TqelCustomMemTable::GetRecordSize()
{
    return static_cast<std::uint16_t>(FCommon->TotalRecordSize());
}

std::uint8_t* TqelCustomMemTable::BookmarkSlot(const TqelRecord* ARecord) const
{
    return ARecord->Data + FCommon->StartBookmarks() + FTableID * qelBookmarkSize;
}

// --- stepping ------------------------------------------------------------------------------

void TqelCustomMemTable::InternalBeforeFirst()
{
    FRecNo = -1;
}

void TqelCustomMemTable::InternalAfterLast()
{
    TqelLockGuard guard(*FCommon);
    FRecNo = CurIndexCount();
}

bool TqelCustomMemTable::InternalNext(bool ForceUseFilter)
{
    const TqelLockGuard guard(*FCommon);
    const int count = CurIndexCount();
    if (ForceUseFilter || FIsFiltered) {
        for (int position = FRecNo + 1; position < count; ++position)
            if (FilterRecord(CurIndexRecord(position), ForceUseFilter)) {
                FRecNo = position;
                return true;
            }
        return false;
    }
    if (FRecNo < count - 1) {
        ++FRecNo;
        return true;
    }
    return false;
}

bool TqelCustomMemTable::InternalPrior(bool ForceUseFilter)
{
    const TqelLockGuard guard(*FCommon);
    // Records another table of the group deleted may have shortened the
    // index under a cursor that stood after the last record.
    FRecNo = std::min(FRecNo, CurIndexCount());
    if (ForceUseFilter || FIsFiltered) {
        for (;;) {
            if (FRecNo <= 0)
                return false;
            --FRecNo;
            if (FilterRecord(CurIndexRecord(FRecNo), ForceUseFilter))
                return true;
        }
    }
    if (FRecNo > 0) {
        --FRecNo;
        return true;
    }
    return false;
}

// --- fetching ----------------------------------------------------------------------------

TGetResult TqelCustomMemTable::GetRecord(TRecordBuffer Buffer, TGetMode GetMode, bool)
{
    const TGetResult result = FetchRecord(AsRecord(Buffer), GetMode);
    // Calculated fields are the application's: computed outside the lock,
    // from the buffer, so that a lookup into another table's store never
    // waits for that lock while holding this one.
    if (result == grOK && FRecalcOnFetch)
        GetCalcFields(Buffer);
    return result;
}

TGetResult TqelCustomMemTable::FetchRecord(TqelRecord* Buffer, TGetMode GetMode)
{
    // Other tables of the group change this table's indexes from their threads.
    TqelLockGuard guard(*FCommon);
    TGetResult result = grOK;
    switch (GetMode) {
    case gmCurrent:
        if (FRecNo >= CurIndexCount())
            result = grEOF;
        else if (FRecNo < 0)
            result = grBOF;
        else if (FIsFiltered && !FilterRecord(CurIndexRecord(FRecNo), false))
            result = grEOF;
        break;
    // Records in index order lie scattered in memory: a walk has the
    // record some steps ahead loaded while it copies this one.
    case gmNext:
        result = InternalNext(false) ? grOK : grEOF;
        PrefetchRecordAt(FRecNo + kWalkLookAhead);
        break;
    case gmPrior:
        result = InternalPrior(false) ? grOK : grBOF;
        PrefetchRecordAt(FRecNo - kWalkLookAhead);
        break;
    }
    if (result != grOK)
        return GetMode == gmCurrent ? grError : result;

    FillBuffer(Buffer, CurIndexRecord(FRecNo), FRecNo);
    return grOK;
}

void TqelCustomMemTable::FillBuffer(TqelRecord* ABuffer, const TqelRecord* AStored, int APosition)
{
    FCommon->ReleaseVarLengths(ABuffer);
    FCommon->ResetRecord(ABuffer);
    FCommon->CopyRecordContents(AStored, ABuffer);
    ABuffer->RecordNo = APosition;
    ABuffer->RecordID = AStored->RecordID;
    ABuffer->UniqueRecordID = AStored->UniqueRecordID;
    std::uint8_t* slot = BookmarkSlot(ABuffer);
    StoreRecordPointer(slot + kBookmarkRecord, AStored);
    StoreInt32(slot + kBookmarkUnique, AStored->UniqueRecordID);
    slot[kBookmarkFlag] = static_cast<std::uint8_t>(bfCurrent);
    ABuffer->Flag &= static_cast<std::uint8_t>(~mtrfStored);
}

// --- positioning ---------------------------------------------------------------------------

// Another table of the group may have added or removed records before the
// one the cursor shows since the buffers were filled: the refresh finds that
// record again (when it is still there).
void TqelCustomMemTable::InternalRefresh()
{
    TqelLockGuard guard(*FCommon);
    const TqelRecord* active = ActiveRecordBuffer();
    if (IsEmpty() || active == nullptr || active->RecordID < 0)
        return;
    const int position = PositionOfBuffer(active);
    if (position >= 0)
        FRecNo = position;
}

bool TqelCustomMemTable::FindRecord(bool Restart, bool GoForward)
{
    CheckBrowseMode();
    DoBeforeScroll();
    bool found = false;
    UpdateCursorPos();
    CursorPosChanged();
    bool stepped;
    {
        TqelLockGuard guard(*FCommon);
        if (GoForward) {
            if (Restart)
                InternalBeforeFirst();
            stepped = InternalNext(true);
        } else {
            if (Restart)
                InternalAfterLast();
            stepped = InternalPrior(true);
        }
    }
    if (stepped) {
        Resync({rmExact, rmCenter});
        found = true;
    }
    SetFound(found);
    if (found)
        DoAfterScroll();
    return found;
}

void TqelCustomMemTable::InternalSetToRecord(TRecordBuffer Buffer)
{
    TqelRecord* record = AsRecord(Buffer);
    if (record == nullptr)
        return;
    TqelLockGuard guard(*FCommon);
    const int position = PositionOfBuffer(record);
    if (position >= 0)
        FRecNo = position;
}

int TqelCustomMemTable::GetRecNo()
{
    if (State() == dsInactive || ActiveBuffer() == nullptr || IsEmpty())
        return -1;
    const TqelRecord* active = ActiveRecordBuffer();
    return active->RecordNo >= 0 ? active->RecordNo + 1 : -1;
}

void TqelCustomMemTable::SetRecNo(int Value)
{
    CheckActive();
    const int current = GetRecNo();
    const int count = [this] {
        TqelLockGuard guard(*FCommon);
        return CurIndexCount();
    }();
    if (Value == current || Value < 1 || Value > count)
        return;
    // A step within the buffer window scrolls it; farther, stepping would
    // cost a fetch per record passed. Under a filter, record numbers count
    // the hidden records too, so moving by the difference would count the
    // wrong ones. Both go to the position itself.
    if (!FIsFiltered && std::abs(Value - current) < BufferCount()) {
        MoveBy(Value - current);
        return;
    }
    CheckBrowseMode();
    const int position = NearestVisiblePosition(Value - 1);
    if (position < 0)
        return;
    DoBeforeScroll();
    CursorPosChanged();
    FRecNo = position;
    Resync({rmExact, rmCenter});
    DoAfterScroll();
}

int TqelCustomMemTable::NearestVisiblePosition(int Position)
{
    TqelLockGuard guard(*FCommon);
    const int count = CurIndexCount();
    for (int after = Position; after < count; ++after)
        if (FilterRecord(CurIndexRecord(after), false))
            return after;
    for (int before = Position - 1; before >= 0; --before)
        if (FilterRecord(CurIndexRecord(before), false))
            return before;
    return -1;
}

int TqelCustomMemTable::GetRecordCount()
{
    if (!Active())
        DatabaseError(SDataSetClosed, this);
    TqelLockGuard guard(*FCommon);
    if (!FIsFiltered)
        return CurIndexCount();

    struct Restore {
        TqelCustomMemTable& table;
        TDataSetState state;
        bool modified;
        int recNo;
        TRecordBuffer scratch = nullptr;
        ~Restore()
        {
            if (scratch != nullptr)
                table.FreeRecordBuffer(scratch);
            table.RestoreState(state);
            table.FRecNo = recNo;
            table.SetModified(modified);
        }
    } restore{*this, State(), Modified(), FRecNo};
    restore.state = SetTempState(dsBrowse);
    restore.scratch = AllocRecordBuffer();
    InternalFirst();
    int count = 0;
    while (GetRecord(restore.scratch, gmNext, true) == grOK)
        ++count;
    return count;
}

bool TqelCustomMemTable::IsSequenced()
{
    return !Filtered();
}

void TqelCustomMemTable::SetBlockReadSize(int Value)
{
    if (Value == BlockReadSize())
        return;
    if (Value > 0 || Value < -1) {
        TDataSet::SetBlockReadSize(Value);
        BlockReadNext();
        return;
    }
    TDataSet::SetBlockReadSize(0);
    CursorPosChanged();
    Resync({});
}

// --- bookmarks -----------------------------------------------------------------------------

void TqelCustomMemTable::GetBookmarkData(TRecordBuffer Buffer, std::uint8_t* Data)
{
    const std::uint8_t* slot = BookmarkSlot(AsRecord(Buffer));
    std::memcpy(Data + kBookmarkRecord, slot + kBookmarkRecord, qelBookmarkPointerSize);
    StoreInt32(Data + kBookmarkDataID, FCommon->DataID());
    std::memcpy(Data + kBookmarkUnique, slot + kBookmarkUnique, 4);
}

void TqelCustomMemTable::SetBookmarkData(TRecordBuffer Buffer, const std::uint8_t* Data)
{
    std::memcpy(BookmarkSlot(AsRecord(Buffer)) + kBookmarkRecord, Data + kBookmarkRecord, qelBookmarkPointerSize);
}

TBookmarkFlag TqelCustomMemTable::GetBookmarkFlag(TRecordBuffer Buffer)
{
    return static_cast<TBookmarkFlag>(BookmarkSlot(AsRecord(Buffer))[kBookmarkFlag]);
}

void TqelCustomMemTable::SetBookmarkFlag(TRecordBuffer Buffer, TBookmarkFlag Flag)
{
    BookmarkSlot(AsRecord(Buffer))[kBookmarkFlag] = static_cast<std::uint8_t>(Flag);
}

bool TqelCustomMemTable::BookmarkValid(const TBookmark& Bookmark)
{
    if (Bookmark.size() < static_cast<std::size_t>(qelBookmarkSize))
        return false;
    if (LoadInt32(Bookmark.data() + kBookmarkDataID) != FCommon->DataID())
        return false;
    const TqelRecord* record = LoadRecordPointer(Bookmark.data() + kBookmarkRecord);
    // A record freed since is no longer in the store; checking that first
    // keeps freed memory from being read.
    TqelLockGuard guard(*FCommon);
    if (record == nullptr || !FCommon->HoldsRecord(record) || record->Data == nullptr)
        return false;
    return record->UniqueRecordID == LoadInt32(Bookmark.data() + kBookmarkUnique) &&
           record->UpdateStatus != usDeleted;
}

int TqelCustomMemTable::CompareBookmarks(const TBookmark& Bookmark1, const TBookmark& Bookmark2)
{
    if (!BookmarkValid(Bookmark1) || !BookmarkValid(Bookmark2))
        return 2;
    TqelLockGuard guard(*FCommon);
    const TqelRecord* r1 = LoadRecordPointer(Bookmark1.data() + kBookmarkRecord);
    const TqelRecord* r2 = LoadRecordPointer(Bookmark2.data() + kBookmarkRecord);
    int difference;
    if (CurIndexIsRowOrder()) {
        // Row order as the table shows it, which moves and copies rearrange;
        // slot numbers are reused and follow no order.
        difference = RowOrderPosition(r1) - RowOrderPosition(r2);
    } else {
        difference = FCurIndex->CompareRecords(FCurIndex->IndexFieldList(), r1, r2, true, true);
        if (difference == 0)
            difference = r1->RecordNo - r2->RecordNo;
        if (difference == 0)
            difference = r1->RecordID - r2->RecordID;
    }
    return difference < 0 ? -1 : (difference > 0 ? 1 : 0);
}

void TqelCustomMemTable::InternalGotoBookmark(const TBookmark& Bookmark)
{
    if (Bookmark.empty())
        throw EMemTableError(rtl::Format(SBookmarkNotFound, -200));
    if (!BookmarkValid(Bookmark))
        return;
    TqelLockGuard guard(*FCommon);
    const int position = SearchRecordInCurIndex(LoadRecordPointer(Bookmark.data() + kBookmarkRecord));
    if (position >= 0)
        FRecNo = position;
}

// --- the current record's identifiers -------------------------------------------------------

int TqelCustomMemTable::RecordTag()
{
    TqelLockGuard guard(*FCommon);
    const TqelRecord* active = GetActiveRecord();
    if (active == nullptr)
        throw EMemTableError(std::string(SNoCurrentRecord));
    return active->Tag;
}

void TqelCustomMemTable::SetRecordTag(int Value)
{
    TqelLockGuard guard(*FCommon);
    TqelRecord* active = GetActiveRecord();
    TqelRecord* stored = active == nullptr ? nullptr : FCommon->StoredRecord(active->RecordID);
    if (stored == nullptr)
        throw EMemTableError(std::string(SNoCurrentRecord));
    stored->Tag = Value;
    active->Tag = Value;
}

int TqelCustomMemTable::RecordID()
{
    TqelLockGuard guard(*FCommon);
    const TqelRecord* active = GetActiveRecord();
    if (active == nullptr)
        throw EMemTableError(std::string(SNoCurrentRecord));
    return active->RecordID;
}

int TqelCustomMemTable::UniqueRecordID()
{
    TqelLockGuard guard(*FCommon);
    const TqelRecord* active = GetActiveRecord();
    if (active == nullptr)
        throw EMemTableError(std::string(SNoCurrentRecord));
    return active->UniqueRecordID;
}

void TqelCustomMemTable::GotoCurrent(TqelCustomMemTable* DataSet)
{
    const TqelLockGuard lock(*FCommon);
    const TqelRecord* other = DataSet->ActiveRecordBuffer();
    if (other == nullptr || DataSet->IsEmpty())
        return;
    int position = -1;
    FCurIndex->SearchRecordID(other->RecordID, position);
    if (position >= 0 && position < CurIndexCount() && FilterRecord(CurIndexRecord(position), false)) {
        SetRecNo(position + 1);
        return;
    }
    throw rtl::Exception(std::string(SRecordNotFound));
}

} // namespace lark::engine
