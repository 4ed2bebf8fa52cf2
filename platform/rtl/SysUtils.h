#pragma once
// Text and number/date conversions, format settings and the message
// formatter.
//
// TFormatSettings carries the conventions a conversion follows. Every
// conversion has a form taking explicit settings and one using the process
// default (DefaultFormatSettings(), read once from the process locale; the C
// and POSIX locales count as US English). Date formats use the class library's
// tokens: d dd m mm yy yyyy for dates, h hh n nn s ss z zzz and am/pm, a/p,
// ampm for times; "/" and ":" stand for the settings' separators, text in
// quotes is literal. Failures raise EConvertError with the value in the
// message.

#include "platform/rtl/Exception.h"
#include "platform/rtl/Types.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

namespace lark::rtl {

struct TFormatSettings {
    char DecimalSeparator = '.';
    char ThousandSeparator = ',';
    char DateSeparator = '/';
    char TimeSeparator = ':';
    std::string ShortDateFormat = "M/d/yyyy";
    std::string LongDateFormat = "dddd, MMMM d, yyyy";
    std::string ShortTimeFormat = "h:mm AMPM";
    std::string LongTimeFormat = "h:mm:ss AMPM";
    std::string TimeAMString = "AM";
    std::string TimePMString = "PM";
    std::string CurrencyString = "$";
    std::uint8_t CurrencyFormat = 0; // 0 "$1", 1 "1$", 2 "$ 1", 3 "1 $"
    std::uint8_t NegCurrFormat = 0;  // 0 "($1)", 1 "-$1", 5 "-1$", 8 "-1 $" (others as 1)

    // The settings of the process's default locale.
    static TFormatSettings Create();
};

// The process default settings (created once, never changed).
const TFormatSettings& DefaultFormatSettings();

// ---- Messages --------------------------------------------------------------

// One argument of Format: an integer, a real, a currency, a Boolean, a
// pointer or a text.
class FormatArg {
public:
    enum class Kind { Signed, Unsigned, Real, Currency, Boolean, Pointer, Text };

    template <typename T>
        requires(std::is_integral_v<T> && std::is_signed_v<T>)
    FormatArg(T value) : kind_(Kind::Signed), signed_(value) {}
    template <typename T>
        requires(std::is_integral_v<T> && std::is_unsigned_v<T> && !std::is_same_v<T, bool>)
    FormatArg(T value) : kind_(Kind::Unsigned), unsigned_(value) {}
    template <typename T>
        requires(std::is_same_v<T, bool>)
    FormatArg(T value) : kind_(Kind::Boolean), unsigned_(value ? 1 : 0) {}
    FormatArg(double value) : kind_(Kind::Real), real_(value) {}
    FormatArg(Currency value) : kind_(Kind::Currency), signed_(value.Scaled) {}
    FormatArg(const void* pointer) : kind_(Kind::Pointer), unsigned_(reinterpret_cast<std::uintptr_t>(pointer)) {}
    FormatArg(const char* text) : kind_(Kind::Text), text_(text) {}
    FormatArg(std::string_view text) : kind_(Kind::Text), text_(text) {}
    FormatArg(const std::string& text) : kind_(Kind::Text), text_(text) {}

    Kind kind() const { return kind_; }
    std::int64_t AsSigned() const { return signed_; }
    std::uint64_t AsUnsigned() const { return unsigned_; }
    double AsReal() const { return real_; }
    Currency AsCurrency() const { return Currency{signed_}; }
    bool AsBoolean() const { return unsigned_ != 0; }
    std::string_view AsText() const { return text_; }

private:
    Kind kind_;
    std::int64_t signed_ = 0;
    std::uint64_t unsigned_ = 0;
    double real_ = 0;
    std::string_view text_;
};

// The class library's format directives: "%" [index ":"] ["-"] [width]
// ["." precision] type, where index picks the argument (later directives go
// on from there) and "*" for width or precision takes it from the next
// (integer) argument. Types: d u (integers; precision: minimum digits), x
// (hexadecimal), s (texts and Booleans; precision: maximum characters), f e g
// n m (numbers and currency; f n m default to 2 decimals, n and m group
// thousands, m adds the settings' currency string), p (a pointer as 16
// hexadecimal digits), and %% for "%". Reals use the settings' separators.
// A directive that does not fit its argument, or a missing argument, raises
// EConvertError "Format '%s' invalid or incompatible with argument".
std::string FormatV(std::string_view format, std::span<const FormatArg> args, const TFormatSettings& settings);
template <typename... Args>
std::string Format(std::string_view format, const Args&... args)
{
    const FormatArg list[] = {FormatArg(args)..., FormatArg(0)};
    return FormatV(format, std::span<const FormatArg>(list, sizeof...(Args)), DefaultFormatSettings());
}

// ---- Text ------------------------------------------------------------------

std::string Trim(std::string_view text);      // drops blanks and control characters at both ends
std::string TrimLeft(std::string_view text);
std::string TrimRight(std::string_view text);
inline char UpperAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
std::string UpperCase(std::string_view text); // a to z only
std::string LowerCase(std::string_view text); // A to Z only
// Every letter upper-cased by the rules of the process locale.
std::string AnsiUpperCase(std::string_view text);
// Ordinal comparisons by byte (code point order for UTF-8); CompareText
// ignores the case of a to z. Results below 0, 0 or above 0.
int CompareStr(std::string_view a, std::string_view b);
int CompareText(std::string_view a, std::string_view b);
bool SameText(std::string_view a, std::string_view b);

std::string Utf16ToUtf8(std::u16string_view text); // invalid sequences become U+FFFD
std::u16string Utf8ToUtf16(std::string_view text);
// The code point that starts at `index` in UTF-8 text; moves `index` past it.
// A malformed or overlong sequence reads as U+FFFD and moves one byte.
char32_t NextCodePoint(std::string_view text, std::size_t& index);

// ---- Numbers ---------------------------------------------------------------

std::string IntToStr(std::int64_t value);
std::string IntToHex(std::uint64_t value, int digits);
// Decimal, or hexadecimal with a leading "$" or "0x"; surrounding blanks allowed.
std::int32_t StrToInt(std::string_view text); // "'%s' is not a valid integer value"
std::int64_t StrToInt64(std::string_view text);
std::int32_t StrToIntDef(std::string_view text, std::int32_t fallback);
bool TryStrToInt64(std::string_view text, std::int64_t& value);

// General format with at most 15 significant digits and no trailing zeros;
// exponent form ("1.5E20", "1E-5") when the value has more than 15 integer
// digits or is below 0.0001. "NAN", "INF", "-INF" for the special values.
std::string FloatToStr(double value);
std::string FloatToStr(double value, const TFormatSettings& settings);
double StrToFloat(std::string_view text); // "'%s' is not a valid floating point value"
double StrToFloat(std::string_view text, const TFormatSettings& settings);
bool TryStrToFloat(std::string_view text, double& value);
bool TryStrToFloat(std::string_view text, double& value, const TFormatSettings& settings);

std::string CurrToStr(Currency value);
std::string CurrToStr(Currency value, const TFormatSettings& settings);

// ---- Dates and times ---------------------------------------------------------

// Days from 0001-01-01 (day 1) to 1899-12-30.
inline constexpr std::int32_t DateDelta = 693594;
inline constexpr std::int32_t MSecsPerDay = 86400000;

// Raise EConvertError "Invalid argument to date encode" / "... time encode".
TDateTime EncodeDate(int year, int month, int day);
TDateTime EncodeTime(int hour, int minute, int second, int msec);
bool TryEncodeDate(int year, int month, int day, TDateTime& value);
bool TryEncodeTime(int hour, int minute, int second, int msec, TDateTime& value);
void DecodeDate(TDateTime value, int& year, int& month, int& day);
void DecodeTime(TDateTime value, int& hour, int& minute, int& second, int& msec);
bool IsLeapYear(int year);
TDateTime Now(); // local date and time

// A date-time as whole days since 0001-01-01 (day 1) and milliseconds of the day.
struct TTimeStamp {
    std::int32_t Time = 0; // milliseconds since midnight
    std::int32_t Date = 0; // day 1 = 0001-01-01
};
TTimeStamp DateTimeToTimeStamp(TDateTime value);
TDateTime TimeStampToDateTime(const TTimeStamp& value);
std::int64_t TimeStampToMSecs(const TTimeStamp& value);
TTimeStamp MSecsToTimeStamp(std::int64_t msecs);

TSQLTimeStamp DateTimeToSQLTimeStamp(TDateTime value);
// The all-zero stamp converts to 0; an invalid stamp (month 13, ...) raises
// EConvertError.
TDateTime SQLTimeStampToDateTime(const TSQLTimeStamp& value);

// Formats with the class library's tokens (see the top of this file).
std::string FormatDateTime(std::string_view format, TDateTime value, const TFormatSettings& settings);
// Date by ShortDateFormat, then the time by LongTimeFormat unless it is midnight.
std::string DateTimeToStr(TDateTime value);
std::string DateTimeToStr(TDateTime value, const TFormatSettings& settings);
std::string DateToStr(TDateTime value); // ShortDateFormat
std::string DateToStr(TDateTime value, const TFormatSettings& settings);
std::string TimeToStr(TDateTime value); // LongTimeFormat
std::string TimeToStr(TDateTime value, const TFormatSettings& settings);
// Reading: a date is up to three numbers separated by DateSeparator in the
// order of ShortDateFormat (a missing year is this year; a two-digit year
// falls within 50 years of now); a time is h[:n[:s[.z]]] with an optional
// AM/PM suffix. "'%s' is not a valid date" / "time" / "date and time".
TDateTime StrToDate(std::string_view text);
TDateTime StrToDate(std::string_view text, const TFormatSettings& settings);
TDateTime StrToTime(std::string_view text);
TDateTime StrToTime(std::string_view text, const TFormatSettings& settings);
TDateTime StrToDateTime(std::string_view text);
TDateTime StrToDateTime(std::string_view text, const TFormatSettings& settings);
bool TryStrToDateTime(std::string_view text, TDateTime& value, const TFormatSettings& settings);

} // namespace lark::rtl
