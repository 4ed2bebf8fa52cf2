// The rule every format loads by: a value longer than its field is refused
// with an error naming the field and the record, and the load adds nothing,
// unless truncation was asked for.

#include "engine/io/formats/BinaryFormat.h"
#include "engine/io/formats/CsvFormat.h"
#include "engine/io/formats/JsonFormat.h"

#include "IoFixture.h"

#include <functional>

namespace lark::engine::test {
namespace {

using TMakeFormat = std::function<std::unique_ptr<TqelCustomStreamFormat>()>;

// Name becomes the suffix of each instantiated test's name through the generator passed to
// INSTANTIATE_TEST_SUITE_P. Make is called once per test, so every test works on a fresh format.
struct TFormatCase {
    const char* Name;
    TMakeFormat Make;
};

// One case of a value that fits the field it is saved from but not the narrower field it is loaded
// into. Truncated is the value expected once the load cuts it. The ftVarBytes case is checked
// against a literal instead of this value.
struct TLongValue {
    const char* Field;
    db::TFieldType Type;
    int WideSize;   // the size the value was written with
    int NarrowSize; // the size of the field that loads it
    rtl::Variant Value;
    rtl::Variant Truncated;
};

// Every case is saved with size 20, so nothing is cut on the way out; only the load meets
// NarrowSize. For example, "abcdefgh" is 8 characters against a size of 6, so it becomes "abcdef".
// "abcdeü" is 7 bytes against 6, so it becomes "abcde", because the cut cannot split the two-byte
// character.
std::vector<TLongValue> LongValues()
{
    return {
        {"Name", db::ftString, 20, 6, rtl::Variant("abcdefgh"), rtl::Variant("abcdef")},
        // Cut at a whole character: "ü" takes two bytes.
        {"Name", db::ftString, 20, 6, rtl::Variant("abcdeü"), rtl::Variant("abcde")},
        {"Name", db::ftFixedChar, 20, 3, rtl::Variant("abcd"), rtl::Variant("abc")},
        {"Name", db::ftWideString, 20, 3, rtl::Variant(std::u16string(u"Ωμέγα")), rtl::Variant(std::u16string(u"Ωμέ"))},
        {"Name", db::ftVarBytes, 20, 2,
         rtl::Variant::ArrayOf({rtl::Variant(std::uint8_t{1}), rtl::Variant(std::uint8_t{2}), rtl::Variant(std::uint8_t{3})}),
         rtl::Variant::ArrayOf({rtl::Variant(std::uint8_t{1}), rtl::Variant(std::uint8_t{2})})},
    };
}

// The fixture is parameterised over the formats. Saved and Load use the same format object, so a
// setting made on it in a test applies to the save and to the load alike.
class LongValueRule : public ::testing::TestWithParam<TFormatCase> {
protected:
    // Two records saved with a wide field; the second holds the long value.
    std::string Saved(const TLongValue& value)
    {
        // The first record's Name is null, so only the second record can overflow; this is why the
        // expected error names record 2.
        TqelMemTable table;
        table.FieldDefs().Add("Key", db::ftInteger);
        table.FieldDefs().Add(value.Field, value.Type, value.WideSize);
        table.Open();
        table.AppendRecord({rtl::Variant(1), rtl::Variant::Null()});
        table.AppendRecord({rtl::Variant(2), value.Value});
        rtl::TMemoryStream stream;
        table.SaveToStreamViaFormat(stream, format.get());
        // Copies the whole stream, from Memory() for Size() bytes, into a string, so each case can
        // be loaded into a table of its own.
        return {reinterpret_cast<const char*>(stream.Memory()), static_cast<std::size_t>(stream.Size())};
    }

    void Load(TqelCustomMemTable& table, const std::string& bytes)
    {
        rtl::TMemoryStream stream;
        stream.WriteBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()));
        table.LoadFromStreamViaFormat(stream, format.get());
    }

    // The one record appended here is the baseline. A refused load must leave the count at 1, and
    // a full load must bring it to 1 + 2 = 3.
    void OpenNarrow(TqelCustomMemTable& table, const TLongValue& value)
    {
        table.FieldDefs().Add("Key", db::ftInteger);
        table.FieldDefs().Add(value.Field, value.Type, value.NarrowSize);
        table.Open();
        table.AppendRecord({rtl::Variant(0), rtl::Variant::Null()});
    }

    // gtest builds a fixture for each test, so this initializer gives each test its own format
    // instance from the parameter's factory.
    std::unique_ptr<TqelCustomStreamFormat> format = GetParam().Make();
};

TEST_P(LongValueRule, LongValueIsRefusedNamingFieldAndRecord)
{
    // Every case runs inside the same test, with a fresh narrow table each time.
    for (const TLongValue& value : LongValues()) {
        const std::string bytes = Saved(value);
        TqelMemTable table;
        OpenNarrow(table, value);
        try {
            Load(table, bytes);
            // ADD_FAILURE is used rather than FAIL so that the loop goes on to the remaining
            // cases.
            ADD_FAILURE() << "no error for " << FieldTypeIdentifier(value.Type);
        } catch (const EMemTableError& e) {
            // For the first case the expected message ends "longer than the field's size of 6.",
            // because NarrowSize is put into the text.
            EXPECT_EQ(e.Message(), "Value of field Name in record 2 is longer than the field's size of " +
                                       std::to_string(value.NarrowSize) + ".");
        }
        // The count is still 1: even record 1, which fits, is not kept when record 2 is refused.
        EXPECT_EQ(table.RecordCount(), 1);
    }
}

TEST_P(LongValueRule, TruncationWhenAskedFor)
{
    // This is set before any save, but the saves use the wide field, so only the loads can be cut.
    format->SetTruncateLongValues(true);
    for (const TLongValue& value : LongValues()) {
        const std::string bytes = Saved(value);
        TqelMemTable table;
        OpenNarrow(table, value);
        Load(table, bytes);
        // ASSERT rather than EXPECT, so that a short load stops the case before Last and
        // FieldByName read a record that is not there.
        ASSERT_EQ(table.RecordCount(), 3);
        // Last moves to the record loaded from the saved record 2, the one that was cut.
        table.Last();
        db::TField* field = table.FieldByName(value.Field);
        // Each kind of value is read through its own accessor. ftFixedChar falls into the string
        // branch, so "abcd" in a field of size 3 must read back as "abc".
        if (value.Type == db::ftWideString)
            EXPECT_EQ(field->AsWideString(), value.Truncated.AsWideString());
        else if (value.Type == db::ftVarBytes)
            EXPECT_EQ(field->AsBytes(), std::vector<std::uint8_t>({1, 2}));
        else
            EXPECT_EQ(field->AsString(), value.Truncated.AsString());
    }
}

TEST_P(LongValueRule, ValuesThatFitExactlyLoad)
{
    // The boundary case: "abcdefgh" is 8 characters and NarrowSize is 8, so a value exactly as
    // long as the field must load. Truncated is not used.
    const TLongValue exact{"Name", db::ftString, 20, 8, rtl::Variant("abcdefgh"), rtl::Variant()};
    TqelMemTable table;
    OpenNarrow(table, exact);
    Load(table, Saved(exact));
    table.Last();
    EXPECT_EQ(table.FieldByName("Name")->AsString(), "abcdefgh");
}

TEST_P(LongValueRule, TextIsMeasuredInTheLoadingFieldsOwnUnits)
{
    // Five characters: ten bytes of UTF-8, five UTF-16 units.
    const rtl::Variant omega(std::u16string(u"Ωμέγα"));
    // The size-0 NarrowSize fields are never read by Saved; only the type, the wide size and the
    // value matter here.
    const std::string wide = Saved({"Name", db::ftWideString, 20, 0, omega, rtl::Variant()});
    const std::string narrow = Saved({"Name", db::ftString, 20, 0, omega, rtl::Variant()});
    {
        TqelMemTable table;
        // Only the type and NarrowSize matter to OpenNarrow, so the zero WideSize and the empty
        // values are not used.
        OpenNarrow(table, {"Name", db::ftString, 0, 9, rtl::Variant(), rtl::Variant()});
        // The text saved from the wide field is 10 bytes of UTF-8, and 10 is more than 9, so the
        // load is refused.
        EXPECT_THROW(Load(table, wide), EMemTableError);
    }
    TqelMemTable bytes;
    // A size of 10 fits the 10 bytes exactly, so the same text loads whole.
    OpenNarrow(bytes, {"Name", db::ftString, 0, 10, rtl::Variant(), rtl::Variant()});
    Load(bytes, wide);
    bytes.Last();
    EXPECT_EQ(bytes.FieldByName("Name")->AsString(), "Ωμέγα");
    TqelMemTable units;
    // The text saved from the ftString field is loaded into a wide field, which counts 5 UTF-16
    // units against a size of 5, so it fits.
    OpenNarrow(units, {"Name", db::ftWideString, 0, 5, rtl::Variant(), rtl::Variant()});
    Load(units, narrow);
    units.Last();
    EXPECT_EQ(units.FieldByName("Name")->AsWideString(), u"Ωμέγα");
}

// Each test runs once per format, with the format's Name (Binary, Csv or Json) as the test-name
// suffix.
INSTANTIATE_TEST_SUITE_P(
    Formats, LongValueRule,
    ::testing::Values(TFormatCase{"Binary", [] { return std::make_unique<TqelBinaryFormat>(); }},
                      TFormatCase{"Csv", [] { return std::make_unique<TqelCsvFormat>(); }},
                      TFormatCase{"Json", [] { return std::make_unique<TqelJsonFormat>(); }}),
    [](const auto& info) { return std::string(info.param.Name); });

} // namespace
} // namespace lark::engine::test
