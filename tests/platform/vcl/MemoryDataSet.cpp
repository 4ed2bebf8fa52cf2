/*
 * An in-memory TDataSet used by the tests: rows of optional strings, each with its own id. It
 * fills record buffers from the rows and writes posted buffers back. A record buffer starts with a
 * Header holding the id and the bookmark flag. After it comes one slot per column: a null-flag
 * byte, Size data bytes and one zero byte that ends the text. cursor_ is the index into rows_,
 * with -1 before the first row and the row count after the last. The id at the start of the buffer
 * doubles as the bookmark. A message set in failPost_ makes only the next InternalPost fail with
 * it.
 */
#include "MemoryDataSet.h"

#include <algorithm>
#include <cstring>

namespace lark::vcl::test {

TMemoryDataSet::TMemoryDataSet(rtl::TComponent* owner, std::vector<Column> columns)
    : TDataSet(owner), columns_(std::move(columns))
{
}

// Closing here, from the derived destructor, lets this class's InternalClose still be called
// through the virtual dispatch.
TMemoryDataSet::~TMemoryDataSet()
{
    Destroying();
    Close();
}

// Every new row gets a fresh id. An open dataset is refreshed so that its buffers see the row.
void TMemoryDataSet::AddRow(const Row& row)
{
    rows_.push_back(row);
    ids_.push_back(nextId_++);
    if (Active())
        Refresh();
}

// Each slot takes 1 + Size + 1 bytes. With sizes 10 and 50, field 1 starts 12 bytes after the
// Header and the whole record is the Header plus 64 bytes.
int TMemoryDataSet::SlotOffset(int fieldIndex) const
{
    int offset = sizeof(Header);
    for (int i = 0; i < fieldIndex; ++i)
        offset += 1 + columns_[static_cast<std::size_t>(i)].Size + 1;
    return offset;
}

std::uint16_t TMemoryDataSet::GetRecordSize()
{
    return static_cast<std::uint16_t>(SlotOffset(static_cast<int>(columns_.size())));
}

db::TRecordBuffer TMemoryDataSet::AllocRecordBuffer()
{
    // The trailing () zero-fills the buffer, so every null flag and text end starts at 0.
    return new std::uint8_t[GetRecordSize()]();
}

void TMemoryDataSet::FreeRecordBuffer(db::TRecordBuffer& buffer)
{
    delete[] buffer;
    buffer = nullptr;
}

void TMemoryDataSet::InternalInitFieldDefs()
{
    FieldDefs().Clear();
    for (const Column& c : columns_)
        FieldDefs().Add(c.Name, db::ftString, c.Size);
}

void TMemoryDataSet::InternalOpen()
{
    InitFieldDefs();
    if (DefaultFields())
        CreateFields();
    BindFields(true);
    SetBookmarkSize(sizeof(std::int32_t));
    // -1 places the cursor before the first row, so the first gmNext reads row 0.
    cursor_ = -1;
    open_ = true;
}

void TMemoryDataSet::InternalClose()
{
    BindFields(false);
    open_ = false;
}

// Linear search; returns -1 when no row has that id, for example after it was deleted.
int TMemoryDataSet::IndexOfId(std::int32_t id) const
{
    const auto it = std::find(ids_.begin(), ids_.end(), id);
    return it == ids_.end() ? -1 : static_cast<int>(it - ids_.begin());
}

void TMemoryDataSet::FillBuffer(db::TRecordBuffer buffer, int index) const
{
    // Zeroing first leaves null flags at 0 for missing values and keeps every slot's last byte 0
    // as the text end.
    std::memset(buffer, 0, SlotOffset(static_cast<int>(columns_.size())));
    Header header{ids_[static_cast<std::size_t>(index)], db::bfCurrent};
    std::memcpy(buffer, &header, sizeof header);
    for (std::size_t i = 0; i < columns_.size(); ++i) {
        const auto& value = rows_[static_cast<std::size_t>(index)][i];
        std::uint8_t* slot = buffer + SlotOffset(static_cast<int>(i));
        if (!value)
            continue;
        slot[0] = 1;
        // Values longer than the column are cut to Size bytes; the zero byte after them still ends
        // the text.
        std::memcpy(slot + 1, value->data(), std::min<std::size_t>(value->size(), columns_[i].Size));
    }
}

TMemoryDataSet::Row TMemoryDataSet::RowFromBuffer(db::TRecordBuffer buffer) const
{
    Row row(columns_.size());
    for (std::size_t i = 0; i < columns_.size(); ++i) {
        const std::uint8_t* slot = buffer + SlotOffset(static_cast<int>(i));
        if (slot[0])
            row[i] = std::string(reinterpret_cast<const char*>(slot + 1));
    }
    return row;
}

db::TGetResult TMemoryDataSet::GetRecord(db::TRecordBuffer buffer, db::TGetMode mode, bool)
{
    const int count = static_cast<int>(rows_.size());
    switch (mode) {
    case db::gmNext:
        // With 3 rows and cursor_ at 2, gmNext moves cursor_ to 3 and reports EOF; gmPrior at 0
        // moves it to -1 and reports BOF.
        if (cursor_ >= count - 1) {
            cursor_ = count;
            return db::grEOF;
        }
        ++cursor_;
        break;
    case db::gmPrior:
        if (cursor_ <= 0) {
            cursor_ = -1;
            return db::grBOF;
        }
        --cursor_;
        break;
    case db::gmCurrent:
        // gmCurrent fails when the cursor is before the first row or after the last, which
        // includes an empty dataset.
        if (cursor_ < 0 || cursor_ >= count)
            return db::grError;
        break;
    }
    FillBuffer(buffer, cursor_);
    return db::grOK;
}

void TMemoryDataSet::InternalSetToRecord(db::TRecordBuffer buffer)
{
    Header header;
    std::memcpy(&header, buffer, sizeof header);
    // An id that is no longer in the rows leaves the cursor where it was.
    const int index = IndexOfId(header.id);
    if (index >= 0)
        cursor_ = index;
}

void TMemoryDataSet::InternalGotoBookmark(const db::TBookmark& bookmark)
{
    std::int32_t id = 0;
    std::memcpy(&id, bookmark.data(), sizeof id);
    const int index = IndexOfId(id);
    if (index < 0)
        db::DatabaseError("Record not found", this);
    cursor_ = index;
}

int TMemoryDataSet::GetRecNo()
{
    db::TRecordBuffer buffer = ActiveBuffer();
    // An inserted record has no row yet, so it gets no number; other records are numbered from 1.
    if (!buffer || State() == db::dsInsert)
        return -1;
    Header header;
    std::memcpy(&header, buffer, sizeof header);
    const int index = IndexOfId(header.id);
    return index < 0 ? -1 : index + 1;
}

void TMemoryDataSet::InternalInitRecord(db::TRecordBuffer buffer)
{
    std::memset(buffer, 0, GetRecordSize());
}

bool TMemoryDataSet::GetFieldData(db::TField* field, db::TValueBuffer buffer)
{
    db::TRecordBuffer record = ActiveBuffer();
    // FieldNo counts from 1, while slots count from 0.
    const int index = field->FieldNo() - 1;
    if (!record || index < 0 || index >= static_cast<int>(columns_.size()))
        return false;
    const std::uint8_t* slot = record + SlotOffset(index);
    if (!slot[0])
        return false;
    // A call with no target buffer only asks whether the field holds a value. Otherwise Size+1
    // bytes are copied so that the text end comes along.
    if (buffer.data())
        std::memcpy(buffer.data(), slot + 1,
                    std::min<std::size_t>(buffer.size(), columns_[static_cast<std::size_t>(index)].Size + 1));
    return true;
}

void TMemoryDataSet::SetFieldData(db::TField* field, db::TConstValueBuffer buffer)
{
    if (State() != db::dsEdit && State() != db::dsInsert)
        db::DatabaseError("Dataset is not in edit mode.", this);
    field->Validate(buffer);
    const int index = field->FieldNo() - 1;
    const int size = columns_[static_cast<std::size_t>(index)].Size;
    std::uint8_t* slot = ActiveBuffer() + SlotOffset(index);
    // Clears the flag, the data and the text end together (Size + 2 bytes), so a null buffer
    // leaves the field null.
    std::memset(slot, 0, static_cast<std::size_t>(size) + 2);
    if (buffer.data()) {
        slot[0] = 1;
        std::memcpy(slot + 1, buffer.data(), std::min<std::size_t>(buffer.size(), static_cast<std::size_t>(size)));
    }
    SetModified(true);
    DataEvent(db::deFieldChange, reinterpret_cast<std::intptr_t>(field));
}

void TMemoryDataSet::InternalPost()
{
    TDataSet::InternalPost();
    // The message is moved out and cleared before the error, so only this one post fails.
    if (!failPost_.empty()) {
        const std::string message = std::move(failPost_);
        failPost_.clear();
        db::DatabaseError(message);
    }
    db::TRecordBuffer buffer = ActiveBuffer();
    const Row row = RowFromBuffer(buffer);
    // Edit overwrites the row under the cursor. Insert adds a row, and a buffer flagged bfEOF came
    // from an append, so it goes at the end.
    if (State() == db::dsEdit) {
        rows_[static_cast<std::size_t>(cursor_)] = row;
        return;
    }
    InternalAddRecord(buffer, GetBookmarkFlag(buffer) == db::bfEOF);
}

void TMemoryDataSet::InternalAddRecord(db::TRecordBuffer buffer, bool append)
{
    int at = static_cast<int>(rows_.size());
    if (!append) {
        Header header;
        std::memcpy(&header, buffer, sizeof header);
        // The buffer still carries the id of the record it was inserted before. An id of 0, or one
        // that is not found, puts the new row at the end.
        const int before = header.id ? IndexOfId(header.id) : -1;
        if (before >= 0)
            at = before;
    }
    rows_.insert(rows_.begin() + at, RowFromBuffer(buffer));
    // The new row gets a fresh id, and the cursor moves onto it.
    ids_.insert(ids_.begin() + at, nextId_++);
    cursor_ = at;
}

void TMemoryDataSet::InternalDelete()
{
    rows_.erase(rows_.begin() + cursor_);
    ids_.erase(ids_.begin() + cursor_);
    // After deleting the last row the cursor steps back to the new last row; in an empty dataset
    // it becomes -1.
    if (cursor_ >= static_cast<int>(rows_.size()))
        cursor_ = static_cast<int>(rows_.size()) - 1;
}

void TMemoryDataSet::GetBookmarkData(db::TRecordBuffer buffer, std::uint8_t* data)
{
    // The bookmark is the id in the first four bytes of the Header.
    std::memcpy(data, buffer, sizeof(std::int32_t));
}

void TMemoryDataSet::SetBookmarkData(db::TRecordBuffer buffer, const std::uint8_t* data)
{
    std::memcpy(buffer, data, sizeof(std::int32_t));
}

db::TBookmarkFlag TMemoryDataSet::GetBookmarkFlag(db::TRecordBuffer buffer)
{
    // Read through memcpy so that the buffer's bytes need no particular alignment for the Header.
    Header header;
    std::memcpy(&header, buffer, sizeof header);
    return header.flag;
}

void TMemoryDataSet::SetBookmarkFlag(db::TRecordBuffer buffer, db::TBookmarkFlag flag)
{
    Header header;
    std::memcpy(&header, buffer, sizeof header);
    header.flag = flag;
    std::memcpy(buffer, &header, sizeof header);
}

} // namespace lark::vcl::test
