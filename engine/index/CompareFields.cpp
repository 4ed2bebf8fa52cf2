// CompareFields: one value of a key record against the same field of another
// record, by field type and per-field options.

#include "engine/core/Errors.h"
#include "engine/index/FieldList.h"
#include "engine/qelMemResEng.h"
#include "platform/db/Bcd.h"
#include "platform/rtl/Collation.h"
#include "platform/rtl/SysUtils.h"
#include "platform/rtl/Types.h"

#include <array>
#include <cstring>
#include <limits>
#include <string_view>
#include <vector>

namespace lark::engine {

using detail::CompareSign;
using detail::LoadValue;

namespace {

// Views any field pointer as bytes for byte-wise reads.
const std::uint8_t* Bytes(const void* at) { return static_cast<const std::uint8_t*>(at); }

// Maps each text option to the matching collation flag; all other options are left out.
rtl::TCollationOptions CollationOptions(TqelifoOptions options)
{
    rtl::TCollationOptions result;
    if (options.Contains(mtifoCaseInsensitive))
        result.Include(rtl::TCollationOption::IgnoreCase);
    if (options.Contains(mtifoIgnoreNonSpace))
        result.Include(rtl::TCollationOption::IgnoreNonSpace);
    if (options.Contains(mtifoIgnoreSymbols))
        result.Include(rtl::TCollationOption::IgnoreSymbols);
    if (options.Contains(mtifoIgnoreKanatype))
        result.Include(rtl::TCollationOption::IgnoreKanaType);
    if (options.Contains(mtifoIgnoreWidth))
        result.Include(rtl::TCollationOption::IgnoreWidth);
    return result;
}

// The options that decide which collator a text compare uses.
constexpr TqelifoOptions CollationRelevant{mtifoCaseInsensitive, mtifoIgnoreNonSpace, mtifoIgnoreSymbols,
                                           mtifoIgnoreKanatype, mtifoIgnoreWidth};

// The partial rule: FullCompare tells whether both texts have the same length;
// a value longer than the key is cut to the key's length, widened to the next
// character boundary so that no character is split (an exact prefix ends on a
// boundary, so prefix matches are unaffected).
template <typename Unit, typename IsContinuation>
void ApplyPartialRule(std::size_t keyLength, std::size_t& valueLength, const Unit* value, bool& FullCompare,
                      IsContinuation isContinuation)
{
    // For example, a key of 2 units against a value of 3 gives FullCompare false, and the value is
    // cut to 2 units, or more if the unit at the cut continues the character before it.
    FullCompare = keyLength == valueLength;
    if (valueLength > keyLength) {
        std::size_t cut = keyLength;
        // cut > 0 keeps value[cut - 1] inside the text when the key is empty.
        while (cut < valueLength && cut > 0 && isContinuation(value[cut - 1], value[cut]))
            ++cut;
        valueLength = cut;
    }
}

// A UTF-8 continuation byte has its top two bits set to 10.
bool Utf8Continues(char, char next) { return (static_cast<unsigned char>(next) & 0xC0) == 0x80; }
// next continues the character only when before is a high surrogate and next is a low surrogate.
bool Utf16Continues(char16_t before, char16_t next)
{
    return before >= 0xD800 && before <= 0xDBFF && next >= 0xDC00 && next <= 0xDFFF;
}

std::size_t TextLength(const void* text, int bytes)
{
    // A text ends at its first zero byte or at the slot size, whichever comes first.
    return bytes > 0 ? ::strnlen(static_cast<const char*>(text), static_cast<std::size_t>(bytes)) : 0;
}

int CompareText(const void* KeyField, const void* AField, int KeyFieldBytes, int FieldBytes, int LocaleID,
                TqelifoOptions Options, bool& FullCompare, detail::CollatorSlot& Collator)
{
    const char* key = static_cast<const char*>(KeyField);
    const char* value = static_cast<const char*>(AField);
    std::size_t keyLength = TextLength(key, KeyFieldBytes);
    std::size_t valueLength = TextLength(value, FieldBytes);
    // Without mtifoPartial, FullCompare is always true here.
    FullCompare = !Options.Contains(mtifoPartial);
    if (Options.Contains(mtifoPartial))
        ApplyPartialRule(keyLength, valueLength, value, FullCompare, Utf8Continues);
    std::string_view keyText(key, keyLength);
    std::string_view valueText(value, valueLength);
    // Ignoring the locale uses the library's plain string compare, with or without case; otherwise
    // the cached collator for the locale and options decides.
    if (Options.Contains(mtifoIgnoreLocale))
        return Options.Contains(mtifoCaseInsensitive) ? rtl::CompareText(keyText, valueText)
                                                      : rtl::CompareStr(keyText, valueText);
    return Collator.Get(LocaleID, Options).Compare(keyText, valueText);
}

// UTF-16 text read out of a record slot, which need not be aligned for
// char16_t; short texts stay on the stack.
class WideText {
public:
    WideText(const void* at, int bytes)
    {
        const std::uint8_t* source = Bytes(at);
        std::size_t units = bytes > 0 ? static_cast<std::size_t>(bytes) / 2 : 0;
        // Counts units up to the first zero, reading each one through LoadValue because the slot
        // may be unaligned; an odd last byte is ignored.
        while (length_ < units && LoadValue<char16_t>(source + 2 * length_) != 0)
            ++length_;
        char16_t* target = inline_.data();
        // Texts longer than 128 units go to the heap vector, and data_ points at whichever buffer
        // holds the copy.
        if (length_ > inline_.size()) {
            heap_.resize(length_);
            target = heap_.data();
        }
        if (length_ > 0)
            std::memcpy(target, source, 2 * length_);
        data_ = target;
    }
    const char16_t* Data() const { return data_; }
    std::size_t Length() const { return length_; }

private:
    std::array<char16_t, 128> inline_;
    std::vector<char16_t> heap_;
    const char16_t* data_ = nullptr;
    std::size_t length_ = 0;
};

int CompareWideText(const void* KeyField, const void* AField, int KeyFieldBytes, int FieldBytes, int LocaleID,
                    TqelifoOptions Options, bool& FullCompare, detail::CollatorSlot& Collator)
{
    WideText key(KeyField, KeyFieldBytes);
    WideText value(AField, FieldBytes);
    std::size_t valueLength = value.Length();
    FullCompare = !Options.Contains(mtifoPartial);
    if (Options.Contains(mtifoPartial))
        ApplyPartialRule(key.Length(), valueLength, value.Data(), FullCompare, Utf16Continues);
    // Ignoring the locale still uses a collator, built for the user's default locale.
    int locale = Options.Contains(mtifoIgnoreLocale) ? rtl::LOCALE_USER_DEFAULT : LocaleID;
    return Collator.Get(locale, Options).Compare(key.Data(), key.Length(), value.Data(), valueLength);
}

// Little-endian 32-bit words first, then the remaining bytes; a total order
// that every sorted index over such a field keeps.
int CompareByteWise(const void* KeyField, const void* AField, int KeyFieldBytes, int FieldBytes, bool FullCompare)
{
    int keyBytes = std::max(KeyFieldBytes, 0);
    int valueBytes = std::max(FieldBytes, 0);
    // For a partial compare both sides are cut to the shorter length, so a prefix counts as equal.
    if (!FullCompare)
        keyBytes = valueBytes = std::min(keyBytes, valueBytes);
    const std::uint8_t* key = Bytes(KeyField);
    const std::uint8_t* value = Bytes(AField);
    int shorter = std::min(keyBytes, valueBytes);
    int i = 0;
    for (; i + 4 <= shorter; i += 4) {
        // Words are compared as numbers, so the higher byte of a word decides: bytes 00 01 sort
        // above 01 00. After an equal common part the longer field sorts higher: 5 bytes against 4
        // gives 1.
        std::uint32_t keyWord = key[i] | key[i + 1] << 8 | key[i + 2] << 16 | static_cast<std::uint32_t>(key[i + 3]) << 24;
        std::uint32_t valueWord =
            value[i] | value[i + 1] << 8 | value[i + 2] << 16 | static_cast<std::uint32_t>(value[i + 3]) << 24;
        if (keyWord != valueWord)
            return keyWord < valueWord ? -1 : 1;
    }
    for (; i < shorter; ++i) {
        if (key[i] != value[i])
            return key[i] - value[i];
    }
    return keyBytes - valueBytes;
}

long double LoadExtended(const void* at)
{
    static_assert(std::numeric_limits<long double>::digits == 64, "ftExtended is read as the x87 80-bit format");
    long double value = 0;
    // Copies exactly ten bytes, the x87 extended format the static_assert checks for.
    std::memcpy(&value, at, 10);
    return value;
}

int CompareBcd(const void* KeyField, const void* AField)
{
    rtl::Currency key;
    rtl::Currency value;
    // If either value does not convert to Currency, the two count as equal.
    if (!db::BCDToCurr(LoadValue<db::TBcd>(KeyField), key) || !db::BCDToCurr(LoadValue<db::TBcd>(AField), value))
        return 0;
    return CompareSign(key.Scaled, value.Scaled);
}

int CompareTimeStamps(const void* KeyField, const void* AField)
{
    db::TSQLTimeStamp key = LoadValue<db::TSQLTimeStamp>(KeyField);
    db::TSQLTimeStamp value = LoadValue<db::TSQLTimeStamp>(AField);
    const std::uint16_t keyParts[] = {static_cast<std::uint16_t>(key.Year), key.Month, key.Day,
                                      key.Hour, key.Minute, key.Second};
    const std::uint16_t valueParts[] = {static_cast<std::uint16_t>(value.Year), value.Month, value.Day,
                                        value.Hour, value.Minute, value.Second};
    // Compares year, month, day, hour, minute and second in turn; the first difference decides,
    // and only then are the fractions compared.
    for (std::size_t i = 0; i < std::size(keyParts); ++i) {
        if (keyParts[i] != valueParts[i])
            return CompareSign(keyParts[i], valueParts[i]);
    }
    return CompareSign(key.Fractions, value.Fractions);
}

int CompareByType(const void* KeyField, const void* AField, db::TFieldType FieldType, int KeyFieldBytes,
                  int FieldBytes, int LocaleID, TqelifoOptions Options, bool& FullCompare,
                  detail::CollatorSlot& Collator)
{
    using namespace db;
    switch (FieldType) {
    case ftString:
    case ftMemo:
    case ftFixedChar:
    case ftGuid:
    case ftOraInterval:
        return CompareText(KeyField, AField, KeyFieldBytes, FieldBytes, LocaleID, Options, FullCompare, Collator);
    case ftWideString:
    case ftFixedWideChar:
    case ftWideMemo:
        return CompareWideText(KeyField, AField, KeyFieldBytes, FieldBytes, LocaleID, Options, FullCompare,
                               Collator);
    case ftBytes:
    case ftBlob:
        return CompareByteWise(KeyField, AField, KeyFieldBytes, FieldBytes, FullCompare);
    default:
        break;
    }
    // Text and byte cases have already returned; the other types compare whole values, so
    // FullCompare turns true unless the type is one this function doesn't order.
    const bool arrived = FullCompare;
    FullCompare = true;
    if (const detail::NumberKind kind = detail::NumberKindOf(FieldType); kind != detail::NumberKind::None)
        return detail::CompareNumbers(kind, KeyField, AField);
    switch (FieldType) {
    case ftExtended:
        return CompareSign(LoadExtended(KeyField), LoadExtended(AField));
    case ftBCD:
    case ftFMTBcd:
        return CompareBcd(KeyField, AField);
    case ftTimeStamp:
    case ftOraTimeStamp:
        return CompareTimeStamps(KeyField, AField);
    default:
        FullCompare = arrived; // such fields never order records
        return 0;
    }
}

} // namespace

namespace detail {

// Groups the plain number types by the kind that CompareNumbers reads them as; any other type
// gives None.
NumberKind NumberKindOf(db::TFieldType type)
{
    using namespace db;
    switch (type) {
    case ftSmallint:
        return NumberKind::Int16;
    case ftWord:
        return NumberKind::UInt16;
    case ftInteger:
    case ftAutoInc:
    case ftShortint:
    case ftByte:
    case ftDate:
    case ftTime:
        return NumberKind::Int32;
    case ftLongWord:
        return NumberKind::UInt32;
    case ftLargeint:
        return NumberKind::Int64;
    case ftBoolean:
        return NumberKind::Boolean;
    case ftFloat:
    case ftCurrency:
    case ftSingle:
    case ftDateTime:
        return NumberKind::Real;
    default:
        return NumberKind::None;
    }
}

const rtl::Collator& CollatorSlot::Get(int localeId, TqelifoOptions options)
{
    std::uint64_t bits = (options & CollationRelevant).ToBits();
    // The collator is looked up again only when the locale or the collation options change; other
    // options such as mtifoPartial don't force a new lookup.
    if (collator_ == nullptr || localeId != localeId_ || bits != optionBits_) {
        try {
            collator_ = &rtl::Collator::Get(localeId, CollationOptions(options));
        } catch (const rtl::ELocaleRejected&) {
            // The cache is cleared so that a later call retries the lookup instead of using an old
            // collator.
            collator_ = nullptr;
            throw EMemTableInvalidLocale(std::string(SInvalidLocale));
        }
        localeId_ = localeId;
        optionBits_ = bits;
    }
    return *collator_;
}

int CompareFieldValues(const void* KeyField, const void* AField, db::TFieldType FieldType, int /*FieldSize*/,
                       int KeyFieldBytes, int FieldBytes, int LocaleID, TqelifoOptions Options, bool& FullCompare,
                       CollatorSlot& Collator)
{
    int result = CompareByType(KeyField, AField, FieldType, KeyFieldBytes, FieldBytes, LocaleID, Options,
                               FullCompare, Collator);
    // Descending negates only the result; FullCompare is left as the compare set it.
    return Options.Contains(mtifoDescending) ? -result : result;
}

} // namespace detail

int CompareFields(const void* KeyField, const void* AField, db::TFieldType FieldType, int FieldSize,
                  int KeyFieldBytes, int FieldBytes, int LocaleID, TqelifoOptions Options, bool& FullCompare)
{
    // A fresh slot for each call, so no collator carries over from one call to the next; callers
    // comparing many values can use CompareFieldValues with one long-lived slot.
    detail::CollatorSlot collator;
    return detail::CompareFieldValues(KeyField, AField, FieldType, FieldSize, KeyFieldBytes, FieldBytes, LocaleID,
                                      Options, FullCompare, collator);
}

} // namespace lark::engine
