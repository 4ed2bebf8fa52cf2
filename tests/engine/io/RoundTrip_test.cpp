// Every value a table stores, at the edges of its type, out and back through
// each way a table leaves memory: the binary, CSV and JSON formats, CommaText
// and the "Data" of a stored form. Each comes back equal. The same cases run
// again under a German locale (decimal comma, dates day first), where the
// locale is installed.

#include "engine/io/formats/BinaryFormat.h"
#include "engine/io/formats/CsvFormat.h"
#include "engine/io/formats/JsonFormat.h"
#include "engine/io/formats/Registration.h"
#include "platform/db/Bcd.h"
#include "platform/db/Registration.h"
#include "platform/rtl/FormText.h"
#include "platform/rtl/Properties.h"

#include "IoFixture.h"

#include <cfloat>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <locale.h>

namespace lark::engine::test {
namespace {

using db::TField;

// One column of the edge table. Size goes unchanged as the third argument of FieldDefs().Add. The
// list gives a width only for text, GUID, byte-array and BCD types, and 0 everywhere else.
struct TEdgeField {
    const char* Name;
    db::TFieldType Type;
    int Size;
};

// Every type a table stores values of (object fields carry none of their own).
const std::vector<TEdgeField> kFields = {
    {"Str", db::ftString, 24},       {"Char", db::ftFixedChar, 8},    {"Guid", db::ftGuid, 38},
    {"Wide", db::ftWideString, 8},   {"WideChar", db::ftFixedWideChar, 4},
    {"Small", db::ftSmallint, 0},    {"Int", db::ftInteger, 0},       {"Word", db::ftWord, 0},
    {"AutoInc", db::ftAutoInc, 0},   {"Large", db::ftLargeint, 0},    {"LongWord", db::ftLongWord, 0},
    {"Short", db::ftShortint, 0},    {"Byte", db::ftByte, 0},         {"Bool", db::ftBoolean, 0},
    {"Float", db::ftFloat, 0},       {"Single", db::ftSingle, 0},     {"Ext", db::ftExtended, 0},
    {"Money", db::ftCurrency, 0},    {"Bcd", db::ftBCD, 4},           {"FmtBcd", db::ftFMTBcd, 20},
    {"Day", db::ftDate, 0},          {"Clock", db::ftTime, 0},        {"Moment", db::ftDateTime, 0},
    {"Stamp", db::ftTimeStamp, 0},   {"Fixed", db::ftBytes, 4},       {"Var", db::ftVarBytes, 6},
    {"Blob", db::ftBlob, 0},         {"Graphic", db::ftGraphic, 0},   {"Memo", db::ftMemo, 0},
    {"FmtMemo", db::ftFmtMemo, 0},   {"WideMemo", db::ftWideMemo, 0},
};

// A record's values by field name; a field left out stays null.
using TSetter = std::function<void(TField&)>;
using TEdgeRecord = std::vector<std::pair<const char*, TSetter>>;

// Each helper copies its value into a lambda that writes it through one typed setter. A record can
// then be described before any table exists and applied later by FillEdgeRecords. The setter is
// chosen by the helper, not by the field's type.
TSetter Text(std::string Value)
{
    return [Value](TField& f) { f.SetAsString(Value); };
}
TSetter Wide(std::u16string Value)
{
    return [Value](TField& f) { f.SetAsWideString(Value); };
}
// Every integer field, from Byte up to Large, is set through SetAsLargeInt. The extremes therefore
// test the table's own narrowing into each smaller type.
TSetter Int(std::int64_t Value)
{
    return [Value](TField& f) { f.SetAsLargeInt(Value); };
}
TSetter Flag(bool Value)
{
    return [Value](TField& f) { f.SetAsBoolean(Value); };
}
TSetter Real(double Value)
{
    return [Value](TField& f) { f.SetAsFloat(Value); };
}
// Scaled is handed straight to rtl::Currency. The extremes used, ±9007199254740991, equal
// ±(2^53−1), the largest integers a double holds exactly. That matters because ExactValue reads
// currency back through AsFloat.
TSetter Money(std::int64_t Scaled)
{
    return [Scaled](TField& f) { f.SetAsCurrency(rtl::Currency{Scaled}); };
}
TSetter Bytes(std::vector<std::uint8_t> Value)
{
    return [Value](TField& f) { f.SetAsBytes(Value); };
}
TSetter Moment(int Year, int Month, int Day, int Hour, int Minute, int Second, int MSec)
{
    // Date and time are encoded apart and then joined. For a day before 1899-12-30 the date part
    // is negative, so the time is subtracted and the fraction moves the value further from zero.
    // For 1850-07-14 13:45:10.250 the time is 49510.25 s / 86400 ≈ 0.573, taken off the negative
    // day count. Clock values use 1899-12-30, whose date part is 0, so only the fraction remains.
    return [=](TField& f) {
        const rtl::TDateTime date = rtl::EncodeDate(Year, Month, Day);
        const rtl::TDateTime time = rtl::EncodeTime(Hour, Minute, Second, MSec);
        f.SetAsDateTime(date < 0 ? date - time : date + time);
    };
}
TSetter Stamp(db::TSQLTimeStamp Value)
{
    return [Value](TField& f) { f.SetAsSQLTimeStamp(Value); };
}

const std::string kNotUtf8 = "caf\xE9 \xFF\xFE";
const std::string kFullUtf8 = "Grüße aus Köln €漢"; // exactly the field's 24 bytes

// Builds a fresh list on each call. Each inner list is one record, applied in order, and any field
// a record does not name stays null. The 70000-character memo ends in CR LF, a comma and quotes,
// so line and field separators occur inside a value.
std::vector<TEdgeRecord> EdgeRecords()
{
    const std::string longMemo = std::string(70000, 'm') + "\r\n,\"end\"";
    return {
        // The lowest of each type.
        {{"Str", Text("")},
         {"Char", Text("")},
         {"Guid", Text("{00000000-0000-0000-0000-000000000000}")},
         {"Wide", Wide(u"")},
         {"Small", Int(-32768)},
         {"Int", Int(INT32_MIN)},
         {"Word", Int(0)},
         {"Large", Int(INT64_MIN)},
         {"LongWord", Int(0)},
         {"Short", Int(-128)},
         {"Byte", Int(0)},
         {"Bool", Flag(false)},
         {"Float", Real(-DBL_MAX)},
         {"Single", Real(-FLT_MAX)},
         {"Ext", Real(-DBL_MAX)},
         {"Money", Money(-9007199254740991)},
         {"Bcd", [](TField& f) { f.SetAsBCD(db::StrToBcd("-922337203685477.5807")); }},
         {"FmtBcd", [](TField& f) { f.SetAsBCD(db::StrToBcd("-999999999999.12345678901234567890")); }},
         {"Day", Moment(1, 1, 1, 0, 0, 0, 0)},
         {"Clock", Moment(1899, 12, 30, 0, 0, 0, 0)},
         {"Moment", Moment(1, 1, 1, 0, 0, 0, 1)},
         {"Stamp", Stamp({1, 1, 1, 0, 0, 0, 0})},
         {"Fixed", Bytes({0, 0, 0, 0})},
         {"Var", Bytes({})},
         {"Blob", Bytes({})},
         {"Memo", Text("")},
         {"WideMemo", Wide(u"")}},
        // The highest, and texts filling their fields.
        {{"Str", Text(kFullUtf8)},
         {"Char", Text("12345678")},
         {"Guid", Text("{FFFFFFFF-ffff-FFFF-ffff-FFFFFFFFFFFF}")},
         {"Wide", Wide(u"Ωμέγα漢字!")},
         {"WideChar", Wide(u"ÿ€漢z")},
         {"Small", Int(32767)},
         {"Int", Int(INT32_MAX)},
         {"Word", Int(65535)},
         {"Large", Int(INT64_MAX)},
         {"LongWord", Int(UINT32_MAX)},
         {"Short", Int(127)},
         {"Byte", Int(255)},
         {"Bool", Flag(true)},
         {"Float", Real(DBL_MAX)},
         {"Single", Real(FLT_MAX)},
         {"Ext", Real(DBL_MAX)},
         {"Money", Money(9007199254740991)},
         {"Bcd", [](TField& f) { f.SetAsBCD(db::StrToBcd("922337203685477.5807")); }},
         {"FmtBcd", [](TField& f) { f.SetAsBCD(db::StrToBcd("999999999999.12345678901234567890")); }},
         {"Day", Moment(9999, 12, 31, 0, 0, 0, 0)},
         {"Clock", Moment(1899, 12, 30, 23, 59, 59, 999)},
         {"Moment", Moment(9999, 12, 31, 23, 59, 59, 999)},
         {"Stamp", Stamp({9999, 12, 31, 23, 59, 59, 999})},
         {"Fixed", Bytes({0xFF, 0, 0xFF, 0})},
         {"Var", Bytes({0, 1, 2, 0xFD, 0xFE, 0xFF})},
         {"Blob", Bytes({0, 0xFF, '\r', '\n', ',', '"', 0})},
         {"Graphic", Bytes({0x89, 'P', 'N', 'G'})},
         {"Memo", Text(longMemo)},
         {"FmtMemo", Text("{\\rtf1 ü}")},
         {"WideMemo", Wide(u"ü\r\n漢字 \U0001F600")}},
        // Zeros of both signs, the smallest reals, and text that is not UTF-8.
        {{"Str", Text(kNotUtf8)},
         {"Char", Text("  lead")},
         {"Wide", Wide(u" ")},
         {"Float", Real(-0.0)},
         {"Single", Real(std::numeric_limits<float>::denorm_min())},
         {"Ext", Real(std::numeric_limits<double>::denorm_min())},
         {"Money", Money(-1)},
         {"Bcd", [](TField& f) { f.SetAsBCD(db::StrToBcd("-0.0001")); }},
         {"FmtBcd", [](TField& f) { f.SetAsBCD(db::StrToBcd("0.00000000000000000001")); }},
         {"Day", Moment(1899, 12, 29, 0, 0, 0, 0)},
         {"Clock", Moment(1899, 12, 30, 0, 0, 0, 1)},
         {"Moment", Moment(1850, 7, 14, 13, 45, 10, 250)},
         {"Stamp", Stamp({1899, 12, 31, 12, 0, 0, 1})},
         {"Memo", Text(kNotUtf8 + "\n")},
         {"FmtMemo", Text(std::string("nul\0inside", 10))}},
        {{"Float", Real(0.0)}, {"Single", Real(-0.0f)}, {"Ext", Real(DBL_MIN)}, {"Money", Money(0)}},
        {{"Float", Real(std::numeric_limits<double>::quiet_NaN())},
         {"Single", Real(std::numeric_limits<double>::infinity())},
         {"Ext", Real(-std::numeric_limits<double>::infinity())}},
        // All null.
        {},
    };
}

// The stored value exactly, whatever the type: reals by their bits.
std::string ExactValue(TField& Field)
{
    // Null is tested first, so a null field and an empty or zero value give different strings.
    if (Field.IsNull())
        return "<null>";
    switch (ValueKindOf(Field.DataType())) {
    case TqelValueKind::Float:
    case TqelValueKind::Currency:
    // Float, currency and date-time are compared by the 64 bits of the double from AsFloat, not by
    // ==. So -0.0 (bits 9223372036854775808) differs from 0.0 (bits 0), and a NaN matches itself.
    // memcpy copies the bits without aliasing the double.
    case TqelValueKind::DateTime: {
        const double value = Field.AsFloat();
        std::uint64_t bits = 0;
        std::memcpy(&bits, &value, sizeof bits);
        return "f:" + std::to_string(bits);
    }
    // Each char16_t is two bytes, hence size() * 2. Base64 turns the raw code units, including any
    // unpaired ones, into text that compares and prints.
    case TqelValueKind::WideText: {
        const std::u16string text = Field.AsWideString();
        return "w:" + EncodeBase64(reinterpret_cast<const std::uint8_t*>(text.data()), text.size() * 2);
    }
    case TqelValueKind::Decimal:
        return "d:" + db::BcdToStr(Field.AsBCD());
    // Every part of the timestamp is written out, including Fractions, so a change in any single
    // part shows.
    case TqelValueKind::TimeStamp: {
        const db::TSQLTimeStamp s = Field.AsSQLTimeStamp();
        return "t:" + std::to_string(s.Year) + "-" + std::to_string(s.Month) + "-" + std::to_string(s.Day) + " " +
               std::to_string(s.Hour) + ":" + std::to_string(s.Minute) + ":" + std::to_string(s.Second) + "." +
               std::to_string(s.Fractions);
    }
    // Text is taken as raw bytes. Bytes that are not UTF-8, and the embedded NUL of record 3's
    // FmtMemo, take part in the comparison.
    case TqelValueKind::Text: {
        const std::string text = Field.AsString();
        return "s:" + EncodeBase64(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    }
    case TqelValueKind::Bytes:
    case TqelValueKind::Blob: {
        const std::vector<std::uint8_t> bytes = Field.AsBytes();
        return "b:" + EncodeBase64(bytes.data(), bytes.size());
    }
    // Every other kind is compared by its AsString text.
    default:
        return Field.AsString();
    }
}

void DefineEdgeFields(TqelCustomMemTable& Table)
{
    // Fields are added in kFields order, the same order ExactRecords reads them in.
    for (const TEdgeField& field : kFields)
        Table.FieldDefs().Add(field.Name, field.Type, field.Size);
}

void FillEdgeRecords(TqelCustomMemTable& Table)
{
    // Append starts a new record, the named setters fill it, and Post stores it. The last record
    // names nothing, so it is posted with every field null.
    for (const TEdgeRecord& record : EdgeRecords()) {
        Table.Append();
        for (const auto& [name, set] : record)
            set(*Table.FieldByName(name));
        Table.Post();
    }
}

// Per record, "Field=value" for every field; long values as their size and
// a hash, so that a difference reads in one line.
std::vector<std::vector<std::string>> ExactRecords(TqelCustomMemTable& Table)
{
    std::vector<std::vector<std::string>> records;
    for (Table.First(); !Table.Eof(); Table.Next()) {
        // emplace_back returns a reference to the new inner vector (C++17), which this record's
        // entries are pushed into.
        std::vector<std::string>& values = records.emplace_back();
        for (const TEdgeField& field : kFields) {
            std::string value = ExactValue(*Table.FieldByName(field.Name));
            // Values over 100 characters, such as the 70000-character memo, are cut to size and
            // hash. Both sides are hashed in the same process, so equal strings give equal hashes.
            if (value.size() > 100)
                value = std::to_string(value.size()) + " bytes, hash " + std::to_string(std::hash<std::string>{}(value));
            values.push_back(std::string(field.Name) + "=" + value);
        }
    }
    return records;
}

void ExpectSameValues(const std::vector<std::vector<std::string>>& Expected,
                      const std::vector<std::vector<std::string>>& Actual)
{
    // ASSERT ends the test on a count mismatch before Actual[r] could be read past its end. The
    // inner loop relies on ExactRecords giving every record one entry per kFields entry.
    ASSERT_EQ(Expected.size(), Actual.size());
    for (std::size_t r = 0; r < Expected.size(); ++r)
        for (std::size_t f = 0; f < Expected[r].size(); ++f)
            EXPECT_EQ(Expected[r][f], Actual[r][f]) << "record " << r + 1;
}

// ClassName returns the same name RegisterFormClasses registers for this class, so the written
// form names a class the registry can create.
class DataForm : public rtl::TComponent {
public:
    using rtl::TComponent::TComponent;
    std::string ClassName() const override { return "TRoundTripForm"; }
};

void RegisterFormClasses()
{
    // The function-local static is initialized once per process. The registrations run on the
    // first call only, however many tests call this.
    static const bool registered = [] {
        db::RegisterDataAccessClasses();
        RegisterMemTableClass();
        RegisterStreamFormatClasses();
        rtl::RegisterClass<DataForm>("TRoundTripForm", "TComponent");
        return true;
    }();
    (void)registered;
}

class RoundTrip : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Under LC_ALL=de_DE.UTF-8 the cases mean something only where that
        // locale exists.
        const char* requested = std::getenv("LC_ALL");
        // Only a non-empty LC_ALL is probed. newlocale builds a locale object without switching
        // the process to it, and it is freed at once because only its existence matters.
        // GTEST_SKIP returns from SetUp, so freelocale is never reached with null.
        if (requested != nullptr && *requested != '\0') {
            locale_t locale = newlocale(LC_ALL_MASK, requested, nullptr);
            if (locale == nullptr)
                GTEST_SKIP() << "locale " << requested << " is not installed (de_DE.UTF-8 comes from "
                             << "localedef -i de_DE -f UTF-8 de_DE.UTF-8)";
            freelocale(locale);
        }
        // The source is filled and its exact values captured before each test body. Every path is
        // then compared against the same expected rows.
        DefineEdgeFields(source);
        source.Open();
        FillEdgeRecords(source);
        expected = ExactRecords(source);
    }

    // An open table with the same fields and no records.
    void OpenLikeSource(TqelCustomMemTable& Table)
    {
        // Fields are defined before Open, the same as the source's, so a load fills existing
        // columns rather than defining them.
        DefineEdgeFields(Table);
        Table.Open();
    }

    // Into a closed table, which takes the stored definitions.
    void IntoClosedTable(TqelCustomStreamFormat& Format)
    {
        rtl::TMemoryStream stream;
        source.SaveToStreamViaFormat(stream, &Format);
        // This table has no FieldDefs and is not opened, so its columns come only from what the
        // format stored in the stream.
        TqelMemTable closed;
        closed.LoadFromStreamViaFormat(stream, &Format);
        ExpectSameValues(expected, ExactRecords(closed));
    }

    void ThroughStream(TqelCustomStreamFormat& Format)
    {
        rtl::TMemoryStream stream;
        source.SaveToStreamViaFormat(stream, &Format);
        // The copy is opened with matching fields first, so this path checks values and not the
        // definitions the format writes.
        TqelMemTable copy;
        OpenLikeSource(copy);
        copy.LoadFromStreamViaFormat(stream, &Format);
        ExpectSameValues(expected, ExactRecords(copy));
    }

    TqelMemTable source;
    std::vector<std::vector<std::string>> expected;
};

TEST_F(RoundTrip, BinaryFormat)
{
    TqelBinaryFormat format;
    ThroughStream(format);
    IntoClosedTable(format);
}

TEST_F(RoundTrip, CsvFormat)
{
    TqelCsvFormat format;
    // CSV runs only the path into an already-open table.
    ThroughStream(format);
}

TEST_F(RoundTrip, JsonFormat)
{
    TqelJsonFormat format;
    ThroughStream(format);
    IntoClosedTable(format);
}

TEST_F(RoundTrip, CommaText)
{
    TqelMemTable copy;
    OpenLikeSource(copy);
    // The whole table travels as one string from CommaText into an open copy with the same fields.
    copy.SetCommaText(source.CommaText());
    ExpectSameValues(expected, ExactRecords(copy));
}

TEST_F(RoundTrip, StoredFormData)
{
    RegisterFormClasses();
    std::string text;
    {
        DataForm form;
        form.SetName("Form1");
        auto* format = new TqelBinaryFormat(&form);
        format->SetName("Format1");
        auto* table = new TqelMemTable(&form);
        table->SetName("Table1");
        DefineEdgeFields(*table);
        // The format and the store-on-form setting are given before Open and before filling, the
        // same order the table is built in.
        table->SetFormFormat(format);
        table->SetStoreDataOnForm(true);
        table->Open();
        FillEdgeRecords(*table);
        text = rtl::WriteForm(form);
    }
    DataForm form;
    rtl::ReadForm(form, text);
    auto* table = dynamic_cast<TqelMemTable*>(form.FindComponent("Table1"));
    ASSERT_NE(table, nullptr);
    // The read must recreate Table1 already open with its records. Active is asserted before the
    // values are read.
    ASSERT_TRUE(table->Active());
    ExpectSameValues(expected, ExactRecords(*table));
}

} // namespace
} // namespace lark::engine::test
