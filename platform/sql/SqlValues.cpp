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

bool ParseTime(std::string_view text, std::size_t& pos, int& hour, int& minute, int& second, int& msec)
{
    second = msec = 0;
    if (!ParseNumber(text, pos, 2, hour) || pos >= text.size() || text[pos++] != ':' ||
        !ParseNumber(text, pos, 2, minute))
        return false;
    if (pos < text.size() && text[pos] == ':') {
        ++pos;
        if (!ParseNumber(text, pos, 2, second))
            return false;
        if (pos < text.size() && text[pos] == '.') {
            ++pos;
            int scale = 100;
            const std::size_t start = pos;
            while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
                msec += (text[pos] - '0') * scale;
                scale /= 10;
                ++pos;
            }
            if (pos == start)
                return false;
        }
    }
    return hour <= 24 && minute < 60 && second < 60;
}

// "Z", "+hh", "+hhmm" or "+hh:mm": minutes east of UTC.
bool ParseZone(std::string_view text, std::size_t& pos, int& minutes)
{
    minutes = 0;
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
    if (pos < text.size() && text[pos] == ':')
        ++pos;
    if (pos < text.size() && !ParseNumber(text, pos, 2, mins))
        return false;
    minutes = sign * (hours * 60 + mins);
    return pos == text.size();
}

[[noreturn]] void CannotConvert(const TSqlValue& value, const TField& field, const std::string& column)
{
    std::string shown = value.Bytes.size() > 40 ? value.Bytes.substr(0, 40) + "..." : value.Bytes;
    DatabaseError(rtl::Format(msg::CannotConvert, shown, column, FieldTypeName(field.DataType())));
}

void CheckLength(std::size_t length, const TField& field, const std::string& column)
{
    if (length > static_cast<std::size_t>(field.Size()))
        DatabaseError(rtl::Format(msg::ValueTooLong, column, field.Size()));
}

bool ParseBoolean(std::string text, bool& value)
{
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
    if (lower == "nan")
        return value = std::nan(""), true;
    if (lower == "infinity" || lower == "inf")
        return value = HUGE_VAL, true;
    if (lower == "-infinity" || lower == "-inf")
        return value = -HUGE_VAL, true;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size() && !text.empty();
}

void AssignText(TField& field, const TSqlValue& value, const std::string& column)
{
    const TFieldType type = field.DataType();
    const std::string& text = value.Bytes;
    if (IsDateTimeType(type)) {
        rtl::TDateTime moment = 0;
        if (!ParseSqlDateTime(text, moment))
            CannotConvert(value, field, column);
        field.SetAsDateTime(moment);
    } else if (type == ftBoolean) {
        bool flag = false;
        if (!ParseBoolean(text, flag))
            CannotConvert(value, field, column);
        field.SetAsBoolean(flag);
    } else if (IsIntegerType(type)) {
        std::int64_t number = 0;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
        if (error != std::errc() || end != text.data() + text.size() || text.empty())
            CannotConvert(value, field, column);
        field.SetAsLargeInt(number);
    } else if (IsFloatType(type)) {
        double number = 0;
        if (!ParseFloat(text, number))
            CannotConvert(value, field, column);
        field.SetAsFloat(number);
    } else if (type == ftBCD || type == ftFMTBcd) {
        TBcd bcd;
        if (!TryStrToBcd(text, bcd))
            CannotConvert(value, field, column);
        field.SetAsBCD(bcd);
    } else if (IsBinaryType(type)) {
        if (type == ftBytes || type == ftVarBytes)
            CheckLength(text.size(), field, column);
        field.SetAsBytes(std::vector<std::uint8_t>(text.begin(), text.end()));
    } else if (type == ftString || type == ftFixedChar || type == ftGuid) {
        CheckLength(text.size(), field, column);
        field.SetAsString(text);
    } else if (type == ftWideString || type == ftFixedWideChar) {
        CheckLength(rtl::Utf8ToUtf16(text).size(), field, column);
        field.SetAsString(text);
    } else {
        field.SetAsString(text);
    }
}

} // namespace

bool ColumnTypeFromDeclaration(std::string_view declared, TSqlColumn& column)
{
    const std::string type = rtl::UpperCase(rtl::Trim(declared));
    if (type.empty())
        return false;
    int first = -1;
    int second = -1;
    ReadTypeArguments(type, first, second);
    column.Size = 0;
    column.Precision = 0;
    if (Contains(type, "INT")) {
        if (Contains(type, "BIG") || Contains(type, "INT8") || type.starts_with("INTEGER"))
            column.DataType = ftLargeint;
        else if (Contains(type, "SMALL") || Contains(type, "TINY") || Contains(type, "INT2"))
            column.DataType = ftSmallint;
        else
            column.DataType = ftInteger;
    } else if (type.starts_with("BOOL")) {
        column.DataType = ftBoolean;
    } else if (Contains(type, "CHAR") || Contains(type, "CLOB") || Contains(type, "TEXT")) {
        if (first > 0 && !Contains(type, "TEXT") && !Contains(type, "CLOB")) {
            column.DataType = ftString;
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
            column.Precision = std::min(first, 64);
            column.Size = std::clamp(second, 0, 64);
        } else {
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
    std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03d", hour, minute, second, msec);
    return text;
}

std::string SqlDateTimeText(rtl::TDateTime value)
{
    return SqlDateText(value) + " " + SqlTimeText(value);
}

bool ParseSqlDateTime(std::string_view text, rtl::TDateTime& value)
{
    std::size_t pos = 0;
    int hour = 0, minute = 0, second = 0, msec = 0;
    rtl::TDateTime time = 0;
    if (text.size() >= 3 && text[2] == ':') {
        if (!ParseTime(text, pos, hour, minute, second, msec) || pos != text.size())
            return false;
        if (hour == 24)
            return false;
        return rtl::TryEncodeTime(hour, minute, second, std::min(msec, 999), value);
    }
    int year = 0, month = 0, day = 0;
    if (!ParseNumber(text, pos, 4, year) || pos >= text.size() || text[pos++] != '-' ||
        !ParseNumber(text, pos, 2, month) || pos >= text.size() || text[pos++] != '-' ||
        !ParseNumber(text, pos, 2, day))
        return false;
    rtl::TDateTime date = 0;
    if (!rtl::TryEncodeDate(year, month, day, date))
        return false;
    int zone = 0;
    if (pos < text.size() && (text[pos] == ' ' || text[pos] == 'T')) {
        ++pos;
        if (!ParseTime(text, pos, hour, minute, second, msec) || hour == 24)
            return false;
        if (!rtl::TryEncodeTime(hour, minute, second, std::min(msec, 999), time))
            return false;
        if (!ParseZone(text, pos, zone))
            return false;
    } else if (pos != text.size()) {
        return false;
    }
    // Dates before 1899-12-30 are negative with a positive time part.
    value = date < 0 ? date - time : date + time;
    value -= zone / 1440.0;
    return true;
}

TSqlValue ValueOfField(const TField& field)
{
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

void AssignToField(TField& field, const TSqlValue& value, const std::string& column)
{
    switch (value.Kind) {
    case TSqlValue::Null:
        field.Clear();
        return;
    case TSqlValue::Integer:
        if (field.DataType() == ftBoolean)
            field.SetAsBoolean(value.Int != 0);
        else
            field.SetAsLargeInt(value.Int);
        return;
    case TSqlValue::Float:
        field.SetAsFloat(value.Real);
        return;
    case TSqlValue::Blob:
        if (IsBinaryType(field.DataType()) || field.IsBlob()) {
            if (field.DataType() == ftBytes || field.DataType() == ftVarBytes)
                CheckLength(value.Bytes.size(), field, column);
            field.SetAsBytes(std::vector<std::uint8_t>(value.Bytes.begin(), value.Bytes.end()));
            return;
        }
        AssignText(field, value, column);
        return;
    case TSqlValue::Text:
        AssignText(field, value, column);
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
    case rtl::varSingle: case rtl::varDouble: case rtl::varCurrency: case rtl::varUInt64:
        return TSqlValue::OfFloat(value.AsDouble());
    case rtl::varDate:
        return TSqlValue::OfText(SqlDateTimeText(value.AsDateTime()));
    default:
        return TSqlValue::OfText(value.AsString());
    }
}

} // namespace lark::sql
