#pragma once
// How the concrete formats see a field's value: one kind per field type, and
// the typed reads and writes of each kind through the field object, so that
// every format converts values in one place.

#include "platform/db/Fields.h"

#include <cstdint>
#include <string>
#include <vector>

namespace lark::engine {

class TqelCustomMemTable;
struct TqelRecord;

enum class TqelValueKind : std::uint8_t {
    Integer,   // 64-bit signed
    Float,     // double
    Currency,  // 64-bit, value x 10000
    Boolean,
    DateTime,  // double, days since 1899-12-30
    Text,      // UTF-8
    WideText,  // UTF-16
    Bytes,     // raw bytes (fixed and variable byte fields)
    Blob,      // raw bytes of a blob field (memos included)
    TimeStamp, // year, month, day, hour, minute, second, milliseconds
    Decimal,   // exact decimal (and other value types) as their text
    None,      // object fields (ADT, array): their children carry the values
};

TqelValueKind ValueKindOf(db::TFieldType Type);

// The type's identifier ("ftInteger"), and back; -1 for an unknown name.
const std::string& FieldTypeIdentifier(db::TFieldType Type);
int FieldTypeFromIdentifier(const std::string& Name);

// Base64 (RFC 4648, with padding) of bytes; decoding rejects anything else
// with EConvertError.
std::string EncodeBase64(const std::uint8_t* Data, std::size_t Size);
std::vector<std::uint8_t> DecodeBase64(const std::string& Text);

// The bytes of a blob field in the record the table's fields address.
std::vector<std::uint8_t> BlobBytes(db::TField& Field);

// Exact decimals (ftBCD, ftFMTBcd) as text with a '.' whatever the locale
// ("-12.3400"), and back; other values of the Decimal kind as the field's
// own text.
std::string DecimalText(db::TField& Field);
void LoadDecimal(db::TField& Field, const std::string& Text);

// Loading a value into a field of limited size, the one rule of every
// format: a text longer than its field's Size (bytes of UTF-8 for a string,
// UTF-16 units for a wide string) or bytes longer than a byte field are
// refused with EMemTableError naming the field and the record (1-based, in
// the input), unless Truncate asks for them to be cut (a text at a whole
// character). A text holding a zero character, at which a string field
// would end, is always refused.
void LoadText(db::TField& Field, const std::string& Text, std::int64_t Record, bool Truncate);
void LoadWideText(db::TField& Field, const std::u16string& Text, std::int64_t Record, bool Truncate);
void LoadBytes(db::TField& Field, const std::vector<std::uint8_t>& Bytes, std::int64_t Record, bool Truncate);

} // namespace lark::engine
