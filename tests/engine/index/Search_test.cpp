// Finding records by value: the key search protocol, Locate, Lookup and
// LookupByIndex, and the conversion of key values into key records.

#include "engine/core/Errors.h"
#include "engine/index/Index.h"
#include "engine/index/IndexNames.h"
#include "engine/qelMemTable.h"
#include "platform/db/DataSource.h"

#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace lark::engine::test {
namespace {

using rtl::Variant;

// One record of the fixture table: a last name, a first name and an age.
struct Person {
    const char* last;
    const char* first;
    int age;
};

// Appended in this order, so in row order Anna is RecNo 1 and Eve RecNo 5. The set is chosen so
// search options decide the outcome. "Smith" and "SMITH" differ only by case. "Smithers" begins
// with "Smith". Anna and Eve share the age 30. First names are all different, so a first name
// identifies the record the cursor is on.
const std::vector<Person> kPeople = {
    {"Smith", "Anna", 30}, {"Jones", "Bob", 40}, {"SMITH", "Carl", 25}, {"Smithers", "Dan", 50}, {"Brown", "Eve", 30},
};

// Fixture: a memory table holding kPeople, opened and placed on its first record, with a counter
// of AfterScroll calls so tests can check how often a search moved the cursor.
class ValueSearchTest : public ::testing::Test {
protected:
    // The Notes memo field is never filled; it is there so a search on a memo field can be tried
    // and rejected.
    void SetUp() override
    {
        table.FieldDefs().Add("Last", db::ftString, 20);
        table.FieldDefs().Add("First", db::ftString, 20);
        table.FieldDefs().Add("Age", db::ftInteger);
        table.FieldDefs().Add("Notes", db::ftMemo);
        table.Open();
        for (const Person& person : kPeople) {
            table.Append();
            table.FieldByName("Last")->SetAsString(person.last);
            table.FieldByName("First")->SetAsString(person.first);
            table.FieldByName("Age")->SetAsInteger(person.age);
            table.Post();
        }
        // AfterScroll is hooked only after this move, so the setup's own positioning adds nothing
        // to scrolls.
        table.First();
        table.AfterScroll = [this](db::TDataSet&) { ++scrolls; };
    }

    // The first name of the current record, used by the tests to tell where the cursor stands.
    std::string First() { return table.FieldByName("First")->AsString(); }

    // Runs the action and returns the message of the rtl::Exception it raises, or "no error" when
    // it raises none. Exceptions of other types pass through.
    template <typename F> std::string ErrorOf(F&& action)
    {
        try {
            action();
        } catch (const rtl::Exception& error) {
            return error.Message();
        }
        return "no error";
    }

    // Counts the indexes whose name begins with qelAutoIndexPrefix. rfind(prefix, 0) == 0 is a
    // starts-with test, and each true adds 1.
    int CountAutoIndexes()
    {
        int count = 0;
        for (int i = 0; i < table.Indexes()->Count(); ++i)
            count += table.Indexes()->GetIndex(i)->Name().rfind(qelAutoIndexPrefix, 0) == 0;
        return count;
    }

    TqelMemTable table;
    int scrolls = 0;
};

TEST_F(ValueSearchTest, LocateTakesPlainValuesArraysAndOptions)
{
    struct Case {
        const char* label;
        const char* fields;
        Variant values;
        db::TLocateOptions options;
        const char* found; // First of the record found, "" when none
    };
    // Traced examples: with Age 30 and an unassigned First, the second value constrains nothing,
    // so the first Age 30 in row order, Anna, is found. A null Last matches no record. With
    // loPartialKey, "Smithe" is a prefix of Smithers only, so Dan is found.
    const std::vector<Case> cases = {
        {"plain value", "Last", Variant("Jones"), {}, "Bob"},
        {"one-element array", "Last", Variant::ArrayOf({"Jones"}), {}, "Bob"},
        {"two fields", "Last;First", Variant::ArrayOf({"SMITH", "Carl"}), {}, "Carl"},
        {"unassigned second value", "Age;First", Variant::ArrayOf({30, Variant()}), {}, "Anna"},
        {"null value", "Last", Variant::Null(), {}, ""},
        {"exact case only", "Last", Variant("smith"), {}, ""},
        {"case-insensitive", "Last", Variant("smith"), {db::loCaseInsensitive}, "Anna"},
        {"partial key", "Last", Variant("Smithe"), {db::loPartialKey}, "Dan"},
        {"partial, case-insensitive", "Last", Variant("sMITHE"), {db::loPartialKey, db::loCaseInsensitive}, "Dan"},
        {"text for a number", "Age", Variant("40"), {}, "Bob"},
        {"no match", "Age", Variant(99), {}, ""},
    };
    // Each case starts from the first record, so a failed search can be checked to leave the
    // cursor on Anna.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        table.First();
        const bool found = table.Locate(c.fields, c.values, c.options);
        // A case expects a match exactly when its found name is not empty, and Found() must agree
        // with Locate's result.
        EXPECT_EQ(found, *c.found != '\0');
        EXPECT_EQ(table.Found(), found);
        if (found)
            EXPECT_EQ(First(), c.found);
        else
            EXPECT_EQ(First(), "Anna");
    }
}

// A failed Locate leaves the cursor on Eve and fires no AfterScroll. A successful one fires
// exactly one and lands on Jones, RecNo 2 in row order.
TEST_F(ValueSearchTest, LocateMovesOnlyOnSuccessWithOneAfterScroll)
{
    table.Last();
    scrolls = 0;
    EXPECT_FALSE(table.Locate("Last", Variant("Nobody"), {}));
    EXPECT_EQ(First(), "Eve");
    EXPECT_EQ(scrolls, 0);
    EXPECT_TRUE(table.Locate("Last", Variant("Jones"), {}));
    EXPECT_EQ(scrolls, 1);
    EXPECT_EQ(table.RecNo(), 2);
}

// Each call must raise an error whose message contains the listed text, and must leave the cursor
// on Eve with the table back in dsBrowse.
TEST_F(ValueSearchTest, BadKeyValuesRaiseAndLeaveTheCursor)
{
    table.Last();
    // An array inside an array: the key values may be at most one level deep.
    const Variant nested = Variant::ArrayOf({Variant::ArrayOf({"Smith"}), "Anna"});
    const std::vector<std::pair<std::function<void()>, std::string>> cases = {
        {[&] { table.Locate("Last;First", Variant("Smith"), {}); }, "More fields than values"},
        {[&] { table.Locate("Last;First", nested, {}); }, "Values variant array has invalid dimension count"},
        {[&] { table.Lookup("Last", nested, "Age"); }, "Values variant array has invalid dimension count"},
        {[&] { table.Locate("Last;First", Variant::CreateArray(0, 1, 0, 1), {}); },
         "Values variant array has invalid dimension count"},
        {[&] { table.Locate("", Variant("Smith"), {}); }, "There must be at least one field"},
        {[&] { table.Locate("Notes", Variant("x"), {}); }, "PopulateField:  Datatype 16 not supported."},
        {[&] { table.Locate("Nope", Variant("x"), {}); }, "Field 'Nope' not found"},
    };
    for (const auto& [action, message] : cases) {
        SCOPED_TRACE(message);
        // find only requires the message to contain the text. On failure ErrorOf runs the action
        // again to print the full message.
        EXPECT_NE(ErrorOf(action).find(message), std::string::npos) << ErrorOf(action);
        EXPECT_EQ(First(), "Eve");
        EXPECT_EQ(table.State(), db::dsBrowse);
    }
    // Text that cannot become an integer raises too; only the type of the error and the unmoved
    // cursor are checked.
    EXPECT_THROW(table.Locate("Age", Variant("forty"), {}), rtl::Exception);
    EXPECT_EQ(First(), "Eve");
}

// In Age order the records run Carl 25, Anna 30, Eve 30, Bob 40, Dan 50. RecNo therefore follows
// that order, not row order, even when the search goes through an index on First.
TEST_F(ValueSearchTest, LocateMakesOneAutomaticIndexAndFindsWhatAScanFinds)
{
    table.SetIndexFieldNames("Age");
    table.SetAutoAddIndexes(true);
    EXPECT_TRUE(table.Locate("First", Variant("Dan"), {}));
    EXPECT_EQ(First(), "Dan");
    EXPECT_EQ(table.RecNo(), 5); // its place in the Age order
    EXPECT_TRUE(table.Locate("First", Variant("Carl"), {}));
    EXPECT_EQ(table.RecNo(), 1);
    // Both searches on First share one automatic index; the second search reuses it instead of
    // adding another.
    EXPECT_EQ(CountAutoIndexes(), 1);
    EXPECT_NE(table.IndexByName("__MT__AUTO_First"), nullptr);

    table.SetAutoAddIndexes(false);
    // With automatic indexes off, a search on Last adds no index, so the count stays at one.
    EXPECT_TRUE(table.Locate("Last", Variant("Brown"), {})); // scans the current index
    EXPECT_EQ(CountAutoIndexes(), 1);
}

// The filter hides Anna. Of the two records with Age 30, Locate can only reach Eve, and Lookup of
// Anna finds nothing.
TEST_F(ValueSearchTest, LocateRespectsTheTableFilter)
{
    table.SetOnFilterRecord([](db::TDataSet& dataset, bool& accept) {
        accept = dataset.FieldByName("First")->AsString() != "Anna";
    });
    table.SetFiltered(true);
    EXPECT_TRUE(table.Locate("Age", Variant(30), {}));
    EXPECT_EQ(First(), "Eve");
    EXPECT_TRUE(table.Lookup("First", Variant("Anna"), "Age").IsNull());
}

// A value search in the current index's order goes through the index's kept
// key bytes (whole keys for integers, prefixes for text); with duplicates,
// nulls and names that share their first bytes it lands where a scan of that
// order lands.
TEST(KeptKeySearchTest, LocateAndLookupLandWhereAScanLands)
{
    // 400 rows with ages 0 to 29, about one in eight null. The names include the empty string and
    // two names that share a long first part, so kept text prefixes alone cannot tell them apart.
    TqelMemTable table;
    table.FieldDefs().Add("Age", db::ftInteger);
    table.FieldDefs().Add("Name", db::ftString, 30);
    table.FieldDefs().Add("Row", db::ftInteger);
    table.Open();
    const std::vector<std::string> names = {"", "a", "b", "longer shared start x", "longer shared start y"};
    std::mt19937 random(1217);
    for (int row = 0; row < 400; ++row) {
        const Variant age = random() % 8 == 0 ? Variant::Null() : Variant(static_cast<int>(random() % 30));
        table.AppendRecord({age, Variant(names[random() % names.size()]), Variant(row)});
    }
    table.AddIndex("ByAge", "Age", {});
    table.AddIndex("ByName", "Name", {});
    struct Case {
        const char* index;
        const char* field;
        std::vector<Variant> keys;
    };
    // Some keys are held by no record: ages 30 and -1 lie outside 0 to 29, "longer shared start"
    // is only a prefix of two names, and "c" sorts after every name.
    const std::vector<Case> cases = {
        {"ByAge", "Age", {Variant(0), Variant(7), Variant(29), Variant(30), Variant(-1)}},
        {"ByName", "Name", {Variant("a"), Variant("longer shared start y"), Variant("longer shared start"), Variant("c")}},
    };
    for (const Case& c : cases) {
        // Making the index current sends the value search through it, and the expected answer is
        // taken by scanning in that same order.
        table.SetIndexName(c.index);
        for (const Variant& key : c.keys) {
            SCOPED_TRACE(std::string(c.index) + " " + key.AsString());
            int expectedRecNo = 0;
            int expectedRow = -1;
            // The expected answer is the first non-null record in the index's order whose text
            // equals the key's text, or none.
            for (table.First(); !table.Eof(); table.Next()) {
                const db::TField* field = table.FieldByName(c.field);
                if (!field->IsNull() && field->AsString() == key.AsString()) {
                    expectedRecNo = table.RecNo();
                    expectedRow = table.FieldByName("Row")->AsInteger();
                    break;
                }
            }
            // Lookup must report the Row of that same record, and Locate must then land on it with
            // the same RecNo.
            const Variant looked = table.Lookup(c.field, key, "Row");
            EXPECT_EQ(looked.IsNull() ? -1 : looked.AsInteger(), expectedRow);
            EXPECT_EQ(table.Locate(c.field, key, {}), expectedRow >= 0);
            if (expectedRow >= 0) {
                EXPECT_EQ(table.RecNo(), expectedRecNo);
                EXPECT_EQ(table.FieldByName("Row")->AsInteger(), expectedRow);
            }
        }
    }
}

// Locate against a plain scan of what the table shows: whatever the view
// (sorted on another field, descending, case-insensitive, filtered by event or
// by index, ranged, master/detail) and whichever index the search goes
// through, it finds a record exactly when the view shows a match and lands
// on the first one in the view's order.
struct LocateModel {
    // The master table holds only Age and is used by the detail view. The names mix cases and
    // include "ab", which begins with "a", plus nulls, so case and partial options change which
    // records match.
    LocateModel()
    {
        master.FieldDefs().Add("Age", db::ftInteger);
        master.Open();
        masterSource.SetDataSet(&master);
        table.FieldDefs().Add("Name", db::ftString, 10);
        table.FieldDefs().Add("Age", db::ftInteger);
        table.FieldDefs().Add("Row", db::ftInteger);
        table.Open();
        const std::vector<Variant> names = {Variant("a"), Variant("A"), Variant("ab"), Variant("Ab"),
                                            Variant("b"), Variant("B"), Variant::Null()};
        std::mt19937 random(20261217);
        for (int row = 0; row < 160; ++row) {
            const Variant age = random() % 10 == 0 ? Variant::Null() : Variant(static_cast<int>(random() % 8));
            table.AppendRecord({names[random() % names.size()], age, Variant(row)});
        }
        // Indexes a search may go through, besides the current one.
        table.AddIndex("ByName", "Name", {});
        // Searches may use this case-insensitive index, or the Name;Age index for two-field
        // searches, whether or not either is the current one.
        table.AddIndex("ByNameAnyCase", "Name", {db::ixCaseInsensitive});
        table.AddIndex("ByNameAge", "Name;Age", {});
    }

    // Whether the current record matches, decided here from the values.
    bool Matches(const std::vector<std::string>& fields, const std::vector<Variant>& keys,
                 db::TLocateOptions options)
    {
        // Lower-cases each byte of the text, through unsigned char so bytes above 127 are valid
        // input to tolower.
        auto lower = [](std::string text) {
            for (char& c : text)
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            return text;
        };
        // An unassigned key matches any value. A null field never matches an assigned key. Options
        // apply only to Name, while Age is always compared as exact text. Example: key "a" with
        // loPartialKey matches "a" and "ab"; adding loCaseInsensitive also matches "A" and "Ab".
        for (std::size_t i = 0; i < fields.size(); ++i) {
            const db::TField* field = table.FieldByName(fields[i]);
            if (keys[i].IsEmpty())
                continue;
            if (field->IsNull())
                return false;
            std::string value = field->AsString();
            std::string key = keys[i].AsString();
            if (fields[i] == "Name" && options.Contains(db::loCaseInsensitive)) {
                value = lower(value);
                key = lower(key);
            }
            const bool partial = fields[i] == "Name" && options.Contains(db::loPartialKey);
            // compare(0, key.size(), key) is zero exactly when the value begins with the key.
            if (partial ? value.compare(0, key.size(), key) != 0 : value != key)
                return false;
        }
        return true;
    }

    // masterSource connects master to table for the master/detail view.
    TqelMemTable master;
    db::TDataSource masterSource;
    TqelMemTable table;
};

TEST(LocateModelTest, FindsTheFirstMatchTheViewShows)
{
    using View = std::function<void(LocateModel&)>;
    const std::vector<std::pair<std::string, View>> views = {
        {"row order", [](LocateModel&) {}},
        {"sorted on Age", [](LocateModel& m) { m.table.SetIndexFieldNames("Age"); }},
        {"Age descending", [](LocateModel& m) {
             // A descending Age index, so the first match in the view is among the highest ages.
             m.table.AddIndex("AgeDown", "Age", {db::ixDescending});
             m.table.SetIndexName("AgeDown");
         }},
        {"names in any case", [](LocateModel& m) { m.table.SetIndexName("ByNameAnyCase"); }},
        {"filter event", [](LocateModel& m) {
             m.table.SetIndexFieldNames("Age");
             m.table.SetOnFilterRecord([](db::TDataSet& dataset, bool& accept) {
                 accept = dataset.FieldByName("Row")->AsInteger() % 3 != 0;
             });
             m.table.SetFiltered(true);
         }},
        {"filtered index", [](LocateModel& m) {
             // A view that shows only rows with Row above 60, in Row order.
             m.table.AddFilteredIndex("Late", "Row", {}, "Row > 60", {}, nullptr);
             m.table.SetIndexName("Late");
         }},
        {"range on Age", [](LocateModel& m) { m.table.SetRange("Age", {Variant(2)}, {Variant(5)}); }},
        {"detail of Age 3", [](LocateModel& m) {
             // The single master record has Age 3; linking table.Age to it limits the view to
             // records with Age 3.
             m.master.AppendRecord({Variant(3)});
             m.table.SetDetailFields("Age");
             m.table.SetMasterFields("Age");
             m.table.SetMasterSource(&m.masterSource);
         }},
    };
    struct Search {
        std::vector<std::string> fields;
        std::vector<Variant> keys;
        db::TLocateOptions options;
    };
    // The searches include values that no record holds: the name "c", and the age 9, which lies
    // outside 0 to 7. They also include pairs in which one value is left unassigned.
    std::vector<Search> searches;
    for (const char* name : {"a", "A", "ab", "b", "c"}) {
        for (db::TLocateOptions options : {db::TLocateOptions{}, db::TLocateOptions{db::loCaseInsensitive},
                                           db::TLocateOptions{db::loPartialKey},
                                           db::TLocateOptions{db::loCaseInsensitive, db::loPartialKey}})
            searches.push_back({{"Name"}, {Variant(name)}, options});
        for (int age : {0, 3, 6})
            searches.push_back({{"Name", "Age"}, {Variant(name), Variant(age)}, {}});
        searches.push_back({{"Name", "Age"}, {Variant(name), Variant()}, {}});
    }
    for (int age : {0, 3, 7, 9})
        searches.push_back({{"Age"}, {Variant(age)}, {}});
    searches.push_back({{"Name", "Age"}, {Variant(), Variant(4)}, {}});

    // Each view gets a fresh model, so indexes, filters and links from the previous view do not
    // carry over. Every view runs both with and without automatic indexes.
    for (bool autoIndexes : {false, true}) {
        for (const auto& [view, apply] : views) {
            LocateModel model;
            TqelMemTable& table = model.table;
            table.SetAutoAddIndexes(autoIndexes);
            apply(model);
            for (const Search& search : searches) {
                // Two-field searches always name Name;Age, in the order of their key values.
                const std::string fields = search.fields.size() == 1 ? search.fields[0] : "Name;Age";
                SCOPED_TRACE(view + ", " + fields + " " + search.keys[0].AsString() + " options " +
                             std::to_string(search.options.ToBits()) + (autoIndexes ? ", automatic indexes" : ""));
                int expectedRecNo = -1;
                int expectedRow = -1;
                // Scanning the view from its first record gives the first match in the view's
                // order, which is where Locate must land.
                for (table.First(); !table.Eof(); table.Next())
                    if (model.Matches(search.fields, search.keys, search.options)) {
                        expectedRecNo = table.RecNo();
                        expectedRow = table.FieldByName("Row")->AsInteger();
                        break;
                    }
                // One value is passed plainly; two are passed as a variant array.
                const Variant keys =
                    search.keys.size() == 1 ? search.keys[0] : Variant::ArrayOf({search.keys[0], search.keys[1]});
                ASSERT_EQ(table.Locate(fields, keys, search.options), expectedRow >= 0);
                if (expectedRow >= 0) {
                    EXPECT_EQ(table.FieldByName("Row")->AsInteger(), expectedRow);
                    EXPECT_EQ(table.RecNo(), expectedRecNo);
                }
            }
        }
    }
}

// Two result fields give an array in the order the fields are named. A missing match gives null
// and clears Found. Neither call moves the cursor off Eve or fires AfterScroll.
TEST_F(ValueSearchTest, LookupReadsResultFieldsWithoutMoving)
{
    table.Last();
    scrolls = 0;
    Variant two = table.Lookup("Last;First", Variant::ArrayOf({"Smithers", "Dan"}), "Age;First");
    ASSERT_TRUE(two.IsArray());
    EXPECT_EQ(two[0].AsInteger(), 50);
    EXPECT_EQ(two[1].AsString(), "Dan");
    EXPECT_EQ(table.Lookup("Last", Variant("smith"), "First", {db::loCaseInsensitive}).AsString(), "Anna");
    EXPECT_TRUE(table.Lookup("Last", Variant("Nobody"), "First").IsNull());
    EXPECT_FALSE(table.Found());
    EXPECT_EQ(First(), "Eve");
    EXPECT_EQ(scrolls, 0);
}

TEST_F(ValueSearchTest, LookupComputesCalculatedResultFields)
{
    // Fields created here make the table use them instead of field definitions. Doubled is
    // calculated by OnCalcFields, so Lookup of "b" must run the calculation for that record: 2 * 7
    // = 14.
    TqelMemTable calc; // owns the field objects below
    auto* name = new db::TStringField(&calc);
    name->SetFieldName("Name");
    name->SetSize(10);
    name->SetDataSet(&calc);
    auto* age = new db::TIntegerField(&calc);
    age->SetFieldName("Age");
    age->SetDataSet(&calc);
    auto* doubled = new db::TIntegerField(&calc);
    doubled->SetFieldName("Doubled");
    doubled->SetFieldKind(db::fkCalculated);
    doubled->SetDataSet(&calc);
    calc.OnCalcFields = [](db::TDataSet& dataset) {
        dataset.FieldByName("Doubled")->SetAsInteger(2 * dataset.FieldByName("Age")->AsInteger());
    };
    calc.Open();
    calc.AppendRecord({Variant("a"), Variant(4)});
    calc.AppendRecord({Variant("b"), Variant(7)});
    calc.First();
    EXPECT_EQ(calc.Lookup("Name", Variant("b"), "Doubled").AsInteger(), 14);
    calc.Close();
}

// The event succeeds on its first call and throws on every later one. The first Lookup returns
// Dan's age 50, having calculated at least once. The second Lookup lets the error out, and the
// table still ends in dsBrowse.
TEST_F(ValueSearchTest, LookupRunsTheCalculationEventWithoutCalculatedFields)
{
    int calculations = 0;
    table.OnCalcFields = [&](db::TDataSet&) {
        if (++calculations > 1)
            throw rtl::Exception("calculation failed");
    };
    EXPECT_EQ(table.Lookup("First", Variant("Dan"), "Age").AsInteger(), 50);
    EXPECT_GE(calculations, 1);
    EXPECT_THROW(table.Lookup("First", Variant("Dan"), "Age"), rtl::Exception);
    EXPECT_EQ(table.State(), db::dsBrowse);
}

// The index is found by name whatever its case. A lookup through it sets Found. A name that
// matches no index gives null and leaves both Found and the cursor as they were.
TEST_F(ValueSearchTest, LookupByIndexSearchesTheNamedIndex)
{
    table.AddIndex("ByFirst", "First", {});
    table.Last();
    EXPECT_EQ(table.LookupByIndex("byfirst", Variant("Bob"), "Last", false).AsString(), "Jones");
    EXPECT_TRUE(table.Found());
    EXPECT_TRUE(table.LookupByIndex("ByFirst", Variant("Zed"), "Last", false).IsNull());
    EXPECT_FALSE(table.Found());
    table.Locate("Last", Variant("Jones"), {});
    EXPECT_TRUE(table.LookupByIndex("NoSuchIndex", Variant("Bob"), "Last", false).IsNull());
    EXPECT_TRUE(table.Found()); // untouched
    EXPECT_EQ(First(), "Bob");

    // With Bob filtered out, passing true gives null while false still finds Jones, so the last
    // argument decides whether the filter applies.
    table.SetOnFilterRecord([](db::TDataSet& dataset, bool& accept) {
        accept = dataset.FieldByName("First")->AsString() != "Bob";
    });
    table.SetFiltered(true);
    EXPECT_TRUE(table.LookupByIndex("ByFirst", Variant("Bob"), "Last", true).IsNull());
    EXPECT_EQ(table.LookupByIndex("ByFirst", Variant("Bob"), "Last", false).AsString(), "Jones");
}

// FindKey needs index fields to compare against. Given fewer values than fields, it matches on the
// leading ones: "Smith" finds Anna, while "SMITH" with "Carl" finds Carl.
TEST_F(ValueSearchTest, FindKeyOnLeadingFieldsFindsTheRecordsThatBeginWithThem)
{
    EXPECT_EQ(ErrorOf([&] { table.FindKey({Variant("Smith")}); }), "There must be at least one field");

    table.SetIndexFieldNames("Last;First");
    EXPECT_TRUE(table.FindKey({Variant("Smith")}));
    EXPECT_EQ(First(), "Anna");
    EXPECT_TRUE(table.FindKey({Variant("SMITH"), Variant("Carl")}));
    EXPECT_EQ(First(), "Carl");
    table.First();
    scrolls = 0;
    // A failed FindKey leaves the cursor on RecNo 1 and fires no AfterScroll.
    EXPECT_FALSE(table.FindKey({Variant("SMITH"), Variant("Zed")}));
    EXPECT_FALSE(table.Found());
    EXPECT_EQ(table.RecNo(), 1);
    EXPECT_EQ(scrolls, 0);
}

// In Age;First order, 35 lands on Bob, the first age above it, and 99 lies beyond every record,
// which leaves the table at Eof.
TEST_F(ValueSearchTest, FindNearestLandsOnTheNextRecordOrPastTheEnd)
{
    table.SetIndexFieldNames("Age;First");
    table.FindNearest({Variant(35)});
    EXPECT_EQ(First(), "Bob");
    table.FindNearest({Variant(30)}); // the last record equal to the key
    EXPECT_EQ(First(), "Eve");
    table.FindNearest({Variant(99)});
    EXPECT_TRUE(table.Eof());

    table.SetIndexFieldNames("");
    table.FindNearest({Variant(1)}); // row order: compares with no field at all
    EXPECT_FALSE(table.Eof());
}

// Without index fields, or before any key has been set, GotoKey finds nothing. SetKey enters
// dsSetKey, where field writes build the key instead of changing records.
TEST_F(ValueSearchTest, SetKeyAndEditKeyWriteTheKeyThroughTheFields)
{
    EXPECT_FALSE(table.GotoKey()); // no key yet
    table.SetIndexFieldNames("Age;First");
    table.SetKey();
    EXPECT_EQ(table.State(), db::dsSetKey);
    table.FieldByName("Age")->SetAsInteger(30);
    // Only Age is written, so it acts as a leading-field key. In Age;First order Anna comes before
    // Eve, so Anna is found and the table returns to dsBrowse.
    EXPECT_TRUE(table.GotoKey());
    EXPECT_EQ(table.State(), db::dsBrowse);
    EXPECT_EQ(First(), "Anna");

    table.EditKey(); // keeps Age = 30, First still unwritten
    EXPECT_TRUE(table.FieldByName("First")->IsNull());
    table.FieldByName("First")->SetAsString("Eve");
    EXPECT_TRUE(table.GotoKey());
    EXPECT_EQ(First(), "Eve");
    EXPECT_EQ(table.FieldByName("Age")->AsInteger(), 30);

    // Age is cleared explicitly here. No record has a null age, so no record matches.
    table.SetKey(); // clears
    table.FieldByName("First")->SetAsString("Eve");
    table.FieldByName("Age")->Clear();
    EXPECT_FALSE(table.GotoKey()); // a null written on purpose is compared
}

// A key value of each field type finds the record holding that value.
TEST(SearchKeyTypesTest, EveryKeyTypeFindsItsRecord)
{
    // A key given as a different variant type must be converted to the field's type before
    // comparing. Examples: the text "-12" for a smallint, a float for an integer, and a date
    // carrying a time part of 0.75 that still finds its date.
    struct Case {
        db::TFieldType type;
        int size;
        Variant stored;
        Variant key;
    };
    const std::vector<Case> cases = {
        {db::ftString, 8, Variant("long text"), Variant("long textual")}, // cut to the size
        {db::ftFixedChar, 4, Variant("abcd"), Variant("abcd")},
        {db::ftWideString, 6, Variant(u"wide\u00e9"), Variant(u"wide\u00e9")},
        {db::ftSmallint, 0, Variant(-12), Variant("-12")},
        {db::ftWord, 0, Variant(60000), Variant(60000)},
        {db::ftInteger, 0, Variant(123456), Variant(123456.0)},
        {db::ftLargeint, 0, Variant(std::int64_t{1} << 40), Variant(std::int64_t{1} << 40)},
        {db::ftBoolean, 0, Variant(true), Variant("True")},
        {db::ftFloat, 0, Variant(2.5), Variant("2.5")},
        {db::ftCurrency, 0, Variant(12.25), Variant(12.25)},
        {db::ftBCD, 4, Variant(rtl::Currency::FromDouble(3.5)), Variant(3.5)},
        {db::ftDate, 0, Variant::FromDateTime(45000), Variant::FromDateTime(45000.75)},
        {db::ftTime, 0, Variant::FromDateTime(0.5), Variant(0.5)},
        {db::ftDateTime, 0, Variant::FromDateTime(45000.25), Variant(45000.25)},
    };
    // Each type gets its own table, with a null key in the first row that the search must pass
    // over. The record is looked up once without an index and once through an index on Key.
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.type));
        TqelMemTable table;
        table.FieldDefs().Add("Key", c.type, c.size);
        table.FieldDefs().Add("Row", db::ftInteger);
        table.Open();
        table.AppendRecord({Variant::Null(), Variant(0)});
        table.AppendRecord({c.stored, Variant(1)});
        EXPECT_EQ(table.Lookup("Key", c.key, "Row").AsString(), "1");
        table.SetIndexFieldNames("Key");
        EXPECT_TRUE(table.Locate("Key", c.key, {}));
        EXPECT_EQ(table.FieldByName("Row")->AsInteger(), 1);
    }
}

} // namespace
} // namespace lark::engine::test
