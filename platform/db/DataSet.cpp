/*
 * Implements the base data set: opening and closing a cursor, keeping a window of record buffers,
 * navigating, editing, binding fields, searching, and sending data events to attached data
 * sources. The window is `buffers_`, which holds `bufferCount_` record slots plus one scratch
 * buffer at index `bufferCount_`. `GetNextRecord` and `GetPriorRecord` fill the window by fetching
 * into a free slot or the scratch buffer and rotating buffers. `recordCount_`, `activeRecord_`,
 * `currentRecord_`, `bof_`, `eof_`, `state_` and `modified_` are shared by nearly every method.
 * The virtual `Internal*` and `GetRecord` hooks do the storage work. Edits end with
 * `SetState(dsBrowse)` and then `Resync`, which rebuilds the window around the cursor.
 */
#include "platform/db/DataSet.h"

#include "platform/db/DBConsts.h"
#include "platform/db/DataSource.h"
#include "platform/rtl/Streams.h"
#include "platform/rtl/SysUtils.h"

#include <algorithm>

namespace lark::db {

namespace {

// `dsSetKey` is not counted as editing; callers that accept it test for it separately.
bool IsEditState(TDataSetState state)
{
    return state == dsEdit || state == dsInsert;
}

// Exact matches pass, and so do two types from the same family. For example, `ftString` with
// `ftFixedChar` is compatible, but `ftString` with `ftWideString` is not.
bool TypesCompatible(TFieldType field, TFieldType def)
{
    if (field == def)
        return true;
    const TFieldTypes text{ftString, ftFixedChar};
    const TFieldTypes wide{ftWideString, ftFixedWideChar};
    const TFieldTypes blobs{ftBlob,       ftMemo,        ftGraphic, ftFmtMemo, ftParadoxOle,
                            ftDBaseOle,   ftTypedBinary, ftOraBlob, ftOraClob, ftWideMemo};
    for (const TFieldTypes& family : {text, wide, blobs})
        if (family.Contains(field) && family.Contains(def))
            return true;
    return false;
}

// Re-enables controls on every path.
class ControlsGuard {
public:
    // Disabling is counted, so a guard made inside an already disabled section only undoes its own
    // step.
    explicit ControlsGuard(TDataSet& dataset) : dataset_(dataset) { dataset_.DisableControls(); }
    ~ControlsGuard() { dataset_.EnableControls(); }
    ControlsGuard(const ControlsGuard&) = delete;
    ControlsGuard& operator=(const ControlsGuard&) = delete;

private:
    // The referenced data set must outlive the guard.
    TDataSet& dataset_;
};

} // namespace

TDataSet::TDataSet(rtl::TComponent* owner)
    : rtl::TComponent(owner), fields_(this), fieldDefs_(this), fieldDefList_(this), indexDefs_(this)
{
}

TDataSet::~TDataSet()
{
    // This must run first, because `SetActive` and `RemoveDataSource` check `IsDestroying` to skip
    // events and buffer resizing during teardown.
    Destroying();
    // The loop runs over a copy, because detaching a source can remove it from `dataSources_`
    // while the loop is running.
    const std::vector<TDataSource*> sources = dataSources_;
    for (TDataSource* source : sources)
        source->SetDataSet(nullptr);
    // Every field, nested ones included, loses its back pointer so that none refers to the
    // destroyed data set.
    for (TField* field : FieldList())
        field->dataset_ = nullptr;
    // `fields_` is cleared before `automaticFields_` frees the adopted fields, so the list never
    // holds freed pointers.
    fields_.Clear();
    automaticFields_.clear();
}

// ---- Opening and closing ------------------------------------------------------------

void TDataSet::SetActive(bool value)
{
    if (IsLoading()) {
        // While streaming, the value is only remembered; `Loaded` applies it once loading has
        // finished.
        streamedActive_ = value;
        return;
    }
    if (value == Active())
        return;
    if (value) {
        DoBeforeOpen();
        OpenCursor();
        DoAfterOpen();
    } else {
        // During destruction the before-close and after-close handlers are skipped.
        if (!IsDestroying())
            DoBeforeClose();
        // From the state change on the data set reports itself inactive, so
        // its cursor closes even when a handler of that change raises.
        try {
            SetState(dsInactive);
        } catch (...) {
            CloseCursor();
            throw;
        }
        CloseCursor();
        if (!IsDestroying())
            DoAfterClose();
    }
}

void TDataSet::OpenCursor()
{
    // With no persistent fields, the fields created while opening are marked as defaults, and
    // `CloseCursor` or a failed open destroys them.
    defaultFields_ = fields_.Count() == 0;
    // The state is set directly, not through `SetState`, so no state event is sent for the
    // transient `dsOpening`.
    state_ = dsOpening;
    try {
        InternalOpen();
        // One buffer is the minimum; otherwise the largest need among the sources wins. For
        // example, sources wanting 3 and 5 rows give 5 slots plus the scratch buffer.
        int count = 1;
        for (const TDataSource* source : dataSources_)
            count = std::max(count, source->MaxBufferCount());
        SetBufListSize(count);
        ClearBuffers();
        InternalFirst();
        GetNextRecords();
        // The window starts at the first record; `eof_` is set only when nothing was fetched.
        bof_ = true;
        eof_ = recordCount_ == 0;
    } catch (...) {
        // Undo what was opened; a failure while undoing must not hide the
        // error that stopped the opening.
        try {
            FreeBuffers();
            if (IsCursorOpen())
                InternalClose();
        } catch (...) {
        }
        if (defaultFields_)
            DestroyFields();
        state_ = dsInactive;
        throw;
    }
    // The state goes back to `dsInactive` first, so `SetState(dsBrowse)` sees a change and
    // broadcasts `deUpdateState`.
    state_ = dsInactive;
    SetState(dsBrowse);
}

void TDataSet::CloseCursor()
{
    // Buffers are released before `InternalClose`, while the cursor they came from still exists.
    FreeBuffers();
    InternalClose();
    if (defaultFields_)
        DestroyFields();
    // The calculated-field layout and the block-read size are reset, so `BindFields` and
    // `SetBlockReadSize` start fresh on the next open.
    calcFieldsSize_ = 0;
    hasCalcFields_ = false;
    blockReadSize_ = 0;
}

void TDataSet::Loaded()
{
    rtl::TComponent::Loaded();
    if (!streamedActive_)
        return;
    try {
        // An open error raised while loading is reported through the application handler instead
        // of leaving `Loaded`.
        SetActive(true);
    } catch (const std::exception&) {
        InternalHandleException();
    }
}

// This must be called only from inside a catch block, because the bare `throw` rethrows the active
// exception. Only `std::exception` is handled; other exceptions propagate.
void TDataSet::InternalHandleException()
{
    try {
        throw;
    } catch (const std::exception& error) {
        rtl::HandleApplicationException(error);
    }
}

// ---- Buffers ------------------------------------------------------------------------

void TDataSet::SetBufListSize(int count)
{
    // A zero or negative count releases every buffer, scratch included.
    if (count <= 0) {
        FreeBuffers();
        return;
    }
    if (buffers_.empty()) {
        // The loop runs `count + 1` times: `count` record slots plus the trailing scratch buffer.
        for (int i = 0; i <= count; ++i)
            buffers_.push_back(AllocRecordBuffer());
        bufferCount_ = count;
        recordCount_ = 0;
        activeRecord_ = 0;
        currentRecord_ = -1;
        return;
    }
    if (count == bufferCount_)
        return;
    if (count > bufferCount_) {
        // New slots are inserted before the scratch buffer, so the scratch buffer stays at index
        // `bufferCount_`.
        for (int i = bufferCount_; i < count; ++i)
            buffers_.insert(buffers_.end() - 1, AllocRecordBuffer());
        bufferCount_ = count;
        // In browse mode the new slots are filled with following records first and then with
        // earlier ones.
        if (state_ == dsBrowse && recordCount_ > 0) {
            GetNextRecords();
            GetPriorRecords();
        }
        return;
    }
    // Shrink: keep the slice of `count` records that holds the active record.
    const int first = std::max(0, activeRecord_ - count + 1);
    // The rotated range stops at `bufferCount_`, so the scratch buffer is not moved.
    std::rotate(buffers_.begin(), buffers_.begin() + first, buffers_.begin() + bufferCount_);
    recordCount_ = std::min(std::max(recordCount_ - first, 0), count);
    activeRecord_ -= first;
    currentRecord_ = -1;
    for (int i = count; i < bufferCount_; ++i)
        FreeRecordBuffer(buffers_[static_cast<std::size_t>(i)]);
    buffers_.erase(buffers_.begin() + count, buffers_.begin() + bufferCount_);
    bufferCount_ = count;
    // Controls are told how many rows scrolled off the top.
    if (first > 0)
        DataEvent(deDataSetScroll, first);
}

void TDataSet::FreeBuffers()
{
    for (TRecordBuffer& buffer : buffers_)
        FreeRecordBuffer(buffer);
    buffers_.clear();
    bufferCount_ = 0;
    recordCount_ = 0;
    activeRecord_ = 0;
    currentRecord_ = -1;
}

void TDataSet::ClearBuffers()
{
    // The buffers stay allocated; only the window is marked empty, with both ends reached.
    recordCount_ = 0;
    activeRecord_ = 0;
    currentRecord_ = -1;
    bof_ = true;
    eof_ = true;
}

void TDataSet::UpdateBufferCount()
{
    if (!Active())
        return;
    // This uses the same sizing rule as `OpenCursor`, applied again whenever the set of sources
    // changes.
    int count = 1;
    for (const TDataSource* source : dataSources_)
        count = std::max(count, source->MaxBufferCount());
    SetBufListSize(count);
}

TRecordBuffer TDataSet::ActiveBuffer() const
{
    // Returns null while no buffers exist, for example on a closed data set.
    return buffers_.empty() ? nullptr : buffers_[static_cast<std::size_t>(activeRecord_)];
}

void TDataSet::SetCurrentRecord(int index)
{
    // `currentRecord_` caches which slot the cursor is on; -1 means unknown.
    if (currentRecord_ == index)
        return;
    TRecordBuffer buffer = buffers_[static_cast<std::size_t>(index)];
    // Only fetched records reposition the cursor; inserted, BOF and EOF buffers are just recorded
    // as current.
    if (GetBookmarkFlag(buffer) == bfCurrent)
        InternalSetToRecord(buffer);
    currentRecord_ = index;
}

bool TDataSet::GetNextRecord()
{
    // The cursor is placed on the last buffered record, so the fetch returns the record after it.
    if (recordCount_ > 0)
        SetCurrentRecord(recordCount_ - 1);
    // When the window is full, the fetch goes into the scratch buffer. Otherwise it goes into the
    // first free slot.
    const bool full = recordCount_ == bufferCount_;
    TRecordBuffer buffer = buffers_[static_cast<std::size_t>(full ? bufferCount_ : recordCount_)];
    // On a failed fetch the window is left unchanged and false is returned.
    if (GetRecord(buffer, gmNext, true) != grOK) {
        CursorPosChanged();
        return false;
    }
    if (full) {
        // The first record leaves the window; its buffer becomes the scratch buffer.
        std::rotate(buffers_.begin(), buffers_.begin() + 1, buffers_.end());
        // `activeRecord_` follows its record down one slot, and `scrollShift_` counts the rows
        // scrolled off the top for `MoveBy`'s event.
        activeRecord_ = std::max(activeRecord_ - 1, 0);
        ++scrollShift_;
    } else {
        ++recordCount_;
    }
    currentRecord_ = recordCount_ - 1;
    return true;
}

bool TDataSet::GetPriorRecord()
{
    // The cursor is placed on the first buffered record, so the fetch returns the record before
    // it.
    if (recordCount_ > 0)
        SetCurrentRecord(0);
    TRecordBuffer buffer = buffers_[static_cast<std::size_t>(bufferCount_)];
    if (GetRecord(buffer, gmPrior, true) != grOK) {
        CursorPosChanged();
        return false;
    }
    // The scratch buffer becomes the first; when the window was full its last
    // record drops into the scratch position.
    std::rotate(buffers_.begin(), buffers_.end() - 1, buffers_.end());
    if (recordCount_ < bufferCount_)
        ++recordCount_;
    // `activeRecord_` moves up with its record, clamped to the last filled slot.
    activeRecord_ = std::min(activeRecord_ + 1, recordCount_ - 1);
    --scrollShift_;
    currentRecord_ = 0;
    return true;
}

int TDataSet::GetNextRecords()
{
    int fetched = 0;
    // This fetches until the window is full or no more records exist, and returns how many were
    // added. Because it stops at a full window, it never scrolls.
    while (recordCount_ < bufferCount_ && GetNextRecord())
        ++fetched;
    return fetched;
}

int TDataSet::GetPriorRecords()
{
    int fetched = 0;
    while (recordCount_ < bufferCount_ && GetPriorRecord())
        ++fetched;
    return fetched;
}

// Moves the scratch buffer to `index`, shifting slots `index` and above up by one. Example:
// `[A,B,C,S]` at index 1 becomes `[A,S,B,C]`, and C now sits in the scratch position.
void TDataSet::MoveScratchTo(int index)
{
    std::rotate(buffers_.begin() + index, buffers_.begin() + bufferCount_, buffers_.end());
}

// This is the inverse of `MoveScratchTo`: `[A,S,B,C]` at index 1 becomes `[A,B,C,S]` again.
void TDataSet::MoveScratchBack(int index)
{
    std::rotate(buffers_.begin() + index, buffers_.begin() + index + 1, buffers_.end());
}

void TDataSet::UpdateCursorPos()
{
    // Puts the cursor on the active record before operations that act on the cursor, such as edit,
    // delete, insert and refresh.
    if (recordCount_ > 0)
        SetCurrentRecord(activeRecord_);
}

// ---- Navigation ---------------------------------------------------------------------

void TDataSet::First()
{
    // Pending edits are posted or cancelled before the window is cleared.
    CheckBrowseMode();
    DoBeforeScroll();
    ClearBuffers();
    try {
        InternalFirst();
        GetNextRecords();
    } catch (...) {
        // On failure, controls are still told to show whatever was fetched, and `DoAfterScroll` is
        // not called.
        bof_ = true;
        DataEvent(deDataSetChange, 0);
        throw;
    }
    bof_ = true;
    eof_ = recordCount_ == 0;
    DataEvent(deDataSetChange, 0);
    DoAfterScroll();
}

void TDataSet::Last()
{
    CheckBrowseMode();
    DoBeforeScroll();
    ClearBuffers();
    try {
        InternalLast();
        // The window is filled backwards from the end, so the last record lands in the last filled
        // slot, which becomes active.
        GetPriorRecords();
    } catch (...) {
        eof_ = true;
        DataEvent(deDataSetChange, 0);
        throw;
    }
    activeRecord_ = std::max(recordCount_ - 1, 0);
    eof_ = true;
    bof_ = recordCount_ == 0;
    DataEvent(deDataSetChange, 0);
    DoAfterScroll();
}

void TDataSet::Next()
{
    // In block-read mode, moving forward skips `MoveBy`'s browse check, scroll handlers and data
    // events.
    if (state_ == dsBlockRead)
        BlockReadNext();
    else
        MoveBy(1);
}

void TDataSet::Prior()
{
    MoveBy(-1);
}

int TDataSet::MoveBy(int distance)
{
    CheckBrowseMode();
    int moved = 0;
    // Moving forward at EOF or backward at BOF does nothing and returns 0.
    if ((distance > 0 && !eof_) || (distance < 0 && !bof_)) {
        bof_ = false;
        eof_ = false;
        const int oldRecordCount = recordCount_;
        scrollShift_ = 0;
        DoBeforeScroll();
        // Example: 3 slots holding A,B,C with slot 1 active and distance 3. The first step makes
        // slot 2 active. Fetching D and then E scrolls twice, so `moved` is 3, `scrollShift_` is 2
        // and `recordCount_` is unchanged.
        while (distance > 0) {
            if (activeRecord_ < recordCount_ - 1) {
                ++activeRecord_;
            } else if (GetNextRecord()) {
                activeRecord_ = recordCount_ - 1;
            } else {
                eof_ = true;
                break;
            }
            --distance;
            ++moved;
        }
        while (distance < 0) {
            if (activeRecord_ > 0) {
                --activeRecord_;
            } else if (GetPriorRecord()) {
                activeRecord_ = 0;
            } else {
                bof_ = true;
                break;
            }
            ++distance;
            --moved;
        }
        // A changed record count means a partly filled window, so everything is repainted.
        // Otherwise controls get the net shift to scroll their rows.
        if (recordCount_ != oldRecordCount)
            DataEvent(deDataSetChange, 0);
        else
            DataEvent(deDataSetScroll, scrollShift_);
        DoAfterScroll();
    }
    // The result is signed: negative when the move went backward, and smaller in size than
    // `distance` when an end was hit.
    return moved;
}

void TDataSet::BlockReadNext()
{
    // This steps like `MoveBy(1)` but sends no events and calls no scroll handlers.
    if (activeRecord_ < recordCount_ - 1)
        ++activeRecord_;
    else if (GetNextRecord())
        activeRecord_ = recordCount_ - 1;
    else
        eof_ = true;
}

void TDataSet::SetBlockReadSize(int value)
{
    // A positive size needs an open data set and switches to `dsBlockRead`. Zero or less leaves
    // block-read mode.
    if (value > 0) {
        CheckActive();
        blockReadSize_ = value;
        SetState(dsBlockRead);
    } else {
        blockReadSize_ = 0;
        if (state_ == dsBlockRead)
            SetState(dsBrowse);
    }
}

bool TDataSet::FindRecord(bool, bool)
{
    return false;
}

void TDataSet::Resync(TResyncMode mode)
{
    // A closed data set has no window to rebuild.
    if (buffers_.empty())
        return;
    // The record under the cursor is refetched into the scratch buffer.
    TRecordBuffer scratch = buffers_[static_cast<std::size_t>(bufferCount_)];
    if (mode.Contains(rmExact)) {
        CursorPosChanged();
        // `rmExact` requires the cursor's own record. Without it, the next record and then the
        // previous one are accepted, and if all three fail the data set shows as empty.
        if (GetRecord(scratch, gmCurrent, true) != grOK)
            DatabaseError(msg::RecordNotFound, this);
    } else if (GetRecord(scratch, gmCurrent, false) != grOK && GetRecord(scratch, gmNext, false) != grOK &&
               GetRecord(scratch, gmPrior, false) != grOK) {
        ClearBuffers();
        DataEvent(deDataSetChange, 0);
        return;
    }
    // This is the number of earlier records to place before the found one. Centred with 5 slots
    // gives 2; otherwise the active row's slot is kept, so active 3 gives 3.
    const int before = mode.Contains(rmCenter) ? (bufferCount_ - 1) / 2 : std::min(activeRecord_, bufferCount_ - 1);
    // The found record becomes slot 0, and the old slot-0 buffer becomes the scratch buffer.
    std::swap(buffers_[0], buffers_[static_cast<std::size_t>(bufferCount_)]);
    recordCount_ = 1;
    activeRecord_ = 0;
    currentRecord_ = 0;
    bof_ = false;
    eof_ = false;
    // Each prior fetch pushes the found record down one slot, and `activeRecord_` moves with it.
    // The following fetches then fill the rest of the window, and a final backward pass covers the
    // case where the end was reached early.
    for (int i = 0; i < before && GetPriorRecord(); ++i) {
    }
    GetNextRecords();
    GetPriorRecords();
    DataEvent(deDataSetChange, 0);
}

void TDataSet::Refresh()
{
    CheckBrowseMode();
    DoBeforeRefresh();
    // The cursor must sit on the active record, so `InternalRefresh` and the `Resync` after it
    // rebuild around that record.
    UpdateCursorPos();
    InternalRefresh();
    Resync({});
    DoAfterRefresh();
}

void TDataSet::CheckBrowseMode()
{
    CheckActive();
    // Listeners get `deCheckBrowseMode` before the pending state is inspected. An edit is then
    // posted if anything changed and cancelled otherwise.
    DataEvent(deCheckBrowseMode, 0);
    switch (state_) {
    case dsEdit:
    case dsInsert:
        UpdateRecord();
        if (modified_)
            Post();
        else
            Cancel();
        break;
    case dsSetKey:
        SetState(dsBrowse);
        break;
    default:
        break;
    }
}

void TDataSet::UpdateRecord()
{
    // This is valid only in edit, insert or set-key state; elsewhere it raises.
    if (!IsEditState(state_) && state_ != dsSetKey)
        DatabaseError(msg::NotEditing, this);
    DataEvent(deUpdateRecord, 0);
}

// ---- Editing ------------------------------------------------------------------------

void TDataSet::CheckCanModify()
{
    if (!GetCanModify())
        DatabaseError(msg::DataSetReadOnly, this);
}

void TDataSet::CheckFieldWrite(const TField* field)
{
    // Writing requires a state that is editing a record, a key, calculated fields, a filter or new
    // values.
    static const rtl::TSet<TDataSetState> writable{dsEdit,   dsInsert,   dsSetKey,      dsCalcFields,
                                                   dsFilter, dsNewValue, dsInternalCalc};
    if (!writable.Contains(state_))
        DatabaseError(msg::NotEditing, this);
    // A read-only field can still be written while building a key or computing calculated fields.
    if (field->ReadOnly() && state_ != dsSetKey && state_ != dsCalcFields)
        DatabaseError(rtl::Format(msg::FieldReadOnly, field->DisplayName()), this);
}

void TDataSet::InitRecord(TRecordBuffer buffer)
{
    // The buffer is initialised, its calculated part cleared, and then flagged as inserted.
    // Callers may overwrite the flag afterwards.
    InternalInitRecord(buffer);
    ClearCalcFields(buffer);
    SetBookmarkFlag(buffer, bfInserted);
}

void TDataSet::BeginInsertAppend()
{
    CheckBrowseMode();
    CheckCanModify();
    DoBeforeInsert();
    DoBeforeScroll();
}

void TDataSet::EndInsertAppend()
{
    // If a new-record handler raises, the insert is undone and the window is rebuilt before the
    // error propagates.
    SetState(dsInsert);
    try {
        DoOnNewRecord();
    } catch (...) {
        InternalCancel();
        SetState(dsBrowse);
        Resync({});
        throw;
    }
    // Reset after `OnNewRecord`, so defaults assigned by the handler do not count as edits, and
    // `CheckBrowseMode` cancels an untouched new record.
    modified_ = false;
    DataEvent(deDataSetChange, 0);
    DoAfterInsert();
    DoAfterScroll();
}

void TDataSet::Insert()
{
    BeginInsertAppend();
    UpdateCursorPos();
    // The active record's bookmark is copied into the new buffer, marking where the new record was
    // inserted.
    const bool wasEmpty = recordCount_ == 0;
    TBookmark current(static_cast<std::size_t>(std::max(bookmarkSize_, 0)));
    if (!wasEmpty && !current.empty())
        GetBookmarkData(buffers_[static_cast<std::size_t>(activeRecord_)], current.data());
    // The scratch buffer becomes the new active slot, and the records from there on move down. In
    // a full window the last record drops into the scratch position.
    MoveScratchTo(activeRecord_);
    if (recordCount_ < bufferCount_)
        ++recordCount_;
    // The cursor's slot moved down with the records. If it was pushed out of the window, it
    // becomes unknown (-1).
    if (currentRecord_ >= activeRecord_)
        currentRecord_ = currentRecord_ + 1 < recordCount_ ? currentRecord_ + 1 : -1;
    TRecordBuffer buffer = buffers_[static_cast<std::size_t>(activeRecord_)];
    InitRecord(buffer);
    // In an empty data set the new record is flagged as lying before the first record.
    if (wasEmpty)
        SetBookmarkFlag(buffer, bfBOF);
    else if (!current.empty())
        SetBookmarkData(buffer, current.data());
    bof_ = false;
    eof_ = false;
    InternalInsert();
    EndInsertAppend();
}

void TDataSet::Append()
{
    BeginInsertAppend();
    ClearBuffers();
    // The new record starts alone in slot 0, flagged as lying after the last record.
    TRecordBuffer buffer = buffers_[0];
    InitRecord(buffer);
    SetBookmarkFlag(buffer, bfEOF);
    recordCount_ = 1;
    bof_ = false;
    eof_ = false;
    InternalLast();
    // Setting slot 0 as current means the first `GetPriorRecord` does not try to reposition the
    // cursor on the unsaved buffer.
    currentRecord_ = 0;
    // The records before the new one fill the rest of the window; fetching
    // them moves the cursor, which then goes back to the end.
    if (recordCount_ < bufferCount_) {
        GetPriorRecords();
        InternalLast();
    }
    // The earlier fetches pushed the new record down to the active slot, which is now the cursor's
    // slot.
    currentRecord_ = activeRecord_;
    InternalInsert();
    EndInsertAppend();
}

void TDataSet::Edit()
{
    if (IsEditState(state_))
        return;
    // Editing an empty data set starts an insert instead.
    if (recordCount_ == 0) {
        Insert();
        return;
    }
    CheckBrowseMode();
    CheckCanModify();
    DoBeforeEdit();
    UpdateCursorPos();
    // Running through `CheckOperation` lets `OnEditError` retry or abort a failed edit.
    CheckOperation(&TDataSet::InternalEdit, OnEditError);
    // Calculated fields are recomputed for the record about to be edited.
    GetCalcFields(ActiveBuffer());
    SetState(dsEdit);
    DataEvent(deRecordChange, 0);
    DoAfterEdit();
}

void TDataSet::Post()
{
    switch (state_) {
    case dsEdit:
    case dsInsert:
        // Pending control edits are pushed into the fields (`deUpdateRecord`) before the
        // before-post handler runs.
        UpdateRecord();
        DataEvent(deCheckBrowseMode, 0);
        DoBeforePost();
        CheckOperation(&TDataSet::InternalPost, OnPostError);
        // After a successful post, the window is rebuilt around the cursor, which holds the posted
        // record.
        SetState(dsBrowse);
        Resync({});
        DoAfterPost();
        break;
    case dsSetKey:
        SetState(dsBrowse);
        break;
    default:
        break;
    }
}

void TDataSet::Cancel()
{
    switch (state_) {
    case dsEdit:
    case dsInsert:
        DataEvent(deCheckBrowseMode, 0);
        DoBeforeCancel();
        // The cursor is placed on the active record before `InternalCancel` discards the change.
        UpdateCursorPos();
        InternalCancel();
        SetState(dsBrowse);
        Resync({});
        DoAfterCancel();
        break;
    case dsSetKey:
        SetState(dsBrowse);
        break;
    default:
        break;
    }
}

void TDataSet::Delete()
{
    CheckActive();
    // Deleting an unsaved insert or a key being built simply cancels it.
    if (state_ == dsInsert || state_ == dsSetKey) {
        Cancel();
        return;
    }
    if (recordCount_ == 0)
        DatabaseError(msg::DataSetEmpty, this);
    DataEvent(deCheckBrowseMode, 0);
    CheckCanModify();
    DoBeforeDelete();
    DoBeforeScroll();
    UpdateCursorPos();
    CheckOperation(&TDataSet::InternalDelete, OnDeleteError);
    SetState(dsBrowse);
    Resync({});
    DoAfterDelete();
    DoAfterScroll();
}

void TDataSet::AddRecordWith(const std::vector<rtl::Variant>& values, bool append)
{
    BeginInsertAppend();
    if (append) {
        InternalLast();
        CursorPosChanged();
    } else {
        UpdateCursorPos();
    }
    {
        // Controls are disabled, and `Restore` undoes the scratch move and resets the state
        // directly, with no state event and even if a handler or `InternalAddRecord` raises.
        ControlsGuard controls(*this);
        const int slot = activeRecord_;
        // The new record is built in the scratch buffer placed at the active slot, so no buffered
        // record is overwritten.
        MoveScratchTo(slot);
        struct Restore {
            TDataSet& dataset;
            int slot;
            ~Restore()
            {
                dataset.MoveScratchBack(slot);
                dataset.state_ = dsBrowse;
                dataset.modified_ = false;
            }
        } restore{*this, slot};
        TRecordBuffer buffer = buffers_[static_cast<std::size_t>(slot)];
        InitRecord(buffer);
        SetBookmarkFlag(buffer, append ? bfEOF : bfInserted);
        state_ = dsInsert;
        DoOnNewRecord();
        DoAfterInsert();
        // Values go to fields by position; extras are ignored. For example, 3 values for 5 fields
        // fill only the first 3.
        const std::size_t count = std::min(values.size(), static_cast<std::size_t>(fields_.Count()));
        for (std::size_t i = 0; i < count; ++i)
            fields_.Fields(static_cast<int>(i))->AssignValue(values[i]);
        DoBeforePost();
        InternalAddRecord(buffer, append);
    }
    // These run after the guard scope ends, so controls are enabled again before the after-post
    // handler and the rebuild.
    DoAfterPost();
    Resync({});
    DoAfterScroll();
}

void TDataSet::CheckOperation(void (TDataSet::*operation)(), const TDataSetErrorEvent& errorEvent)
{
    // `errorEvent` starts at `daFail`. If the handler leaves it there, the error is rethrown;
    // `daAbort` raises `EAbort`; any other action repeats the operation. Only `EDatabaseError`
    // reaches the handler.
    for (;;) {
        try {
            (this->*operation)();
            return;
        } catch (EDatabaseError& error) {
            if (!errorEvent)
                throw;
            TDataAction action = daFail;
            errorEvent(*this, error, action);
            if (action == daFail)
                throw;
            if (action == daAbort)
                throw EAbort("Operation aborted");
        }
    }
}

void TDataSet::InternalPost()
{
    // The base post does nothing but check required fields.
    CheckRequiredFields();
}

namespace {

// Raises for the first required data field, itself or below it, that holds
// no value. Only ADT and array fields have fields below them.
void CheckRequired(TField* field)
{
    // Only editable data fields are checked. The field's control gets focus before the error is
    // raised.
    if (field->Required() && !field->ReadOnly() && field->FieldKind() == fkData && field->IsNull()) {
        field->FocusControl();
        DatabaseError(rtl::Format(msg::FieldRequired, field->DisplayName()));
    }
    if (field->DataType() != ftADT && field->DataType() != ftArray)
        return;
    if (const auto* object = dynamic_cast<const TObjectField*>(field))
        for (TField* child : object->Fields())
            CheckRequired(child);
}

} // namespace

void TDataSet::CheckRequiredFields()
{
    // Top-level fields are visited in order, and `CheckRequired` recurses into their children, so
    // the first empty required field raises.
    for (TField* field : fields_)
        CheckRequired(field);
}

// ---- State --------------------------------------------------------------------------

void TDataSet::CheckActive()
{
    if (state_ == dsInactive)
        DatabaseError(msg::DataSetClosed, this);
}

void TDataSet::CheckInactive()
{
    if (Active())
        DatabaseError(msg::DataSetOpen, this);
}

void TDataSet::SetState(TDataSetState value)
{
    // An unchanged state sends no event and keeps `modified_`.
    if (state_ == value)
        return;
    state_ = value;
    // Every real state change clears `modified_` and broadcasts `deUpdateState`.
    modified_ = false;
    DataEvent(deUpdateState, 0);
}

TDataSetState TDataSet::SetTempState(TDataSetState value)
{
    // Switches state without an event or resetting `modified_`; pair each call with `RestoreState`
    // and the returned value.
    const TDataSetState old = state_;
    state_ = value;
    return old;
}

void TDataSet::RestoreState(TDataSetState value)
{
    state_ = value;
}

// ---- Bookmarks ----------------------------------------------------------------------

void TDataSet::SetRecNo(int) {}

TBookmark TDataSet::GetBookmark()
{
    // An empty bookmark is returned when closed, empty, without bookmark support, or when the
    // active buffer is not a fetched record, such as an unsaved insert.
    if (!Active() || recordCount_ == 0 || bookmarkSize_ <= 0)
        return {};
    TRecordBuffer buffer = ActiveBuffer();
    if (GetBookmarkFlag(buffer) != bfCurrent)
        return {};
    TBookmark bookmark(static_cast<std::size_t>(bookmarkSize_));
    GetBookmarkData(buffer, bookmark.data());
    return bookmark;
}

void TDataSet::GotoBookmark(const TBookmark& bookmark)
{
    // An empty bookmark is ignored, leaving the cursor where it is.
    if (bookmark.empty())
        return;
    CheckBrowseMode();
    DoBeforeScroll();
    InternalGotoBookmark(bookmark);
    // `rmExact` raises if the record no longer exists; `rmCenter` places it mid-window.
    Resync({rmExact, rmCenter});
    DoAfterScroll();
}

bool TDataSet::BookmarkValid(const TBookmark&)
{
    return false;
}

int TDataSet::CompareBookmarks(const TBookmark& bookmark1, const TBookmark& bookmark2)
{
    // Here an empty bookmark orders before a non-empty one, and any two bookmarks that are both
    // empty or both non-empty compare equal.
    if (bookmark1.empty() != bookmark2.empty())
        return bookmark1.empty() ? -1 : 1;
    return 0;
}

TUpdateStatus TDataSet::UpdateStatus()
{
    return usUnmodified;
}

// ---- Fields -------------------------------------------------------------------------

TFieldDefList& TDataSet::FieldDefList()
{
    // The flat definition list is refreshed on every access before it is returned.
    fieldDefList_.Update();
    return fieldDefList_;
}

namespace {

// Depth-first: each parent comes before its children, which are followed recursively.
void AddWithChildren(std::vector<TField*>& list, TField* field)
{
    list.push_back(field);
    if (const auto* object = dynamic_cast<const TObjectField*>(field))
        for (TField* child : object->Fields())
            AddWithChildren(list, child);
}

} // namespace

std::vector<TField*> TDataSet::FieldList() const
{
    std::vector<TField*> list;
    for (TField* field : fields_)
        AddWithChildren(list, field);
    return list;
}

TField* TDataSet::FindField(const std::string& name) const
{
    // A direct lookup in `fields_` is tried first. The fallback compares the full names of all
    // fields, nested ones included, without regard to case.
    if (TField* field = fields_.FindField(name))
        return field;
    for (TField* field : FieldList())
        if (rtl::SameText(field->FullName(), name))
            return field;
    return nullptr;
}

TField* TDataSet::FieldByName(const std::string& name) const
{
    TField* field = FindField(name);
    if (field == nullptr)
        DatabaseError(rtl::Format(msg::FieldNotFound, name), this);
    return field;
}

std::vector<TField*> TDataSet::GetFieldList(const std::string& fieldNames) const
{
    std::vector<TField*> list;
    std::size_t pos = 0;
    // `ExtractFieldName` advances `pos` past each name; empty names are skipped, and an unknown
    // name raises through `FieldByName`.
    while (pos < fieldNames.size()) {
        const std::string name = ExtractFieldName(fieldNames, pos);
        if (!name.empty())
            list.push_back(FieldByName(name));
    }
    return list;
}

rtl::Variant TDataSet::FieldValues(const std::string& fieldNames) const
{
    const std::vector<TField*> list = GetFieldList(fieldNames);
    // One name gives a plain value; several give an array bounded 0 to n-1, so two names give
    // bounds 0..1.
    if (list.size() == 1)
        return list.front()->AsVariant();
    rtl::Variant values = rtl::Variant::CreateArray(0, static_cast<int>(list.size()) - 1);
    for (std::size_t i = 0; i < list.size(); ++i)
        values[static_cast<int>(i)] = list[i]->AsVariant();
    return values;
}

void TDataSet::SetFieldValues(const std::string& fieldNames, const rtl::Variant& value)
{
    const std::vector<TField*> list = GetFieldList(fieldNames);
    if (list.size() == 1) {
        list.front()->SetAsVariant(value);
        return;
    }
    for (std::size_t i = 0; i < list.size(); ++i)
        list[i]->SetAsVariant(value[value.ArrayLowBound() + static_cast<int>(i)]);
}

TField* TDataSet::AdoptField(std::unique_ptr<TField> field)
{
    // The data set owns adopted fields through `automaticFields_` and frees them in
    // `DestroyFields`.
    field->SetLifeCycle(lcAutomatic);
    field->SetDataSet(this);
    automaticFields_.push_back(std::move(field));
    return automaticFields_.back().get();
}

void TDataSet::AddField(TField* field)
{
    fields_.Add(field);
    std::vector<TField*> family;
    // The field and all its nested children get the back pointer, not just the top-level field.
    AddWithChildren(family, field);
    for (TField* member : family)
        member->dataset_ = this;
}

void TDataSet::RemoveField(TField* field)
{
    fields_.Remove(field);
    std::vector<TField*> family;
    AddWithChildren(family, field);
    for (TField* member : family)
        member->dataset_ = nullptr;
}

void TDataSet::InitFieldDefs()
{
    // Definitions load once until the updated flag is cleared, for example by a `dePropertyChange`
    // event.
    if (fieldDefs_.Updated())
        return;
    InternalInitFieldDefs();
    fieldDefs_.SetUpdated(true);
}

void TDataSet::CreateFields()
{
    for (int i = 0; i < fieldDefs_.Count(); ++i)
        fieldDefs_.Items(i)->CreateField(*this);
}

void TDataSet::DestroyFields()
{
    // Only adopted fields are freed; persistent fields stay.
    automaticFields_.clear();
}

void TDataSet::BindFields(bool binding)
{
    // Offsets and calculated-field sizes are recomputed from zero; unbinding stops after clearing
    // the offsets.
    calcFieldsSize_ = 0;
    hasCalcFields_ = false;
    for (TField* field : FieldList()) {
        field->offset_ = 0;
        if (!binding)
            continue;
        switch (field->FieldKind()) {
        case fkData:
        case fkInternalCalc: {
            const int index = FieldDefList().IndexOf(field->FullName());
            // Data and internal calculated fields must match a definition by full name, with a
            // compatible type.
            if (index < 0)
                DatabaseError(rtl::Format(msg::FieldNotFound, field->DisplayName()), this);
            const TFieldDef* def = FieldDefList().FieldDefs(index);
            if (!TypesCompatible(field->DataType(), def->DataType()))
                DatabaseError(rtl::Format(msg::FieldTypeMismatch, field->DisplayName(),
                                          FieldTypeName(field->DataType()), FieldTypeName(def->DataType())),
                              this);
            field->fieldNo_ = index + 1; // the definition's place in the flat order
            if (field->FieldKind() == fkInternalCalc)
                hasCalcFields_ = true;
            break;
        }
        case fkLookup:
            // A lookup field needs its data set and all three name settings; it is then laid out
            // like a calculated field.
            if (field->LookupDataSet() == nullptr || field->KeyFields().empty() ||
                field->LookupKeyFields().empty() || field->LookupResultField().empty())
                DatabaseError(rtl::Format(msg::LookupInfoError, field->DisplayName()), this);
            [[fallthrough]];
        case fkCalculated:
            field->fieldNo_ = 0;
            // Each calculated field takes its data size plus one byte. Sizes 4 and 10 give offsets
            // 0 and 5, and `calcFieldsSize_` 16.
            field->offset_ = calcFieldsSize_;
            calcFieldsSize_ += field->DataSize() + 1;
            hasCalcFields_ = true;
            break;
        case fkAggregate:
            break;
        }
    }
}

// ---- Calculated fields ----------------------------------------------------------------

void TDataSet::GetCalcFields(TRecordBuffer buffer)
{
    if (!hasCalcFields_ || buffer == nullptr)
        return;
    // `dsCalcFields` lets handlers write read-only fields. `Restore` puts the old state back even
    // if a handler raises.
    const TDataSetState saved = SetTempState(dsCalcFields);
    struct Restore {
        TDataSet& dataset;
        TDataSetState state;
        ~Restore() { dataset.RestoreState(state); }
    } restore{*this, saved};
    CalculateFields(buffer);
}

void TDataSet::CalculateFields(TRecordBuffer buffer)
{
    calcBuffer_ = buffer;
    // In `dsInternalCalc`, calculated values are not cleared and lookups are skipped; only the
    // handler runs.
    if (state_ != dsInternalCalc) {
        ClearCalcFields(buffer);
        // Only top-level fields are checked for lookups.
        for (TField* field : fields_)
            if (field->FieldKind() == fkLookup)
                CalculateLookupField(field);
    }
    DoOnCalcFields();
}

void TDataSet::ClearCalcFields(TRecordBuffer) {}

void TDataSet::CalculateLookupField(TField* field)
{
    TDataSet* lookup = field->LookupDataSet();
    // The lookup is skipped when its data set is closed or any key is null, leaving the field as
    // cleared.
    if (lookup == nullptr || !lookup->Active())
        return;
    const rtl::Variant keys = FieldValues(field->KeyFields());
    if (keys.IsNull())
        return;
    if (keys.IsArray())
        for (int i = keys.ArrayLowBound(); i <= keys.ArrayHighBound(); ++i)
            if (keys[i].IsNull())
                return;
    field->SetAsVariant(lookup->Lookup(field->LookupKeyFields(), keys, field->LookupResultField()));
}

// ---- Field values -----------------------------------------------------------------------

std::unique_ptr<rtl::TStream> TDataSet::CreateBlobStream(TField*, TBlobStreamMode)
{
    DatabaseError(rtl::Format(msg::NotImplemented, "CreateBlobStream", ClassName()), this);
}

void TDataSet::CloseBlob(TField*) {}

std::string TDataSet::Translate(const std::string& source, bool)
{
    return source;
}

// ---- Search -----------------------------------------------------------------------------

bool TDataSet::RecordMatches(const std::vector<TField*>& fields, const rtl::Variant& values,
                             TLocateOptions options) const
{
    for (std::size_t i = 0; i < fields.size(); ++i) {
        // One field takes a plain value; several need an array (indexing a
        // plain value raises the variant's not-an-array error).
        const rtl::Variant& key = (fields.size() == 1 && !values.IsArray())
                                      ? values
                                      : values[values.ArrayLowBound() + static_cast<int>(i)];
        // An empty key matches anything, while null matches only null.
        if (key.IsEmpty())
            continue;
        const TField* field = fields[i];
        if (key.IsNull() || field->IsNull()) {
            if (key.IsNull() != field->IsNull())
                return false;
            continue;
        }
        const rtl::Variant value = field->AsVariant();
        // Case-insensitive matching upper-cases both sides; partial matching is a prefix test, so
        // the key "Sm" matches "Smith".
        if (value.IsText() && (options.Contains(loCaseInsensitive) || options.Contains(loPartialKey))) {
            std::string text = value.AsString();
            std::string wanted = key.AsString();
            if (options.Contains(loCaseInsensitive)) {
                text = rtl::UpperCase(text);
                wanted = rtl::UpperCase(wanted);
            }
            const bool match = options.Contains(loPartialKey) ? text.starts_with(wanted) : text == wanted;
            if (!match)
                return false;
        } else if (rtl::Variant::Compare(value, key) != rtl::TVariantRelationship::vrEqual) {
            return false;
        }
    }
    return true;
}

bool TDataSet::ScanFor(const std::vector<TField*>& fields, const rtl::Variant& values, TLocateOptions options,
                       const TBookmark& saved)
{
    try {
        // A linear scan from the first record stops with the cursor on the match. Without a match,
        // or on an error, the cursor returns to `saved`; an empty `saved` leaves it at the end.
        First();
        while (!Eof()) {
            if (RecordMatches(fields, values, options))
                return true;
            Next();
        }
    } catch (...) {
        GotoBookmark(saved);
        throw;
    }
    GotoBookmark(saved);
    return false;
}

bool TDataSet::Locate(const std::string& keyFields, const rtl::Variant& keyValues, TLocateOptions options)
{
    CheckBrowseMode();
    const std::vector<TField*> fields = GetFieldList(keyFields);
    const TBookmark saved = GetBookmark();
    {
        // Controls are not repainted for each scanned row; the guard re-enables them once the scan
        // ends, even on an error.
        ControlsGuard controls(*this);
        found_ = ScanFor(fields, keyValues, options, saved);
    }
    return found_;
}

rtl::Variant TDataSet::Lookup(const std::string& keyFields, const rtl::Variant& keyValues,
                              const std::string& resultFields)
{
    CheckBrowseMode();
    const std::vector<TField*> fields = GetFieldList(keyFields);
    GetFieldList(resultFields); // a wrong name fails before the cursor moves
    const TBookmark saved = GetBookmark();
    rtl::Variant result = rtl::Variant::Null();
    {
        ControlsGuard controls(*this);
        // The match is exact and case-sensitive. The result is read on the match, and then the
        // cursor returns to where it was; Null is returned when nothing matches.
        found_ = ScanFor(fields, keyValues, {}, saved);
        if (found_) {
            result = FieldValues(resultFields);
            GotoBookmark(saved);
        }
    }
    return result;
}

// ---- Controls and data sources ----------------------------------------------------------

void TDataSet::DisableControls()
{
    // Only the outermost disable records the state and the default event to send on enabling.
    if (disableCount_ == 0) {
        disableState_ = state_;
        enableEvent_ = deDataSetChange;
    }
    ++disableCount_;
}

void TDataSet::EnableControls()
{
    // Extra enables are ignored, and only the last matching enable acts.
    if (disableCount_ == 0)
        return;
    if (--disableCount_ > 0)
        return;
    // A state change made while disabled is reported first. The remembered change or layout event
    // follows only if the data set was open both before and after.
    if (state_ != disableState_)
        DataEvent(deUpdateState, 0);
    if (disableState_ != dsInactive && state_ != dsInactive)
        DataEvent(enableEvent_, 0);
}

bool TDataSet::IsLinkedTo(TDataSource* dataSource)
{
    // A chain longer than any sensible master/detail tree is a cycle: linked.
    constexpr int maxDepth = 256;
    TDataSource* current = dataSource;
    // This walks the master chain through each data set's own data source. Reaching this data set
    // means linking would make a cycle. The walk stops false at a source with no data set, and
    // depths beyond 256 count as a cycle.
    for (int depth = 0; current != nullptr; ++depth) {
        TDataSet* dataset = current->DataSet();
        if (dataset == nullptr)
            return false;
        if (dataset == this || depth > maxDepth)
            return true;
        current = dataset->GetDataSource();
    }
    return false;
}

void TDataSet::AddDataSource(TDataSource* dataSource)
{
    dataSources_.push_back(dataSource);
    // A new source may need more rows, so the window is resized.
    UpdateBufferCount();
}

void TDataSet::RemoveDataSource(TDataSource* dataSource)
{
    dataSources_.erase(std::remove(dataSources_.begin(), dataSources_.end(), dataSource), dataSources_.end());
    // During destruction no resizing is done, because the buffers are about to go.
    if (!IsDestroying())
        UpdateBufferCount();
}

void TDataSet::DataEvent(TDataEvent event, std::intptr_t info)
{
    if (event == deFieldChange) {
        // For `deFieldChange`, `info` carries the changed field's pointer.
        auto* field = reinterpret_cast<TField*>(info);
        if (field->FieldKind() == fkData || field->FieldKind() == fkInternalCalc) {
            modified_ = true;
            // Changes to data fields mark the record modified and, with auto-calculation on,
            // recompute calculated fields, except while a key is being built.
            if (state_ != dsSetKey && autoCalcFields_)
                GetCalcFields(ActiveBuffer());
        }
        field->Change();
    } else if (event == dePropertyChange) {
        // A property change marks the field definitions stale, so `InitFieldDefs` reloads them.
        fieldDefs_.SetUpdated(false);
    }
    if (disableCount_ != 0) {
        // While controls are disabled, nothing is broadcast. A layout change is remembered so that
        // enabling sends it instead of `deDataSetChange`.
        if (event == deLayoutChange)
            enableEvent_ = deLayoutChange;
        return;
    }
    // In block-read mode only state updates reach the sources.
    if ((state_ == dsBlockRead && event != deUpdateState) || dataSources_.empty())
        return;
    // A source may take itself or others off the list while it handles the event.
    const std::vector<TDataSource*> sources = dataSources_;
    for (TDataSource* source : sources)
        source->DataEvent(event, info);
}

} // namespace lark::db
