// TqelIndexes: the index set of a table, searching through its best index,
// uniqueness checks and the upkeep of every index on record changes.

#include "engine/index/Index.h"

#include "engine/core/Common.h"
#include "engine/core/Errors.h"
#include "engine/core/MemTable.h"
#include "engine/index/IndexNames.h"
#include "engine/qelMemResEng.h"
#include "platform/rtl/SysUtils.h"

#include <algorithm>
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
        index.SearchRecordID(record->RecordID, position);
    else
        index.SearchRecord(record, position, false, false);
    if (position >= 0 && position < references.Count() && references[position] == record)
        return position;
    return references.IndexOf(record);
}

// Puts a record at a position (0 when negative, the end when past it) and
// returns the position it took.
int InsertAt(TqelReferenceList& references, int position, TqelRecord* record)
{
    if (position >= references.Count())
        return references.Add(record);
    position = std::max(position, 0);
    references.Insert(position, record);
    return position;
}

} // namespace

TqelIndexes::TqelIndexes(TqelCustomMemTable* ADataSet) : FDataSet(ADataSet) {}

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
    for (std::size_t i = 0; i < FIndexes.size(); ++i)
        FIndexes[i].index->Rebuild();
}

void TqelIndexes::MarkAllDirty()
{
    for (Entry& entry : FIndexes)
        entry.index->MarkDirty();
}

// ---- Searching through the best index ----------------------------------------------------

TqelIndex* TqelIndexes::BestOrderedIndex(const TqelFieldList& FieldList) const
{
    for (auto entry = FIndexes.rbegin(); entry != FIndexes.rend(); ++entry) {
        TqelIndex& index = *entry->index;
        if (index.IsOrdered() && index.IndexFieldList().StartsWith(FieldList, true, true))
            return &index;
    }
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
    TqelFieldList keyFields;
    FieldList.AssignTo(keyFields);
    if (current->IsOrdered()) {
        TqelIndex* taken = BestOrderedIndex(FieldList);
        if (taken == nullptr && AutoAddIdx)
            taken = AddAutoIndex(FieldList, current);
        if (taken != nullptr) {
            taken->IndexFieldList().MergeOptionsTo(keyFields);
            int result = taken->Search(&keyFields, KeyRecord, SearchType, PrimaryOnly, RespectFilter, Index, Found);
            if (Found && taken != current) {
                result = current->SearchRecord(taken->References()[Index], Index, PrimaryOnly, RespectFilter);
                Found = Index >= 0;
            }
            return result;
        }
    }
    TqelLockGuard lock(*FDataSet->Common());
    current->SequentialSearch(keyFields, 0, current->Count() - 1, KeyRecord, SearchType, PrimaryOnly, RespectFilter,
                              false, Index, Found);
    return 0;
}

// ---- Uniqueness and upkeep ---------------------------------------------------------------

void TqelIndexes::CheckRecordUniqueness(const TqelRecord* ARecord, const TqelRecord* ActualRecord)
{
    if (FDataSet == nullptr || !FDataSet->EnableIndexes())
        return;
    for (std::size_t i = 0; i < FIndexes.size(); ++i) {
        TqelIndex& index = *FIndexes[i].index;
        TqelMemTableCompareOptions options = index.IndexOptions();
        if (!index.Enabled() || !options.Contains(mtcoUnique) || options.Contains(mtcoNonMaintained))
            continue;
        int position = -1;
        bool found = false;
        int result = index.Search(nullptr, ARecord, mtstFirst, true, false, position, found);
        if (result == 0 && found && index.References()[position] != ActualRecord)
            throw EMemTableDupKey(index.Name() + std::string(SIndexNameSeparator) +
                                  std::string(SDuplicateIndexValue));
    }
}

void TqelIndexes::SetPlaced(TqelRecord* Record, int Position, bool IsCurrent)
{
    if (!IsCurrent)
        return;
    FDataSet->SetReposRecNo(Position);
    Record->RecordNo = Position;
}

void TqelIndexes::ReflectToIndexes(TqelIndexUpdateHow How, TqelRecord* OldRecord, TqelRecord* NewRecord,
                                   int RecordPos, bool DontVersion)
{
    if (FDataSet == nullptr)
        return;
    FDataSet->SetReposRecNo(-1);
    for (std::size_t i = 0; i < FIndexes.size(); ++i) {
        TqelIndex& index = *FIndexes[i].index;
        bool isRowOrder = &index == FRowOrderIndex || index.IsRowOrder();
        bool isCurrent = &index == FDataSet->CurIndex();
        bool maintained = !index.IndexOptions().Contains(mtcoNonMaintained) &&
                          ((FDataSet->EnableIndexes() && index.Enabled()) || (How == mtiuhDelete && isCurrent));
        if (!maintained) {
            if (!(How == mtiuhEdit && isRowOrder))
                index.MarkDirty();
            continue;
        }
        index.SetSorted(index.IndexType() == mtitSorted);
        switch (How) {
        case mtiuhInsert:
        case mtiuhAppend:
            ReflectInsert(index, isRowOrder, isCurrent, How, NewRecord, RecordPos);
            break;
        case mtiuhEdit:
            if (!isRowOrder)
                ReflectEdit(index, isCurrent, OldRecord, NewRecord, RecordPos);
            break;
        case mtiuhDelete:
            ReflectDelete(index, isRowOrder, isCurrent, OldRecord, DontVersion);
            break;
        }
    }
}

// An inserted record goes before the first record with an equal key; an
// appended one before the last record with an equal key, or after it when
// that record ends the list.
void TqelIndexes::ReflectInsert(TqelIndex& Index, bool IsRowOrder, bool IsCurrent, TqelIndexUpdateHow How,
                                TqelRecord* NewRecord, int RecordPos)
{
    if (!Index.UpdateStatus().Contains(db::usInserted) || !Index.AcceptRecord(NewRecord, true))
        return;
    TqelReferenceList& references = Index.References();
    int placed;
    if (IsRowOrder) {
        placed = IsCurrent && RecordPos >= 0 ? InsertAt(references, RecordPos - 1, NewRecord)
                                             : references.Add(NewRecord);
    } else if (references.Empty()) {
        placed = references.Add(NewRecord);
    } else {
        int position = -1;
        bool found = false;
        int result = Index.Search(nullptr, NewRecord, How == mtiuhAppend ? mtstLast : mtstFirst, false, false,
                                  position, found);
        bool after = result > 0 || (result == 0 && How == mtiuhAppend);
        if (after && (position < 0 || position >= references.Count() - 1))
            placed = references.Add(NewRecord);
        else
            placed = InsertAt(references, position, NewRecord);
    }
    SetPlaced(NewRecord, placed, IsCurrent);
}

void TqelIndexes::ReflectEdit(TqelIndex& Index, bool IsCurrent, TqelRecord* OldRecord, TqelRecord* NewRecord,
                              int RecordPos)
{
    bool keepsModified = Index.UpdateStatus().Contains(db::usModified);
    // Membership of a filtered index may hang on fields outside its key, so
    // only an unfiltered index can skip an edit that keeps the key.
    bool filtered = Index.IsFiltered() || Index.FilterFunc() || FDataSet->OnFilterIndex || Index.FilterParser();
    if (keepsModified && !filtered &&
        Index.CompareRecords(Index.IndexFieldList(), OldRecord, NewRecord, false) == 0) {
        if (IsCurrent)
            FDataSet->SetReposRecNo(NewRecord->RecordNo);
        return;
    }
    TqelReferenceList& references = Index.References();
    int position = PositionOf(Index, OldRecord, false, IsCurrent ? RecordPos : -1);
    if (position >= 0)
        references.Delete(position);
    if (!keepsModified || !Index.AcceptRecord(NewRecord, true))
        return; // the record leaves the index
    int found = -1;
    bool isFound = false;
    Index.Search(nullptr, NewRecord, mtstFirst, false, false, found, isFound);
    int placed = found >= 0 ? InsertAt(references, found, OldRecord) : references.Add(OldRecord);
    SetPlaced(OldRecord, placed, IsCurrent);
}

void TqelIndexes::ReflectDelete(TqelIndex& Index, bool IsRowOrder, bool IsCurrent, TqelRecord* OldRecord,
                                bool DontVersion)
{
    TqelReferenceList& references = Index.References();
    bool keptAsDeleted = Index.UpdateStatus().Contains(db::usDeleted) &&
                         FDataSet->Common()->EnableVersioning() && !DontVersion;
    if (keptAsDeleted) {
        if (Index.UpdateStatus().Contains(OldRecord->UpdateStatus))
            return; // already in the index
        if (!Index.AcceptRecord(OldRecord, true))
            return;
        int placed;
        if (references.Empty()) {
            placed = references.Add(OldRecord);
        } else {
            int position = -1;
            bool found = false;
            int result = Index.Search(nullptr, OldRecord, mtstFirst, false, false, position, found);
            if (result > 0 && position >= references.Count() - 1)
                placed = references.Add(OldRecord);
            else
                placed = InsertAt(references, position, OldRecord);
        }
        SetPlaced(OldRecord, placed, IsCurrent);
        return;
    }
    if (references.Empty())
        return;
    int position = PositionOf(Index, OldRecord, IsRowOrder, -1);
    if (position >= 0)
        references.Delete(position);
    if (IsCurrent)
        FDataSet->SetReposRecNo(position);
}

} // namespace lark::engine
