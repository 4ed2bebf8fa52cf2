// JSON: fields with their types, records as objects, null as null, blobs as
// base64, and a clear error for any malformed document.

#include "engine/io/formats/JsonFormat.h"

#include "IoFixture.h"

#include <limits>

namespace lark::engine::test {
namespace {

// Save collects the stream's text through DataString. Load wraps the given text in a string
// stream. Both use the fixture's single JSON format.
class JsonFormatTest : public ::testing::Test {
protected:
    std::string Save(TqelCustomMemTable& table)
    {
        rtl::TStringStream stream;
        table.SaveToStreamViaFormat(stream, &format);
        return stream.DataString();
    }
    void Load(TqelCustomMemTable& table, const std::string& text)
    {
        rtl::TStringStream stream(text);
        table.LoadFromStreamViaFormat(stream, &format);
    }

    TqelJsonFormat format;
};

// The copy has no field definitions, so the load itself creates the fields from the document and
// opens the table. The test checks each field's type, then every value, comparing bytes as base64
// and floats as %.17g text.
TEST_F(JsonFormatTest, ClosedTableTakesTypesAndEveryValue)
{
    TqelMemTable source;
    DefineEveryType(source);
    source.Open();
    FillEveryType(source);
    TqelMemTable copy;
    Load(copy, Save(source));
    ASSERT_TRUE(copy.Active());
    for (const TTypedField& field : EveryStoredType())
        EXPECT_EQ(copy.FieldByName(field.Name)->DataType(), field.Type) << field.Name;
    ExpectSameRecords(source, copy);
}

// Each field object lists its keys in the order name, required, size, type. The blob bytes FF 00
// 01 give the 24 bits 111111 110000 000000 000001, that is 63, 48, 0 and 1, so they encode as
// "/wAB". The null blob is written as JSON null.
TEST_F(JsonFormatTest, DocumentShape)
{
    TqelMemTable table;
    table.FieldDefs().Add("Key", db::ftInteger);
    table.FieldDefs().Add("Photo", db::ftBlob);
    table.Open();
    table.Append();
    table.FieldByName("Key")->SetAsInteger(1);
    table.FieldByName("Photo")->SetAsBytes({0xFF, 0, 1});
    table.Post();
    table.AppendRecord({rtl::Variant(2), rtl::Variant::Null()});
    // SetsfIndexDef is given an empty set before the save, and the expected text then holds only
    // format, version, fields and records.
    format.SetsfIndexDef({});
    EXPECT_EQ(Save(table), "{\"format\":\"larkspan-table\",\"version\":1,\"fields\":["
                           "{\"name\":\"Key\",\"required\":false,\"size\":0,\"type\":\"ftInteger\"},"
                           "{\"name\":\"Photo\",\"required\":false,\"size\":0,\"type\":\"ftBlob\"}],"
                           "\"records\":[{\"Key\":1,\"Photo\":\"/wAB\"},{\"Key\":2,\"Photo\":null}]}");
}

TEST_F(JsonFormatTest, MalformedDocumentsAreRefusedAndAddNothing)
{
    // The documents, in order, are: empty; not an object; wrong format tag; cut off after a valid
    // record; a string where an integer belongs; a record that is not an object; a fraction for an
    // integer; a non-string field name; version 2.
    const char* documents[] = {
        "",
        "[1,2]",
        "{\"format\":\"other\",\"version\":1,\"fields\":[],\"records\":[]}",
        "{\"format\":\"larkspan-table\",\"version\":1,\"fields\":[{\"name\":\"Key\"}],\"records\":[{\"Key\":1},",
        "{\"format\":\"larkspan-table\",\"version\":1,\"fields\":[{\"name\":\"Key\"}],\"records\":[{\"Key\":\"x\"}]}",
        "{\"format\":\"larkspan-table\",\"version\":1,\"fields\":[{\"name\":\"Key\"}],\"records\":[{\"Key\":1},7]}",
        "{\"format\":\"larkspan-table\",\"version\":1,\"fields\":[{\"name\":\"Key\"}],\"records\":[{\"Key\":1.5}]}",
        "{\"format\":\"larkspan-table\",\"version\":1,\"fields\":[{\"name\":7}],\"records\":[]}",
        "{\"format\":\"larkspan-table\",\"version\":2,\"fields\":[],\"records\":[]}",
    };
    TqelMemTable table;
    table.FieldDefs().Add("Key", db::ftInteger);
    table.Open();
    table.AppendRecord({rtl::Variant(9)});
    for (const char* document : documents) {
        EXPECT_THROW(Load(table, document), EMemTableError) << document;
        // The one record appended with key 9 must stay alone, even after the cut-off document
        // whose first record was valid, so a failed load keeps nothing it read.
        EXPECT_EQ(table.RecordCount(), 1) << document;
    }
}

TEST_F(JsonFormatTest, TwoDocumentsInOneStreamLoadOneAfterTheOther)
{
    TqelMemTable table;
    table.FieldDefs().Add("Key", db::ftInteger);
    table.Open();
    table.AppendRecord({rtl::Variant(1)});
    // With sfSaveAppend, the second save writes a second whole document after the first, in the
    // same stream.
    format.SetsfAppend({sfSaveAppend});
    rtl::TStringStream stream;
    table.SaveToStreamViaFormat(stream, &format);
    table.SaveToStreamViaFormat(stream, &format);
    // With this set emptied, the second load is expected to read the document that follows the
    // first. One record from each load gives the count of 2.
    format.SetsfFromStart({});
    TqelMemTable copy;
    copy.FieldDefs().Add("Key", db::ftInteger);
    copy.Open();
    stream.SetPosition(0);
    copy.LoadFromStreamViaFormat(stream, &format);
    copy.LoadFromStreamViaFormat(stream, &format);
    EXPECT_EQ(copy.RecordCount(), 2);
}

TEST_F(JsonFormatTest, TextThatIsNotUtf8TravelsAsItsBytes)
{
    // \xE9 and a lone \xFF are not valid UTF-8, so this value cannot be written as a JSON string.
    const std::string latin1 = "caf\xE9 \xFF";
    TqelMemTable table;
    table.FieldDefs().Add("Name", db::ftString, 10);
    table.FieldDefs().Add("Notes", db::ftMemo);
    table.Open();
    table.AppendRecord({rtl::Variant(latin1), rtl::Variant(latin1 + "\n")});
    table.AppendRecord({rtl::Variant("café"), rtl::Variant("plain")});
    const std::string text = Save(table);
    EXPECT_EQ(text.find("\xEF\xBF\xBD"), std::string::npos) << "no replacement characters";
    // A string that is not valid UTF-8 is written as {"base64": ...}. "caf" encodes as Y2Fm, and
    // E9 20 FF gives the groups 58, 18, 3 and 63, that is "6SD/". "café" is valid UTF-8 and stays
    // a plain string.
    EXPECT_NE(text.find("{\"Name\":{\"base64\":\"Y2Fm6SD/\"}"), std::string::npos) << text;
    EXPECT_NE(text.find("\"Name\":\"café\""), std::string::npos) << text;
    TqelMemTable copy;
    Load(copy, text);
    ExpectSameRecords(table, copy);
    copy.First();
    // Checked directly, besides ExpectSameRecords: the first record's Name must come back with its
    // original bytes.
    EXPECT_EQ(copy.FieldByName("Name")->AsString(), latin1);
}

TEST_F(JsonFormatTest, ZeroCharacterInAStringFieldIsRefused)
{
    TqelMemTable table;
    table.FieldDefs().Add("Name", db::ftString, 10);
    table.FieldDefs().Add("Wide", db::ftWideString, 10);
    table.FieldDefs().Add("Notes", db::ftMemo);
    table.Open();
    // The first record in head is valid, so the zero character always sits in record 2, which is
    // the record the message must name.
    const std::string head = "{\"format\":\"larkspan-table\",\"version\":1,\"fields\":[{\"name\":\"Name\"},"
                             "{\"name\":\"Wide\"},{\"name\":\"Notes\"}],\"records\":[{\"Name\":\"ok\"},";
    try {
        Load(table, head + "{\"Name\":\"a\\u0000b\"}]}");
        // FAIL returns from the test here, so the Wide and memo checks run only if the Name load
        // was refused.
        FAIL() << "no error";
    } catch (const EMemTableError& e) {
        EXPECT_EQ(e.Message(), "Value of field Name in record 2 contains a zero character.");
    }
    EXPECT_THROW(Load(table, head + "{\"Wide\":\"a\\u0000b\"}]}"), EMemTableError);
    // Neither refused load added anything, not even the valid first record "ok".
    EXPECT_EQ(table.RecordCount(), 0);
    // A memo holds any bytes.
    Load(table, head + "{\"Notes\":\"a\\u0000b\"}]}");
    // The memo load adds the "ok" record and the memo record. Last selects the memo record, whose
    // 3 bytes include the zero.
    table.Last();
    EXPECT_EQ(table.FieldByName("Notes")->AsString(), std::string("a\0b", 3));
}

// JSON has no literal for a non-finite number, so these values are written as the strings
// "Infinity", "-Infinity" and "NaN". ExpectSameRecords compares the values as text, which is how
// NaN can match itself after the round trip.
TEST_F(JsonFormatTest, FloatsThatAreNotFiniteComeBack)
{
    TqelMemTable table;
    table.FieldDefs().Add("Value", db::ftFloat);
    table.Open();
    for (double value : {std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                         std::numeric_limits<double>::quiet_NaN()})
        table.AppendRecord({rtl::Variant(value)});
    const std::string text = Save(table);
    EXPECT_NE(text.find("[{\"Value\":\"Infinity\"},{\"Value\":\"-Infinity\"},{\"Value\":\"NaN\"}]"),
              std::string::npos)
        << text;
    TqelMemTable copy;
    Load(copy, text);
    ExpectSameRecords(table, copy);
}

} // namespace
} // namespace lark::engine::test
