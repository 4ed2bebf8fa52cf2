// The table's index management: definitions and the index set, the current
// index by name, by field names and by switching, sorting, the index-field
// queries, the grouping index, and what happens when an index is freed.

#include "engine/core/Errors.h"
#include "engine/index/IndexNames.h"
#include "engine/qelMemTable.h"
#include "engine/index/Index.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

namespace lark::engine::test {
namespace {

using Names = std::vector<std::string>;

struct Person {
    std::string name;
    std::string city;
    int age;
};

// Row order is dora, Bert, anna, Carl, eve. The mixed case makes locale order (anna, Bert, Carl,
// dora, eve) differ from byte order (Bert, Carl, anna, dora, eve), and Bert and Carl share age 25
// to test ties.
const std::vector<Person> kPeople = {
    {"dora", "Oslo", 40}, {"Bert", "Rome", 25}, {"anna", "Oslo", 31}, {"Carl", "Bonn", 25}, {"eve", "Rome", 19},
};

class IndexManagementTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        DefineFields(table);
        table.Open();
        for (const Person& person : kPeople)
            Append(person);
        // Each test starts on the first record in row order.
        table.First();
    }

    static void DefineFields(TqelCustomMemTable& target)
    {
        target.FieldDefs().Add("Name", db::ftString, 20);
        target.FieldDefs().Add("City", db::ftString, 20);
        target.FieldDefs().Add("Age", db::ftInteger);
    }

    void Append(const Person& person)
    {
        table.Append();
        table.FieldByName("Name")->SetAsString(person.name);
        table.FieldByName("City")->SetAsString(person.city);
        table.FieldByName("Age")->SetAsInteger(person.age);
        table.Post();
    }

    // A field's values in cursor order; the cursor is left where it was.
    Names Walk(const std::string& field = "Name")
    {
        // Several tests check Current() right after Walk, and that relies on the bookmark putting
        // the cursor back.
        db::TBookmark mark = table.Bookmark();
        Names values;
        for (table.First(); !table.Eof(); table.Next())
            values.push_back(table.FieldByName(field)->AsString());
        table.GotoBookmark(mark);
        return values;
    }

    // The names of the records an index holds, in its order.
    Names Held(const TqelIndex& index)
    {
        Names names;
        db::TField* field = table.FieldByName("Name");
        for (int i = 0; i < index.Count(); ++i) {
            // Field reads then come from that record without moving the cursor; clearing the
            // override afterwards lets later reads see the cursor's record again.
            table.SetOverrideActiveRecordBuffer(index.References()[i]);
            names.push_back(field->AsString());
        }
        table.SetOverrideActiveRecordBuffer(nullptr);
        return names;
    }

    std::string Current() { return table.FieldByName("Name")->AsString(); }

    void GoTo(const std::string& name)
    {
        for (table.First(); !table.Eof(); table.Next())
            if (Current() == name)
                return;
        // FAIL returns from this helper only; the calling test goes on with the cursor past the
        // last record.
        FAIL() << name << " not found";
    }

    int CountNamed(std::string_view name)
    {
        int count = 0;
        for (int i = 0; i < table.Indexes()->Count(); ++i)
            count += table.Indexes()->GetIndex(i)->Name() == name;
        return count;
    }

    TqelMemTable table;
};

TEST_F(IndexManagementTest, IndexFieldNamesCreatesOneDefaultIndexAndClearingReturnsToRowOrder)
{
    GoTo("Carl");
    // The new index gets the reserved default name, and the cursor stays on Carl even though his
    // place in locale order differs from row order.
    table.SetIndexFieldNames("Name");
    EXPECT_EQ(CountNamed(qelDefaultIndexName), 1);
    EXPECT_EQ(table.CurIndex()->Name(), qelDefaultIndexName);
    EXPECT_EQ(table.IndexName(), qelDefaultIndexName);
    EXPECT_EQ(Current(), "Carl");
    EXPECT_EQ(Walk(), (Names{"anna", "Bert", "Carl", "dora", "eve"}));

    table.SetIndexFieldNames("City");
    table.SetIndexFieldNames("name"); // the same text, whatever the case: the existing index
    // City made a second default-named index, and "name" found the Name index again instead of
    // making a third, so two indexes share the name.
    EXPECT_EQ(CountNamed(qelDefaultIndexName), 2);
    EXPECT_EQ(table.CurIndex()->IndexFields(), "Name");

    // Empty text returns to row order, with the cursor still on Carl and IndexName empty.
    table.SetIndexFieldNames("");
    EXPECT_TRUE(table.CurIndex()->IsRowOrder());
    EXPECT_EQ(table.IndexName(), "");
    EXPECT_EQ(Current(), "Carl");
    EXPECT_EQ(Walk(), (Names{"dora", "Bert", "anna", "Carl", "eve"}));
}

TEST_F(IndexManagementTest, IndexNameSwitchesByNameAndIgnoresUnknownNames)
{
    table.AddIndex("ByAge", "Age;Name", {});
    // Lookup by index name is case-free.
    table.SetIndexName("byage");
    EXPECT_EQ(table.CurIndex(), table.IndexByName("ByAge"));
    EXPECT_EQ(table.IndexFieldNames(), "Age;Name");
    // The ages run 19, 25, 25, 31, 40, with Bert before Carl at 25 because Name is the second
    // field.
    EXPECT_EQ(Walk(), (Names{"eve", "Bert", "Carl", "anna", "dora"}));
    // An unknown name leaves the current index as it was, without raising.
    table.SetIndexName("NoSuchIndex");
    EXPECT_EQ(table.CurIndex(), table.IndexByName("ByAge"));
    table.SetIndexName("");
    EXPECT_TRUE(table.CurIndex()->IsRowOrder());
}

TEST_F(IndexManagementTest, SwitchingKeepsTheRecordOnlyWhenTheNewIndexShowsIt)
{
    // The accept callback admits eve, Bert and Carl, the three under 30.
    TqelIndex* young = table.AddFilteredIndex("Young", "Age", {}, "", {}, [](db::TDataSet* dataset, TqelIndex*, bool& accept) {
        accept = dataset->FieldByName("Age")->AsInteger() < 30;
    });
    ASSERT_NE(young, nullptr);

    GoTo("Carl");
    // Carl is in Young, so the switch keeps him.
    table.SwitchToIndex(young);
    EXPECT_EQ(Current(), "Carl");

    table.SwitchToIndex(nullptr);
    GoTo("dora"); // not in the filtered index
    table.SwitchToIndex(young);
    // dora is not in Young, so the switch lands on Young's first record, eve, at RecNo 1.
    EXPECT_EQ(Current(), "eve");
    EXPECT_EQ(table.RecNo(), 1);

    table.SwitchToIndex(nullptr);
    GoTo("Bert");
    table.SetOnFilterRecord([](db::TDataSet& dataset, bool& accept) {
        accept = dataset.FieldByName("Name")->AsString() != "Bert";
    });
    table.SetFiltered(true);
    table.SwitchToIndex(nullptr);
    GoTo("Carl");
    table.SetFiltered(false);
    GoTo("Bert");
    table.SetFiltered(true); // Bert is hidden now; the cursor moved on
    // The cursor's record is not one Young shows, so the switch again lands on eve and not on
    // Bert, whom the filter hides.
    table.SwitchToIndex(young);
    EXPECT_EQ(Current(), "eve");
}

TEST_F(IndexManagementTest, BookmarksSurviveAnIndexSwitch)
{
    GoTo("anna");
    db::TBookmark anna = table.Bookmark();
    GoTo("eve");
    db::TBookmark eve = table.Bookmark();
    table.SortOn("Age", {});
    // Under the Age sort eve (19) comes before anna (31), and anna is fourth, after 19, 25 and 25.
    EXPECT_LT(table.CompareBookmarks(eve, anna), 0);
    table.GotoBookmark(anna);
    EXPECT_EQ(Current(), "anna");
    EXPECT_EQ(table.RecNo(), 4);
    table.SortOn("", {});
    // Back in row order anna is third and eve fifth, so the comparison flips and eve's RecNo is 5.
    EXPECT_GT(table.CompareBookmarks(eve, anna), 0);
    table.GotoBookmark(eve);
    EXPECT_EQ(table.RecNo(), 5);
}

TEST_F(IndexManagementTest, AUniqueIndexOverDuplicatesFailsAndLeavesTheDefinitionsAsTheyWere)
{
    table.AddIndex("ByName", "Name", {});
    const int indexesBefore = table.Indexes()->Count();
    try {
        // Two people are 25, so building the unique index fails; the message starts with the index
        // name.
        table.AddIndex2("UniqueAge", "Age", TqelMemTableCompareOptions{mtcoUnique});
        FAIL() << "no error";
    } catch (const EMemTableDupKey& error) {
        EXPECT_EQ(error.Message(), "UniqueAge : Duplicate index value. Operation aborted.");
    }
    // The failed definition is gone and the index set keeps its old count, leaving only ByName.
    EXPECT_EQ(table.IndexDefs().Count(), 1);
    EXPECT_EQ(table.IndexDefs().IndexOf("UniqueAge"), -1);
    EXPECT_EQ(table.IndexByName("UniqueAge"), nullptr);
    EXPECT_EQ(table.Indexes()->Count(), indexesBefore);

    // A unique index over distinct keys is kept and refuses a duplicate post.
    table.AddIndex2("UniqueName", "Name", TqelMemTableCompareOptions{mtcoUnique});
    // anna already exists, so the post fails; Cancel drops the pending append and five records
    // remain.
    EXPECT_THROW(Append({"anna", "Graz", 50}), EMemTableDupKey);
    table.Cancel();
    EXPECT_EQ(table.RecordCount(), 5);
}

TEST_F(IndexManagementTest, ErrorsWhileAddingRemoveTheDefinitionAgain)
{
    using Add = std::function<void(TqelCustomMemTable&)>;
    // Each add fails at a different step: an unknown field, a filter text that doesn't parse, and
    // a name that differs from ByName only in case.
    const std::vector<std::tuple<std::string, Add>> cases = {
        {"unknown field", [](TqelCustomMemTable& t) { t.AddIndex("Bad", "Name;Nope", {}); }},
        {"filter text that does not parse",
         [](TqelCustomMemTable& t) { t.AddFilteredIndex("Bad", "Name", {}, "Age >", {}, nullptr); }},
        {"taken name", [](TqelCustomMemTable& t) { t.AddIndex("byname", "Age", {}); }},
    };
    table.AddIndex("ByName", "Name", {});
    for (const auto& [label, add] : cases) {
        SCOPED_TRACE(label);
        EXPECT_THROW(add(table), db::EDatabaseError);
        // After each failure the one earlier definition is still there, and its index is still
        // found.
        EXPECT_EQ(table.IndexDefs().Count(), 1);
        EXPECT_EQ(table.IndexDefs().Items(0)->Name(), "ByName");
        EXPECT_NE(table.IndexByName("ByName"), nullptr);
    }
}

TEST_F(IndexManagementTest, ChangingTheDefinitionsFreesInternalIndexesAndFallsBackToRowOrder)
{
    table.SetIndexFieldNames("City");
    GoTo("anna");
    // Adding a definition freed the City default index; the table fell back to row order,
    // IndexFieldNames is empty, and the cursor stays on anna.
    table.AddIndex("ByAge", "Age", {});
    EXPECT_EQ(CountNamed(qelDefaultIndexName), 0);
    EXPECT_TRUE(table.CurIndex()->IsRowOrder());
    EXPECT_EQ(table.IndexFieldNames(), "");
    EXPECT_EQ(Current(), "anna");

    table.SetIndexName("ByAge");
    // DeleteIndex matches names case-free; deleting the current index falls back to row order,
    // with all five records still walkable.
    table.DeleteIndex("BYAGE");
    EXPECT_EQ(table.IndexByName("ByAge"), nullptr);
    EXPECT_TRUE(table.CurIndex()->IsRowOrder());
    EXPECT_EQ(table.IndexName(), "");
    EXPECT_EQ(Walk().size(), 5u);

    // The sort index has no definition either, but stays.
    table.SortOn("Age", {});
    table.AddIndex("ByCity", "City", {});
    // The sort index survives the new definition and stays current; an unknown name in DeleteIndex
    // raises nothing and changes nothing.
    EXPECT_EQ(table.CurIndex(), table.SortIndex());
    table.DeleteIndex("NoSuchIndex");
    EXPECT_EQ(table.CurIndex(), table.SortIndex());
}

// shown names the column Walk returns for a row; fields is also what SortedOn must report
// afterwards.
struct SortCase {
    std::string label;
    std::string fields;
    TqelMemTableCompareOptions options;
    Names expected; // "Name" of each record, or of "Age" where ages tie
    std::string shown = "Name";
};

TEST_F(IndexManagementTest, SortOnOrdersByTheGivenFieldsAndOptions)
{
    // In byte order upper-case Bert and Carl precede every lower-case name. With two fields, ties
    // in City fall to the second field: Oslo gives anna then dora, and Rome gives Bert then eve;
    // with Age:D, Oslo gives dora (40) before anna (31).
    const std::vector<SortCase> cases = {
        {"text, locale order", "Name", {}, {"anna", "Bert", "Carl", "dora", "eve"}},
        {"text, byte order", "Name", {mtcoIgnoreLocale}, {"Bert", "Carl", "anna", "dora", "eve"}},
        {"text, byte order ignoring case", "Name", {mtcoIgnoreLocale, mtcoCaseInsensitive},
         {"anna", "Bert", "Carl", "dora", "eve"}},
        {"text, descending", "Name", {mtcoDescending}, {"eve", "dora", "Carl", "Bert", "anna"}},
        {"integer with ties", "Age", {}, {"19", "25", "25", "31", "40"}, "Age"},
        {"integer descending with ties", "Age", {mtcoDescending}, {"40", "31", "25", "25", "19"}, "Age"},
        {"two fields", "City;Name", {}, {"Carl", "anna", "dora", "Bert", "eve"}},
        {"two fields, per-field option letters", "City;Age:D", {}, {"Carl", "dora", "anna", "Bert", "eve"}},
        {"no fields: row order", "", {}, {"dora", "Bert", "anna", "Carl", "eve"}},
    };
    for (const SortCase& c : cases) {
        SCOPED_TRACE(c.label);
        GoTo("Carl");
        table.SortOn(c.fields, c.options);
        EXPECT_EQ(Walk(c.shown), c.expected);
        // Every sort keeps the cursor on Carl.
        EXPECT_EQ(Current(), "Carl");
        EXPECT_EQ(table.SortedOn(), c.fields);
        // A sort index exists only for a non-empty field list; the empty case frees it.
        EXPECT_EQ(CountNamed(qelSortIndexName), c.fields.empty() ? 0 : 1);
    }
    // Equal keys stay together, in either order.
    table.SortOn("Age", {});
    Names tied = Walk();
    EXPECT_TRUE((tied[1] == "Bert" && tied[2] == "Carl") || (tied[1] == "Carl" && tied[2] == "Bert"));
}

TEST_F(IndexManagementTest, SortUsesSortFieldsAndSortDefaultItsOptions)
{
    table.SetSortFields("Age");
    table.SetSortOptions({mtcoDescending});
    // SortDefault takes both SortFields and SortOptions, so Age sorts descending.
    table.SortDefault();
    EXPECT_EQ(Walk("Age"), (Names{"40", "31", "25", "25", "19"}));
    // Sort takes its options as an argument, and the empty set sorts Age ascending.
    table.Sort({});
    EXPECT_EQ(Walk("Age"), (Names{"19", "25", "25", "31", "40"}));
    // Fields made of blanks only count as none: the table goes back to row order and the sort
    // index is freed.
    table.SetSortFields("  ");
    table.Sort({});
    EXPECT_TRUE(table.CurIndex()->IsRowOrder());
    EXPECT_EQ(table.SortIndex(), nullptr);

    table.Close();
    table.SortOn("Age", {}); // nothing on a closed table
    EXPECT_EQ(table.SortedOn(), "");
}

TEST_F(IndexManagementTest, AFailedSortOnEndsOnTheRowOrderIndex)
{
    table.SortOn("Age", {});
    GoTo("anna");
    // The failed sort also drops the earlier Age sort index, leaving row order with the cursor
    // still on anna.
    EXPECT_THROW(table.SortOn("Nope", {}), db::EDatabaseError);
    EXPECT_TRUE(table.CurIndex()->IsRowOrder());
    EXPECT_EQ(table.SortIndex(), nullptr);
    EXPECT_EQ(Current(), "anna");
    EXPECT_EQ(Walk().size(), 5u);
}

TEST_F(IndexManagementTest, FreeingABaseIndexMovesADependentCurrentIndexToItsBase)
{
    table.AddIndex("ByAge", "Age", {});
    table.SetIndexName("ByAge");
    table.SetIndexFieldNames("City"); // based on ByAge
    TqelIndex* byCity = table.CurIndex();
    table.SetIndexFieldNames("Name"); // based on the City index
    EXPECT_EQ(table.IndexFieldCount(), 3); // Name, then City and Age as order fields
    GoTo("Bert");

    // Deleting the middle index also frees the Name index built on it, and the current index
    // becomes ByAge, City's base, with the cursor still on Bert.
    table.Indexes()->DeleteIndex(byCity);
    EXPECT_EQ(table.CurIndex(), table.IndexByName("ByAge"));
    EXPECT_EQ(table.IndexName(), "ByAge");
    EXPECT_EQ(Current(), "Bert");
    EXPECT_EQ(Walk("Age"), (Names{"19", "25", "25", "31", "40"}));
    EXPECT_EQ(CountNamed(qelDefaultIndexName), 0); // the Name index went with its base
}

TEST_F(IndexManagementTest, IndexFieldNamesTakesOnlyAnIndexThatListsEveryRecord)
{
    // Indexes on Age that hide records: a filtered one, one of other update
    // states, and a range; IndexFieldNames "Age" must show all five.
    table.AddFilteredIndex("Young", "Age", {}, "Age < 30", {}, nullptr);
    table.AddIndex("InsertedOnly", "Age", {}, {db::usInserted});
    table.SetIndexFieldNames("Age");
    EXPECT_EQ(Walk("Age"), (Names{"19", "25", "25", "31", "40"}));
    EXPECT_EQ(table.CurIndex()->Name(), qelDefaultIndexName);

    table.SetIndexFieldNames("");
    // The range limits the Age order to ages 20 through 30; the Name and Age default indexes made
    // afterwards still list all five, so neither the range nor the earlier Age indexes were taken.
    table.SetRange("Age", {rtl::Variant(20)}, {rtl::Variant(30)});
    table.SetIndexFieldNames("Name");
    EXPECT_EQ(Walk(), (Names{"anna", "Bert", "Carl", "dora", "eve"}));
    table.SetIndexFieldNames("Age");
    EXPECT_EQ(Walk("Age"), (Names{"19", "25", "25", "31", "40"}));
}

TEST_F(IndexManagementTest, IndexFieldQueries)
{
    db::TField* name = table.FieldByName("Name");
    db::TField* age = table.FieldByName("Age");
    EXPECT_EQ(table.IndexFieldCount(), 0);
    // Out-of-range positions return nullptr instead of raising: here with no index fields at all,
    // and below at -1 and 2.
    EXPECT_EQ(table.GetIndexField(0), nullptr);
    EXPECT_FALSE(table.GetIsIndexField(name));

    table.AddIndex("ByAgeName", "Age;Name", {});
    table.AddIndex("ByCityName", "City;Name", {});
    table.SetIndexName("ByAgeName");
    EXPECT_EQ(table.IndexFieldCount(), 2);
    EXPECT_EQ(table.GetIndexField(-1), nullptr);
    EXPECT_EQ(table.GetIndexField(0), age);
    EXPECT_EQ(table.GetIndexField(1), name);
    EXPECT_EQ(table.GetIndexField(2), nullptr);
    EXPECT_TRUE(table.GetIsIndexField(name));
    EXPECT_FALSE(table.GetIsIndexField(table.FieldByName("City")));

    // Replacing a position switches to an existing index with those fields
    // and never makes one.
    table.SetIndexField(0, table.FieldByName("City"));
    EXPECT_EQ(table.IndexName(), "ByCityName");
    const int count = table.Indexes()->Count();
    // City;Age matches no index, so the current index stays and the index count is unchanged.
    table.SetIndexField(1, age);
    EXPECT_EQ(table.IndexName(), "ByCityName");
    EXPECT_EQ(table.Indexes()->Count(), count);
}

TEST_F(IndexManagementTest, APostReachesEveryIndexAndMarksTheNonMaintainedOneDirty)
{
    TqelIndex* byName = table.AddIndex("ByName", "Name", {});
    // mtcoNonMaintained leaves ByAge out of updates, so it starts clean and becomes dirty once
    // posts change the table.
    TqelIndex* byAge = table.AddIndex2("ByAge", "Age;Name", TqelMemTableCompareOptions{mtcoNonMaintained});
    TqelIndex* oslo = table.AddFilteredIndex("Oslo", "Name", {}, "", {}, [](db::TDataSet* dataset, TqelIndex*, bool& accept) {
        accept = dataset->FieldByName("City")->AsString() == "Oslo";
    });
    EXPECT_FALSE(byAge->IsDirty());
    table.SetIndexName("ByName");

    Append({"cleo", "Oslo", 33});
    Append({"Finn", "Rome", 20});
    // The maintained indexes took both posts: ByName in locale order, and the filtered Oslo index
    // only cleo, whose city passes its callback.
    EXPECT_EQ(Held(*byName), (Names{"anna", "Bert", "Carl", "cleo", "dora", "eve", "Finn"}));
    EXPECT_EQ(Held(*oslo), (Names{"anna", "cleo", "dora"}));
    EXPECT_TRUE(byAge->IsDirty());
    // The cursor is on the last appended record, seventh in ByName order.
    EXPECT_EQ(Current(), "Finn");
    EXPECT_EQ(table.RecNo(), 7);

    table.SetIndexName("ByAge"); // a dirty index is rebuilt when it becomes current
    EXPECT_FALSE(byAge->IsDirty());
    // The rebuilt ByAge order holds ages 19, 20, 25, 25, 31, 33, 40, with Bert before Carl by
    // Name.
    EXPECT_EQ(Walk(), (Names{"eve", "Finn", "Bert", "Carl", "anna", "cleo", "dora"}));
}

TEST_F(IndexManagementTest, AFailingSwitchLeavesTheTableOpenOnItsIndex)
{
    table.AddIndex("ByName", "Name", {});
    bool armed = false;
    // The filter raises only while armed, so the switch to ByName fails partway through.
    table.SetOnFilterRecord([&](db::TDataSet&, bool&) {
        if (armed)
            throw rtl::Exception("filter failed");
    });
    table.SetFiltered(true);
    GoTo("anna");
    armed = true;
    EXPECT_THROW(table.SetIndexName("ByName"), rtl::Exception);
    armed = false;
    // The failure leaves the table open in row order, with IndexName empty and the cursor on anna.
    EXPECT_TRUE(table.Active());
    EXPECT_TRUE(table.CurIndex()->IsRowOrder());
    EXPECT_EQ(table.IndexName(), "");
    EXPECT_EQ(Current(), "anna");
    EXPECT_EQ(Walk(), (Names{"dora", "Bert", "anna", "Carl", "eve"}));
}

TEST_F(IndexManagementTest, TheGroupIndexIsBuiltBesideTheCurrentIndex)
{
    table.SetIndexFieldNames("Age");
    TqelIndex* current = table.CurIndex();
    // The group index takes the current Age index as its base and doesn't become current.
    table.BuildGroupIndex("City");
    TqelIndex* group = table.GroupIndex();
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(group->Name(), qelGroupIndexName);
    EXPECT_EQ(group->Base(), current);
    EXPECT_EQ(table.CurIndex(), current);
    // City comes first and Age orders within it: Bonn has Carl, Oslo anna (31) then dora (40), and
    // Rome eve (19) then Bert (25).
    EXPECT_EQ(Held(*group), (Names{"Carl", "anna", "dora", "eve", "Bert"})); // City, then Age

    table.BuildGroupIndex("Name"); // replaces the first
    EXPECT_EQ(CountNamed(qelGroupIndexName), 1);
    table.DropGroupIndex();
    EXPECT_EQ(table.GroupIndex(), nullptr);
    EXPECT_EQ(CountNamed(qelGroupIndexName), 0);
    // An unknown field raises and leaves no group index behind.
    EXPECT_THROW(table.BuildGroupIndex("Nope"), db::EDatabaseError);
    EXPECT_EQ(table.GroupIndex(), nullptr);
    EXPECT_EQ(CountNamed(qelGroupIndexName), 0);
}

TEST(IndexManagementOpenTest, IndexSettingsMadeBeforeOpeningApplyAtOpen)
{
    TqelMemTable table;
    table.FieldDefs().Add("Name", db::ftString, 20);
    table.FieldDefs().Add("Age", db::ftInteger);
    EXPECT_EQ(table.AddIndex("ByAge", "Age", {}), nullptr); // no field objects yet: the definition only
    // The name is kept and applied when Open builds the indexes.
    table.SetIndexName("ByAge");
    table.Open();
    EXPECT_EQ(table.CurIndex(), table.IndexByName("ByAge"));
    table.Close();

    // An unknown name set before opening doesn't stop Open; the table opens in row order.
    table.SetIndexName("Unknown");
    table.Open();
    EXPECT_TRUE(table.CurIndex()->IsRowOrder());
}

TEST(IndexManagementOpenTest, AFailedOpenLeavesTheTableClosedAndEmpty)
{
    TqelMemTable table;
    table.FieldDefs().Add("Name", db::ftString, 20);
    bool closeEvents = false;
    table.AfterClose = [&](db::TDataSet&) { closeEvents = true; };
    // The bad field name surfaces at Open: the table stays closed with no records, and AfterClose
    // is not called.
    table.SetIndexFieldNames("Nope");
    EXPECT_THROW(table.Open(), db::EDatabaseError);
    EXPECT_FALSE(table.Active());
    EXPECT_EQ(table.Common()->RecordCount(), 0);
    EXPECT_FALSE(closeEvents);

    // Once the field names are valid, the same table opens with them as its current index.
    table.SetIndexFieldNames("Name");
    table.Open();
    EXPECT_EQ(table.CurIndex()->IndexFields(), "Name");
}

} // namespace
} // namespace lark::engine::test
