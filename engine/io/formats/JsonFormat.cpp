// The JSON format through nlohmann::json: a header object with the field and
// index definitions, then the records as objects, written record by record.

#include "engine/io/formats/JsonFormat.h"

#include "engine/core/MemTable.h"
#include "engine/io/formats/FieldValues.h"
#include "engine/qelMemResEng.h"
#include "platform/rtl/StringList.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdio>
#include <limits>
#include <sstream>

namespace lark::engine {

using namespace db;
using nlohmann::json;

namespace {

// ReadDefinitions refuses a document whose "format" member differs from this value, so changing it
// makes files saved earlier unreadable.
constexpr const char* kFormatName = "larkspan-table";

// Every malformed-input path in this file ends here, so each failure has the same EMemTableError
// text with only the parenthesized detail varying.
[[noreturn]] void RaiseJson(const std::string& What)
{
    throw EMemTableError(rtl::Format(SJsonDamaged, What));
}

// Writes compact output (indent -1, no ASCII escaping). The replace handler turns invalid UTF-8
// into U+FFFD instead of throwing, so header pieces such as index names never abort a save, but
// their invalid bytes are not preserved.
std::string Dump(const json& Value)
{
    return Value.dump(-1, ' ', false, json::error_handler_t::replace);
}

// Validity is tested by a strict dump, which throws type_error on an invalid string. The output is
// discarded. This works on any json value, a bare string included.
bool IsUtf8(const json& Text)
{
    try {
        (void)Text.dump(-1, ' ', false, json::error_handler_t::strict);
        return true;
    } catch (const json::type_error&) {
        return false;
    }
}

// A text that is not UTF-8 cannot be a JSON string: it goes as an object
// holding its bytes in base64, so that it comes back as it was.
constexpr const char* kBytesKey = "base64";

// The common case costs one strict dump. Only when that throws is each string value that fails
// IsUtf8 replaced in place by {"base64": ...}, after which the record is dumped again. Valid
// strings, numbers and nulls are left untouched.
std::string DumpRecord(json& Record)
{
    try {
        return Record.dump(-1, ' ', false, json::error_handler_t::strict);
    } catch (const json::type_error&) {
        for (auto& [name, value] : Record.items()) {
            if (!value.is_string() || IsUtf8(value))
                continue;
            const std::string& bytes = value.get_ref<const std::string&>();
            value = json{{kBytesKey, EncodeBase64(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size())}};
        }
        return Record.dump(-1, ' ', false, json::error_handler_t::strict);
    }
}

// Floats that JSON numbers cannot carry.
json NonFiniteText(double Value)
{
    // NaN is tested first because NaN > 0 is false, which would otherwise yield "-Infinity".
    return std::isnan(Value) ? "NaN" : Value > 0 ? "Infinity" : "-Infinity";
}

// The inverse of NonFiniteText. Only the exact three spellings are accepted; any other value
// returns false so that the caller reports it.
bool ParseNonFinite(const json& Value, double& Result)
{
    if (!Value.is_string())
        return false;
    const std::string& text = Value.get_ref<const std::string&>();
    if (text == "NaN")
        Result = std::numeric_limits<double>::quiet_NaN();
    else if (text == "Infinity")
        Result = std::numeric_limits<double>::infinity();
    else if (text == "-Infinity")
        Result = -std::numeric_limits<double>::infinity();
    else
        return false;
    return true;
}

// For example, Year 7, Month 3, Day 9, 14:05:00 and Fractions 42 give "0007-03-09 14:05:00.042". A
// negative year prints with its sign, so -1 becomes "-001".
std::string TimeStampText(const TSQLTimeStamp& Stamp)
{
    char text[48];
    std::snprintf(text, sizeof text, "%04d-%02u-%02u %02u:%02u:%02u.%03u", static_cast<int>(Stamp.Year),
                  static_cast<unsigned>(Stamp.Month), static_cast<unsigned>(Stamp.Day),
                  static_cast<unsigned>(Stamp.Hour), static_cast<unsigned>(Stamp.Minute),
                  static_cast<unsigned>(Stamp.Second), static_cast<unsigned>(Stamp.Fractions));
    return text;
}

// Accepts only the shape TimeStampText writes. %n records how many characters were consumed, which
// must equal the whole length, so trailing text is refused. The year must fit a 16-bit signed
// value. Month, day and time ranges are not checked here.
TSQLTimeStamp ParseTimeStamp(const std::string& Text)
{
    int year = 0;
    unsigned month = 0, day = 0, hour = 0, minute = 0, second = 0, fraction = 0;
    int consumed = 0;
    if (std::sscanf(Text.c_str(), "%5d-%2u-%2u %2u:%2u:%2u.%3u%n", &year, &month, &day, &hour, &minute, &second,
                    &fraction, &consumed) != 7 ||
        consumed != static_cast<int>(Text.size()) || year < -32768 || year > 32767)
        RaiseJson("time stamp '" + Text + "'");
    return TSQLTimeStamp{static_cast<std::int16_t>(year),   static_cast<std::uint16_t>(month),
                         static_cast<std::uint16_t>(day),   static_cast<std::uint16_t>(hour),
                         static_cast<std::uint16_t>(minute), static_cast<std::uint16_t>(second), fraction};
}

// Blob types in qelStringFieldTypes hold text. FieldValue writes them as strings and SetValue
// reads them as text, while other blobs go as base64.
bool IsTextBlob(TFieldType Type)
{
    return qelStringFieldTypes.Contains(Type);
}

// A null field becomes JSON null whatever its kind. Each kind written here must have a matching
// case in SetValue, or a saved value cannot be loaded back.
json FieldValue(TField& Field)
{
    if (Field.IsNull())
        return nullptr;
    switch (ValueKindOf(Field.DataType())) {
    case TqelValueKind::Integer:
        return Field.AsLargeInt();
    case TqelValueKind::Float: {
        const double value = Field.AsFloat();
        return std::isfinite(value) ? json(value) : NonFiniteText(value);
    }
    // The raw day count goes as a number and returns through SetAsDateTime.
    case TqelValueKind::DateTime:
        return Field.AsFloat();
    case TqelValueKind::Currency:
        // Goes as a plain number such as 12.3456 and returns through Currency::FromDouble.
        return Field.AsCurrency().ToDouble();
    case TqelValueKind::Boolean:
        return Field.AsBoolean();
    // UTF-16 is converted to UTF-8 so that the value is a JSON string; SetValue converts it back.
    case TqelValueKind::WideText:
        return rtl::Utf16ToUtf8(Field.AsWideString());
    case TqelValueKind::Bytes: {
        const std::vector<std::uint8_t> bytes = Field.AsBytes();
        return EncodeBase64(bytes.data(), bytes.size());
    }
    case TqelValueKind::Blob: {
        const std::vector<std::uint8_t> bytes = Field.AsBytes();
        // The bytes are UTF-16 units. An odd trailing byte is dropped by the division: 7 bytes
        // give 3 units, and 6 bytes are copied.
        if (Field.DataType() == ftWideMemo) {
            std::u16string text(bytes.size() / 2, u'\0');
            std::memcpy(text.data(), bytes.data(), text.size() * 2);
            return rtl::Utf16ToUtf8(text);
        }
        // Raw bytes go into a string unchecked; DumpRecord later wraps them in base64 if they are
        // not UTF-8.
        if (IsTextBlob(Field.DataType()))
            return std::string(bytes.begin(), bytes.end());
        return EncodeBase64(bytes.data(), bytes.size());
    }
    case TqelValueKind::TimeStamp:
        return TimeStampText(Field.AsSQLTimeStamp());
    case TqelValueKind::Decimal:
        return DecimalText(Field);
    // Never reached from WriteRecords, which leaves out fields of this kind.
    case TqelValueKind::None:
        return nullptr;
    // Covers the Text kind. A string field goes as its own text, which DumpRecord wraps if it is
    // not UTF-8.
    default:
        return Field.AsString();
    }
}

// A text value: a string, or the bytes of a text that is not UTF-8.
bool TextValue(const json& Value, std::string& Text)
{
    if (Value.is_string()) {
        Text = Value.get_ref<const std::string&>();
        return true;
    }
    // Only an object with exactly one member, "base64", holding a string is accepted. Bad base64
    // surfaces as DecodeBase64's EConvertError rather than SJsonDamaged.
    if (!Value.is_object() || Value.size() != 1 || !Value.contains(kBytesKey) || !Value[kBytesKey].is_string())
        return false;
    const std::vector<std::uint8_t> bytes = DecodeBase64(Value[kBytesKey].get_ref<const std::string&>());
    Text.assign(bytes.begin(), bytes.end());
    return true;
}

// The returned reference points into Value. When Value is a temporary, such as a value() result,
// the caller must copy the text before the full expression ends.
const std::string& TextOf(const json& Value, const std::string& What)
{
    if (!Value.is_string())
        RaiseJson(What);
    return Value.get_ref<const std::string&>();
}

} // namespace

// Lives from ReadDefinitions to ReadRecords, keeping the whole parsed document so that records are
// read only after the table has been defined and opened.
struct TqelJsonFormat::TState {
    json Document;
    // Position j here pairs with the j-th id from ListLoadFieldIds and with LoadFields[j] in
    // ReadRecords.
    std::vector<std::string> Names; // the "fields" names, in order
};

TqelJsonFormat::TqelJsonFormat(rtl::TComponent* AOwner) : TqelCustomStreamFormat(AOwner) {}

// Defaulted here, where TState is complete, because the unique_ptr needs the full type to delete
// it.
TqelJsonFormat::~TqelJsonFormat() = default;

// ---- Saving ------------------------------------------------------------------------------

void TqelJsonFormat::WriteDefinitions(TqelCustomMemTable& Table)
{
    // Written by hand up to and including the "[" that opens "records", so that WriteRecords can
    // stream records after it. Its filter, which drops unresolved indices and fields of the None
    // kind, matches WriteRecords so that record keys agree with "fields".
    json fields = json::array();
    for (int index : SaveFields) {
        TField* field = TableField(Table, index);
        if (field == nullptr || ValueKindOf(field->DataType()) == TqelValueKind::None)
            continue;
        // Field names become keys in every record, and a key that is not UTF-8 would make the
        // strict record dump fail.
        if (!IsUtf8(field->FieldName()))
            throw EMemTableError(rtl::Format(SJsonFieldName, field->FieldName()));
        json def = {{"name", field->FieldName()}, {"type", FieldTypeIdentifier(field->DataType())}};
        // Without sfSaveDef these are left out, and ReadDefinitions then takes size 0 and required
        // false.
        if (sfDef().Contains(sfSaveDef)) {
            def["size"] = field->Size();
            def["required"] = field->Required();
        }
        fields.push_back(std::move(def));
    }
    std::string head = "{\"format\":" + Dump(kFormatName) + ",\"version\":" + std::to_string(kVersion) +
                       ",\"fields\":" + Dump(fields);
    if (sfIndexDef().Contains(sfSaveIndexDef)) {
        json indexes = json::array();
        for (int i = 0; i < Table.IndexDefs().Count(); ++i) {
            const TIndexDef& def = *Table.IndexDefs().Items(i);
            indexes.push_back({{"name", def.Name()},
                               {"fields", def.Fields()},
                               {"options", def.Options().ToBits()},
                               {"descFields", def.DescFields()},
                               {"caseInsFields", def.CaseInsFields()}});
        }
        head += ",\"indexes\":" + Dump(indexes);
    }
    head += ",\"records\":[";
    // The document stays unclosed; WriteRecords must run next to finish it with "]}".
    FWorkStream->WriteBuffer(head.data(), static_cast<std::int64_t>(head.size()));
}

void TqelJsonFormat::WriteRecords(TqelCustomMemTable& Table)
{
    std::vector<TField*> fields;
    for (int index : SaveFields) {
        TField* field = TableField(Table, index);
        if (field != nullptr && ValueKindOf(field->DataType()) != TqelValueKind::None)
            fields.push_back(field);
    }
    std::string text;
    bool first = true;
    // Records are joined with commas into one buffer that is flushed once it exceeds 1 << 20
    // bytes: at 1,048,577 bytes it is written and cleared, which bounds memory for large tables.
    ForEachRecordToSave(Table, [&](const TqelRecord&) {
        json record = json::object();
        for (TField* field : fields) {
            // The handler runs before the field's value is taken, and only while the table's
            // events are enabled.
            if (Table.OnSaveField && !Table.EventsDisabled())
                Table.OnSaveField(&Table, field->FieldNo(), field);
            // If two written fields share a name, the later one overwrites the earlier key.
            record[field->FieldName()] = FieldValue(*field);
        }
        if (!first)
            text += ',';
        first = false;
        text += DumpRecord(record);
        if (text.size() > 1 << 20) {
            FWorkStream->WriteBuffer(text.data(), static_cast<std::int64_t>(text.size()));
            text.clear();
        }
    });
    // With no records this produces "[]}", so the document is still complete.
    text += "]}";
    FWorkStream->WriteBuffer(text.data(), static_cast<std::int64_t>(text.size()));
}

// ---- Loading -----------------------------------------------------------------------------

void TqelJsonFormat::ReadDefinitions(TqelCustomMemTable& Table)
{
    // A fresh state replaces any earlier one. The whole rest of the stream is read into memory,
    // and its size is clamped at zero when Position is past Size.
    FState = std::make_unique<TState>();
    json& document = FState->Document;
    {
        std::string text(static_cast<std::size_t>(std::max<std::int64_t>(0, FWorkStream->Size() - FWorkStream->Position())),
                         '\0');
        const std::int64_t start = FWorkStream->Position();
        FWorkStream->ReadBuffer(text.data(), static_cast<std::int64_t>(text.size()));
        std::istringstream in(text);
        try {
            in >> document;
        } catch (const json::exception& error) {
            // Parse errors from nlohmann are reported with the library's own message as the
            // detail.
            RaiseJson(error.what());
        }
        // What follows the document belongs to whoever reads next.
        const std::streamoff used = in.eof() ? static_cast<std::streamoff>(text.size()) : static_cast<std::streamoff>(in.tellg());
        FWorkStream->SetPosition(start + used);
    }
    // value() yields null when "format" is missing, so a missing member and a wrong one are
    // refused alike.
    if (!document.is_object() || document.value("format", json()) != kFormatName)
        RaiseJson("not a table document");
    const json& version = document.value("version", json());
    if (!version.is_number_integer())
        RaiseJson("version");
    // Older and equal versions load; a newer one gets its own message carrying both numbers.
    if (version.get<std::int64_t>() > kVersion)
        throw EMemTableError(rtl::Format(SFormatNewerVersion, static_cast<int>(version.get<std::int64_t>()), kVersion));
    const json& fields = document.value("fields", json());
    const json& records = document.value("records", json());
    if (!fields.is_array() || !records.is_array())
        RaiseJson("fields or records missing");
    // Names are collected even for an open table, because ListLoadFieldIds and ReadRecords match
    // fields by them either way.
    for (const json& def : fields) {
        if (!def.is_object())
            RaiseJson("field definition");
        FState->Names.push_back(TextOf(def.value("name", json()), "field name"));
    }
    // An open table keeps its own definitions and is not reopened.
    if (Table.Active())
        return;
    // Definitions are replaced only with sfLoadDef and a non-empty list. Otherwise the table opens
    // with the FieldDefs it already has.
    if (sfDef().Contains(sfLoadDef) && !fields.empty()) {
        Table.FieldDefs().Clear();
        for (const json& def : fields) {
            const int type = FieldTypeFromIdentifier(TextOf(def.value("type", json()), "field type"));
            if (type < 0)
                RaiseJson("field type");
            const json& size = def.value("size", json(0));
            // Refuses a negative size, a non-integer such as 8.5, and anything above 1 << 30
            // (1,073,741,824).
            if (!size.is_number_integer() || size.get<std::int64_t>() < 0 || size.get<std::int64_t>() > 1 << 30)
                RaiseJson("field size");
            const json& required = def.value("required", json(false));
            if (!required.is_boolean())
                RaiseJson("field required");
            // The names loop above already required "name" to be a string, so this lookup finds
            // it.
            Table.FieldDefs().Add(TextOf(def["name"], "field name"), static_cast<TFieldType>(type),
                                  static_cast<int>(size.get<std::int64_t>()), required.get<bool>());
        }
        const json& indexes = document.value("indexes", json());
        // Index definitions stay as they were unless sfLoadIndexDef is set and "indexes" is an
        // array.
        if (sfIndexDef().Contains(sfLoadIndexDef) && indexes.is_array()) {
            Table.IndexDefs().Clear();
            for (const json& def : indexes) {
                // nlohmann stores non-negative integers as unsigned, so this requires "options" to
                // be a whole number of at least zero.
                if (!def.is_object() || !def.value("options", json()).is_number_unsigned())
                    RaiseJson("index definition");
                TIndexDef* index = Table.IndexDefs().AddIndexDef();
                index->SetName(TextOf(def.value("name", json()), "index name"));
                index->SetFields(TextOf(def.value("fields", json()), "index fields"));
                index->SetOptions(TIndexOptions::FromBits(def["options"].get<std::uint8_t>()));
                // A missing "descFields" or "caseInsFields" counts as empty.
                index->SetDescFields(TextOf(def.value("descFields", json("")), "index fields"));
                index->SetCaseInsFields(TextOf(def.value("caseInsFields", json("")), "index fields"));
            }
        }
    }
    // Reached for a closed table whether or not definitions were loaded; records follow in
    // ReadRecords.
    Table.Open();
}

void TqelJsonFormat::ListLoadFieldIds(TqelCustomMemTable& Table, rtl::TStringList& Ids, int Situation)
{
    // Situation 0, or having no parsed document, falls back to the base listing.
    if (Situation == 0 || !FState) {
        TqelCustomStreamFormat::ListLoadFieldIds(Table, Ids, Situation);
        return;
    }
    Ids.Clear();
    for (const std::string& name : FState->Names)
        Ids.Add(name);
}

// With sfLoadByFieldNo the id's position picks the field, so position 2 maps to field index 2, or
// to -1 past FieldCount. Otherwise the field is found by name, and -1 means the column is skipped.
void TqelJsonFormat::MatchLoadField(TqelCustomMemTable& Table, const std::string& FieldId, int, int IdPosition,
                                    int& FieldIndex, int)
{
    if (sfDef().Contains(sfLoadByFieldNo)) {
        FieldIndex = IdPosition < Table.FieldCount() ? IdPosition : -1;
        return;
    }
    const TField* field = Table.FindField(FieldId);
    FieldIndex = field != nullptr ? field->Index() : -1;
}

void TqelJsonFormat::ReadRecords(TqelCustomMemTable& Table)
{
    // Taking ownership frees the document when this returns or throws, and afterwards
    // ListLoadFieldIds falls back to the base listing.
    std::unique_ptr<TState> state = std::move(FState);
    const std::vector<std::string>& names = state->Names;
    std::vector<TField*> targets;
    // An entry is null when LoadFields is shorter than the names or TableField resolves nothing,
    // and such columns are skipped.
    for (std::size_t j = 0; j < names.size(); ++j)
        targets.push_back(j < LoadFields.size() ? TableField(Table, LoadFields[j]) : nullptr);
    std::size_t number = 0;
    // number counts records from 1 in document order; error texts and the Load* size checks use
    // it.
    for (const json& record : state->Document["records"]) {
        ++number;
        if (!record.is_object())
            RaiseJson("record " + std::to_string(number));
        // A false return from AppendLoadedRecord stops the load at this record.
        const bool added = AppendLoadedRecord(Table, [&](TqelRecord& stored) {
            for (std::size_t j = 0; j < names.size(); ++j) {
                TField* field = targets[j];
                if (field == nullptr)
                    continue;
                const auto found = record.find(names[j]);
                // A missing or null member leaves the field as the new record has it, yet
                // OnLoadField still fires for it.
                if (found != record.end() && !found->is_null())
                    SetValue(Table, stored, *field, *found, number);
                if (Table.OnLoadField && !Table.EventsDisabled())
                    Table.OnLoadField(&Table, field->FieldNo(), field);
            }
        });
        if (!added)
            break;
    }
}

void TqelJsonFormat::SetValue(TqelCustomMemTable& Table, TqelRecord& Record, TField& Field, const json& Value,
                              std::size_t Number)
{
    // Every type mismatch raises, for example "Invalid JSON table (value of Key in record 3)."
    auto bad = [&]() { RaiseJson("value of " + Field.FieldName() + " in record " + std::to_string(Number)); };
    const auto record = static_cast<std::int64_t>(Number);
    std::string text;
    switch (ValueKindOf(Field.DataType())) {
    case TqelValueKind::Integer:
        // is_number_integer is true for unsigned values too, so this check is what refuses
        // 9223372036854775808 before get<int64_t> could wrap it.
        if (Value.is_number_unsigned() && Value.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))
            bad();
        if (!Value.is_number_integer())
            bad();
        Field.SetAsLargeInt(Value.get<std::int64_t>());
        break;
    case TqelValueKind::Float: {
        double value = 0;
        // is_number also admits integers, so 3 loads as 3.0.
        if (Value.is_number())
            value = Value.get<double>();
        else if (!ParseNonFinite(Value, value))
            bad();
        Field.SetAsFloat(value);
        break;
    }
    case TqelValueKind::DateTime:
        if (!Value.is_number())
            bad();
        Field.SetAsDateTime(Value.get<double>());
        break;
    case TqelValueKind::Currency:
        if (!Value.is_number())
            bad();
        Field.SetAsCurrency(rtl::Currency::FromDouble(Value.get<double>()));
        break;
    case TqelValueKind::Boolean:
        if (!Value.is_boolean())
            bad();
        Field.SetAsBoolean(Value.get<bool>());
        break;
    case TqelValueKind::Bytes:
        if (!Value.is_string())
            bad();
        LoadBytes(Field, DecodeBase64(Value.get_ref<const std::string&>()), record, TruncateLongValues());
        break;
    case TqelValueKind::Blob: {
        // Text blobs and wide memos take a plain string or the base64 wrapper, while binary blobs
        // take only a base64 string.
        if (IsTextBlob(Field.DataType()) || Field.DataType() == ftWideMemo) {
            if (!TextValue(Value, text))
                bad();
        } else if (Value.is_string()) {
            const std::vector<std::uint8_t> bytes = DecodeBase64(Value.get_ref<const std::string&>());
            text.assign(bytes.begin(), bytes.end());
        } else {
            bad();
        }
        // Stored as UTF-16 bytes, two per unit: "hé" is 2 units and 4 bytes.
        if (Field.DataType() == ftWideMemo) {
            const std::u16string wide = rtl::Utf8ToUtf16(text);
            SetBlobBytes(Table, Record, Field, reinterpret_cast<const std::uint8_t*>(wide.data()), wide.size() * 2);
        } else {
            SetBlobBytes(Table, Record, Field, reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
        }
        break;
    }
    case TqelValueKind::TimeStamp:
        if (!Value.is_string())
            bad();
        Field.SetAsSQLTimeStamp(ParseTimeStamp(Value.get_ref<const std::string&>()));
        break;
    case TqelValueKind::WideText:
        if (!Value.is_string())
            bad();
        // No length check happens here; LoadWideText measures the size in UTF-16 units.
        LoadWideText(Field, rtl::Utf8ToUtf16(Value.get_ref<const std::string&>()), record, TruncateLongValues());
        break;
    case TqelValueKind::Text:
        if (!TextValue(Value, text))
            bad();
        // LoadText refuses a text that is too long or holds a zero character, unless
        // TruncateLongValues cuts it at a whole character.
        LoadText(Field, text, record, TruncateLongValues());
        break;
    case TqelValueKind::Decimal:
        if (!Value.is_string())
            bad();
        // Expects the '.'-separated text DecimalText writes, whatever the locale.
        LoadDecimal(Field, Value.get_ref<const std::string&>());
        break;
    // Object fields carry no value of their own.
    case TqelValueKind::None:
        break;
    }
}

} // namespace lark::engine
