/*
 * Implements the TDataSet storage hooks over an in-memory vector of records. The framework gets
 * record images from AllocRecordBuffer and fills them with GetRecord from the record at the
 * cursor. It builds new records with InternalInitRecord and commits new or edited ones with
 * InternalPost. Field reads and writes go through GetFieldData and SetFieldData, which find the
 * field's slot in the buffer chosen by the dataset state. Blob fields go through BlobStream, which
 * works on a per-buffer blob map and commits when destroyed. Slot offsets are computed in
 * InternalOpen, so data is addressable only while open.
 */
#pragma once
// A tiny dataset over a vector of records, used to drive the framework in
// tests independently of any real table.
//
// Record-buffer layout: Header, then one slot per field with a definition
// (indicator byte 0 null / 1 value, then DataSize bytes), then the
// calculated area (same slot form at each calculated field's Offset).
// Blob values live beside the bytes (per record, per buffer). The cursor is
// an index into the records, -1 before the first and Count after the last.
// Bookmarks are the record's 4-byte id.

#include "platform/db/DB.h"
#include "platform/rtl/Streams.h"

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace lark::db::testing {

class VectorDataSet : public TDataSet {
public:
    // One stored row. `data` holds only the field slots, without the header or calculated area.
    // `id` is the bookmark, and `blobs` holds each blob field's bytes by FieldNo.
    struct Record {
        int id = 0;
        std::vector<std::uint8_t> data;
        std::map<int, std::vector<std::uint8_t>> blobs; // by FieldNo
    };

    explicit VectorDataSet(rtl::TComponent* owner = nullptr) : TDataSet(owner) {}
    ~VectorDataSet() override
    {
        Destroying();
        Close();
    }

    // Public so tests can seed or inspect rows directly. InternalOpen resizes each row's data to
    // the current slot layout.
    std::vector<Record> records;
    bool readOnly = false;
    // Rises in AllocRecordBuffer and falls in FreeRecordBuffer, so a test can check that each
    // buffer handed out was freed.
    int allocatedBuffers = 0;

    std::vector<std::string> FieldTexts(const std::string& name)
    {
        // Walks from First until Eof, so the cursor ends past the last record.
        std::vector<std::string> texts;
        First();
        while (!Eof()) {
            texts.push_back(FieldByName(name)->AsString());
            Next();
        }
        return texts;
    }
    // Read access to protected framework state for tests.
    using TDataSet::BufferCount;
    using TDataSet::CalcFieldsSize;
    using TDataSet::SetState;

protected:
    // Placed at the start of every buffer. `index` is the record position or -1 for a new record,
    // and `id` is the bookmark value.
    struct Header {
        int index;
        int id;
        TBookmarkFlag flag;
    };

    Header& HeaderOf(TRecordBuffer buffer) { return *reinterpret_cast<Header*>(buffer); }
    std::uint8_t* DataOf(TRecordBuffer buffer) { return buffer + sizeof(Header); }
    int Count() const { return static_cast<int>(records.size()); }

    TRecordBuffer AllocRecordBuffer() override
    {
        // RecordBytes depends on the current slot and calculated sizes, so the size of a buffer
        // reflects the layout at the time it was allocated.
        auto block = std::make_unique<std::uint8_t[]>(RecordBytes());
        TRecordBuffer buffer = block.get();
        // `buffers_` owns each block, keyed by the raw pointer that the framework passes back to
        // FreeRecordBuffer.
        buffers_[buffer] = std::move(block);
        ++allocatedBuffers;
        return buffer;
    }
    void FreeRecordBuffer(TRecordBuffer& buffer) override
    {
        // The blob copy for this buffer is dropped along with the block, and the caller's pointer
        // is nulled.
        bufferBlobs_.erase(buffer);
        buffers_.erase(buffer);
        --allocatedBuffers;
        buffer = nullptr;
    }
    std::uint16_t GetRecordSize() override { return static_cast<std::uint16_t>(RecordBytes()); }

    TGetResult GetRecord(TRecordBuffer buffer, TGetMode mode, bool) override
    {
        // Moves the cursor first, then copies. For example, with 3 records and the cursor at 2,
        // gmNext returns grEOF and leaves the cursor at 2.
        switch (mode) {
        case gmCurrent:
            if (cursor_ < 0 || cursor_ >= Count())
                return grError;
            break;
        case gmNext:
            if (cursor_ >= Count() - 1)
                return grEOF;
            ++cursor_;
            break;
        case gmPrior:
            if (cursor_ <= 0)
                return grBOF;
            --cursor_;
            break;
        }
        const Record& record = records[static_cast<std::size_t>(cursor_)];
        // Zeroing first clears the calculated area and the header before the record's slots are
        // copied in.
        std::memset(buffer, 0, RecordBytes());
        std::memcpy(DataOf(buffer), record.data.data(), record.data.size());
        HeaderOf(buffer) = Header{cursor_, record.id, bfCurrent};
        // Blobs are copied per buffer, so edits to a buffer do not reach the record until
        // StoreInto runs on Post.
        bufferBlobs_[buffer] = record.blobs;
        // Runs last, so calculated fields see the loaded values.
        GetCalcFields(buffer);
        return grOK;
    }

    void InternalOpen() override
    {
        if (DefaultFields())
            CreateFields();
        BindFields(true);
        offsets_.assign(static_cast<std::size_t>(FieldDefList().Count()), 0);
        dataSize_ = 0;
        for (TField* field : FieldList()) {
            // Fields without a definition number (FieldNo below 1) get no data slot here; Slot
            // places them in the calculated area.
            if (field->FieldNo() < 1)
                continue;
            offsets_[static_cast<std::size_t>(field->FieldNo() - 1)] = dataSize_;
            // Each slot is one indicator byte plus DataSize. For example, a size-5 string
            // (DataSize 6) and an integer (4) get offsets 0 and 7, and dataSize_ becomes 12.
            dataSize_ += 1 + field->DataSize();
        }
        for (Record& record : records)
            record.data.resize(static_cast<std::size_t>(dataSize_));
        SetBookmarkSize(sizeof(int));
        cursor_ = -1;
        open_ = true;
    }
    void InternalClose() override
    {
        BindFields(false);
        open_ = false;
    }
    bool IsCursorOpen() override { return open_; }
    void InternalInitFieldDefs() override {}
    void InternalFirst() override { cursor_ = -1; }
    // Placing the cursor at Count (past the end) lets the following gmPrior step onto the last
    // record.
    void InternalLast() override { cursor_ = Count(); }
    void InternalSetToRecord(TRecordBuffer buffer) override
    {
        // A new record's buffer has index -1 and leaves the cursor where it is.
        if (HeaderOf(buffer).index >= 0)
            cursor_ = HeaderOf(buffer).index;
    }
    void InternalGotoBookmark(const TBookmark& bookmark) override
    {
        const int index = IndexOfId(IdOf(bookmark));
        // An unknown id leaves the cursor unchanged.
        if (index >= 0)
            cursor_ = index;
    }
    int GetRecNo() override
    {
        TRecordBuffer buffer = ActiveBuffer();
        // Returns 1-based positions, and -1 when inactive, empty, or on a new record (index -1).
        if (!Active() || IsEmpty() || buffer == nullptr || HeaderOf(buffer).index < 0)
            return -1;
        return HeaderOf(buffer).index + 1;
    }
    int GetRecordCount() override
    {
        CheckActive();
        return Count();
    }
    bool GetCanModify() override { return !readOnly; }

    void InternalInitRecord(TRecordBuffer buffer) override
    {
        std::memset(buffer, 0, RecordBytes());
        // New records have no position or id yet. Blobs left from an earlier use of this buffer
        // are dropped.
        HeaderOf(buffer) = Header{-1, -1, bfInserted};
        bufferBlobs_.erase(buffer);
    }
    void InternalPost() override
    {
        TDataSet::InternalPost();
        TRecordBuffer buffer = ActiveBuffer();
        // An edit overwrites the record at the cursor.
        if (State() == dsEdit) {
            StoreInto(records[static_cast<std::size_t>(cursor_)], buffer);
            return;
        }
        // An insert adds a new record, placed at the end when the buffer is flagged bfEOF and at
        // the cursor otherwise.
        AddRecord(buffer, HeaderOf(buffer).flag == bfEOF);
    }
    void InternalAddRecord(TRecordBuffer buffer, bool append) override { AddRecord(buffer, append); }
    void InternalDelete() override { records.erase(records.begin() + cursor_); }

    void GetBookmarkData(TRecordBuffer buffer, std::uint8_t* data) override
    {
        // The bookmark is the record id copied as sizeof(int) bytes, matching SetBookmarkSize in
        // InternalOpen.
        std::memcpy(data, &HeaderOf(buffer).id, sizeof(int));
    }
    void SetBookmarkData(TRecordBuffer buffer, const std::uint8_t* data) override
    {
        std::memcpy(&HeaderOf(buffer).id, data, sizeof(int));
    }
    TBookmarkFlag GetBookmarkFlag(TRecordBuffer buffer) override { return HeaderOf(buffer).flag; }
    void SetBookmarkFlag(TRecordBuffer buffer, TBookmarkFlag flag) override { HeaderOf(buffer).flag = flag; }

public:
    void SetRecNo(int value) override
    {
        const int current = GetRecNo();
        // Moves relative to the current position: from 2 to 5 means MoveBy(3). Targets out of
        // range, or equal to the current position, do nothing.
        if (value >= 1 && value <= Count() && value != current)
            MoveBy(value - current);
    }
    bool BookmarkValid(const TBookmark& bookmark) override { return IndexOfId(IdOf(bookmark)) >= 0; }
    int CompareBookmarks(const TBookmark& a, const TBookmark& b) override
    {
        // Returns 2 if either bookmark names no record. Otherwise it returns the sign of their
        // position difference, so the order follows the records' current positions.
        if (!BookmarkValid(a) || !BookmarkValid(b))
            return 2;
        const int d = IndexOfId(IdOf(a)) - IndexOfId(IdOf(b));
        return d < 0 ? -1 : (d > 0 ? 1 : 0);
    }

    bool GetFieldData(TField* field, TValueBuffer buffer) override
    {
        const std::uint8_t* slot = Slot(field);
        // No state buffer, or indicator 0, means null.
        if (slot == nullptr || slot[0] == 0)
            return false;
        // A null data pointer only asks whether a value exists. The copy is capped at DataSize.
        if (buffer.data() != nullptr)
            std::memcpy(buffer.data(), slot + 1, std::min(buffer.size(), static_cast<std::size_t>(field->DataSize())));
        return true;
    }
    void SetFieldData(TField* field, TConstValueBuffer buffer) override
    {
        CheckFieldWrite(field);
        std::uint8_t* slot = Slot(field);
        if (slot == nullptr)
            return;
        // Validation runs before the slot is touched, so a refused value never reaches the buffer.
        field->Validate(buffer);
        // Writing a null data pointer clears the indicator, making the field null.
        slot[0] = buffer.data() != nullptr ? 1 : 0;
        if (buffer.data() != nullptr)
            std::memcpy(slot + 1, buffer.data(), std::min(buffer.size(), static_cast<std::size_t>(field->DataSize())));
        // No field-change event is raised while computing calculated fields or filtering.
        if (State() != dsCalcFields && State() != dsFilter)
            DataEvent(deFieldChange, reinterpret_cast<std::intptr_t>(field));
    }
    std::unique_ptr<rtl::TStream> CreateBlobStream(TField* field, TBlobStreamMode mode) override;

protected:
    void ClearCalcFields(TRecordBuffer buffer) override
    {
        // Only the calculated area after the data slots is zeroed.
        std::memset(DataOf(buffer) + dataSize_, 0, static_cast<std::size_t>(CalcFieldsSize()));
    }

private:
    friend class BlobStream;

    std::size_t RecordBytes() const { return sizeof(Header) + static_cast<std::size_t>(dataSize_ + CalcFieldsSize()); }
    static int IdOf(const TBookmark& bookmark)
    {
        int id = -1;
        // A bookmark of any other size yields -1.
        if (bookmark.size() == sizeof(int))
            std::memcpy(&id, bookmark.data(), sizeof(int));
        return id;
    }
    int IndexOfId(int id) const
    {
        for (int i = 0; i < Count(); ++i)
            if (records[static_cast<std::size_t>(i)].id == id)
                return i;
        return -1;
    }
    // The record image the current state addresses.
    TRecordBuffer StateBuffer()
    {
        // An empty dataset in browse state has no record, so it gets null. States with no buffer
        // listed here return null, so Slot finds nothing and writes are dropped.
        switch (State()) {
        case dsBrowse:
        case dsBlockRead:
            return IsEmpty() ? nullptr : ActiveBuffer();
        case dsEdit:
        case dsInsert:
            return ActiveBuffer();
        case dsCalcFields:
            return CalcBuffer();
        default:
            return nullptr;
        }
    }
    std::uint8_t* Slot(const TField* field)
    {
        TRecordBuffer buffer = StateBuffer();
        if (buffer == nullptr)
            return nullptr;
        if (field->FieldNo() >= 1)
            return DataOf(buffer) + offsets_[static_cast<std::size_t>(field->FieldNo() - 1)];
        // Calculated fields sit after the data slots, at their own Offset.
        return DataOf(buffer) + dataSize_ + field->Offset();
    }
    void StoreInto(Record& record, TRecordBuffer buffer)
    {
        // Only the data slots are stored; the calculated area stays in the buffer.
        record.data.assign(DataOf(buffer), DataOf(buffer) + dataSize_);
        record.blobs = bufferBlobs_[buffer];
    }
    void AddRecord(TRecordBuffer buffer, bool append)
    {
        Record record;
        // Ids come from a counter and are never reused, so bookmarks stay valid when other records
        // are inserted or deleted.
        record.id = nextId_++;
        StoreInto(record, buffer);
        // An insert goes before the current record, clamped to 0 when the cursor is before the
        // first. With 3 records and the cursor at 1, the new record takes position 1 and the old
        // one moves to 2. The cursor then follows the new record.
        const int at = append ? Count() : std::max(cursor_, 0);
        records.insert(records.begin() + at, std::move(record));
        cursor_ = at;
    }

    std::map<TRecordBuffer, std::unique_ptr<std::uint8_t[]>> buffers_;
    std::map<TRecordBuffer, std::map<int, std::vector<std::uint8_t>>> bufferBlobs_;
    std::vector<int> offsets_;
    int dataSize_ = 0;
    int cursor_ = -1;
    int nextId_ = 1;
    bool open_ = false;

public:
    // Fills `records` with one record per row of texts, assigned by field
    // order through the framework (Append/Post), so the data takes the
    // record-buffer forms of the fields.
    void Load(const std::vector<std::vector<rtl::Variant>>& rows)
    {
        for (const auto& row : rows)
            AppendRecord(row);
        // Leaves the cursor on the first loaded row.
        First();
    }
};

// A blob value in memory; written back into the record buffer when
// destroyed after a write.
class BlobStream : public rtl::TMemoryStream {
public:
    BlobStream(VectorDataSet& dataset, TField* field, TBlobStreamMode mode)
        : dataset_(dataset), field_(field), mode_(mode), buffer_(dataset.StateBuffer())
    {
        // Any writing mode requires the field to be writable before a stream is handed out.
        if (mode != bmRead)
            dataset.CheckFieldWrite(field);
        if (buffer_ == nullptr)
            return;
        // bmWrite starts empty and already modified, so closing it replaces the value even when
        // nothing is written. An empty stream makes the field null.
        if (mode == bmWrite) {
            modified_ = true;
            return;
        }
        // The other modes preload the buffer's current bytes and rewind so reads start at the
        // beginning.
        const auto& blobs = dataset.bufferBlobs_[buffer_];
        if (const auto it = blobs.find(field->FieldNo()); it != blobs.end() && !it->second.empty())
            rtl::TMemoryStream::Write(it->second.data(), static_cast<std::int64_t>(it->second.size()));
        Seek(0, rtl::TSeekOrigin::soBeginning);
    }
    ~BlobStream() override
    {
        // Nothing is committed for read streams, unwritten streams, or streams created with no
        // buffer.
        if (!modified_ || mode_ == bmRead || buffer_ == nullptr)
            return;
        std::vector<std::uint8_t> bytes(Memory(), Memory() + Size());
        // Empty content sets indicator 0, so an emptied blob reads as null.
        dataset_.Slot(field_)[0] = bytes.empty() ? 0 : 1;
        dataset_.bufferBlobs_[buffer_][field_->FieldNo()] = std::move(bytes);
        static_cast<TBlobField*>(field_)->SetModified(true);
        dataset_.DataEvent(deFieldChange, reinterpret_cast<std::intptr_t>(field_));
    }
    std::int64_t Write(const void* buffer, std::int64_t count) override
    {
        // Any write marks the stream, so a read-write stream that is never written leaves the
        // value untouched on close.
        modified_ = true;
        return rtl::TMemoryStream::Write(buffer, count);
    }

private:
    VectorDataSet& dataset_;
    TField* field_;
    TBlobStreamMode mode_;
    TRecordBuffer buffer_;
    bool modified_ = false;
};

inline std::unique_ptr<rtl::TStream> VectorDataSet::CreateBlobStream(TField* field, TBlobStreamMode mode)
{
    return std::make_unique<BlobStream>(*this, field, mode);
}

// Records the dataset's events in order, by name.
inline void RecordEvents(TDataSet& dataset, std::vector<std::string>& log)
{
    // The outer lambda takes a name and returns a handler that captures `log` by reference, so
    // `log` must outlive the dataset's use of these handlers. The names are string literals, so
    // the captured pointers stay valid.
    const auto hook = [&log](const char* name) { return [&log, name](TDataSet&) { log.push_back(name); }; };
    dataset.BeforeOpen = hook("BeforeOpen");
    dataset.AfterOpen = hook("AfterOpen");
    dataset.BeforeClose = hook("BeforeClose");
    dataset.AfterClose = hook("AfterClose");
    dataset.BeforeInsert = hook("BeforeInsert");
    dataset.AfterInsert = hook("AfterInsert");
    dataset.BeforeEdit = hook("BeforeEdit");
    dataset.AfterEdit = hook("AfterEdit");
    dataset.BeforePost = hook("BeforePost");
    dataset.AfterPost = hook("AfterPost");
    dataset.BeforeCancel = hook("BeforeCancel");
    dataset.AfterCancel = hook("AfterCancel");
    dataset.BeforeDelete = hook("BeforeDelete");
    dataset.AfterDelete = hook("AfterDelete");
    dataset.BeforeScroll = hook("BeforeScroll");
    dataset.AfterScroll = hook("AfterScroll");
    dataset.BeforeRefresh = hook("BeforeRefresh");
    dataset.AfterRefresh = hook("AfterRefresh");
    dataset.OnNewRecord = hook("OnNewRecord");
}

} // namespace lark::db::testing
