/*
 * Tests the table's index collection: lookups by name, field text and position, adding indexes
 * from definitions, bulk empty and rebuild, searching, uniqueness checks, and how each index
 * follows appends, inserts, edits and deletes. Each test works through a TableFixture whose table
 * holds the row-order index at position 0, with every index the test adds placed after it.
 * UpkeepTest seeds four records and a ByAge index for the tests built on it. RandomChangesTest
 * replays random changes under two store layouts and compares every index with a plain list of
 * live records. FaultInjection makes each hooked comparison and filter call fail in its own run
 * and checks that the table still matches a model of its rows.
 */
#include "TableFixture.h"

#include "engine/core/Errors.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace lark::engine::testing {
namespace {

class IndexesTest : public ::testing::Test {
protected:
    // Both accessors dereference the pointers they get, so they assume the fixture's table has an
    // index collection and a row-order index.
    TqelIndexes& Set() { return *fixture.table.Indexes(); }
    TqelIndex& RowOrder() { return *Set().RowOrderIndex(); }
    TableFixture fixture;
};

TEST_F(IndexesTest, NamesAndLookups)
{
    // The text after the colon is an option suffix; it stays part of the field text that
    // GetByFieldNames matches.
    TqelIndex* first = fixture.AddIndex("ByName", "Name:D");
    TqelIndex* second = fixture.AddIndex("BYNAME", "City");
    EXPECT_EQ(Set().Get("byname"), first); // case-insensitive, the first of equal names
    EXPECT_EQ(Set().Get("nope"), nullptr);
    EXPECT_EQ(Set().GetByFieldNames("name:d"), first);
    EXPECT_EQ(Set().GetByFieldNames("Name"), nullptr); // the whole text counts, options included
    // Positions count from the row-order index at 0, so the two added indexes sit at 1 and 2; 3
    // and -1 fall outside and give null.
    EXPECT_EQ(Set().GetIndex(0), &RowOrder());
    EXPECT_EQ(Set().GetIndex(2), second);
    EXPECT_EQ(Set().GetIndex(3), nullptr);
    EXPECT_EQ(Set().GetIndex(-1), nullptr);

    // An unknown name is ignored, and DeleteIndex on the row-order index leaves the count at 3, so
    // that index stays in place.
    Set().Delete("nope");
    Set().DeleteIndex(&RowOrder());
    EXPECT_EQ(Set().Count(), 3);
    // Delete removes the first index with a matching name, which leaves the second one for Get to
    // find.
    Set().Delete("BYNAME");
    EXPECT_EQ(Set().Get("byname"), second);
    EXPECT_EQ(Set().Count(), 2);
}

TEST_F(IndexesTest, AddingFromDefinitions)
{
    // A default definition has neither name nor field names, so Add throws and the count stays at
    // 1 (the row-order index).
    db::TIndexDef def;
    try {
        Set().Add(def);
        FAIL() << "a definition needs field names";
    } catch (const EMemTableError& error) {
        EXPECT_EQ(error.Message(), "Missing Name or FieldNames in IndexDef!");
    }
    EXPECT_EQ(Set().Count(), 1);
    // Field names alone are enough: the index is added with an empty name and is registered as a
    // dependant of the row-order index.
    def.SetFields("Age");
    TqelIndex* unnamed = Set().Add(def);
    EXPECT_EQ(unnamed->Name(), "");
    EXPECT_EQ(Set().Count(), 2);
    EXPECT_EQ(RowOrder().DependantIndexes().Count(), 1);
}

TEST_F(IndexesTest, BulkOperations)
{
    // Appended in reverse name order, so a rebuilt ByName has to reorder them.
    fixture.Append({"b", "x", 2});
    fixture.Append({"a", "y", 1});
    TqelIndex* byName = fixture.AddIndex("ByName", "Name");
    TqelIndex* byAge = fixture.AddIndex("ByAge", "Age");

    // Empty drops the references but keeps the index; an unknown name passed to Empty is ignored.
    Set().Empty("byname");
    EXPECT_EQ(byName->Count(), 0);
    Set().Empty("nope");
    Set().ReBuild("BYNAME");
    EXPECT_EQ(fixture.Names(*byName), (std::vector<std::string>{"a", "b"}));
    // Unlike Empty, ReBuild with an unknown name on an open table raises an
    // EMemTableInvalidLocale.
    try {
        Set().ReBuild("nope");
        FAIL() << "an unknown index name";
    } catch (const EMemTableInvalidLocale& error) {
        EXPECT_EQ(error.Message(), "Invalid locale.");
    }
    // Marking every index dirty also clears its sorted flag; ReBuildAll then restores order and
    // both references.
    Set().MarkAllDirty();
    EXPECT_TRUE(byAge->IsDirty());
    EXPECT_FALSE(byAge->IsSorted());
    Set().ReBuildAll();
    EXPECT_TRUE(byAge->IsOrdered());
    EXPECT_EQ(byAge->Count(), 2);
    // EmptyAll empties the row-order index as well.
    Set().EmptyAll();
    EXPECT_EQ(RowOrder().Count(), 0);

    // Clear keeps only the row-order index, left dirty and with no dependants.
    Set().Clear();
    ASSERT_EQ(Set().Count(), 1);
    EXPECT_EQ(Set().GetIndex(0), &RowOrder());
    EXPECT_TRUE(RowOrder().IsDirty());
    EXPECT_EQ(RowOrder().DependantIndexes().Count(), 0);

    fixture.table.Close();
    Set().ReBuild("nope"); // nothing on a closed table
}

TEST_F(IndexesTest, SearchScansAnUnorderedCurrentIndex)
{
    // Row order holds ages 30, 10, 20, so it is not sorted on Age, and 20 sits at position 2.
    for (int age : {30, 10, 20})
        fixture.Append({"n", "c", age});
    fixture.AddIndex("ByAge", "Age");
    // Kept to show that the search below adds no index.
    int count = Set().Count();
    TqelFieldList& ages = fixture.List("Age");
    int index = -1;
    bool found = false;
    EXPECT_EQ(Set().Search(ages, fixture.Key({Null, Null, 20}), mtstFirst, true, false, true, index, found), 0);
    EXPECT_TRUE(found);
    EXPECT_EQ(index, 2); // the position in the row order, the current index
    EXPECT_EQ(Set().Count(), count); // never an automatic index from an unordered current index
    // 25 is not among the ages, so found is false.
    Set().Search(ages, fixture.Key({Null, Null, 25}), mtstFirst, true, false, true, index, found);
    EXPECT_FALSE(found);
}

TEST_F(IndexesTest, UniquenessCheck)
{
    TqelRecord* ten = fixture.Append({"a", "c", 10});
    TqelRecord* twenty = fixture.Append({"b", "c", 20});
    // A record with a null age, used to show that nulls are never duplicates.
    TqelRecord* none = fixture.Append({"n", "c", Null});
    TqelIndex* unique = fixture.AddIndex("Ages", "Age", {mtcoUnique});
    try {
        // No record is passed, so 20, held by record b, counts as a duplicate; the message starts
        // with the index name.
        Set().CheckRecordUniqueness(fixture.Key({Null, Null, 20}), nullptr);
        FAIL() << "20 is taken";
    } catch (const EMemTableDupKey& error) {
        EXPECT_EQ(error.Message(), "Ages : Duplicate index value. Operation aborted.");
    }
    EXPECT_NO_THROW(Set().CheckRecordUniqueness(fixture.Key({Null, Null, 20}), twenty)); // the record itself
    EXPECT_NO_THROW(Set().CheckRecordUniqueness(fixture.Key({Null, Null, 15}), nullptr));
    // 10 belongs to record a, not to twenty, so passing twenty does not excuse it.
    EXPECT_THROW(Set().CheckRecordUniqueness(fixture.Key({Null, Null, 10}), twenty), EMemTableDupKey);
    // Two nulls never count as duplicates, as in sorting.
    EXPECT_NO_THROW(Set().CheckRecordUniqueness(fixture.Key({Null, Null, Null}), nullptr));
    EXPECT_NO_THROW(Set().CheckRecordUniqueness(fixture.Key({Null, Null, Null}), none));

    // A disabled index is skipped, and so is every index once the table disables indexes.
    unique->SetEnabled(false);
    EXPECT_NO_THROW(Set().CheckRecordUniqueness(fixture.Key({Null, Null, 10}), nullptr));
    unique->SetEnabled(true);
    fixture.table.SetEnableIndexes(false);
    EXPECT_NO_THROW(Set().CheckRecordUniqueness(fixture.Key({Null, Null, 10}), nullptr));
    fixture.table.SetEnableIndexes(true);
    // A unique index marked non-maintained is not checked: name a is already taken, yet only the
    // duplicate age 10 in Ages raises.
    fixture.AddIndex("Loose", "Name", {mtcoUnique, mtcoNonMaintained});
    EXPECT_NO_THROW(Set().CheckRecordUniqueness(fixture.Key({"a", Null, 15}), nullptr));
    EXPECT_THROW(Set().CheckRecordUniqueness(fixture.Key({"a", Null, 10}), nullptr), EMemTableDupKey);
    // ten is only referred to through its key values; the cast keeps it counted as used.
    static_cast<void>(ten);
}

class UpkeepTest : public IndexesTest {
protected:
    void SetUp() override
    {
        // Ages 10, 20, 20, 30: b and c share a key, which the insert and append tests rely on.
        for (auto [name, age] : {std::pair{"a", 10}, {"b", 20}, {"c", 20}, {"d", 30}})
            records[name] = fixture.Append({name, "c", age});
        byAge = fixture.AddIndex("ByAge", "Age");
        // Equal keys keep adding order (b before c); every test built on this fixture starts from
        // this order.
        ASSERT_EQ(fixture.Names(*byAge), (std::vector<std::string>{"a", "b", "c", "d"}));
    }
    // Records by name, so tests can edit or delete them directly.
    std::map<std::string, TqelRecord*> records;
    TqelIndex* byAge = nullptr;
};

TEST_F(UpkeepTest, InsertGoesBeforeEqualKeysAppendBeforeTheLastOne)
{
    // An insert goes ahead of every equal key: e lands before both existing 20s, b and c.
    fixture.Insert({"e", "c", 20});
    EXPECT_EQ(fixture.Names(*byAge), (std::vector<std::string>{"a", "e", "b", "c", "d"}));
    // An append goes just before the last equal key: f lands between b and c, not after c.
    fixture.Append({"f", "c", 20});
    EXPECT_EQ(fixture.Names(*byAge), (std::vector<std::string>{"a", "e", "b", "f", "c", "d"}));
    fixture.Append({"g", "c", 30}); // the last equal key ends the list: after it
    EXPECT_EQ(fixture.Names(*byAge), (std::vector<std::string>{"a", "e", "b", "f", "c", "d", "g"}));
    // A key below every other goes first and one above every other goes last.
    fixture.Insert({"h", "c", 5});
    fixture.Append({"i", "c", 99});
    EXPECT_EQ(fixture.Names(*byAge).front(), "h");
    EXPECT_EQ(fixture.Names(*byAge).back(), "i");
    EXPECT_TRUE(byAge->IsOrdered());
}

TEST_F(UpkeepTest, RowOrderTakesInsertsAtTheCursor)
{
    // The row-order index is current: an insert that began at record number 2
    // lands at position 1; appends and unknown positions go to the end.
    TqelRecord* e = fixture.Insert({"e", "c", 1}, 2);
    EXPECT_EQ(fixture.Names(RowOrder()), (std::vector<std::string>{"a", "e", "b", "c", "d"}));
    // The insert's position is zero-based: starting at record number 2 gives position 1, which
    // becomes the cursor's record and the record's own number.
    EXPECT_EQ(fixture.table.ReposRecNo(), 1);
    EXPECT_EQ(e->RecordNo, 1);
    // No position given: the record goes to the end of the row order.
    fixture.Insert({"f", "c", 1});
    fixture.Insert({"g", "c", 1}, 0); // before the first
    EXPECT_EQ(fixture.Names(RowOrder()), (std::vector<std::string>{"g", "a", "e", "b", "c", "d", "f"}));
    // After inserts at the cursor the row-order index no longer reports itself as ordered.
    EXPECT_FALSE(RowOrder().IsOrdered());
}

TEST_F(UpkeepTest, EditsThatKeepOrChangeTheKey)
{
    TqelIndex* byName = fixture.AddIndex("ByName", "Name");
    // Only City changes, so the Age key is the same and the order stays.
    fixture.Edit(records["b"], {"b", "elsewhere", 20});
    EXPECT_EQ(fixture.Names(*byAge), (std::vector<std::string>{"a", "b", "c", "d"}));
    // 25 moves a from first place to between the 20s and 30.
    fixture.Edit(records["a"], {"a", "c", 25});
    EXPECT_EQ(fixture.Names(*byAge), (std::vector<std::string>{"b", "c", "a", "d"}));
    // '0' sorts before letters, so the renamed record moves first in ByName while its row-order
    // place stays.
    fixture.Edit(records["d"], {"0d", "c", 30});
    EXPECT_EQ(fixture.Names(*byName), (std::vector<std::string>{"0d", "a", "b", "c"}));
    EXPECT_EQ(fixture.Names(RowOrder()), (std::vector<std::string>{"a", "b", "c", "0d"}));
    EXPECT_TRUE(byAge->IsOrdered());
}

TEST_F(UpkeepTest, EditsThatLeaveOrEnterARestrictedIndex)
{
    TqelIndex* range = fixture.AddIndex("Range", "Age");
    // The range 15 to 25 admits only the two records aged 20.
    range->SetRangeStartKey(fixture.Key({Null, Null, 15}));
    range->SetRangeEndKey(fixture.Key({Null, Null, 25}));
    range->Rebuild();
    ASSERT_EQ(fixture.Names(*range), (std::vector<std::string>{"b", "c"}));
    // 28 is above the range end, so b leaves the index.
    fixture.Edit(records["b"], {"b", "c", 28});
    EXPECT_EQ(fixture.Names(*range), (std::vector<std::string>{"c"}));
    // 40 is outside the range, so the insert is not added.
    fixture.Insert({"e", "c", 40});
    EXPECT_EQ(fixture.Names(*range), (std::vector<std::string>{"c"}));

    // Membership hangs on City here, outside the key: an edit that keeps the
    // key still moves the record in or out.
    db::TField* city = fixture.Field("City");
    TqelIndex* oslo = fixture.AddIndex("Oslo", "Name");
    // The filter reads City from the record the index is judging, which the table exposes through
    // its override buffer.
    oslo->SetFilterFunc([&](db::TDataSet*, TqelIndex*, bool& accept) {
        accept = fixture.ReadText(fixture.table.OverrideActiveRecordBuffer(), city) == "Oslo";
    });
    oslo->Rebuild();
    // No record has Oslo as its city when the index is built.
    EXPECT_EQ(oslo->Count(), 0);
    fixture.Edit(records["c"], {"c", "Oslo", 20});
    EXPECT_EQ(fixture.Names(*oslo), (std::vector<std::string>{"c"}));
    fixture.Edit(records["c"], {"c", "Bergen", 20});
    EXPECT_EQ(oslo->Count(), 0);

    TqelIndex* unmodified = fixture.AddIndex("Unmodified", "Age");
    // Only records whose status is unmodified or inserted belong; the edit below keeps every
    // value, yet d is no longer referenced afterwards.
    unmodified->SetUpdateStatus({db::usUnmodified, db::usInserted});
    fixture.Edit(records["d"], {"d", "c", 30});
    EXPECT_EQ(std::count(unmodified->References().begin(), unmodified->References().end(), records["d"]), 0);
}

TEST_F(UpkeepTest, DeletesWithAndWithoutKeptVersions)
{
    // Deleting b removes it from ByAge and from the row order.
    fixture.Delete(records["b"]);
    EXPECT_EQ(fixture.Names(*byAge), (std::vector<std::string>{"a", "c", "d"}));
    EXPECT_EQ(fixture.Names(RowOrder()), (std::vector<std::string>{"a", "c", "d"}));
    EXPECT_EQ(fixture.table.ReposRecNo(), 1); // its position in the current (row-order) index

    fixture.table.SetEnableVersioning(true);
    // Deleted accepts only records with deleted status, and All accepts all four statuses; both
    // are rebuilt so they start with the current records.
    TqelIndex* deleted = fixture.AddIndex("Deleted", "Age");
    deleted->SetUpdateStatus({db::usDeleted});
    deleted->Rebuild();
    TqelIndex* all = fixture.AddIndex("All", "Age");
    all->SetUpdateStatus({db::usUnmodified, db::usModified, db::usInserted, db::usDeleted});
    all->Rebuild();
    // A versioned delete keeps the record as a deleted version.
    TqelRecord* c = records["c"];
    // The delete is reflected straight into the indexes, with the status set afterwards, so c
    // stays in the store: Deleted and All then hold it, while ByAge drops it.
    fixture.Store().ReflectToIndexes(&fixture.table, mtiuhDelete, c, nullptr, -1, false);
    c->UpdateStatus = db::usDeleted;
    EXPECT_EQ(fixture.Names(*deleted), (std::vector<std::string>{"c"}));
    EXPECT_EQ(fixture.Names(*all), (std::vector<std::string>{"a", "c", "d"}));
    EXPECT_EQ(fixture.Names(*byAge), (std::vector<std::string>{"a", "d"}));
    // Unless the delete asks for no version.
    fixture.Delete(records["d"], true);
    EXPECT_EQ(fixture.Names(*all), (std::vector<std::string>{"a", "c"}));
}

TEST_F(UpkeepTest, IndexesThatCannotFollowBecomeDirty)
{
    // A non-maintained index does not take the append: it turns dirty and keeps its 4 references.
    TqelIndex* frozen = fixture.AddIndex("Frozen", "Name", {mtcoNonMaintained});
    fixture.Append({"e", "c", 1});
    EXPECT_TRUE(frozen->IsDirty());
    EXPECT_EQ(frozen->Count(), 4);

    fixture.table.SetEnableIndexes(false);
    fixture.Delete(records["a"]);
    // The current index still loses the record; every other index is dirty.
    EXPECT_EQ(fixture.Names(RowOrder()), (std::vector<std::string>{"b", "c", "d", "e"}));
    EXPECT_TRUE(byAge->IsDirty());
    // ByAge still holds all five records, a included, because disabled indexes are only marked
    // dirty.
    EXPECT_EQ(byAge->Count(), 5);
    // With indexes disabled, an append makes even the current index dirty.
    fixture.Append({"f", "c", 1});
    EXPECT_TRUE(RowOrder().IsDirty());
    fixture.table.SetEnableIndexes(true);
    // After rebuilding, e and f (age 1) come first and a is gone.
    Set().ReBuildAll();
    std::vector<std::string> names = fixture.Names(*byAge);
    ASSERT_EQ(names.size(), 5u);
    // e and f share age 1, so only their set is checked, not their order.
    EXPECT_EQ(std::set<std::string>(names.begin(), names.begin() + 2), (std::set<std::string>{"e", "f"}));
    EXPECT_EQ(std::vector<std::string>(names.begin() + 2, names.end()), (std::vector<std::string>{"b", "c", "d"}));
}

// Random inserts, appends, edits and deletes against a plain model: every
// index must hold exactly the records it accepts, in order, and searches must
// agree with a linear scan. Runs with texts inline and in var-length blocks.
class RandomChangesTest : public ::testing::TestWithParam<TqelPerformance> {
protected:
    TqelIndexes& Set() { return *fixture.table.Indexes(); }
    TqelIndex& RowOrder() { return *Set().RowOrderIndex(); }
    // Built with the default fields in the layout the test parameter names.
    TableFixture fixture{TableFixture::DefaultFields(), GetParam()};
};

// Names the two runs: mtpfFast as Inline and mtpfBalanced as VarLength.
INSTANTIATE_TEST_SUITE_P(Layouts, RandomChangesTest, ::testing::Values(mtpfFast, mtpfBalanced),
                         [](const ::testing::TestParamInfo<TqelPerformance>& info) {
                             return info.param == mtpfFast ? std::string("Inline") : std::string("VarLength");
                         });

TEST_P(RandomChangesTest, MatchAModel)
{
    // Confirms the parameter really decides whether Name is stored in var-length blocks.
    ASSERT_EQ(fixture.Store().IsVarLengthField(fixture.Field("Name")), GetParam() == mtpfBalanced);
    TqelIndex* byName = fixture.AddIndex("ByName", "Name");
    // Age descending, with Name breaking ties.
    TqelIndex* byAgeDown = fixture.AddIndex("ByAgeDown", "Age:D;Name");
    TqelIndex* byCityAge = fixture.AddIndex("ByCityAge", "City;Age", {mtcoNullFirst});
    // Middle admits only ages from 20 to 60, so its expected contents depend on the range.
    TqelIndex* middle = fixture.AddIndex("Middle", "Age");
    middle->SetRangeStartKey(fixture.Key({Null, Null, 20}));
    middle->SetRangeEndKey(fixture.Key({Null, Null, 60}));
    middle->Rebuild();
    const std::vector<TqelIndex*> sorted = {byName, byAgeDown, byCityAge, middle};
    // Membership in Middle is judged by the index's own acceptance test, so the model follows
    // whatever the range admits.
    auto inRange = [&](TqelRecord* record) { return middle->AcceptRecord(record, true); };

    // A fixed seed makes every run replay the same steps.
    std::mt19937 random(17);
    auto pick = [&random](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    const char* cities[] = {"Oslo", "Bergen", "Trondheim"};
    auto randomValues = [&]() -> std::vector<Value> {
        // Only 12 names, so equal keys are common.
        std::string name(1, static_cast<char>('a' + pick(12)));
        // About one city in 6 and one age in 8 is null.
        Value city = pick(6) == 0 ? Null : Value(std::string(cities[pick(3)]));
        Value age = pick(8) == 0 ? Null : Value(pick(80));
        return {name, city, age};
    };
    std::vector<TqelRecord*> live;
    for (int step = 0; step < 1500; ++step) {
        int what = pick(10);
        // pick(10) splits the steps: 0 to 2 append, 3 to 4 insert, 5 to 7 edit, 8 to 9 delete; an
        // empty list always appends.
        if (what < 3 || live.empty()) {
            live.push_back(fixture.Append(randomValues()));
        } else if (what < 5) {
            // The position ranges from -1 to Count(): with 4 rows, pick(6) - 1 gives -1 to 4,
            // which covers the end and the unknown position.
            live.push_back(fixture.Insert(randomValues(), pick(RowOrder().Count() + 2) - 1));
        } else if (what < 8) {
            fixture.Edit(live[static_cast<std::size_t>(pick(static_cast<int>(live.size())))], randomValues());
        } else {
            std::size_t victim = static_cast<std::size_t>(pick(static_cast<int>(live.size())));
            fixture.Delete(live[victim]);
            live.erase(live.begin() + static_cast<std::ptrdiff_t>(victim));
        }
        // Checks run at steps 0, 50, ..., 1450: 30 times in all.
        if (step % 50 != 0)
            continue;
        SCOPED_TRACE(::testing::Message() << "step " << step);
        std::multiset<TqelRecord*> expectedAll(live.begin(), live.end());
        // The row-order index must hold exactly the live records, duplicates included.
        ASSERT_EQ(std::multiset<TqelRecord*>(RowOrder().References().begin(), RowOrder().References().end()),
                  expectedAll);
        for (TqelIndex* index : sorted) {
            SCOPED_TRACE(index->Name());
            std::multiset<TqelRecord*> expected;
            for (TqelRecord* record : live) {
                if (index != middle || inRange(record))
                    expected.insert(record);
            }
            const TqelReferenceList& references = index->References();
            ASSERT_EQ(std::multiset<TqelRecord*>(references.begin(), references.end()), expected);
            // Each neighbouring pair must compare as less or equal.
            for (int i = 1; i < references.Count(); ++i) {
                ASSERT_LE(index->CompareRecords(index->IndexFieldList(), references[i - 1], references[i], false), 0)
                    << "positions " << i - 1 << " and " << i;
            }
            // mtstFirst lands on the first equal key, or where the key belongs.
            TqelRecord* key = fixture.Key(randomValues());
            int position = -1;
            bool found = false;
            index->Search(nullptr, key, mtstFirst, true, false, position, found);
            // below counts the references that sort before the key; with keys 10, 20, 20, 30 and a
            // search for 20 it is 1, the expected position.
            int below = 0;
            bool anyEqual = false;
            for (TqelRecord* record : references) {
                int r = index->CompareRecords(index->IndexFieldList(), key, record, true);
                below += r > 0;
                anyEqual = anyEqual || r == 0;
            }
            EXPECT_EQ(found, anyEqual);
            // An empty index gives -1 whatever the key.
            EXPECT_EQ(position, references.Empty() ? -1 : below);
        }
    }
}

// Fault injection: every comparison and index-filter call of a scripted run of
// appends, inserts, edits, deletes and copies is made to fail, one in turn.
// After each failure the table equals a model of its rows, and every index is
// sorted, complete and consistent with the store.
class FaultInjection : public ::testing::Test {
protected:
    // The model's view of a row: the two fields the script writes.
    struct Row {
        std::string name;
        int num;
        bool operator==(const Row&) const = default;
    };
    enum class Op { Append, Insert, Edit, Delete, Copy };
    struct Step {
        Op op;
        int pick; // chooses the record number
        Row row;
    };

    // The self-checks would call the failing hooks too, and give up quietly
    // when one raises.
    void SetUp() override { SetIndexChecks(false); }
    void TearDown() override { SetIndexChecks(true); }

    // A fixed seed gives the same 40 steps on every run; the first 6 are appends so later steps
    // find rows, and values come from 8 names and nums 0 to 9.
    static std::vector<Step> Script()
    {
        std::mt19937 random(1216);
        auto draw = [&random](int below) { return std::uniform_int_distribution<int>(0, below - 1)(random); };
        std::vector<Step> steps;
        for (int i = 0; i < 40; ++i) {
            const auto op = static_cast<Op>(i < 6 ? 0 : draw(5));
            steps.push_back({op, draw(1000), {std::string(1, static_cast<char>('a' + draw(8))), draw(10)}});
        }
        return steps;
    }

    // Each run gets a new table: three indexes from definitions, plus NotThrees, a sorted index on
    // Num added after opening.
    void Open()
    {
        table = std::make_unique<TqelMemTable>();
        table->FieldDefs().Add("Name", db::ftString, 12);
        table->FieldDefs().Add("Num", db::ftInteger);
        table->FieldDefs().Add("ID", db::ftAutoInc);
        table->IndexDefs().Add("ByName", "Name", {});
        table->IndexDefs().Add("ByNumDown", "Num", db::TIndexOptions{db::ixDescending});
        table->IndexDefs().Add("UniqueID", "ID", db::TIndexOptions{db::ixUnique});
        table->Open();
        table->Indexes()->AddIndex(std::make_unique<TqelIndex>(table->Indexes()->RowOrderIndex(), "NotThrees",
                                                               table.get(), "Num", TqelMemTableCompareOptions{},
                                                               mtitSorted));
        // Every filter call ticks, so it can be the failing call; NotThrees rejects nums divisible
        // by 3, read from the record being judged.
        table->OnFilterIndex = [this](db::TDataSet*, TqelIndex* index, bool& accept) {
            Tick();
            if (index->Name() == "NotThrees")
                accept = table->FieldByName("Num")->AsInteger() % 3 != 0;
        };
        // Every field comparison ticks before comparing, so each one can be made to fail.
        table->OnCompareFields = [this](const db::TDataSet*, const db::TField*, const void* key, const void* value,
                                        db::TFieldType type, int size, int, int, TqelifoOptions options,
                                        bool& fullCompare, int& result) {
            Tick();
            // Every field is stored in the record itself, in its full width.
            const int bytes = TqelCommon::GetFieldSize(type, size);
            result = CompareFields(key, value, type, size, bytes, bytes, table->LocaleID(), options, fullCompare);
        };
    }

    // calls starts at 0 and is incremented before the test, so a failAt of 0 never matches and
    // nothing fails.
    void Tick()
    {
        if (++calls == failAt)
            throw EMemTableError("injected");
    }

    // Runs the script over a new table; returns whether the failure was injected.
    bool Run()
    {
        // Resetting the counter makes call numbers line up across runs of the same script.
        Open();
        model.clear();
        calls = 0;
        bool injected = false;
        for (const Step& step : Script()) {
            try {
                Apply(step);
            } catch (const EMemTableError& error) {
                EXPECT_EQ(error.Message(), "injected");
                // A failure during Post leaves the table editing or inserting; Cancel drops the
                // pending row, and the model was not changed because its update follows the call
                // that threw.
                if (table->State() == db::dsEdit || table->State() == db::dsInsert)
                    table->Cancel();
                injected = true;
                Verify();
            }
            // Stops at the first test failure rather than piling up more.
            if (HasFailure())
                return injected;
        }
        Verify();
        return injected;
    }

    void Write(const Row& row)
    {
        table->FieldByName("Name")->SetAsString(row.name);
        table->FieldByName("Num")->SetAsInteger(row.num);
    }

    void Apply(const Step& step)
    {
        const int count = static_cast<int>(model.size());
        // Every operation but Append needs an existing row.
        if (step.op != Op::Append && count == 0)
            return;
        // A 1-based record number: with 5 rows and pick 737, 1 + 737 % 5 gives 3.
        const int recNo = count == 0 ? 0 : 1 + step.pick % count;
        switch (step.op) {
        case Op::Append:
            table->Append();
            Write(step.row);
            table->Post();
            model.push_back(step.row);
            break;
        case Op::Insert:
            table->SetRecNo(recNo);
            table->Insert();
            Write(step.row);
            table->Post();
            // An insert at record n puts the new row ahead of the current one, so in the model it
            // goes at index n - 1.
            model.insert(model.begin() + (recNo - 1), step.row);
            break;
        case Op::Edit:
            table->SetRecNo(recNo);
            table->Edit();
            Write(step.row);
            table->Post();
            model[static_cast<std::size_t>(recNo - 1)] = step.row;
            break;
        case Op::Delete:
            table->SetRecNo(recNo);
            table->Delete();
            model.erase(model.begin() + (recNo - 1));
            break;
        case Op::Copy: {
            // With 5 rows and pick 13, 13 % 7 - 1 gives 5.
            const int destination = step.pick % (count + 2) - 1; // -1 appends, 0 puts first
            // A copy whose destination equals its source is skipped.
            if (destination == recNo)
                return;
            ASSERT_TRUE(table->CopyRecord(recNo, destination));
            table->First(); // copying leaves the cursor's buffers as they were
            // Taken by value before the insert, since the insert can move elements.
            const Row copy = model[static_cast<std::size_t>(recNo - 1)];
            // A destination d above 0 inserts at index d - 1, so the copy becomes record d.
            const auto at = destination == -1  ? model.end()
                            : destination == 0 ? model.begin()
                                               : model.begin() + (destination - 1);
            model.insert(at, copy);
            break;
        }
        }
    }

    std::vector<Row> Rows(const TqelIndex& index)
    {
        std::vector<Row> rows;
        // Each reference must point at a record the store holds; fields are read through the
        // override buffer so the cursor stays put.
        for (TqelRecord* record : index.References()) {
            EXPECT_TRUE(table->Common()->HoldsRecord(record)) << index.Name();
            table->SetOverrideActiveRecordBuffer(record);
            rows.push_back({table->FieldByName("Name")->AsString(), table->FieldByName("Num")->AsInteger()});
        }
        // Cleared so that later field reads go back to the cursor's record.
        table->SetOverrideActiveRecordBuffer(nullptr);
        return rows;
    }

    // Sorted by `before` and holding exactly the expected rows.
    template <typename Before>
    void ExpectIndex(const std::string& name, std::vector<Row> expected, Before before)
    {
        std::vector<Row> rows = Rows(*table->Indexes()->Get(name));
        // With a strict comparison, equal neighbours pass, and is_permutation ignores their order.
        EXPECT_TRUE(std::is_sorted(rows.begin(), rows.end(), before)) << name;
        EXPECT_TRUE(std::is_permutation(rows.begin(), rows.end(), expected.begin(), expected.end())) << name;
    }

    void Verify()
    {
        // Disarmed so Verify's own comparisons and filter calls cannot trip the failure; restored
        // afterwards.
        const long armedAt = std::exchange(failAt, 0);
        SCOPED_TRACE("failing at call " + std::to_string(armedAt));
        ASSERT_EQ(Rows(*table->Indexes()->RowOrderIndex()), model);
        // Store records minus deleted ones must equal the model's rows.
        ASSERT_EQ(table->Common()->RecordCount() - table->DeletedRecordsCount(), static_cast<int>(model.size()));
        ExpectIndex("ByName", model, [](const Row& a, const Row& b) { return a.name < b.name; });
        ExpectIndex("ByNumDown", model, [](const Row& a, const Row& b) { return a.num > b.num; });
        // Only the count is checked for UniqueID.
        EXPECT_EQ(table->Indexes()->Get("UniqueID")->Count(), static_cast<int>(model.size()));
        std::vector<Row> notThrees = model;
        std::erase_if(notThrees, [](const Row& row) { return row.num % 3 == 0; });
        ExpectIndex("NotThrees", notThrees, [](const Row& a, const Row& b) { return a.num < b.num; });
        failAt = armedAt;
    }

    // calls counts hook calls in the current run; failAt is the call number that throws, 0 for
    // none.
    std::unique_ptr<TqelMemTable> table;
    std::vector<Row> model;
    long calls = 0;
    long failAt = 0;
};

TEST_F(FaultInjection, EveryFailingCallLeavesTheTableAsTheModel)
{
    // A first run with nothing armed must not inject and gives the total number of hooked calls.
    ASSERT_FALSE(Run());
    const long total = calls;
    ASSERT_GT(total, 100);
    // Each call number from 1 to that total fails in its own run, and every such run must report
    // the injection.
    for (failAt = 1; failAt <= total && !HasFailure(); ++failAt)
        EXPECT_TRUE(Run()) << "failing at call " << failAt;
}

} // namespace
} // namespace lark::engine::testing
