#pragma once
// TqelCustomMemTable: a dataset whose records live in a shared record store
// (TqelCommon) instead of a database. TqelMemTable publishes its properties
// for form descriptions and adds nothing else.
//
// Owns: its index set, index definitions (through the dataset), field lists,
// key and filter records, the master link and, when it is not attached to
// another table, its record store. Record buffers belong to the framework
// between AllocRecordBuffer and FreeRecordBuffer.
//
// Record buffers are TqelRecord images allocated by the store. A buffer
// filled from a stored record holds the header, the fixed part and the
// indicator bytes of var-length fields but no var-length blocks: readers
// follow the buffer's RecordID to the stored record. Blocks a buffer takes
// while editing are handed over by posting and released by cancelling.
//
// Bookmark (qelBookmarkSize bytes):
//   OFFSET  SIZE           DESCRIPTION
//   0       sizeof(void*)  the stored record
//   +0      4              the store's data identifier when it was taken
//   +4      4              the record's unique number
// In a record's bookmark slot (one per table of the group, at table number x
// qelBookmarkSize) the 4 bytes after the pointer hold the bookmark flag.
//
// Thread safety: operations that read or change records, indexes or the
// cursor take the store's lock (TqelLockGuard); the framework's own
// navigation runs in the caller's thread. Engine code reads the current
// index only through CurIndexCount and CurIndexRecord, which require the
// lock (checked in builds with index checks), and walks an index only
// through WalkRecords, which holds it for the whole walk. The tables of one store may each be
// used from a thread of its own: a step that finds a record and then changes
// it holds Lock across both, and since a post or delete with
// AttachedAutoRefresh on refreshes the other tables on the posting thread,
// tables used from several threads keep it off. Invariants while open:
//   1. FCurIndex is never nil;
//   2. -1 <= FRecNo <= the current index's count.

#include "engine/core/Common.h"
#include "engine/core/Enums.h"
#include "engine/core/Errors.h"
#include "engine/core/Events.h"
#include "engine/qelMemTypes.h"
#include "platform/db/DB.h"
#include "platform/rtl/Streams.h"
#include "platform/rtl/SysUtils.h"

#include <absl/functional/function_ref.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace lark::rtl {
class TStringList;
}

namespace lark::engine {

class TqelIndex;
class TqelIndexes;
class TqelFieldList;
class TqelCustomStreamFormat;
class TqelCustomDeltaHandler;
class TqelCustomMemTable;
class TqelExprParser;

// The update states an index holds unless told otherwise.
inline constexpr db::TUpdateStatusSet qelDefaultIndexUpdateStatus{db::usUnmodified, db::usModified, db::usInserted};

// The master/detail link of a table (filled in by the filtering code).
class TqelMasterDataLink : public db::TMasterDataLink {
public:
    using db::TMasterDataLink::TMasterDataLink;

protected:
    // While the master is edited, only a change of a linking field moves the
    // detail; in dsSetKey nothing does.
    void RecordChanged(db::TField* Field) override;
};

class TqelCustomMemTable : public db::TDataSet {
public:
    explicit TqelCustomMemTable(rtl::TComponent* AOwner = nullptr);
    ~TqelCustomMemTable() override;
    std::string ClassName() const override { return "TqelCustomMemTable"; }

    // ---- Lifecycle and structure ----------------------------------------------
    void SetActive(bool Value) override;
    // Lays out a new, empty structure from the field definitions (or the data
    // fields when there are none); the table stays closed.
    void CreateTable();
    void DeleteTable();
    void EmptyTable();
    void PackTable();
    void Reset();
    void ResetAutoInc();

    // ---- Copying structure and records (engine/io/Copying.cpp) ------------------
    // Rebuilds the table's definitions (and, for a source with persistent
    // fields, its fields) from Source's; the table is left closed.
    void CreateTableAs(db::TDataSet* Source, TqelMemTableCopyTableOptions CopyOptions);
    // A field like Field for this table (nullptr for a type the engine does
    // not store); the table owns it.
    db::TField* CreateFieldAs(db::TField* Field, bool AForceAsData);
    void CopyFieldProperties(db::TField* Source, db::TField* Destination);
    void CopyFieldsProperties(db::TDataSet* Source, db::TDataSet* Destination);
    // Copies Source's current record onto Destination's current record.
    void AssignRecord(db::TDataSet* Source, db::TDataSet* Destination);

    // ---- Events and progress -----------------------------------------------
    void DisableEvents() { ++FDisableEvents; }
    void EnableEvents()
    {
        if (FDisableEvents > 0)
            --FDisableEvents;
    }
    bool EventsDisabled() const { return FDisableEvents > 0; }
    int DisableEventsCount() const { return FDisableEvents; }

    // ---- Filtering switches ----------------------------------------------------
    // Each keeps IsFiltered() current and, on an open table, returns to
    // browsing and moves to the first visible record. The filter options in
    // force are those given when the filter text was set: changing
    // FilterOptions alone takes effect with the next SetFilterText.
    void SetFiltered(bool Value) override;
    void SetFilterText(const std::string& Value) override;
    void SetOnFilterRecord(const db::TFilterRecordEvent& Handler) override;

    // ---- Cursor and identifiers ----------------------------------------------
    bool IsSequenced() override;
    void SetRecNo(int Value) override;
    bool BookmarkValid(const db::TBookmark& Bookmark) override;
    int CompareBookmarks(const db::TBookmark& Bookmark1, const db::TBookmark& Bookmark2) override;
    bool FindRecord(bool Restart, bool GoForward) override;
    void SetBlockReadSize(int Value) override;
    int RecordTag();
    void SetRecordTag(int Value);
    int RecordID();
    int UniqueRecordID();

    // ---- Field data ----------------------------------------------------------
    bool GetFieldData(db::TField* Field, db::TValueBuffer Buffer) override;
    void SetFieldData(db::TField* Field, db::TConstValueBuffer Buffer) override;
    std::unique_ptr<rtl::TStream> CreateBlobStream(db::TField* Field, db::TBlobStreamMode Mode) override;
    void CloseBlob(db::TField* Field) override;
    // The record image field access addresses in the current state (nullptr
    // when none). Engine code that walks records points
    // OverrideActiveRecordBuffer at each and restores it afterwards.
    TqelRecord* GetActiveRecord();
    TqelRecord* OverrideActiveRecordBuffer() const { return FOverrideActiveRecordBuffer; }
    void SetOverrideActiveRecordBuffer(TqelRecord* Value) { FOverrideActiveRecordBuffer = Value; }

    // ---- Modified flags and row order ------------------------------------------
    bool GetModifiedFlags(int i) const { return FCommon->GetModifiedFlag(i); }
    void SetModifiedFlags(int i, bool AValue) { FCommon->SetModifiedFlag(i, AValue); }
    bool GetRecordFieldModified(db::TField* AField, bool AAnyVersion);
    void SetRecordFieldModified(db::TField* AField, bool AValue);
    bool IsDataModified() const { return FCommon->IsDataModified(); }
    void SetIsDataModified(bool Value) { FCommon->SetIsDataModified(Value); }
    void ClearModified();
    bool MoveRecord(int Source, int Destination);
    bool CopyRecord(int Source, int Destination);
    bool MoveCurRecord(int Destination);

    // ---- Versions, transactions and checkpoints ----------------------------------
    // With versioning on, every edit and delete keeps the record's former
    // state as an older version; StartTransaction, Commit and Rollback nest
    // levels over them, Undo steps one record back, and CheckPoint forgets
    // all history. Version 0 is the record field access addresses, version n
    // the n-th older one; a number past the oldest addresses the oldest. The
    // version access operations raise EMemTableError "No current record." on
    // a closed table or when field access addresses no record.
    bool IsVersioning() const { return EnableVersioning(); }
    int DeletedCount() const { return FCommon->DeletedCount(); }
    void SetDeletedCount(int Value) { FCommon->SetDeletedCount(Value); }
    // A pending edit or insert is cancelled first; then the stored record
    // takes its state before its last change (an insert since the checkpoint
    // leaves the store). Nothing with versioning off.
    void Undo();
    // EMemTableError "Cannot checkpoint attached table." on an attached table.
    // A pending edit or insert is cancelled. On an exception the settings are
    // as before and DeletedCount counts the deleted records still kept.
    void CheckPoint(bool AForce = false, bool AMarkAsInserted = false);
    // RecordIndex is the record's slot in the store (its RecordID).
    db::TUpdateStatus CheckPointRecord(int RecordIndex, bool AForce, bool AMarkAsInserted);
    int GetVersionCount();
    // Lengthens the stored record's chain to ACount with copies of the record
    // (ADuplicateActive) or empty records; never shortens it.
    void SetVersionCount(int ACount, bool ADuplicateActive);
    rtl::Variant GetVersionFieldData(db::TField* Field, int Version);
    // An ordinary field write into the version: editing state and read-only
    // rules apply. Returns the former value.
    rtl::Variant SetVersionFieldData(db::TField* Field, int AVersion, const rtl::Variant& AValue);
    db::TUpdateStatus GetVersionStatus(int Version);
    // Counts from the stored record (version 0), not from the buffer.
    db::TUpdateStatus SetVersionStatus(int AVersion, db::TUpdateStatus AUpdateStatus);
    db::TUpdateStatus UpdateStatus() override;

    // ---- Notifications -------------------------------------------------------
    void DataEvent(db::TDataEvent Event, std::intptr_t Info) override;

    // ---- Public forwarders to the framework (stream formats, delta handler) ----
    int __CalcFieldsSize() const { return CalcFieldsSize(); }
    void __ClearBuffers() { ClearBuffers(); }
    void __ClearCalcFields(db::TRecordBuffer Buffer) { ClearCalcFields(Buffer); }
    void __GetCalcFields(db::TRecordBuffer Buffer) { GetCalcFields(Buffer); }
    void __SetBlockReadSize(int Value) { TDataSet::SetBlockReadSize(Value); }
    db::TDataSetState __SetTempState(db::TDataSetState Value) { return SetTempState(Value); }
    void __RestoreState(db::TDataSetState Value) { RestoreState(Value); }

    // ---- Saving and loading through stream formats -----------------------------
    // The ...ViaFormat forms take the format per call; the others use
    // DefaultFormat. A save needs an open table; a load opens a closed one
    // when its format can build the structure. A save to a file writes a new
    // file beside it (named after the file, this process and a counter) that
    // replaces the file in one rename once complete: a failed save leaves the
    // old file as it was; with sfSaveAppend the new file starts as a copy of
    // the old one.
    void SaveToStream(rtl::TStream& Stream);
    void SaveToStreamViaFormat(rtl::TStream& Stream, TqelCustomStreamFormat* AFormat);
    void SaveToFile(const std::string& FileName);
    void SaveToFileViaFormat(const std::string& FileName, TqelCustomStreamFormat* AFormat);
    void LoadFromStream(rtl::TStream& Stream);
    void LoadFromStreamViaFormat(rtl::TStream& Stream, TqelCustomStreamFormat* AFormat);
    void LoadFromFile(const std::string& FileName);
    void LoadFromFileViaFormat(const std::string& FileName, TqelCustomStreamFormat* AFormat);
    // The whole table as text through CommaTextFormat. Writing replaces the
    // records only when the text loads; a failed load keeps them.
    std::string CommaText();
    void SetCommaText(const std::string& Value);
    // The whole table as a variant byte array through AllDataFormat;
    // unassigned for a closed table. Writing a non-array changes nothing;
    // writing an array replaces the records only when it loads.
    rtl::Variant AllData();
    void SetAllData(const rtl::Variant& Value);
    // The persistent file: loaded after the table opens, written when it
    // closes (and on request) as SaveToFile writes a file. PersistentSaved
    // says whether the file holds the records since the last load or save;
    // SavePersistent writes nothing while it is set and no record changed.
    void SavePersistent();
    void LoadPersistent();
    bool Exists() const;
    // The "Data" property of a form description: the table's records through
    // FormFormat while the table is open and StoreDataOnForm is set.
    std::vector<std::uint8_t> FormData();
    void SetFormData(const std::vector<std::uint8_t>& Value);
    bool FormDataStored() const;

    // ---- Operations added to the dataset's virtuals, in slot order ---------------
    virtual std::unique_ptr<TqelMasterDataLink> MasterDataLinkClass();
    virtual void InternalBeforeFirst();
    virtual void InternalAfterLast();
    virtual bool InternalNext(bool ForceUseFilter);
    virtual bool InternalPrior(bool ForceUseFilter);
    virtual void IndexFreed(TqelIndex* AIndex);
    virtual void UpdateIsFiltered();
    virtual void InternalCloseTables();
    virtual void BuildDetailIndexList();
    virtual void PrepareFieldDefs();
    virtual void PrepareFields();
    virtual void DoOnFilterRecord(db::TDataSet* DataSet, bool& Accept);
    virtual void MasterChanged();
    virtual void MasterDisabled();
    virtual void SaveViaFormat(rtl::TStream& Stream, TqelCustomStreamFormat* Format);
    virtual void LoadViaFormat(rtl::TStream& Stream, TqelCustomStreamFormat* Format);
    virtual std::string GetAggregateFieldName(const std::string& AFieldName, TqelifoOptions AOptions);
    virtual TqelifoOptions GetAggregateFieldOption(const std::string& AAggregateFunction);
    virtual TqelifoOptions GetExtractFieldOption(const std::string& AExtractOption);
    virtual void Progress(int Pct, TqelProgressCode Code);
    virtual int CopyRecords(db::TDataSet* Source, db::TDataSet* Destination, int Count, bool IgnoreErrors,
                            const std::string& Mapping, bool WideStringAsUTF8);
    virtual void Lock();
    virtual void Unlock();
    virtual void StartTransaction();
    virtual void Commit();
    virtual void Rollback();
    virtual void LoadFromDataSet(db::TDataSet* Source, TqelMemTableCopyTableOptions CopyOptions,
                                 const std::string& Mapping);
    virtual void SaveToDataSet(db::TDataSet* Destination, TqelMemTableCopyTableOptions CopyOptions,
                               const std::string& Mapping);
    virtual void UpdateToDataSet(db::TDataSet* Destination, const std::string& KeyFields,
                                 TqelMemTableUpdateFlags Flags, const std::string& Mapping);
    virtual void UpdateToDataSet(db::TDataSet* Destination, const std::string& KeyFields, const std::string& Mapping);
    virtual int DeleteRecords();
    virtual void GotoCurrent(TqelCustomMemTable* DataSet);
    virtual void GroupBy(db::TDataSet* ADestDataset, const std::string& AGroupFields,
                         const std::string& AAggregateFields);
    virtual void GroupBy(db::TDataSet* ADestDataset, TqelFieldList* ASourceGroupFieldList,
                         TqelFieldList* ASourceAggregateFieldList, TqelFieldList* ADestAggregateFieldList);
    virtual std::unique_ptr<TqelCustomMemTable> GroupBy(const std::string& AGroupFields,
                                                        const std::string& AAggregateFields);
    virtual void Distinct(db::TDataSet* ADestDataset, const std::string& ADistinctFields);
    virtual std::unique_ptr<TqelCustomMemTable> Distinct(const std::string& ADistinctFields);
    virtual rtl::Variant Aggregate(const std::string& AAggregateFields);
    virtual int Extract(const std::string& AExtractFields, rtl::TStringList& AStringList, const std::string& AFormat,
                        bool AFirstFieldAsObject);
    virtual std::unique_ptr<rtl::TStringList> Extract(const std::string& AExtractFields, const std::string& AFormat,
                                                      bool AFirstFieldAsObject);
    // Field values of the records from Start (empty: the current one; 1 the
    // first, 2 the last, a byte array a bookmark) as an array [field, row]
    // of at most Rows rows (-1: up to the end); unassigned when there is no
    // record to read. Fields: empty for all, field numbers (1-based) or names,
    // one or an array. The cursor ends after the last row read.
    rtl::Variant GetRows(int Rows, const rtl::Variant& Start, const rtl::Variant& Fields);
    rtl::Variant GetRows(const rtl::Variant& Fields);
    rtl::Variant GetRows();

    // ---- Properties ------------------------------------------------------------
    TqelCommon* Common() const { return FCommon; }
    int TableID() const { return FTableID; }
    bool DesignActivation() const { return FDesignActivation; }
    void SetDesignActivation(bool Value) { FDesignActivation = Value; }
    TqelCustomMemTable* AttachedTo() const { return FAttachedTo; }
    void SetAttachedTo(TqelCustomMemTable* Value);
    bool AttachedAutoRefresh() const { return FAttachedAutoRefresh; }
    void SetAttachedAutoRefresh(bool Value) { FAttachedAutoRefresh = Value; }
    int AttachMaxCount() const { return FCommon->AttachMaxCount(); }
    void SetAttachMaxCount(int Value) { FCommon->SetAttachMaxCount(Value); }
    int AttachCount() const { return FCommon->AttachCount(); }
    bool Standalone() const { return FCommon->Standalone(); }
    void SetStandalone(bool Value);
    int AutoIncMinValue() const { return FCommon->AutoIncMin(); }
    void SetAutoIncMinValue(int Value) { FCommon->SetAutoIncMin(Value); }
    int AutoIncValue() const { return FCommon->AutoIncMax(); }
    int Capacity() const { return FCommon->Capacity(); }
    void SetCapacity(int Value) { FCommon->SetCapacity(Value); }
    int DeletedRecordsCount() const { return FCommon->DeletedRecordCount(); }
    TqelPerformance Performance() const { return FCommon->Performance(); }
    void SetPerformance(TqelPerformance Value) { FCommon->SetPerformance(Value); }
    int LocaleID() const { return FCommon->LocaleID(); }
    void SetLocaleID(int Value) { FCommon->SetLocaleID(Value); }
    int LanguageID() const { return FCommon->LanguageID(); }
    void SetLanguageID(int Value) { FCommon->SetLanguageID(Value); }
    int SubLanguageID() const { return FCommon->SubLanguageID(); }
    void SetSubLanguageID(int Value) { FCommon->SetSubLanguageID(Value); }
    int SortID() const { return FCommon->SortID(); }
    void SetSortID(int Value) { FCommon->SetSortID(Value); }
    bool EnableVersioning() const { return FCommon->EnableVersioning(); }
    void SetEnableVersioning(bool Value) { FCommon->SetEnableVersioning(Value); }
    TqelVersioningMode VersioningMode() const { return FCommon->VersioningMode(); }
    void SetVersioningMode(TqelVersioningMode Value) { FCommon->SetVersioningMode(Value); }
    int TransactionLevel() const { return FCommon->TransactionLevel(); }
    bool EnableIndexes() const { return FEnableIndexes; }
    void SetEnableIndexes(bool Value) { FEnableIndexes = Value; }
    bool AutoAddIndexes() const { return FAutoAddIndexes; }
    void SetAutoAddIndexes(bool Value) { FAutoAddIndexes = Value; }
    bool AutoReposition() const { return FAutoReposition; }
    void SetAutoReposition(bool Value) { FAutoReposition = Value; }
    const std::string& IndexFieldNames() const { return FIndexFieldNames; }
    void SetIndexFieldNames(const std::string& Value);
    const std::string& IndexName() const { return FIndexName; }
    void SetIndexName(const std::string& Value);
    bool RecalcOnIndex() const { return FRecalcOnIndex; }
    void SetRecalcOnIndex(bool Value) { FRecalcOnIndex = Value; }
    bool RecalcOnFetch() const { return FRecalcOnFetch; }
    void SetRecalcOnFetch(bool Value) { FRecalcOnFetch = Value; }
    const std::string& SortFields() const { return FSortFields; }
    void SetSortFields(const std::string& Value) { FSortFields = Value; }
    TqelMemTableCompareOptions SortOptions() const { return FSortOptions; }
    void SetSortOptions(TqelMemTableCompareOptions Value) { FSortOptions = Value; }
    bool ReadOnly() const { return FReadOnly; }
    void SetReadOnly(bool Value) { FReadOnly = Value; }
    bool IgnoreReadOnly() const { return FIgnoreReadOnly; }
    void SetIgnoreReadOnly(bool Value) { FIgnoreReadOnly = Value; }
    bool IgnoreAutoIncPopulation() const { return FIgnoreAutoIncPopulation; }
    void SetIgnoreAutoIncPopulation(bool Value) { FIgnoreAutoIncPopulation = Value; }
    const std::string& PersistentFile() const { return FPersistentFile; }
    void SetPersistentFile(const std::string& Value) { FPersistentFile = Value; }
    bool StoreDataOnForm() const { return FStoreDataOnForm; }
    void SetStoreDataOnForm(bool Value) { FStoreDataOnForm = Value; }
    bool Persistent() const { return FPersistent; }
    void SetPersistent(bool Value) { FPersistent = Value; }
    bool PersistentBackup() const { return FPersistentBackup; }
    void SetPersistentBackup(bool Value) { FPersistentBackup = Value; }
    const std::string& PersistentBackupExt() const { return FPersistentBackupExt; }
    void SetPersistentBackupExt(const std::string& Value) { FPersistentBackupExt = Value; }
    bool PersistentSaved() const { return FPersistentSaved; }
    void SetPersistentSaved(bool Value) { FPersistentSaved = Value; }
    TqelProgressCodes ProgressFlags() const { return FProgressFlags; }
    void SetProgressFlags(TqelProgressCodes Value) { FProgressFlags = Value; }
    int LoadLimit() const { return FLoadLimit; }
    void SetLoadLimit(int Value) { FLoadLimit = Value; }
    int LoadCount() const { return FLoadCount; }
    bool LoadedCompletely() const { return FLoadedCompletely; }
    void SetLoadedCompletely(bool Value) { FLoadedCompletely = Value; }
    int SaveLimit() const { return FSaveLimit; }
    void SetSaveLimit(int Value) { FSaveLimit = Value; }
    int SaveCount() const { return FSaveCount; }
    bool SavedCompletely() const { return FSavedCompletely; }
    void SetSavedCompletely(bool Value) { FSavedCompletely = Value; }
    const std::string& MasterFields() const { return FMasterFields; }
    void SetMasterFields(const std::string& Value);
    const std::string& DetailFields() const { return FDetailFields; }
    void SetDetailFields(const std::string& Value);
    db::TDataSource* MasterSource() const;
    void SetMasterSource(db::TDataSource* Value);
    std::string Version() const;
    void SetVersion(const std::string&) {} // the version text is fixed
    bool ExactRange() const { return FExactRange; }
    void SetExactRange(bool Value) { FExactRange = Value; }
    bool AutoUpdateFieldVariables() const { return FAutoUpdateFieldVariables; }
    void SetAutoUpdateFieldVariables(bool Value) { FAutoUpdateFieldVariables = Value; }
    const rtl::TFormatSettings& FormatSettings() const { return FFormatSettings; }
    void SetFormatSettings(const rtl::TFormatSettings& Value) { FFormatSettings = Value; }
    TqelState TableState() const { return FState; }
    void SetTableState(TqelState Value) { FState = Value; }
    TqelCustomDeltaHandler* DeltaHandler() const { return FDeltaHandler; }
    void SetDeltaHandler(TqelCustomDeltaHandler* Value);
    TqelCustomStreamFormat* DefaultFormat() const { return FDefaultFormat; }
    void SetDefaultFormat(TqelCustomStreamFormat* Value) { SetFormat(FDefaultFormat, Value); }
    // A CSV format of the table's own until another is set.
    TqelCustomStreamFormat* CommaTextFormat() const { return FCommaTextFormat; }
    bool CommaTextFormatIsBuiltIn() const { return FCommaTextFormat == FBuiltInCommaTextFormat.get(); }
    void SetCommaTextFormat(TqelCustomStreamFormat* Value) { SetFormat(FCommaTextFormat, Value); }
    TqelCustomStreamFormat* PersistentFormat() const { return FPersistentFormat; }
    void SetPersistentFormat(TqelCustomStreamFormat* Value) { SetFormat(FPersistentFormat, Value); }
    TqelCustomStreamFormat* AllDataFormat() const { return FAllDataFormat; }
    void SetAllDataFormat(TqelCustomStreamFormat* Value) { SetFormat(FAllDataFormat, Value); }
    TqelCustomStreamFormat* FormFormat() const { return FFormFormat; }
    void SetFormFormat(TqelCustomStreamFormat* Value) { SetFormat(FFormFormat, Value); }

    // ---- Indexes and sorting ------------------------------------------------------
    // Adding an index adds its definition to IndexDefs, then builds it; when
    // anything after the definition fails (a bad field, duplicates in a unique
    // index) the definition is removed again and the error passes on. On a
    // closed table without field objects only the definition is added: the
    // index is made when the table opens.
    TqelIndex* AddIndex(const std::string& Name, const std::string& Fields, db::TIndexOptions Options,
                        db::TUpdateStatusSet AUpdateStatus = qelDefaultIndexUpdateStatus);
    TqelIndex* AddIndex2(const std::string& Name, const std::string& Fields, TqelMemTableCompareOptions Options,
                         db::TUpdateStatusSet AUpdateStatus = qelDefaultIndexUpdateStatus);
    // An index that holds only the records the filter text and FilterFunc
    // accept (either may be empty).
    TqelIndex* AddFilteredIndex(const std::string& Name, const std::string& Fields, db::TIndexOptions Options,
                                db::TUpdateStatusSet AUpdateStatus, const std::string& Filter,
                                db::TFilterOptions FilterOptions, TqelOnFilterIndex FilterFunc);
    TqelIndex* AddFilteredIndex(const std::string& Name, const std::string& Fields, db::TIndexOptions Options,
                                const std::string& Filter, db::TFilterOptions FilterOptions,
                                TqelOnFilterIndex FilterFunc);
    TqelIndex* AddFilteredIndex2(const std::string& Name, const std::string& Fields,
                                 TqelMemTableCompareOptions Options, db::TUpdateStatusSet AUpdateStatus,
                                 const std::string& Filter, db::TFilterOptions FilterOptions,
                                 TqelOnFilterIndex FilterFunc);
    TqelIndex* AddFilteredIndex2(const std::string& Name, const std::string& Fields,
                                 TqelMemTableCompareOptions Options, const std::string& Filter,
                                 db::TFilterOptions FilterOptions, TqelOnFilterIndex FilterFunc);
    // Removes the definition of that name (if any) and brings the index set
    // in line.
    void DeleteIndex(const std::string& Name);
    // Brings the index set in line with IndexDefs: frees every index without a
    // definition (internal ones included, except the row-order and sort
    // indexes), adds the missing ones and rebuilds the dirty ones.
    void UpdateIndexes();
    void CreateIndexes();
    void DestroyIndexes();
    // Makes the index current (nullptr: the row-order index), keeping the
    // cursor on its record when the new index holds it and the table's
    // filter passes it, else on the first record. A failure puts the previous
    // index and position back.
    void SwitchToIndex(TqelIndex* Index);
    // Assigns the definitions; the index set follows at the next UpdateIndexes.
    void SetIndexDefs(const db::TIndexDefs& Value);
    TqelIndex* IndexByName(const std::string& IndexName) const;
    // The current index's fields (additional order fields included).
    int IndexFieldCount() const;
    // The current index's field at Index; nullptr outside 0 .. IndexFieldCount()-1.
    db::TField* GetIndexField(int Index) const;
    // Switches to an existing index whose field names are those of the
    // current index with position Index replaced by Value; creates no index
    // and does nothing when there is none.
    void SetIndexField(int Index, db::TField* Value);
    bool GetIsIndexField(const db::TField* Field) const;
    // Sorting through an "__MT__DEFSORT_" index (replaced on every call); no
    // field names drop the sort and return to row order. Nothing on a closed
    // table.
    void Sort(TqelMemTableCompareOptions Options);
    void SortOn(const std::string& FieldNames, TqelMemTableCompareOptions Options);
    void SortDefault() { Sort(FSortOptions); }
    const std::string& SortedOn() const { return FSortedOn; }
    TqelIndex* SortIndex() const { return FSortIndex; }
    // The grouping index over FieldNames, based on the current index; the
    // table does not switch to it. Dropping frees it when the table made it.
    void BuildGroupIndex(const std::string& FieldNames);
    void DropGroupIndex();
    // An index of the set that lists every record ordered exactly as the
    // group fields compare (same fields, same options), else nullptr.
    TqelIndex* IndexGroupingAs(const TqelFieldList& AGroupList) const;
    TqelIndex* GroupIndex() const { return FGroupIndex; }

    // ---- Search and lookup ------------------------------------------------------------
    // The key search protocol over the current index: SetKey/EditKey start
    // writing key buffer 0 through the fields, GotoKey finds the first
    // record equal to the key, GotoNearest the nearest one. Key fields left
    // unwritten take no part, so a key on the leading fields of an index
    // finds the records that begin with it.
    void SetKey();
    void EditKey();
    bool GotoKey();
    bool GotoNearest();
    // FindKey raises "There must be at least one field" on the row-order index.
    bool FindKey(const std::vector<rtl::Variant>& KeyValues);
    void FindNearest(const std::vector<rtl::Variant>& KeyValues);
    // Value searches through the best index of the set (an "__MT__AUTO_" one
    // is made when AutoAddIndexes allows). Several key fields take a variant
    // array; an Unassigned element leaves its field out of the comparison.
    bool Locate(const std::string& KeyFields, const rtl::Variant& KeyValues, db::TLocateOptions Options) override;
    rtl::Variant Lookup(const std::string& KeyFields, const rtl::Variant& KeyValues,
                        const std::string& ResultFields) override;
    rtl::Variant Lookup(const std::string& KeyFields, const rtl::Variant& KeyValues, const std::string& ResultFields,
                        db::TLocateOptions Options);
    // Searches the named index itself; Null (Found untouched) for an unknown name.
    rtl::Variant LookupByIndex(const std::string& IndexName, const rtl::Variant& KeyValues,
                               const std::string& ResultFields, bool RespFilter);

    // ---- Filters and ranges -------------------------------------------------------------
    // Only records whose update status is in the set are shown (empty: all).
    db::TUpdateStatusSet StatusFilter() const { return FStatusFilter; }
    void SetStatusFilter(db::TUpdateStatusSet Value);
    // Whether the current record passes AFilter; the table's own filters take
    // no part. Without a filter text: whether the table is open.
    bool TestFilter(const std::string& AFilter, db::TFilterOptions AFilterOptions);
    // A range is an "__MT__RANGE_" index over the current index's fields (or
    // AFields), bounded by the keys written after SetRangeStart/SetRangeEnd
    // or given as values; key fields without a value do not bound it. The
    // table switches to it; CancelRange returns to its base and keeps the
    // record when the base holds it.
    void SetRangeStart();
    void SetRangeEnd();
    void EditRangeStart();
    void EditRangeEnd();
    void ApplyRange();
    void CancelRange();
    void SetRange(const std::vector<rtl::Variant>& StartValues, const std::vector<rtl::Variant>& EndValues);
    void SetRange(const std::string& AFields, const std::vector<rtl::Variant>& StartValues,
                  const std::vector<rtl::Variant>& EndValues);
    bool RangeActive() const;
    // Deletes the records the range over AFields shows; the range is gone
    // afterwards, also when a delete fails. Returns how many were deleted.
    int DeleteRange(const std::string& AFields, const std::vector<rtl::Variant>& StartValues,
                    const std::vector<rtl::Variant>& EndValues);

    // ---- Master/detail ---------------------------------------------------------------
    // The link takes part, names a data source and master fields, and the
    // detail side has fields to link on.
    bool IsMasterDetailActive() const;
    TqelIndex* DetailIndex() const { return FDetailIndex; }
    db::TDataSource* GetDataSource() override { return MasterSource(); }

    // ---- For the engine's index, filter and search code -------------------------
    TqelIndexes* Indexes() const { return FIndexes.get(); }
    TqelIndex* CurIndex() const { return FCurIndex; }
    TqelFieldList* IndexList() const { return FIndexList.get(); }
    TqelFieldList* DetailIndexList() const { return FDetailIndexList.get(); }
    db::TField* AutoIncField() const { return FAutoIncField; }
    // The cursor: a position in the current index, -1 before the first.
    int CursorPos() const { return FRecNo; }
    void SetCursorPos(int Value) { FRecNo = Value; }
    int ReposRecNo() const { return FReposRecNo; }
    void SetReposRecNo(int Value) { FReposRecNo = Value; }
    int InsertRecNo() const { return FInsertRecNo; }
    bool IsFiltered() const { return FIsFiltered; }
    bool IsOpen() const { return FIsOpen; }
    // Whether the record passes the table's filter (the filter event always
    // when ForceUseFilter, otherwise only while filtering is on).
    bool FilterRecord(TqelRecord* ARecord, bool ForceUseFilter);
    // The position in the current index of the visible record at Position,
    // else of the nearest visible one after it, else before it; -1 when the
    // filter hides every record.
    int NearestVisiblePosition(int Position);
    // The emptying step the store runs for every open table of the group.
    void EmptyTableBuffers();

    // ---- Filter expression parser slots ------------------------------------------
    // Frees the parser a slot holds.
    void FreeFilterParser(std::unique_ptr<TqelExprParser>& Slot);
    // Frees the slot's parser, then parses Filter (trimmed) into it; a blank
    // text leaves the slot empty. Raises the parser's error for a bad text.
    void BuildFilterParser(std::unique_ptr<TqelExprParser>& Slot, const std::string& Filter,
                           db::TFilterOptions Options);
    // Whether ARecord satisfies the parser's expression; field access
    // addresses ARecord for the duration (restored on every path).
    bool EvaluateFilterParser(TqelRecord* ARecord, TqelExprParser& AParser);

    // ---- Events ------------------------------------------------------------------
    TqelOnProgress OnProgress;
    TqelOnLoadRecord OnLoadRecord;
    TqelOnLoadField OnLoadField;
    TqelOnSaveRecord OnSaveRecord;
    TqelOnSaveField OnSaveField;
    TqelOnCompress OnCompressBlobStream;
    TqelOnDeCompress OnDecompressBlobStream;
    TqelOnSetupField OnSetupField;
    TqelOnSetupFieldProperties OnSetupFieldProperties;
    TqelOnCompressField OnCompressField;
    TqelOnDecompressField OnDecompressField;
    TqelOnSave OnSave;
    TqelOnLoad OnLoad;
    TqelOnCompareFields OnCompareFields;
    TqelOnFilterIndex OnFilterIndex;
    TqelOnUserAggregate OnUserAggregate;

protected:
    // ---- Framework protocol: opening and closing ----------------------------------
    void Loaded() override;
    void Notification(rtl::TComponent* AComponent, rtl::TOperation Operation) override;
    void InternalOpen() override;
    void InternalClose() override;
    bool IsCursorOpen() override { return FIsOpen; }
    void InternalInitFieldDefs() override;
    // An error while a stored form opens the table: ignored at design time,
    // passed on at run time so that it is not lost.
    void InternalHandleException() override;
    bool GetCanModify() override { return FIgnoreReadOnly || !FReadOnly; }
    void DoBeforeOpen() override;
    void DoAfterOpen() override;
    void DoBeforeClose() override;
    void ClearCalcFields(db::TRecordBuffer Buffer) override;

    // ---- Framework protocol: buffers and cursor -----------------------------------
    db::TRecordBuffer AllocRecordBuffer() override;
    void FreeRecordBuffer(db::TRecordBuffer& Buffer) override;
    std::uint16_t GetRecordSize() override;
    db::TGetResult GetRecord(db::TRecordBuffer Buffer, db::TGetMode GetMode, bool DoCheck) override;
    void InternalFirst() override { InternalBeforeFirst(); }
    void InternalLast() override { InternalAfterLast(); }
    void InternalSetToRecord(db::TRecordBuffer Buffer) override;
    void InternalRefresh() override;
    void InternalGotoBookmark(const db::TBookmark& Bookmark) override;
    int GetRecNo() override;
    int GetRecordCount() override;
    void GetBookmarkData(db::TRecordBuffer Buffer, std::uint8_t* Data) override;
    void SetBookmarkData(db::TRecordBuffer Buffer, const std::uint8_t* Data) override;
    db::TBookmarkFlag GetBookmarkFlag(db::TRecordBuffer Buffer) override;
    void SetBookmarkFlag(db::TRecordBuffer Buffer, db::TBookmarkFlag Flag) override;

    // ---- Framework protocol: editing ----------------------------------------------
    void InternalInitRecord(db::TRecordBuffer Buffer) override;
    void InternalEdit() override;
    void InternalPost() override;
    void InternalAddRecord(db::TRecordBuffer Buffer, bool Append) override;
    void InternalCancel() override;
    void InternalDelete() override;
    void DoOnNewRecord() override;
    void DoBeforePost() override;
    void DoAfterPost() override;
    void DoBeforeDelete() override;
    void DoAfterDelete() override;
    void DoBeforeEdit() override;
    void DoAfterEdit() override;
    void DoBeforeInsert() override;
    void DoAfterInsert() override;

    // Key buffer N (0 search key, 1 range start, 2 range end, 3 master/detail
    // key), made on first use, becomes the record dsSetKey addresses.
    void PrepareKeyBuffer(int N, bool Clear);
    // Position of the first record matching the values in the current index, -1 when none.
    int LocateRecord(const std::string& KeyFields, const rtl::Variant& KeyValues, db::TLocateOptions Options);
    // Writes values straight into a record's fields, as key values.
    void PopulateRecord(TqelRecord* ARecord, const std::string& AFieldNames, const rtl::Variant& AValues);
    void PopulateField(TqelRecord* ARecord, db::TField* AField, const rtl::Variant& AValue);
    // Updates Destination from Source by key: returns the records posted.
    int UpdateRecords(db::TDataSet* Source, db::TDataSet* Destination, const std::string& KeyFields, int Count,
                      TqelMemTableUpdateFlags Flags, const std::string& Mapping);

    void PopulateAutoInc(TqelRecord* ARecord);
    void UpdateAutoIncMax(TqelRecord* ARecord);

private:
    friend class TqelBlobStream;
    friend class TqelCommon;
    friend class TqelCustomStreamFormat;

    static TqelRecord* AsRecord(db::TRecordBuffer Buffer) { return reinterpret_cast<TqelRecord*>(Buffer); }
    TqelRecord* ActiveRecordBuffer() const { return AsRecord(ActiveBuffer()); }
    std::uint8_t* BookmarkSlot(const TqelRecord* ARecord) const;

    // Structure.
    void CreateRowOrderIndex();
    // A new store owned by this table, with the table in slot 0.
    void UseOwnStore();
    // Leaves the master's slot and continues, closed, on a store of its own.
    void DetachFromMaster();
    // Field definitions from the master, and outside design time a field for
    // each of the master's fields the table has none for.
    void TakeMasterStructure(TqelCustomMemTable& Master);
    void CopyFieldDefs(db::TDataSet& Source);
    void BuildFieldDefsFromFields();
    void UpdateFieldVariables(bool Before);
    void FindAutoIncField();
    void FreeKeyBuffers();
    void SetFormat(TqelCustomStreamFormat*& Slot, TqelCustomStreamFormat* Value);
    // Loads the form's "Data" bytes read before the table opened.
    void LoadTempDataStorage();
    // Loads Stream replacing the records; a failed load keeps them.
    void ReplaceViaFormat(rtl::TStream& Stream, TqelCustomStreamFormat* Format);

    // The current index.
    // Makes Index current and copies its field list (nullptr: none).
    void MakeCurrentIndex(TqelIndex* Index);
    // The RecordID of the record the cursor shows, -1 when none.
    int ActiveRecordID();
    // The position of the record with that RecordID in the current index when
    // the index holds it and the filter passes it, else -1.
    int VisiblePosition(int RecordID);
    // Puts the cursor there and refetches; -1 means the first record.
    void GotoPosition(int Position);
    // The filter of an index made by AddFilteredIndex and AddFilteredIndex2.
    struct IndexFilter {
        std::string text;
        db::TFilterOptions options;
        TqelOnFilterIndex func;
    };
    TqelIndex* AddIndexFromDefinition(const std::string& Name, const std::string& Fields, db::TIndexOptions DefOptions,
                                      TqelMemTableCompareOptions Options, db::TUpdateStatusSet AUpdateStatus,
                                      const IndexFilter* Filter);
    void SortBy(const std::string& FieldNames, TqelMemTableCompareOptions Options);
    void CloseAfterFailedOpen();

    // Master/detail helpers: the detail index follows the master's key.
    void ApplyDetailIndex();
    void DropDetailIndex();

    // Range helpers.
    void EditRangeKey(int Buffer, bool Clear);
    TqelMemTableCompareOptions RangeIndexOptions() const;
    void BuildRangeIndex();
    void DropRangeIndex();
    // Gives the index the range keys, builds it, adds it and switches to it.
    void UseRangeIndex(std::unique_ptr<TqelIndex> Index);

    // Search helpers.
    struct KeyRecordDeleter {
        TqelCommon* store;
        void operator()(TqelRecord* Record) const;
    };
    using KeyRecord = std::unique_ptr<TqelRecord, KeyRecordDeleter>;
    KeyRecord NewKeyRecord();
    bool SearchKey(TqelSearchType SearchType);
    void AssignKeyValues(const std::vector<rtl::Variant>& KeyValues);
    std::vector<std::uint8_t> KeyValueBytes(db::TField* AField, const rtl::Variant& AValue, int Size);
    // ResultFields of a stored record, calculated fields computed.
    rtl::Variant ResultValues(TqelRecord* ARecord, const std::string& ResultFields);
    // REQUIRES (both): the caller holds the store's lock.
    int CurIndexCount() const;
    TqelRecord* CurIndexRecord(int Position) const;
    // The one walk over an index's records: under the store's lock for the
    // whole walk, with field access addressing each record in turn (the
    // override is put back afterwards, also on an exception).
    void WalkRecords(const TqelIndex& Index, absl::FunctionRef<void(TqelRecord&)> Visit);
    // Starts loading the record at Position of the current index (if there
    // is one) into the cache, for a walk that will read it a few steps on.
    void PrefetchRecordAt(int Position) const;
    // The stored record the active buffer shows, normally the one at the
    // cursor; the cursor follows it when rearranging the row order moved it.
    // EMemTableInvalidRecord when the cursor is on no record.
    TqelRecord* CursorRecord();
    // GetRecord's part under the store's lock: moves the cursor and fills
    // the buffer.
    db::TGetResult FetchRecord(TqelRecord* Buffer, db::TGetMode GetMode);
    // Copies a stored record at a position of the current index into a
    // buffer and stamps the table's bookmark slot.
    void FillBuffer(TqelRecord* ABuffer, const TqelRecord* AStored, int APosition);
    // Whether a buffer shows that stored record (slot and unique number).
    static bool BufferShows(const TqelRecord* ABuffer, const TqelRecord* AStored);
    // The position in the current index of the stored record a buffer shows:
    // the position the buffer remembers when it still holds that record, else
    // a search; -1 when the record is not in the index.
    int PositionOfBuffer(const TqelRecord* ABuffer);
    // REQUIRES: the current index is the row-order index. The position of a
    // stored record in it, -1 when absent.
    int RowOrderPosition(const TqelRecord* ARecord);
    // Moves the cursor to the position index upkeep left for it, if any.
    bool TakeReposRecNo();
    // Posting: everything that can fail comes before the first change.
    void PostEdit(TqelRecord* Buffer);
    void PostInsert(TqelRecord* Buffer);
    // A new stored record's header before the indexes take it in, and its
    // entry into the store after they did (which cannot fail once the store
    // has prepared the slot).
    void PrepareNewRecord(TqelRecord* ARecord) const;
    void StoreNewRecord(TqelRecord* ARecord);
    bool CurIndexIsRowOrder() const;
    int SearchRecordInCurIndex(const TqelRecord* ARecord);

    // Versions.
    TqelRecord* VersionAddressedRecord();
    TqelRecord* AddressedStoredRecord();
    TqelRecord* OlderVersions(const TqelRecord* ARecord) const;
    TqelRecord* VersionOf(int Version);
    void CheckPointRecords(bool AForce, bool AMarkAsInserted);
    void FinishCheckPoint();
    // The record's part of a checkpoint, indexes left to the caller: a purged
    // record leaves its slot and joins Released (to be freed once the indexes
    // gave it up); a record that takes its new state adds its former one to
    // Left.
    db::TUpdateStatus CheckPointSlot(int RecordIndex, bool AForce, bool AMarkAsInserted,
                                     std::vector<TqelRecord*>& Released, db::TUpdateStatusSet& Left);
    // How an index's listing changes when records in the states Left take After.
    static TqelListingChange ListingChange(const TqelIndex& Index, db::TUpdateStatusSet Left,
                                           db::TUpdateStatus After);

    // Field data.
    // A var-length block holding a value written to Field (compressed when
    // the field is).
    TqelVarLength NewValueBlock(db::TField* Field, db::TConstValueBuffer Buffer, int ValueSize);
    const std::uint8_t* VarLengthValue(const TqelRecord* ARecord, const std::uint8_t* Slot,
                                       TqelVarLength& Handle) const;

    TqelCommon* FCommon = nullptr;                // the store in use
    std::unique_ptr<TqelCommon> FOwnCommon;       // the table's own store, when not attached
    int FTableID = 0;
    std::unique_ptr<TqelIndexes> FIndexes;
    TqelIndex* FCurIndex = nullptr;               // in FIndexes
    TqelIndex* FSortIndex = nullptr;
    TqelIndex* FDetailIndex = nullptr;
    TqelIndex* FRangeIndex = nullptr;
    TqelIndex* FGroupIndex = nullptr;
    bool FGroupIndexOwned = false;
    std::unique_ptr<TqelFieldList> FIndexList;
    std::unique_ptr<TqelFieldList> FDetailIndexList;
    TqelRecord* FKeyRecord = nullptr;             // one of FKeyBuffers
    std::array<TqelRecord*, 4> FKeyBuffers{};     // owned
    TqelRecord* FFilterRecord = nullptr;          // owned
    std::unique_ptr<TqelMasterDataLink> FMasterLink;
    bool FMasterLinkUsed = false;
    bool FMasterDetailRelationChanged = false;
    bool FDetailShowsNone = false; // the master shows no record
    bool FIsOpen = false;
    bool FIsFiltered = false;
    db::TUpdateStatusSet FStatusFilter;
    // The parsed Filter text: built while the table is open and Filter is
    // not blank, freed on close (it refers to the field objects).
    std::unique_ptr<TqelExprParser> FFilterParser;
    int FRecNo = -1;
    int FReposRecNo = -1;
    int FInsertRecNo = -1;
    bool FDesignActivation = true;
    bool FInterceptActive = false;
    bool FAutoUpdateFieldVariables = false;
    TqelState FState = mtstBrowse;
    int FDisableEvents = 0;
    bool FBeforeCloseCalled = false;
    bool FDuringAfterOpen = false;
    TqelProgressCodes FProgressFlags;
    db::TField* FAutoIncField = nullptr;
    rtl::TFormatSettings FFormatSettings;
    TqelRecord* FOverrideActiveRecordBuffer = nullptr; // not owned

    int FLoadLimit = -1;
    int FLoadCount = -1;
    bool FLoadedCompletely = false;
    int FSaveLimit = -1;
    int FSaveCount = -1;
    bool FSavedCompletely = false;
    std::string FPersistentFile;
    bool FPersistent = false;
    bool FPersistentBackup = false;
    std::string FPersistentBackupExt;
    bool FPersistentSaved = false;
    std::unique_ptr<rtl::TMemoryStream> FTempDataStorage; // the form's "Data" until the table opens
    bool FStoreDataOnForm = false;
    TqelCustomStreamFormat* FDefaultFormat = nullptr; // not owned
    TqelCustomStreamFormat* FCommaTextFormat = nullptr;
    TqelCustomStreamFormat* FPersistentFormat = nullptr;
    TqelCustomStreamFormat* FAllDataFormat = nullptr;
    TqelCustomStreamFormat* FFormFormat = nullptr;
    TqelCustomDeltaHandler* FDeltaHandler = nullptr; // not owned
    std::unique_ptr<TqelCustomStreamFormat> FBuiltInCommaTextFormat;

    TqelCustomMemTable* FAttachedTo = nullptr; // not owned
    bool FAttachedAutoRefresh = true;
    bool FReadOnly = false;
    bool FIgnoreReadOnly = false;
    bool FIgnoreAutoIncPopulation = false;
    bool FAutoReposition = false;
    bool FRecalcOnFetch = true;
    bool FRecalcOnIndex = false;
    bool FEnableIndexes = true;
    bool FAutoAddIndexes = false;
    bool FExactRange = false;
    std::string FIndexFieldNames;
    std::string FIndexName;
    std::string FSortFields;
    std::string FSortedOn;
    TqelMemTableCompareOptions FSortOptions;
    std::string FMasterFields;
    std::string FDetailFields;
};

// The component placed on forms: publishes the table's properties.
class TqelMemTable : public TqelCustomMemTable {
public:
    using TqelCustomMemTable::TqelCustomMemTable;
    std::string ClassName() const override { return "TqelMemTable"; }
};

// Replaces Destination's definitions with one per definition of Source (the
// definitions inside object fields included), each with its name, data type,
// size and required flag, and marks Destination updated.
void CopyFieldDefs(const db::TFieldDefs& Source, db::TFieldDefs& Destination);

// Registers TqelMemTable's published properties with the form reader.
void RegisterMemTableClass();

} // namespace lark::engine
