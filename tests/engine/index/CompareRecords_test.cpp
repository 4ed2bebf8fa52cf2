/*
 * Drives the store's CompareRecords through a TableFixture, which makes key records from value
 * lists in field order (Name, City, Age, Score) and field lists from specifications such as
 * "Age:D;Score". Each test fixes one rule: where nulls rank, what the stop modes return, which key
 * fields take no part, where a partial match ends, when a refused locale raises, how an
 * OnCompareFields handler replaces the built-in comparison, and how var-length values are read
 * from stored records and buffers.
 */
#include "TableFixture.h"

#include "engine/core/Errors.h"

#include <gtest/gtest.h>

namespace lark::engine::testing {
namespace {

int Sign(int value) { return (value > 0) - (value < 0); }

class CompareRecordsTest : public ::testing::Test {
protected:
    // Reorders CompareRecords' arguments so the defaults can trail, and returns only the sign;
    // maxFields 0 means the whole list, as StopModes shows when 1 stops after Age.
    int Compare(const TqelFieldList& list, const TqelRecord* key, const TqelRecord* record, std::uint8_t mode = 0,
                bool ignoreNullKey = false, bool partial = false, bool nullsUnequal = false, int maxFields = 0)
    {
        return Sign(fixture.Store().CompareRecords(list, maxFields, key, record, ignoreNullKey, partial, nullsUnequal,
                                                   mode));
    }

    TableFixture fixture;
};

// By default a null ranks above any value; mtifoDescending and mtifoNullFirst each flip that and
// together flip it back, so value against null gives -1, 1, 1, -1 across the first four rows.
TEST_F(CompareRecordsTest, NullRules)
{
    struct Case {
        const char* name;
        Value key;
        Value record;
        TqelifoOptions options;
        bool nullsUnequal;
        int expected;
    };
    const Value value = 5;
    const Case cases[] = {
        {"value against null", value, Null, {}, false, -1},
        {"value against null, descending", value, Null, {mtifoDescending}, false, 1},
        {"value against null, nulls first", value, Null, {mtifoNullFirst}, false, 1},
        {"value against null, nulls first, descending", value, Null, {mtifoNullFirst, mtifoDescending}, false, -1},
        {"null against value", Null, value, {}, false, 1},
        {"null against value, descending", Null, value, {mtifoDescending}, false, -1},
        {"null against value, nulls first", Null, value, {mtifoNullFirst}, false, -1},
        {"null against value, nulls first, descending", Null, value, {mtifoNullFirst, mtifoDescending}, false, 1},
        {"two nulls", Null, Null, {}, false, 0},
        {"two nulls, nulls unequal", Null, Null, {}, true, -1},
        {"two nulls, nulls unequal, nulls first", Null, Null, {mtifoNullFirst}, true, 1},
    };
    // One list object serves every row, so SetOptions(0, ...) replaces the previous row's options
    // on the Age entry.
    TqelFieldList& list = fixture.List("Age");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        list.SetOptions(0, c.options);
        // Name and City are null in both records; only Age, the list's one field, carries the
        // row's value.
        TqelRecord* key = fixture.Key({Null, Null, c.key});
        TqelRecord* record = fixture.Key({Null, Null, c.record});
        EXPECT_EQ(Compare(list, key, record, 0, false, false, c.nullsUnequal), c.expected);
    }
}

TEST_F(CompareRecordsTest, StopModes)
{
    // Key (Age 2, Score 5) against record (Age 3, Score 4): the first field is
    // below, the second above.
    TqelRecord* key = fixture.Key({Null, Null, 2, 5.0});
    TqelRecord* record = fixture.Key({Null, Null, 3, 4.0});
    TqelFieldList& list = fixture.List("Age;Score");
    TqelFieldList& descending = fixture.List("Age:D;Score");
    struct Case {
        std::uint8_t mode;
        int plain;
        int withDescendingFirst;
    };
    // Age 2 against 3 gives -1 and Score 5.0 against 4.0 gives 1. Mode 0 returns the first
    // difference, -1, flipped to 1 under Age:D; modes 2 and 4 pass over Age's -1 and return
    // Score's 1.
    const Case cases[] = {
        {0, -1, 1},  // lexicographic; descending applies
        {1, -1, -1}, // stop below 0; modes other than 0 ignore descending
        {2, 1, 1},   // stop above 0: the first field passes, the second decides
        {3, -1, -1},
        {4, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.mode));
        EXPECT_EQ(Compare(list, key, record, c.mode), c.plain);
        EXPECT_EQ(Compare(descending, key, record, c.mode), c.withDescendingFirst);
    }
    // Only the leading field when asked.
    TqelRecord* sameAge = fixture.Key({Null, Null, 2, 9.0});
    // maxFields 1 stops after Age, where 2 equals 2, so the Scores 5.0 and 9.0 are never reached;
    // with 0 they are, and they give -1.
    EXPECT_EQ(Compare(list, key, sameAge, 0, false, false, false, 1), 0);
    EXPECT_EQ(Compare(list, key, sameAge), -1);
    // A null key pointer compares equal to the record here in mode 0.
    EXPECT_EQ(fixture.Store().CompareRecords(list, 0, nullptr, record, false, false, false, 0), 0);
}

TEST_F(CompareRecordsTest, KeysThatTakeNoPart)
{
    TqelRecord* record = fixture.Key({"Smith", "Oslo", 40});
    TqelFieldList& list = fixture.List("Name;City");

    TqelRecord* nullName = fixture.Key({Null, "Oslo"});
    EXPECT_EQ(Compare(list, nullName, record), 1); // a null key is above every value
    // ignoreNullKey skips the null Name, so Oslo against Oslo decides and gives 0; the N letter in
    // Name:N does the same for that entry alone.
    EXPECT_EQ(Compare(list, nullName, record, 0, true), 0);
    EXPECT_EQ(Compare(fixture.List("Name:N;City"), nullName, record), 0);

    TqelRecord* unassigned = fixture.Key({Null, "Oslo"});
    // An unassigned Name takes no part even without ignoreNullKey, so City alone decides: Oslo
    // equals Oslo here, and Bergen below Oslo gives -1 further down.
    fixture.Unassign(unassigned, fixture.Field("Name"));
    EXPECT_EQ(Compare(list, unassigned, record), 0);
    TqelRecord* otherCity = fixture.Key({Null, "Bergen"});
    fixture.Unassign(otherCity, fixture.Field("Name"));
    EXPECT_EQ(Compare(list, otherCity, record), -1);
}

TEST_F(CompareRecordsTest, PartialMatchEndsTheComparisonInModeZero)
{
    TqelRecord* record = fixture.Key({"Smith", "Oslo"});
    TqelRecord* key = fixture.Key({"Sm", "Bergen"});
    TqelFieldList& list = fixture.List("Name;City");
    // With partial set, "Sm" matches the start of "Smith" and the comparison ends there, so City
    // (Bergen against Oslo) never counts; the P letter has the same effect, and without either
    // "Sm" ranks below.
    EXPECT_EQ(Compare(list, key, record, 0, false, true), 0);
    EXPECT_EQ(Compare(fixture.List("Name:P;City"), key, record), 0);
    EXPECT_EQ(Compare(list, key, record), -1);
    // A full-length match goes on to the next field.
    TqelRecord* exact = fixture.Key({"Smith", "Bergen"});
    // Smith is a full-length match, so comparing goes on to City, and Bergen below Oslo gives -1.
    EXPECT_EQ(Compare(list, exact, record, 0, false, true), -1);
}

TEST_F(CompareRecordsTest, RejectedLocaleFailsAtTheFirstTextComparison)
{
    fixture.table.SetLocaleID(0x7FFF);
    TqelRecord* a = fixture.Key({"a", Null, 1});
    TqelRecord* b = fixture.Key({"b", Null, 1});
    // Both Age values are 1 and the integer comparison needs no locale, so the refused value
    // doesn't raise here.
    EXPECT_EQ(Compare(fixture.List("Age"), a, b), 0);
    try {
        Compare(fixture.List("Name"), a, b);
        FAIL() << "a rejected locale must raise";
    } catch (const EMemTableInvalidLocale& error) {
        EXPECT_EQ(error.Message(), "Invalid locale.");
    }
    // The L letter (mtifoIgnoreLocale) compares Name by bytes, so "a" below "b" gives -1 without
    // raising.
    EXPECT_EQ(Compare(fixture.List("Name:L"), a, b), -1);
}

TEST_F(CompareRecordsTest, CompareFieldsHandlerTakesOver)
{
    TqelFieldList& list = fixture.List("Age:D");
    TqelRecord* one = fixture.Key({Null, Null, 1});
    TqelRecord* two = fixture.Key({Null, Null, 2});
    // Without a handler, Age:D puts 1 above 2.
    EXPECT_EQ(Compare(list, one, two), 1);

    std::vector<int> sizes;
    fixture.table.OnCompareFields = [&](const db::TDataSet*, const db::TField* field, const void* key,
                                        const void* value, db::TFieldType type, int fieldSize, int keyBytes,
                                        int valueBytes, TqelifoOptions options, bool&, int& result) {
        EXPECT_EQ(field->FieldName(), "Age");
        EXPECT_EQ(type, db::ftInteger);
        EXPECT_TRUE(options.Contains(mtifoDescending));
        // Captured so the test can check that both byte counts arrive as 0 along with the field
        // size.
        sizes = {fieldSize, keyBytes, valueBytes};
        std::int32_t a, b;
        std::memcpy(&a, key, 4);
        std::memcpy(&b, value, 4);
        result = a - b; // ignores descending: the field orders ascending
    };
    // The handler's result is returned as it is: 1 - 2 = -1, not flipped by the entry's descending
    // option.
    EXPECT_EQ(Compare(list, one, two), -1);
    EXPECT_EQ(sizes, (std::vector<int>{0, 0, 0})); // an integer field's Size is 0
}

TEST(CompareRecordsVarLength, ImagesWithoutBlocksReadTheStoredRecord)
{
    // Balanced mode stores texts over 12 characters in var-length blocks.
    TableFixture fixture({{"Name", db::ftString, 30}, {"Age", db::ftInteger}}, mtpfBalanced);
    // The rest of the test depends on the 30-character Name being var-length under mtpfBalanced.
    ASSERT_TRUE(fixture.Store().IsVarLengthField(fixture.Field("Name")));
    TqelRecord* stored = fixture.Place({"Smith", 1});
    TqelFieldList& list = fixture.List("Name");
    TqelRecord* key = fixture.Key({"Smith"});
    EXPECT_EQ(fixture.Store().CompareRecords(list, 0, key, stored, false, false, false, 0), 0);

    // A record buffer shows the stored value without a block of its own.
    TqelRecord* buffer = fixture.Key();
    // The buffer gets the stored record's contents but not its block, and still compares equal to
    // the "Smith" key.
    fixture.Store().CopyRecordContents(stored, buffer);
    EXPECT_EQ(fixture.Store().CompareRecords(list, 0, key, buffer, false, false, false, 0), 0);
    TqelRecord* other = fixture.Key({"Jones"});
    // "Smith" above "Jones" gives a positive result.
    EXPECT_GT(fixture.Store().CompareRecords(list, 0, key, other, false, false, false, 0), 0);

    // With RecordID -1 the buffer names no stored record and has no block of its own, so
    // CompareRecords raises; the message is matched with its trailing space.
    buffer->RecordID = -1;
    try {
        fixture.Store().CompareRecords(list, 0, key, buffer, false, false, false, 0);
        FAIL() << "an image without a block or a stored record is invalid";
    } catch (const EMemTableInvalidRecord& error) {
        EXPECT_EQ(error.Message(), "Invalid record ");
    }
}

} // namespace
} // namespace lark::engine::testing
