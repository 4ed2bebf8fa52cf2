// The query dataset: the result held in memory, the browse protocol over
// it, and changes written back one keyed statement at a time.

#include "platform/sql/SqlQuery.h"

#include "platform/db/DBConsts.h"
#include "platform/rtl/ScopeGuard.h"
#include "platform/rtl/Streams.h"
#include "platform/rtl/SysUtils.h"
#include "platform/sql/SqlConsts.h"
#include "platform/sql/SqlValues.h"

#include <algorithm>
#include <cstring>

namespace lark::sql {

using namespace db;

namespace {

// Savepoint name RunWrite uses when the connection is already inside a transaction. Otherwise it
// opens and ends its own with BEGIN and COMMIT, so a failed write undoes only its own statement.
constexpr const char* kSavepoint = "lark_write";

// Sits at the start of every record buffer, and DataOf skips past it, so slot offsets count from
// the first byte after it. Id is the row's identity taken from FNextId. It is 0 in a record from
// InternalInitRecord until that record is posted.
struct THeader {
    std::int32_t Row; // position when fetched; -1 for a new record
    std::int32_t Id;
    TBookmarkFlag Flag;
};

// Reinterprets the buffer's first bytes. This is valid only for buffers from AllocRecordBuffer,
// which reserves sizeof(THeader) ahead of the slots.
THeader& HeaderOf(TRecordBuffer buffer) { return *reinterpret_cast<THeader*>(buffer); }
std::uint8_t* DataOf(TRecordBuffer buffer) { return buffer + sizeof(THeader); }

// Writes the 4 bytes in host byte order. ReadLength reads them back with the same layout.
void AppendLength(std::string& out, std::uint32_t length)
{
    out.append(reinterpret_cast<const char*>(&length), sizeof length);
}

// Reads a 4-byte length at pos and moves pos past it. data must hold 4 more bytes at pos, as Pack
// writes for every non-null text or blob slot.
std::uint32_t ReadLength(const std::string& data, std::size_t& pos)
{
    std::uint32_t length = 0;
    std::memcpy(&length, data.data() + pos, sizeof length);
    pos += sizeof length;
    return length;
}

// Counts 16-bit units before the first all-zero unit, at most bytes/2. For example, a 10-byte slot
// holding "AB" then zeros gives 2. A full slot with no zero unit gives 5.
std::size_t WideLength(const std::uint8_t* slot, int bytes)
{
    std::size_t units = 0;
    const std::size_t limit = static_cast<std::size_t>(bytes) / 2;
    while (units < limit && (slot[2 * units] != 0 || slot[2 * units + 1] != 0))
        ++units;
    return units;
}

// Names made unique the way the framework's fields need them ("ID", "ID_1").
void MakeNamesUnique(TSqlColumns& columns)
{
    // Each column is compared only with the columns before it, which are already renamed, so the
    // first occurrence keeps its name. Three columns named ID become ID, ID_1, ID_2. For the
    // third, "ID" and "ID_1" are taken, and "ID_2" is free. Empty names start from COLUMN.
    for (std::size_t i = 0; i < columns.size(); ++i) {
        const std::string base = columns[i].Name.empty() ? "COLUMN" : columns[i].Name;
        std::string name = base;
        for (int n = 1;; ++n) {
            const bool taken = std::any_of(columns.begin(), columns.begin() + static_cast<std::ptrdiff_t>(i),
                                           [&](const TSqlColumn& c) { return rtl::SameText(c.Name, name); });
            if (!taken)
                break;
            name = base + "_" + std::to_string(n);
        }
        columns[i].Name = name;
    }
}

// Collects a write's RETURNING rows.
class TReturned : public TSqlRowSink {
public:
    // RunWrite needs only the values, and WantsColumns returning false tells the connection so.
    void Columns(const TSqlColumns&) override {}
    bool WantsColumns() const override { return false; }
    // Only the first returned row is kept, but Count counts every row, so RunWrite can reject a
    // statement that returned more than one.
    void Row(const TSqlValues& values) override
    {
        if (Count++ == 0)
            Values = values;
    }
    int Count = 0;
    TSqlValues Values;
};

} // namespace

// Receives the query's result while the dataset opens.
class TResultLoader : public TSqlRowSink {
public:
    explicit TResultLoader(TSqlQuery& query) : FQuery(query) {}
    // The order matters. Field definitions are built first, then default fields are created from
    // them and bound. LayoutSlots comes last because it looks up each column's field by number and
    // sizes the scratch buffers from the final layout.
    void Columns(const TSqlColumns& columns) override
    {
        FQuery.BuildFieldDefs(columns);
        if (FQuery.DefaultFields())
            FQuery.CreateFields();
        FQuery.BindFields(true);
        FQuery.LayoutSlots();
        // InternalOpen raises when this stays false, that is, when the statement produced no
        // result set.
        GotColumns = true;
    }
    // Each row goes through the field objects into FRowScratch and is stored packed.
    void Row(const TSqlValues& values) override { FQuery.AddFetchedRow(values); }
    bool GotColumns = false;

private:
    TSqlQuery& FQuery;
};

// A blob value of one record buffer; a written value goes back into the
// buffer when the stream is destroyed.
class TSqlBlobStream : public rtl::TMemoryStream {
public:
    // The state's buffer is captured once, so the stream reads from and writes back to the buffer
    // current at creation.
    TSqlBlobStream(TSqlQuery& query, TField* field, TBlobStreamMode mode)
        : FQuery(query), FField(field), FMode(mode), FBuffer(query.StateBuffer())
    {
        // Writes made outside a fill pass the dataset's write check. While the database's values
        // are being filled in, the check is skipped.
        if (mode != bmRead && query.FFillBuffer == nullptr)
            query.CheckFieldWrite(field);
        // With no buffer there is nothing to load. bmWrite starts empty and counts as modified, so
        // releasing it without a Write stores an empty value with the indicator cleared, which
        // leaves the field null.
        if (FBuffer == nullptr || mode == bmWrite) {
            FModified = mode == bmWrite;
            return;
        }
        // The bytes come from the buffer's side store, indexed by FieldNo - 1 like FSlots and
        // FColumns.
        const std::string& bytes = query.BlobsOf(FBuffer)[Column()];
        if (!bytes.empty())
            rtl::TMemoryStream::Write(bytes.data(), static_cast<std::int64_t>(bytes.size()));
        // Loading left the position at the end, so the stream is rewound for the reader.
        Seek(0, rtl::TSeekOrigin::soBeginning);
    }
    ~TSqlBlobStream() override
    {
        // Only a modified stream opened for writing, with a buffer to write to, stores anything
        // back.
        if (!FModified || FMode == bmRead || FBuffer == nullptr)
            return;
        std::string bytes(reinterpret_cast<const char*>(Memory()), static_cast<std::size_t>(Size()));
        // The indicator follows FWritten. Any Write, even of zero bytes, makes the field a value.
        FQuery.Slot(FField)[0] = FWritten ? 1 : 0;
        FQuery.BlobsOf(FBuffer)[Column()] = std::move(bytes);
        if (auto* blob = dynamic_cast<TBlobField*>(FField))
            blob->SetModified(true);
        // Change notification is skipped during a fill, matching SetFieldData.
        if (FQuery.FFillBuffer == nullptr)
            FQuery.DataEvent(deFieldChange, reinterpret_cast<std::intptr_t>(FField));
    }
    std::int64_t Write(const void* buffer, std::int64_t count) override
    {
        FModified = true;
        FWritten = true;
        return rtl::TMemoryStream::Write(buffer, count);
    }

private:
    std::size_t Column() const { return static_cast<std::size_t>(FField->FieldNo() - 1); }

    TSqlQuery& FQuery;
    TField* FField;
    TBlobStreamMode FMode;
    TRecordBuffer FBuffer;
    bool FModified = false;
    // A value was written, if only an empty one: released unwritten, the
    // stream leaves the field null.
    bool FWritten = false;
};

TSqlQuery::TSqlQuery(rtl::TComponent* owner) : TDataSet(owner) {}

// Close runs after Destroying. Its exception is handed to HandleApplicationException because it
// must not leave the destructor.
TSqlQuery::~TSqlQuery()
{
    Destroying();
    try {
        Close();
    } catch (const std::exception& error) {
        rtl::HandleApplicationException(error);
    }
}

// --- settings --------------------------------------------------------------------------

void TSqlQuery::SetConnection(TSqlConnection* value)
{
    CheckInactive();
    FConnection = value;
    // Field definitions depend on the connection and the statement, so they are marked out of
    // date.
    FieldDefs().SetUpdated(false);
}

void TSqlQuery::SetSQL(const std::string& value)
{
    CheckInactive();
    FSQL = value;
    FieldDefs().SetUpdated(false);
}

void TSqlQuery::SetParams(std::vector<rtl::Variant> value)
{
    CheckInactive();
    FParams = std::move(value);
}

void TSqlQuery::SetUpdateTable(const std::string& value)
{
    CheckInactive();
    FUpdateTable = value;
}

void TSqlQuery::SetKeyFields(const std::string& value)
{
    CheckInactive();
    FKeyFields = value;
}

// Converts each Variant with ValueOfVariant in order, so placeholder n takes element n - 1.
TSqlValues TSqlQuery::ParamValues() const
{
    TSqlValues values;
    values.reserve(FParams.size());
    for (const rtl::Variant& param : FParams)
        values.push_back(ValueOfVariant(param));
    return values;
}

// --- opening and closing ---------------------------------------------------------------------

void TSqlQuery::InternalInitFieldDefs()
{
    if (FConnection == nullptr)
        DatabaseError(msg::NoConnection, this);
    // Field definitions come from the connection's Describe of the statement with the current
    // parameters, before any row is read.
    BuildFieldDefs(FConnection->Describe(FSQL, ParamValues()));
}

void TSqlQuery::BuildFieldDefs(const TSqlColumns& columns)
{
    // A renamed copy is kept, so index i of FColumns, FSlots and the blob vectors is the field
    // with FieldNo i + 1.
    FColumns = columns;
    MakeNamesUnique(FColumns);
    FieldDefs().Clear();
    for (const TSqlColumn& column : FColumns) {
        TFieldDef* def = FieldDefs().Add(column.Name, column.DataType, column.Size);
        def->SetPrecision(column.Precision);
    }
    FieldDefs().SetUpdated(true);
}

// Slots are laid out back to back as an indicator byte plus Size bytes. For example, an integer
// field with DataSize 4 takes offsets 0..4, a following string field with DataSize 21 takes 5..26,
// and a blob takes 27. FDataSize then ends at 28. A column without a field keeps Offset 0 and adds
// nothing, and Pack and Unpack skip it.
void TSqlQuery::LayoutSlots()
{
    FSlots.assign(FColumns.size(), TSlot{});
    FDataSize = 0;
    for (std::size_t i = 0; i < FColumns.size(); ++i) {
        TSlot& slot = FSlots[i];
        slot.Field = FieldByNumber(static_cast<int>(i) + 1);
        if (slot.Field == nullptr)
            continue;
        const TFieldType type = slot.Field->DataType();
        // Types not matched below stay Fixed and are copied and compared as raw bytes of the
        // field's DataSize.
        if (slot.Field->IsBlob())
            slot.Kind = TSlotKind::Blob;
        else if (type == ftString || type == ftFixedChar || type == ftGuid || type == ftOraInterval)
            slot.Kind = TSlotKind::Text8;
        else if (type == ftWideString || type == ftFixedWideChar)
            slot.Kind = TSlotKind::Text16;
        // A blob slot is only its indicator byte, because its bytes live in the buffer's TBlobs.
        slot.Size = slot.Kind == TSlotKind::Blob ? 0 : slot.Field->DataSize();
        slot.Offset = FDataSize;
        FDataSize += 1 + slot.Size;
    }
    // The scratch buffers' size depends on FDataSize, so any from an earlier layout are freed and
    // new ones allocated.
    FreeScratchBuffers();
    FRowScratch = AllocRecordBuffer();
    FOriginal = AllocRecordBuffer();
    FWriteScratch = AllocRecordBuffer();
}

void TSqlQuery::InternalOpen()
{
    if (FConnection == nullptr)
        DatabaseError(msg::NoConnection, this);
    // Ids restart at 1 on every open, so a bookmark kept from an earlier open may name a different
    // row.
    FRows.clear();
    FNextId = 1;
    FCursor = -1;
    FTargetResolved = false;
    // The loader builds fields and layout when the columns arrive, then receives the rows.
    TResultLoader loader(*this);
    try {
        FConnection->Run(FSQL, ParamValues(), &loader);
        if (!loader.GotColumns)
            DatabaseError("The statement returned no result", this);
    } catch (...) {
        FRows.clear();
        FreeScratchBuffers();
        BindFields(false);
        throw;
    }
    // A bookmark is the row id plus a position hint, 4 bytes each.
    SetBookmarkSize(2 * sizeof(std::int32_t));
    FIsOpen = true;
}

void TSqlQuery::InternalClose()
{
    BindFields(false);
    FreeScratchBuffers();
    FRows.clear();
    FRows.shrink_to_fit();
    FIsOpen = false;
    // Clearing these makes the first write after a reopen resolve the target against the new
    // columns and slots.
    FTargetResolved = false;
    FKeySlots.clear();
    FWritableSlots.clear();
}

void TSqlQuery::FreeScratchBuffers()
{
    // FreeRecordBuffer nulls each pointer, and null ones are skipped.
    for (TRecordBuffer* buffer : {&FRowScratch, &FOriginal, &FWriteScratch})
        if (*buffer != nullptr)
            FreeRecordBuffer(*buffer);
}

void TSqlQuery::AddFetchedRow(const TSqlValues& values)
{
    // Slots are zeroed and blobs cleared, so any column beyond the shorter of values and FSlots
    // stays null.
    std::memset(DataOf(FRowScratch), 0, static_cast<std::size_t>(FDataSize));
    TBlobs& blobs = BlobsOf(FRowScratch);
    blobs.assign(FColumns.size(), std::string());
    // With FFillBuffer set, SetFieldData skips write checks, validation and events. Restore puts
    // the previous value back on exit, including when AssignToField throws for a value its field
    // cannot hold.
    const rtl::Restore<TRecordBuffer> filling(FFillBuffer, FRowScratch);
    const std::size_t count = std::min(values.size(), FSlots.size());
    for (std::size_t i = 0; i < count; ++i)
        if (FSlots[i].Field != nullptr)
            AssignToField(*FSlots[i].Field, values[i], TSqlValuePlace{FColumns[i].Name, RowCount() + 1});
    FRows.push_back(TRow{FNextId++, Pack(FRowScratch)});
}

// --- record buffers and rows -------------------------------------------------------------------

TRecordBuffer TSqlQuery::AllocRecordBuffer()
{
    const std::size_t size = RecordBufferSize();
    // Each buffer's memory is owned by FBuffers under its own address, together with one blob
    // string per column. BlobsOf looks buffers up with at(), so every buffer used here must come
    // from this function.
    auto memory = std::make_unique<std::uint8_t[]>(size);
    TRecordBuffer buffer = memory.get();
    FBuffers[buffer] = TBuffer{std::move(memory), TBlobs(FColumns.size())};
    return buffer;
}

void TSqlQuery::FreeRecordBuffer(TRecordBuffer& buffer)
{
    // Erasing the entry frees both the bytes and the blob strings. The caller's pointer is then
    // nulled.
    FBuffers.erase(buffer);
    buffer = nullptr;
}

std::size_t TSqlQuery::RecordBufferSize() const
{
    // Header, then the data slots, then the calculated area, which Slot addresses at FDataSize
    // plus the field's Offset.
    return sizeof(THeader) + static_cast<std::size_t>(FDataSize) + static_cast<std::size_t>(CalcFieldsSize());
}

std::uint16_t TSqlQuery::GetRecordSize()
{
    return static_cast<std::uint16_t>(std::min<std::size_t>(RecordBufferSize(), UINT16_MAX));
}

void TSqlQuery::CopyBuffer(TRecordBuffer from, TRecordBuffer to)
{
    // The memcpy covers header, slots and calculated area. Blobs live outside the bytes, so they
    // are copied separately.
    std::memcpy(to, from, RecordBufferSize());
    BlobsOf(to) = BlobsOf(from);
}

// Each slot with a field writes its indicator, and a null slot writes nothing more. Integer 7 with
// DataSize 4 gives 5 bytes: 01 and the 4 value bytes. "abc" in a Text8 slot gives 8 bytes: 01, a
// 4-byte length of 3, and abc. Unpack must walk the slots in this same order.
std::string TSqlQuery::Pack(TRecordBuffer buffer)
{
    std::string out;
    out.reserve(static_cast<std::size_t>(FDataSize));
    const std::uint8_t* data = DataOf(buffer);
    for (std::size_t i = 0; i < FSlots.size(); ++i) {
        const TSlot& slot = FSlots[i];
        if (slot.Field == nullptr)
            continue;
        const std::uint8_t* at = data + slot.Offset;
        out.push_back(static_cast<char>(at[0]));
        if (at[0] == 0)
            continue;
        const char* value = reinterpret_cast<const char*>(at + 1);
        switch (slot.Kind) {
        case TSlotKind::Fixed:
            out.append(value, static_cast<std::size_t>(slot.Size));
            break;
        case TSlotKind::Text8: {
            // The text ends at the first zero byte or at the slot size. Bytes after that are not
            // stored.
            const std::size_t length = strnlen(value, static_cast<std::size_t>(slot.Size));
            AppendLength(out, static_cast<std::uint32_t>(length));
            out.append(value, length);
            break;
        }
        case TSlotKind::Text16: {
            // The length in bytes is twice the count of 16-bit units.
            const std::size_t length = 2 * WideLength(at + 1, slot.Size);
            AppendLength(out, static_cast<std::uint32_t>(length));
            out.append(value, length);
            break;
        }
        case TSlotKind::Blob: {
            const std::string& bytes = BlobsOf(buffer)[i];
            AppendLength(out, static_cast<std::uint32_t>(bytes.size()));
            out += bytes;
            break;
        }
        }
    }
    return out;
}

void TSqlQuery::Unpack(const std::string& data, TRecordBuffer buffer)
{
    std::uint8_t* out = DataOf(buffer);
    // Zeroing first means null slots read as zeros. A text shorter than its slot also gets its
    // terminating zeros from here.
    std::memset(out, 0, static_cast<std::size_t>(FDataSize));
    TBlobs& blobs = BlobsOf(buffer);
    blobs.assign(FColumns.size(), std::string());
    std::size_t pos = 0;
    for (std::size_t i = 0; i < FSlots.size(); ++i) {
        const TSlot& slot = FSlots[i];
        if (slot.Field == nullptr)
            continue;
        std::uint8_t* at = out + slot.Offset;
        // data must come from Pack with the current layout, because positions are read without
        // bounds checks.
        at[0] = static_cast<std::uint8_t>(data[pos++]);
        if (at[0] == 0)
            continue;
        if (slot.Kind == TSlotKind::Fixed) {
            std::memcpy(at + 1, data.data() + pos, static_cast<std::size_t>(slot.Size));
            pos += static_cast<std::size_t>(slot.Size);
            continue;
        }
        const std::uint32_t length = ReadLength(data, pos);
        if (slot.Kind == TSlotKind::Blob)
            blobs[i].assign(data, pos, length);
        else
            std::memcpy(at + 1, data.data() + pos, length);
        pos += length;
    }
}

// FCursor runs from -1, before the first row, to RowCount, after the last. With 3 rows, cursor 2
// and gmNext sets it to 3 and returns grEOF. Cursor -1 and gmNext reads row 0.
TGetResult TSqlQuery::GetRecord(TRecordBuffer buffer, TGetMode mode, bool)
{
    switch (mode) {
    case gmCurrent:
        if (FCursor < 0 || FCursor >= RowCount())
            return grError;
        break;
    case gmNext:
        if (FCursor >= RowCount() - 1) {
            FCursor = RowCount();
            return grEOF;
        }
        ++FCursor;
        break;
    case gmPrior:
        if (FCursor <= 0) {
            FCursor = -1;
            return grBOF;
        }
        --FCursor;
        break;
    }
    const TRow& row = FRows[static_cast<std::size_t>(FCursor)];
    Unpack(row.Data, buffer);
    // Row stores the position as the hint used by bookmarks and GetRecNo.
    HeaderOf(buffer) = THeader{FCursor, row.Id, bfCurrent};
    GetCalcFields(buffer);
    return grOK;
}

void TSqlQuery::ClearCalcFields(TRecordBuffer buffer)
{
    // Only the calculated area after the data slots is zeroed. The base class then does its part.
    std::memset(DataOf(buffer) + FDataSize, 0, static_cast<std::size_t>(CalcFieldsSize()));
    TDataSet::ClearCalcFields(buffer);
}

// --- cursor and bookmarks ----------------------------------------------------------------------

int TSqlQuery::IndexOfBookmark(const TBookmark& bookmark) const
{
    // A bookmark is the id then the hint. The hint is tried first and used if that row still has
    // the id. Otherwise a linear search by id handles positions shifted by inserts and deletes.
    // Returns -1 for a wrong size or an unknown id, such as a deleted row.
    if (bookmark.size() != 2 * sizeof(std::int32_t))
        return -1;
    std::int32_t id = 0;
    std::int32_t hint = 0;
    std::memcpy(&id, bookmark.data(), sizeof id);
    std::memcpy(&hint, bookmark.data() + sizeof id, sizeof hint);
    if (hint >= 0 && hint < RowCount() && FRows[static_cast<std::size_t>(hint)].Id == id)
        return hint;
    const auto it = std::find_if(FRows.begin(), FRows.end(), [id](const TRow& row) { return row.Id == id; });
    return it == FRows.end() ? -1 : static_cast<int>(it - FRows.begin());
}

void TSqlQuery::InternalSetToRecord(TRecordBuffer buffer)
{
    TBookmark bookmark(2 * sizeof(std::int32_t));
    GetBookmarkData(buffer, bookmark.data());
    const int index = IndexOfBookmark(bookmark);
    // An id no longer present leaves the cursor where it was.
    if (index >= 0)
        FCursor = index;
}

void TSqlQuery::InternalGotoBookmark(const TBookmark& bookmark)
{
    const int index = IndexOfBookmark(bookmark);
    if (index < 0)
        DatabaseError(db::msg::RecordNotFound, this);
    FCursor = index;
}

void TSqlQuery::GetBookmarkData(TRecordBuffer buffer, std::uint8_t* data)
{
    const THeader& header = HeaderOf(buffer);
    // The id is written first and the position second, the order IndexOfBookmark reads.
    std::memcpy(data, &header.Id, sizeof header.Id);
    std::memcpy(data + sizeof header.Id, &header.Row, sizeof header.Row);
}

void TSqlQuery::SetBookmarkData(TRecordBuffer buffer, const std::uint8_t* data)
{
    THeader& header = HeaderOf(buffer);
    std::memcpy(&header.Id, data, sizeof header.Id);
    std::memcpy(&header.Row, data + sizeof header.Id, sizeof header.Row);
}

TBookmarkFlag TSqlQuery::GetBookmarkFlag(TRecordBuffer buffer) { return HeaderOf(buffer).Flag; }
void TSqlQuery::SetBookmarkFlag(TRecordBuffer buffer, TBookmarkFlag flag) { HeaderOf(buffer).Flag = flag; }

bool TSqlQuery::BookmarkValid(const TBookmark& bookmark)
{
    return FIsOpen && IndexOfBookmark(bookmark) >= 0;
}

int TSqlQuery::CompareBookmarks(const TBookmark& bookmark1, const TBookmark& bookmark2)
{
    const int a = IndexOfBookmark(bookmark1);
    const int b = IndexOfBookmark(bookmark2);
    // Known bookmarks compare by current position, not by id. An unknown one is passed to the base
    // class as an empty bookmark.
    if (a < 0 || b < 0)
        return TDataSet::CompareBookmarks(a < 0 ? TBookmark{} : bookmark1, b < 0 ? TBookmark{} : bookmark2);
    return a < b ? -1 : (a > b ? 1 : 0);
}

int TSqlQuery::GetRecNo()
{
    TRecordBuffer buffer = ActiveBuffer();
    // Records not flagged bfCurrent, such as one being inserted, have no number.
    if (!Active() || IsEmpty() || buffer == nullptr || HeaderOf(buffer).Flag != bfCurrent)
        return -1;
    return HeaderOf(buffer).Row + 1;
}

int TSqlQuery::GetRecordCount()
{
    CheckActive();
    return RowCount();
}

void TSqlQuery::SetRecNo(int value)
{
    CheckBrowseMode();
    const int current = GetRecNo();
    // Moves relative to the current record. An out-of-range value or the current one does nothing.
    if (value >= 1 && value <= RowCount() && value != current)
        MoveBy(value - current);
}

// --- field values --------------------------------------------------------------------------

TRecordBuffer TSqlQuery::StateBuffer()
{
    // A fill buffer wins, then a read override, then the buffer for the state. Browsing an empty
    // set gives null, so every field reads as null.
    if (FFillBuffer != nullptr)
        return FFillBuffer;
    if (FReadBuffer != nullptr)
        return FReadBuffer;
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

std::uint8_t* TSqlQuery::Slot(const TField* field)
{
    TRecordBuffer buffer = StateBuffer();
    if (buffer == nullptr)
        return nullptr;
    // Data fields map by column number. A FieldNo past the result's columns gives null.
    if (field->FieldNo() >= 1) {
        const std::size_t column = static_cast<std::size_t>(field->FieldNo() - 1);
        return column < FSlots.size() ? DataOf(buffer) + FSlots[column].Offset : nullptr;
    }
    // Calculated fields, with FieldNo below 1, live in the area after the data slots at the
    // field's Offset.
    return DataOf(buffer) + FDataSize + field->Offset();
}

bool TSqlQuery::GetFieldData(TField* field, TValueBuffer buffer)
{
    const std::uint8_t* slot = Slot(field);
    // The return means non-null. A caller may pass no buffer just to test for null. Blob bytes are
    // never copied here and are read through CreateBlobStream.
    if (slot == nullptr || slot[0] == 0)
        return false;
    if (buffer.data() != nullptr && !field->IsBlob())
        std::memcpy(buffer.data(), slot + 1, std::min(buffer.size(), static_cast<std::size_t>(field->DataSize())));
    return true;
}

void TSqlQuery::SetFieldData(TField* field, TConstValueBuffer buffer)
{
    const bool filling = FFillBuffer != nullptr;
    if (!filling)
        CheckFieldWrite(field);
    std::uint8_t* slot = Slot(field);
    if (slot == nullptr)
        return;
    if (!filling)
        field->Validate(buffer);
    // A buffer without data sets the field to null. Otherwise up to DataSize bytes are copied
    // after the indicator.
    slot[0] = buffer.data() != nullptr ? 1 : 0;
    if (buffer.data() != nullptr)
        std::memcpy(slot + 1, buffer.data(), std::min(buffer.size(), static_cast<std::size_t>(field->DataSize())));
    if (!filling && State() != dsCalcFields && State() != dsFilter)
        DataEvent(deFieldChange, reinterpret_cast<std::intptr_t>(field));
}

std::unique_ptr<rtl::TStream> TSqlQuery::CreateBlobStream(TField* field, TBlobStreamMode mode)
{
    return std::make_unique<TSqlBlobStream>(*this, field, mode);
}

// --- editing ---------------------------------------------------------------------------------

void TSqlQuery::InternalInitRecord(TRecordBuffer buffer)
{
    // Clears the data slots and the calculated area together, so a new record starts with every
    // field null.
    std::memset(DataOf(buffer), 0, static_cast<std::size_t>(FDataSize + CalcFieldsSize()));
    // Row -1 and Id 0 mark a record not yet stored. bfInserted keeps GetRecNo returning -1 for it.
    HeaderOf(buffer) = THeader{-1, 0, bfInserted};
    BlobsOf(buffer).assign(FColumns.size(), std::string());
}

void TSqlQuery::ResolveTarget()
{
    if (FTargetResolved)
        return;
    // Collects the distinct source tables of the result's columns.
    std::vector<TSqlTable> tables;
    for (const TSqlColumn& column : FColumns)
        if (!column.Table.Empty() && std::find(tables.begin(), tables.end(), column.Table) == tables.end())
            tables.push_back(column.Table);
    TSqlTable target;
    // A named UpdateTable matching a source table uses that table. Otherwise a table is built from
    // the name alone, and no column can then match it, so NoUpdateTable is raised below. Without a
    // name, exactly one source table is required.
    if (!FUpdateTable.empty()) {
        const auto named = std::find_if(tables.begin(), tables.end(),
                                        [&](const TSqlTable& t) { return t.Name == FUpdateTable; });
        target = named != tables.end() ? *named : TSqlTable{"", FUpdateTable};
    } else if (tables.size() == 1) {
        target = tables.front();
    } else {
        DatabaseError(msg::NoUpdateTable, this);
    }
    FWritableSlots.clear();
    // Writable columns are those with a field, from the target table, and with a base column name.
    for (std::size_t i = 0; i < FColumns.size(); ++i)
        if (FSlots[i].Field != nullptr && FColumns[i].Table == target && !FColumns[i].BaseName.empty())
            FWritableSlots.push_back(&FSlots[i]);
    if (FWritableSlots.empty())
        DatabaseError(msg::NoUpdateTable, this);
    FKeySlots.clear();
    const auto slotOf = [&](const std::string& name, bool byBaseName) -> const TSlot* {
        for (const TSlot* slot : FWritableSlots) {
            // Slot pointers point into FSlots, so subtracting gives the column index. They stay
            // valid until LayoutSlots reassigns FSlots on the next open, and InternalClose clears
            // these lists first.
            const std::size_t column = static_cast<std::size_t>(slot - FSlots.data());
            if (rtl::SameText(byBaseName ? FColumns[column].BaseName : slot->Field->FieldName(), name))
                return slot;
        }
        return nullptr;
    };
    if (!FKeyFields.empty()) {
        std::size_t pos = 0;
        // Reads names in turn, advancing pos, until ExtractFieldName returns an empty one. Each
        // name must be a writable field's name.
        for (std::string name = ExtractFieldName(FKeyFields, pos); !name.empty();
             name = ExtractFieldName(FKeyFields, pos)) {
            const TSlot* slot = slotOf(name, false);
            if (slot == nullptr)
                DatabaseError(rtl::Format(msg::KeyFieldNotInTable, name, target.Name), this);
            FKeySlots.push_back(slot);
        }
    } else {
        // Primary key columns are matched by base name. If one is not selected, the key list is
        // emptied, so updates and deletes raise NoKeyFields while inserts still work.
        for (const std::string& name : FConnection->PrimaryKey(target)) {
            const TSlot* slot = slotOf(name, true);
            if (slot == nullptr) { // a key column the query does not select
                FKeySlots.clear();
                break;
            }
            FKeySlots.push_back(slot);
        }
    }
    FTarget = target;
    FTargetResolved = true;
}

TSqlValues TSqlQuery::ValuesIn(TRecordBuffer buffer, const std::vector<const TSlot*>& slots)
{
    TSqlValues values;
    values.reserve(slots.size());
    // With FReadBuffer set, Slot addresses this image whatever the state. The previous value is
    // restored on exit.
    const rtl::Restore<TRecordBuffer> reading(FReadBuffer, buffer);
    for (const TSlot* slot : slots)
        values.push_back(ValueOfField(*slot->Field));
    return values;
}

std::string TSqlQuery::KeyCondition(TRecordBuffer original, TSqlValues& params)
{
    // The keys come from the stored row, not the edit buffer, so a changed key value still finds
    // the row. A null key becomes IS NULL with no parameter. Numbering continues from params:
    // after two SET values, keys 5 and null give "id" = Placeholder(3) AND "region" IS NULL.
    if (FKeySlots.empty())
        DatabaseError(rtl::Format(msg::NoKeyFields, FTarget.Name), this);
    const TSqlValues keys = ValuesIn(original, FKeySlots);
    std::string condition;
    for (std::size_t i = 0; i < FKeySlots.size(); ++i) {
        const std::size_t column = static_cast<std::size_t>(FKeySlots[i] - FSlots.data());
        if (i > 0)
            condition += " AND ";
        condition += TSqlConnection::QuoteIdentifier(FColumns[column].BaseName);
        if (keys[i].Kind == TSqlValue::Null) {
            condition += " IS NULL";
            continue;
        }
        params.push_back(keys[i]);
        condition += " = " + FConnection->Placeholder(static_cast<int>(params.size()));
    }
    return condition;
}

std::string TSqlQuery::Assignments(const std::vector<const TSlot*>& slots, TSqlValues& params) const
{
    std::string text;
    for (const TSlot* slot : slots) {
        const std::size_t column = static_cast<std::size_t>(slot - FSlots.data());
        if (!text.empty())
            text += ", ";
        // An empty value is reserved for each column and the placeholder is numbered by its place
        // in params. The caller fills the values in afterwards.
        params.emplace_back();
        text += TSqlConnection::QuoteIdentifier(FColumns[column].BaseName) + " = " +
                FConnection->Placeholder(static_cast<int>(params.size()));
    }
    return text;
}

// Lists every writable column in slot order. RunWrite assigns returned value i to
// FWritableSlots[i], so both orders must match.
std::string TSqlQuery::ReturningList() const
{
    std::string list;
    for (const TSlot* slot : FWritableSlots) {
        const std::size_t column = static_cast<std::size_t>(slot - FSlots.data());
        if (!list.empty())
            list += ", ";
        list += TSqlConnection::QuoteIdentifier(FColumns[column].BaseName);
    }
    return list;
}

// Null against a value differs, and two nulls are equal. Text8 compares up to the first zero, and
// Text16 compares unit counts and then bytes. Blobs compare by their stored strings, and Fixed by
// all Size bytes.
bool TSqlQuery::ValuesDiffer(const TSlot& slot, TRecordBuffer a, TRecordBuffer b)
{
    const std::uint8_t* x = DataOf(a) + slot.Offset;
    const std::uint8_t* y = DataOf(b) + slot.Offset;
    if (x[0] != y[0])
        return true;
    if (x[0] == 0)
        return false;
    switch (slot.Kind) {
    case TSlotKind::Fixed:
        return std::memcmp(x + 1, y + 1, static_cast<std::size_t>(slot.Size)) != 0;
    case TSlotKind::Text8:
        return strncmp(reinterpret_cast<const char*>(x + 1), reinterpret_cast<const char*>(y + 1),
                       static_cast<std::size_t>(slot.Size)) != 0;
    case TSlotKind::Text16: {
        const std::size_t length = WideLength(x + 1, slot.Size);
        return length != WideLength(y + 1, slot.Size) || std::memcmp(x + 1, y + 1, 2 * length) != 0;
    }
    case TSlotKind::Blob: {
        const std::size_t column = static_cast<std::size_t>(&slot - FSlots.data());
        return BlobsOf(a)[column] != BlobsOf(b)[column];
    }
    }
    return true;
}

void TSqlQuery::RunWrite(const std::string& sql, const TSqlValues& params, TRecordBuffer buffer, int row, bool returns)
{
    // Without an open transaction the write gets its own. Inside one it gets a savepoint, so a
    // failure undoes this statement without ending the caller's transaction.
    const bool ownTransaction = !FConnection->InTransaction();
    FConnection->Run(ownTransaction ? std::string("BEGIN") : std::string("SAVEPOINT ") + kSavepoint, {}, nullptr);
    try {
        TReturned returned;
        // The affected count is Run's result, or with RETURNING the number of returned rows.
        // Anything other than one raises and rolls back.
        int changed = FConnection->Run(sql, params, returns ? &returned : nullptr);
        if (returns)
            changed = returned.Count;
        if (changed == 0)
            DatabaseError(rtl::Format(msg::RowNotFound, FTarget.Name), this);
        if (changed != 1)
            DatabaseError(rtl::Format(msg::RowNotUnique, FTarget.Name, changed), this);
        if (returns) {
            // Returned values are applied to a copy in FWriteScratch. They reach `buffer` only
            // after the commit succeeds, so a failed write leaves the user's values in place.
            CopyBuffer(buffer, FWriteScratch);
            const rtl::Restore<TRecordBuffer> filling(FFillBuffer, FWriteScratch);
            for (std::size_t i = 0; i < FWritableSlots.size() && i < returned.Values.size(); ++i) {
                const std::size_t column = static_cast<std::size_t>(FWritableSlots[i] - FSlots.data());
                // Returned values go through the field objects, so a value its field cannot hold
                // fails the write.
                AssignToField(*FWritableSlots[i]->Field, returned.Values[i], TSqlValuePlace{FColumns[column].Name, row});
            }
        }
        FConnection->Run(ownTransaction ? std::string("COMMIT") : std::string("RELEASE SAVEPOINT ") + kSavepoint,
                         {}, nullptr);
    } catch (...) {
        // Errors while rolling back are dropped, so the write's original exception is the one
        // rethrown.
        try {
            if (ownTransaction) {
                FConnection->Run("ROLLBACK", {}, nullptr);
            } else {
                FConnection->Run(std::string("ROLLBACK TO SAVEPOINT ") + kSavepoint, {}, nullptr);
                FConnection->Run(std::string("RELEASE SAVEPOINT ") + kSavepoint, {}, nullptr);
            }
        } catch (...) {
        }
        throw;
    }
    if (returns)
        CopyBuffer(FWriteScratch, buffer);
}

void TSqlQuery::InternalPost()
{
    // Edits update only the changed columns. With no change no statement runs, but the row is
    // still repacked. Inserts and appends go to InternalAddRecord.
    TDataSet::InternalPost();
    TRecordBuffer buffer = ActiveBuffer();
    if (State() == dsEdit) {
        ResolveTarget();
        TRow& row = FRows[static_cast<std::size_t>(FCursor)];
        Unpack(row.Data, FOriginal);
        std::vector<const TSlot*> changed;
        for (const TSlot* slot : FWritableSlots)
            if (ValuesDiffer(*slot, buffer, FOriginal))
                changed.push_back(slot);
        if (!changed.empty()) {
            TSqlValues params;
            const std::string set = Assignments(changed, params);
            const TSqlValues values = ValuesIn(buffer, changed);
            // Overwrites the empty values Assignments reserved at the front of params. The key
            // values then follow them.
            std::copy(values.begin(), values.end(), params.begin());
            const std::string where = KeyCondition(FOriginal, params);
            RunWrite("UPDATE " + TSqlConnection::QuoteTable(FTarget) + " SET " + set + " WHERE " + where +
                         " RETURNING " + ReturningList(),
                     params, buffer, FCursor + 1, true);
        }
        // Repacking after RunWrite stores what the database returned.
        row.Data = Pack(buffer);
        return;
    }
    // A buffer flagged bfEOF was made by an append, so the new row goes at the end.
    InternalAddRecord(buffer, HeaderOf(buffer).Flag == bfEOF);
}

void TSqlQuery::InternalAddRecord(TRecordBuffer buffer, bool append)
{
    ResolveTarget();
    std::vector<const TSlot*> assigned;
    // Only non-null writable fields are sent, so null ones take the database's defaults. With
    // none, DEFAULT VALUES is used.
    for (const TSlot* slot : FWritableSlots)
        if (DataOf(buffer)[slot->Offset] != 0)
            assigned.push_back(slot);
    std::string sql = "INSERT INTO " + TSqlConnection::QuoteTable(FTarget);
    TSqlValues params = ValuesIn(buffer, assigned);
    if (assigned.empty()) {
        sql += " DEFAULT VALUES";
    } else {
        std::string columns;
        std::string placeholders;
        for (std::size_t i = 0; i < assigned.size(); ++i) {
            const std::size_t column = static_cast<std::size_t>(assigned[i] - FSlots.data());
            if (i > 0) {
                columns += ", ";
                placeholders += ", ";
            }
            columns += TSqlConnection::QuoteIdentifier(FColumns[column].BaseName);
            // Placeholders 1..n line up with the values ValuesIn read from `assigned` in the same
            // order.
            placeholders += FConnection->Placeholder(static_cast<int>(i) + 1);
        }
        sql += " (" + columns + ") VALUES (" + placeholders + ")";
    }
    // Inserting places the row at the cursor, clamped into 0..RowCount. With the cursor at -1 the
    // row goes first.
    const int at = append ? RowCount() : std::clamp(FCursor, 0, RowCount());
    RunWrite(sql + " RETURNING " + ReturningList(), params, buffer, at + 1, true);
    // The row is stored only after a successful write, with a new id, and the cursor moves onto
    // it.
    FRows.insert(FRows.begin() + at, TRow{FNextId++, Pack(buffer)});
    FCursor = at;
}

void TSqlQuery::InternalDelete()
{
    ResolveTarget();
    // Delete uses the stored row's keys and has no RETURNING, so no buffer is passed.
    Unpack(FRows[static_cast<std::size_t>(FCursor)].Data, FOriginal);
    TSqlValues params;
    const std::string where = KeyCondition(FOriginal, params);
    RunWrite("DELETE FROM " + TSqlConnection::QuoteTable(FTarget) + " WHERE " + where, params, nullptr, FCursor + 1,
             false);
    FRows.erase(FRows.begin() + FCursor);
    // Removing the last row moves the cursor to the new last one. An emptied set leaves it at -1.
    if (FCursor >= RowCount())
        FCursor = RowCount() - 1;
}

} // namespace lark::sql
