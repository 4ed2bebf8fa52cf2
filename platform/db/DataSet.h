#pragma once
// TDataSet: the base of every dataset. It runs the dataset state machine
// (dsInactive, dsBrowse, dsEdit, dsInsert ...), keeps a window of record
// buffers around the active record, drives navigation, editing, bookmarks,
// calculated and lookup fields, and tells its data sources about every change.
// A concrete dataset supplies the records through the protected virtual
// protocol (AllocRecordBuffer, GetRecord, InternalPost, GetFieldData ...).
//
// A concrete dataset's destructor calls Destroying() and then Close(): the
// base destructor can no longer reach the virtual protocol, and a dataset
// being destroyed closes without its BeforeClose/AfterClose events.
//
// Owns: its record buffers (allocated and freed through the virtual
// protocol), its field definitions, index definitions and automatic field
// objects. Persistent field objects and data sources are not owned; both
// detach themselves when destroyed.
//
// The buffer window. FBuffers holds BufferCount window buffers plus one
// scratch buffer at the end. Invariants while active:
//   1. 0 <= FRecordCount <= BufferCount; the window is FBuffers[0 .. FRecordCount-1],
//      the records in cursor order.
//   2. 0 <= FActiveRecord < max(FRecordCount, 1).
//   3. FCurrentRecord is the window index the concrete cursor stands on, or
//      -1 when unknown (CursorPosChanged); UpdateCursorPos re-establishes it.
//   4. BufferCount is the largest BufferCount any data link asks for (>= 1).
// A scroll that pushes records out of the window reports the shift in
// deDataSetScroll's info (records moved toward the top; negative: toward the
// bottom) so links keep their rows on the same records.
//
// Thread safety: none; one thread drives a dataset and its links.

#include "platform/db/DBTypes.h"
#include "platform/db/FieldDefs.h"
#include "platform/db/Fields.h"
#include "platform/rtl/Component.h"
#include "platform/rtl/Variant.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace lark::rtl {
class TStream;
}

namespace lark::db {

class TDataSource;
class TDataSet;

using TDataSetNotifyEvent = std::function<void(TDataSet&)>;
using TDataSetErrorEvent = std::function<void(TDataSet&, EDatabaseError&, TDataAction&)>;
using TFilterRecordEvent = std::function<void(TDataSet&, bool&)>;

class TDataSet : public rtl::TComponent {
public:
    explicit TDataSet(rtl::TComponent* owner = nullptr);
    ~TDataSet() override;
    std::string ClassName() const override { return "TDataSet"; }

    // ---- Opening and closing -------------------------------------------------
    void Open() { SetActive(true); }
    void Close() { SetActive(false); }
    bool Active() const { return state_ != dsInactive && state_ != dsOpening; }
    // Opens (BeforeOpen, InternalOpen, first fetch, AfterOpen) or closes
    // (BeforeClose, InternalClose, AfterClose). While the component is being
    // loaded the value is kept and applied by Loaded.
    virtual void SetActive(bool value);
    TDataSetState State() const { return state_; }

    // ---- Navigation ----------------------------------------------------------
    void First();
    void Last();
    void Next();
    void Prior();
    // Moves the active record by `distance` records; returns how far it moved.
    int MoveBy(int distance);
    bool Bof() const { return bof_; }
    bool Eof() const { return eof_; }
    bool IsEmpty() const { return recordCount_ == 0; }
    // Moves to the next or prior record that satisfies the filter (also when
    // Filtered is off), or restarts from the first/last record.
    virtual bool FindRecord(bool restart, bool goForward);
    bool FindFirst() { return FindRecord(true, true); }
    bool FindLast() { return FindRecord(true, false); }
    bool FindNext() { return FindRecord(false, true); }
    bool FindPrior() { return FindRecord(false, false); }
    // Posts or cancels pending changes, refetches the window around the
    // current record (BeforeRefresh / AfterRefresh).
    void Refresh();
    // Refetches the window around the cursor's record. rmExact: the record
    // must still exist (EDatabaseError "Record not found"); rmCenter: put it
    // in the middle of the window.
    virtual void Resync(TResyncMode mode);
    // Posts (when Modified) or cancels an edit or insert in progress; a key
    // state returns to browse.
    void CheckBrowseMode();
    void UpdateCursorPos();
    void CursorPosChanged() { currentRecord_ = -1; }
    // Asks the data links to write pending control edits into the fields.
    void UpdateRecord();

    // ---- Editing -------------------------------------------------------------
    void Insert();
    void Append();
    void Edit();
    virtual void Post();
    virtual void Cancel();
    void Delete();
    // Adds a record with `values` for the first fields in order (Null clears a
    // field, Unassigned leaves it as the new record starts it).
    void InsertRecord(const std::vector<rtl::Variant>& values) { AddRecordWith(values, false); }
    void AppendRecord(const std::vector<rtl::Variant>& values) { AddRecordWith(values, true); }
    bool Modified() const { return modified_; }
    bool CanModify() { return GetCanModify(); }

    // ---- Records and bookmarks -------------------------------------------------
    int RecNo() { return GetRecNo(); }
    virtual void SetRecNo(int value);
    int RecordCount() { return GetRecordCount(); }
    int RecordSize() { return GetRecordSize(); }
    // The active record's bookmark; empty when there is none (closed, empty,
    // or a record not yet posted).
    virtual TBookmark GetBookmark();
    // Makes the bookmarked record current (an empty bookmark does nothing).
    void GotoBookmark(const TBookmark& bookmark);
    TBookmark Bookmark() { return GetBookmark(); }
    void SetBookmark(const TBookmark& bookmark) { GotoBookmark(bookmark); }
    virtual bool BookmarkValid(const TBookmark& bookmark);
    // Below 0, 0, above 0 as bookmark1 lies before, at, after bookmark2; the
    // base orders empty before non-empty and calls any two others equal.
    virtual int CompareBookmarks(const TBookmark& bookmark1, const TBookmark& bookmark2);
    virtual TUpdateStatus UpdateStatus();
    virtual bool IsSequenced() { return true; }

    // ---- Fields ------------------------------------------------------------
    TFields& Fields() { return fields_; }
    const TFields& Fields() const { return fields_; }
    int FieldCount() const { return fields_.Count(); }
    TFieldDefs& FieldDefs() { return fieldDefs_; }
    TFieldDefList& FieldDefList();
    TIndexDefs& IndexDefs() { return indexDefs_; }
    // Every field object, child fields of ADT and array fields included,
    // parents before their children.
    std::vector<TField*> FieldList() const;
    // By full name ("Address.City", "Lines[1]"), case-insensitive. FieldByName
    // raises "Field '%s' not found" naming the dataset.
    TField* FindField(const std::string& name) const;
    TField* FieldByName(const std::string& name) const;
    TField* FieldByNumber(int fieldNo) const { return fields_.FieldByNumber(fieldNo); }
    // The fields named in a ';'-separated list; FieldByName's error for a missing one.
    std::vector<TField*> GetFieldList(const std::string& fieldNames) const;
    // One field: its AsVariant; several: a variant array of them (0-based).
    rtl::Variant FieldValues(const std::string& fieldNames) const;
    void SetFieldValues(const std::string& fieldNames, const rtl::Variant& value);
    // True when the fields were created from the definitions at open.
    bool DefaultFields() const { return defaultFields_; }
    // Takes ownership of a field created for this dataset (automatic life
    // cycle) and adds it to the fields.
    TField* AdoptField(std::unique_ptr<TField> field);

    // ---- Field values (the concrete dataset's record format) ------------------
    // Copies `field`'s value bytes in its record-buffer form from the record
    // image the current state addresses; with no buffer only reports whether
    // the field holds a value.
    virtual bool GetFieldData(TField* field, TValueBuffer buffer) = 0;
    // Stores `field`'s value bytes (no buffer: null). Implementations check
    // the state and read-only settings, call field->Validate(buffer), and send
    // DataEvent(deFieldChange, field) outside the calc/filter states.
    virtual void SetFieldData(TField* field, TConstValueBuffer buffer) = 0;
    // A stream over a blob field's value; the caller owns it. The base raises
    // a "not implemented" EDatabaseError.
    virtual std::unique_ptr<rtl::TStream> CreateBlobStream(TField* field, TBlobStreamMode mode);
    virtual void CloseBlob(TField* field);
    // Converts text between the dataset's stored form and the native form;
    // the base copies unchanged.
    virtual std::string Translate(const std::string& source, bool toOem);

    // ---- Search --------------------------------------------------------------
    // The base scans from the first record (restoring the position when
    // nothing matches) comparing AsVariant values; loCaseInsensitive and
    // loPartialKey apply to text. One key field takes a plain value, several
    // a variant array.
    virtual bool Locate(const std::string& keyFields, const rtl::Variant& keyValues, TLocateOptions options);
    // The ResultFields values (FieldValues) of the first matching record, or
    // Null; the cursor does not move.
    virtual rtl::Variant Lookup(const std::string& keyFields, const rtl::Variant& keyValues,
                                const std::string& resultFields);
    bool Found() const { return found_; }

    // ---- Controls and data sources ---------------------------------------------
    void DisableControls();
    void EnableControls();
    bool ControlsDisabled() const { return disableCount_ != 0; }
    // True when `dataSource` shows this dataset or a dataset whose master
    // chain leads to this one.
    bool IsLinkedTo(TDataSource* dataSource);
    // The master data source of a linked (detail) dataset; none in the base.
    virtual TDataSource* GetDataSource() { return nullptr; }
    // The record buffer the active record is held in (nullptr while closed).
    TRecordBuffer ActiveBuffer() const;

    // ---- Filtering -----------------------------------------------------------
    const std::string& Filter() const { return filterText_; }
    void SetFilter(const std::string& text) { SetFilterText(text); }
    virtual void SetFilterText(const std::string& text) { filterText_ = text; }
    bool Filtered() const { return filtered_; }
    virtual void SetFiltered(bool value) { filtered_ = value; }
    TFilterOptions FilterOptions() const { return filterOptions_; }
    virtual void SetFilterOptions(TFilterOptions options) { filterOptions_ = options; }
    const TFilterRecordEvent& OnFilterRecord() const { return onFilterRecord_; }
    virtual void SetOnFilterRecord(const TFilterRecordEvent& handler) { onFilterRecord_ = handler; }

    // ---- Other settings ------------------------------------------------------
    bool AutoCalcFields() const { return autoCalcFields_; }
    void SetAutoCalcFields(bool value) { autoCalcFields_ = value; }
    int BlockReadSize() const { return blockReadSize_; }
    // Above 0: fetch records for reading only (state dsBlockRead, Next sends
    // no events); 0 returns to browsing.
    virtual void SetBlockReadSize(int value);

    // The framework's notification; see TDataEvent. Concrete datasets send
    // deFieldChange from SetFieldData.
    virtual void DataEvent(TDataEvent event, std::intptr_t info);

    // ---- Events ----------------------------------------------------------------
    TDataSetNotifyEvent BeforeOpen, AfterOpen, BeforeClose, AfterClose;
    TDataSetNotifyEvent BeforeInsert, AfterInsert, BeforeEdit, AfterEdit;
    TDataSetNotifyEvent BeforePost, AfterPost, BeforeCancel, AfterCancel;
    TDataSetNotifyEvent BeforeDelete, AfterDelete, BeforeScroll, AfterScroll;
    TDataSetNotifyEvent BeforeRefresh, AfterRefresh, OnCalcFields, OnNewRecord;
    TDataSetErrorEvent OnDeleteError, OnEditError, OnPostError;

protected:
    // ---- Record buffers ------------------------------------------------------
    virtual TRecordBuffer AllocRecordBuffer() = 0;
    // Frees the buffer and sets the variable to nullptr.
    virtual void FreeRecordBuffer(TRecordBuffer& buffer) = 0;
    virtual std::uint16_t GetRecordSize() = 0;
    // Fetches the record at (gmCurrent), after (gmNext) or before (gmPrior)
    // the cursor into `buffer` and moves the cursor there.
    virtual TGetResult GetRecord(TRecordBuffer buffer, TGetMode mode, bool doCheck) = 0;

    // ---- The concrete cursor -----------------------------------------------------
    virtual void InternalOpen() = 0;
    virtual void InternalClose() = 0;
    virtual bool IsCursorOpen() = 0;
    virtual void InternalInitFieldDefs() = 0;
    // Called while an exception from opening at load time (Loaded) is being
    // handled; the base hands it to the application's exception handler.
    virtual void InternalHandleException();
    virtual void InternalFirst() = 0;
    virtual void InternalLast() = 0;
    virtual void InternalSetToRecord(TRecordBuffer buffer) = 0;
    virtual void InternalGotoBookmark(const TBookmark& bookmark) = 0;
    virtual void InternalRefresh() {}
    virtual int GetRecNo() { return -1; }
    virtual int GetRecordCount() { return -1; }
    virtual bool GetCanModify() { return true; }

    // ---- Editing protocol -------------------------------------------------------
    virtual void InternalInitRecord(TRecordBuffer buffer) = 0;
    virtual void InternalInsert() {}
    virtual void InternalEdit() {}
    // The base checks required fields: a null, writable data field marked
    // Required raises "Field '%s' must have a value" (display name).
    virtual void InternalPost();
    virtual void InternalCancel() {}
    virtual void InternalDelete() = 0;
    virtual void InternalAddRecord(TRecordBuffer buffer, bool append) = 0;

    // ---- Bookmarks in buffers ---------------------------------------------------
    virtual void GetBookmarkData(TRecordBuffer buffer, std::uint8_t* data) = 0;
    virtual void SetBookmarkData(TRecordBuffer buffer, const std::uint8_t* data) = 0;
    virtual TBookmarkFlag GetBookmarkFlag(TRecordBuffer buffer) = 0;
    virtual void SetBookmarkFlag(TRecordBuffer buffer, TBookmarkFlag flag) = 0;
    int BookmarkSize() const { return bookmarkSize_; }
    void SetBookmarkSize(int size) { bookmarkSize_ = size; }

    // ---- Checks and state ---------------------------------------------------------
    // "Cannot perform this operation on a closed dataset" / "... open dataset".
    virtual void CheckActive();
    virtual void CheckInactive();
    // "Cannot modify a read-only dataset" unless CanModify.
    void CheckCanModify();
    // The standard checks of a field write, for SetFieldData: an editing,
    // key, calc, filter or new-value state ("Dataset is not in edit mode."),
    // then a read-only field outside dsSetKey and dsCalcFields ("Field %s is
    // read only", display name); both name the dataset.
    void CheckFieldWrite(const TField* field);
    // Changes the state; resets Modified and sends deUpdateState.
    void SetState(TDataSetState value);
    // A temporary state for reading another record image (calc fields,
    // filtering); restore with RestoreState. No events are sent.
    TDataSetState SetTempState(TDataSetState value);
    void RestoreState(TDataSetState value);
    void SetModified(bool value) { modified_ = value; }
    void SetFound(bool value) { found_ = value; }

    // ---- Fields -----------------------------------------------------------------
    // Builds the definitions when they are not updated (InternalInitFieldDefs).
    void InitFieldDefs();
    // Creates the automatic fields from the field definitions (top level, not
    // hidden ones).
    void CreateFields();
    void DestroyFields();
    // Binding: data fields find their definition in FieldDefList and take its
    // 1-based position there as FieldNo ("Field '%s' not found" or a type
    // mismatch otherwise); calculated and lookup fields get FieldNo 0 and
    // their Offset in the calculated area. Unbinding clears the offsets.
    void BindFields(bool binding);
    // Bytes of the calculated area: per calculated or lookup field one
    // indicator byte plus its DataSize.
    int CalcFieldsSize() const { return calcFieldsSize_; }
    void SetDefaultFields(bool value) { defaultFields_ = value; }

    // ---- Calculated fields --------------------------------------------------------
    // Computes calculated and lookup fields of `buffer` in the temporary
    // state dsCalcFields (only when the dataset has such fields).
    virtual void GetCalcFields(TRecordBuffer buffer);
    // Clears and recomputes `buffer`'s calculated fields: lookup values, then
    // OnCalcFields. The caller sets the state.
    virtual void CalculateFields(TRecordBuffer buffer);
    virtual void ClearCalcFields(TRecordBuffer buffer);
    // The buffer dsCalcFields addresses.
    TRecordBuffer CalcBuffer() const { return calcBuffer_; }

    // ---- Buffers ------------------------------------------------------------------
    int BufferCount() const { return bufferCount_; }
    // Empties the window (the buffers stay allocated); Bof and Eof true.
    virtual void ClearBuffers();
    virtual void BlockReadNext();
    void SetBufListSize(int count);

    // ---- Event dispatchers (the application's handlers) ------------------------
    virtual void DoBeforeOpen() { Fire(BeforeOpen); }
    virtual void DoAfterOpen() { Fire(AfterOpen); }
    virtual void DoBeforeClose() { Fire(BeforeClose); }
    virtual void DoAfterClose() { Fire(AfterClose); }
    virtual void DoBeforeInsert() { Fire(BeforeInsert); }
    virtual void DoAfterInsert() { Fire(AfterInsert); }
    virtual void DoBeforeEdit() { Fire(BeforeEdit); }
    virtual void DoAfterEdit() { Fire(AfterEdit); }
    virtual void DoBeforePost() { Fire(BeforePost); }
    virtual void DoAfterPost() { Fire(AfterPost); }
    virtual void DoBeforeCancel() { Fire(BeforeCancel); }
    virtual void DoAfterCancel() { Fire(AfterCancel); }
    virtual void DoBeforeDelete() { Fire(BeforeDelete); }
    virtual void DoAfterDelete() { Fire(AfterDelete); }
    virtual void DoBeforeScroll() { Fire(BeforeScroll); }
    virtual void DoAfterScroll() { Fire(AfterScroll); }
    virtual void DoBeforeRefresh() { Fire(BeforeRefresh); }
    virtual void DoAfterRefresh() { Fire(AfterRefresh); }
    virtual void DoOnCalcFields() { Fire(OnCalcFields); }
    virtual void DoOnNewRecord() { Fire(OnNewRecord); }

    void Loaded() override;

private:
    friend class TDataSource;
    friend class TDataLink;
    friend class TField;
    friend class TFieldDefs;

    void Fire(const TDataSetNotifyEvent& handler)
    {
        if (handler)
            handler(*this);
    }
    // Opening and closing steps.
    void OpenCursor();
    void CloseCursor();
    void FreeBuffers();
    // Window maintenance.
    bool GetNextRecord();
    bool GetPriorRecord();
    int GetNextRecords();
    int GetPriorRecords();
    void SetCurrentRecord(int index);
    void MoveScratchTo(int index);
    void MoveScratchBack(int index);
    void InitRecord(TRecordBuffer buffer);
    void BeginInsertAppend();
    void EndInsertAppend();
    void AddRecordWith(const std::vector<rtl::Variant>& values, bool append);
    // Runs an Internal... step; its EDatabaseError goes to the error event,
    // which may fail (rethrow), abort (EAbort) or retry.
    void CheckOperation(void (TDataSet::*operation)(), const TDataSetErrorEvent& errorEvent);
    void CheckRequiredFields();
    void CalculateLookupField(TField* field);
    bool RecordMatches(const std::vector<TField*>& fields, const rtl::Variant& values, TLocateOptions options) const;
    // Scans from the first record; stays on a match, otherwise (and on an
    // error) returns to `saved`.
    bool ScanFor(const std::vector<TField*>& fields, const rtl::Variant& values, TLocateOptions options,
                 const TBookmark& saved);
    // Data sources and links.
    void AddDataSource(TDataSource* dataSource);
    void RemoveDataSource(TDataSource* dataSource);
    void UpdateBufferCount();
    // Field registry (TField::SetDataSet).
    void AddField(TField* field);
    void RemoveField(TField* field);

    // Changed only by the thread that uses the dataset, but read by others
    // (datasets sharing records ask whether their peers are open).
    std::atomic<TDataSetState> state_ = dsInactive;
    TFields fields_;
    TFieldDefs fieldDefs_;
    TFieldDefList fieldDefList_;
    TIndexDefs indexDefs_;
    std::vector<std::unique_ptr<TField>> automaticFields_;
    std::vector<TDataSource*> dataSources_; // not owned; they detach themselves

    std::vector<TRecordBuffer> buffers_; // window buffers, then the scratch buffer
    int bufferCount_ = 0;
    int recordCount_ = 0;
    int activeRecord_ = 0;
    int currentRecord_ = -1;
    int scrollShift_ = 0;
    bool bof_ = true;
    bool eof_ = true;
    bool modified_ = false;
    bool found_ = false;
    bool defaultFields_ = false;
    bool streamedActive_ = false;
    bool autoCalcFields_ = true;
    int bookmarkSize_ = 0;
    int calcFieldsSize_ = 0;
    bool hasCalcFields_ = false;
    TRecordBuffer calcBuffer_ = nullptr;
    int blockReadSize_ = 0;

    int disableCount_ = 0;
    TDataSetState disableState_ = dsInactive;
    TDataEvent enableEvent_ = deDataSetChange;

    std::string filterText_;
    bool filtered_ = false;
    TFilterOptions filterOptions_;
    TFilterRecordEvent onFilterRecord_;
};

} // namespace lark::db
