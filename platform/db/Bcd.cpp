/*
 * Converts TBcd values to and from currency, decimal text and doubles, and compares them, by
 * unpacking each TBcd into a Decimal of digit strings, working on those strings, and packing the
 * result back. FromBcd is the one reader of the nibble layout and rejects malformed records; the
 * two ToBcd overloads are the only writers and hold the digit and place limits. Every BCD
 * conversion here goes through them, so an integer part carries no leading zeros by the time it is
 * compared or printed. VarToSQLTimeStamp stands apart and only picks a date-time conversion.
 */
#include "platform/db/Bcd.h"

#include "platform/db/DBConsts.h"
#include "platform/rtl/SysUtils.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace lark::db {

namespace {

// Two digits per byte across the 32-byte Fraction give this cap.
constexpr int MaxDigits = 64;
// Places live in bits 0..5 of SignSpecialPlaces, so 63 is the most they can hold.
constexpr int MaxPlaces = 63;

// A decimal as text digits: no leading zeros in the integer part ("" is 0).
struct Decimal {
    bool negative = false;
    std::string intDigits;
    // Fraction digits keep trailing zeros, so a value's number of places survives a round trip
    // ("1.50" stays two places).
    std::string fracDigits;
};

// Empty strings count as zero, so a Decimal with no digits at all is zero.
bool IsZero(const Decimal& d)
{
    return d.intDigits.find_first_not_of('0') == std::string::npos &&
           d.fracDigits.find_first_not_of('0') == std::string::npos;
}

void StripLeadingZeros(std::string& digits)
{
    const auto first = digits.find_first_not_of('0');
    // An all-zero string is erased completely, leaving "" rather than "0".
    digits.erase(0, first == std::string::npos ? digits.size() : first);
}

bool FromBcd(const TBcd& bcd, Decimal& out)
{
    const int precision = bcd.Precision;
    const int places = bcd.Places();
    // Precision 0 with places 0 passes and unpacks as zero.
    if (precision > MaxDigits || places > precision)
        return false;
    std::string digits;
    for (int i = 0; i < precision; ++i) {
        const std::uint8_t byte = bcd.Fraction[i / 2];
        // An even index takes the high nibble: Fraction[0] = 0x12 yields digits 1, then 2.
        const int digit = (i % 2 == 0) ? (byte >> 4) : (byte & 0x0F);
        if (digit > 9)
            return false;
        digits.push_back(static_cast<char>('0' + digit));
    }
    out.negative = bcd.IsNegative();
    // The last `places` digits form the fraction: precision 5, places 2 and digits 01234 give
    // integer "012" (then "12") and fraction "34".
    out.intDigits = digits.substr(0, static_cast<std::size_t>(precision - places));
    out.fracDigits = digits.substr(static_cast<std::size_t>(precision - places));
    StripLeadingZeros(out.intDigits);
    return true;
}

// Packs the digits; the integer part is left-padded to `intWidth` digits.
bool ToBcd(const Decimal& d, TBcd& bcd, std::size_t intWidth)
{
    std::string intDigits = d.intDigits;
    StripLeadingZeros(intDigits);
    // Fails rather than dropping digits when the integer part is wider than the requested width.
    if (intDigits.size() > intWidth)
        return false;
    const std::string digits = std::string(intWidth - intDigits.size(), '0') + intDigits + d.fracDigits;
    if (digits.size() > MaxDigits || d.fracDigits.size() > MaxPlaces)
        return false;
    TBcd result;
    result.Precision = static_cast<std::uint8_t>(digits.size());
    result.SignSpecialPlaces = static_cast<std::uint8_t>(d.fracDigits.size());
    // A negative zero is stored without its sign bit, so zero has one sign encoding.
    if (d.negative && !IsZero(d))
        result.SignSpecialPlaces |= 0x80;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        const auto digit = static_cast<std::uint8_t>(digits[i] - '0');
        // Fraction starts zeroed, so OR places each nibble: "-12.34" gives Fraction 0x12 0x34,
        // Precision 4, SignSpecialPlaces 0x82.
        result.Fraction[i / 2] |= (i % 2 == 0) ? static_cast<std::uint8_t>(digit << 4) : digit;
    }
    bcd = result;
    return true;
}

// The natural packing: as many integer digits as needed, at least one digit.
bool ToBcd(const Decimal& d, TBcd& bcd)
{
    std::string intDigits = d.intDigits;
    StripLeadingZeros(intDigits);
    std::size_t width = intDigits.size();
    // Zero with no places still gets one digit, "0".
    if (width == 0 && d.fracDigits.empty())
        width = 1;
    return ToBcd(d, bcd, width);
}

bool ParseDecimal(std::string_view text, Decimal& out)
{
    const std::string trimmed = rtl::Trim(text);
    std::size_t i = 0;
    Decimal d;
    // One optional sign, then digits with at most one point; any other character fails. "5." and
    // ".5" parse; "." and "-" do not.
    if (i < trimmed.size() && (trimmed[i] == '-' || trimmed[i] == '+')) {
        d.negative = trimmed[i] == '-';
        ++i;
    }
    bool point = false;
    bool anyDigit = false;
    for (; i < trimmed.size(); ++i) {
        const char c = trimmed[i];
        if (c >= '0' && c <= '9') {
            (point ? d.fracDigits : d.intDigits).push_back(c);
            anyDigit = true;
        } else if (c == '.' && !point) {
            point = true;
        } else {
            return false;
        }
    }
    if (!anyDigit)
        return false;
    StripLeadingZeros(d.intDigits);
    out = d;
    return true;
}

int CompareMagnitude(const Decimal& a, const Decimal& b)
{
    // Because integer parts carry no leading zeros, the longer one is the larger magnitude.
    if (a.intDigits.size() != b.intDigits.size())
        return a.intDigits.size() < b.intDigits.size() ? -1 : 1;
    if (const int c = a.intDigits.compare(b.intDigits); c != 0)
        return c < 0 ? -1 : 1;
    const std::size_t n = std::max(a.fracDigits.size(), b.fracDigits.size());
    // Zero-padding the shorter fraction makes "1.5" and "1.50" compare equal.
    const std::string fa = a.fracDigits + std::string(n - a.fracDigits.size(), '0');
    const std::string fb = b.fracDigits + std::string(n - b.fracDigits.size(), '0');
    const int c = fa.compare(fb);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

} // namespace

bool CurrToBCD(rtl::Currency value, TBcd& bcd, int precision, int decimals)
{
    if (precision < 1 || precision > MaxDigits || decimals < 0 || decimals > precision || decimals > MaxPlaces)
        return false;
    const bool negative = value.Scaled < 0;
    // Magnitude without overflow for the most negative value.
    std::uint64_t magnitude = negative ? std::uint64_t(0) - static_cast<std::uint64_t>(value.Scaled)
                                       : static_cast<std::uint64_t>(value.Scaled);
    if (decimals < 4) {
        std::uint64_t unit = 1;
        for (int i = decimals; i < 4; ++i)
            unit *= 10;
        // With fewer than 4 decimals the scaled value becomes a multiple of 10^(4-decimals):
        // Scaled 12350 at decimals 2 uses unit 100 and gives 12400, that is 1.24.
        magnitude = (magnitude + unit / 2) / unit * unit; // half away from zero
    }
    Decimal d;
    d.negative = negative;
    d.intDigits = std::to_string(magnitude / 10000);
    std::string frac = std::to_string(magnitude % 10000);
    frac = std::string(4 - frac.size(), '0') + frac;
    if (decimals <= 4)
        d.fracDigits = frac.substr(0, static_cast<std::size_t>(decimals));
    else
        d.fracDigits = frac + std::string(static_cast<std::size_t>(decimals - 4), '0');
    // Width precision - decimals makes the result exactly `precision` digits: 1.5 at precision 10,
    // decimals 2 packs "00000001" plus "50".
    return ToBcd(d, bcd, static_cast<std::size_t>(precision - decimals));
}

bool BCDToCurr(const TBcd& bcd, rtl::Currency& value)
{
    Decimal d;
    if (!FromBcd(bcd, d))
        return false;
    // Fifteen integer digits times 10000 still fit in 64 unsigned bits.
    if (d.intDigits.size() > 15)
        return false;
    std::string frac = d.fracDigits + "00000";
    std::uint64_t magnitude = d.intDigits.empty() ? 0 : std::stoull(d.intDigits);
    magnitude = magnitude * 10000 + std::stoull(frac.substr(0, 4));
    // Only the fifth place is looked at, and on the magnitude before the sign is applied: fraction
    // "00005" gives scaled 1, and its negative gives -1.
    if (frac[4] >= '5')
        ++magnitude;
    const std::uint64_t limit = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    // A negative magnitude may be one larger, which admits the most negative currency value.
    if (magnitude > limit + (d.negative ? 1 : 0))
        return false;
    // Negating in unsigned arithmetic keeps a magnitude of 2^63 from overflowing.
    value.Scaled = d.negative ? static_cast<std::int64_t>(std::uint64_t(0) - magnitude)
                              : static_cast<std::int64_t>(magnitude);
    return true;
}

std::string BcdToStr(const TBcd& bcd)
{
    Decimal d;
    if (!FromBcd(bcd, d))
        throw rtl::EConvertError("Invalid BCD value");
    // Digits 012 with places 2 print "0.12".
    std::string text = (d.negative && !IsZero(d)) ? "-" : "";
    text += d.intDigits.empty() ? "0" : d.intDigits;
    if (!d.fracDigits.empty())
        text += "." + d.fracDigits;
    return text;
}

bool TryStrToBcd(std::string_view text, TBcd& bcd)
{
    Decimal d;
    // ParseDecimal sets no length limit; ToBcd refuses more than 64 digits or 63 places.
    return ParseDecimal(text, d) && ToBcd(d, bcd);
}

TBcd StrToBcd(std::string_view text)
{
    TBcd bcd;
    if (!TryStrToBcd(text, bcd))
        throw rtl::EConvertError(rtl::Format(msg::InvalidBcdValue, std::string(text)));
    return bcd;
}

double BcdToDouble(const TBcd& bcd)
{
    const std::string text = BcdToStr(bcd);
    double value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

TBcd DoubleToBcd(double value)
{
    if (!std::isfinite(value))
        throw rtl::EConvertError(rtl::Format(msg::InvalidBcdValue, rtl::FloatToStr(value)));
    // The shortest exponent form that reads back as the same double,
    // [-]d[.ddd]e[+-]xx, the same under every locale.
    char text[64];
    const char* const end = std::to_chars(text, text + sizeof text, value, std::chars_format::scientific).ptr;
    Decimal d;
    const char* p = text;
    if (*p == '-') {
        d.negative = true;
        ++p;
    }
    std::string mantissa;
    // Digits are copied up to the exponent marker with the point dropped: "1.2345e+03" gives
    // "12345".
    for (; *p != 'e'; ++p)
        if (*p != '.')
            mantissa.push_back(*p);
    ++p;
    if (*p == '+')
        ++p;
    int exponent = 0;
    std::from_chars(p, end, exponent);
    while (mantissa.size() > 1 && mantissa.back() == '0')
        mantissa.pop_back();
    const int pointAt = exponent + 1; // digits before the decimal point
    // Exponent -3 on "125" gives fraction "00125"; exponent 3 on "12345" splits into "1234" and
    // "5"; exponent 20 on "1" appends 20 zeros.
    if (pointAt <= 0) {
        d.fracDigits = std::string(static_cast<std::size_t>(-pointAt), '0') + mantissa;
    } else if (static_cast<std::size_t>(pointAt) >= mantissa.size()) {
        d.intDigits = mantissa + std::string(static_cast<std::size_t>(pointAt) - mantissa.size(), '0');
    } else {
        d.intDigits = mantissa.substr(0, static_cast<std::size_t>(pointAt));
        d.fracDigits = mantissa.substr(static_cast<std::size_t>(pointAt));
    }
    StripLeadingZeros(d.intDigits);
    TBcd bcd;
    // Values such as 1e-70 or 1e70 need more places or digits than ToBcd packs.
    if (!ToBcd(d, bcd))
        throw rtl::EConvertError(rtl::Format(msg::InvalidBcdValue, rtl::FloatToStr(value)));
    return bcd;
}

int BcdCompare(const TBcd& a, const TBcd& b)
{
    Decimal da;
    Decimal db;
    if (!FromBcd(a, da) || !FromBcd(b, db))
        throw rtl::EConvertError("Invalid BCD value");
    // Zero counts as non-negative whatever its sign bit.
    const bool negA = da.negative && !IsZero(da);
    const bool negB = db.negative && !IsZero(db);
    if (negA != negB)
        return negA ? -1 : 1;
    const int magnitude = CompareMagnitude(da, db);
    // Among negatives the larger magnitude is the smaller number.
    return negA ? -magnitude : magnitude;
}

TSQLTimeStamp VarToSQLTimeStamp(const rtl::Variant& value)
{
    if (value.IsNull() || value.IsEmpty())
        return TSQLTimeStamp{};
    if (value.IsText())
        return DateTimeToSQLTimeStamp(rtl::StrToDateTime(value.AsString()));
    return DateTimeToSQLTimeStamp(value.AsDateTime());
}

} // namespace lark::db
