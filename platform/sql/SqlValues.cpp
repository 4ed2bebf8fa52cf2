// Conversions between field values and driver values.

#include "platform/sql/SqlValues.h"

#include "platform/db/Bcd.h"
#include "platform/rtl/SysUtils.h"
#include "platform/sql/SqlConsts.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

namespace lark::sql {

using namespace db;

namespace {

// Upper limit, in bytes, for the size given to ftString columns.
constexpr int kMaxStringSize = 0x7FFF;

bool IsIntegerType(TFieldType type)
{
    switch (type) {
    case ftSmallint: case ftInteger: case ftWord: case ftAutoInc: case ftLargeint:
    case ftLongWord: case ftShortint: case ftByte:
        return true;
    default:
        return false;
    }
}

bool IsFloatType(TFieldType type)
{
    return type == ftFloat || type == ftCurrency || type == ftSingle || type == ftExtended;
}

bool IsDateTimeType(TFieldType type)
{
    return type == ftDate || type == ftTime || type == ftDateTime || type == ftTimeStamp || type == ftOraTimeStamp;
}

bool IsBinaryType(TFieldType type)
{
    switch (type) {
    case ftBytes: case ftVarBytes: case ftBlob: case ftGraphic: case ftTypedBinary:
    case ftOraBlob: case ftParadoxOle: case ftDBaseOle:
        return true;
    default:
        return false;
    }
}

// The numbers in "(10,2)" after a type name; missing ones stay -1.
void ReadTypeArguments(std::string_view text, int& first, int& second)
{
    // "DECIMAL(10, 2)" gives 10 and 2, "VARCHAR(20)" gives 20 and -1, and a missing or non-numeric
    // argument leaves -1; reading stops after the second number or at the first number not
    // followed by a comma.
    first = second = -1;
    const std::size_t open = text.find('(');
    if (open == std::string_view::npos)
        return;
    std::size_t pos = open + 1;
    int* targets[] = {&first, &second};
    for (int* target : targets) {
        while (pos < text.size() && text[pos] == ' ')
            ++pos;
        int value = 0;
        const auto [end, error] = std::from_chars(text.data() + pos, text.data() + text.size(), value);
        if (error != std::errc())
            return;
        *target = value;
        pos = static_cast<std::size_t>(end - text.data());
        while (pos < text.size() && text[pos] == ' ')
            ++pos;
        if (pos >= text.size() || text[pos] != ',')
            return;
        ++pos;
    }
}

bool Contains(const std::string& text, std::string_view part)
{
    return text.find(part) != std::string::npos;
}

bool ParseNumber(std::string_view text, std::size_t& pos, int digits, int& value)
{
    // Exactly `digits` decimal digits with no sign; pos moves past every character it reads, even
    // on failure.
    if (pos + static_cast<std::size_t>(digits) > text.size())
        return false;
    value = 0;
    for (int i = 0; i < digits; ++i) {
        const char c = text[pos++];
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + (c - '0');
    }
    return true;
}

constexpr std::int64_t kMicrosecondsPerDay = 86'400'000'000;

std::int64_t FloorDivide(std::int64_t value, std::int64_t divisor)
{
    // Rounds toward negative infinity for a positive divisor, where C++ division truncates: -5 by
    // 2 gives quotient -2, -4 > -5, so -3.
    const std::int64_t quotient = value / divisor;
    return quotient * divisor > value ? quotient - 1 : quotient;
}

// "hh:mm[:ss[.fraction]]" as microseconds of the day; `tooPrecise` is set
// when the fraction holds a non-zero digit beyond the milliseconds.
bool ParseTime(std::string_view text, std::size_t& pos, std::int64_t& microseconds, bool& tooPrecise)
{
    int hour = 0, minute = 0, second = 0, fraction = 0;
    // Hours and minutes are always two digits each; seconds and a fraction are optional.
    if (!ParseNumber(text, pos, 2, hour) || pos >= text.size() || text[pos++] != ':' ||
        !ParseNumber(text, pos, 2, minute))
        return false;
    if (pos < text.size() && text[pos] == ':') {
        ++pos;
        if (!ParseNumber(text, pos, 2, second))
            return false;
        if (pos < text.size() && text[pos] == '.') {
            ++pos;
            // The first digit of the fraction counts 100000 microseconds: ".25" gives 200000 +
            // 50000 = 250000. Digits past the sixth have a scale of 0 and add nothing.
            int scale = 100'000;
            const std::size_t start = pos;
            for (; pos < text.size() && text[pos] >= '0' && text[pos] <= '9'; ++pos) {
                const int digit = text[pos] - '0';
                fraction += digit * scale;
                // A non-zero digit at 100 microseconds or finer ("12:00:00.2501") sets tooPrecise;
                // trailing zeros ("12:00:00.2500000") do not.
                tooPrecise = tooPrecise || (digit != 0 && scale < 1000);
                scale /= 10;
            }
            if (pos == start)
                return false;
            tooPrecise = tooPrecise || fraction % 1000 != 0;
        }
    }
    // The ranges are checked after the whole time is read, so "24:00" and a 60th second fail.
    if (hour > 23 || minute > 59 || second > 59)
        return false;
    microseconds = ((hour * 60 + minute) * 60 + second) * std::int64_t{1'000'000} + fraction;
    return true;
}

// "Z", "+hh", "+hhmm" or "+hh:mm": minutes east of UTC.
bool ParseZone(std::string_view text, std::size_t& pos, int& minutes)
{
    minutes = 0;
    // No suffix means an offset of 0; "Z" must end the text.
    if (pos == text.size())
        return true;
    if (text[pos] == 'Z') {
        ++pos;
        return pos == text.size();
    }
    if (text[pos] != '+' && text[pos] != '-')
        return false;
    const int sign = text[pos++] == '-' ? -1 : 1;
    int hours = 0;
    int mins = 0;
    if (!ParseNumber(text, pos, 2, hours))
        return false;
    // The colon is optional, so "+0530" and "+05:30" both give 330, and "-05:30" gives -330. When
    // the text ends after the hours, as in "+02", the minutes stay 0 and the result is 120.
    if (pos < text.size() && text[pos] == ':')
        ++pos;
    if (pos < text.size() && !ParseNumber(text, pos, 2, mins))
        return false;
    minutes = sign * (hours * 60 + mins);
    return pos == text.size();
}

// A value as a message shows it: the first 40 bytes, cut between characters.
std::string Shown(const std::string& text)
{
    if (text.size() <= 40)
        return text;
    std::size_t cut = 40;
    // Continuation bytes of UTF-8 have the form 10xxxxxx; text[cut] is the first byte dropped, and
    // backing up while it is one keeps a multi-byte character whole.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
        --cut;
    return text.substr(0, cut) + "...";
}

[[noreturn]] void CannotConvert(const std::string& text, const TField& field, const TSqlValuePlace& place)
{
    // Callers rely on this not returning: the assignment after a failed check never runs.
    DatabaseError(rtl::Format(msg::CannotConvert, Shown(text), place.Column, place.Row, FieldTypeName(field.DataType())));
}

void CheckLength(std::size_t length, const TField& field, const TSqlValuePlace& place)
{
    // Size is compared with whatever unit the caller passes: bytes for narrow text and fixed byte
    // fields, UTF-16 units for wide text.
    if (length > static_cast<std::size_t>(field.Size()))
        DatabaseError(rtl::Format(msg::ValueTooLong, place.Column, place.Row, field.Size()));
}

// Fixed-size text fields keep their value zero-terminated.
void CheckNoZeroCharacter(const std::string& text, const TSqlValuePlace& place)
{
    if (text.find('\0') != std::string::npos)
        DatabaseError(rtl::Format(msg::ZeroInText, place.Column, place.Row));
}

bool ParseBoolean(std::string text, bool& value)
{
    // The whole text must match one word, with case ignored; "2" or " yes" is rejected.
    text = rtl::LowerCase(text);
    for (const char* yes : {"t", "true", "y", "yes", "on", "1"})
        if (text == yes)
            return value = true, true;
    for (const char* no : {"f", "false", "n", "no", "off", "0"})
        if (text == no)
            return value = false, true;
    return false;
}

bool ParseFloat(const std::string& text, double& value)
{
    const std::string lower = rtl::LowerCase(text);
    // The special words are those NumberText writes, with case ignored; everything else must be
    // read whole by from_chars, so leading spaces, a leading '+' or trailing text fail.
    if (lower == "nan")
        return value = std::nan(""), true;
    if (lower == "infinity" || lower == "inf")
        return value = HUGE_VAL, true;
    if (lower == "-infinity" || lower == "-inf")
        return value = -HUGE_VAL, true;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size() && !text.empty();
}

bool IsTextType(TFieldType type)
{
    switch (type) {
    case ftString: case ftFixedChar: case ftGuid: case ftWideString: case ftFixedWideChar:
    case ftMemo: case ftWideMemo: case ftFmtMemo: case ftOraClob:
        return true;
    default:
        return false;
    }
}

// Whether an integer lies in the range of an integer field type.
bool IntegerFits(TFieldType type, std::int64_t value)
{
    const auto within = [value](std::int64_t low, std::int64_t high) { return value >= low && value <= high; };
    switch (type) {
    // Types without a case here, such as ftLargeint, hold any 64-bit value.
    case ftSmallint: return within(INT16_MIN, INT16_MAX);
    case ftWord: return within(0, UINT16_MAX);
    case ftInteger: case ftAutoInc: return within(INT32_MIN, INT32_MAX);
    case ftLongWord: return within(0, UINT32_MAX);
    case ftShortint: return within(INT8_MIN, INT8_MAX);
    case ftByte: return within(0, UINT8_MAX);
    default: return true;
    }
}

// A real as an integer when it is one exactly and lies in the 64-bit range.
bool ExactInteger(double real, std::int64_t& value)
{
    // Written as a negated range test so that NaN fails too; 2^63 is excluded because it is just
    // outside the int64 range.
    if (!(real >= -0x1p63 && real < 0x1p63) || std::trunc(real) != real)
        return false;
    value = static_cast<std::int64_t>(real);
    return true;
}

// An integer as a real when the real holds it exactly.
bool ExactReal(std::int64_t value, double& real)
{
    // 2^53 + 1 becomes 2^53 as a double and reads back different, so it is rejected; INT64_MAX
    // becomes 2^63, which ExactInteger rejects.
    real = static_cast<double>(value);
    std::int64_t back = 0;
    return ExactInteger(real, back) && back == value;
}

void AssignText(TField& field, const std::string& text, const TSqlValuePlace& place)
{
    const TFieldType type = field.DataType();
    // Type groups are tested in a fixed order; any type outside them, such as a memo, takes the
    // text unchanged and without length checks.
    if (IsDateTimeType(type)) {
        rtl::TDateTime moment = 0;
        const TDateTimeText parsed = ParseSqlDateTime(text, moment);
        // A fraction finer than milliseconds gets its own message, separate from text that is no
        // date at all.
        if (parsed == TDateTimeText::TooPrecise)
            DatabaseError(rtl::Format(msg::TooPrecise, Shown(text), place.Column, place.Row));
        if (parsed != TDateTimeText::Valid)
            CannotConvert(text, field, place);
        field.SetAsDateTime(moment);
    } else if (type == ftBoolean) {
        bool flag = false;
        if (!ParseBoolean(text, flag))
            CannotConvert(text, field, place);
        field.SetAsBoolean(flag);
    } else if (IsIntegerType(type)) {
        std::int64_t number = 0;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
        // Decimal text only: "12a", "" and "300" for an ftByte field all fail.
        if (error != std::errc() || end != text.data() + text.size() || text.empty() || !IntegerFits(type, number))
            CannotConvert(text, field, place);
        field.SetAsLargeInt(number);
    } else if (IsFloatType(type)) {
        double number = 0;
        if (!ParseFloat(text, number))
            CannotConvert(text, field, place);
        field.SetAsFloat(number);
    } else if (type == ftBCD || type == ftFMTBcd) {
        TBcd bcd;
        if (!TryStrToBcd(text, bcd))
            CannotConvert(text, field, place);
        field.SetAsBCD(bcd);
    } else if (IsBinaryType(type)) {
        // Only fixed byte fields are limited in length; blob-like types take any size.
        if (type == ftBytes || type == ftVarBytes)
            CheckLength(text.size(), field, place);
        field.SetAsBytes(std::vector<std::uint8_t>(text.begin(), text.end()));
    } else if (type == ftString || type == ftFixedChar || type == ftGuid) {
        CheckNoZeroCharacter(text, place);
        // The length is counted in bytes, matching the 4 bytes a character that
        // ColumnTypeFromDeclaration gives ftString.
        CheckLength(text.size(), field, place);
        field.SetAsString(text);
    } else if (type == ftWideString || type == ftFixedWideChar) {
        CheckNoZeroCharacter(text, place);
        // Wide fields count UTF-16 code units, so a character outside the basic plane takes two.
        CheckLength(rtl::Utf8ToUtf16(text).size(), field, place);
        field.SetAsString(text);
    } else {
        field.SetAsString(text);
    }
}

// A number as a date-time (days since 1899-12-30, a negative one counting
// its time forward from midnight) within the years the ISO texts carry.
bool DateTimeInRange(double days)
{
    // A day-one value with a time lies between first - 1 and first because negative values count
    // their time forward, hence the exclusive bound one below first. The upper bound is the day
    // after 9999-12-31, excluded.
    static const double first = rtl::EncodeDate(1, 1, 1);
    static const double afterLast = rtl::EncodeDate(9999, 12, 31) + 1;
    return days > first - 1 && days < afterLast;
}

void AssignInteger(TField& field, std::int64_t value, const TSqlValuePlace& place)
{
    const TFieldType type = field.DataType();
    double real = 0;
    // For date-time fields the integer is a day count; one in range falls through to SetAsLargeInt
    // below.
    if (IsDateTimeType(type) && !DateTimeInRange(static_cast<double>(value)))
        CannotConvert(NumberText(value), field, place);
    if (type == ftBoolean)
        field.SetAsBoolean(value != 0);
    else if (IsTextType(type))
        AssignText(field, NumberText(value), place);
    else if (IsIntegerType(type) && !IntegerFits(type, value))
        CannotConvert(NumberText(value), field, place);
    else if (IsFloatType(type) && !ExactReal(value, real))
        CannotConvert(NumberText(value), field, place);
    else
        field.SetAsLargeInt(value);
}

void AssignReal(TField& field, double value, const TSqlValuePlace& place)
{
    const TFieldType type = field.DataType();
    std::int64_t whole = 0;
    if (IsDateTimeType(type) && !DateTimeInRange(value))
        CannotConvert(NumberText(value), field, place);
    // Date-time, float and other non-integer fields take the real as is; integer fields need an
    // exact whole number in range: 3.0 stores 3, while 3.5 fails.
    if (IsTextType(type))
        AssignText(field, NumberText(value), place);
    else if (!IsIntegerType(type))
        field.SetAsFloat(value);
    else if (!ExactInteger(value, whole) || !IntegerFits(type, whole))
        CannotConvert(NumberText(value), field, place);
    else
        field.SetAsLargeInt(whole);
}

} // namespace

bool ColumnTypeFromDeclaration(std::string_view declared, TSqlColumn& column)
{
    // Matching is on substrings of the upper-cased text, so the order of tests decides: "INT"
    // comes first and makes any declaration containing it an integer, and TIMESTAMP/DATETIME are
    // tested before DATE, and DATE before TIME.
    const std::string type = rtl::UpperCase(rtl::Trim(declared));
    if (type.empty())
        return false;
    int first = -1;
    int second = -1;
    ReadTypeArguments(type, first, second);
    column.Size = 0;
    column.Precision = 0;
    if (Contains(type, "INT")) {
        column.DataType = ftLargeint; // whatever the declared width, SQLite stores 64 bits
    } else if (type.starts_with("BOOL")) {
        column.DataType = ftBoolean;
    } else if (Contains(type, "CHAR") || Contains(type, "CLOB") || Contains(type, "TEXT")) {
        if (first > 0 && !Contains(type, "TEXT") && !Contains(type, "CLOB")) {
            column.DataType = ftString;
            // "VARCHAR(20)" gives 80 bytes; any length above 8191 (32767 / 4) gives 32767.
            column.Size = first > kMaxStringSize / 4 ? kMaxStringSize : first * 4; // up to 4 bytes a character
        } else {
            column.DataType = ftMemo;
        }
    } else if (Contains(type, "BLOB") || Contains(type, "BYTEA") || Contains(type, "BINARY")) {
        column.DataType = ftBlob;
    } else if (Contains(type, "REAL") || Contains(type, "FLOA") || Contains(type, "DOUB")) {
        column.DataType = ftFloat;
    } else if (Contains(type, "NUMERIC") || Contains(type, "DECIMAL")) {
        if (first > 0) {
            column.DataType = ftFMTBcd;
            // "NUMERIC(10,2)" gives precision 10 and scale 2; with no scale ("NUMERIC(10)") the -1
            // is clamped to 0. Both are capped at 64.
            column.Precision = std::min(first, 64);
            column.Size = std::clamp(second, 0, 64);
        } else {
            // Without a precision a NUMERIC or DECIMAL column is a double.
            column.DataType = ftFloat;
        }
    } else if (Contains(type, "TIMESTAMP") || Contains(type, "DATETIME")) {
        column.DataType = ftDateTime;
    } else if (Contains(type, "DATE")) {
        column.DataType = ftDate;
    } else if (Contains(type, "TIME")) {
        column.DataType = ftTime;
    } else {
        column.DataType = ftMemo;
    }
    return true;
}

std::string NumberText(std::int64_t value)
{
    // 24 bytes hold any 64-bit integer with its sign (at most 20 characters).
    char text[24];
    return std::string(text, std::to_chars(text, text + sizeof text, value).ptr);
}

std::string NumberText(std::uint64_t value)
{
    char text[24];
    return std::string(text, std::to_chars(text, text + sizeof text, value).ptr);
}

std::string NumberText(double value)
{
    if (std::isnan(value))
        return "NaN";
    if (std::isinf(value))
        return value < 0 ? "-Infinity" : "Infinity";
    char text[32];
    // to_chars without a precision writes the shortest text that reads back as the same double.
    return std::string(text, std::to_chars(text, text + sizeof text, value).ptr);
}

std::string SqlDateText(rtl::TDateTime value)
{
    int year = 0, month = 0, day = 0;
    rtl::DecodeDate(value, year, month, day);
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", year, month, day);
    return text;
}

std::string SqlTimeText(rtl::TDateTime value)
{
    int hour = 0, minute = 0, second = 0, msec = 0;
    rtl::DecodeTime(value, hour, minute, second, msec);
    char text[32];
    // Always three places of milliseconds, the finest step ParseTime accepts without TooPrecise.
    std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03d", hour, minute, second, msec);
    return text;
}

std::string SqlDateTimeText(rtl::TDateTime value)
{
    return SqlDateText(value) + " " + SqlTimeText(value);
}

TDateTimeText ParseSqlDateTime(std::string_view text, rtl::TDateTime& value)
{
    std::size_t pos = 0;
    bool tooPrecise = false;
    std::int64_t day = 0;
    std::int64_t time = 0;
    // A date begins with a four-digit year, so a colon at index 2 can only come from a time such
    // as "13:45".
    const bool timeOnly = text.size() >= 3 && text[2] == ':';
    if (!timeOnly) {
        int year = 0, month = 0, dayOfMonth = 0;
        if (!ParseNumber(text, pos, 4, year) || pos >= text.size() || text[pos++] != '-' ||
            !ParseNumber(text, pos, 2, month) || pos >= text.size() || text[pos++] != '-' ||
            !ParseNumber(text, pos, 2, dayOfMonth))
            return TDateTimeText::Invalid;
        rtl::TDateTime date = 0;
        // Rejects dates that do not exist, such as 2023-02-29.
        if (!rtl::TryEncodeDate(year, month, dayOfMonth, date))
            return TDateTimeText::Invalid;
        day = static_cast<std::int64_t>(date);
        // A date alone is complete; a zone may follow only a time.
        if (pos == text.size()) {
            value = date;
            return TDateTimeText::Valid;
        }
        // Date and time are separated by a space or by 'T'.
        if (text[pos] != ' ' && text[pos] != 'T')
            return TDateTimeText::Invalid;
        ++pos;
    }
    int zone = 0;
    if (!ParseTime(text, pos, time, tooPrecise) || !ParseZone(text, pos, zone))
        return TDateTimeText::Invalid;
    // Reported only for a text that is otherwise valid.
    if (tooPrecise)
        return TDateTimeText::TooPrecise;
    // The zone moves the moment on the continuous time line; a time alone
    // stays within its day.
    std::int64_t moment = day * kMicrosecondsPerDay + time - zone * std::int64_t{60'000'000};
    if (timeOnly)
        moment = (moment % kMicrosecondsPerDay + kMicrosecondsPerDay) % kMicrosecondsPerDay;
    const std::int64_t days = FloorDivide(moment, kMicrosecondsPerDay);
    // Microseconds are divided down to milliseconds exactly, since finer non-zero digits were
    // rejected above.
    const double fraction = static_cast<double>((moment - days * kMicrosecondsPerDay) / 1000) / rtl::MSecsPerDay;
    // Days before 1899-12-30 are negative with the time of day counted
    // forward from midnight: -1.25 is 1899-12-29 06:00.
    value = days < 0 ? static_cast<double>(days) - fraction : static_cast<double>(days) + fraction;
    return TDateTimeText::Valid;
}

TSqlValue ValueOfField(const TField& field)
{
    // A null field gives a default-constructed TSqlValue.
    if (field.IsNull())
        return {};
    const TFieldType type = field.DataType();
    if (type == ftBoolean)
        return TSqlValue::OfInteger(field.AsBoolean() ? 1 : 0);
    if (IsIntegerType(type))
        return TSqlValue::OfInteger(field.AsLargeInt());
    if (IsFloatType(type))
        return TSqlValue::OfFloat(field.AsFloat());
    if (type == ftBCD || type == ftFMTBcd)
        return TSqlValue::OfText(BcdToStr(field.AsBCD()));
    // ftDate and ftTime are tested before the general date-time case, so each writes only its own
    // part.
    if (type == ftDate)
        return TSqlValue::OfText(SqlDateText(field.AsDateTime()));
    if (type == ftTime)
        return TSqlValue::OfText(SqlTimeText(field.AsDateTime()));
    if (IsDateTimeType(type))
        return TSqlValue::OfText(SqlDateTimeText(field.AsDateTime()));
    if (IsBinaryType(type)) {
        const std::vector<std::uint8_t> bytes = field.AsBytes();
        return TSqlValue::OfBlob(std::string(bytes.begin(), bytes.end()));
    }
    return TSqlValue::OfText(field.AsString());
}

void AssignToField(TField& field, const TSqlValue& value, const TSqlValuePlace& place)
{
    switch (value.Kind) {
    case TSqlValue::Null:
        field.Clear();
        return;
    case TSqlValue::Integer:
        AssignInteger(field, value.Int, place);
        return;
    case TSqlValue::Float:
        AssignReal(field, value.Real, place);
        return;
    case TSqlValue::Blob:
        // Bytes go into a binary or blob field untouched; fixed byte fields still check their
        // length.
        if (IsBinaryType(field.DataType()) || field.IsBlob()) {
            if (field.DataType() == ftBytes || field.DataType() == ftVarBytes)
                CheckLength(value.Bytes.size(), field, place);
            field.SetAsBytes(std::vector<std::uint8_t>(value.Bytes.begin(), value.Bytes.end()));
            return;
        }
        // A blob for any other field is read as text, so an integer field parses its bytes as
        // decimal digits.
        AssignText(field, value.Bytes, place);
        return;
    case TSqlValue::Text:
        AssignText(field, value.Bytes, place);
        return;
    }
}

TSqlValue ValueOfVariant(const rtl::Variant& value)
{
    switch (value.VarType()) {
    case rtl::varEmpty:
    case rtl::varNull:
        return {};
    case rtl::varBoolean:
        return TSqlValue::OfInteger(value.AsBoolean() ? 1 : 0);
    case rtl::varSmallint: case rtl::varInteger: case rtl::varShortInt: case rtl::varByte:
    case rtl::varWord: case rtl::varLongWord: case rtl::varInt64:
        return TSqlValue::OfInteger(value.AsInt64());
    case rtl::varUInt64: {
        const std::uint64_t number = value.AsUInt64();
        // Values up to INT64_MAX stay integers; larger ones, such as 18446744073709551615, become
        // decimal text.
        if (number <= static_cast<std::uint64_t>(INT64_MAX))
            return TSqlValue::OfInteger(static_cast<std::int64_t>(number));
        return TSqlValue::OfText(NumberText(number));
    }
    case rtl::varCurrency:
        // Sent as text so the four decimal places stay exact instead of passing through a double.
        return TSqlValue::OfText(CurrencyText(value.AsCurrency()));
    case rtl::varSingle: case rtl::varDouble:
        return TSqlValue::OfFloat(value.AsDouble());
    case rtl::varDate:
        // A variant date always sends both date and time.
        return TSqlValue::OfText(SqlDateTimeText(value.AsDateTime()));
    default:
        return TSqlValue::OfText(value.AsString());
    }
}

std::string CurrencyText(rtl::Currency value)
{
    // The magnitude as unsigned, so the smallest currency has one too.
    const bool negative = value.Scaled < 0;
    // Negating in unsigned arithmetic also works for the smallest value, whose magnitude has no
    // signed counterpart.
    const std::uint64_t magnitude = negative ? 0 - static_cast<std::uint64_t>(value.Scaled)
                                             : static_cast<std::uint64_t>(value.Scaled);
    std::string fraction = NumberText(magnitude % 10000);
    // Pads to four places: Scaled -123400 gives "-12.3400", and Scaled 5 gives "5", padded to
    // "0005", so "0.0005".
    fraction.insert(0, 4 - fraction.size(), '0');
    return (negative ? "-" : "") + NumberText(magnitude / 10000) + "." + fraction;
}

} // namespace lark::sql
