// CSV as RFC 4180 writes it: quoting, nulls against empty texts, fields made
// from the header, display widths, and strict errors for broken text.

#include "engine/io/formats/CsvFormat.h"

#include "IoFixture.h"

namespace lark::engine::test {
namespace {

// Save and Load both go through the one format, so settings a test sets on format apply in both
// directions.
class CsvFormatTest : public ::testing::Test {
protected:
    std::string Save(TqelCustomMemTable& table)
    {
        rtl::TStringStream stream;
        table.SaveToStreamViaFormat(stream, &format);
        return stream.DataString();
    }
    void Load(TqelCustomMemTable& table, const std::string& text)
    {
        // The stream starts out holding text, which the format reads from the beginning.
        rtl::TStringStream stream(text);
        table.LoadFromStreamViaFormat(stream, &format);
    }

    TqelCsvFormat format;
};

TEST_F(CsvFormatTest, EveryStoredTypeComesBack)
{
    TqelMemTable source;
    // DefineEveryType, FillEveryType and ExpectSameRecords come from IoFixture; the copy gets the
    // same definitions, so only the records travel through the text.
    DefineEveryType(source);
    source.Open();
    FillEveryType(source);
    TqelMemTable copy;
    DefineEveryType(copy);
    copy.Open();
    Load(copy, Save(source));
    ExpectSameRecords(source, copy);
}

TEST_F(CsvFormatTest, QuotingNullsAndEmptyTexts)
{
    TqelMemTable table;
    table.FieldDefs().Add("Key", db::ftInteger);
    table.FieldDefs().Add("Name", db::ftString, 30);
    table.Open();
    table.AppendRecord({rtl::Variant(1), rtl::Variant("Smith, \"J.\"\r\nnext")});
    table.AppendRecord({rtl::Variant(2), rtl::Variant::Null()});
    table.AppendRecord({rtl::Variant(3), rtl::Variant("")});
    table.AppendRecord({rtl::Variant(4), rtl::Variant("plain ü")});
    // A value with a comma, quote or CRLF is quoted and its quotes doubled; a null is written as
    // nothing and an empty text as "", so the two stay distinct, while "plain ü" needs no quotes.
    EXPECT_EQ(Save(table), "Key,Name\r\n1,\"Smith, \"\"J.\"\"\r\nnext\"\r\n2,\r\n3,\"\"\r\n4,plain ü\r\n");
}

TEST_F(CsvFormatTest, ClosedTableGetsFieldsFromTheHeader)
{
    TqelMemTable table;
    format.SetsfDisplayWidth({sfLoadDetermineWidth});
    // On a closed table the header supplies the field names, and LF-only line ends are accepted.
    // Name's size 11 is the length of "Bartholomew", and Note's width 3 comes from the three
    // characters of "a\nb".
    Load(table, "Name,Note\nAnn,\"a\nb\"\nBartholomew,\n");
    ASSERT_TRUE(table.Active());
    ASSERT_EQ(table.FieldCount(), 2);
    EXPECT_EQ(table.FieldByName("Name")->Size(), 11);
    EXPECT_EQ(table.FieldByName("Name")->DisplayWidth(), 11);
    EXPECT_EQ(table.FieldByName("Note")->DisplayWidth(), 3);
    ASSERT_EQ(table.RecordCount(), 2);
    table.First();
    EXPECT_EQ(table.FieldByName("Note")->AsString(), "a\nb");
    table.Next();
    // An unquoted empty value loads as null, matching how a null is written.
    EXPECT_TRUE(table.FieldByName("Note")->IsNull());
}

TEST_F(CsvFormatTest, CommaTextUsesCsvByDefault)
{
    TqelMemTable table;
    table.FieldDefs().Add("Key", db::ftInteger);
    table.FieldDefs().Add("Name", db::ftString, 10);
    table.Open();
    table.AppendRecord({rtl::Variant(1), rtl::Variant("a")});
    EXPECT_EQ(table.CommaText(), "Key,Name\r\n1,a\r\n");
    // Fields are matched by header name, not by position, and the new text replaces the records:
    // record 1 is gone.
    table.SetCommaText("Name,Key\r\nb,2\r\nc,3\r\n");
    EXPECT_EQ(table.CommaText(), "Key,Name\r\n2,b\r\n3,c\r\n");
    // Broken text raises and leaves the previous records in place.
    EXPECT_THROW(table.SetCommaText("Key,Name\r\n4,\"open"), EMemTableError);
    EXPECT_EQ(table.CommaText(), "Key,Name\r\n2,b\r\n3,c\r\n");
    // With no format set, reading CommaText is an error.
    table.SetCommaTextFormat(nullptr);
    EXPECT_THROW(table.CommaText(), EMemTableError);
}

TEST_F(CsvFormatTest, BrokenTextIsRefusedAndAddsNothing)
{
    struct TCase {
        const char* Text;
        const char* Message;
    };
    const TCase cases[] = {
        {"Key,Name\r\n1,\"open", "Invalid CSV text (unterminated quoted value in line 2)."},
        {"Key,Name\r\n1,\"a\"b\r\n", "Invalid CSV text (text after a closing quote in line 2)."},
        {"Key,Name\r\n1,a\"b\r\n", "Invalid CSV text (quote inside an unquoted value in line 2)."},
        {"Key,Name\r\n1\r\n", "Invalid CSV text (1 values where 2 were expected in line 2)."},
        {"Key,Name\r\n1,a\rb\r\n", "Invalid CSV text (carriage return without line feed in line 2)."},
    };
    TqelMemTable table;
    table.FieldDefs().Add("Key", db::ftInteger);
    table.FieldDefs().Add("Name", db::ftString, 10);
    table.Open();
    for (const TCase& c : cases) {
        try {
            Load(table, c.Text);
            ADD_FAILURE() << c.Text;
        } catch (const EMemTableError& error) {
            EXPECT_EQ(std::string(error.what()), c.Message);
        }
        // No case adds a record, not even the values read before the error.
        EXPECT_EQ(table.RecordCount(), 0);
    }
    // A value that cannot become an integer also fails, with no record added.
    EXPECT_THROW(Load(table, "Key,Name\r\nnot a number,x\r\n"), std::exception);
    EXPECT_EQ(table.RecordCount(), 0);
}

TEST_F(CsvFormatTest, DecimalSeparatorFollowsTheFormatSettings)
{
    TqelMemTable table;
    table.FieldDefs().Add("Value", db::ftFloat);
    table.FieldDefs().Add("Money", db::ftCurrency);
    table.Open();
    table.AppendRecord({rtl::Variant(1.25), rtl::Variant(rtl::Currency{-15000})});
    rtl::TFormatSettings settings = format.FormatSettings();
    settings.DecimalSeparator = ',';
    format.SetFormatSettings(settings);
    const std::string text = Save(table);
    // With ',' as the separator, every number that contains it is quoted; the scaled -15000 is
    // written "-1,5", so Scaled holds four implied decimals.
    EXPECT_EQ(text, "Value,Money\r\n\"1,25\",\"-1,5\"\r\n");
    Load(table, text);
    table.Last();
    EXPECT_EQ(table.FieldByName("Value")->AsFloat(), 1.25);
    EXPECT_EQ(table.FieldByName("Money")->AsCurrency().Scaled, -15000);
}

TEST_F(CsvFormatTest, CurrencyBeyondItsRangeIsRefusedNotWrapped)
{
    format.SetFormatSettings(rtl::TFormatSettings{});
    TqelMemTable table;
    table.FieldDefs().Add("Money", db::ftCurrency);
    table.Open();
    for (const char* text : {"922337203685478", "-922337203685478", "922337203685477.5808", "999999999999999.9999"}) {
        // An out-of-range value must raise EConvertError, not wrap round to another value.
        EXPECT_THROW(Load(table, std::string("Money\r\n") + text + "\r\n"), rtl::EConvertError) << text;
        EXPECT_EQ(table.RecordCount(), 0) << text;
    }
    Load(table, "Money\r\n922337203685477.5807\r\n-922337203685477.5808\r\n");
    table.First();
    // Only the size and sign are checked through AsFloat, since a double cannot show the exact
    // four decimals.
    EXPECT_GT(table.FieldByName("Money")->AsFloat(), 9.2e14);
    table.Next();
    EXPECT_LT(table.FieldByName("Money")->AsFloat(), -9.2e14);
}

TEST_F(CsvFormatTest, TimesKeepTheirMilliseconds)
{
    format.SetFormatSettings(rtl::TFormatSettings{});
    TqelMemTable table;
    table.FieldDefs().Add("Moment", db::ftDateTime);
    table.FieldDefs().Add("Clock", db::ftTime);
    table.FieldDefs().Add("Stamp", db::ftTimeStamp);
    table.Open();
    const rtl::TDateTime moment = rtl::EncodeDate(1950, 7, 14) + rtl::EncodeTime(13, 45, 10, 250);
    // Clock holds just 7 milliseconds, which must not be lost as a fraction of a second.
    table.AppendRecord({rtl::Variant::FromDateTime(moment), rtl::Variant::FromDateTime(rtl::EncodeTime(0, 0, 0, 7)),
                        rtl::Variant::FromDateTime(moment)});
    table.AppendRecord({rtl::Variant::FromDateTime(rtl::EncodeDate(2024, 2, 29) + rtl::EncodeTime(8, 0, 0, 0)),
                        rtl::Variant::Null(), rtl::Variant::Null()});
    const std::string text = Save(table);
    // With default settings the milliseconds appear after the seconds, on a 12-hour clock.
    EXPECT_NE(text.find("1:45:10.250 PM"), std::string::npos) << text;
    // The 8:00:00 of the second record carries no ".000".
    EXPECT_EQ(text.find(":00.000"), std::string::npos) << "whole seconds are written as before: " << text;
    TqelMemTable copy;
    copy.FieldDefs().Add("Moment", db::ftDateTime);
    copy.FieldDefs().Add("Clock", db::ftTime);
    copy.FieldDefs().Add("Stamp", db::ftTimeStamp);
    copy.Open();
    Load(copy, text);
    ExpectSameRecords(table, copy);
    copy.First();
    // The 250 milliseconds survive into the timestamp's Fractions.
    EXPECT_EQ(copy.FieldByName("Stamp")->AsSQLTimeStamp().Fractions, 250u);
}

TEST_F(CsvFormatTest, NullRecordsOfOneColumnAreEmptyLinesThatComeBack)
{
    TqelMemTable table;
    table.FieldDefs().Add("Name", db::ftString, 10);
    table.Open();
    table.AppendRecord({rtl::Variant::Null()});
    table.AppendRecord({rtl::Variant("a")});
    table.AppendRecord({rtl::Variant("")});
    table.AppendRecord({rtl::Variant::Null()});
    table.AppendRecord({rtl::Variant::Null()});
    const std::string text = Save(table);
    // In a single column a null record is an empty line and an empty text is "", so both come back
    // as written.
    EXPECT_EQ(text, "Name\r\n\r\na\r\n\"\"\r\n\r\n\r\n");
    TqelMemTable copy;
    copy.FieldDefs().Add("Name", db::ftString, 10);
    copy.Open();
    Load(copy, text);
    ExpectSameRecords(table, copy);

    // Many of them, all kept.
    Load(copy, "Name\r\n" + [] {
        std::string lines;
        for (int i = 0; i < 50000; ++i)
            lines += "\r\n";
        return lines;
    }());
    // Load adds to the 5 records copy already holds, and every empty line becomes a null record.
    EXPECT_EQ(copy.RecordCount(), 5 + 50000);
}

TEST_F(CsvFormatTest, BlankLinesAfterRecordsOfSeveralColumnsAreNoRecords)
{
    TqelMemTable table;
    table.FieldDefs().Add("Key", db::ftInteger);
    table.FieldDefs().Add("Name", db::ftString, 10);
    table.Open();
    // With two columns an empty line cannot be a record, so the CRLF, LF and CRLF blank lines
    // after "1,a" are skipped.
    Load(table, "Key,Name\r\n1,a\r\n\r\n\n\r\n");
    EXPECT_EQ(table.RecordCount(), 1);
}

} // namespace
} // namespace lark::engine::test
