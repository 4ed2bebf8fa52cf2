// Var-length blocks and the record primitives of the store. Records (blocks
// of the store's record pool) and var-length blocks are the engine's only
// manual allocations; both are released here and nowhere else.

#include "engine/core/Common.h"
#include "engine/core/MemTable.h"

#include <cstdlib>
#include <new>

namespace lark::engine {

// Reads the first four bytes as a little-endian count.
std::int32_t VarLengthCount(const std::uint8_t* block)
{
    const auto b = [block](int i) { return static_cast<std::uint32_t>(block[i]); };
    return static_cast<std::int32_t>(b(0) | (b(1) << 8) | (b(2) << 16) | (b(3) << 24));
}

TqelVarLength AllocVarLength(std::int32_t size)
{
    // A negative size is treated as zero; calloc zeroes both the count prefix and the payload.
    const std::size_t bytes = static_cast<std::size_t>(size < 0 ? 0 : size) + qelVarLengthCountSize;
    auto* block = static_cast<std::uint8_t*>(std::calloc(bytes, 1));
    if (block == nullptr)
        throw std::bad_alloc();
    const auto count = static_cast<std::uint32_t>(size < 0 ? 0 : size);
    for (int i = 0; i < qelVarLengthCountSize; ++i)
        block[i] = static_cast<std::uint8_t>(count >> (8 * i));
    return block;
}

void FreeVarLength(TqelVarLength block) noexcept
{
    if (block == nullptr)
        return;
    // The whole block, prefix and payload, is zeroed using its stored count before it is freed.
    std::memset(block, 0, static_cast<std::size_t>(VarLengthCount(block)) + qelVarLengthCountSize);
    std::free(block);
}

void WideTextFromBuffer(std::span<const std::uint8_t> buffer, std::u16string& text)
{
    text.clear();
    // Bytes are taken in little-endian pairs; reading stops at a zero unit or when fewer than two
    // bytes remain, so an odd last byte is ignored.
    for (std::size_t i = 0; i + 1 < buffer.size(); i += 2) {
        const auto ch = static_cast<char16_t>(buffer[i] | (buffer[i + 1] << 8));
        if (ch == 0)
            break;
        text.push_back(ch);
    }
}

void WideTextToBuffer(std::u16string_view text, std::span<std::uint8_t> buffer)
{
    if (text.empty())
        return;
    std::size_t at = 0;
    const auto put = [&](char16_t ch) {
        // When fewer than two bytes remain, writing stops: the text is cut short and the
        // terminator is written only if there is room for it. Empty text writes nothing at all.
        if (at + 1 >= buffer.size())
            return false;
        buffer[at++] = static_cast<std::uint8_t>(ch & 0xFF);
        buffer[at++] = static_cast<std::uint8_t>(ch >> 8);
        return true;
    };
    for (char16_t ch : text)
        if (!put(ch))
            return;
    put(u'\0');
}

// --- record primitives ------------------------------------------------------

template <typename Visit> void TqelCommon::ForEachVarLengthField(Visit visit) const
{
    // A table with no var-length fields skips the scan over the field list.
    if (FVarLengthCount <= 0)
        return;
    // Each var-length slot holds an indicator byte followed by the block handle at offset + 1.
    for (int i = 0; i < FFieldCount; ++i)
        if ((FFieldFlags[static_cast<std::size_t>(i)] & qelFieldVarLength) != 0)
            visit(FFieldOfs[static_cast<std::size_t>(i)]);
}

TqelRecord* TqelCommon::_InternalAllocRecord()
{
    TqelLockGuard guard(*this);
    // Allocated under the store lock; the record header sits at the start of the block and Data
    // points just past it, in the same block.
    auto* memory = static_cast<std::uint8_t*>(FRecordPool.Allocate());
    auto* record = new (memory) TqelRecord{};
    record->Data = memory + sizeof(TqelRecord);
    ResetRecord(record);
    return record;
}

void TqelCommon::_InternalFreeRecord(TqelRecord* ARecord, bool FreeVarLengths, bool FreeVersions)
{
    // A stored record owns its chain of older versions, and each older version
    // owns its values and the rest of the chain. A loop, not recursion: a chain
    // holds one version per edit and can be as long as the user makes it.
    TqelLockGuard guard(*this);
    while (ARecord != nullptr) {
        TqelRecord* older = nullptr;
        if (FreeVarLengths)
            ReleaseVarLengths(ARecord);
        // Only a stored record's PrevRecordVersion is followed, and only when the caller asks for
        // versions.
        if ((ARecord->Flag & mtrfStored) != 0 && FreeVersions)
            older = ARecord->PrevRecordVersion;
        // older was read before this call, because Release zeroes the block.
        FRecordPool.Release(ARecord); // zeroes it
        ARecord = older;
        // Every older version owns its values, so they are released whatever the caller passed for
        // the first record.
        FreeVarLengths = true;
    }
}

void TqelCommon::ResetRecord(TqelRecord* ARecord) const
{
    ARecord->RecordNo = -1;
    ARecord->RecordID = -1;
    ARecord->UniqueRecordID = -1;
    ARecord->TransactionLevel = -1;
    ARecord->Tag = 0;
    ARecord->PrevRecordVersion = nullptr;
    ARecord->UpdateStatus = db::usUnmodified;
    ARecord->Flag = 0;
    ARecord->RowKey = 0;
    std::memset(ARecord->Data, 0, static_cast<std::size_t>(FDataRecordSize));
}

void TqelCommon::CopyRecordContents(const TqelRecord* Source, TqelRecord* Dest) const
{
    Dest->RecordNo = Source->RecordNo;
    Dest->RecordID = Source->RecordID;
    Dest->UniqueRecordID = Source->UniqueRecordID;
    Dest->UpdateStatus = Source->UpdateStatus;
    Dest->PrevRecordVersion = Source->PrevRecordVersion;
    Dest->TransactionLevel = Source->TransactionLevel;
    Dest->Tag = Source->Tag;
    // Copies the fixed bytes, then only the indicator byte of each var-length slot; Dest keeps its
    // own handles, and Flag and RowKey are not copied.
    std::memcpy(Dest->Data, Source->Data, static_cast<std::size_t>(FFixedRecordSize));
    ForEachVarLengthField([&](int offset) { Dest->Data[offset] = Source->Data[offset]; });
}

TqelRecord* TqelCommon::DuplicateRecord(const TqelRecord* Source, bool WithVarLengths)
{
    TqelRecord* copy = _InternalAllocRecord();
    CopyRecordContents(Source, copy);
    if (WithVarLengths) {
        try {
            CopyVarLengths(Source, copy);
        } catch (...) {
            // Blocks copied before the failure are freed first; the record is then released
            // without touching var-lengths again.
            ReleaseVarLengths(copy);
            _InternalFreeRecord(copy, false, false);
            throw;
        }
    }
    return copy;
}

void TqelCommon::CopyVarLengthField(const TqelRecord* Source, TqelRecord* Dest, const db::TField* Field)
{
    CopyVarLengthSlot(Source, Dest, GetFieldDataOffset(Field));
}

void TqelCommon::CopyVarLengthSlot(const TqelRecord* Source, TqelRecord* Dest, int Offset)
{
    std::uint8_t* destSlot = Dest->Data + Offset;
    // Dest's old block is freed and its slot made null first, so a source with no block leaves
    // dest null.
    FreeVarLength(LoadVarLengthHandle(destSlot + 1));
    StoreVarLengthHandle(destSlot + 1, nullptr);
    destSlot[0] = qelIndNull;
    const std::uint8_t* sourceSlot = Source->Data + Offset;
    const TqelVarLength sourceBlock = LoadVarLengthHandle(sourceSlot + 1);
    if (sourceBlock == nullptr)
        return;
    const std::int32_t count = engine::VarLengthCount(sourceBlock);
    // A separate block with the same count, so the two records never share one.
    TqelVarLength block = AllocVarLength(count);
    std::memcpy(VarLengthBytes(block), VarLengthBytes(sourceBlock), static_cast<std::size_t>(count));
    StoreVarLengthHandle(destSlot + 1, block);
    // The indicator is copied only once the new block is in place.
    destSlot[0] = sourceSlot[0];
}

void TqelCommon::CopyVarLengths(const TqelRecord* Source, TqelRecord* Dest)
{
    ForEachVarLengthField([&](int offset) { CopyVarLengthSlot(Source, Dest, offset); });
}

void TqelCommon::ReleaseVarLengths(TqelRecord* ARecord)
{
    ForEachVarLengthField([&](int offset) {
        std::uint8_t* slot = ARecord->Data + offset;
        const TqelVarLength block = LoadVarLengthHandle(slot + 1);
        if (block == nullptr)
            return;
        FreeVarLength(block);
        StoreVarLengthHandle(slot + 1, nullptr);
        // Slots that have no block keep their indicator as it is.
        slot[0] = qelIndNull;
    });
}

void TqelCommon::MoveRecordData(TqelRecord* Source, TqelRecord* Dest)
{
    ForEachVarLengthField([&](int offset) {
        std::uint8_t* sourceSlot = Source->Data + offset;
        std::uint8_t* destSlot = Dest->Data + offset;
        const TqelVarLength sourceBlock = LoadVarLengthHandle(sourceSlot + 1);
        const TqelVarLength destBlock = LoadVarLengthHandle(destSlot + 1);
        // Ownership moves to Dest, and the source handle is cleared so that freeing Source later
        // doesn't free the block again.
        if (sourceBlock != nullptr) {
            FreeVarLength(destBlock);
            StoreVarLengthHandle(destSlot + 1, sourceBlock);
            StoreVarLengthHandle(sourceSlot + 1, nullptr);
        } else if (IndicatorIsNull(sourceSlot[0]) && destBlock != nullptr) {
            FreeVarLength(destBlock);
            StoreVarLengthHandle(destSlot + 1, nullptr);
            destSlot[0] = sourceSlot[0];
        }
    });
    // The header and fixed bytes come last; this also copies every indicator byte over dest's.
    CopyRecordContents(Source, Dest);
}

} // namespace lark::engine
