/*
 * Checks TqelMemTable's summary and export calls over small in-memory tables. Aggregate takes
 * semicolon-separated Field:FUNCTION entries and returns a single value, or a variant array with
 * one element per entry. Extract turns chosen fields of each record into text lines, optionally
 * keeping the first field as a caller-owned object. GetRows copies records into a two-dimensional
 * variant array. Tests append records through a helper that leaves unset fields null, then compare
 * the results with values worked out by hand.
 */
#include "engine/qelMemTable.h"
#include "platform/rtl/StringList.h"
#include "platform/rtl/SysUtils.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

using namespace lark;
using namespace lark::engine;
using rtl::Variant;

namespace {

// Dept, Name, Amount, Born: a small table of people with some nulls.
class AggregationTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        table.FieldDefs().Add("Dept", db::ftString, 10);
        table.FieldDefs().Add("Name", db::ftString, 10);
        table.FieldDefs().Add("Amount", db::ftFloat);
        table.FieldDefs().Add("Born", db::ftDate);
        // Add never sets Flag, so every record holds null there; Extract later shows that null as
        // False.
        table.FieldDefs().Add("Flag", db::ftBoolean);
        table.Open();
    }

    // Appends and posts one record. Dept is always set; a missing optional leaves its field null,
    // which is how the tests make nulls.
    void Add(const char* dept, std::optional<std::string> name, std::optional<double> amount,
             std::optional<double> born = std::nullopt)
    {
        table.Append();
        table.FieldByName("Dept")->SetAsString(dept);
        if (name)
            table.FieldByName("Name")->SetAsString(*name);
        if (amount)
            table.FieldByName("Amount")->SetAsFloat(*amount);
        if (born)
            table.FieldByName("Born")->SetAsDateTime(*born);
        table.Post();
    }

    TqelMemTable table;
};

TEST_F(AggregationTest, AggregateRules)
{
    Add("A", "b", 1);
    Add("A", "a", 2);
    Add("B", "c", 3);
    Add("B", std::nullopt, std::nullopt);
    // The null Amount is skipped, so SUM is 1+2+3 = 6, COUNT is 3 and AVG is 6/3 = 2. The sample
    // deviation is sqrt(((1-2)^2 + 0 + (3-2)^2) / (3-1)) = 1. MIN and MAX of Name skip the null
    // name and compare text, giving "a" and "c". Seven entries give high bound 6.
    const Variant values = table.Aggregate("Amount:SUM;Amount:COUNT;Amount:AVG;Amount:STDDEV;Name:MIN;Name:MAX;Dept");
    ASSERT_EQ(values.ArrayHighBound(), 6);
    EXPECT_EQ(values[0].AsDouble(), 6);
    EXPECT_EQ(values[1].AsInteger(), 3); // nulls are not counted
    EXPECT_EQ(values[2].AsDouble(), 2);
    EXPECT_DOUBLE_EQ(values[3].AsDouble(), 1); // sample deviation of 1, 2, 3
    EXPECT_EQ(values[4].AsString(), "a");
    EXPECT_EQ(values[5].AsString(), "c");
    EXPECT_TRUE(values[6].IsNull()); // a plain entry has no value

    EXPECT_EQ(table.Aggregate("Amount:MAX").AsDouble(), 3); // one entry: the value itself
    EXPECT_TRUE(table.Aggregate("").IsNull());
    // No override record buffer may remain set once Aggregate has returned.
    EXPECT_EQ(table.OverrideActiveRecordBuffer(), nullptr);
}

TEST_F(AggregationTest, OverNoValues)
{
    // With only a null Amount and a null Name, COUNT is 0 while every other function gives null
    // rather than zero or an empty text.
    Add("A", std::nullopt, std::nullopt);
    const Variant values = table.Aggregate("Amount:SUM;Amount:COUNT;Amount:AVG;Amount:STDDEV;Name:MIN;Name:MAX");
    EXPECT_TRUE(values[0].IsNull());
    EXPECT_EQ(values[1].AsInteger(), 0);
    EXPECT_TRUE(values[2].IsNull());
    EXPECT_TRUE(values[3].IsNull());
    EXPECT_TRUE(values[4].IsNull()); // texts without values are null, like numbers
    EXPECT_TRUE(values[5].IsNull());

    // A single value: the sample deviation still yields 0 although n-1 is 0, and AVG is 5/1.
    Add("A", std::nullopt, 5);
    EXPECT_EQ(table.Aggregate("Amount:STDDEV").AsDouble(), 0); // of one value
    EXPECT_EQ(table.Aggregate("Amount:AVG").AsDouble(), 5);
}

// Six numeric field types filled with the same pattern must aggregate exactly the values their own
// fields report through AsFloat.
TEST(AggregateTypesTest, EveryNumericTypeAggregatesWhatItsFieldReads)
{
    TqelMemTable table;
    const std::vector<std::pair<const char*, db::TFieldType>> fields{
        {"S", db::ftSmallint}, {"W", db::ftWord},     {"I", db::ftInteger},
        {"L", db::ftLargeint}, {"U", db::ftLongWord}, {"F", db::ftFloat}};
    for (const auto& [name, type] : fields)
        table.FieldDefs().Add(name, type);
    table.FieldDefs().Add("T", db::ftString, 5);
    table.Open();
    for (int i = 0; i < 6; ++i) {
        table.Append();
        for (const auto& [name, type] : fields) {
            // Word and LongWord get 40000+i; the signed types get (i-2)*1000, that is -2000,
            // -1000, 0, 2000 and 3000 once record 3 is skipped. So the signed SUM is 2000 and the
            // MIN is -2000.
            const bool unsignedType = type == db::ftWord || type == db::ftLongWord;
            if (i != 3) // one record without values
                table.FieldByName(name)->SetAsInteger(unsignedType ? 40000 + i : (i - 2) * 1000);
        }
        // T holds b, c, d, e, an empty text and g.
        table.FieldByName("T")->SetAsString(i == 4 ? "" : std::string(1, static_cast<char>('b' + i)));
        table.Post();
    }
    for (const auto& [name, type] : fields) {
        SCOPED_TRACE(name);
        double sum = 0;
        double low = 1e300;
        // The expected SUM and MIN come from a plain loop over the same field readings, skipping
        // nulls as Aggregate does.
        for (table.First(); !table.Eof(); table.Next()) {
            if (table.FieldByName(name)->IsNull())
                continue;
            sum += table.FieldByName(name)->AsFloat();
            low = std::min(low, table.FieldByName(name)->AsFloat());
        }
        const Variant values = table.Aggregate(std::string(name) + ":SUM;" + name + ":MIN;" + name + ":COUNT");
        EXPECT_EQ(values[0].AsDouble(), sum);
        EXPECT_EQ(values[1].AsDouble(), low);
        // Record 3 is null in every numeric field, which leaves 5 of the 6 records counted.
        EXPECT_EQ(values[2].AsInteger(), 5);
    }
    EXPECT_EQ(table.Aggregate("T:MIN").AsString(), ""); // an empty text is a value
    EXPECT_EQ(table.Aggregate("T:MAX").AsString(), "g");
}

TEST_F(AggregationTest, SumsKeepWhatACarefulSumKeeps)
{
    // One large value and many small ones: a plain running sum drops every
    // small one; the compensated sum keeps them.
    Add("A", std::nullopt, 1e16);
    for (int i = 0; i < 1000; ++i)
        Add("A", std::nullopt, 1);
    // At 1e16 adjacent doubles are 2 apart, so 1e16 + 1 rounds back to 1e16. The total 1e16 + 1000
    // is exactly representable and is what the sum must reach.
    EXPECT_EQ(table.Aggregate("Amount:SUM").AsDouble(), 1e16 + 1000);
    // AVG divides that same compensated total by the 1001 records.
    EXPECT_EQ(table.Aggregate("Amount:AVG").AsDouble(), (1e16 + 1000) / 1001);
}

TEST_F(AggregationTest, UserAggregatesGetEachValueAndTheAccumulator)
{
    Add("A", std::nullopt, 2);
    Add("A", std::nullopt, std::nullopt);
    Add("A", std::nullopt, 5);
    std::vector<std::string> calls;
    // The handler gets the data set, the number after USR (2 here), the count of values already
    // fed, the next value and the accumulator by reference. The accumulator arrives as NaN before
    // the first value, and its final content is the result.
    table.OnUserAggregate = [&](db::TDataSet* dataSet, int function, int count, double value, double& accumulator) {
        EXPECT_EQ(dataSet, &table);
        calls.push_back(std::to_string(function) + ":" + std::to_string(count) + ":" + rtl::FloatToStr(value) + ":" +
                        (std::isnan(accumulator) ? "none" : rtl::FloatToStr(accumulator)));
        accumulator = std::isnan(accumulator) ? value : accumulator * value;
    };
    EXPECT_EQ(table.Aggregate("Amount:USR2").AsDouble(), 10);
    // The null Amount is never passed on. That leaves two calls, with 2 and then 5 at counts 0 and
    // 1, and the product 2*5 = 10.
    EXPECT_EQ(calls, (std::vector<std::string>{"2:0:2:none", "2:1:5:2"}));
}

TEST_F(AggregationTest, ExtractLines)
{
    Add("A", "Ann", 1.5, rtl::EncodeDate(2024, 3, 15));
    Add("B", std::nullopt, std::nullopt);
    rtl::TStringList lines;
    // Extract returns the number of lines. Without a format, values are joined by single spaces
    // and nulls become empty, so record B yields "B" plus two trailing spaces.
    EXPECT_EQ(table.Extract("Dept;Name;Amount", lines, "", false), 2);
    EXPECT_EQ(lines.Text(), "A Ann 1.5\nB  \n");

    table.Extract("Dept;Name:N;Amount", lines, "%s-%s-%.2f", false); // ":N" skips records with a null Name
    EXPECT_EQ(lines.Text(), "A-Ann-1.50\n");

    // Dates are formatted through the table's format settings, so Born becomes 2024-03-15. The
    // null Born gives an empty text, and the never-set Flag shows as False.
    rtl::TFormatSettings settings;
    settings.ShortDateFormat = "yyyy-mm-dd";
    settings.DateSeparator = '-';
    table.SetFormatSettings(settings);
    table.Extract("Name;Born:DATE;Flag", lines, "%s born %s %s", false);
    EXPECT_EQ(lines.Text(), "Ann born 2024-03-15 False\n born  False\n");

    // With the object flag, the first listed field (Amount) is stored per line as a
    // TqelVariantObject. The remaining fields feed the format, whose indexed %1 and %0 pick Name
    // and Dept.
    EXPECT_EQ(table.Extract("Amount;Dept;Name", lines, "%1:s/%0:s", true), 2); // the first field is the object
    EXPECT_EQ(lines.Text(), "Ann/A\n/B\n");
    EXPECT_EQ(static_cast<TqelVariantObject*>(lines.Objects(0))->Value().AsDouble(), 1.5);
    EXPECT_TRUE(static_cast<TqelVariantObject*>(lines.Objects(1))->Value().IsNull());
    // The objects belong to the caller; FreeVariantObjects releases them before the list is reused
    // or destroyed.
    FreeVariantObjects(lines);

    // This overload creates and returns the list. Dept becomes the object, and Name, null on the
    // second record, gives an empty line.
    const std::unique_ptr<rtl::TStringList> list = table.Extract("Dept;Name", "", true);
    EXPECT_EQ(list->Text(), "Ann\n\n");
    EXPECT_EQ(static_cast<TqelVariantObject*>(list->Objects(1))->Value().AsString(), "B");
    FreeVariantObjects(*list);
}

TEST_F(AggregationTest, ExtractRefusesUnsupportedTypesAndKeepsTheLinesSoFar)
{
    TqelMemTable other;
    other.FieldDefs().Add("Name", db::ftString, 10);
    // A blob field, which Extract cannot put through a format.
    other.FieldDefs().Add("Data", db::ftBlob);
    other.Open();
    other.AppendRecord({Variant("x"), Variant::Null()});
    rtl::TStringList lines;
    try {
        other.Extract("Name;Data", lines, "%s %s", false);
        ADD_FAILURE();
    } catch (const EMemTableError& e) {
        EXPECT_EQ(e.Message(), "Unsupported field type in Extract: 15");
    }
    // The exception must not leave an override record buffer set.
    EXPECT_EQ(other.OverrideActiveRecordBuffer(), nullptr);
    EXPECT_EQ(other.Extract("Name;Data", lines, "", false), 1); // without a format every type has a text
    EXPECT_THROW(table.Extract("Missing", lines, "", false), db::EDatabaseError);
    other.Close();
    // A closed table yields no lines.
    EXPECT_EQ(other.Extract("Name", lines, "", false), 0);
}

TEST_F(AggregationTest, GetRows)
{
    Add("A", "Ann", 1);
    Add("B", "Bob", 2);
    Add("C", std::nullopt, 3);

    // With no arguments, GetRows copies every field of every record from the current one onward as
    // a [field, row] array, and leaves the cursor at Eof.
    const Variant all = table.GetRows();
    ASSERT_EQ(all.ArrayDimCount(), 2);
    EXPECT_EQ(all.ArrayHighBound(1), table.FieldCount() - 1);
    EXPECT_EQ(all.ArrayHighBound(2), 2);
    EXPECT_EQ(all.At(0, 2).AsString(), "C");
    EXPECT_TRUE(all.At(1, 2).IsNull());
    EXPECT_TRUE(table.Eof());

    table.First();
    table.Next();
    // Starting on the second record, a count of 5 reads only two rows. Fields come in the order
    // named, so column 0 is Name and column 1 is Dept.
    const Variant names = table.GetRows(5, Variant(), Variant::ArrayOf({Variant("Name"), Variant("Dept")}));
    EXPECT_EQ(names.ArrayHighBound(2), 1); // cut to the rows read
    EXPECT_EQ(names.At(0, 0).AsString(), "Bob");
    EXPECT_EQ(names.At(1, 1).AsString(), "C");

    // As the expected values show, start 1 reads from the first record and numeric fields count
    // from 1, so 3 is Amount and 1 is Dept.
    const Variant numbers = table.GetRows(1, Variant(1), Variant::ArrayOf({Variant(3), Variant(1)}));
    EXPECT_EQ(numbers.ArrayHighBound(2), 0);
    EXPECT_EQ(numbers.At(0, 0).AsDouble(), 1);
    EXPECT_EQ(numbers.At(1, 0).AsString(), "A");
    EXPECT_EQ(table.RecNo(), 2); // the cursor ends after the last row read

    table.Last();
    const db::TBookmark mark = table.GetBookmark();
    // A bookmark can be passed as a variant array of its bytes; this one marks the last record, so
    // reading starts at C.
    Variant bookmark = Variant::CreateArray(0, static_cast<int>(mark.size()) - 1);
    for (std::size_t i = 0; i < mark.size(); ++i)
        bookmark[static_cast<int>(i)] = Variant(static_cast<int>(mark[i]));
    table.First();
    EXPECT_EQ(table.GetRows(-1, bookmark, Variant(1)).At(0, 0).AsString(), "C");
    // Start 2 reads from the last record, giving its Amount of 3. Field 99 does not exist and
    // raises the error.
    EXPECT_EQ(table.GetRows(-1, Variant(2), Variant("Amount")).At(0, 0).AsDouble(), 3);
    EXPECT_THROW(table.GetRows(1, Variant(1), Variant(99)), db::EDatabaseError);

    table.EmptyTable();
    // An empty table gives an empty variant rather than one row of nulls.
    EXPECT_TRUE(table.GetRows().IsEmpty()); // nothing to read: no row of nulls
}

} // namespace
