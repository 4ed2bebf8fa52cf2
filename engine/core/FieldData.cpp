// Field values: which record image a field access addresses, reading and
// writing values (var-length and compressed ones included), and blob streams.

#include "engine/core/BlobStream.h"

#include "engine/index/Index.h"
#include "engine/qelMemResEng.h"

#include <algorithm>

namespace lark::engine {

using namespace db;

namespace {

// True only for fkData fields. The var-length and compression checks below depend on it, so
// calculated and lookup fields always take the fixed-size path.
bool IsDataKind(const TField* Field)
{
    return Field->FieldKind() == fkData;
}

} // namespace

// Picks the record image that field access addresses. An override buffer wins in every state;
// otherwise the dataset state chooses the buffer, and states not listed give null.
TqelRecord* TqelCustomMemTable::GetActiveRecord()
{
    TqelLockGuard guard(*FCommon);
    if (FOverrideActiveRecordBuffer != nullptr)
        return FOverrideActiveRecordBuffer;
    switch (State()) {
    case dsBrowse:
        // An empty table in browse state has no current record, so reads report null instead of
        // reading the active buffer.
        return IsEmpty() ? nullptr : ActiveRecordBuffer();
    case dsEdit:
    case dsInsert:
    case dsNewValue:
    case dsCurValue:
    case dsBlockRead:
        return ActiveRecordBuffer();
    case dsSetKey:
        return FKeyRecord;
    case dsCalcFields:
        return AsRecord(CalcBuffer());
    case dsFilter:
        return FFilterRecord;
    // For the old value, the stored record's version chain is walked back to its oldest version,
    // the one with no PrevRecordVersion. An unstored buffer (negative RecordID), or one whose
    // stored record is gone, is its own old value.
    case dsOldValue: {
        TqelRecord* active = ActiveRecordBuffer();
        if (active == nullptr || active->RecordID < 0)
            return active;
        TqelRecord* version = FCommon->StoredRecord(active->RecordID);
        if (version == nullptr)
            return active;
        while (version->PrevRecordVersion != nullptr)
            version = version->PrevRecordVersion;
        return version;
    }
    default:
        return nullptr;
    }
}

// Reads the var-length handle stored after the indicator byte. If the buffer holds none and
// belongs to a stored record, it reads the stored record's handle at the same offset, so an
// unchanged field in an edit buffer still sees the stored value.
const std::uint8_t* TqelCustomMemTable::VarLengthValue(const TqelRecord* ARecord, const std::uint8_t* Slot,
                                                       TqelVarLength& Handle) const
{
    Handle = LoadVarLengthHandle(Slot + 1);
    if (Handle != nullptr || ARecord->RecordID < 0)
        return Handle;
    const TqelRecord* stored = FCommon->StoredRecord(ARecord->RecordID);
    if (stored != nullptr)
        Handle = LoadVarLengthHandle(stored->Data + (Slot - ARecord->Data) + 1);
    return Handle;
}

// Stores at most ValueSize bytes of Buffer in a new var-length block. For example, a 100-byte
// buffer with ValueSize 40 keeps 40 bytes. For compressed fields, the owner's OnCompressField may
// replace both the bytes and the size; without that handler, the store's own compression is used.
TqelVarLength TqelCustomMemTable::NewValueBlock(TField* Field, TConstValueBuffer Buffer, int ValueSize)
{
    int size = std::min(static_cast<int>(Buffer.size()), ValueSize);
    const std::uint8_t* data = Buffer.data();
    if (FCommon->IsCompressedField(Field)) {
        const TqelCustomMemTable* owner = FCommon->Owner();
        if (owner != nullptr && owner->OnCompressField) {
            const std::uint8_t* result = data;
            owner->OnCompressField(this, Field, data, size, result);
            data = result;
        } else {
            data = FCommon->CompressFieldBuffer(Field, data, size);
        }
    }
    // A negative size from a compression handler is clamped, giving a zero-length block with
    // nothing copied.
    size = std::max(size, 0);
    TqelVarLength block = AllocVarLength(size);
    if (size > 0 && data != nullptr)
        std::memcpy(VarLengthBytes(block), data, static_cast<std::size_t>(size));
    return block;
}

// Returns whether the field holds a non-null value. A Buffer with null data asks only that.
// Fixed-size values are copied, cut to the buffer's size; var-length values are read through
// VarLengthValue and decompressed first when needed.
bool TqelCustomMemTable::GetFieldData(TField* Field, TValueBuffer Buffer)
{
    TqelLockGuard guard(*FCommon);
    const TqelRecord* record = FIsOpen ? GetActiveRecord() : nullptr;
    if (record == nullptr || record->Data == nullptr)
        return false;
    const std::uint8_t* slot = FCommon->GetFieldPointer(record, Field);
    const bool varLength = IsDataKind(Field) && FCommon->IsVarLengthField(Field);
    const bool compressed = IsDataKind(Field) && FCommon->IsCompressedField(Field);
    // slot[0] is the indicator byte; the value begins at slot + 1.
    if (IndicatorIsNull(slot[0]))
        return false;
    const bool wantsValue = Buffer.data() != nullptr;

    if (!varLength) {
        if (wantsValue) {
            const auto size = static_cast<std::size_t>(TqelCommon::GetFieldSize(Field->DataType(), Field->Size()));
            std::memcpy(Buffer.data(), slot + 1, std::min(size, Buffer.size()));
        }
        return true;
    }

    TqelVarLength handle;
    VarLengthValue(record, slot, handle);
    // An unstored buffer without a handle has no stored record to fall back on, so a request for
    // the value raises. A presence-only query still returns true.
    if (handle == nullptr && record->RecordID < 0 && wantsValue)
        throw EMemTableInvalidRecord(std::string(SInvalidRecord));
    // Blob fields report presence only; their bytes are read through CreateBlobStream.
    if (qelBlobFieldTypes.Contains(Field->DataType()) || !wantsValue || handle == nullptr)
        return true;
    const std::uint8_t* data = VarLengthBytes(handle);
    int size = VarLengthCount(handle);
    if (compressed) {
        const TqelCustomMemTable* owner = FCommon->Owner();
        if (owner != nullptr && owner->OnDecompressField) {
            const std::uint8_t* result = data;
            owner->OnDecompressField(this, Field, data, size, result);
            data = result;
        } else {
            data = FCommon->DecompressFieldBuffer(Field, data, size);
        }
    }
    // At most Buffer.size() bytes are copied, so a longer value is cut.
    if (data != nullptr && size > 0)
        std::memcpy(Buffer.data(), data, std::min(static_cast<std::size_t>(size), Buffer.size()));
    return true;
}

// Writes into the image GetActiveRecord picks, and raises SNotEditing outside the listed states.
// The read-only check is skipped in dsSetKey and dsCalcFields, and when FIgnoreReadOnly is set.
void TqelCustomMemTable::SetFieldData(TField* Field, TConstValueBuffer Buffer)
{
    if (!FIsOpen)
        return;
    TqelLockGuard guard(*FCommon);
    switch (State()) {
    case dsEdit:
    case dsInsert:
    case dsSetKey:
    case dsCalcFields:
    case dsFilter:
    case dsNewValue:
    case dsInternalCalc:
        break;
    default:
        DatabaseError(SNotEditing, this);
    }
    std::uint8_t* slot = FCommon->GetFieldPointer(GetActiveRecord(), Field);
    if (slot == nullptr)
        return;
    if (!FIgnoreReadOnly && (FReadOnly || Field->ReadOnly()) && State() != dsSetKey && State() != dsCalcFields)
        DatabaseError(rtl::Format(SFieldReadOnly, Field->DisplayName()));

    const bool hasValue = Buffer.data() != nullptr;
    const int valueSize = TqelCommon::GetFieldSize(Field->DataType(), Field->Size());
    // The indicator is written before validation (a validation handler sees
    // the field as assigned); a rejected value leaves the field as it was.
    const std::uint8_t previousIndicator = slot[0];
    slot[0] = hasValue ? qelIndValueAssigned : qelIndNullAssigned;
    const bool varLength = IsDataKind(Field) && FCommon->IsVarLengthField(Field);
    TqelVarLength block = nullptr;
    try {
        const TFieldKind kind = Field->FieldKind();
        if (kind == fkData || kind == fkCalculated || kind == fkInternalCalc)
            Field->Validate(Buffer);
        // The block is built inside the try, so a compression failure also restores the indicator.
        // The old block is freed only after both steps succeed.
        if (varLength && hasValue)
            block = NewValueBlock(Field, Buffer, valueSize);
    } catch (...) {
        slot[0] = previousIndicator;
        throw;
    }

    if (varLength) {
        // The old block is freed even when Buffer is null; assigning null leaves the slot with no
        // handle.
        FreeVarLength(LoadVarLengthHandle(slot + 1));
        StoreVarLengthHandle(slot + 1, block);
    } else if (hasValue) {
        std::memcpy(slot + 1, Buffer.data(), std::min(Buffer.size(), static_cast<std::size_t>(valueSize)));
    }

    // FieldNo is 1-based and the modification mark is 0-based, so field 3 marks entry 2. Only data
    // fields within the store's field count are marked.
    if (IsDataKind(Field) && Field->FieldNo() > 0 && Field->FieldNo() <= FCommon->FieldCount())
        FCommon->MarkFieldModified(Field->FieldNo() - 1);
    // Calculation, filter and new-value writes fire no deFieldChange.
    if (State() != dsCalcFields && State() != dsFilter && State() != dsNewValue)
        DataEvent(deFieldChange, reinterpret_cast<std::intptr_t>(Field));
}

// Only TBlobField descendants get a stream; any other field raises EInvalidCast. The caller owns
// the returned stream.
std::unique_ptr<rtl::TStream> TqelCustomMemTable::CreateBlobStream(TField* Field, TBlobStreamMode Mode)
{
    auto* blob = dynamic_cast<TBlobField*>(Field);
    if (blob == nullptr)
        throw rtl::EInvalidCast(std::string(SInvalidCast));
    return std::make_unique<TqelBlobStream>(blob, Mode);
}

// Returns early with no cursor index, or when the cursor is on a record in range while the state
// is dsInactive or dsEdit. Otherwise, a blob field in the active buffer loses its block and is
// marked null.
void TqelCustomMemTable::CloseBlob(TField* Field)
{
    if (FCurIndex == nullptr)
        return;
    const TqelLockGuard lock(*FCommon);
    if (FRecNo >= 0 && FRecNo < CurIndexCount() && (State() == dsInactive || State() == dsEdit))
        return;
    TqelRecord* active = ActiveRecordBuffer();
    if (active == nullptr || !qelBlobFieldTypes.Contains(Field->DataType()))
        return;
    std::uint8_t* slot = FCommon->GetFieldPointer(active, Field);
    slot[0] = qelIndNullAssigned;
    FreeVarLength(LoadVarLengthHandle(slot + 1));
    StoreVarLengthHandle(slot + 1, nullptr);
}

// --- blob streams -----------------------------------------------------------------------

TqelBlobStream::TqelBlobStream(TBlobField* Field, TBlobStreamMode Mode)
    : FField(Field), FDataSet(&dynamic_cast<TqelCustomMemTable&>(*Field->DataSet())), FMode(Mode),
      FFieldNo(Field->FieldNo())
{
    // Non-read modes need a writable field and dsEdit or dsInsert. The stream keeps pointers into
    // the working buffer and, for a stored record, into its table copy. bmWrite starts empty, and
    // the other modes load the current value.
    TqelCommon& common = *FDataSet->Common();
    TqelLockGuard guard(common);
    if (Mode != bmRead) {
        if (!FDataSet->IgnoreReadOnly() && Field->ReadOnly())
            DatabaseError(rtl::Format(SFieldReadOnly, Field->DisplayName()));
        if (FDataSet->State() != dsEdit && FDataSet->State() != dsInsert)
            DatabaseError(SNotEditing);
    }
    FWorkBuffer = FDataSet->GetActiveRecord();
    if (FWorkBuffer == nullptr)
        return;
    FpWorkBufferField = common.GetFieldPointer(FWorkBuffer, Field);
    FpWorkBufferBlob = FpWorkBufferField + 1;
    if (FWorkBuffer->RecordID >= 0) {
        FTableRecord = common.StoredRecord(FWorkBuffer->RecordID);
        if (FTableRecord != nullptr) {
            FpTableRecordField = common.GetFieldPointer(FTableRecord, Field);
            FpTableRecordBlob = FpTableRecordField + 1;
        }
    }
    if (Mode == bmWrite)
        Truncate();
    else
        LoadValue();
}

// Uses the working buffer's block. If it has none and the field is not null, it uses the stored
// record's block. OnDecompressBlobStream receives a copy of those bytes and writes the result into
// this stream. The position always ends at 0.
void TqelBlobStream::LoadValue()
{
    TqelVarLength block = LoadVarLengthHandle(FpWorkBufferBlob);
    if (block == nullptr) {
        if (IndicatorIsNull(*FpWorkBufferField) || FpTableRecordBlob == nullptr)
            return;
        block = LoadVarLengthHandle(FpTableRecordBlob);
        if (block == nullptr)
            return;
    }
    const std::int32_t count = VarLengthCount(block);
    if (FDataSet->OnDecompressBlobStream) {
        rtl::TMemoryStream compressed;
        compressed.Write(VarLengthBytes(block), count);
        compressed.SetPosition(0);
        FDataSet->OnDecompressBlobStream(FDataSet, &compressed, this);
    } else {
        Write(VarLengthBytes(block), count);
    }
    SetPosition(0);
}

// Any write in bmWrite or bmReadWrite mode marks the stream modified, and the destructor then
// writes it back.
std::int64_t TqelBlobStream::Write(const void* Buffer, std::int64_t Count)
{
    const std::int64_t written = TMemoryStream::Write(Buffer, Count);
    if (FMode == bmWrite || FMode == bmReadWrite)
        FModified = true;
    return written;
}

// Empties the stream, frees the working buffer's block and marks the field null. The stream counts
// as modified even when no buffer was found.
void TqelBlobStream::Truncate()
{
    Clear();
    if (FpWorkBufferField != nullptr) {
        FreeVarLength(LoadVarLengthHandle(FpWorkBufferBlob));
        StoreVarLengthHandle(FpWorkBufferBlob, nullptr);
        *FpWorkBufferField = qelIndNullAssigned;
    }
    FModified = true;
}

// Replaces the working buffer's block with a copy of the stream, passed through
// OnCompressBlobStream when assigned. An empty result stores no block and marks the field null.
// The stored record's copy is not touched.
void TqelBlobStream::WriteBack()
{
    if (FpWorkBufferField == nullptr)
        return;
    FreeVarLength(LoadVarLengthHandle(FpWorkBufferBlob));
    StoreVarLengthHandle(FpWorkBufferBlob, nullptr);
    TqelVarLength block = nullptr;
    const auto copyOf = [](const std::uint8_t* bytes, std::int64_t size) {
        TqelVarLength copy = AllocVarLength(static_cast<std::int32_t>(size));
        std::memcpy(VarLengthBytes(copy), bytes, static_cast<std::size_t>(size));
        return copy;
    };
    if (FDataSet->OnCompressBlobStream) {
        rtl::TMemoryStream compressed;
        FDataSet->OnCompressBlobStream(FDataSet, this, &compressed);
        if (compressed.Size() > 0)
            block = copyOf(compressed.Memory(), compressed.Size());
    } else if (Size() > 0) {
        block = copyOf(Memory(), Size());
    }
    StoreVarLengthHandle(FpWorkBufferBlob, block);
    *FpWorkBufferField = block != nullptr ? qelIndValueAssigned : qelIndNullAssigned;
}

// Only a modified stream writes back, marks the field modified and fires deFieldChange. Exceptions
// go to HandleApplicationException, so none leave the destructor.
TqelBlobStream::~TqelBlobStream()
{
    if (!FModified)
        return;
    try {
        WriteBack();
        FField->SetModified(true);
        FDataSet->DataEvent(deFieldChange, reinterpret_cast<std::intptr_t>(static_cast<TField*>(FField)));
    } catch (const std::exception& error) {
        rtl::HandleApplicationException(error);
    }
}

} // namespace lark::engine
