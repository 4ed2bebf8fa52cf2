#pragma once
// The record model shared by every part of the engine.
//
// TqelRecord is the header of every record image the engine handles: stored
// records, the dataset's record buffers, key, range and filter records and
// older versions. A record is ONE allocation: the header, immediately followed
// by its data area, with Data pointing just past the header. Records are
// allocated and released only by the store (TqelCommon), which zeroes the
// memory before releasing it.
//
// Data area: one slot per field. A slot starts with an indicator byte:
//   0x00 never written (null)     0x10 null assigned
//   0x12 value assigned           0x11 left unassigned in a key record
// A field is null when its indicator is 0x00 or 0x10.
//
// Var-length block (a value stored outside the fixed record image):
//   OFFSET  SIZE  DESCRIPTION
//   0       4     byte count N, 32-bit signed, least-significant byte first
//   4       N     the value's bytes
// It is reached through a pointer-sized handle stored (unaligned) after the
// indicator byte of the field's slot; a nil handle means no block. A block
// belongs to the one record image whose handle points to it; blocks are
// never shared.
//
// Thread safety: plain data; the store's lock protects stored records.

#include "platform/db/DBTypes.h"

#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace lark::db {
class TField;
}

namespace lark::engine {

struct TqelRecord {
    std::int32_t RecordNo;        // position in an index, -1 when not positioned
    std::int32_t RecordID;        // slot in the store's record list, -1 when not stored
    std::int32_t UniqueRecordID;  // never reused until the store is emptied, -1 when unassigned
    std::uint8_t Flag;            // mtrf... bits
    db::TUpdateStatus UpdateStatus;
    std::int32_t TransactionLevel; // -1 when never set
    std::int32_t Tag;              // free for the application
    TqelRecord* PrevRecordVersion; // next older version, owned when mtrfStored is set
    std::uint8_t* Data;            // the data area, just past this header
    // The record's place in its table's row order: keys increase along the
    // row-order index, so a record is found there by binary search although
    // that order follows no field. A hint only: every use confirms it.
    std::uint64_t RowKey;
};
using PqelRecord = TqelRecord*;

// Record flag bits (TqelRecord::Flag).
inline constexpr std::uint8_t mtrfStored = 0x01;
inline constexpr std::uint8_t mtrfNoCheckPoint = 0x02;

// Indicator byte bits and the values in use.
inline constexpr std::uint8_t qelIndNotAssigned = 0x01;
inline constexpr std::uint8_t qelIndHasValue = 0x02;
inline constexpr std::uint8_t qelIndWritten = 0x10;
inline constexpr std::uint8_t qelIndNull = 0x00;
inline constexpr std::uint8_t qelIndNullAssigned = qelIndWritten;
inline constexpr std::uint8_t qelIndValueAssigned = qelIndWritten | qelIndHasValue;
inline constexpr std::uint8_t qelIndUnassignedKey = qelIndWritten | qelIndNotAssigned;

constexpr bool IndicatorIsNull(std::uint8_t indicator)
{
    return indicator == qelIndNull || indicator == qelIndNullAssigned;
}

// Var-length handles are pointers; their slot width follows the platform.
using TqelVarLength = std::uint8_t*;
using PPqelVarLength = TqelVarLength*;
inline constexpr int qelVarLengthHandleSize = static_cast<int>(sizeof(void*));
inline constexpr int qelVarLengthSlotSize = 1 + qelVarLengthHandleSize;
inline constexpr int qelVarLengthCountSize = 4;

// Reads and writes a handle stored in a slot (slots are not aligned).
inline TqelVarLength LoadVarLengthHandle(const std::uint8_t* handleAddress)
{
    TqelVarLength handle;
    std::memcpy(&handle, handleAddress, sizeof handle);
    return handle;
}
inline void StoreVarLengthHandle(std::uint8_t* handleAddress, TqelVarLength handle)
{
    std::memcpy(handleAddress, &handle, sizeof handle);
}

// Byte count of a block (little-endian whatever the host order).
std::int32_t VarLengthCount(const std::uint8_t* block);
inline std::uint8_t* VarLengthBytes(TqelVarLength block) { return block + qelVarLengthCountSize; }
inline const std::uint8_t* VarLengthBytes(const std::uint8_t* block) { return block + qelVarLengthCountSize; }

// A zero-filled block of size + 4 bytes whose count is `size`. The caller
// copies the value's bytes after the count and stores the handle in a slot.
TqelVarLength AllocVarLength(std::int32_t size);
// Releases a block; nil is accepted.
void FreeVarLength(TqelVarLength block) noexcept;

// Text holds the UTF-16 characters of `buffer` up to its first zero character
// (or its end); an empty buffer gives an empty text.
void WideTextFromBuffer(std::span<const std::uint8_t> buffer, std::u16string& text);
// Copies the characters of `text` and one zero character into `buffer`
// (2 x length + 2 bytes); nothing for an empty text. The copy never runs past
// the end of `buffer`.
void WideTextToBuffer(std::u16string_view text, std::span<std::uint8_t> buffer);

using TqelFieldArray = std::vector<db::TField*>;

} // namespace lark::engine
