/*
 * Provides the class library's text and number conversions: locale-derived format settings, the
 * Format directive interpreter, ASCII case handling and comparison, UTF-8/UTF-16 conversion, and
 * integer, float and currency parsing and printing. DefaultFormatSettings builds a TFormatSettings
 * from the process environment once and caches it, and the overloads that take no settings use
 * that copy. FormatV walks the format string once, pulls arguments in order or from an explicit
 * index, and hands each directive to a text builder that writes plain digits before the settings'
 * separators are put in. The parsers trim blanks and check the whole text themselves before
 * handing digits to std::from_chars; they report failure by return value or by EConvertError.
 */
#include "platform/rtl/SysUtils.h"

#include <langinfo.h>
#include <locale.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace lark::rtl {

// ---- Format settings ----------------------------------------------------------

namespace {

// The locale the process was started under for one category, as the C library
// resolves it from the environment.
std::string EnvironmentLocale(const char* category)
{
    // Follows the C library's precedence: LC_ALL overrides the category variable, and LANG is the
    // last fallback. Empty values are skipped, and "C" is returned when nothing is set.
    for (const char* name : {"LC_ALL", category, "LANG"}) {
        const char* value = std::getenv(name);
        if (value && *value)
            return value;
    }
    return "C";
}

bool IsPlainCLocale(const std::string& name)
{
    // "C", "POSIX" and names starting with "C." such as "C.UTF-8" keep the default settings, so no
    // locale is loaded for them.
    return name == "C" || name == "POSIX" || name.rfind("C.", 0) == 0;
}

// Translates a C library date or time format ("%m/%d/%Y", "%r") into the
// class library's tokens, noting the separator it uses.
std::string TranslateFormat(locale_t locale, const std::string& format, char& separator, bool& twelveHour)
{
    std::string out;
    for (std::size_t i = 0; i < format.size(); ++i) {
        const char c = format[i];
        if (c != '%') {
            // Spaces and commas are copied unchanged and never become the separator.
            if (c == ' ' || c == ',') {
                out += c;
            } else if (!std::isalnum(static_cast<unsigned char>(c))) {
                // The first other punctuation seen becomes the separator. Each occurrence of it is
                // written as ':' when it is a colon and as '/' otherwise, and any other
                // punctuation is copied: "%d.%m.%Y" gives "dd/MM/yyyy" with separator '.'.
                if (separator == 0)
                    separator = c;
                out += c == separator ? (separator == ':' ? ':' : '/') : c;
            } else {
                // Letters and digits outside a directive are wrapped in double quotes to keep them
                // apart from the tokens.
                out += '"';
                out += c;
                out += '"';
            }
            continue;
        }
        // A lone '%' at the end of the format ends the translation.
        if (++i >= format.size())
            break;
        switch (format[i]) {
        case 'd': out += "dd"; break;
        case 'e': out += "d"; break;
        case 'm': out += "MM"; break;
        case 'Y': out += "yyyy"; break;
        case 'y': out += "yy"; break;
        case 'H': out += "hh"; break;
        // %I, %l and %p all mark the format as twelve-hour.
        case 'I': out += "hh"; twelveHour = true; break;
        case 'l': out += "h"; twelveHour = true; break;
        case 'M': out += "nn"; break;
        case 'S': out += "ss"; break;
        case 'p': out += "AMPM"; twelveHour = true; break;
        // Composite directives are expanded recursively with the same separator and flag, so "%T"
        // alone sets the separator to ':'.
        case 'T': out += TranslateFormat(locale, "%H:%M:%S", separator, twelveHour); break;
        case 'R': out += TranslateFormat(locale, "%H:%M", separator, twelveHour); break;
        case 'D': out += TranslateFormat(locale, "%m/%d/%y", separator, twelveHour); break;
        case 'F': out += TranslateFormat(locale, "%Y-%m-%d", separator, twelveHour); break;
        // %r uses the locale's own AM/PM time format, which is read from the locale passed in.
        case 'r': out += TranslateFormat(locale, nl_langinfo_l(T_FMT_AMPM, locale), separator, twelveHour); break;
        default: break; // names, week days and time zones have no place in short formats
        }
    }
    return out;
}

std::string RemoveSeconds(std::string format)
{
    // Removes only the first ":ss": "hh:nn:ss AMPM" becomes "hh:nn AMPM".
    const std::size_t at = format.find(":ss");
    if (at != std::string::npos)
        format.erase(at, 3);
    return format;
}

} // namespace

TFormatSettings TFormatSettings::Create()
{
    // Starts from the default member values and overrides only what the locale provides. A locale
    // that fails to load leaves the defaults.
    TFormatSettings settings;
    const std::string timeLocale = EnvironmentLocale("LC_TIME");
    const std::string numericLocale = EnvironmentLocale("LC_NUMERIC");
    if (!IsPlainCLocale(numericLocale)) {
        if (locale_t locale = newlocale(LC_NUMERIC_MASK, numericLocale.c_str(), nullptr)) {
            const char* radix = nl_langinfo_l(RADIXCHAR, locale);
            const char* thousands = nl_langinfo_l(THOUSEP, locale);
            // Only single-byte separators are taken. A multi-byte one, such as a UTF-8
            // non-breaking space, leaves the default in place.
            if (radix && radix[0] && !radix[1])
                settings.DecimalSeparator = radix[0];
            if (thousands && thousands[0] && !thousands[1])
                settings.ThousandSeparator = thousands[0];
            freelocale(locale);
        }
    }
    if (!IsPlainCLocale(timeLocale)) {
        if (locale_t locale = newlocale(LC_TIME_MASK, timeLocale.c_str(), nullptr)) {
            char dateSeparator = 0;
            char timeSeparator = 0;
            bool twelveHour = false;
            // The date and time formats are translated with separate separator variables, so each
            // one records its own separator.
            settings.ShortDateFormat = TranslateFormat(locale, nl_langinfo_l(D_FMT, locale), dateSeparator, twelveHour);
            twelveHour = false;
            settings.LongTimeFormat = TranslateFormat(locale, nl_langinfo_l(T_FMT, locale), timeSeparator, twelveHour);
            settings.ShortTimeFormat = RemoveSeconds(settings.LongTimeFormat);
            if (dateSeparator)
                settings.DateSeparator = dateSeparator;
            if (timeSeparator)
                settings.TimeSeparator = timeSeparator;
            // The nl_langinfo_l results belong to the locale, so they are copied into the
            // std::string fields before freelocale below.
            settings.TimeAMString = nl_langinfo_l(AM_STR, locale);
            settings.TimePMString = nl_langinfo_l(PM_STR, locale);
            freelocale(locale);
        }
    }
    return settings;
}

const TFormatSettings& DefaultFormatSettings()
{
    // A function-local static is built once, on the first call, and C++ guarantees its
    // initialization runs once across threads. Changes to the environment after that are not seen.
    static const TFormatSettings settings = TFormatSettings::Create();
    return settings;
}

// ---- Format -------------------------------------------------------------------

namespace {

// Declared here because FormatV, above its definition, needs it for 'g'.
std::string GeneralText(double value, int precision, const TFormatSettings& settings);

[[noreturn]] void ThrowBadFormat(std::string_view format)
{
    throw EConvertError("Format '" + std::string(format) + "' invalid or incompatible with argument");
}

std::string Pad(std::string text, int width, bool left)
{
    // A width of 0, or a text already that long, leaves the text unchanged, and the text is never
    // truncated. For "7" with width 3: "  7", or "7  " when left-aligned.
    if (width > 0 && static_cast<int>(text.size()) < width) {
        const std::string fill(static_cast<std::size_t>(width) - text.size(), ' ');
        text = left ? text + fill : fill + text;
    }
    return text;
}

std::string WithMinimumDigits(std::string digits, int precision)
{
    const bool negative = !digits.empty() && digits[0] == '-';
    std::string body = negative ? digits.substr(1) : digits;
    // The zero padding goes after the sign: "-42" with precision 4 gives "-0042". A precision of
    // -1 leaves the text unchanged.
    if (precision > static_cast<int>(body.size()))
        body.insert(0, static_cast<std::size_t>(precision) - body.size(), '0');
    return negative ? "-" + body : body;
}

std::string LocalizeDecimal(std::string text, const TFormatSettings& settings)
{
    for (char& c : text)
        if (c == '.')
            c = settings.DecimalSeparator;
    return text;
}

std::string FixedText(double value, int precision)
{
    char buffer[512];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, precision);
    // When the text does not fit the buffer, this falls back to the general format with
    // default-constructed settings.
    if (result.ec != std::errc())
        return FloatToStr(value, TFormatSettings{});
    return std::string(buffer, result.ptr);
}

std::string ScientificText(double value, int precision)
{
    // The class library's form: mantissa, "E", sign and at least three digits.
    char buffer[64];
    // The precision counts significant digits, so to_chars gets one fewer digit after the point.
    // For 1234.5 with precision 3, "1.23e+03" becomes "1.23E+003".
    const auto result = std::to_chars(
        buffer, buffer + sizeof buffer, value, std::chars_format::scientific, precision > 0 ? precision - 1 : 0);
    std::string text(buffer, result.ptr);
    const std::size_t e = text.find('e');
    if (e == std::string::npos)
        return text;
    std::string mantissa = text.substr(0, e);
    const char sign = text[e + 1];
    const std::string digits = text.substr(e + 2);
    const std::string padding(digits.size() < 3 ? 3 - digits.size() : 0, '0');
    return mantissa + "E" + sign + padding + digits;
}

} // namespace

namespace {

// The argument of a directive as a real, for f e g n m.
double RealArgument(const FormatArg& arg, std::string_view format)
{
    // Currency and integer arguments are converted to double. Any other kind raises EConvertError.
    switch (arg.kind()) {
    case FormatArg::Kind::Real: return arg.AsReal();
    case FormatArg::Kind::Currency: return arg.AsCurrency().ToDouble();
    case FormatArg::Kind::Signed: return static_cast<double>(arg.AsSigned());
    case FormatArg::Kind::Unsigned: return static_cast<double>(arg.AsUnsigned());
    default: ThrowBadFormat(format);
    }
}

// Fixed text with the thousands grouped.
std::string GroupedText(double value, int decimals, const TFormatSettings& settings)
{
    // Digits are grouped from the right: 1234567.891 with two decimals, ',' and '.' gives
    // "1,234,567.89". A ThousandSeparator of '\0' turns grouping off.
    std::string text = FixedText(value, decimals);
    const bool negative = !text.empty() && text[0] == '-';
    if (negative)
        text.erase(0, 1);
    const std::size_t point = text.find('.');
    std::string whole = text.substr(0, point);
    std::string fraction = point == std::string::npos ? std::string() : text.substr(point + 1);
    std::string grouped;
    for (std::size_t i = 0; i < whole.size(); ++i) {
        if (i > 0 && (whole.size() - i) % 3 == 0 && settings.ThousandSeparator != '\0')
            grouped += settings.ThousandSeparator;
        grouped += whole[i];
    }
    if (!fraction.empty())
        grouped += settings.DecimalSeparator + fraction;
    return negative ? "-" + grouped : grouped;
}

std::string MoneyText(double value, int decimals, const TFormatSettings& settings)
{
    // The amount is formatted without a sign, and the sign or parentheses are placed by
    // NegCurrFormat. For -5 with symbol "$", NegCurrFormat 0 and '.' as decimal separator, the
    // result is "($5.00)".
    const std::string amount = GroupedText(std::fabs(value), decimals, settings);
    const std::string& symbol = settings.CurrencyString;
    auto positive = [&](std::uint8_t form) {
        switch (form) {
        case 1: return amount + symbol;
        case 2: return symbol + " " + amount;
        case 3: return amount + " " + symbol;
        default: return symbol + amount;
        }
    };
    // Written as !(value < 0) so that NaN and negative zero take the positive forms.
    if (!(value < 0))
        return positive(settings.CurrencyFormat);
    switch (settings.NegCurrFormat) {
    case 0: return "(" + symbol + amount + ")";
    case 5: return "-" + amount + symbol;
    case 8: return "-" + amount + " " + symbol;
    default: return "-" + symbol + amount;
    }
}

} // namespace

std::string FormatV(std::string_view format, std::span<const FormatArg> args, const TFormatSettings& settings)
{
    // Handles %% and the directives "%[index:][-][width][.precision]type". The type letter is not
    // case-sensitive, and any error raises EConvertError naming the whole format.
    std::string out;
    std::size_t next = 0;
    auto argument = [&]() -> const FormatArg& {
        // Running out of arguments is a format error, not an empty output.
        if (next >= args.size())
            ThrowBadFormat(format);
        return args[next++];
    };
    // A number written in the directive, or "*" for the next argument.
    auto number = [&](std::size_t& i) {
        // "*" takes the next argument. Negative values become 0, and no width or precision goes
        // above 1048576; written digits are capped the same way.
        if (i < format.size() && format[i] == '*') {
            ++i;
            const FormatArg& arg = argument();
            if (arg.kind() == FormatArg::Kind::Signed)
                return static_cast<int>(std::clamp<std::int64_t>(arg.AsSigned(), 0, 1 << 20));
            if (arg.kind() == FormatArg::Kind::Unsigned)
                return static_cast<int>(std::min<std::uint64_t>(arg.AsUnsigned(), 1 << 20));
            ThrowBadFormat(format);
        }
        int value = 0;
        while (i < format.size() && std::isdigit(static_cast<unsigned char>(format[i])))
            value = std::min(value * 10 + (format[i++] - '0'), 1 << 20);
        return value;
    };
    for (std::size_t i = 0; i < format.size(); ++i) {
        if (format[i] != '%') {
            out += format[i];
            continue;
        }
        // A lone '%' at the end of the format is an error.
        if (++i >= format.size())
            ThrowBadFormat(format);
        if (format[i] == '%') {
            out += '%';
            continue;
        }
        const std::size_t start = i;
        int index = 0;
        while (i < format.size() && std::isdigit(static_cast<unsigned char>(format[i])))
            index = std::min(index * 10 + (format[i++] - '0'), 1 << 20);
        // Digits followed by ':' choose the argument, and later directives carry on from there:
        // "%1:s %0:s %s" with A, B gives "B A B".
        if (i < format.size() && format[i] == ':' && i > start) {
            next = static_cast<std::size_t>(index);
            ++i;
        } else {
            // Without a ':', the digits are read again from the start as the width.
            i = start;
        }
        const bool left = i < format.size() && format[i] == '-';
        if (left)
            ++i;
        const int width = number(i);
        int precision = -1;
        if (i < format.size() && format[i] == '.') {
            ++i;
            precision = number(i);
        }
        if (i >= format.size())
            ThrowBadFormat(format);
        // The argument is taken before the type letter is checked, so an unknown type still uses
        // up an argument before it raises the error.
        const FormatArg& arg = argument();
        const char type = static_cast<char>(std::tolower(static_cast<unsigned char>(format[i])));
        std::string text;
        switch (type) {
        case 'd':
        case 'u':
            // 'd' and 'u' both accept signed and unsigned arguments. The precision gives the
            // minimum digit count.
            if (arg.kind() == FormatArg::Kind::Signed)
                text = std::to_string(arg.AsSigned());
            else if (arg.kind() == FormatArg::Kind::Unsigned)
                text = std::to_string(arg.AsUnsigned());
            else
                ThrowBadFormat(format);
            text = WithMinimumDigits(text, precision);
            break;
        case 'x': {
            std::uint64_t value = 0;
            // A signed value is printed as its two's-complement bits: -1 gives "FFFFFFFFFFFFFFFF".
            // The precision gives the minimum digit count.
            if (arg.kind() == FormatArg::Kind::Signed)
                value = static_cast<std::uint64_t>(arg.AsSigned());
            else if (arg.kind() == FormatArg::Kind::Unsigned)
                value = arg.AsUnsigned();
            else
                ThrowBadFormat(format);
            text = IntToHex(value, precision > 0 ? precision : 1);
            break;
        }
        case 'p':
            if (arg.kind() != FormatArg::Kind::Pointer)
                ThrowBadFormat(format);
            // A pointer is always printed as 16 hex digits.
            text = IntToHex(arg.AsUnsigned(), 16);
            break;
        case 's':
            if (arg.kind() == FormatArg::Kind::Boolean)
                text = arg.AsBoolean() ? "True" : "False";
            else if (arg.kind() == FormatArg::Kind::Text)
                text = std::string(arg.AsText());
            else
                ThrowBadFormat(format);
            // The precision truncates by bytes: "%.3s" of "abcdef" gives "abc".
            if (precision >= 0 && static_cast<std::size_t>(precision) < text.size())
                text.resize(static_cast<std::size_t>(precision));
            break;
        case 'f':
        case 'g':
        case 'e':
        case 'n':
        case 'm': {
            const double value = RealArgument(arg, format);
            // With no precision, 'f', 'n' and 'm' use two decimals and 'e' uses 15 significant
            // digits. 'g' uses 15 when the precision is absent or 0 and is capped at 17.
            if (type == 'f')
                text = LocalizeDecimal(FixedText(value, precision >= 0 ? precision : 2), settings);
            else if (type == 'e')
                text = LocalizeDecimal(ScientificText(value, precision >= 0 ? precision : 15), settings);
            else if (type == 'n')
                text = GroupedText(value, precision >= 0 ? precision : 2, settings);
            else if (type == 'm')
                text = MoneyText(value, precision >= 0 ? precision : 2, settings);
            else
                text = GeneralText(value, precision > 0 ? std::min(precision, 17) : 15, settings);
            break;
        }
        default:
            ThrowBadFormat(format);
        }
        // Padding is applied last, to the finished text.
        out += Pad(std::move(text), width, left);
    }
    return out;
}

// ---- Text -------------------------------------------------------------------------

namespace {

bool IsBlank(char c)
{
    // Every byte at or below the space character counts, so Trim also strips tabs, line breaks and
    // control bytes.
    return static_cast<unsigned char>(c) <= ' ';
}

char LowerAscii(char c)
{
    // Only A-Z are folded, so bytes above 127 pass through unchanged.
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

} // namespace

std::string Trim(std::string_view text)
{
    return TrimRight(TrimLeft(text));
}

std::string TrimLeft(std::string_view text)
{
    std::size_t start = 0;
    while (start < text.size() && IsBlank(text[start]))
        ++start;
    return std::string(text.substr(start));
}

std::string TrimRight(std::string_view text)
{
    std::size_t end = text.size();
    while (end > 0 && IsBlank(text[end - 1]))
        --end;
    return std::string(text.substr(0, end));
}

std::string UpperCase(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        c = UpperAscii(c);
    return out;
}

std::string LowerCase(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        c = LowerAscii(c);
    return out;
}

int CompareStr(std::string_view a, std::string_view b)
{
    // string_view::compare orders bytes as unsigned char, and the result is reduced to -1, 0 or 1.
    const int result = a.compare(b);
    return result < 0 ? -1 : (result > 0 ? 1 : 0);
}

int CompareText(std::string_view a, std::string_view b)
{
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        // Only ASCII letters are folded. When one text is a prefix of the other, the shorter sorts
        // first: "abc" against "ABD" gives -1, and "ab" against "ABC" gives -1.
        const auto x = static_cast<unsigned char>(UpperAscii(a[i]));
        const auto y = static_cast<unsigned char>(UpperAscii(b[i]));
        if (x != y)
            return x < y ? -1 : 1;
    }
    return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

bool SameText(std::string_view a, std::string_view b)
{
    return CompareText(a, b) == 0;
}

std::string Utf16ToUtf8(std::u16string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t cp = text[i];
        // A high surrogate followed by a low one combines into one code point: D83D DE00 gives
        // 0x1F600.
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            // An unpaired surrogate becomes U+FFFD.
            cp = 0xFFFD;
        }
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    return out;
}

char32_t NextCodePoint(std::string_view text, std::size_t& index)
{
    // Requires index < text.size(). A valid sequence advances index by its length, and an invalid
    // one advances it by one byte and returns U+FFFD, so decoding picks up again at the next byte.
    const auto lead = static_cast<unsigned char>(text[index]);
    int length = 0;
    char32_t cp = 0;
    if (lead < 0x80) {
        length = 1;
        cp = lead;
    } else if ((lead >> 5) == 0x6) {
        length = 2;
        cp = lead & 0x1F;
    } else if ((lead >> 4) == 0xE) {
        length = 3;
        cp = lead & 0x0F;
    } else if ((lead >> 3) == 0x1E) {
        length = 4;
        cp = lead & 0x07;
    }
    bool valid = length > 0 && index + static_cast<std::size_t>(length) <= text.size();
    for (int k = 1; valid && k < length; ++k) {
        const auto next = static_cast<unsigned char>(text[index + static_cast<std::size_t>(k)]);
        valid = (next & 0xC0) == 0x80;
        cp = (cp << 6) | (next & 0x3F);
    }
    static constexpr char32_t minimum[] = {0, 0, 0x80, 0x800, 0x10000};
    // The minimum table rejects overlong forms: C0 80 decodes to 0, which is below 0x80, so it is
    // rejected. Surrogates and values above 0x10FFFF are rejected too.
    if (!valid || cp < minimum[length] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++index;
        return U'\uFFFD';
    }
    index += static_cast<std::size_t>(length);
    return cp;
}

std::u16string Utf8ToUtf16(std::string_view text)
{
    std::u16string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        char32_t cp = NextCodePoint(text, i);
        // Code points from 0x10000 up are split into a surrogate pair, the reverse of Utf16ToUtf8.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (cp >> 10));
            out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        } else {
            out += static_cast<char16_t>(cp);
        }
    }
    return out;
}

// ---- Numbers -----------------------------------------------------------------------

std::string IntToStr(std::int64_t value)
{
    return std::to_string(value);
}

std::string IntToHex(std::uint64_t value, int digits)
{
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    // The do-while makes zero print as "0". digits is a minimum that pads with zeros and never
    // truncates.
    do {
        out.insert(out.begin(), hex[value & 0xF]);
        value >>= 4;
    } while (value != 0);
    if (static_cast<int>(out.size()) < digits)
        out.insert(0, static_cast<std::size_t>(digits) - out.size(), '0');
    return out;
}

bool TryStrToInt64(std::string_view text, std::int64_t& value)
{
    const std::string trimmed = Trim(text);
    std::string_view s = trimmed;
    bool negative = false;
    // The sign and the "$" or "0x" prefix are removed by hand, because from_chars takes neither,
    // and it must consume every remaining character.
    if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
        negative = s[0] == '-';
        s.remove_prefix(1);
    }
    int base = 10;
    if (!s.empty() && s[0] == '$') {
        base = 16;
        s.remove_prefix(1);
    } else if (s.size() > 1 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        base = 16;
        s.remove_prefix(2);
    }
    if (s.empty())
        return false;
    std::uint64_t magnitude = 0;
    const auto result = std::from_chars(s.data(), s.data() + s.size(), magnitude, base);
    if (result.ec != std::errc() || result.ptr != s.data() + s.size())
        return false;
    // A "-" before a hex prefix still goes through the range check below: "-$10" gives -16.
    if (base == 16 && !negative) {
        // Hexadecimal spells the bit pattern: $FFFFFFFFFFFFFFFF is -1.
        value = static_cast<std::int64_t>(magnitude);
        return true;
    }
    // A negative value may reach 2^63, so the int64 minimum parses. Unsigned 0 - magnitude wraps
    // to the matching two's-complement bits.
    const std::uint64_t limit = negative ? std::uint64_t{1} << 63 : (std::uint64_t{1} << 63) - 1;
    if (magnitude > limit)
        return false;
    value = negative ? static_cast<std::int64_t>(0 - magnitude) : static_cast<std::int64_t>(magnitude);
    return true;
}

std::int64_t StrToInt64(std::string_view text)
{
    std::int64_t value = 0;
    if (!TryStrToInt64(text, value))
        throw EConvertError("'" + std::string(text) + "' is not a valid integer value");
    return value;
}

std::int32_t StrToInt(std::string_view text)
{
    const std::int64_t value = StrToInt64(text);
    // The range is checked after the 64-bit parse: "$FFFFFFFF" parses as 4294967295 and then fails
    // here.
    if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max())
        throw EConvertError("'" + std::string(text) + "' is not a valid integer value");
    return static_cast<std::int32_t>(value);
}

std::int32_t StrToIntDef(std::string_view text, std::int32_t fallback)
{
    std::int64_t value = 0;
    // Never throws: a parse failure and an out-of-range value both return the fallback.
    if (!TryStrToInt64(text, value) || value < std::numeric_limits<std::int32_t>::min() ||
        value > std::numeric_limits<std::int32_t>::max())
        return fallback;
    return static_cast<std::int32_t>(value);
}

std::string FloatToStr(double value)
{
    return FloatToStr(value, DefaultFormatSettings());
}

namespace {

// The class library's general format with `precision` significant digits.
std::string GeneralText(double value, int precision, const TFormatSettings& settings)
{
    // NaN and infinities are spelled out, and zero, negative zero included, prints as "0".
    if (std::isnan(value))
        return "NAN";
    if (std::isinf(value))
        return value < 0 ? "-INF" : "INF";
    if (value == 0)
        return "0";
    char buffer[64];
    // Scientific form with precision-1 fraction digits rounds to precision significant digits.
    // Those digits, with trailing zeros stripped, are then laid out by the exponent.
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific, precision - 1);
    const std::string text(buffer, result.ptr);
    const std::size_t e = text.find('e');
    const bool negative = text[0] == '-';
    std::string digits;
    for (std::size_t i = negative ? 1 : 0; i < e; ++i)
        if (text[i] != '.')
            digits += text[i];
    while (digits.size() > 1 && digits.back() == '0')
        digits.pop_back();
    const int exponent = std::atoi(text.c_str() + e + 1);
    std::string out = negative ? "-" : "";
    // Large and small exponents switch to the E form with no padding: 1e20 at precision 15 gives
    // "1E20", and 0.00001 gives "1E-5".
    if (exponent >= precision || exponent < -4) {
        out += digits[0];
        if (digits.size() > 1) {
            out += settings.DecimalSeparator;
            out += digits.substr(1);
        }
        out += 'E';
        out += std::to_string(exponent);
        return out;
    }
    // An exponent from -4 to -1 gives leading zeros: 0.0001 has exponent -4 and prints as
    // "0.0001".
    if (exponent < 0) {
        out += '0';
        out += settings.DecimalSeparator;
        out.append(static_cast<std::size_t>(-exponent - 1), '0');
        out += digits;
        return out;
    }
    // 123.45 has digits "12345" and exponent 2, so three integer digits give "123.45". 1200 has
    // digits "12" and exponent 3 and is padded to "1200".
    const std::size_t integerDigits = static_cast<std::size_t>(exponent) + 1;
    if (digits.size() <= integerDigits)
        return out + digits + std::string(integerDigits - digits.size(), '0');
    return out + digits.substr(0, integerDigits) + settings.DecimalSeparator + digits.substr(integerDigits);
}

} // namespace

std::string FloatToStr(double value, const TFormatSettings& settings)
{
    return GeneralText(value, 15, settings);
}

bool TryStrToFloat(std::string_view text, double& value)
{
    return TryStrToFloat(text, value, DefaultFormatSettings());
}

bool TryStrToFloat(std::string_view text, double& value, const TFormatSettings& settings)
{
    // Sign, digits with one decimal separator, an optional exponent; blanks around.
    std::string s = Trim(text);
    // The text is checked by hand: an optional sign, digits with at most one DecimalSeparator
    // (which is rewritten to '.' for from_chars), and an optional exponent. This rejects forms
    // such as "inf", "nan" and hex that from_chars would accept.
    std::size_t i = 0;
    if (i < s.size() && (s[i] == '+' || s[i] == '-'))
        ++i;
    bool digits = false;
    bool separator = false;
    for (; i < s.size(); ++i) {
        if (std::isdigit(static_cast<unsigned char>(s[i]))) {
            digits = true;
        } else if (s[i] == settings.DecimalSeparator && !separator) {
            separator = true;
            s[i] = '.';
        } else {
            break;
        }
    }
    // At least one digit is required, on either side of the separator: ".5" and "5." both pass.
    if (!digits)
        return false;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        std::size_t j = i + 1;
        if (j < s.size() && (s[j] == '+' || s[j] == '-'))
            ++j;
        // An 'e' needs at least one digit after its optional sign: "1e" and "1e+" are rejected.
        if (j >= s.size() || !std::isdigit(static_cast<unsigned char>(s[j])))
            return false;
        while (j < s.size() && std::isdigit(static_cast<unsigned char>(s[j])))
            ++j;
        i = j;
    }
    if (i != s.size())
        return false;
    // from_chars does not accept a leading '+', so it is skipped.
    const char* begin = s.data() + (s[0] == '+' ? 1 : 0);
    double parsed = 0;
    const auto result = std::from_chars(begin, s.data() + s.size(), parsed);
    // from_chars reports result_out_of_range for both overflow and underflow. strtod_l in the "C"
    // locale returns infinity only on overflow, and on underflow it gives the nearest value, which
    // is kept.
    if (result.ec == std::errc::result_out_of_range) {
        // Tells overflow (an error) from underflow (the nearest value).
        static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", nullptr);
        parsed = strtod_l(begin, nullptr, cLocale);
        if (std::isinf(parsed))
            return false;
    } else if (result.ec != std::errc() || result.ptr != s.data() + s.size()) {
        return false;
    }
    value = parsed;
    return true;
}

double StrToFloat(std::string_view text)
{
    return StrToFloat(text, DefaultFormatSettings());
}

double StrToFloat(std::string_view text, const TFormatSettings& settings)
{
    double value = 0;
    if (!TryStrToFloat(text, value, settings))
        throw EConvertError("'" + std::string(text) + "' is not a valid floating point value");
    return value;
}

std::string CurrToStr(Currency value)
{
    return CurrToStr(value, DefaultFormatSettings());
}

std::string CurrToStr(Currency value, const TFormatSettings& settings)
{
    const bool negative = value.Scaled < 0;
    // The magnitude is taken through unsigned negation, so the most negative Scaled value also
    // works.
    const std::uint64_t magnitude =
        negative ? 0 - static_cast<std::uint64_t>(value.Scaled) : static_cast<std::uint64_t>(value.Scaled);
    std::string out = std::to_string(magnitude / Currency::Scale);
    if (negative)
        out.insert(out.begin(), '-');
    std::string fraction = std::to_string(magnitude % Currency::Scale);
    // The remainder is padded on the left to four digits and then loses its trailing zeros: a
    // remainder of 500 becomes "0500" and then "05". A zero remainder prints no decimal part.
    fraction.insert(0, 4 - fraction.size(), '0');
    while (!fraction.empty() && fraction.back() == '0')
        fraction.pop_back();
    if (!fraction.empty())
        out += settings.DecimalSeparator + fraction;
    return out;
}

} // namespace lark::rtl
