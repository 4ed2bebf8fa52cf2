// The table's side of indexing: index definitions and the index set that
// follows them, adding and deleting named indexes, the current index (by
// name, by field names, by switching), sorting, the index-field queries, the
// grouping index and what the table does when one of its indexes is freed.

#include "engine/core/MemTable.h"

#include "engine/index/FieldList.h"
#include "engine/index/Index.h"
#include "engine/index/IndexNames.h"
#include "engine/query/ExprParser.h"
#include "engine/qelMemResEng.h"
#include "platform/rtl/ScopeGuard.h"
#include "platform/rtl/SysUtils.h"

namespace lark::engine {

using namespace db;

namespace {

bool IsBlank(const std::string& text)
{
    // Whitespace-only text counts as blank, so SortBy with "  " drops the sort index and makes
    // none.
    return rtl::Trim(text).empty();
}

// The index that may stand for the field names: one of that field-name text
// that lists every record; nullptr when there is none.
TqelIndex* IndexForFieldNames(const TqelIndexes& indexes, const std::string& fieldNames)
{
    // The first match in set order wins. An index with the same field text that hides records
    // (filtered, a range, or a narrower update status) is skipped, so switching to it never hides
    // rows.
    for (int i = 0; i < indexes.Count(); ++i) {
        TqelIndex* index = indexes.GetIndex(i);
        if (rtl::SameText(index->IndexFields(), fieldNames) && index->ListsEveryRecordOf(*indexes.RowOrderIndex()))
            return index;
    }
    return nullptr;
}

} // namespace

// --- the current index -------------------------------------------------------------------

void TqelCustomMemTable::MakeCurrentIndex(TqelIndex* Index)
{
    // FIndexList mirrors the current index's field list, and GetIsIndexField answers from it. This
    // does not touch FIndexFieldNames, FIndexName or the cursor; callers keep those in step.
    FCurIndex = Index;
    if (Index != nullptr)
        Index->IndexFieldList().AssignTo(*FIndexList);
    else
        FIndexList->Clear();
}

int TqelCustomMemTable::ActiveRecordID()
{
    // -1 means the cursor stands on no record.
    if (!Active() || IsEmpty() || ActiveBuffer() == nullptr)
        return -1;
    return ActiveRecordBuffer()->RecordID;
}

int TqelCustomMemTable::VisiblePosition(int RecordID)
{
    const TqelLockGuard lock(*FCommon);
    int position = -1;
    // A negative ID skips the search and FCurIndex is dereferenced otherwise. The result is -1
    // when the record is not found, lies outside the current index, or is refused by the table's
    // filter.
    if (RecordID >= 0)
        FCurIndex->SearchRecordID(RecordID, position);
    if (position < 0 || position >= CurIndexCount() || !FilterRecord(CurIndexRecord(position), false))
        return -1;
    return position;
}

void TqelCustomMemTable::GotoPosition(int Position)
{
    // A record that is gone or hidden sends the cursor to the first row.
    if (Position < 0) {
        First();
        return;
    }
    FRecNo = Position;
    // Resync refetches the record window around the FRecNo just set.
    Resync({});
}

void TqelCustomMemTable::SwitchToIndex(TqelIndex* Index)
{
    const TqelLockGuard lock(*FCommon);
    // A null Index means the row-order index. Switching to the index already current returns
    // before the cursor is touched.
    TqelIndex* target = Index != nullptr ? Index : FIndexes->RowOrderIndex();
    if (target == FCurIndex)
        return;
    int recordID = -1;
    if (Active()) {
        CheckBrowseMode();
        // The record ID is taken before the switch, so that the cursor can follow the same record
        // into the new order.
        recordID = ActiveRecordID();
        if (FCurIndex != nullptr)
            UpdateCursorPos();
    }
    // An unordered target is rebuilt before anything changes; if Rebuild throws, the table is
    // still as it was.
    if (!target->IsOrdered())
        target->Rebuild();

    TqelIndex* previous = FCurIndex;
    const int previousRecNo = FRecNo;
    std::string previousFieldNames = FIndexFieldNames;
    std::string previousName = FIndexName;
    // The row-order index leaves both names empty, so the properties show no named index.
    if (target == FIndexes->RowOrderIndex()) {
        FIndexFieldNames.clear();
        FIndexName.clear();
    } else {
        FIndexFieldNames = target->IndexFields();
        FIndexName = target->Name();
    }
    MakeCurrentIndex(target);
    // This keeps FRecNo inside the new index. FRecNo 9 over 5 entries becomes 4, and an empty
    // index gives -1.
    FRecNo = std::min(FRecNo, CurIndexCount() - 1);
    if (!Active())
        return;
    bool refetching = false;
    try {
        const int position = VisiblePosition(recordID);
        // This is set only once VisiblePosition has returned. A failing search restores the state
        // without a refetch; a failing GotoPosition also refetches the restored window.
        refetching = true;
        GotoPosition(position);
    } catch (...) {
        // Back to the index and record the cursor stood on; the window still
        // shows them unless refetching had begun.
        MakeCurrentIndex(previous != nullptr ? previous : FIndexes->RowOrderIndex());
        FIndexFieldNames = std::move(previousFieldNames);
        FIndexName = std::move(previousName);
        FRecNo = previousRecNo;
        CursorPosChanged();
        if (refetching) {
            try {
                Resync({});
            } catch (...) {
                // If even the refetch fails, the buffers are emptied, and the first failure is the
                // one rethrown below.
                ClearBuffers();
            }
        }
        throw;
    }
}

void TqelCustomMemTable::SetIndexFieldNames(const std::string& Value)
{
    // A closed table only keeps the text; it is not checked against any index here.
    if (!Active()) {
        FIndexFieldNames = Value;
        return;
    }
    // The flag is raised on every change made while active, including a change back to row order.
    FMasterDetailRelationChanged = true;
    if (Value.empty()) {
        SwitchToIndex(nullptr);
        return;
    }
    TqelIndex* index = IndexForFieldNames(*FIndexes, Value);
    if (index == nullptr) {
        // Over the current index, whose order breaks ties, unless it hides records.
        TqelIndex* base = FCurIndex->ListsEveryRecordOf(*FIndexes->RowOrderIndex()) ? FCurIndex
                                                                                    : FIndexes->RowOrderIndex();
        index = FIndexes->AddIndex(std::make_unique<TqelIndex>(base, std::string(qelDefaultIndexName), this,
                                                               Value, TqelMemTableCompareOptions{}, mtitSorted));
        // An index that cannot be built, such as a unique one with duplicates, leaves the set at
        // once, so the current index stays as it was.
        try {
            index->Rebuild();
        } catch (...) {
            FIndexes->DeleteIndex(index);
            throw;
        }
    }
    SwitchToIndex(index);
}

void TqelCustomMemTable::SetIndexName(const std::string& Value)
{
    if (!Active()) {
        FIndexName = Value;
        return;
    }
    // While active, an empty name returns to row order, and a name with no index is ignored
    // without error.
    if (Value.empty()) {
        SwitchToIndex(nullptr);
        return;
    }
    if (TqelIndex* index = FIndexes->Get(Value))
        SwitchToIndex(index);
}

TqelIndex* TqelCustomMemTable::IndexByName(const std::string& IndexName) const
{
    return FIndexes->Get(IndexName);
}

// --- index-field queries -------------------------------------------------------------------

int TqelCustomMemTable::IndexFieldCount() const
{
    return FCurIndex != nullptr ? FCurIndex->IndexFieldList().Count() : 0;
}

TField* TqelCustomMemTable::GetIndexField(int Index) const
{
    // An out-of-range ordinal, or no current index, gives nullptr rather than an error.
    if (Index < 0 || Index >= IndexFieldCount())
        return nullptr;
    return FCurIndex->IndexFieldList().Fields(Index);
}

void TqelCustomMemTable::SetIndexField(int Index, TField* Value)
{
    // Only a primary field can be replaced. With current fields "A;B", Index 1 and field C, the
    // text is "A;C". Fields past the primary ones are left out of the text, and nothing happens
    // unless an index with exactly that text exists.
    if (FCurIndex == nullptr || Value == nullptr || Index < 0)
        return;
    const TqelFieldList& fields = FCurIndex->IndexFieldList();
    if (Index >= fields.PrimaryCount())
        return;
    std::string names;
    for (int p = 0; p < fields.PrimaryCount(); ++p) {
        if (p > 0)
            names += ';';
        names += p == Index ? Value->FieldName() : fields.Fields(p)->FieldName();
    }
    if (TqelIndex* index = FIndexes->GetByFieldNames(names))
        SwitchToIndex(index);
}

bool TqelCustomMemTable::GetIsIndexField(const TField* Field) const
{
    // This asks the FIndexList mirror, so it follows the current index rather than every index.
    return FIndexList->IndexOf(Field) >= 0;
}

// --- definitions and the index set -----------------------------------------------------------

void TqelCustomMemTable::SetIndexDefs(const TIndexDefs& Value)
{
    // Only the definitions are copied; the index set follows them in CreateIndexes or
    // UpdateIndexes.
    IndexDefs().Assign(Value);
}

void TqelCustomMemTable::CreateIndexes()
{
    // Clear keeps the row-order index, emptied, and disposes the rest. Each definition then gets a
    // new index on row order, and a definition without fields throws.
    FIndexes->Clear();
    for (int i = 0; i < IndexDefs().Count(); ++i)
        FIndexes->Add(*IndexDefs().Items(i));
}

void TqelCustomMemTable::DestroyIndexes()
{
    FIndexes->Clear();
    // The emptied row-order index becomes current, so FCurIndex never points at a freed index.
    FCurIndex = FIndexes->RowOrderIndex();
    FIndexList->Clear();
}

void TqelCustomMemTable::UpdateIndexes()
{
    const TqelLockGuard lock(*FCommon);
    bool refresh = false;
    // There are three passes. The first frees indexes that have no definition, the second adds an
    // index for each definition that lacks one, and the third rebuilds dirty indexes. The table
    // refreshes when the current index was replaced or rebuilt.
    for (int i = FIndexes->Count() - 1; i >= 0; --i) {
        // Freeing an index frees its dependants too, which leave the set.
        i = std::min(i, FIndexes->Count() - 1);
        TqelIndex* index = FIndexes->GetIndex(i);
        // Only the row-order index, the sort index and defined names are kept. Other engine-made
        // indexes, such as group, range or detail ones, are freed here.
        if (index == FIndexes->RowOrderIndex() || index == FSortIndex || IndexDefs().IndexOf(index->Name()) >= 0)
            continue;
        // The current index falls back to row order before its base is freed, so the cursor never
        // rests on a freed index.
        if (FCurIndex != nullptr && FCurIndex->IsDependingOn(index)) {
            MakeCurrentIndex(FIndexes->RowOrderIndex());
            FIndexFieldNames.clear();
            FIndexName.clear();
            FRecNo = std::min(FRecNo, CurIndexCount() - 1);
            refresh = true;
        }
        FIndexes->DeleteIndex(index);
    }
    for (int i = 0; i < IndexDefs().Count(); ++i) {
        const TIndexDef& def = *IndexDefs().Items(i);
        if (FIndexes->Get(def.Name()) == nullptr)
            FIndexes->Add(def);
    }
    for (int i = 0; i < FIndexes->Count(); ++i) {
        TqelIndex* index = FIndexes->GetIndex(i);
        if (!index->IsDirty())
            continue;
        index->Rebuild();
        // Rebuilding the current index of an open table reorders its rows, so the visible window
        // must refresh.
        refresh = refresh || (index == FCurIndex && Active());
    }
    if (refresh && Active())
        Refresh();
}

TqelIndex* TqelCustomMemTable::AddIndexFromDefinition(const std::string& Name, const std::string& Fields,
                                                      TIndexOptions DefOptions, TqelMemTableCompareOptions Options,
                                                      TUpdateStatusSet AUpdateStatus, const IndexFilter* Filter)
{
    // The definition is recorded first. A closed table with no fields stops here and returns
    // nullptr.
    IndexDefs().Add(Name, Fields, DefOptions);
    IndexDefs().SetUpdated(true);
    if (!FIsOpen && FieldCount() == 0)
        return nullptr; // made from the definition when the table opens
    try {
        auto index = std::make_unique<TqelIndex>(FIndexes->RowOrderIndex(), Name, this, Fields, Options, mtitSorted);
        index->SetUpdateStatus(AUpdateStatus);
        if (Filter != nullptr) {
            index->SetIsFiltered(true);
            std::unique_ptr<TqelExprParser> parser;
            BuildFilterParser(parser, Filter->text, Filter->options);
            index->SetFilterParser(std::move(parser));
            index->SetFilterFunc(Filter->func);
        }
        TqelIndex* added = FIndexes->AddIndex(std::move(index));
        // UpdateIndexes keeps the new index because its name now has a definition.
        UpdateIndexes();
        return added;
    } catch (...) {
        try {
            // Removing the definition lets UpdateIndexes free the half-made index.
            DeleteIndex(Name);
        } catch (...) {
            // The failure that stopped the adding is the one to report.
        }
        throw;
    }
}

TqelIndex* TqelCustomMemTable::AddIndex(const std::string& Name, const std::string& Fields, TIndexOptions Options,
                                        TUpdateStatusSet AUpdateStatus)
{
    // The compare options are derived from the definition options, so both kinds agree.
    return AddIndexFromDefinition(Name, Fields, Options, IndexOptionsToCompareOptions(Options), AUpdateStatus,
                                  nullptr);
}

TqelIndex* TqelCustomMemTable::AddIndex2(const std::string& Name, const std::string& Fields,
                                         TqelMemTableCompareOptions Options, TUpdateStatusSet AUpdateStatus)
{
    // Here the definition options are derived from the compare options instead.
    return AddIndexFromDefinition(Name, Fields, CompareOptionsToIndexOptions(Options), Options, AUpdateStatus,
                                  nullptr);
}

TqelIndex* TqelCustomMemTable::AddFilteredIndex(const std::string& Name, const std::string& Fields,
                                                TIndexOptions Options, TUpdateStatusSet AUpdateStatus,
                                                const std::string& Filter, TFilterOptions FilterOptions,
                                                TqelOnFilterIndex FilterFunc)
{
    // The filter bundle lives only for this call; the index takes its parser and function from it.
    const IndexFilter filter{Filter, FilterOptions, std::move(FilterFunc)};
    return AddIndexFromDefinition(Name, Fields, Options, IndexOptionsToCompareOptions(Options), AUpdateStatus,
                                  &filter);
}

TqelIndex* TqelCustomMemTable::AddFilteredIndex(const std::string& Name, const std::string& Fields,
                                                TIndexOptions Options, const std::string& Filter,
                                                TFilterOptions FilterOptions, TqelOnFilterIndex FilterFunc)
{
    // The default update status is supplied for callers that give none.
    return AddFilteredIndex(Name, Fields, Options, qelDefaultIndexUpdateStatus, Filter, FilterOptions,
                            std::move(FilterFunc));
}

TqelIndex* TqelCustomMemTable::AddFilteredIndex2(const std::string& Name, const std::string& Fields,
                                                 TqelMemTableCompareOptions Options, TUpdateStatusSet AUpdateStatus,
                                                 const std::string& Filter, TFilterOptions FilterOptions,
                                                 TqelOnFilterIndex FilterFunc)
{
    const IndexFilter filter{Filter, FilterOptions, std::move(FilterFunc)};
    return AddIndexFromDefinition(Name, Fields, CompareOptionsToIndexOptions(Options), Options, AUpdateStatus,
                                  &filter);
}

TqelIndex* TqelCustomMemTable::AddFilteredIndex2(const std::string& Name, const std::string& Fields,
                                                 TqelMemTableCompareOptions Options, const std::string& Filter,
                                                 TFilterOptions FilterOptions, TqelOnFilterIndex FilterFunc)
{
    return AddFilteredIndex2(Name, Fields, Options, qelDefaultIndexUpdateStatus, Filter, FilterOptions,
                             std::move(FilterFunc));
}

void TqelCustomMemTable::DeleteIndex(const std::string& Name)
{
    const int position = IndexDefs().IndexOf(Name);
    // An unknown name frees nothing, yet the definitions are still marked updated.
    if (position >= 0) {
        IndexDefs().Delete(position);
        UpdateIndexes();
    }
    IndexDefs().SetUpdated(true);
}

// --- sorting ------------------------------------------------------------------------------

void TqelCustomMemTable::Sort(TqelMemTableCompareOptions Options)
{
    if (!Active())
        return;
    // The table re-sorts on FSortFields with the given options.
    SortBy(FSortFields, Options);
}

void TqelCustomMemTable::SortOn(const std::string& FieldNames, TqelMemTableCompareOptions Options)
{
    if (!Active())
        return;
    // FSortedOn is stored before CheckBrowseMode can throw, so a failed sort still records the
    // requested fields.
    FSortedOn = FieldNames;
    CheckBrowseMode();
    // With no current index, dropping the old sort index does not move the
    // cursor, and whatever fails below ends on the row-order index.
    MakeCurrentIndex(nullptr);
    SortBy(FieldNames, Options);
}

void TqelCustomMemTable::SortBy(const std::string& FieldNames, TqelMemTableCompareOptions Options)
{
    try {
        CheckBrowseMode();
        if (FSortIndex != nullptr) {
            // The old sort index goes first. If it was current, IndexFreed moves the table to its
            // base.
            FIndexes->DeleteIndex(FSortIndex);
            FSortIndex = nullptr;
        }
        if (!IsBlank(FieldNames)) {
            // During master/detail, sorting builds on the detail index so that only detail rows
            // are sorted; otherwise it builds on row order.
            TqelIndex* base = IsMasterDetailActive() && FDetailIndex != nullptr ? FDetailIndex
                                                                                : FIndexes->RowOrderIndex();
            FSortIndex = FIndexes->AddIndex(std::make_unique<TqelIndex>(base, std::string(qelSortIndexName), this,
                                                                        FieldNames, Options, mtitSorted));
            try {
                FSortIndex->Rebuild();
            } catch (...) {
                FIndexes->DeleteIndex(FSortIndex);
                throw;
            }
        }
        // A null FSortIndex, left by blank field names, switches to row order.
        SwitchToIndex(FSortIndex);
    } catch (...) {
        // If the failure left no current index (SortOn clears it), row order becomes current
        // before the exception is rethrown.
        if (FCurIndex == nullptr)
            SwitchToIndex(nullptr);
        throw;
    }
    if (FCurIndex == nullptr)
        SwitchToIndex(nullptr);
}

// --- the grouping index ----------------------------------------------------------------------

void TqelCustomMemTable::BuildGroupIndex(const std::string& FieldNames)
{
    // A second grouping replaces the first; the new one is based on the current index, whose order
    // breaks ties.
    if (FGroupIndex != nullptr)
        DropGroupIndex();
    FGroupIndex = FIndexes->AddIndex(std::make_unique<TqelIndex>(
        FCurIndex, std::string(qelGroupIndexName), this, FieldNames, TqelMemTableCompareOptions{}, mtitSorted));
    // Only an owned group index is deleted by DropGroupIndex; otherwise it is only forgotten.
    FGroupIndexOwned = true;
    try {
        FGroupIndex->Rebuild();
    } catch (...) {
        DropGroupIndex();
        throw;
    }
}

void TqelCustomMemTable::DropGroupIndex()
{
    if (FGroupIndex == nullptr)
        return;
    if (FGroupIndexOwned)
        FIndexes->DeleteIndex(FGroupIndex);
    FGroupIndex = nullptr;
    FGroupIndexOwned = false;
    // Dropping the grouping sends an open table back to its first row.
    if (Active())
        First();
}

// --- an index is freed ----------------------------------------------------------------------

void TqelCustomMemTable::IndexFreed(TqelIndex* AIndex)
{
    // Once the index set is gone, there is nothing left to update.
    if (FIndexes == nullptr)
        return;
    const TqelLockGuard lock(*FCommon);
    if (AIndex == FIndexes->RowOrderIndex()) {
        // Losing the row-order index leaves no current index.
        MakeCurrentIndex(nullptr);
    } else if (FCurIndex != nullptr && FCurIndex->IsDependingOn(AIndex)) {
        const int recordID = ActiveRecordID();
        // A dependant current index gives way to the base of the freed index, or to row order when
        // it has none.
        TqelIndex* successor = AIndex->Base() != nullptr ? AIndex->Base() : FIndexes->RowOrderIndex();
        MakeCurrentIndex(successor);
        if (successor == FIndexes->RowOrderIndex()) {
            FIndexFieldNames.clear();
            FIndexName.clear();
        } else {
            FIndexFieldNames = successor->IndexFields();
            FIndexName = successor->Name();
        }
        // FRecNo is clamped as in SwitchToIndex, and becomes -1 when the successor is empty.
        FRecNo = std::min(FRecNo, CurIndexCount() - 1);
        // The cursor follows its record only in dsBrowse; otherwise FRecNo keeps the clamped
        // value.
        if (Active() && State() == dsBrowse)
            GotoPosition(VisiblePosition(recordID));
    }
    // Each special pointer that names the freed index is cleared, so none of them dangles.
    for (TqelIndex** special : {&FSortIndex, &FDetailIndex, &FRangeIndex, &FGroupIndex})
        if (*special == AIndex)
            *special = nullptr;
    // The index is already being destroyed by its owner, so the set only lets go of it.
    FIndexes->RemoveIndex(AIndex);
}

} // namespace lark::engine
