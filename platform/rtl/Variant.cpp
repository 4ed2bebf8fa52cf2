/*
 * Implements the variant: a value tagged by type_ that keeps its payload in one of scalar_,
 * stamp_, text_, wide_ or a heap-owned ArrayData, and converts between tags on request. The As*
 * readers switch on type_ and raise the cast or overflow error when a tag cannot become the
 * target, and CastTo builds each new variant from them. Arithmetic and logic return Null when
 * either operand is Null and refuse arrays. After that they and Compare turn each operand into a
 * Number through ToNumber, and CommonKind picks the exact int128 path or the double path. Arrays
 * keep their elements in column order, so ArrayRedim only has to resize one flat vector.
 */
#include "platform/rtl/Variant.h"

#include "platform/rtl/SysUtils.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <utility>

namespace lark::rtl {

using Int128 = __int128;

// Elements in column order: the first index varies fastest, so that
// redimensioning the last dimension keeps every remaining element in place.
struct Variant::ArrayData {
    // Lower bound of each dimension, first dimension first; its size is the dimension count.
    std::vector<int> lows;
    // Element count of each dimension, parallel to lows; a count of zero marks an empty range.
    std::vector<int> counts;
    // Flat storage whose size is the product of counts; element (i, j) sits at offset (i -
    // lows[0]) + (j - lows[1]) * counts[0].
    std::vector<Variant> items;
};

namespace {

// Names a tag for cast error messages. The varArray bit is tested first, so an array of any
// element type reports as "Array Variant", and unlisted tags report as "Unknown".
const char* TypeName(TVarType type)
{
    if (type & varArray)
        return "Array Variant";
    switch (type) {
    case varEmpty: return "Empty";
    case varNull: return "Null";
    case varSmallint: return "Smallint";
    case varInteger: return "Integer";
    case varSingle: return "Single";
    case varDouble: return "Double";
    case varCurrency: return "Currency";
    case varDate: return "Date";
    case varOleStr: return "OleStr";
    case varBoolean: return "Boolean";
    case varVariant: return "Variant";
    case varShortInt: return "ShortInt";
    case varByte: return "Byte";
    case varWord: return "Word";
    case varLongWord: return "LongWord";
    case varInt64: return "Int64";
    case varUInt64: return "UInt64";
    case varString: return "String";
    case varSQLTimeStamp: return "SQLTimeStamp";
    default: return "Unknown";
    }
}

// Converting varNull to varDate, for example, gives "Could not convert variant of type (Null) into
// type (Date)".
[[noreturn]] void ThrowCast(TVarType from, TVarType to)
{
    throw EVariantTypeCastError(
        Format("Could not convert variant of type (%s) into type (%s)", TypeName(from), TypeName(to)));
}

[[noreturn]] void ThrowOverflow()
{
    throw EVariantOverflowError("Arithmetic overflow in variant operation");
}

[[noreturn]] void ThrowInvalidOp()
{
    throw EVariantInvalidOpError("Invalid variant operation");
}

// Only these four tags count as signed integers, and varBoolean is in neither set, so every caller
// handles Booleans on a path of their own.
bool IsSignedKind(TVarType t)
{
    return t == varSmallint || t == varInteger || t == varShortInt || t == varInt64;
}

bool IsUnsignedKind(TVarType t)
{
    return t == varByte || t == varWord || t == varLongWord || t == varUInt64;
}

// A value on the way through arithmetic or comparison. Integers and currency
// are exact (int128; currency scaled by 10000); reals and dates are doubles.
struct Number {
    // CommonKind ranks these kinds Date over Real over Cur over Int when it chooses how two
    // operands combine.
    enum Kind { Int, Cur, Real, Date } kind = Int;
    // Holds the integer for Int and the value times 10000 for Cur; int128 leaves room for any sum,
    // difference or product of 64-bit operands.
    Int128 exact = 0;
    // Holds the value for Real and Date; it is unused for Int and Cur.
    double real = 0;

    // Gives the value as a double for the real and date paths; a Cur with exact 12345 gives
    // 1.2345.
    double AsReal() const
    {
        switch (kind) {
        case Int: return static_cast<double>(exact);
        case Cur: return static_cast<double>(exact) / Currency::Scale;
        default: return real;
        }
    }
    // Brings an Int up to currency units so it can meet a Cur exactly: Int 3 gives 30000. An int64
    // times 10000 stays far inside int128.
    Int128 AsScaled() const { return kind == Cur ? exact : exact * Currency::Scale; }
};

// Integer from a double by round-half-even, as the variant rules convert.
std::int64_t RoundToInt64(double value)
{
    // nearbyint follows the current rounding mode, which by default sends halves to the even
    // neighbour: 2.5 gives 2 and 3.5 gives 4.
    const double rounded = std::nearbyint(value);
    // 2^63 is excluded because it is one past the largest int64; NaN and infinities fail isfinite
    // and also count as overflow.
    if (!std::isfinite(rounded) || rounded < -9223372036854775808.0 || rounded >= 9223372036854775808.0)
        ThrowOverflow();
    return static_cast<std::int64_t>(rounded);
}

Variant FromInt128(Int128 value)
{
    // A result that fits int64 comes back as varInt64 whatever the operand tags were, so Integer 1
    // + Integer 2 gives an Int64 3.
    if (value >= std::numeric_limits<std::int64_t>::min() && value <= std::numeric_limits<std::int64_t>::max())
        return Variant(static_cast<std::int64_t>(value));
    // Positive values above the int64 range but within uint64 become varUInt64; 2^63 is one such
    // value.
    if (value > 0 && value <= static_cast<Int128>(std::numeric_limits<std::uint64_t>::max()))
        return Variant(static_cast<std::uint64_t>(value));
    ThrowOverflow();
}

Variant FromScaled(Int128 scaled)
{
    // Rejects any scaled value outside int64, which covers every amount beyond about 922 trillion
    // in either direction.
    if (scaled < std::numeric_limits<std::int64_t>::min() || scaled > std::numeric_limits<std::int64_t>::max())
        ThrowOverflow();
    return Variant(Currency{static_cast<std::int64_t>(scaled)});
}

// Scaled division rounding half away from zero.
Int128 DivRound(Int128 numerator, Int128 denominator)
{
    // C++ division truncates toward zero and the remainder takes the numerator's sign, so the
    // remainder's magnitude decides the rounding step.
    Int128 quotient = numerator / denominator;
    Int128 remainder = numerator % denominator;
    if (remainder < 0)
        remainder = -remainder;
    const Int128 absDen = denominator < 0 ? -denominator : denominator;
    // A remainder of at least half the divisor moves the quotient one step further from zero:
    // 25/10 gives 3 and -15/10 gives -2.
    if (remainder * 2 >= absDen)
        quotient += ((numerator < 0) != (denominator < 0)) ? -1 : 1;
    return quotient;
}

int Sign(Int128 a, Int128 b)
{
    return a < b ? -1 : (a > b ? 1 : 0);
}

// Never yields vrNotEqual; only the NaN check in Compare produces that.
TVariantRelationship FromSign(int sign)
{
    return sign < 0 ? TVariantRelationship::vrLessThan
                    : (sign > 0 ? TVariantRelationship::vrGreaterThan : TVariantRelationship::vrEqual);
}

} // namespace

// ---- construction ---------------------------------------------------------

Variant::Variant() noexcept = default;
Variant::~Variant() = default;
Variant::Variant(Variant&& other) noexcept = default;
Variant& Variant::operator=(Variant&& other) noexcept = default;

// Copies every payload member and deep-copies any ArrayData, nested variants included, so each
// copy owns its own array and changing an element of one never shows in the other.
Variant::Variant(const Variant& other)
    : type_(other.type_), scalar_(other.scalar_), stamp_(other.stamp_), text_(other.text_), wide_(other.wide_),
      array_(other.array_ ? std::make_unique<ArrayData>(*other.array_) : nullptr)
{
}

Variant& Variant::operator=(const Variant& other)
{
    // The copy is built before it is moved in, so a throwing copy leaves *this unchanged; the self
    // check spares copying an object onto itself.
    if (this != &other) {
        Variant copy(other);
        *this = std::move(copy);
    }
    return *this;
}

// Each C++ integer width maps to its own tag. Signed values live in scalar_.i and unsigned ones in
// scalar_.u, and the readers below pick the member by tag.
Variant::Variant(bool value) : type_(varBoolean) { scalar_.b = value; }
Variant::Variant(std::int8_t value) : type_(varShortInt) { scalar_.i = value; }
Variant::Variant(std::uint8_t value) : type_(varByte) { scalar_.u = value; }
Variant::Variant(std::int16_t value) : type_(varSmallint) { scalar_.i = value; }
Variant::Variant(std::uint16_t value) : type_(varWord) { scalar_.u = value; }
Variant::Variant(std::int32_t value) : type_(varInteger) { scalar_.i = value; }
Variant::Variant(std::uint32_t value) : type_(varLongWord) { scalar_.u = value; }
Variant::Variant(std::int64_t value) : type_(varInt64) { scalar_.i = value; }
Variant::Variant(std::uint64_t value) : type_(varUInt64) { scalar_.u = value; }
Variant::Variant(float value) : type_(varSingle) { scalar_.f = value; }
Variant::Variant(double value) : type_(varDouble) { scalar_.d = value; }
// A currency keeps its scaled integer in scalar_.i, so the signed-kind paths can test it against
// zero directly.
Variant::Variant(Currency value) : type_(varCurrency) { scalar_.i = value.Scaled; }
// A null pointer yields an empty text, not Null.
Variant::Variant(const char* text) : type_(varString), text_(text ? text : "") {}
Variant::Variant(std::string text) : type_(varString), text_(std::move(text)) {}
Variant::Variant(std::u16string text) : type_(varOleStr), wide_(std::move(text)) {}
Variant::Variant(const char16_t* text) : type_(varOleStr), wide_(text ? text : u"") {}

// Only the tag changes; the payload keeps its defaults.
Variant Variant::Null()
{
    Variant v;
    v.type_ = varNull;
    return v;
}

Variant Variant::FromDateTime(TDateTime value)
{
    Variant v;
    v.type_ = varDate;
    v.scalar_.d = value;
    return v;
}

Variant Variant::FromSQLTimeStamp(const TSQLTimeStamp& value)
{
    SQLTimeStampToDateTime(value); // an impossible stamp never becomes a value
    Variant v;
    v.type_ = varSQLTimeStamp;
    // The stamp is kept as given rather than as a date-time, so AsSQLTimeStamp returns the same
    // parts.
    v.stamp_ = value;
    return v;
}

Variant Variant::CreateArray(int low, int high)
{
    // high may be one below low, which makes an empty array: 1..0 has count 0.
    if (high < low - 1)
        throw EVariantError(Format("Error creating variant array with bounds %d..%d", low, high));
    Variant v;
    // The element tag is varVariant, since every element is itself a Variant.
    v.type_ = static_cast<TVarType>(varArray | varVariant);
    v.array_ = std::make_unique<ArrayData>();
    v.array_->lows = {low};
    // The subtraction is done in 64 bits and then narrowed to int.
    v.array_->counts = {static_cast<int>(static_cast<std::int64_t>(high) - low + 1)};
    v.array_->items.resize(static_cast<std::size_t>(v.array_->counts[0]));
    return v;
}

Variant Variant::CreateArray(int low1, int high1, int low2, int high2)
{
    // Both ranges are checked before anything is built, so the message reports all four bounds.
    // For example, 0..2, 1..4 yields 3 * 4 = 12 elements.
    if (high1 < low1 - 1 || high2 < low2 - 1)
        throw EVariantError(Format("Error creating variant array with bounds %d..%d, %d..%d", low1, high1, low2, high2));
    Variant v = CreateArray(low1, high1);
    v.array_->lows.push_back(low2);
    v.array_->counts.push_back(static_cast<int>(static_cast<std::int64_t>(high2) - low2 + 1));
    v.array_->items.resize(static_cast<std::size_t>(v.array_->counts[0]) * static_cast<std::size_t>(v.array_->counts[1]));
    return v;
}

// Indexes start at 0, so three items give bounds 0..2 and an empty list gives the empty range
// 0..-1.
Variant Variant::ArrayOf(std::initializer_list<Variant> items)
{
    Variant v = CreateArray(0, static_cast<int>(items.size()) - 1);
    std::size_t i = 0;
    for (const Variant& item : items)
        v.array_->items[i++] = item;
    return v;
}

// ---- kinds ----------------------------------------------------------------

TVarType Variant::VarType() const noexcept { return type_; }

bool Variant::IsNumeric() const noexcept
{
    // Booleans, dates, SQL timestamps, texts, Empty and Null do not count as numeric, even though
    // most of them convert to numbers.
    return IsSignedKind(type_) || IsUnsignedKind(type_) || type_ == varSingle || type_ == varDouble ||
           type_ == varCurrency;
}

bool Variant::IsText() const noexcept { return type_ == varString || type_ == varOleStr; }

// ---- conversions ------------------------------------------------------------

bool Variant::AsBoolean() const
{
    // A timestamp is true unless it is the zero date-time. It is tested before the switch because
    // it goes through AsDateTime.
    if (type_ == varSQLTimeStamp)
        return AsDateTime() != 0;
    switch (type_) {
    case varEmpty: return false;
    case varBoolean: return scalar_.b;
    case varSingle: return scalar_.f != 0;
    case varDouble:
    case varDate: return scalar_.d != 0;
    case varString:
    case varOleStr: {
        // Text is trimmed first, and "true" or "false" match in any case. Other text is read as a
        // number, so " 0.0 " is false and "2" is true; anything else raises the cast error.
        const std::string text = Trim(AsString());
        if (SameText(text, "true"))
            return true;
        if (SameText(text, "false"))
            return false;
        double value = 0;
        if (TryStrToFloat(text, value))
            return value != 0;
        ThrowCast(type_, varBoolean);
    }
    // Null, arrays and any other tag fall through to the cast error. A currency is tested by its
    // scaled value, which is zero only for a zero amount.
    default:
        if (IsSignedKind(type_) || type_ == varCurrency)
            return scalar_.i != 0;
        if (IsUnsignedKind(type_))
            return scalar_.u != 0;
        ThrowCast(type_, varBoolean);
    }
}

std::int64_t Variant::AsInt64() const
{
    if (type_ == varSQLTimeStamp)
        return RoundToInt64(AsDateTime());
    switch (type_) {
    case varEmpty: return 0;
    // True reads as -1 as an integer, the same value ToNumber uses.
    case varBoolean: return scalar_.b ? -1 : 0;
    case varSingle: return RoundToInt64(scalar_.f);
    case varDouble:
    case varDate: return RoundToInt64(scalar_.d);
    case varCurrency: {
        // Half to even, as for reals.
        std::int64_t whole = scalar_.i / Currency::Scale;
        // For example, 2.5 (25000) gives whole 2 and rest 5000; twice the rest equals the scale
        // and 2 is even, so it stays 2. Likewise 3.5 gives 4, -3.5 gives -4 and 2.6 gives 3.
        const std::int64_t rest = scalar_.i % Currency::Scale;
        const std::int64_t twice = 2 * (rest < 0 ? -rest : rest);
        if (twice > Currency::Scale || (twice == Currency::Scale && whole % 2 != 0))
            whole += rest < 0 ? -1 : 1;
        return whole;
    }
    case varString:
    case varOleStr: {
        // Integer text is tried first so that values near the int64 limits stay exact. Other
        // numeric text is rounded half to even, so "2.5" gives 2.
        const std::string text = AsString();
        std::int64_t value = 0;
        if (TryStrToInt64(text, value))
            return value;
        double real = 0;
        if (TryStrToFloat(text, real))
            return RoundToInt64(real);
        ThrowCast(type_, varInt64);
    }
    default:
        if (IsSignedKind(type_))
            return scalar_.i;
        if (IsUnsignedKind(type_)) {
            // UInt64 values above the int64 maximum cannot be returned and raise overflow.
            if (scalar_.u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
                ThrowOverflow();
            return static_cast<std::int64_t>(scalar_.u);
        }
        ThrowCast(type_, varInt64);
    }
}

std::int32_t Variant::AsInteger() const
{
    // Reads through the 64-bit conversion, so rounding and text rules match AsInt64 before the
    // int32 range check.
    const std::int64_t value = AsInt64();
    if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max())
        ThrowOverflow();
    return static_cast<std::int32_t>(value);
}

std::uint64_t Variant::AsUInt64() const
{
    if (type_ == varUInt64)
        return scalar_.u;
    if (type_ == varString || type_ == varOleStr) {
        // Values above the Int64 range only exist as plain digits.
        const std::string text = Trim(AsString());
        // Only strings of 19 or more plain digits take this path; shorter ones fit int64, and a
        // sign, "$" or decimal point also sends text through AsInt64. strtoull sets ERANGE above
        // the uint64 maximum, which becomes the overflow error.
        if (!text.empty() && text.size() >= 19 && text.find_first_not_of("0123456789") == std::string::npos) {
            errno = 0;
            const unsigned long long value = std::strtoull(text.c_str(), nullptr, 10);
            if (errno != 0)
                ThrowOverflow();
            return value;
        }
    }
    // Negative readings such as Integer -1 or "-1" raise overflow instead of wrapping.
    const std::int64_t value = AsInt64();
    if (value < 0)
        ThrowOverflow();
    return static_cast<std::uint64_t>(value);
}

double Variant::AsDouble() const
{
    // A timestamp is converted to a date-time number each time it is read.
    if (type_ == varSQLTimeStamp)
        return SQLTimeStampToDateTime(stamp_);
    switch (type_) {
    case varEmpty: return 0;
    // True reads as -1.0, as in AsInt64.
    case varBoolean: return scalar_.b ? -1 : 0;
    case varSingle: return scalar_.f;
    case varDouble:
    case varDate: return scalar_.d;
    case varCurrency: return static_cast<double>(scalar_.i) / Currency::Scale;
    case varString:
    case varOleStr: {
        double value = 0;
        if (TryStrToFloat(AsString(), value))
            return value;
        ThrowCast(type_, varDouble);
    }
    // Null, arrays and unknown tags raise the cast error with Double named as the target.
    default:
        if (IsSignedKind(type_))
            return static_cast<double>(scalar_.i);
        if (IsUnsignedKind(type_))
            return static_cast<double>(scalar_.u);
        ThrowCast(type_, varDouble);
    }
}

Currency Variant::AsCurrency() const
{
    if (type_ == varCurrency)
        return Currency{scalar_.i};
    // Integer kinds, Boolean and Empty are scaled exactly in int128, not through a double; Integer
    // 7 gives scaled 70000. Unsigned values are read from scalar_.u, so a large UInt64 meets
    // FromScaled's range check rather than AsInt64's.
    if (IsSignedKind(type_) || IsUnsignedKind(type_) || type_ == varBoolean || type_ == varEmpty) {
        const Int128 whole = IsUnsignedKind(type_) ? static_cast<Int128>(scalar_.u) : static_cast<Int128>(AsInt64());
        // The temporary variant only serves FromScaled's range check; its scalar_.i is the scaled
        // amount.
        const Variant scaled = FromScaled(whole * Currency::Scale);
        return Currency{scaled.scalar_.i};
    }
    // Reals, dates and text go through a double, rounded half away from zero by
    // Currency::FromDouble. Its ERangeError is turned into the variant overflow error.
    try {
        return Currency::FromDouble(AsDouble());
    } catch (const ERangeError&) {
        ThrowOverflow();
    }
}

TDateTime Variant::AsDateTime() const
{
    // Text is parsed as a date and time with the default settings, not as a plain number.
    if (type_ == varString || type_ == varOleStr) {
        TDateTime value = 0;
        if (TryStrToDateTime(AsString(), value, DefaultFormatSettings()))
            return value;
        ThrowCast(type_, varDate);
    }
    // Null and arrays are refused here so that the error names Date as the target. Every other tag
    // is read as a number of days, so Integer 1 gives 1899-12-31.
    if (type_ == varNull || IsArray())
        ThrowCast(type_, varDate);
    return AsDouble();
}

TSQLTimeStamp Variant::AsSQLTimeStamp() const
{
    // A stored stamp is returned with its parts untouched; other tags go through a date-time.
    if (type_ == varSQLTimeStamp)
        return stamp_;
    return DateTimeToSQLTimeStamp(AsDateTime());
}

std::string Variant::AsString() const
{
    switch (type_) {
    case varEmpty: return std::string();
    case varString: return text_;
    case varOleStr: return Utf16ToUtf8(wide_);
    case varBoolean: return scalar_.b ? "True" : "False";
    case varSingle: return Format("%.7g", static_cast<double>(scalar_.f)); // all the digits a single holds
    case varDouble: return FloatToStr(scalar_.d);
    // The time part appears only when it is not midnight, as DateTimeToStr decides.
    case varDate: return DateTimeToStr(scalar_.d);
    case varSQLTimeStamp: return DateTimeToStr(AsDateTime());
    case varCurrency: return CurrToStr(Currency{scalar_.i});
    default:
        if (IsSignedKind(type_))
            return IntToStr(scalar_.i);
        // std::to_string is used because IntToStr takes an int64, which cannot hold the upper half
        // of the uint64 range.
        if (IsUnsignedKind(type_))
            return std::to_string(scalar_.u);
        // Null and arrays have no text form and raise the cast error.
        ThrowCast(type_, varString);
    }
}

std::u16string Variant::AsWideString() const
{
    if (type_ == varOleStr)
        return wide_;
    // Every other tag goes through UTF-8 text; a cast error from AsString is raised again with
    // OleStr named as the target.
    try {
        return Utf8ToUtf16(AsString());
    } catch (const EVariantTypeCastError&) {
        ThrowCast(type_, varOleStr);
    }
}

Variant Variant::CastTo(TVarType type) const
{
    // Casting to the same tag returns a copy, which also lets an array be cast to its own type.
    if (type == type_)
        return *this;
    // Narrow integer targets read through AsInt64 and then check the target range. For example,
    // Integer 300 to varByte overflows, and Double 2.5 to varByte gives 2.
    auto narrow = [this](std::int64_t low, std::int64_t high) {
        const std::int64_t value = AsInt64();
        if (value < low || value > high)
            ThrowOverflow();
        return value;
    };
    switch (type) {
    case varEmpty: return Variant();
    // The Null target ignores the value entirely.
    case varNull: return Null();
    case varBoolean: return Variant(AsBoolean());
    case varShortInt: return Variant(static_cast<std::int8_t>(narrow(-128, 127)));
    case varSmallint: return Variant(static_cast<std::int16_t>(narrow(-32768, 32767)));
    case varInteger: return Variant(AsInteger());
    case varInt64: return Variant(AsInt64());
    case varByte: return Variant(static_cast<std::uint8_t>(narrow(0, 255)));
    case varWord: return Variant(static_cast<std::uint16_t>(narrow(0, 65535)));
    case varLongWord: return Variant(static_cast<std::uint32_t>(narrow(0, 4294967295LL)));
    case varUInt64: return Variant(AsUInt64());
    case varSingle: {
        const double value = AsDouble();
        // Only finite values beyond the float range overflow; infinities and NaN carry over
        // unchanged.
        if (std::isfinite(value) && std::fabs(value) > std::numeric_limits<float>::max())
            ThrowOverflow();
        return Variant(static_cast<float>(value));
    }
    case varDouble: return Variant(AsDouble());
    case varCurrency: return Variant(AsCurrency());
    case varDate: return FromDateTime(AsDateTime());
    case varSQLTimeStamp: return FromSQLTimeStamp(AsSQLTimeStamp());
    case varString: return Variant(AsString());
    case varOleStr: return Variant(AsWideString());
    // Array tags, varVariant and unknown targets cannot be produced by a cast.
    default: ThrowCast(type_, type);
    }
}

// ---- arrays -----------------------------------------------------------------

int Variant::ArrayDimCount() const noexcept { return array_ ? static_cast<int>(array_->lows.size()) : 0; }

namespace {

[[noreturn]] void ThrowNotAnArray() { throw EVariantNotAnArrayError("Variant is not an array"); }
[[noreturn]] void ThrowBadDimension() { throw EVariantBadIndexError("Variant array index count or dimension is wrong"); }

} // namespace

// Dimensions count from 1; for CreateArray(1, 3, 0, 1), ArrayLowBound(2) is 0.
int Variant::ArrayLowBound(int dim) const
{
    if (!array_)
        ThrowNotAnArray();
    if (dim < 1 || dim > ArrayDimCount())
        ThrowBadDimension();
    return array_->lows[static_cast<std::size_t>(dim - 1)];
}

int Variant::ArrayHighBound(int dim) const
{
    // ArrayLowBound has already checked the array and the dimension, so counts can be indexed
    // directly; an empty range 0..-1 gives -1.
    const int low = ArrayLowBound(dim);
    return low + array_->counts[static_cast<std::size_t>(dim - 1)] - 1;
}

const Variant& Variant::operator[](int index) const
{
    if (!array_)
        ThrowNotAnArray();
    if (ArrayDimCount() != 1)
        ThrowBadDimension();
    // The offset is worked out in 64 bits so that the index minus the low bound cannot overflow
    // int; with low 5, index 7 reads items[2].
    const std::int64_t offset = static_cast<std::int64_t>(index) - array_->lows[0];
    if (offset < 0 || offset >= static_cast<std::int64_t>(array_->items.size()))
        throw EVariantArrayBoundsError("Variant or safe array index out of bounds");
    return array_->items[static_cast<std::size_t>(offset)];
}

Variant& Variant::operator[](int index)
{
    // Shares the checks of the const form; the reference points into the items vector, which
    // ArrayRedim may reallocate.
    return const_cast<Variant&>(std::as_const(*this)[index]);
}

const Variant& Variant::At(int index1, int index2) const
{
    if (!array_)
        ThrowNotAnArray();
    if (ArrayDimCount() != 2)
        ThrowBadDimension();
    const std::int64_t first = static_cast<std::int64_t>(index1) - array_->lows[0];
    const std::int64_t second = static_cast<std::int64_t>(index2) - array_->lows[1];
    // Each index is checked against its own dimension, since a bad first index could otherwise
    // land inside another column.
    if (first < 0 || first >= array_->counts[0] || second < 0 || second >= array_->counts[1])
        throw EVariantArrayBoundsError("Variant or safe array index out of bounds");
    // Column order: with lows {0, 1} and counts {3, 4}, At(2, 3) reads offset 2 + 2 * 3 = 8.
    return array_->items[static_cast<std::size_t>(first + second * array_->counts[0])];
}

Variant& Variant::At(int index1, int index2)
{
    return const_cast<Variant&>(std::as_const(*this).At(index1, index2));
}

void Variant::ArrayRedim(int highBound)
{
    if (!array_)
        ThrowNotAnArray();
    // Only the last dimension can change, and it varies slowest, so resizing items keeps every
    // remaining element at its offset. For example, counts {3, 4} redimmed to two columns leave 6
    // items, with the first two columns unchanged.
    const std::size_t last = array_->lows.size() - 1;
    // A high bound one below the low bound is allowed and empties the last dimension.
    if (highBound < array_->lows[last] - 1)
        throw EVariantError(Format("Error creating variant array with bounds %d..%d", array_->lows[last], highBound));
    array_->counts[last] = highBound - array_->lows[last] + 1;
    // The new size is the product of all counts, so a zero count in any dimension leaves no items.
    std::size_t size = 1;
    for (int count : array_->counts)
        size *= static_cast<std::size_t>(count);
    array_->items.resize(size);
}

// ---- numbers for arithmetic and comparison ---------------------------------

namespace {

// The numeric value of `v` (not Null, not an array). Text is read as a number;
// Boolean True is -1 as the variant rules have it.
Number ToNumber(const Variant& v)
{
    // Empty yields the default Int 0. Unsigned tags read through AsUInt64, so a UInt64 above the
    // int64 maximum stays exact. Dates and timestamps keep a Date kind so that arithmetic can tell
    // them apart.
    Number n;
    const TVarType t = v.VarType();
    if (t == varEmpty)
        return n;
    if (t == varBoolean) {
        n.exact = v.AsBoolean() ? -1 : 0;
        return n;
    }
    if (t == varCurrency) {
        n.kind = Number::Cur;
        n.exact = v.AsCurrency().Scaled;
        return n;
    }
    if (t == varDate || t == varSQLTimeStamp) {
        n.kind = Number::Date;
        n.real = v.AsDouble();
        return n;
    }
    if (t == varUInt64 || t == varLongWord || t == varWord || t == varByte) {
        n.exact = static_cast<Int128>(v.AsUInt64());
        return n;
    }
    if (IsSignedKind(t)) {
        n.exact = v.AsInt64();
        return n;
    }
    // Integer text becomes an exact Int, so "12" adds exactly. Any other text, as well as Single
    // and Double, becomes Real through AsDouble, which raises the cast error for text that is not
    // a number.
    if (v.IsText()) {
        std::int64_t whole = 0;
        if (TryStrToInt64(v.AsString(), whole)) {
            n.exact = whole;
            return n;
        }
    }
    n.kind = Number::Real;
    n.real = v.AsDouble();
    return n;
}

// Any date selects the date path and any real the real path, so Date plus Double uses the date
// path, while Integer plus Currency uses the exact currency path.
Number::Kind CommonKind(const Number& a, const Number& b)
{
    if (a.kind == Number::Date || b.kind == Number::Date)
        return Number::Date;
    if (a.kind == Number::Real || b.kind == Number::Real)
        return Number::Real;
    if (a.kind == Number::Cur || b.kind == Number::Cur)
        return Number::Cur;
    return Number::Int;
}

enum class ArithOp { Add, Sub, Mul, Div };

Variant Arithmetic(const Variant& a, const Variant& b, ArithOp op)
{
    // Null wins over any other operand, text included.
    if (a.IsNull() || b.IsNull())
        return Variant::Null();
    if (a.IsArray() || b.IsArray())
        ThrowInvalidOp();
    // Addition concatenates when at least one side is text and neither side is anything but text
    // or Empty. For example, "1" + "2" gives "12", while "1" + Integer 2 is numeric and gives
    // Int64 3.
    if (op == ArithOp::Add && (a.IsText() || b.IsText()) && (a.IsText() || a.IsEmpty()) &&
        (b.IsText() || b.IsEmpty())) {
        // Only two wide texts stay wide; any mix gives a UTF-8 string.
        if (a.VarType() == varOleStr && b.VarType() == varOleStr)
            return Variant(a.AsWideString() + b.AsWideString());
        return Variant(a.AsString() + b.AsString());
    }
    const Number x = ToNumber(a);
    const Number y = ToNumber(b);
    // Division always works in doubles, so Integer 7 / Integer 2 gives Double 3.5; a zero divisor
    // raises, even for 0 / 0.
    if (op == ArithOp::Div) {
        const double divisor = y.AsReal();
        if (divisor == 0)
            throw EZeroDivide("Floating point division by zero");
        return Variant(x.AsReal() / divisor);
    }
    switch (CommonKind(x, y)) {
    case Number::Int:
        switch (op) {
        case ArithOp::Add: return FromInt128(x.exact + y.exact);
        case ArithOp::Sub: return FromInt128(x.exact - y.exact);
        default: return FromInt128(x.exact * y.exact); // both within 64 bits: no int128 overflow
        }
    case Number::Cur:
        switch (op) {
        case ArithOp::Add: return FromScaled(x.AsScaled() + y.AsScaled());
        case ArithOp::Sub: return FromScaled(x.AsScaled() - y.AsScaled());
        default:
            // Operands hold at most 64 bits each, so the product fits in 128.
            if (x.kind == Number::Cur && y.kind == Number::Cur)
                return FromScaled(DivRound(x.exact * y.exact, Currency::Scale));
            // A currency times an integer is already in currency units: 1.5 (15000) * 3 gives
            // 45000, that is 4.5.
            return FromScaled(x.exact * y.exact);
        }
    case Number::Date: {
        const double result = op == ArithOp::Add   ? x.AsReal() + y.AsReal()
                              : op == ArithOp::Sub ? x.AsReal() - y.AsReal()
                                                   : x.AsReal() * y.AsReal();
        // A date plus or minus a number stays a date. Two dates, and any product, give Double, so
        // Date 45000.5 - Date 45000 gives Double 0.5.
        const bool bothDates = x.kind == Number::Date && y.kind == Number::Date;
        if (op == ArithOp::Mul || bothDates)
            return Variant(result);
        return Variant::FromDateTime(result);
    }
    case Number::Real:
        break;
    }
    switch (op) {
    case ArithOp::Add: return Variant(x.AsReal() + y.AsReal());
    case ArithOp::Sub: return Variant(x.AsReal() - y.AsReal());
    default: return Variant(x.AsReal() * y.AsReal());
    }
}

std::int64_t IntegerOperand(const Variant& v)
{
    // Int-kind operands must fit int64, so a UInt64 above its maximum overflows. Other kinds are
    // rounded half to even through a double, so Currency 2.5 and Double 2.5 both give 2.
    const Number n = ToNumber(v);
    if (n.kind == Number::Int) {
        if (n.exact < std::numeric_limits<std::int64_t>::min() || n.exact > std::numeric_limits<std::int64_t>::max())
            ThrowOverflow();
        return static_cast<std::int64_t>(n.exact);
    }
    return RoundToInt64(n.AsReal());
}

struct DivisionOperands {
    std::int64_t dividend;
    std::int64_t divisor;
};

// div and mod work on integers only and refuse a zero divisor.
DivisionOperands IntegerDivisionOperands(const Variant& a, const Variant& b)
{
    if (a.IsArray() || b.IsArray())
        ThrowInvalidOp();
    const DivisionOperands d{IntegerOperand(a), IntegerOperand(b)};
    // The zero check comes after rounding, so a Double 0.4 divisor also raises.
    if (d.divisor == 0)
        throw EZeroDivide("Division by zero");
    return d;
}

enum class LogicOp { And, Or, Xor };

Variant Logic(const Variant& a, const Variant& b, LogicOp op)
{
    if (a.IsNull() || b.IsNull())
        return Variant::Null();
    if (a.IsArray() || b.IsArray())
        ThrowInvalidOp();
    // The logical path needs at least one Boolean, with only Boolean, Empty or text on either
    // side, and it returns a Boolean.
    const bool logical = (a.VarType() == varBoolean || b.VarType() == varBoolean) &&
                         (a.VarType() == varBoolean || a.IsEmpty() || a.IsText()) &&
                         (b.VarType() == varBoolean || b.IsEmpty() || b.IsText());
    if (logical) {
        const bool x = a.AsBoolean();
        const bool y = b.AsBoolean();
        return Variant(op == LogicOp::And ? (x && y) : op == LogicOp::Or ? (x || y) : (x != y));
    }
    // Otherwise both sides become int64 and combine bit by bit into an Int64, so True and Integer
    // 6 gives -1 & 6 = 6.
    const std::int64_t x = IntegerOperand(a);
    const std::int64_t y = IntegerOperand(b);
    return Variant(op == LogicOp::And ? (x & y) : op == LogicOp::Or ? (x | y) : (x ^ y));
}

} // namespace

Variant operator+(const Variant& a, const Variant& b) { return Arithmetic(a, b, ArithOp::Add); }
Variant operator-(const Variant& a, const Variant& b) { return Arithmetic(a, b, ArithOp::Sub); }
Variant operator*(const Variant& a, const Variant& b) { return Arithmetic(a, b, ArithOp::Mul); }
Variant operator/(const Variant& a, const Variant& b) { return Arithmetic(a, b, ArithOp::Div); }

Variant operator-(const Variant& a)
{
    if (a.IsNull())
        return Variant::Null();
    if (a.IsArray())
        ThrowInvalidOp();
    const Number n = ToNumber(a);
    switch (n.kind) {
    // Negation goes through FromInt128, so negating the smallest Int64 gives UInt64
    // 9223372036854775808, and Boolean True gives Int64 1.
    case Number::Int: return FromInt128(-n.exact);
    // The negated smallest currency amount has no int64 form, so FromScaled raises overflow.
    case Number::Cur: return FromScaled(-n.exact);
    case Number::Date: return Variant::FromDateTime(-n.real);
    case Number::Real: break;
    }
    return Variant(-n.real);
}

Variant Variant::Div(const Variant& a, const Variant& b)
{
    if (a.IsNull() || b.IsNull())
        return Null();
    const DivisionOperands d = IntegerDivisionOperands(a, b);
    // Division truncates toward zero, so -7 div 2 gives -3. In int128 the smallest Int64 div -1
    // gives UInt64 2^63 instead of overflowing.
    return FromInt128(static_cast<Int128>(d.dividend) / d.divisor);
}

Variant Variant::Mod(const Variant& a, const Variant& b)
{
    if (a.IsNull() || b.IsNull())
        return Null();
    const DivisionOperands d = IntegerDivisionOperands(a, b);
    // The remainder takes the dividend's sign: -7 mod 2 gives -1 and 7 mod -2 gives 1. Working in
    // int128 keeps the smallest Int64 mod -1 at 0.
    return Variant(static_cast<std::int64_t>(static_cast<Int128>(d.dividend) % d.divisor));
}

Variant Variant::Not(const Variant& a)
{
    if (a.IsNull())
        return Null();
    if (a.IsArray())
        ThrowInvalidOp();
    // A Boolean, or text reading "true" or "false" in any case, is negated logically and gives a
    // Boolean.
    if (a.VarType() == varBoolean)
        return Variant(!a.AsBoolean());
    if (a.IsText()) {
        const std::string text = Trim(a.AsString());
        if (SameText(text, "true") || SameText(text, "false"))
            return Variant(!a.AsBoolean());
    }
    // Every other operand is rounded to int64 and complemented bit by bit: Integer 0 gives Int64
    // -1.
    return Variant(~IntegerOperand(a));
}

Variant Variant::And(const Variant& a, const Variant& b) { return Logic(a, b, LogicOp::And); }
Variant Variant::Or(const Variant& a, const Variant& b) { return Logic(a, b, LogicOp::Or); }
Variant Variant::Xor(const Variant& a, const Variant& b) { return Logic(a, b, LogicOp::Xor); }

// ---- comparison -------------------------------------------------------------

TVariantRelationship Variant::Compare(const Variant& left, const Variant& right)
{
    // Unassigned sorts before Null, and both before every value.
    auto rank = [](const Variant& v) { return v.IsEmpty() ? 0 : v.IsNull() ? 1 : 2; };
    // Empty with Empty and Null with Null compare equal. Null against a value is less, never Null.
    const int leftRank = rank(left);
    const int rightRank = rank(right);
    if (leftRank < 2 || rightRank < 2)
        return FromSign(leftRank - rightRank);
    if (left.IsArray() || right.IsArray())
        ThrowInvalidOp();

    // Two texts compare byte by byte in UTF-8 and case-sensitively, even when one of them is wide.
    if (left.IsText() && right.IsText())
        return FromSign(CompareStr(left.AsString(), right.AsString()));
    const bool leftBool = left.VarType() == varBoolean;
    const bool rightBool = right.VarType() == varBoolean;
    // A Boolean meeting a Boolean or text counts False as 0 and True as 1, so True is greater than
    // False. Against a number, True takes the numeric path as -1 and is less than 0.
    if ((leftBool && (rightBool || right.IsText())) || (rightBool && left.IsText()))
        return FromSign(static_cast<int>(left.AsBoolean()) - static_cast<int>(right.AsBoolean()));
    const bool leftDate = left.VarType() == varDate || left.VarType() == varSQLTimeStamp;
    const bool rightDate = right.VarType() == varDate || right.VarType() == varSQLTimeStamp;
    // Text against a date is parsed as a date-time and compared again as two dates.
    if (leftDate && right.IsText())
        return Compare(left, FromDateTime(right.AsDateTime()));
    if (rightDate && left.IsText())
        return Compare(FromDateTime(left.AsDateTime()), right);

    const Number x = ToNumber(left);
    const Number y = ToNumber(right);
    // Integer and currency pairs compare exactly; dates and reals compare as doubles.
    switch (CommonKind(x, y)) {
    case Number::Int: return FromSign(Sign(x.exact, y.exact));
    case Number::Cur: return FromSign(Sign(x.AsScaled(), y.AsScaled()));
    default: break;
    }
    const double a = x.AsReal();
    const double b = y.AsReal();
    // NaN on either side gives vrNotEqual, which every operator below except != reads as false.
    if (std::isnan(a) || std::isnan(b))
        return TVariantRelationship::vrNotEqual;
    return FromSign(a < b ? -1 : (a > b ? 1 : 0));
}

bool operator==(const Variant& a, const Variant& b)
{
    return Variant::Compare(a, b) == TVariantRelationship::vrEqual;
}
// Defined as the negation of ==, so it is also true when either operand is NaN.
bool operator!=(const Variant& a, const Variant& b) { return !(a == b); }
bool operator<(const Variant& a, const Variant& b)
{
    return Variant::Compare(a, b) == TVariantRelationship::vrLessThan;
}
bool operator>(const Variant& a, const Variant& b)
{
    return Variant::Compare(a, b) == TVariantRelationship::vrGreaterThan;
}
bool operator<=(const Variant& a, const Variant& b)
{
    const TVariantRelationship r = Variant::Compare(a, b);
    return r == TVariantRelationship::vrLessThan || r == TVariantRelationship::vrEqual;
}
bool operator>=(const Variant& a, const Variant& b)
{
    const TVariantRelationship r = Variant::Compare(a, b);
    return r == TVariantRelationship::vrGreaterThan || r == TVariantRelationship::vrEqual;
}

} // namespace lark::rtl
