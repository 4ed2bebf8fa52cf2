// TqelIndexes: the index set of a table, searching through its best index,
// uniqueness checks and the upkeep of every index on record changes.

#include "engine/index/Index.h"
#include "engine/index/IndexChecks.h"

#include "engine/core/Common.h"
#include "engine/core/Errors.h"
#include "engine/core/MemTable.h"
#include "engine/index/IndexNames.h"
#include "engine/qelMemResEng.h"
#include "platform/rtl/SysUtils.h"

#include <algorithm>
#include <cstddef>
#include <exception>
#include <optional>
#include <utility>

namespace lark::engine {

namespace {

// Hands an entry's index over for destruction, unless it is already being
// destroyed (then the entry only lets go of it).
void Dispose(std::unique_ptr<TqelIndex> index)
{
    if (index != nullptr && index->BeingFreed())
        static_cast<void>(index.release());
}

// The position of this very record in an index: the search the index offers,
// confirmed by identity, else a scan. The scan keeps the list sound when the
// search cannot see the record: a slot reused while a deleted version is still
// indexed gives two records one RecordID, and a record whose stored key no
// longer matches its place is not where a key search looks.
int PositionOf(TqelIndex& index, TqelRecord* record, bool byRecordID, int hint)
{
    const TqelReferenceList& references = index.References();
    if (hint >= 0 && hint < references.Count() && references[hint] == record)
        return hint;
    int position = -1;
    if (byRecordID)
        position = index.RowKeyPosition(record);
    if (position >= 0 && position < references.Count() && references[position] == record)
        return position;
    if (byRecordID)
        index.SearchRecordID(record->RecordID, position);
    else
        index.SearchRecord(record, position, false, false);
    if (position >= 0 && position < references.Count() && references[position] == record)
        return position;
    return references.IndexOf(record);
}

} // namespace

TqelIndexes::TqelIndexes(TqelCustomMemTable* ADataSet) : FDataSet(ADataSet) {}

std::optional<TqelLockGuard> TqelIndexes::LockStore() const
{
    if (FDataSet == nullptr || FDataSet->Common() == nullptr)
        return std::nullopt;
    return std::optional<TqelLockGuard>(std::in_place, *FDataSet->Common());
}

TqelIndexes::~TqelIndexes()
{
    // Entries left by the owner (the row-order index at least) go last to first.
    while (!FIndexes.empty()) {
        std::unique_ptr<TqelIndex> index = std::move(FIndexes.back().index);
        FIndexes.pop_back();
        if (index.get() == FRowOrderIndex)
            FRowOrderIndex = nullptr;
        Dispose(std::move(index));
    }
}

std::unique_ptr<TqelIndex> TqelIndexes::Detach(const TqelIndex* Index)
{
    const std::optional<TqelLockGuard> lock = LockStore();
    auto entry = std::find_if(FIndexes.begin(), FIndexes.end(),
                              [Index](const Entry& candidate) { return candidate.index.get() == Index; });
    if (entry == FIndexes.end())
        return nullptr;
    std::unique_ptr<TqelIndex> index = std::move(entry->index);
    FIndexes.erase(entry);
    return index;
}

void TqelIndexes::RemoveIndex(TqelIndex* Index)
{
    // The index is being destroyed by whoever else owns it: only let go.
    std::unique_ptr<TqelIndex> index = Detach(Index);
    static_cast<void>(index.release());
    if (Index == FRowOrderIndex)
        FRowOrderIndex = nullptr;
}

void TqelIndexes::Clear()
{
    std::size_t i = FIndexes.size();
    while (i > 0) {
        --i;
        if (FIndexes[i].index.get() == FRowOrderIndex) {
            FRowOrderIndex->Clear();
            continue;
        }
        std::unique_ptr<TqelIndex> index = std::move(FIndexes[i].index);
        FIndexes.erase(FIndexes.begin() + static_cast<std::ptrdiff_t>(i));
        Dispose(std::move(index));
        // Freeing an index frees its dependants, which leave the list too.
        i = std::min(i, FIndexes.size());
    }
}

TqelIndex* TqelIndexes::Add(const db::TIndexDef& IndexDef)
{
    if (IndexDef.Fields().empty())
        throw EMemTableError(std::string(SMissingIndexDefFields));
    return AddIndex(std::make_unique<TqelIndex>(FRowOrderIndex, IndexDef, FDataSet));
}

TqelIndex* TqelIndexes::AddIndex(std::unique_ptr<TqelIndex> Index)
{
    const std::optional<TqelLockGuard> lock = LockStore();
    TqelIndex* index = Index.get();
    FIndexes.push_back(Entry{index->Name(), std::move(Index)});
    return index;
}

void TqelIndexes::DeleteIndex(TqelIndex* Index)
{
    if (Index == nullptr || Index == FRowOrderIndex)
        return;
    Dispose(Detach(Index));
}

void TqelIndexes::Delete(std::string_view IndexName)
{
    DeleteIndex(Get(IndexName));
}

TqelIndex* TqelIndexes::Get(std::string_view IndexName) const
{
    for (const Entry& entry : FIndexes) {
        if (rtl::SameText(entry.name, IndexName))
            return entry.index.get();
    }
    return nullptr;
}

TqelIndex* TqelIndexes::GetIndex(int Ordinal) const
{
    if (Ordinal < 0 || Ordinal >= Count())
        return nullptr;
    return FIndexes[static_cast<std::size_t>(Ordinal)].index.get();
}

TqelIndex* TqelIndexes::GetByFieldNames(std::string_view FieldNames) const
{
    for (const Entry& entry : FIndexes) {
        if (rtl::SameText(entry.index->IndexFields(), FieldNames))
            return entry.index.get();
    }
    return nullptr;
}

void TqelIndexes::Empty(std::string_view IndexName)
{
    if (TqelIndex* index = Get(IndexName))
        index->Clear();
}

void TqelIndexes::EmptyAll()
{
    for (Entry& entry : FIndexes)
        entry.index->Clear();
}

void TqelIndexes::ReBuild(std::string_view IndexName)
{
    if (FDataSet == nullptr || !(FDataSet->Active() || FDataSet->IsOpen()))
        return;
    TqelIndex* index = Get(IndexName);
    if (index == nullptr)
        throw EMemTableInvalidLocale(std::string(SInvalidLocale));
    index->Rebuild();
}

void TqelIndexes::ReBuildAll()
{
    // An index that cannot be built (duplicates in a unique one) stays dirty;
    // the others are still built, and the first failure is passed on.
    std::exception_ptr failure;
    for (std::size_t i = 0; i < FIndexes.size(); ++i) {
        try {
            FIndexes[i].index->Rebuild();
        } catch (...) {
            if (!failure)
                failure = std::current_exception();
        }
    }
    if (failure)
        std::rethrow_exception(failure);
}

void TqelIndexes::DropReleased(const TqelRecordSet& Released)
{
    for (Entry& entry : FIndexes)
        entry.index->DropReleased(Released);
}

void TqelIndexes::FollowStates(absl::FunctionRef<TqelListingChange(const TqelIndex&)> ChangeOf)
{
    for (Entry& entry : FIndexes)
        entry.index->FollowStates(ChangeOf(*entry.index));
}

void TqelIndexes::MarkAllDirty()
{
    for (Entry& entry : FIndexes)
        entry.index->MarkDirty();
}

// ---- Searching through the best index ----------------------------------------------------

bool TqelIndex::ListsEveryRecordOf(const TqelIndex& View) const
{
    for (const TqelIndex* at = this; at != nullptr && at != &View && !at->IsRowOrder(); at = at->Base())
        if (at->IsFiltered() || at->IsRange() || !(View.UpdateStatus() - at->UpdateStatus()).Empty())
            return false;
    return true;
}

namespace {

// Whether the records that match lie together in an index ordered on the
// key fields: the fields that take part in the comparison lead (once one is
// left unassigned, so are all after it), and none compares partially (under
// a collation, the texts that begin with a key need not be neighbours).
bool MatchesLieTogether(const TqelCommon& Store, const TqelFieldList& FieldList, const TqelRecord* KeyRecord)
{
    bool unassignedSeen = false;
    for (int p = 0; p < FieldList.PrimaryCount(); ++p) {
        if (FieldList.Options(p).Contains(mtifoPartial))
            return false;
        const std::uint8_t* slot = Store.GetFieldPointer(KeyRecord, FieldList.Fields(p));
        const bool unassigned = slot != nullptr && slot[0] == qelIndUnassignedKey;
        if (unassignedSeen && !unassigned)
            return false;
        unassignedSeen = unassigned;
    }
    return true;
}

} // namespace

TqelIndex* TqelIndexes::IndexOrderedByKey(const TqelFieldList& FieldList, const TqelIndex& View) const
{
    auto fits = [&](const TqelIndex& index) {
        return index.IsOrdered() && index.IndexFieldList().StartsWith(FieldList, true, true) &&
               index.ListsEveryRecordOf(View);
    };
    if (fits(View))
        return const_cast<TqelIndex*>(&View);
    for (auto entry = FIndexes.rbegin(); entry != FIndexes.rend(); ++entry)
        if (fits(*entry->index))
            return entry->index.get();
    return nullptr;
}

TqelIndex* TqelIndexes::AddAutoIndex(const TqelFieldList& FieldList, TqelIndex* Base)
{
    std::string fields = FieldList.GetAsString();
    TqelMemTableCompareOptions options;
    if (FieldList.LocateOptions().Contains(db::loCaseInsensitive))
        options.Include(mtcoCaseInsensitive);
    TqelIndex* index = AddIndex(
        std::make_unique<TqelIndex>(Base, std::string(qelAutoIndexPrefix) + fields, FDataSet, fields, options, mtitSorted));
    index->Rebuild();
    return index;
}

int TqelIndexes::Search(const TqelFieldList& FieldList, const TqelRecord* KeyRecord, TqelSearchType SearchType,
                        bool PrimaryOnly, bool RespectFilter, bool AutoAddIdx, int& Index, bool& Found)
{
    Index = -1;
    Found = false;
    TqelIndex* current = FDataSet != nullptr ? FDataSet->CurIndex() : nullptr;
    if (current == nullptr)
        return 0;
    const TqelLockGuard lock(*FDataSet->Common());
    const bool nearest = SearchType == mtstNearestBefore || SearchType == mtstNearestAfter;
    TqelIndex* ordered = nullptr;
    if (!nearest && MatchesLieTogether(*FDataSet->Common(), FieldList, KeyRecord)) {
        ordered = IndexOrderedByKey(FieldList, *current);
        if (ordered == nullptr && AutoAddIdx)
            ordered = AddAutoIndex(FieldList, current);
    }
    if (ordered == nullptr) {
        TqelFieldList keyFields;
        FieldList.AssignTo(keyFields);
        return current->SequentialSearch(keyFields, 0, current->Count() - 1, KeyRecord, SearchType, PrimaryOnly,
                                         RespectFilter, false, Index, Found);
    }
    Index = SearchThroughOrderedIndex(*ordered, *current, FieldList, KeyRecord, SearchType == mtstLast, PrimaryOnly,
                                      RespectFilter);
    Found = Index >= 0;
    return Found ? 0 : 1;
}

int TqelIndexes::SearchThroughOrderedIndex(TqelIndex& Ordered, TqelIndex& View, const TqelFieldList& FieldList,
                                           const TqelRecord* KeyRecord, bool Last, bool PrimaryOnly,
                                           bool RespectFilter)
{
    // The matches form one run of the ordered index, found by two searches
    // under its own field options (its order); each record of the run is then
    // tested under the search's options, against the table's filter, and
    // placed in the view. O(matches x log n).
    TqelFieldList keyFields;
    FieldList.AssignTo(keyFields);
    Ordered.IndexFieldList().MergeOptionsTo(keyFields);
    int first = -1;
    int last = -1;
    bool found = false;
    Ordered.Search(&keyFields, KeyRecord, mtstFirst, PrimaryOnly, false, first, found);
    if (!found)
        return -1;
    Ordered.Search(&keyFields, KeyRecord, mtstLast, PrimaryOnly, false, last, found);
    const bool filtered = RespectFilter && FDataSet->IsFiltered();
    const TqelReferenceList& references = Ordered.References();
    int best = -1;
    for (int i = first; i <= last; ++i) {
        TqelRecord* record = references[i];
        if (Ordered.CompareRecords(FieldList, KeyRecord, record, PrimaryOnly) != 0 ||
            (filtered && !FDataSet->FilterRecord(record, false)))
            continue;
        int position = i;
        if (&Ordered != &View)
            View.SearchRecord(record, position, false, false);
        if (position < 0)
            continue;
        if (&Ordered == &View && !Last)
            return position;
        if (best < 0 || (Last ? position > best : position < best))
            best = position;
    }
    return best;
}

// ---- Uniqueness and upkeep ---------------------------------------------------------------

namespace {

// Two nulls never count as equal, so a key with a null part duplicates no
// other key.
bool KeyHasNull(const TqelIndex& Index, const TqelCommon& Store, const TqelRecord* Record)
{
    const TqelFieldList& fields = Index.IndexFieldList();
    const int keyFields = fields.PrimaryCount() > 0 ? fields.PrimaryCount() : fields.Count();
    for (int p = 0; p < keyFields; ++p) {
        const std::uint8_t* slot = Store.GetFieldPointer(Record, fields.Fields(p));
        if (slot == nullptr || IndicatorIsNull(*slot))
            return true;
    }
    return false;
}

} // namespace

void TqelIndexes::CheckRecordUniqueness(const TqelRecord* ARecord, const TqelRecord* ActualRecord)
{
    if (FDataSet == nullptr || !FDataSet->EnableIndexes())
        return;
    for (std::size_t i = 0; i < FIndexes.size(); ++i) {
        TqelIndex& index = *FIndexes[i].index;
        TqelMemTableCompareOptions options = index.IndexOptions();
        if (!index.Enabled() || !options.Contains(mtcoUnique) || options.Contains(mtcoNonMaintained) ||
            KeyHasNull(index, *FDataSet->Common(), ARecord))
            continue;
        int position = -1;
        bool found = false;
        int result = index.Search(nullptr, ARecord, mtstFirst, true, false, position, found);
        if (result == 0 && found && index.References()[position] != ActualRecord)
            throw EMemTableDupKey(index.Name() + std::string(SIndexNameSeparator) +
                                  std::string(SDuplicateIndexValue));
    }
}

void TqelIndexes::ReflectToIndexes(TqelIndexUpdateHow How, TqelRecord* OldRecord, TqelRecord* NewRecord,
                                   int RecordPos, bool DontVersion)
{
    TqelIndexChanges changes;
    PlanReflect(How, OldRecord, NewRecord, RecordPos, DontVersion, changes);
    ApplyReflect(changes);
}

void TqelIndexes::PlanReflect(TqelIndexUpdateHow How, TqelRecord* OldRecord, TqelRecord* NewRecord, int RecordPos,
                              bool DontVersion, TqelIndexChanges& Changes)
{
    if (FDataSet == nullptr)
        return;
    for (std::size_t i = 0; i < FIndexes.size(); ++i) {
        TqelIndex& index = *FIndexes[i].index;
        bool isRowOrder = &index == FRowOrderIndex || index.IsRowOrder();
        // Filled in place: a plan that raises half-way is dropped whole.
        TqelIndexChange& change = Changes.emplace_back();
        change.Index = &index;
        change.IsCurrent = &index == FDataSet->CurIndex();
        bool maintained = !index.IndexOptions().Contains(mtcoNonMaintained) &&
                          ((FDataSet->EnableIndexes() && index.Enabled()) || (How == mtiuhDelete && change.IsCurrent));
        if (!maintained) {
            change.MarkDirty = !(How == mtiuhEdit && isRowOrder);
        } else if (How == mtiuhInsert || How == mtiuhAppend) {
            PlanInsert(change, isRowOrder, How, NewRecord, RecordPos);
        } else if (How == mtiuhEdit) {
            if (isRowOrder)
                PlanRowOrderEdit(change, OldRecord, NewRecord, change.IsCurrent ? RecordPos : -1);
            else
                PlanEdit(change, OldRecord, NewRecord, change.IsCurrent ? RecordPos : -1);
        } else {
            PlanDelete(change, isRowOrder, OldRecord, change.IsCurrent ? RecordPos : -1, DontVersion);
        }
    }
}

namespace {

// Whether an index takes in a record: its update state, then its range and
// filters, exactly as loading the index decides.
bool Admits(TqelIndex& Index, TqelRecord* Record)
{
    return Index.UpdateStatus().Contains(Record->UpdateStatus) && Index.AcceptRecord(Record, true);
}

bool HasFilters(const TqelIndex& Index, const TqelCustomMemTable& Table)
{
    return Index.IsFiltered() || Index.FilterFunc() || Table.OnFilterIndex || Index.FilterParser();
}

// Where a sorted index places a new record: an inserted one before the first
// record with an equal key; an appended one before the last record with an
// equal key, or after it when that record ends the list.
int SortedPlace(TqelIndex& Index, TqelRecord* Record, TqelIndexUpdateHow How)
{
    const int count = Index.Count();
    if (count == 0)
        return 0;
    int position = -1;
    bool found = false;
    int result = Index.Search(nullptr, Record, How == mtiuhAppend ? mtstLast : mtstFirst, false, false, position,
                              found);
    bool after = result > 0 || (result == 0 && How == mtiuhAppend);
    if (after && (position < 0 || position >= count - 1))
        return count;
    return position;
}

} // namespace

void TqelIndexes::PlanInsert(TqelIndexChange& Change, bool IsRowOrder, TqelIndexUpdateHow How,
                             TqelRecord* NewRecord, int RecordPos)
{
    TqelIndex& index = *Change.Index;
    if (!Admits(index, NewRecord))
        return;
    Change.Inserts = true;
    Change.Record = NewRecord;
    Change.Image = NewRecord;
    if (IsRowOrder)
        Change.InsertAt = Change.IsCurrent && RecordPos >= 0 ? RecordPos - 1 : index.Count();
    else
        Change.InsertAt = SortedPlace(index, NewRecord, How);
}

// The index keeps the stored record (OldRecord) and orders it by the edited
// image (NewRecord).
void TqelIndexes::PlanEdit(TqelIndexChange& Change, TqelRecord* OldRecord, TqelRecord* NewRecord, int RecordPos)
{
    TqelIndex& index = *Change.Index;
    Change.Edits = true;
    const bool heldBefore = index.UpdateStatus().Contains(OldRecord->UpdateStatus);
    const bool heldAfter = index.UpdateStatus().Contains(NewRecord->UpdateStatus);
    // Membership of a filtered index may hang on fields outside its key, so
    // only an unfiltered index can skip an edit that keeps the key.
    if (heldBefore && heldAfter && !HasFilters(index, *FDataSet) &&
        index.CompareRecords(index.IndexFieldList(), OldRecord, NewRecord, false) == 0) {
        Change.KeepsPlace = true;
        Change.Record = NewRecord;
        return;
    }
    if (heldBefore)
        Change.RemoveAt = PositionOf(index, OldRecord, false, RecordPos);
    if (!heldAfter || !index.AcceptRecord(NewRecord, true))
        return; // the record leaves the index
    int found = -1;
    bool isFound = false;
    index.Search(nullptr, NewRecord, mtstFirst, false, false, found, isFound);
    int place = found >= 0 ? found : index.Count();
    if (Change.RemoveAt >= 0 && Change.RemoveAt < place)
        --place; // found with the old entry still in the list
    Change.Inserts = true;
    Change.InsertAt = place;
    Change.Record = OldRecord;
    Change.Image = NewRecord;
}

// The row order keeps an edited record where it stands; only a change of
// update state can take it out (a restored delete, a state set by hand) or
// bring it back, at the place its row key gives.
void TqelIndexes::PlanRowOrderEdit(TqelIndexChange& Change, TqelRecord* OldRecord, TqelRecord* NewRecord,
                                   int RecordPos)
{
    TqelIndex& index = *Change.Index;
    const bool heldBefore = index.ListsStatus(OldRecord->UpdateStatus);
    const bool heldAfter = index.ListsStatus(NewRecord->UpdateStatus);
    if (heldBefore == heldAfter)
        return;
    if (heldBefore) {
        Change.RemoveAt = PositionOf(index, OldRecord, true, RecordPos);
        return;
    }
    Change.Edits = true;
    Change.Inserts = true;
    Change.KeepsRowKey = true;
    Change.InsertAt = index.RowKeyPlace(OldRecord);
    Change.Record = OldRecord;
    Change.Image = NewRecord;
}

void TqelIndexes::PlanDelete(TqelIndexChange& Change, bool IsRowOrder, TqelRecord* OldRecord, int RecordPos,
                             bool DontVersion)
{
    TqelIndex& index = *Change.Index;
    bool keptAsDeleted =
        index.UpdateStatus().Contains(db::usDeleted) && FDataSet->Common()->EnableVersioning() && !DontVersion;
    if (keptAsDeleted) {
        // The deleted record stays visible as a deleted version.
        if (index.UpdateStatus().Contains(OldRecord->UpdateStatus) || !index.AcceptRecord(OldRecord, true))
            return; // already in the index, or refused by it
        Change.Inserts = true;
        Change.Record = OldRecord;
        Change.Image = OldRecord;
        if (index.Count() == 0)
            return;
        int position = -1;
        bool found = false;
        int result = index.Search(nullptr, OldRecord, mtstFirst, false, false, position, found);
        Change.InsertAt = result > 0 && position >= index.Count() - 1 ? index.Count() : position;
        return;
    }
    // An index that does not list the record's state does not hold it.
    if (index.Count() == 0 || !index.UpdateStatus().Contains(OldRecord->UpdateStatus))
        return;
    Change.RemoveAt = PositionOf(index, OldRecord, IsRowOrder, RecordPos);
    Change.ReposAtRemoval = true;
}

void TqelIndexes::ApplyReflect(const TqelIndexChanges& Changes)
{
    if (FDataSet == nullptr)
        return;
    FDataSet->SetReposRecNo(-1);
    for (const TqelIndexChange& change : Changes) {
        TqelIndex& index = *change.Index;
        if (change.MarkDirty) {
            index.MarkDirty();
            continue;
        }
        index.SetSorted(index.IndexType() == mtitSorted);
        if (change.KeepsPlace) {
            if (change.IsCurrent)
                FDataSet->SetReposRecNo(change.Record->RecordNo);
            continue;
        }
        if (change.RemoveAt >= 0)
            index.RemoveReference(change.RemoveAt);
        if (change.Inserts) {
            const int placed = index.PlaceReference(change.InsertAt, change.Record, change.Image);
            if (!change.KeepsRowKey)
                index.KeyRows(placed);
            if (change.IsCurrent) {
                FDataSet->SetReposRecNo(placed);
                change.Record->RecordNo = placed;
            }
            // An edited record takes its new values after the indexes moved
            // it; its caller checks the order then.
            if (!change.Edits)
                CheckIndexOrder(index, placed);
        } else if (change.IsCurrent && change.ReposAtRemoval) {
            FDataSet->SetReposRecNo(change.RemoveAt);
        }
    }
}

} // namespace lark::engine
