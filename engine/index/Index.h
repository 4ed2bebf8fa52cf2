#pragma once
// Indexes: one ordering of a table's records (TqelIndex) and the set of a
// table's indexes with their upkeep on every record change (TqelIndexes).

#include "engine/core/Common.h"
#include "engine/core/Enums.h"
#include "engine/core/Events.h"
#include "engine/index/FieldList.h"
#include "engine/index/KeyPrefix.h"
#include "engine/index/ReferenceList.h"
#include "engine/qelMemTypes.h"
#include "platform/db/DB.h"

#include <absl/container/flat_hash_map.h>
#include <absl/container/flat_hash_set.h>
#include <absl/container/inlined_vector.h>
#include <absl/functional/function_ref.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lark::engine {

class TqelCommon;
class TqelCustomMemTable;
class TqelExprParser;
class TqelIndex;
class TqelIndexes;

// The stored records of an index, in index order.
using TqelReferenceList = detail::ChunkedList<TqelRecord*>;
// Records by address: those a store operation releases, say.
using TqelRecordSet = absl::flat_hash_set<const TqelRecord*>;

// What a change of update states in bulk can do to an index's listing:
// nothing, take records out, or take records out and in.
enum class TqelListingChange { None, Drops, Adds };

// The framework's index options and the engine's, both ways (ixUnique,
// ixDescending, ixCaseInsensitive and ixNonMaintained have counterparts; the
// rest are dropped).
TqelMemTableCompareOptions IndexOptionsToCompareOptions(db::TIndexOptions Options);
db::TIndexOptions CompareOptionsToIndexOptions(TqelMemTableCompareOptions Options);

// One ordering of the records of a table: references to records held by the
// store, in the order of its field list (sorted) or in placement order (the
// row-order index). It may be limited by range keys, filters and update
// status, and may be built on a base index whose records it takes as source.
//
// Owns: its reference list (which only points at stored records), its field
// list, copies of its range keys, its filter parser and its dependants (the
// indexes built on it). The table's index set owns it as well: whichever frees
// it first, the destructor takes it out of the other (see TqelIndexes).
// Thread safety: Load, ReSort, Rebuild, Search, SearchRecord and
// SearchRecordID take the store's lock; everything else expects the caller
// to hold it.
// Invariants:
//   1. every reference is a record held by the store, never nullptr;
//   2. when IsOrdered(), consecutive references compare non-decreasing under
//      CompareRecords without tie-break (upkeep may leave equal keys in any
//      order);
//   3. the row-order index is never IsOrdered().
class TqelIndex {
public:
    // Unsupported field type: EMemTableError "TqelIndex.Create:  Datatype %d
    // not supported."; errors of the field-name grammar propagate. A failed
    // construction leaves the index registered nowhere.
    TqelIndex(TqelIndex* ABase, std::string Name, TqelCustomMemTable* ADataSet, std::string_view Fields,
              TqelMemTableCompareOptions Options, TqelIndexType IndexType);
    TqelIndex(TqelIndex* ABase, const db::TIndexDef& IndexDef, TqelCustomMemTable* ADataSet);
    virtual ~TqelIndex();
    TqelIndex(const TqelIndex&) = delete;
    TqelIndex& operator=(const TqelIndex&) = delete;

    // Finds a key. FieldList nullptr means the index's own list. Index is the
    // position found (or where the key belongs); returns the last comparison.
    int Search(const TqelFieldList* FieldList, const TqelRecord* KeyRecord, TqelSearchType SearchType,
               bool PrimaryOnly, bool RespectFilter, int& Index, bool& Found);
    // Position of this very record (same RecordID), -1 when absent; returns 0.
    int SearchRecord(const TqelRecord* KeyRecord, int& Index, bool PrimaryOnly, bool RespectFilter);
    // Position of the record with this RecordID, -1 when absent.
    int SearchRecordID(int RecordID, int& Index);
    // Row order only: position of the stored record with ARecord's RecordID
    // found through the row keys in O(log n); -1 when the keys do not lead to
    // it (the caller then searches another way).
    int RowKeyPosition(const TqelRecord* ARecord) const;
    // Row order only: where a record that comes back (an undone or rolled
    // back delete) belongs: before the first record whose row key is not
    // below its own, so that it returns to the place it left.
    int RowKeyPlace(const TqelRecord* ARecord) const;
    // Row order only: gives the record at Position a row key between its
    // neighbours' (spreading the keys of the records around it when there is
    // no room), or every record one when Position is -1.
    void KeyRows(int Position = -1);
    // True when AIndex is this index or lies on its chain of bases.
    bool IsDependingOn(const TqelIndex* AIndex) const;

    // Empties the list; the index is then dirty.
    void Clear();
    void Load();
    // Sorts and, for a unique index, raises EMemTableDupKey at the first
    // duplicate (two nulls are not duplicates here).
    void ReSort();
    void Rebuild();
    void RebuildDepending();
    // Takes the Released records (about to be freed) out of the list; every
    // other entry keeps its place.
    void DropReleased(const TqelRecordSet& Released);
    // After update states changed in bulk (a rollback, a checkpoint): drops
    // the records the index no longer lists and, for Adds, takes in the
    // records it lists now. The row order keeps every other record where it
    // stands and puts those back at the places of their row keys; any other
    // index is rebuilt for that. A dirty index is left to its rebuild.
    void FollowStates(TqelListingChange Change);

    // Key comparison with the optional tie-break between equal keys.
    int CompareRecords(const TqelFieldList& FieldList, const TqelRecord* KeyRecord, const TqelRecord* ARecord,
                       bool PrimaryOnly, bool TieBreak = false, bool Partial = false,
                       bool NullsUnequal = false) const;
    // The tie rule between records whose keys compare equal: a record not yet
    // placed in an index sorts before a placed one, two unplaced ones by
    // RecordID; reversed when the first field is descending.
    static int CompareTies(const TqelFieldList& FieldList, const TqelRecord* KeyRecord, const TqelRecord* ARecord);
    // Range and filter test of a record.
    bool AcceptRecord(TqelRecord* ARecord, bool CheckRange);
    // Whether the index lists records in Status (deleted records only while
    // the store keeps versions).
    bool ListsStatus(db::TUpdateStatus Status) const;
    // Whether a rebuild would list ARecord: its update state, then its range
    // and filters.
    bool Lists(TqelRecord* ARecord) { return ListsStatus(ARecord->UpdateStatus) && AcceptRecord(ARecord, true); }

    // ---- Properties -----------------------------------------------------------
    TqelIndexes& DependantIndexes() const { return *FDependantIndexes; }
    const TqelReferenceList& References() const { return FReferences; }
    // Puts ARecord at Position (0 when negative, the end when past it) and
    // returns the position it took. Image holds the values the index orders
    // the record by (the record itself, or the edit it is about to take).
    int PlaceReference(int Position, TqelRecord* ARecord, const TqelRecord* Image);
    TqelRecord* RemoveReference(int Position);
    int Count() const { return FReferences.Count(); }
    const std::string& Name() const { return FName; }
    TqelCustomMemTable* Dataset() const { return FDataSet; }
    const std::string& IndexFields() const { return FIndexFields; }
    TqelFieldList& IndexFieldList() const { return *FIndexFieldList; }
    TqelMemTableCompareOptions IndexOptions() const { return FIndexOptions; }
    const TqelRecord* RangeStartKey() const { return FRangeStartKey.get(); }
    void SetRangeStartKey(const TqelRecord* Value);
    const TqelRecord* RangeEndKey() const { return FRangeEndKey.get(); }
    void SetRangeEndKey(const TqelRecord* Value);
    bool IsSorted() const { return FSorted; }
    void SetSorted(bool Value) { FSorted = Value; }
    bool IsDirty() const { return FDirty; }
    // Upkeep could not follow a change: rebuilt when next enabled or rebuilt.
    void MarkDirty()
    {
        FSorted = false;
        FDirty = true;
    }
    TqelIndexType IndexType() const { return FType; }
    bool IsRowOrder() const { return FRowOrder; }
    void SetRowOrder(bool Value) { FRowOrder = Value; }
    bool IsFiltered() const { return FIsFiltered; }
    void SetIsFiltered(bool Value) { FIsFiltered = Value; }
    bool IsRange() const { return FIsRange; }
    bool Enabled() const { return FEnabled; }
    // Enabling a dirty index rebuilds it at once.
    void SetEnabled(bool Value);
    db::TUpdateStatusSet UpdateStatus() const { return FUpdateStatus; }
    void SetUpdateStatus(db::TUpdateStatusSet Value) { FUpdateStatus = Value; }
    TqelIndex* Base() const { return FBaseIndex; }
    bool IsOrdered() const { return FSorted && !FDirty; }
    bool IsFullScope() const { return !(FDirty || FIsFiltered || FIsRange); }
    // Whether the index holds every record View holds: neither it nor a base
    // between it and View (or the row order) filters records, bounds them by
    // a range or leaves out an update state View keeps.
    bool ListsEveryRecordOf(const TqelIndex& View) const;
    bool BeingFreed() const { return FBeingFreed; }
    // The filter expression of the index (built by the filter code), or none.
    const std::shared_ptr<TqelExprParser>& FilterParser() const { return FFilterParser; }
    void SetFilterParser(std::shared_ptr<TqelExprParser> Value) { FFilterParser = std::move(Value); }
    const TqelOnFilterIndex& FilterFunc() const { return FFilterFunc; }
    void SetFilterFunc(TqelOnFilterIndex Value) { FFilterFunc = std::move(Value); }

private:
    friend class TqelIndexes; // scans the current index directly

    // Range keys are released by the store that made them.
    struct RecordDeleter {
        TqelCommon* store;
        void operator()(TqelRecord* record) const;
    };
    using OwnedRecord = std::unique_ptr<TqelRecord, RecordDeleter>;

    void Construct(TqelIndex* ABase, std::string_view Fields, bool AppendBaseFields);
    // Drops every entry Keep refuses; the others keep their order and keys.
    // Keep may raise: the list is then as it was.
    void KeepOnly(absl::FunctionRef<bool(TqelRecord*)> Keep);
    // Row order: takes in the store's records it lists but does not hold, at
    // the places of their row keys.
    void TakeBackByRowKeys();
    void SetRangeKey(OwnedRecord& Slot, const TqelRecord* Value);

    // Searching (Search and SearchRecord run these under the lock).
    int BinarySearch(const TqelFieldList& FieldList, int Lo, int Hi, const TqelRecord* KeyRecord,
                     TqelSearchType SearchType, bool PrimaryOnly, bool RespectFilter, int& Index, bool& Found);
    // The positions [Lo, Hi] narrowed to the records whose kept key bytes
    // equal KeyRecord's, confirmed by full comparisons with the neighbours
    // of the window unless the key bytes are whole keys (the one above gives
    // AboveResult, below 0; 0 when the window ends at Hi). False, nothing
    // narrowed, when the keys cannot speak for this search; keys found out
    // of order are dropped.
    bool NarrowByKeys(const TqelFieldList& FieldList, bool PrimaryOnly, const TqelRecord* KeyRecord, int& Lo,
                      int& Hi, int& AboveResult);
    bool KeysKept() const { return FKeyEncoder != nullptr && FReferences.KeysKept(); }
    // Starts keeping keys for a sorted index (from Keys when given, position
    // for position, else made from the records); drops them when a record's
    // key cannot be made.
    void KeepKeys(std::vector<std::uint64_t>* Keys);
    void DropKeys();
    // The key bytes the index keeps for a record with Image's values; false
    // when they cannot be made.
    bool KeyOf(const TqelRecord* Image, std::uint64_t& Key) const;
    int FindFirstEqual(const TqelFieldList& FieldList, const TqelRecord* KeyRecord, bool PrimaryOnly, int Lo,
                       int Mid) const;
    int FindLastEqual(const TqelFieldList& FieldList, const TqelRecord* KeyRecord, bool PrimaryOnly, int Mid,
                      int Hi) const;
    int SequentialSearch(const TqelFieldList& FieldList, int Lo, int Hi, const TqelRecord* KeyRecord,
                         TqelSearchType SearchType, bool PrimaryOnly, bool RespectFilter, bool StopEarly, int& Index,
                         bool& Found);
    int SequentialSearchRecordID(int Lo, int Hi, int RecordID) const;
    // Row keys: the records carry the key of the row order of the table that
    // owns the store; every other table's row order keeps its own beside it.
    bool KeysInRecords() const;
    std::uint64_t RowKeyOf(const TqelRecord* ARecord) const;
    // Gives the records at First..Last the keys Start + Step, Start + 2 Step...
    void SpreadRowKeys(int First, int Last, std::uint64_t Start, std::uint64_t Step);
    int BinarySearchRecordID(int RecordID, bool Descending) const;
    void RecalcIfNeeded(TqelRecord* ARecord) const;
    void ReportSearchProgress(int Position, int Lo, int Hi) const;

    // Sorting.
    // Sorts Items; fills Keys with each sorted record's key bytes when the
    // records were sorted by them (Keys is left empty otherwise).
    void SortByKey(std::vector<TqelRecord*>& Items, std::vector<std::uint64_t>& Keys) const;
    void SortRange(std::vector<TqelRecord*>& Items, int Lo, int Hi) const;
    void QuickSort(std::vector<TqelRecord*>& Items, int Lo, int Hi) const;
    void InsertionSort(std::vector<TqelRecord*>& Items, int Lo, int Hi) const;
    bool Greater(const TqelRecord* A, const TqelRecord* B) const;

    bool FBeingFreed = false;
    std::unique_ptr<TqelIndexes> FDependantIndexes;
    // A sorted index keeps beside each reference the first eight bytes of
    // the record's abbreviated key, so that a search narrows to the records
    // with the searched key's bytes without reading a record. Unless the
    // bytes are whole keys, every use is confirmed by full comparisons; the
    // keys are dropped whenever one cannot be made.
    TqelReferenceList FReferences;
    // The row keys of an attached table's row order, by record (entries of
    // records no longer listed are left until the keys are made again).
    absl::flat_hash_map<const TqelRecord*, std::uint64_t> FRowKeys;
    std::unique_ptr<TqelKeyPrefix> FKeyEncoder; // nullptr while no keys are kept
    std::string FName;
    TqelCustomMemTable* FDataSet; // not owned
    std::string FIndexFields;
    std::unique_ptr<TqelFieldList> FIndexFieldList;
    TqelMemTableCompareOptions FIndexOptions;
    OwnedRecord FRangeStartKey;
    OwnedRecord FRangeEndKey;
    bool FSorted = false;
    bool FDirty = false;
    TqelIndexType FType = mtitSorted;
    bool FRowOrder = false;
    bool FIsFiltered = false;
    bool FIsRange = false;
    bool FEnabled = true;
    db::TUpdateStatusSet FUpdateStatus{db::usUnmodified, db::usModified, db::usInserted};
    std::shared_ptr<TqelExprParser> FFilterParser; // the filter code builds it; shared_ptr: its type is opaque here
    TqelOnFilterIndex FFilterFunc;
    TqelIndex* FBaseIndex = nullptr; // not owned; nullptr when none
};

// One index's part of a record change, worked out before anything changes.
struct TqelIndexChange {
    TqelIndex* Index = nullptr;
    bool MarkDirty = false;      // upkeep cannot follow: rebuilt later
    bool KeepsPlace = false;     // an edit that leaves the key as it was
    int RemoveAt = -1;           // position of the record to take out, -1 none
    bool Inserts = false;        // place Record at InsertAt (clamped to the list)
    int InsertAt = 0;
    TqelRecord* Record = nullptr; // the record placed (or kept)
    const TqelRecord* Image = nullptr; // the values Record is placed by
    bool IsCurrent = false;
    bool ReposAtRemoval = false; // the cursor follows the removal (deletes)
    bool Edits = false;          // Record takes its new values after upkeep
    bool KeepsRowKey = false;    // a row order takes Record back at the place of its own row key
};

// The parts of one change for a table's indexes; a table with a few indexes
// plans the change of one record without allocating.
using TqelIndexChanges = absl::InlinedVector<TqelIndexChange, 4>;

// The indexes of one table (or, without a table, the dependants of one index),
// by name and in order of addition, and their upkeep on record changes.
//
// Owns: its indexes. An index may also be owned by its base's set of
// dependants; whichever set frees it first, the index's destructor takes it
// out of the other, so each index is destroyed exactly once.
// Thread safety: the caller holds the store's lock for ReflectToIndexes and
// CheckRecordUniqueness; the searches take it themselves.
// Invariants:
//   1. the row-order index, when set, is also an entry;
//   2. no entry is nullptr; names need not be unique (lookups find the first).
class TqelIndexes {
public:
    explicit TqelIndexes(TqelCustomMemTable* ADataSet);
    virtual ~TqelIndexes();
    TqelIndexes(const TqelIndexes&) = delete;
    TqelIndexes& operator=(const TqelIndexes&) = delete;

    // Called while an index is being freed elsewhere: drops its entry (also
    // during Clear, so that no entry outlives its index).
    virtual void RemoveIndex(TqelIndex* Index);

    // Frees every index but the row-order index, which it empties.
    void Clear();
    int Count() const { return static_cast<int>(FIndexes.size()); }
    // Creates an index from the definition on the row-order index.
    // EMemTableError "Missing Name or FieldNames in IndexDef!" without fields.
    TqelIndex* Add(const db::TIndexDef& IndexDef);
    TqelIndex* AddIndex(std::unique_ptr<TqelIndex> Index);
    void DeleteIndex(TqelIndex* Index);
    void Delete(std::string_view IndexName);
    TqelIndex* Get(std::string_view IndexName) const;
    TqelIndex* GetIndex(int Ordinal) const;
    TqelIndex* GetByFieldNames(std::string_view FieldNames) const;
    void Empty(std::string_view IndexName);
    void EmptyAll();
    // Nothing on a closed table. An unknown name on an open one raises
    // EMemTableInvalidLocale "Invalid locale.": callers handle that class here.
    void ReBuild(std::string_view IndexName);
    void ReBuildAll();
    void MarkAllDirty();
    // Takes the Released records (about to be freed) out of every index.
    void DropReleased(const TqelRecordSet& Released);
    // After update states changed in bulk: every index follows
    // (TqelIndex::FollowStates) as ChangeOf tells for it.
    void FollowStates(absl::FunctionRef<TqelListingChange(const TqelIndex&)> ChangeOf);

    TqelIndex* RowOrderIndex() const { return FRowOrderIndex; }
    void SetRowOrderIndex(TqelIndex* Value) { FRowOrderIndex = Value; }
    TqelCustomMemTable* DataSet() const { return FDataSet; }

    // Finds the records that match the key in what the table's current index
    // shows (its range, master/detail link and filters, and the table's
    // filter when RespectFilter): the first of them in the current order (the
    // last for mtstLast). Searches through an ordered index on the key fields
    // that lists every record the current index does (creating an
    // "__MT__AUTO_" one when AutoAddIdx allows), else scans the current index.
    // Index is a position in the current index; returns 0 when found.
    int Search(const TqelFieldList& FieldList, const TqelRecord* KeyRecord, TqelSearchType SearchType,
               bool PrimaryOnly, bool RespectFilter, bool AutoAddIdx, int& Index, bool& Found);
    // EMemTableDupKey "<index name> : Duplicate index value. Operation aborted."
    // when ARecord's key is taken in a unique index by another record than
    // ActualRecord (the stored record being edited, nullptr for a new one).
    void CheckRecordUniqueness(const TqelRecord* ARecord, const TqelRecord* ActualRecord);
    // Follows one record change in every index: either every index takes
    // the change or, when a filter or a comparison raises, none does.
    // REQUIRES: the store's lock.
    void ReflectToIndexes(TqelIndexUpdateHow How, TqelRecord* OldRecord, TqelRecord* NewRecord, int RecordPos,
                          bool DontVersion);
    // The two halves of ReflectToIndexes, for a change that spans the tables
    // of a store: PlanReflect works out every index's part and raises what
    // filters and comparisons raise, changing nothing; ApplyReflect then
    // carries the plan out and cannot fail short of memory exhaustion.
    // What an index holds after upkeep is what a rebuild would give it: the
    // record's own update state decides its membership.
    void PlanReflect(TqelIndexUpdateHow How, TqelRecord* OldRecord, TqelRecord* NewRecord, int RecordPos,
                     bool DontVersion, TqelIndexChanges& Changes);
    void ApplyReflect(const TqelIndexChanges& Changes);

private:
    struct Entry {
        std::string name;
        std::unique_ptr<TqelIndex> index;
    };

    // The set is walked by the upkeep of every table of the store, so it
    // changes only under the store's lock (none while the table has no store).
    std::optional<TqelLockGuard> LockStore() const;
    // Takes the entry of Index out of the list; an empty pointer when absent.
    std::unique_ptr<TqelIndex> Detach(const TqelIndex* Index);
    // An ordered index on the key fields (with their case rule) that lists
    // every record of View: View itself when it is one, else the newest.
    TqelIndex* IndexOrderedByKey(const TqelFieldList& FieldList, const TqelIndex& View) const;
    TqelIndex* AddAutoIndex(const TqelFieldList& FieldList, TqelIndex* Base);
    // The position in View of the first (Last: the last) record in View's
    // order that matches the key and passes the filter, -1 when none.
    int SearchThroughOrderedIndex(TqelIndex& Ordered, TqelIndex& View, const TqelFieldList& FieldList,
                                  const TqelRecord* KeyRecord, bool Last, bool PrimaryOnly, bool RespectFilter);

    void PlanInsert(TqelIndexChange& Change, bool IsRowOrder, TqelIndexUpdateHow How, TqelRecord* NewRecord,
                    int RecordPos);
    void PlanEdit(TqelIndexChange& Change, TqelRecord* OldRecord, TqelRecord* NewRecord, int RecordPos);
    void PlanRowOrderEdit(TqelIndexChange& Change, TqelRecord* OldRecord, TqelRecord* NewRecord, int RecordPos);
    void PlanDelete(TqelIndexChange& Change, bool IsRowOrder, TqelRecord* OldRecord, int RecordPos,
                    bool DontVersion);

    std::vector<Entry> FIndexes;
    TqelIndex* FRowOrderIndex = nullptr; // an entry; nullptr in a set of dependants
    TqelCustomMemTable* FDataSet;        // not owned; nullptr in a set of dependants
};

} // namespace lark::engine
