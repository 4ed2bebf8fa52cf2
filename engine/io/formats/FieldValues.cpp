// Value kinds of field types and the base64 text of bytes.

#include "engine/io/formats/FieldValues.h"

#include "engine/core/Errors.h"
#include "engine/qelMemResEng.h"
#include "platform/db/Bcd.h"
#include "platform/rtl/Exception.h"
#include "platform/rtl/SysUtils.h"

#include <algorithm>
#include <array>

namespace lark::engine {

using namespace db;

// The value kind picks the conversion used for a field. Every type not listed here, including
// ftBCD and ftFMTBcd, falls to Decimal.
TqelValueKind ValueKindOf(TFieldType Type)
{
    switch (Type) {
    case ftSmallint:
    case ftInteger:
    case ftWord:
    case ftAutoInc:
    case ftLargeint:
    case ftLongWord:
    case ftShortint:
    case ftByte:
        return TqelValueKind::Integer;
    case ftFloat:
    case ftSingle:
    case ftExtended:
        return TqelValueKind::Float;
    case ftCurrency:
        return TqelValueKind::Currency;
    case ftBoolean:
        return TqelValueKind::Boolean;
    case ftDate:
    case ftTime:
    case ftDateTime:
        return TqelValueKind::DateTime;
    case ftString:
    case ftFixedChar:
    case ftGuid:
        return TqelValueKind::Text;
    case ftWideString:
    case ftFixedWideChar:
        return TqelValueKind::WideText;
    case ftBytes:
    case ftVarBytes:
        return TqelValueKind::Bytes;
    case ftBlob:
    case ftMemo:
    case ftGraphic:
    case ftFmtMemo:
    case ftParadoxOle:
    case ftDBaseOle:
    case ftTypedBinary:
    case ftOraBlob:
    case ftOraClob:
    case ftWideMemo:
        return TqelValueKind::Blob;
    case ftTimeStamp:
        return TqelValueKind::TimeStamp;
    // The None kind makes SetValue leave such fields alone.
    case ftADT:
    case ftArray:
        return TqelValueKind::None;
    default:
        return TqelValueKind::Decimal;
    }
}

namespace {

// The names are indexed by TFieldType ordinal, so their order has to follow the enumeration for
// both lookups below to agree.
const std::vector<std::string> kFieldTypeNames = {
    "ftUnknown",   "ftString",     "ftSmallint",     "ftInteger",      "ftWord",        "ftBoolean",
    "ftFloat",     "ftCurrency",   "ftBCD",          "ftDate",         "ftTime",        "ftDateTime",
    "ftBytes",     "ftVarBytes",   "ftAutoInc",      "ftBlob",         "ftMemo",        "ftGraphic",
    "ftFmtMemo",   "ftParadoxOle", "ftDBaseOle",     "ftTypedBinary",  "ftCursor",      "ftFixedChar",
    "ftWideString", "ftLargeint",  "ftADT",          "ftArray",        "ftReference",   "ftDataSet",
    "ftOraBlob",   "ftOraClob",    "ftVariant",      "ftInterface",    "ftIDispatch",   "ftGuid",
    "ftTimeStamp", "ftFMTBcd",     "ftFixedWideChar", "ftWideMemo",    "ftOraTimeStamp", "ftOraInterval",
    "ftLongWord",  "ftShortint",   "ftByte",         "ftExtended",     "ftConnection",  "ftParams",
    "ftStream",    "ftTimeStampOffset", "ftObject",  "ftSingle"};

// The position of a character in this alphabet is its 6-bit value.
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// This is the inverse of kAlphabet. Anything else, including '=' and whitespace, gives -1.
int Base64Digit(char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

[[noreturn]] void RaiseBadBase64()
{
    throw rtl::EConvertError("Invalid base64 text");
}

} // namespace

// Each three bytes become four characters, and a short last group is padded: one byte 0x4D gives
// "TQ==", and two bytes give three characters and one '='.
std::string EncodeBase64(const std::uint8_t* Data, std::size_t Size)
{
    std::string text;
    text.reserve((Size + 2) / 3 * 4);
    for (std::size_t i = 0; i < Size; i += 3) {
        const std::uint32_t b0 = Data[i];
        const std::uint32_t b1 = i + 1 < Size ? Data[i + 1] : 0;
        const std::uint32_t b2 = i + 2 < Size ? Data[i + 2] : 0;
        const std::uint32_t group = (b0 << 16) | (b1 << 8) | b2;
        text += kAlphabet[(group >> 18) & 63];
        text += kAlphabet[(group >> 12) & 63];
        text += i + 1 < Size ? kAlphabet[(group >> 6) & 63] : '=';
        text += i + 2 < Size ? kAlphabet[group & 63] : '=';
    }
    return text;
}

std::vector<std::uint8_t> DecodeBase64(const std::string& Text)
{
    // Only padded base64 is accepted, so the length must be a multiple of four; an empty text
    // gives no bytes.
    if (Text.size() % 4 != 0)
        RaiseBadBase64();
    std::vector<std::uint8_t> bytes;
    bytes.reserve(Text.size() / 4 * 3);
    for (std::size_t i = 0; i < Text.size(); i += 4) {
        const bool last = i + 4 == Text.size();
        std::array<int, 4> digits{};
        int padding = 0;
        for (int k = 0; k < 4; ++k) {
            const char c = Text[i + static_cast<std::size_t>(k)];
            // '=' may appear only in the last group, at its third or fourth position. "TQ=A" fails
            // because a digit follows '=', and "T===" fails because '=' stands second.
            if (c == '=' && last && k >= 2) {
                ++padding;
                digits[static_cast<std::size_t>(k)] = 0;
                continue;
            }
            if (padding > 0)
                RaiseBadBase64();
            digits[static_cast<std::size_t>(k)] = Base64Digit(c);
            if (digits[static_cast<std::size_t>(k)] < 0)
                RaiseBadBase64();
        }
        const std::uint32_t group = (static_cast<std::uint32_t>(digits[0]) << 18) |
                                    (static_cast<std::uint32_t>(digits[1]) << 12) |
                                    (static_cast<std::uint32_t>(digits[2]) << 6) | static_cast<std::uint32_t>(digits[3]);
        bytes.push_back(static_cast<std::uint8_t>(group >> 16));
        // Two padding characters leave one byte, and one padding character leaves two.
        if (padding < 2)
            bytes.push_back(static_cast<std::uint8_t>(group >> 8));
        if (padding < 1)
            bytes.push_back(static_cast<std::uint8_t>(group));
    }
    return bytes;
}

std::vector<std::uint8_t> BlobBytes(TField& Field)
{
    return Field.AsBytes();
}

namespace {

void CheckFits(TField& Field, std::size_t Length, std::int64_t Record, bool Truncate)
{
    // Length is counted in the field's own unit. With Truncate set, no length check is made.
    if (!Truncate && Length > static_cast<std::size_t>(Field.Size()))
        throw EMemTableError(rtl::Format(SValueTooLong, Field.FieldName(), Record, Field.Size()));
}

template <typename Text> void CheckNoZero(TField& Field, const Text& Value, std::int64_t Record)
{
    // A zero character anywhere in the text is refused.
    if (Value.find(typename Text::value_type{0}) != Text::npos)
        throw EMemTableError(rtl::Format(SValueHasZero, Field.FieldName(), Record));
}

bool IsExactDecimal(TFieldType Type)
{
    return Type == ftBCD || Type == ftFMTBcd;
}

} // namespace

std::string DecimalText(TField& Field)
{
    // BCD types go through BcdToStr for an exact text; other decimal-kind types use AsString.
    return IsExactDecimal(Field.DataType()) ? BcdToStr(Field.AsBCD()) : Field.AsString();
}

void LoadDecimal(TField& Field, const std::string& Text)
{
    if (IsExactDecimal(Field.DataType()))
        Field.SetAsBCD(StrToBcd(Text));
    else
        Field.SetAsString(Text);
}

// A text meets the field in the field's own measure: bytes of UTF-8 for a
// string field, UTF-16 units for a wide one.
void LoadText(TField& Field, const std::string& Text, std::int64_t Record, bool Truncate)
{
    // A wide field is measured in UTF-16 units. "é" is two bytes, so it is refused by a string
    // field of size 1 but fits a wide field of size 1.
    if (ValueKindOf(Field.DataType()) == TqelValueKind::WideText) {
        LoadWideText(Field, rtl::Utf8ToUtf16(Text), Record, Truncate);
        return;
    }
    CheckNoZero(Field, Text, Record);
    // Only the Text kind is checked for length; a memo or another kind reaching here is still
    // checked for zeros but stored at any length.
    if (ValueKindOf(Field.DataType()) == TqelValueKind::Text)
        CheckFits(Field, Text.size(), Record, Truncate);
    Field.SetAsString(Text);
}

void LoadWideText(TField& Field, const std::u16string& Text, std::int64_t Record, bool Truncate)
{
    // A field that is not wide receives the text converted to UTF-8, measured in bytes.
    if (ValueKindOf(Field.DataType()) != TqelValueKind::WideText) {
        LoadText(Field, rtl::Utf16ToUtf8(Text), Record, Truncate);
        return;
    }
    CheckNoZero(Field, Text, Record);
    CheckFits(Field, Text.size(), Record, Truncate);
    Field.SetAsWideString(Text);
}

void LoadBytes(TField& Field, const std::vector<std::uint8_t>& Bytes, std::int64_t Record, bool Truncate)
{
    CheckFits(Field, Bytes.size(), Record, Truncate);
    Field.SetAsBytes(Bytes);
}

const std::string& FieldTypeIdentifier(TFieldType Type)
{
    static const std::string unknown = "ftUnknown";
    // A type outside the table gives "ftUnknown". The reference points to static storage, so it
    // stays valid.
    return Type < kFieldTypeNames.size() ? kFieldTypeNames[Type] : unknown;
}

int FieldTypeFromIdentifier(const std::string& Name)
{
    // The name must match exactly, including case; an unknown name gives -1.
    const auto found = std::find(kFieldTypeNames.begin(), kFieldTypeNames.end(), Name);
    return found == kFieldTypeNames.end() ? -1 : static_cast<int>(found - kFieldTypeNames.begin());
}

} // namespace lark::engine
