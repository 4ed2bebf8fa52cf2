// Comma-separated text: writing records as quoted values and reading them
// back with a strict RFC 4180 parser.

#include "engine/io/formats/CsvFormat.h"

#include "engine/core/MemTable.h"
#include "engine/io/formats/FieldValues.h"
#include "engine/qelMemResEng.h"
#include "platform/rtl/StringList.h"

#include <algorithm>
#include <charconv>

namespace lark::engine {

using namespace db;

namespace {

[[noreturn]] void RaiseCsv(const std::string& What, int Line)
{
    throw EMemTableError(rtl::Format(SCsvDamaged, What + " in line " + std::to_string(Line)));
}

// These text blobs are written as their raw bytes, while other binary blobs become base64.
bool IsTextBlob(TFieldType Type)
{
    return qelStringFieldTypes.Contains(Type);
}

// std::to_chars without a precision gives the shortest text that reads back to the same double:
// 0.1 becomes "0.1", and then "0,1" with a comma separator.
std::string FloatText(double Value, char DecimalSeparator)
{
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, Value);
    std::string text(buffer, result.ptr);
    std::replace(text.begin(), text.end(), '.', DecimalSeparator);
    return text;
}

// This is the reverse of FloatText. The separator becomes '.', and from_chars must consume the
// whole text, so an empty text or trailing characters raise EConvertError.
double ParseFloat(std::string Text, char DecimalSeparator)
{
    std::replace(Text.begin(), Text.end(), DecimalSeparator, '.');
    double value = 0;
    const auto result = std::from_chars(Text.data(), Text.data() + Text.size(), value);
    if (result.ec != std::errc() || result.ptr != Text.data() + Text.size())
        throw rtl::EConvertError("'" + Text + "' is not a valid floating point value");
    return value;
}

// Currency as an exact decimal: integer part, separator, up to four digits.
std::string CurrencyText(rtl::Currency Value, char DecimalSeparator)
{
    // The magnitude is taken in unsigned arithmetic, so the most negative Scaled value is negated
    // without overflow.
    const bool negative = Value.Scaled < 0;
    const std::uint64_t magnitude = negative ? 0 - static_cast<std::uint64_t>(Value.Scaled)
                                             : static_cast<std::uint64_t>(Value.Scaled);
    // With four places (a Scale of 10000), a Scaled value of 12500 gives fraction "2500", then
    // "25" after trimming, then "1.25".
    std::string fraction = std::to_string(magnitude % rtl::Currency::Scale);
    fraction.insert(0, 4 - fraction.size(), '0');
    // Trailing zeros are dropped, so a whole value such as 30000 prints as "3", with no separator.
    while (!fraction.empty() && fraction.back() == '0')
        fraction.pop_back();
    std::string text = (negative ? "-" : "") + std::to_string(magnitude / rtl::Currency::Scale);
    if (!fraction.empty())
        text += DecimalSeparator + fraction;
    return text;
}

// The exact decimal back; a value outside the currency range is refused,
// not wrapped around.
rtl::Currency ParseCurrency(const std::string& Text, char DecimalSeparator)
{
    // The text is split at the first separator; a text without a separator has an empty fraction.
    const std::size_t separator = Text.find(DecimalSeparator);
    const std::string whole = Text.substr(0, separator);
    std::string fraction = separator == std::string::npos ? std::string() : Text.substr(separator + 1);
    const bool negative = !whole.empty() && whole[0] == '-';
    const std::string digits = negative ? whole.substr(1) : whole;
    auto allDigits = [](const std::string& s) {
        return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    // Refused: an empty integer part (".5" or "-"), any non-digit (including '+' or a second
    // sign), more than four places, and more than fifteen digits.
    if (digits.empty() || fraction.size() > 4 || !allDigits(digits) || !allDigits(fraction) || digits.size() > 15)
        throw rtl::EConvertError("'" + Text + "' is not a valid currency value");
    // The fraction is padded on the right, so "1,5" becomes 1 * Scale + 5000.
    fraction.append(4 - fraction.size(), '0');
    // Fifteen digits and four places stay below 10^19, within 64 bits unsigned.
    const std::uint64_t magnitude = std::stoull(digits) * rtl::Currency::Scale + std::stoull(fraction);
    // A negative value may reach one more than INT64_MAX, because INT64_MIN has no positive
    // counterpart.
    const std::uint64_t limit = static_cast<std::uint64_t>(INT64_MAX) + (negative ? 1 : 0);
    if (magnitude > limit)
        throw rtl::EConvertError("'" + Text + "' is outside the range of currency values");
    // For a magnitude of 2^63, negating in unsigned arithmetic and then casting gives INT64_MIN.
    return rtl::Currency{static_cast<std::int64_t>(negative ? 0 - magnitude : magnitude)};
}

// Decimals (BCD) with the format's decimal separator, like the other numbers.
std::string DecimalValueText(TField& Field, char DecimalSeparator)
{
    // Only BCD types get the separator swap; other decimal-kind types keep DecimalText's own form.
    std::string text = DecimalText(Field);
    if (Field.DataType() == ftBCD || Field.DataType() == ftFMTBcd)
        std::replace(text.begin(), text.end(), '.', DecimalSeparator);
    return text;
}

void LoadDecimalValue(TField& Field, std::string Text, char DecimalSeparator)
{
    if (Field.DataType() == ftBCD || Field.DataType() == ftFMTBcd)
        std::replace(Text.begin(), Text.end(), DecimalSeparator, '.');
    LoadDecimal(Field, Text);
}

// Dates and times by the format settings; milliseconds follow the seconds
// only when a value has them, so that whole seconds read as they always did.
std::string TimeFormatFor(const rtl::TFormatSettings& Settings, bool WithMSecs)
{
    // For example, "hh:nn:ss" becomes "hh:nn:ss.zzz". A format without "ss" gets no milliseconds.
    std::string format = Settings.LongTimeFormat;
    const std::size_t seconds = format.find("ss");
    if (WithMSecs && seconds != std::string::npos)
        format.insert(seconds + 2, ".zzz");
    return format;
}

bool HasMSecs(rtl::TDateTime Value)
{
    int hour = 0, minute = 0, second = 0, msec = 0;
    rtl::DecodeTime(Value, hour, minute, second, msec);
    return msec != 0;
}

// A date field ignores the time part. A value without milliseconds uses the standard conversions.
// Only a value with milliseconds gets a custom format: ShortDateFormat, then the long time format
// extended with ".zzz".
std::string DateTimeText(TFieldType Type, rtl::TDateTime Value, const rtl::TFormatSettings& Settings)
{
    if (Type == ftDate)
        return rtl::DateToStr(Value, Settings);
    if (!HasMSecs(Value))
        return Type == ftTime ? rtl::TimeToStr(Value, Settings) : rtl::DateTimeToStr(Value, Settings);
    const std::string time = TimeFormatFor(Settings, true);
    return rtl::FormatDateTime(Type == ftTime ? time : Settings.ShortDateFormat + " " + time, Value, Settings);
}

// The field type alone picks the rtl conversion; a text that does not match the settings fails
// there.
rtl::TDateTime ParseDateTime(TFieldType Type, const std::string& Text, const rtl::TFormatSettings& Settings)
{
    if (Type == ftDate)
        return rtl::StrToDate(Text, Settings);
    if (Type == ftTime)
        return rtl::StrToTime(Text, Settings);
    return rtl::StrToDateTime(Text, Settings);
}

// Where the records end: after the last line holding anything, so that
// blank lines at the end are no records.
std::size_t EndOfLastLine(const std::string& Text)
{
    // For "a\r\nb\r\n\r\n", last is 3 (the 'b'), so end is 4. The following "\r\n" moves end to 6,
    // and the blank line after it falls outside the records.
    const std::size_t last = Text.find_last_not_of("\r\n");
    // A text that is empty or holds only line breaks has no header and no records.
    if (last == std::string::npos)
        return 0;
    std::size_t end = last + 1;
    if (Text.compare(end, 2, "\r\n") == 0)
        end += 2;
    else if (end < Text.size() && Text[end] == '\n')
        end += 1;
    return end;
}

// The bytes are taken as UTF-16 units in host byte order; an odd last byte is dropped.
std::string WideBytesToUtf8(const std::vector<std::uint8_t>& Bytes)
{
    std::u16string text(Bytes.size() / 2, u'\0');
    std::memcpy(text.data(), Bytes.data(), text.size() * 2);
    return rtl::Utf16ToUtf8(text);
}

// Only bytes that are not UTF-8 continuation bytes (10xxxxxx) are counted, so the two bytes of "é"
// count as one character.
int CharacterCount(const std::string& Text)
{
    return static_cast<int>(std::count_if(Text.begin(), Text.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

} // namespace

// ---- Saving ------------------------------------------------------------------------------

void TqelCsvFormat::WriteValue(std::string& Line, const std::optional<std::string>& Value) const
{
    // A null adds nothing, so it reads back as an empty unquoted value.
    if (!Value)
        return;
    const std::string& text = *Value;
    // An empty text is quoted so that it reads back as "" rather than as null.
    const bool quoted = text.empty() || text.find_first_of(std::string{FSeparator, '"', '\r', '\n'}) != std::string::npos;
    if (!quoted) {
        Line += text;
        return;
    }
    Line += '"';
    for (char c : text) {
        // Each quote is doubled: say "hi" is written as "say ""hi""".
        if (c == '"')
            Line += '"';
        Line += c;
    }
    Line += '"';
}

std::optional<std::string> TqelCsvFormat::ValueText(TField& Field) const
{
    if (Field.IsNull())
        return std::nullopt;
    const char separator = FormatSettings().DecimalSeparator;
    // Each kind writes the text that SetValue parses back for that kind. Boolean and Text kinds
    // fall to AsString.
    switch (ValueKindOf(Field.DataType())) {
    case TqelValueKind::Integer:
        return std::to_string(Field.AsLargeInt());
    case TqelValueKind::Float:
        return FloatText(Field.AsFloat(), separator);
    case TqelValueKind::Currency:
        return CurrencyText(Field.AsCurrency(), separator);
    case TqelValueKind::DateTime:
    case TqelValueKind::TimeStamp:
        return DateTimeText(Field.DataType(), Field.AsDateTime(), FormatSettings());
    case TqelValueKind::Decimal:
        return DecimalValueText(Field, separator);
    case TqelValueKind::Bytes: {
        const std::vector<std::uint8_t> bytes = Field.AsBytes();
        return EncodeBase64(bytes.data(), bytes.size());
    }
    case TqelValueKind::Blob: {
        const std::vector<std::uint8_t> bytes = Field.AsBytes();
        // A wide memo is converted to UTF-8 so that the whole file stays UTF-8.
        if (Field.DataType() == ftWideMemo)
            return WideBytesToUtf8(bytes);
        if (IsTextBlob(Field.DataType()))
            return std::string(bytes.begin(), bytes.end());
        return EncodeBase64(bytes.data(), bytes.size());
    }
    default:
        return Field.AsString();
    }
}

void TqelCsvFormat::WriteDefinitions(TqelCustomMemTable& Table)
{
    // The header line is written only with sfSaveDef.
    if (!sfDef().Contains(sfSaveDef))
        return;
    std::string line;
    bool first = true;
    for (int index : SaveFields) {
        TField* field = TableField(Table, index);
        // Save indices without a table field are skipped here as in WriteRecords, so header and
        // record columns stay aligned.
        if (field == nullptr)
            continue;
        if (!first)
            line += FSeparator;
        first = false;
        WriteValue(line, field->FieldName());
    }
    line += "\r\n";
    FWorkStream->WriteBuffer(line.data(), static_cast<std::int64_t>(line.size()));
}

void TqelCsvFormat::WriteRecords(TqelCustomMemTable& Table)
{
    // The fields are looked up once, before the record loop.
    std::vector<TField*> fields;
    for (int index : SaveFields)
        if (TField* field = TableField(Table, index))
            fields.push_back(field);
    std::string text;
    ForEachRecordToSave(Table, [&](const TqelRecord&) {
        for (std::size_t i = 0; i < fields.size(); ++i) {
            // OnSaveField fires before ValueText reads the field, once per field and record.
            if (Table.OnSaveField && !Table.EventsDisabled())
                Table.OnSaveField(&Table, fields[i]->FieldNo(), fields[i]);
            if (i > 0)
                text += FSeparator;
            WriteValue(text, ValueText(*fields[i]));
        }
        text += "\r\n";
        // The buffer is flushed once it passes 1 MiB, which bounds memory on large tables; the
        // rest is written after the loop.
        if (text.size() > 1 << 20) {
            FWorkStream->WriteBuffer(text.data(), static_cast<std::int64_t>(text.size()));
            text.clear();
        }
    });
    FWorkStream->WriteBuffer(text.data(), static_cast<std::int64_t>(text.size()));
}

// ---- Loading -----------------------------------------------------------------------------

bool TqelCsvFormat::NextRow(TRow& Row)
{
    // The row is read only up to FEnd, not FText.size(), so blank lines at the end give no rows
    // unless ReadDefinitions widened FEnd.
    Row.clear();
    const std::size_t size = FEnd;
    if (FPos >= size)
        return false;
    for (;;) {
        if (FPos < size && FText[FPos] == '"') {
            std::string value;
            ++FPos;
            for (;;) {
                // Reaching the end inside quotes means the closing quote is missing.
                if (FPos >= size)
                    RaiseCsv("unterminated quoted value", FLine);
                const char c = FText[FPos];
                if (c == '"') {
                    // Two quotes inside a quoted value stand for one literal quote.
                    if (FPos + 1 < size && FText[FPos + 1] == '"') {
                        value += '"';
                        FPos += 2;
                        continue;
                    }
                    ++FPos;
                    break;
                }
                // A line feed inside quotes counts as a line, so later error messages still name
                // the right line.
                if (c == '\n')
                    ++FLine;
                value += c;
                ++FPos;
            }
            // After a closing quote only the separator, CR, LF or the end may follow.
            if (FPos < size && FText[FPos] != FSeparator && FText[FPos] != '\r' && FText[FPos] != '\n')
                RaiseCsv("text after a closing quote", FLine);
            Row.emplace_back(std::move(value));
        } else {
            // An unquoted value runs to the next separator or line break, capped at FEnd.
            const std::size_t end = FText.find_first_of(std::string{FSeparator, '\r', '\n'}, FPos);
            const std::size_t stop = std::min(end, size);
            std::string value = FText.substr(FPos, stop - FPos);
            if (value.find('"') != std::string::npos)
                RaiseCsv("quote inside an unquoted value", FLine);
            FPos = stop;
            // An empty unquoted value is null, so "1,,x" has a null middle value.
            if (value.empty())
                Row.emplace_back(std::nullopt);
            else
                Row.emplace_back(std::move(value));
        }
        // The end of the text also ends a record, so a last record without CR LF is still read.
        if (FPos >= size)
            return true;
        // A separator always starts another value: "a," gives two values, the second one null.
        if (FText[FPos] == FSeparator) {
            ++FPos;
            continue;
        }
        // A bare LF is accepted, but a CR must be followed by LF.
        if (FText[FPos] == '\r') {
            if (FPos + 1 >= size || FText[FPos + 1] != '\n')
                RaiseCsv("carriage return without line feed", FLine);
            ++FPos;
        }
        ++FPos; // the line feed
        ++FLine;
        return true;
    }
}

// The scan starts at the first record and restores FPos and FLine afterwards, so it does not
// disturb a load in progress. Values beyond the header's width are ignored.
std::vector<int> TqelCsvFormat::ColumnWidths()
{
    std::vector<int> widths(FHeader.size(), 0);
    const std::size_t savedPos = FPos;
    const int savedLine = FLine;
    FPos = FRecordsStart;
    TRow row;
    while (NextRow(row))
        for (std::size_t j = 0; j < row.size() && j < widths.size(); ++j)
            if (row[j])
                widths[j] = std::max(widths[j], CharacterCount(*row[j]));
    FPos = savedPos;
    FLine = savedLine;
    return widths;
}

void TqelCsvFormat::ReadDefinitions(TqelCustomMemTable& Table)
{
    FText.clear();
    // The whole rest of the stream, from its current position, is held in FText.
    const std::int64_t remaining = FWorkStream->Size() - FWorkStream->Position();
    if (remaining > 0) {
        FText.resize(static_cast<std::size_t>(remaining));
        FWorkStream->ReadBuffer(FText.data(), remaining);
    }
    FPos = 0;
    FEnd = EndOfLastLine(FText);
    FLine = 1;
    FHeader.clear();
    // With sfLoadDef the first row is the header, and a null name becomes an empty name. Otherwise
    // the table's field names stand in and FRecordsStart stays 0.
    if (sfDef().Contains(sfLoadDef)) {
        TRow header;
        if (NextRow(header))
            for (const auto& name : header)
                FHeader.push_back(name.value_or(std::string()));
    } else {
        for (int i = 0; i < Table.FieldCount(); ++i)
            FHeader.push_back(Table.Fields()[i]->FieldName());
    }
    FRecordsStart = FPos;
    // With one column an empty line is a record whose value is null, blank
    // lines at the end included.
    if (FHeader.size() == 1)
        FEnd = FText.size();
    // An active table keeps its fields; only the text has been read.
    if (Table.Active())
        return;
    // Fields are created only for a closed table without field definitions or fields. Without
    // sfLoadDef the header comes from those fields and is empty, so this runs only with a header
    // line.
    if (Table.FieldDefs().Count() == 0 && Table.FieldCount() == 0 && !FHeader.empty()) {
        FPos = FRecordsStart;
        // Sizes start at 1, so a column that is all null still gets a string of size 1. Sizes are
        // counted in bytes, while ColumnWidths counts characters.
        std::vector<int> sizes(FHeader.size(), 1);
        TRow row;
        while (NextRow(row))
            for (std::size_t j = 0; j < row.size() && j < sizes.size(); ++j)
                if (row[j])
                    sizes[j] = std::max(sizes[j], static_cast<int>(row[j]->size()));
        FPos = FRecordsStart;
        FLine = 2;
        for (std::size_t j = 0; j < FHeader.size(); ++j) {
            // A column whose longest value passes kMaxTextSize (8192 bytes) becomes a memo.
            if (sizes[j] > kMaxTextSize)
                Table.FieldDefs().Add(FHeader[j], ftMemo);
            else
                Table.FieldDefs().Add(FHeader[j], ftString, sizes[j]);
        }
    }
    Table.Open();
}

void TqelCsvFormat::ListLoadFieldIds(TqelCustomMemTable& Table, rtl::TStringList& Ids, int Situation)
{
    // Situation 0 uses the base behaviour; any other situation lists the header names in column
    // order.
    if (Situation == 0) {
        TqelCustomStreamFormat::ListLoadFieldIds(Table, Ids, Situation);
        return;
    }
    Ids.Clear();
    for (const std::string& name : FHeader)
        Ids.Add(name);
}

void TqelCsvFormat::SelectLoadFields(TqelCustomMemTable& Table, int Situation)
{
    TqelCustomStreamFormat::SelectLoadFields(Table, Situation);
    // In situation 1 with sfLoadDetermineWidth, the widths set by the base class are replaced with
    // measured character counts.
    if (Situation == 1 && sfDisplayWidth().Contains(sfLoadDetermineWidth)) {
        const std::vector<int> widths = ColumnWidths();
        for (std::size_t j = 0; j < widths.size() && j < LoadFieldWidths.size(); ++j)
            LoadFieldWidths[j] = widths[j];
    }
}

void TqelCsvFormat::MatchLoadField(TqelCustomMemTable& Table, const std::string& FieldId, int, int IdPosition,
                                   int& FieldIndex, int)
{
    if (sfDef().Contains(sfLoadByFieldNo) || !sfDef().Contains(sfLoadDef)) {
        // Fields are matched by position when sfLoadByFieldNo is set or no header was read: column
        // j maps to field j, or to -1 past the last field.
        FieldIndex = IdPosition < Table.FieldCount() ? IdPosition : -1;
        return;
    }
    const TField* field = Table.FindField(FieldId);
    // Otherwise fields are matched by header name through FindField, and an unknown name gives -1.
    FieldIndex = field != nullptr ? field->Index() : -1;
}

void TqelCsvFormat::SetValue(TqelCustomMemTable& Table, TqelRecord& Record, TField& Field, const std::string& Text,
                             std::int64_t Number) const
{
    const char separator = FormatSettings().DecimalSeparator;
    // Integer and Boolean kinds reach the default and go through SetAsString; the None kind leaves
    // the field untouched.
    switch (ValueKindOf(Field.DataType())) {
    case TqelValueKind::Float:
        Field.SetAsFloat(ParseFloat(Text, separator));
        break;
    case TqelValueKind::Currency:
        Field.SetAsCurrency(ParseCurrency(Text, separator));
        break;
    case TqelValueKind::DateTime:
    case TqelValueKind::TimeStamp:
        Field.SetAsDateTime(ParseDateTime(Field.DataType(), Text, FormatSettings()));
        break;
    case TqelValueKind::Text:
        // Number only appears in error messages, for example for a value longer than its field.
        LoadText(Field, Text, Number, TruncateLongValues());
        break;
    case TqelValueKind::WideText:
        LoadWideText(Field, rtl::Utf8ToUtf16(Text), Number, TruncateLongValues());
        break;
    case TqelValueKind::Decimal:
        LoadDecimalValue(Field, Text, separator);
        break;
    case TqelValueKind::Bytes:
        LoadBytes(Field, DecodeBase64(Text), Number, TruncateLongValues());
        break;
    case TqelValueKind::Blob: {
        if (Field.DataType() == ftWideMemo) {
            const std::u16string wide = rtl::Utf8ToUtf16(Text);
            // The field stores two bytes per UTF-16 unit, the layout that WideBytesToUtf8 reads
            // back.
            SetBlobBytes(Table, Record, Field, reinterpret_cast<const std::uint8_t*>(wide.data()), wide.size() * 2);
        } else if (IsTextBlob(Field.DataType())) {
            SetBlobBytes(Table, Record, Field, reinterpret_cast<const std::uint8_t*>(Text.data()), Text.size());
        } else {
            const std::vector<std::uint8_t> bytes = DecodeBase64(Text);
            SetBlobBytes(Table, Record, Field, bytes.data(), bytes.size());
        }
        break;
    }
    case TqelValueKind::None:
        break;
    default:
        Field.SetAsString(Text);
        break;
    }
}

void TqelCsvFormat::ReadRecords(TqelCustomMemTable& Table)
{
    FPos = FRecordsStart;
    // Line numbers start at 2 when a header line precedes the records.
    FLine = sfDef().Contains(sfLoadDef) ? 2 : 1;
    std::vector<TField*> targets;
    // Each column gets a target field; columns beyond LoadFields, or without a match, are nullptr
    // and skipped.
    for (std::size_t j = 0; j < FHeader.size(); ++j)
        targets.push_back(j < LoadFields.size() ? TableField(Table, LoadFields[j]) : nullptr);
    TRow row;
    std::int64_t number = 0;
    for (;;) {
        // The line is captured before NextRow moves FLine past the row and any quoted line breaks,
        // so an error names the row's first line.
        const int line = FLine;
        if (!NextRow(row))
            break;
        ++number;
        // With a header of three names, a row holding two values stops the load with "2 values
        // where 3 were expected".
        if (row.size() != FHeader.size())
            RaiseCsv(std::to_string(row.size()) + " values where " + std::to_string(FHeader.size()) + " were expected",
                     line);
        const bool added = AppendLoadedRecord(Table, [&](TqelRecord& record) {
            for (std::size_t j = 0; j < row.size(); ++j) {
                if (targets[j] == nullptr)
                    continue;
                // For a null value SetValue is skipped, but OnLoadField still fires for that
                // field.
                if (row[j])
                    SetValue(Table, record, *targets[j], *row[j], number);
                if (Table.OnLoadField && !Table.EventsDisabled())
                    Table.OnLoadField(&Table, targets[j]->FieldNo(), targets[j]);
            }
        });
        // A false result from AppendLoadedRecord ends the load and leaves the remaining rows
        // unread.
        if (!added)
            break;
    }
    // The text buffer is released after loading.
    FText.clear();
}

} // namespace lark::engine
