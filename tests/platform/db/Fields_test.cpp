/*
 * Checks how database fields turn values into record-buffer bytes and back, using a VectorDataSet
 * as the storage. Most tests build a OneField fixture, which opens a dataset with a single field
 * and appends a record so the field can be written. Each test sets a value through one accessor
 * and reads it back through others. Table-driven tests loop over case arrays under SCOPED_TRACE,
 * so a failure names its row. The remaining tests cover nulls, validation events, blob streams,
 * field naming and positions, and the 80-bit extended conversion.
 */
#include "platform/db/DB.h"
#include "platform/rtl/Streams.h"
#include "platform/rtl/SysUtils.h"
#include "tests/platform/db/VectorDataSet.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

namespace lark::db {
namespace {

using testing::VectorDataSet;
using Bytes = std::vector<std::uint8_t>;

// An open dataset named "D" with one field "F" of the given type, and one
// record being appended.
class OneField {
public:
    OneField(TFieldType type, int size)
    {
        data.SetName("D");
        data.FieldDefs().Add("F", type, size);
        data.Open();
        // The field is looked up only after Open, because InternalOpen creates and binds the
        // fields; before that, FieldByName has nothing to return.
        field = data.FieldByName("F");
        // Append puts the dataset in insert state, so StateBuffer returns the active buffer and
        // the setters have a record image to write into.
        data.Append();
    }
    Bytes Raw() const
    {
        // The buffer is pre-filled with 0xCC, so any byte GetData leaves unwritten shows up in the
        // comparison instead of looking like zero.
        Bytes bytes(static_cast<std::size_t>(field->DataSize()), 0xCC);
        // A null field makes GetData return false, and Raw then returns an empty vector, which no
        // non-empty expected row can match.
        if (!field->GetData(TValueBuffer(bytes.data(), bytes.size())))
            bytes.clear();
        return bytes;
    }

    VectorDataSet data;
    TField* field = nullptr;
};

Bytes Concat(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

rtl::TDateTime Jan1st2000()
{
    return rtl::EncodeDate(2000, 1, 1);
}

struct ValueCase {
    const char* name;
    TFieldType type;
    int size;
    rtl::Variant input;
    Bytes stored;      // the record-buffer form
    const char* text;  // AsString; nullptr: locale-dependent, not checked here
    rtl::TVarType kind; // VarType of AsVariant
    const char* className;
    bool exact = true; // the value reads back unchanged
};

// One row per field type: the value written, the bytes the dataset receives,
// and what reads back after posting.
TEST(FieldValues, EachTypeStoresItsRecordBufferForm)
{
    // Each row's stored bytes fix both the layout and DataSize. The integer row shows
    // little-endian order: 0x01020304 is stored as 4,3,2,1. Shortint and byte take four bytes,
    // boolean takes two, extended takes ten, and the BCD row totals 2+13+2+17 = 34 bytes. For the
    // size-5 string, the six input bytes keep 'h', the two-byte character and "ll" (five bytes),
    // then a zero. With size 2, the two-byte character no longer fits after 'h', so only 'h' is
    // kept.
    const ValueCase cases[] = {
        {"string cut at a character", ftString, 5, rtl::Variant("h\xC3\xA9llo"), {'h', 0xC3, 0xA9, 'l', 'l', 0},
         "h\xC3\xA9ll", rtl::varString, "TStringField", false},
        {"string never splits a character", ftString, 2, rtl::Variant("h\xC3\xA9"), {'h', 0, 0}, "h",
         rtl::varString, "TStringField", false},
        {"fixed char", ftFixedChar, 3, rtl::Variant("ab"), {'a', 'b', 0, 0}, "ab", rtl::varString, "TStringField"},
        {"guid", ftGuid, 38, rtl::Variant("{00112233-4455-6677-8899-AABBCCDDEEFF}"),
         Concat({Bytes{'{', '0', '0', '1', '1', '2', '2', '3', '3', '-', '4', '4', '5', '5', '-', '6', '6', '7', '7',
                       '-', '8', '8', '9', '9', '-', 'A', 'A', 'B', 'B', 'C', 'C', 'D', 'D', 'E', 'E', 'F', 'F', '}'},
                 Bytes{0}}),
         "{00112233-4455-6677-8899-AABBCCDDEEFF}", rtl::varString, "TGuidField"},
        {"wide string cut", ftWideString, 3, rtl::Variant(std::u16string(u"a\u00F1b\u20AC")),
         {'a', 0, 0xF1, 0, 'b', 0, 0, 0, 0, 0}, "a\xC3\xB1" "b", rtl::varOleStr, "TWideStringField", false},
        {"smallint", ftSmallint, 0, rtl::Variant(std::int32_t{-2}), {0xFE, 0xFF}, "-2", rtl::varSmallint,
         "TSmallintField"},
        {"word", ftWord, 0, rtl::Variant(std::int32_t{65535}), {0xFF, 0xFF}, "65535", rtl::varInteger, "TWordField"},
        {"integer", ftInteger, 0, rtl::Variant(std::int32_t{0x01020304}), {4, 3, 2, 1}, "16909060", rtl::varInteger,
         "TIntegerField"},
        {"shortint in 32 bits", ftShortint, 0, rtl::Variant(std::int32_t{-5}), {0xFB, 0xFF, 0xFF, 0xFF}, "-5",
         rtl::varInteger, "TShortintField"},
        {"byte in 32 bits", ftByte, 0, rtl::Variant(std::int32_t{200}), {200, 0, 0, 0}, "200", rtl::varInteger,
         "TByteField"},
        {"autoinc", ftAutoInc, 0, rtl::Variant(std::int32_t{7}), {7, 0, 0, 0}, "7", rtl::varInteger, "TAutoIncField"},
        {"longword", ftLongWord, 0, rtl::Variant(std::int64_t{4000000000}), {0x00, 0x28, 0x6B, 0xEE}, "4000000000",
         rtl::varLongWord, "TLongWordField"},
        {"largeint", ftLargeint, 0, rtl::Variant(std::int64_t{1} << 40), {0, 0, 0, 0, 0, 1, 0, 0}, "1099511627776",
         rtl::varInt64, "TLargeintField"},
        {"boolean", ftBoolean, 0, rtl::Variant(true), {1, 0}, "True", rtl::varBoolean, "TBooleanField"},
        {"float", ftFloat, 0, rtl::Variant(1.5), {0, 0, 0, 0, 0, 0, 0xF8, 0x3F}, "1.5", rtl::varDouble,
         "TFloatField"},
        {"currency as double", ftCurrency, 0, rtl::Variant(2.5), {0, 0, 0, 0, 0, 0, 0x04, 0x40}, "2.5",
         rtl::varCurrency, "TCurrencyField"},
        {"single as double", ftSingle, 0, rtl::Variant(0.25), {0, 0, 0, 0, 0, 0, 0xD0, 0x3F}, "0.25",
         rtl::varDouble, "TSingleField"},
        {"extended", ftExtended, 0, rtl::Variant(1.0), {0, 0, 0, 0, 0, 0, 0, 0x80, 0xFF, 0x3F}, "1",
         rtl::varDouble, "TExtendedField"},
        {"bcd precision 32 scale 4", ftBCD, 4, rtl::Variant(rtl::Currency{123400}),
         Concat({Bytes{32, 4}, Bytes(13, 0), Bytes{0x12, 0x34}, Bytes(17, 0)}), "12.34", rtl::varCurrency,
         "TBCDField"},
        {"date as day number", ftDate, 0, rtl::Variant::FromDateTime(Jan1st2000()), {0x08, 0x24, 0x0B, 0x00},
         nullptr, rtl::varDate, "TDateField"},
        {"time as milliseconds", ftTime, 0, rtl::Variant::FromDateTime(0.5), {0x00, 0x2E, 0x93, 0x02}, nullptr,
         rtl::varDate, "TTimeField"},
        {"date-time as milliseconds", ftDateTime, 0, rtl::Variant::FromDateTime(Jan1st2000() + 0.5),
         {0x00, 0x00, 0x07, 0x5B, 0xC2, 0xAF, 0xCC, 0x42}, nullptr, rtl::varDate, "TDateTimeField"},
        {"time stamp", ftTimeStamp, 0,
         rtl::Variant::FromDateTime(rtl::EncodeDate(2000, 1, 2) + rtl::EncodeTime(3, 4, 5, 0)),
         {0xD0, 0x07, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 0, 0, 0, 0}, nullptr, rtl::varDate, "TSQLTimeStampField"},
        {"bytes padded", ftBytes, 4, rtl::Variant::ArrayOf({rtl::Variant(1), rtl::Variant(2)}), {1, 2, 0, 0},
         nullptr, static_cast<rtl::TVarType>(rtl::varArray | rtl::varVariant), "TBytesField"},
        {"var bytes cut", ftVarBytes, 4,
         rtl::Variant::ArrayOf({rtl::Variant(1), rtl::Variant(2), rtl::Variant(3), rtl::Variant(4), rtl::Variant(5)}),
         {4, 0, 1, 2, 3, 4}, nullptr, static_cast<rtl::TVarType>(rtl::varArray | rtl::varVariant), "TVarBytesField"},
    };
    for (const ValueCase& c : cases) {
        SCOPED_TRACE(c.name);
        OneField one(c.type, c.size);
        EXPECT_EQ(one.field->ClassName(), c.className);
        EXPECT_EQ(one.field->DataType(), c.type);
        // DataSize is checked against the row's byte count before any write, so a wrong slot size
        // is reported on its own and not only as a byte mismatch.
        EXPECT_EQ(one.field->DataSize(), static_cast<int>(c.stored.size()));
        one.field->SetAsVariant(c.input);
        // The bytes are checked while the record is still in the insert buffer.
        EXPECT_EQ(one.Raw(), c.stored);
        one.data.Post();
        // The same bytes must come back after Post, once GetRecord has refilled the buffer from
        // the stored record.
        EXPECT_EQ(one.Raw(), c.stored);
        if (c.text != nullptr) {
            EXPECT_EQ(one.field->AsString(), c.text);
        }
        const rtl::Variant back = one.field->AsVariant();
        EXPECT_EQ(back.VarType(), c.kind);
        // Rows marked not exact (the shortened strings) and array results are checked only for
        // their VarType.
        if (c.exact && !back.IsArray()) {
            EXPECT_EQ(rtl::Variant::Compare(back, c.input), rtl::TVariantRelationship::vrEqual);
        }
    }
}

TEST(FieldValues, DatesReadBackAsTheValueWritten)
{
    const rtl::TDateTime day = rtl::EncodeDate(2020, 6, 30);
    const rtl::TDateTime time = rtl::EncodeTime(13, 14, 15, 16);
    const rtl::TDateTime old = rtl::EncodeDate(1850, 6, 30); // before day 0: a negative day count
    const struct {
        TFieldType type;
        rtl::TDateTime written;
        rtl::TDateTime expected;
    } cases[] = {
        {ftDateTime, day + time, day + time}, {ftDateTime, old, old},  {ftDate, day + time, day},
        {ftDate, old, old},                   {ftTime, day + time, time}, {ftTimeStamp, day + time, day + time},
        {ftTimeStamp, old, old},
    };
    // For a date field, only the day survives. For a time field, only the time of day survives.
    // Dates before day 0 must come back as written in every type that keeps the day.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(FieldTypeName(c.type)) + " " + std::to_string(c.written));
        OneField one(c.type, 0);
        one.field->SetAsDateTime(c.written);
        // A tolerance of 1e-8 of a day, about 0.86 ms, allows for storage in whole days or
        // milliseconds.
        EXPECT_NEAR(one.field->AsDateTime(), c.expected, 1e-8);
        // The text round trip requires that AsString parses back to the same text, without fixing
        // the locale's date format.
        const std::string text = one.field->AsString();
        one.field->SetAsString(text);
        EXPECT_EQ(one.field->AsString(), text);
    }
}

TEST(FieldValues, TextConvertsByTheFieldsRules)
{
    const struct {
        TFieldType type;
        const char* in;
        const char* out;
    } cases[] = {
        {ftInteger, " 42 ", "42"},
        {ftWord, "$FF", "255"},
        {ftLargeint, "-9223372036854775808", "-9223372036854775808"},
        {ftFloat, "1.25", "1.25"},
        {ftBoolean, "t", "True"},
        {ftBoolean, "FALSE", "False"},
        {ftBCD, "-0.5", "-0.5"},
        {ftFMTBcd, "123456789012345678901234.5678", "123456789012345678901234.5678"},
        {ftString, "", ""},
    };
    // The rows show trimmed spaces, hex with '$', the lowest 64-bit value, and boolean text that
    // is abbreviated or in any case coming back as "True"/"False".
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(FieldTypeName(c.type)) + " " + c.in);
        // Size 4 gives the string field four characters and the BCD kinds a scale of 4, as in the
        // first test's BCD row. Other types take 0.
        OneField one(c.type, c.type == ftString || c.type == ftBCD || c.type == ftFMTBcd ? 4 : 0);
        one.field->SetAsString(c.in);
        EXPECT_EQ(one.field->AsString(), c.out);
    }
}

TEST(FieldValues, BadValuesAndAccessAreRefusedWithClearMessages)
{
    const struct {
        const char* name;
        TFieldType type;
        std::function<void(TField&)> action;
        const char* message;
    } cases[] = {
        {"smallint range", ftSmallint, [](TField& f) { f.SetAsInteger(40000); },
         "40000 is not a valid value for field 'F'. The allowed range is -32768 to 32767"},
        {"byte range", ftByte, [](TField& f) { f.SetAsInteger(-1); },
         "-1 is not a valid value for field 'F'. The allowed range is 0 to 255"},
        {"declared bounds", ftInteger,
         [](TField& f) {
             // The cast holds because ftInteger creates a TIntegerField, as the first test checks.
             // The declared bounds 1..10 then apply, so 11 is refused.
             auto& field = static_cast<TIntegerField&>(f);
             field.SetMinValue(1);
             field.SetMaxValue(10);
             field.SetAsInteger(11);
         },
         "11 is not a valid value for field 'F'. The allowed range is 1 to 10"},
        {"large value read as integer", ftLargeint,
         [](TField& f) {
             // A value beyond 32 bits fits a largeint field, but reading it through AsInteger is
             // refused with the 32-bit range in the message.
             f.SetAsLargeInt(std::int64_t{1} << 40);
             (void)f.AsInteger();
         },
         "1099511627776 is not a valid value for field 'F'. The allowed range is -2147483648 to 2147483647"},
        {"boolean text", ftBoolean, [](TField& f) { f.SetAsString("maybe"); },
         "'maybe' is not a valid boolean value for field 'F'"},
        {"guid text", ftGuid, [](TField& f) { f.SetAsString("{xyz}"); }, "'{xyz}' is not a valid GUID value"},
        {"date as boolean", ftDate, [](TField& f) { (void)f.AsBoolean(); },
         "Cannot access field 'F' as type Boolean"},
        {"string as bytes", ftString, [](TField& f) { f.SetAsBytes({1}); }, "Cannot access field 'F' as type Bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // 5 is the string width, 38 is the length of the braced GUID text used in the first test,
        // and other types need no size.
        OneField one(c.type, c.type == ftString ? 5 : (c.type == ftGuid ? 38 : 0));
        // If the action returns without throwing, ADD_FAILURE marks the row. Only EDatabaseError
        // is caught, so any other exception escapes and fails the whole test.
        try {
            c.action(*one.field);
            ADD_FAILURE() << "no error";
        } catch (const EDatabaseError& error) {
            EXPECT_EQ(error.Message(), c.message);
        }
    }
    OneField number(ftInteger, 0);
    // Text that is not a number raises EConvertError, not the EDatabaseError the rows above
    // expect.
    EXPECT_THROW(number.field->SetAsString("abc"), rtl::EConvertError);
    EXPECT_TRUE(number.field->IsNull()); // nothing was stored
}

TEST(FieldValues, NullIsDistinctFromEmptyAndZero)
{
    OneField text(ftString, 5);
    EXPECT_TRUE(text.field->IsNull());
    EXPECT_TRUE(text.field->AsVariant().IsNull());
    text.field->SetAsString("");
    EXPECT_FALSE(text.field->IsNull()); // an empty text is a value
    text.field->Clear();
    EXPECT_TRUE(text.field->IsNull());

    OneField number(ftInteger, 0);
    number.field->SetAsInteger(0);
    EXPECT_FALSE(number.field->IsNull());
    number.field->SetAsString(""); // empty text clears a non-text field
    EXPECT_TRUE(number.field->IsNull());
    // A null integer reads as 0 and as empty text instead of raising an error.
    EXPECT_EQ(number.field->AsInteger(), 0);
    EXPECT_EQ(number.field->AsString(), "");
    number.field->SetAsVariant(rtl::Variant(5));
    number.field->AssignValue(rtl::Variant()); // Unassigned leaves the value
    EXPECT_EQ(number.field->AsInteger(), 5);
    // Unlike the Unassigned variant above, an explicit Null clears the field.
    number.field->AssignValue(rtl::Variant::Null());
    EXPECT_TRUE(number.field->IsNull());
}

TEST(FieldValues, ValidateSeesTheNewValueAndCanRefuseIt)
{
    OneField one(ftInteger, 0);
    one.field->SetAsInteger(1);
    std::vector<int> seen;
    // The handler reads the candidate value through the field itself. The initial value 1 was set
    // before the handler was attached, so it is not in `seen`.
    one.field->OnValidate = [&](TField& field) {
        seen.push_back(field.AsInteger());
        if (field.AsInteger() < 0)
            throw EDatabaseError("negative");
    };
    int changes = 0;
    one.field->OnChange = [&](TField&) { ++changes; };
    one.field->SetAsInteger(5);
    EXPECT_THROW(one.field->SetAsInteger(-3), EDatabaseError);
    // Both candidate values reached OnValidate, but -3 was not kept and OnChange fired only for 5.
    // A refused value neither sticks nor signals a change.
    EXPECT_EQ(seen, (std::vector<int>{5, -3}));
    EXPECT_EQ(one.field->AsInteger(), 5);
    EXPECT_EQ(changes, 1);
}

TEST(FieldValues, BlobsGoThroughStreamsAndEmptyMeansNull)
{
    VectorDataSet data;
    data.FieldDefs().Add("Memo", ftMemo);
    data.FieldDefs().Add("Wide", ftWideMemo);
    data.FieldDefs().Add("Bin", ftBlob);
    data.Open();
    auto* memo = static_cast<TBlobField*>(data.FieldByName("Memo"));
    auto* wide = data.FieldByName("Wide");
    auto* bin = static_cast<TBlobField*>(data.FieldByName("Bin"));
    EXPECT_EQ(memo->ClassName(), "TMemoField");
    EXPECT_EQ(memo->BlobType(), ftMemo);
    EXPECT_TRUE(memo->IsBlob());
    data.Append();
    // The 1000-character text checks that memo values are not bound to a fixed slot width, since
    // memo fields were defined without a size.
    memo->SetAsString(std::string(1000, 'x'));
    EXPECT_TRUE(memo->Modified());
    // Three UTF-8 bytes become a single UTF-16 unit, as AsWideString shows after Post.
    wide->SetAsString("\xE2\x82\xAC"); // the euro sign, one UTF-16 unit
    rtl::TMemoryStream source;
    const std::uint8_t bytes[] = {0, 1, 2, 255};
    source.Write(bytes, sizeof bytes);
    bin->LoadFromStream(source);
    data.Post();
    EXPECT_EQ(memo->AsString().size(), 1000u);
    EXPECT_EQ(wide->AsWideString(), u"\u20AC");
    EXPECT_EQ(bin->AsBytes(), (Bytes{0, 1, 2, 255}));
    rtl::TMemoryStream target;
    bin->SaveToStream(target);
    // The stream written by SaveToStream holds exactly the four bytes loaded from `source`.
    EXPECT_EQ(target.Size(), 4);
    EXPECT_EQ(memo->AsVariant().AsString(), std::string(1000, 'x'));
    data.Edit();
    // Emptying the memo and clearing the blob both leave null after Post. In VectorDataSet, a blob
    // stream closed with no bytes stores indicator 0.
    memo->SetAsString("");
    bin->Clear();
    data.Post();
    EXPECT_TRUE(memo->IsNull());
    EXPECT_TRUE(bin->IsNull());
    // A blob field only takes a blob type; ftInteger is refused.
    EXPECT_THROW(bin->SetBlobType(ftInteger), EDatabaseError);
}

TEST(FieldProperties, NamesWidthsAndPositions)
{
    VectorDataSet data;
    data.FieldDefs().Add("A", ftString, 12);
    data.FieldDefs().Add("B", ftInteger);
    data.FieldDefs().Add("C", ftBoolean);
    data.Open();
    TField* a = data.FieldByName("A");
    EXPECT_EQ(a->DisplayName(), "A");
    a->SetDisplayLabel("Label");
    EXPECT_EQ(a->DisplayName(), "Label");
    EXPECT_EQ(a->FullName(), "A");
    EXPECT_EQ(a->DisplayWidth(), 12);
    a->SetDisplayWidth(3);
    EXPECT_EQ(a->DisplayWidth(), 3);
    EXPECT_EQ(data.FieldByName("B")->Alignment(), taRightJustify);
    // Moving A to position 2 shifts B and C down one place, so B ends at position 0.
    a->SetIndex(2);
    EXPECT_EQ(data.Fields()[2], a);
    EXPECT_EQ(data.FieldByName("B")->Index(), 0);
    EXPECT_EQ(data.FieldByNumber(1), a); // numbers follow the definitions, not the order
    // With three fields, position 3 is out of range and raises EDatabaseError instead of reading
    // past the list.
    EXPECT_THROW(data.Fields()[3], EDatabaseError);
    data.Close();
    TStringField loose;
    loose.SetFieldName("X");
    // A negative size is refused even on a field that has no dataset.
    EXPECT_THROW(loose.SetSize(-1), EDatabaseError);
    EXPECT_THROW(loose.AsString(), EDatabaseError); // no dataset
    TIntegerField first;
    // The field named "b" is attached first. "B" then clashes with it, so names are compared
    // without regard to case.
    first.SetFieldName("b");
    first.SetDataSet(&data);
    TIntegerField clash;
    clash.SetFieldName("B");
    EXPECT_THROW(clash.SetDataSet(&data), EDatabaseError);
}

TEST(Extended80, ConvertsEveryKindOfDouble)
{
    // The values cover both zeros, ordinary numbers, a large exponent, the smallest subnormal and
    // smallest normal doubles, and infinity.
    const double values[] = {0.0, -0.0, 1.0, -2.5, 1e300, 4.9406564584124654e-324, 2.2250738585072014e-308,
                             std::numeric_limits<double>::infinity()};
    for (const double value : values) {
        std::uint8_t bytes[10];
        DoubleToExtended80(value, bytes);
        const double back = Extended80ToDouble(bytes);
        EXPECT_EQ(back, value);
        // EXPECT_EQ treats -0.0 and 0.0 as equal, so the sign bit is compared separately.
        EXPECT_EQ(std::signbit(back), std::signbit(value));
    }
    std::uint8_t nan[10];
    DoubleToExtended80(std::numeric_limits<double>::quiet_NaN(), nan);
    // NaN never equals itself, so only its NaN-ness is checked after the round trip.
    EXPECT_TRUE(std::isnan(Extended80ToDouble(nan)));
}

} // namespace
} // namespace lark::db
