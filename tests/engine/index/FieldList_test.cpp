/*
 * Checks how TqelFieldList parses a specification of semicolon-separated field names, each
 * optionally followed by a colon and option letters or a word, into entries that hold the field,
 * its number, its data offset and its options. Further tests cover refusing unknown and aggregate
 * fields, setting and merging options, copying a list, and adding order fields along with the
 * prefix and equality tests.
 */
#include "TableFixture.h"

#include "engine/core/Errors.h"

#include <gtest/gtest.h>

namespace lark::engine::testing {
namespace {

class FieldListTest : public ::testing::Test {
protected:
    TableFixture fixture;
};

TEST_F(FieldListTest, OptionLettersAfterTheColon)
{
    struct Case {
        const char* specification;
        TqelifoOptions expected;
    };
    // Letters are case-free and repeats add nothing, so dc, CD and DDCC agree; an unknown letter
    // such as X is dropped. DESC is read as four letters, giving the three options shown, while
    // SUM is taken as a word.
    const Case cases[] = {
        {"Name", {}},
        {"Name:dc", {mtifoDescending, mtifoCaseInsensitive}},
        {"Name:CD", {mtifoDescending, mtifoCaseInsensitive}},
        {"Name:DDCC", {mtifoDescending, mtifoCaseInsensitive}},
        {"Name:X", {}},
        {"Name:DESC", {mtifoDescending, mtifoIgnoreNonSpace, mtifoCaseInsensitive}},
        {"Name:NQPLKIW", {mtifoIgnoreNull, mtifoNullFirst, mtifoPartial, mtifoIgnoreLocale, mtifoIgnoreKanatype,
                          mtifoIgnoreSymbols, mtifoIgnoreWidth}},
        // Words of grouping and extraction take the place of letters.
        {"Name:SUM", {mtifoAggregate, mtifoAggSum}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.specification);
        TqelFieldList& list = fixture.List(c.specification);
        ASSERT_EQ(list.Count(), 1);
        EXPECT_EQ(list.Fields(0), fixture.Field("Name"));
        EXPECT_EQ(list.Options(0), c.expected);
    }
}

TEST_F(FieldListTest, BuildsEntriesInOrderWithOffsetsAndNumbers)
{
    // Spaces around names and semicolons are trimmed and option letters stay with their field, so
    // entry 0 is City descending while GetAsString gives the names alone.
    TqelFieldList& list = fixture.List(" City:D ; Age;Name ");
    ASSERT_EQ(list.Count(), 3);
    EXPECT_EQ(list.PrimaryCount(), 3);
    EXPECT_EQ(list.GetAsString(), "City;Age;Name");
    EXPECT_EQ(list.Options(0), TqelifoOptions{mtifoDescending});
    EXPECT_EQ(list.FieldNo(1), fixture.Field("Age")->FieldNo());
    // An entry's offset is the store's data offset for that field.
    EXPECT_EQ(list.FieldOfs(2), fixture.Store().GetFieldDataOffset(fixture.Field("Name")));
    EXPECT_EQ(list.IndexOf(fixture.Field("Age")), 1);
    EXPECT_EQ(list.IndexOf(fixture.Field("Score")), -1);
    EXPECT_EQ(list.FindField("Age"), fixture.Field("Age"));
    EXPECT_EQ(list.FindField("age"), nullptr); // exact names only

    TqelFieldList all;
    // Without a specification, every field of the table is listed in field order.
    all.Build(&fixture.table);
    EXPECT_EQ(all.GetAsString(), "Name;City;Age;Score");
}

TEST_F(FieldListTest, UnknownAndUnindexableFieldsAreRefused)
{
    TqelFieldList list;
    EXPECT_THROW(list.Build(&fixture.table, "Name;Nope", false), db::EDatabaseError);

    TableFixture blobs({{"Name", db::ftString, 10}, {"Pic", db::ftBlob}});
    // A blob is accepted by a field list (an index refuses it, see Index_test).
    list.Build(&blobs.table, "Pic", false);
    EXPECT_EQ(list.Count(), 1);
}

TEST(FieldListKinds, AggregateFieldsAreRefusedAndCalculatedOnesRecalculate)
{
    TqelMemTable table;
    auto name = std::make_unique<db::TStringField>();
    name->SetFieldName("Name");
    name->SetSize(10);
    name->SetDataSet(&table);
    auto total = std::make_unique<db::TIntegerField>();
    total->SetFieldName("Total");
    total->SetDisplayLabel("Grand total");
    total->SetFieldKind(db::fkAggregate);
    total->SetDataSet(&table);
    auto half = std::make_unique<db::TIntegerField>();
    half->SetFieldName("Half");
    half->SetFieldKind(db::fkCalculated);
    half->SetDataSet(&table);
    table.Open();

    TqelFieldList list;
    try {
        list.Build(&table, "Name;Total", false);
        FAIL() << "an aggregate field cannot be indexed";
    } catch (const db::EDatabaseError& error) {
        // The message names the field by its display label, not by its name.
        EXPECT_EQ(error.Message(), "Can't index on field Grand total");
    }
    // RecalcOnIndex turns on only once a calculated field is built into a list.
    EXPECT_FALSE(table.RecalcOnIndex());
    list.Build(&table, "Half", false);
    EXPECT_TRUE(table.RecalcOnIndex());
    table.Close();
    // The table is closed and every field is detached before the unique_ptrs delete the fields at
    // the end of scope.
    half->SetDataSet(nullptr);
    total->SetDataSet(nullptr);
    name->SetDataSet(nullptr);
}

TEST_F(FieldListTest, CombiningLists)
{
    TqelFieldList& three = fixture.List("Name:D;City;Age:C");
    // Each call sets the one flag on the named entries and clears it from the others, keeping
    // their other flags: here Name and Age gain IgnoreNull and keep D and C, and below, City gains
    // Descending while Name loses it.
    three.SetOptions(&fixture.table, mtifoIgnoreNull, "Age;Name");
    EXPECT_EQ(three.Options(0), (TqelifoOptions{mtifoDescending, mtifoIgnoreNull}));
    EXPECT_EQ(three.Options(1), TqelifoOptions{});
    EXPECT_EQ(three.Options(2), (TqelifoOptions{mtifoCaseInsensitive, mtifoIgnoreNull}));
    three.SetOptions(&fixture.table, mtifoDescending, "City");
    EXPECT_FALSE(three.Options(0).Contains(mtifoDescending));
    EXPECT_TRUE(three.Options(1).Contains(mtifoDescending));

    // Merging matches positions, not fields, and stops at the shorter list.
    TqelFieldList& shorter = fixture.List("Score");
    // Entry 0 of three, now just IgnoreNull after Name lost Descending, goes to Score, the shorter
    // list's only entry.
    three.MergeOptionsTo(shorter);
    ASSERT_EQ(shorter.Count(), 1);
    EXPECT_EQ(shorter.Options(0), (TqelifoOptions{mtifoIgnoreNull}));

    TqelFieldList copy;
    three.SetLocateOptions({db::loPartialKey});
    // AssignTo copies names, primary count and options, but not the locate options set just
    // before.
    three.AssignTo(copy);
    EXPECT_EQ(copy.GetAsString(), "Name;City;Age");
    EXPECT_EQ(copy.PrimaryCount(), 3);
    EXPECT_EQ(copy.Options(2), three.Options(2));
    EXPECT_TRUE(copy.LocateOptions().Empty());

    copy.ClearOptions();
    EXPECT_EQ(copy.Options(2), TqelifoOptions{});
}

TEST_F(FieldListTest, AdditionalOrderFieldsAndPrefixTests)
{
    TqelFieldList& index = fixture.List("City");
    // Fields of the given list that the index lacks are appended with their options, City already
    // being there: Name keeps D, and PrimaryCount stays 1, counting only City.
    index.DefineAdditionalOrderFields(&fixture.table, fixture.List("Name:D;City;Age"));
    EXPECT_EQ(index.GetAsString(), "City;Name;Age");
    EXPECT_EQ(index.PrimaryCount(), 1);
    EXPECT_EQ(index.Options(1), TqelifoOptions{mtifoDescending});

    // These lists are compared against index, which now holds City, then Name:D and Age.
    TqelFieldList& city = fixture.List("City");
    TqelFieldList& cityName = fixture.List("City;Name");
    TqelFieldList& cityCaseFree = fixture.List("City:C");
    EXPECT_TRUE(index.StartsWith(city, true, true));
    EXPECT_TRUE(index.StartsWith(cityName, true, false));
    EXPECT_FALSE(city.StartsWith(cityName, false, false));   // too short
    EXPECT_TRUE(cityName.IsEqualTo(index, false, true));     // only the primary entry of `index`
    EXPECT_FALSE(cityName.IsEqualTo(index, false, false));
    EXPECT_FALSE(index.StartsWith(cityCaseFree, true, true)); // case options differ
    EXPECT_TRUE(index.StartsWith(cityCaseFree, false, true));
}

} // namespace
} // namespace lark::engine::testing
