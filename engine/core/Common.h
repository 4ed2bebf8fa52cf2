#pragma once
// TqelCommon: the record store shared by a table and the tables attached to it.
//
// Owns: every stored record (and, through each, its chain of older versions),
// the record and free-slot lists, the record layout (per-field offsets and
// flags), the identifier counters and the group's lock. It does not own the
// tables in its attachment slots; the owner table owns the store.
//
// Record layout (data area of every record, areas in this order):
//   fixed field slots      indicator byte + value bytes, in field-definition order
//   calculated area        at StartCalculated, CalcRecordSize bytes
//   bookmark area          at StartBookmarks, AttachMaxCount x qelBookmarkSize
//   var-length slots       at StartVarLength, qelVarLengthSlotSize per field
//
// Thread safety: every operation that reads or changes records takes the
// group's re-entrant lock (unless Standalone); take it with TqelLockGuard.
// Invariants:
//   1. for every stored record r, Records()[r.RecordID] == r;
//   2. the slot numbers in the free-slot list are the nil entries of Records();
//   3. the next new slot number equals Records().size() (unless an application
//      assigns RecordID);
//   4. every record and record buffer of the store's tables is a block of
//      the store's record pool, sized by the current layout.

#include "engine/core/Enums.h"
#include "engine/core/LargeBlocks.h"
#include "engine/core/RecordPool.h"
#include "engine/core/StoreLock.h"
#include "engine/qelMemTypes.h"
#include "platform/db/DataSet.h"

#include <absl/functional/function_ref.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace lark::engine {

class TqelCustomMemTable;
class TqelIndex;
enum class TqelListingChange;
class TqelFieldList;

// A bookmark slot of a record and a bookmark: record pointer, then 4 bytes
// (the bookmark flag in a slot, the data identifier in a bookmark), then the
// record's unique number.
inline constexpr int qelBookmarkPointerSize = static_cast<int>(sizeof(void*));
inline constexpr int qelBookmarkSize = qelBookmarkPointerSize + 8;

// The most attachment slots a store takes. Every record reserves a bookmark
// slot per attachment slot, so the count sizes every record; it is read from
// stored forms as well as set by code, and is checked before anything is sized
// by it.
inline constexpr int qelMaxAttachCount = 1024;

// Field flags kept by the store, one byte per field.
inline constexpr std::uint8_t qelFieldVarLength = 0x01;
inline constexpr std::uint8_t qelFieldCompressed = 0x02;
inline constexpr std::uint8_t qelFieldModified = 0x10;

// Field type sets.
using db::TFieldTypes;
extern const TFieldTypes qelSupportedFieldTypes;
extern const TFieldTypes qelVarLengthCandidateTypes;
extern const TFieldTypes qelBlobFieldTypes;
extern const TFieldTypes qelStringFieldTypes;
extern const TFieldTypes qelIndexableFieldTypes;

// Definition sizes over this are var-length in the balanced and small modes.
inline constexpr int qelVarLengthThreshold = 12;

// The store's record slots, indexed by record number.
using TqelRecordSlots = std::vector<TqelRecord*, LargeBlockAllocator<TqelRecord*>>;

class TqelCommon {
public:
    explicit TqelCommon(TqelCustomMemTable* AOwner);
    // Closes and detaches the tables still attached and frees the records
    // left (closing the owner empties the store; a close that raised does not).
    ~TqelCommon();
    TqelCommon(const TqelCommon&) = delete;
    TqelCommon& operator=(const TqelCommon&) = delete;

    // Enter and leave the group's critical section; Lock takes nothing when
    // Standalone. Unlock leaves one entry a Lock of the calling thread made,
    // whatever Standalone says by then, and nothing when there is none.
    void Lock();
    void Unlock();
    // Whether the calling thread may read and change the store's records and
    // every index over them: it holds the lock, or the store is Standalone.
    bool AccessibleToCaller() const { return FStandalone || FLock.HeldByCaller(); }

    // --- record layout -----------------------------------------------------
    // Computes the layout from the owner's flat list of field definitions
    // (children of ADT and array fields included, in field-number order).
    // AFieldCount is that list's count. REQUIRES: the owner's field objects
    // are bound (OnSetupField receives them).
    void LayoutRecord(int AFieldCount);
    // Raises the layout's error for the first definition of the flat list of
    // a type the store cannot hold.
    static void CheckFieldDefsSupported(const db::TFieldDefList& Definitions);
    // Raises a clear error for a definition (children included) whose size,
    // element count or share of the record is beyond what a table can hold.
    // Runs before anything is sized by the definitions, the flat list included.
    static void CheckFieldDefLimits(db::TFieldDefs& Defs);
    static int GetFieldSize(db::TFieldType FieldType, int Size);
    bool GetFieldIsVarLength(db::TFieldType FieldType, int Size) const;
    int GetFieldDataOffset(const db::TField* Field) const;
    // Address of the field's slot (its indicator byte) in the record; nullptr
    // when the record or its data area is nil.
    std::uint8_t* GetFieldPointer(const TqelRecord* ARecord, const db::TField* Field) const;

    int FieldCount() const { return FFieldCount; }
    // Flags of field index i (FieldNo - 1); 0 outside the laid-out fields.
    std::uint8_t FieldFlags(int i) const;
    bool IsVarLengthField(const db::TField* Field) const;
    bool IsCompressedField(const db::TField* Field) const;
    int FixedRecordSize() const { return FFixedRecordSize; }
    int TotalRecordSize() const { return FTotalRecordSize; }
    int DataRecordSize() const { return FDataRecordSize; }
    int CalcRecordSize() const { return FCalcRecordSize; }
    int VarLengthRecordSize() const { return FVarLengthRecordSize; }
    int StartCalculated() const { return FStartCalculated; }
    int StartBookmarks() const { return FStartBookmarks; }
    int StartVarLength() const { return FStartVarLength; }
    int VarLengthCount() const { return FVarLengthCount; }
    int BookmarkArraySize() const { return FBookmarkArraySize; }

    // --- records -----------------------------------------------------------
    TqelRecord* _InternalAllocRecord();
    // Record buffers are freed with both flags false; stored records with both true.
    void _InternalFreeRecord(TqelRecord* ARecord, bool FreeVarLengths, bool FreeVersions);
    void ResetRecord(TqelRecord* ARecord) const;
    void CopyRecordContents(const TqelRecord* Source, TqelRecord* Dest) const;
    // Starts loading a record's header and fixed data into the cache, for a
    // loop that reaches it a few steps on through records scattered over
    // the store.
    void PrefetchRecord(const TqelRecord* ARecord) const;
    TqelRecord* DuplicateRecord(const TqelRecord* Source, bool WithVarLengths);
    void CopyVarLengths(const TqelRecord* Source, TqelRecord* Dest);
    void CopyVarLengthField(const TqelRecord* Source, TqelRecord* Dest, const db::TField* Field);
    void ReleaseVarLengths(TqelRecord* ARecord);
    void MoveRecordData(TqelRecord* Source, TqelRecord* Dest);
    // Takes a stored record out of its slot and frees it with its versions.
    void FreeStoredRecord(TqelRecord* ARecord);

    // Default compression hooks: Compress shortens text to its used length,
    // Decompress returns the bytes unchanged. Both return Buffer itself.
    const std::uint8_t* CompressFieldBuffer(const db::TField* Field, const std::uint8_t* Buffer, int& Size) const;
    const std::uint8_t* DecompressFieldBuffer(const db::TField* Field, const std::uint8_t* Buffer, int& Size) const;

    // Field-list comparison of a key record with a record (defined with the
    // index code). Below 0, 0 or above 0 as the key is below, equal to or
    // above the record. AMode 0..4 decides when to stop.
    int CompareRecords(const TqelFieldList& AFieldList, int AMaxFields, const TqelRecord* AKeyRecord,
                       const TqelRecord* ARecord, bool AIgnoreNullKey, bool APartial, bool ANullsUnequal,
                       std::uint8_t AMode) const;

    // --- slots and identifiers ---------------------------------------------
    // Everything of AppendRecord that can fail: EMemTableFatalError "Bookmark
    // counter is out of range. Please close and reopen table." when the
    // unique-record counter is spent, and room for one more slot. An
    // AppendRecord that follows, with no other change to the store between,
    // cannot fail.
    void PrepareAppend();
    // Places the record in a free or new slot and numbers it; refuses it
    // (the error above) when the unique-record counter is spent.
    void AppendRecord(TqelRecord* ARecord);
    // Frees the record's slot, not the record.
    void DeleteRecord(TqelRecord* ARecord);
    void PackRecords();
    void ClearRecords();
    int RecordCount() const { return static_cast<int>(FRecords.size()); }
    int DeletedRecordCount() const { return static_cast<int>(FDeletedRecords.size()); }
    int GetDeletedRecordsCount() const { return DeletedRecordCount(); }
    // Stored record in slot `id`; nullptr for a free slot or an id out of range.
    TqelRecord* StoredRecord(int id) const;
    const TqelRecordSlots& Records() const { return FRecords; }
    // True when `record` is the stored record in its slot. A pointer to a
    // freed record is answered safely: only memory of the record pool is read.
    bool HoldsRecord(const TqelRecord* record) const;
    int NewDataID();
    int DataID() const { return FDataID; }

    int RecordID() const { return FRecordID; }
    void SetRecordID(int Value);
    int UniqueRecordID() const { return FUniqueRecordID; }
    void SetUniqueRecordID(int Value);
    int DeletedCount() const { return FDeletedCount; }
    void SetDeletedCount(int Value);
    int Capacity() const;
    void SetCapacity(int Value);

    int AutoIncMin() const { return FAutoIncMin; }
    void SetAutoIncMin(int Value);
    int AutoIncMax() const { return FAutoIncMax; }
    void SetAutoIncMax(int Value);

    TqelPerformance Performance() const { return FPerformance; }
    void SetPerformance(TqelPerformance Value);

    // --- locale ------------------------------------------------------------
    int LocaleID() const;
    void SetLocaleID(int Value);
    int LanguageID() const;
    void SetLanguageID(int Value);
    int SubLanguageID() const;
    void SetSubLanguageID(int Value);
    int SortID() const;
    void SetSortID(int Value);

    // --- modified flags ----------------------------------------------------
    bool IsDataModified() const;
    void SetIsDataModified(bool Value);
    // ERangeError "Out of range (%d)" for i outside 0..FieldCount()-1.
    bool GetModifiedFlag(int i) const;
    void SetModifiedFlag(int i, bool Value);
    // SetModifiedFlag(i, true) for a caller that holds the lock and has checked i.
    void MarkFieldModified(int i) { FFieldFlags[static_cast<std::size_t>(i)] |= qelFieldModified; }
    void ClearModifiedFlags();
    bool GetRecordFieldModifiedBit(const TqelRecord* ARecord, const db::TField* Field) const;
    void SetRecordFieldModifiedBit(TqelRecord* ARecord, const db::TField* Field, bool Value);

    // --- versioning settings and transactions (engine/changes) ------------------
    TqelVersioningMode VersioningMode() const { return FVersioningMode; }
    void SetVersioningMode(TqelVersioningMode Value);
    bool EnableVersioning() const { return FEnableVersioning; }
    void SetEnableVersioning(bool Value);
    int TransactionLevel() const { return FTransactionLevel; }
    int GetTransactionLevel() const;
    void IncTransactionLevel();
    // Never below 0.
    void DecTransactionLevel();
    // Folds the innermost level into the enclosing one: every record and
    // every older version stamped with the current level takes the level
    // below. Nothing at level 0. Indexes are left to the caller.
    void Commit();
    // Undoes the innermost level: every record walks back through all its
    // states stamped with the current level (an insert of that level is
    // freed and its slot reused), then the level drops by one and
    // IsDataModified tells whether any change since the checkpoint is left.
    // The indexes of every open table follow: the row order keeps every
    // record where it stands and takes restored deletes back at the places
    // they left; the other indexes are rebuilt. Nothing at level 0.
    void Rollback();
    // One step back for the stored record with ARecord's RecordID, reflected
    // into the indexes of every open table: an insert since the checkpoint
    // leaves the store; an edited or deleted record takes its newest older
    // version in place (nothing without one), a restored delete at the place
    // in the row order it left. Nothing for nullptr or a record that is not
    // stored. EMemTableDupKey, with nothing changed, when the restored key
    // is taken in a unique index by another record.
    void Undo(const TqelRecord* ARecord);
    // Number of records kept in the store marked deleted.
    int CountDeletedRecords() const;

    // --- the group -----------------------------------------------------------
    TqelCustomMemTable* Owner() const { return FOwner; }
    // True while a table of the group holds its Lock (nested ones counted).
    bool ThreadProtected() const { return FThreadProtected.load(std::memory_order_relaxed) > 0; }
    void EnterThreadProtected() { FThreadProtected.fetch_add(1, std::memory_order_relaxed); }
    // Never below 0.
    void LeaveThreadProtected();
    bool Standalone() const { return FStandalone; }
    void SetStandalone(bool Value);
    int AttachMaxCount() const;
    void SetAttachMaxCount(int Value);
    int AttachCount() const;
    const std::vector<TqelCustomMemTable*>& AttachedTables() const { return FAttachedTables; }
    void AttachTable(TqelCustomMemTable* ATable);
    void DeAttachTable(TqelCustomMemTable* ATable);
    void DeAttachAllTables(TqelCustomMemTable* AExceptTable);

    bool IsAnyTableActive();
    void CloseTables(TqelCustomMemTable* Caller);
    void RefreshTables(TqelCustomMemTable* Caller);
    void ResyncTables();
    void EmptyTables();
    void RebuildIndexes();
    void MarkIndexesDirty();
    void ClearIndexes();
    void UpdateIndexes();
    void ReflectToIndexes(TqelCustomMemTable* Caller, TqelIndexUpdateHow How, TqelRecord* OldRecord,
                          TqelRecord* NewRecord, int RecordPos, bool DontVersion);
    // Frees records already taken out of their slots, once every index of
    // every open table has given them up.
    void FreeReleasedRecords(const std::vector<TqelRecord*>& Released);
    // After update states changed in bulk, the indexes of every open table
    // follow (TqelIndexes::FollowStates).
    void FollowStates(absl::FunctionRef<TqelListingChange(const TqelIndex&)> ChangeOf);
    // The index self-checks (IndexChecks.h) over every index of every open
    // table, for changes whose records take their values after upkeep.
    void CheckIndexOrders();

private:
    friend class TqelLockGuard;

    void EnsureFieldArrays(int n);
    void CheckUniqueCounter() const;
    // Room for one more stored record, so that placing it allocates nothing.
    void ReserveSlot();
    // First layout pass over the definition of field index n.
    void LayoutFieldDef(const db::TFieldDef& Def, int n);
    db::TField* OwnerFieldOfNumber(int FieldNo) const;
    void RecomputeLocaleID();
    // Calls visit(offset) with the slot offset of every var-length field, in
    // field order (children of ADT and array fields included).
    template <typename Visit> void ForEachVarLengthField(Visit visit) const;
    void CopyVarLengthSlot(const TqelRecord* Source, TqelRecord* Dest, int Offset);
    // Makes ARecord's newest older version its current state in place (the
    // record keeps its address, slot, unique number and row key, so indexes
    // and bookmarks keep pointing at it and the row order keeps its place);
    // the replaced state is freed.
    // REQUIRES: ARecord->PrevRecordVersion.
    void RestoreOlderVersion(TqelRecord* ARecord);

    bool FStandalone = false;
    TqelCustomMemTable* FOwner;

    // Guarded by the store lock.
    TqelRecordSlots FRecords; // owned; nil entries are free slots
    std::vector<std::int32_t> FDeletedRecords; // free slots, reused last-in first-out
    TqelRecordPool FRecordPool; // the memory of every record and buffer
    int FFieldCount = 0;
    std::vector<std::int32_t> FFieldOfs;
    std::vector<std::uint8_t> FFieldFlags;
    int FLanguageID = 0;
    int FSubLanguageID = 0;
    int FSortID = 0;
    int FDataID = -1;
    int FLocaleID = 0;
    int FBookmarkArraySize = 0;
    int FFixedRecordSize = 0;
    int FTotalRecordSize = static_cast<int>(sizeof(TqelRecord));
    int FDataRecordSize = 0;
    int FCalcRecordSize = 0;
    int FVarLengthRecordSize = 0;
    int FStartCalculated = 0;
    int FStartBookmarks = 0;
    int FStartVarLength = 0;
    int FVarLengthCount = 0;
    bool FIsDataModified = false;
    int FAutoIncMin = 0;
    int FAutoIncMax = 0;
    int FDeletedCount = 0;
    TqelPerformance FPerformance = mtpfFast;
    int FAttachMaxCount = 1;
    TqelVersioningMode FVersioningMode = mtvm1SinceCheckPoint;
    bool FEnableVersioning = false;
    int FTransactionLevel = 0;
    std::atomic<int> FThreadProtected = 0; // read by data events without the lock
    std::vector<TqelCustomMemTable*> FAttachedTables; // not owned; nil entries are free slots
    int FUniqueRecordID = 0;
    int FRecordID = 0;
    int FCapacity = 0;

    mutable TqelStoreLock FLock;
    // The entries Lock made into FLock and not yet left, and the thread that
    // made them; both change only while FLock is held. The owner is read by
    // Unlock before it knows it holds FLock, hence atomic.
    int FLockEntries = 0;
    std::atomic<std::thread::id> FLockOwner{};
};

inline int TqelCommon::GetFieldDataOffset(const db::TField* Field) const
{
    if (Field->FieldNo() < 1)
        return FStartCalculated + Field->Offset();
    return FFieldOfs[static_cast<std::size_t>(Field->FieldNo() - 1)];
}

inline std::uint8_t* TqelCommon::GetFieldPointer(const TqelRecord* ARecord, const db::TField* Field) const
{
    if (ARecord == nullptr || ARecord->Data == nullptr)
        return nullptr;
    return ARecord->Data + GetFieldDataOffset(Field);
}

inline std::uint8_t TqelCommon::FieldFlags(int i) const
{
    if (i < 0 || i >= FFieldCount || i >= static_cast<int>(FFieldFlags.size()))
        return 0;
    return FFieldFlags[static_cast<std::size_t>(i)];
}

inline void TqelCommon::PrefetchRecord(const TqelRecord* ARecord) const
{
    constexpr int CacheLine = 64;
    const auto* bytes = reinterpret_cast<const char*>(ARecord);
    const int size = static_cast<int>(sizeof(TqelRecord)) + FFixedRecordSize;
    for (int line = 0; line < size; line += CacheLine)
        __builtin_prefetch(bytes + line);
}

inline bool TqelCommon::IsVarLengthField(const db::TField* Field) const
{
    return Field->FieldNo() > 0 && (FieldFlags(Field->FieldNo() - 1) & qelFieldVarLength) != 0;
}

inline bool TqelCommon::IsCompressedField(const db::TField* Field) const
{
    return Field->FieldNo() > 0 && (FieldFlags(Field->FieldNo() - 1) & qelFieldCompressed) != 0;
}

// Holds the store's lock for a scope; takes nothing when the store is
// Standalone. The only place that enters and leaves the store's lock.
class TqelLockGuard {
public:
    explicit TqelLockGuard(const TqelCommon& common) : mutex_(common.FStandalone ? nullptr : &common.FLock)
    {
        if (mutex_ != nullptr)
            mutex_->lock();
    }
    ~TqelLockGuard()
    {
        if (mutex_ != nullptr)
            mutex_->unlock();
    }
    TqelLockGuard(const TqelLockGuard&) = delete;
    TqelLockGuard& operator=(const TqelLockGuard&) = delete;

private:
    TqelStoreLock* mutex_; // nullptr when standalone
};

} // namespace lark::engine
