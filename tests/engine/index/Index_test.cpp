/*
 * Tests for the in-memory table's indexes: how they start out, which fields and options they
 * accept, how dependant indexes inherit and lose their base, how they sort, and how searches,
 * ranges, filters, enabling and clearing behave. Every test works on a TableFixture, whose table
 * holds the row-order index and any sorted indexes added to it, and reads records back through the
 * fixture's store. Ages and Find turn an index's order and a search's out-parameters into plain
 * values that EXPECT_EQ can compare. Searches and rebuilds are expected to leave the table in its
 * browse state.
 */
#include "TableFixture.h"

#include "engine/core/Errors.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

namespace lark::engine::testing {
namespace {

// Reads the Age of each record in the index's reference order, so a test sees the order the index
// holds; for example records aged 30 and null come back as {30, -1}.
std::vector<int> Ages(TableFixture& fixture, const TqelIndex& index)
{
    std::vector<int> ages;
    db::TField* age = fixture.Field("Age");
    for (TqelRecord* record : index.References()) {
        // A field slot is one null-indicator byte followed by the value bytes, so the int32 age
        // starts at slot + 1.
        const std::uint8_t* slot = fixture.Store().GetFieldPointer(record, age);
        // The ages read through this helper are never negative, so -1 can stand for a null field.
        std::int32_t value = -1;
        if (!IndicatorIsNull(slot[0]))
            std::memcpy(&value, slot + 1, 4);
        ages.push_back(value);
    }
    return ages;
}

// Search reports through two reference parameters; bundling them lets a test compare a whole
// answer at once and print it on failure through the operator<< below.
struct Hit {
    int index;
    bool found;
    bool operator==(const Hit&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Hit& hit)
{
    return out << "{" << hit.index << ", " << (hit.found ? "found" : "not found") << "}";
}

// Searches with the index's own fields, or with `fields` (the row-order index
// has none).
Hit Find(TqelIndex& index, const TqelRecord* key, TqelSearchType type, bool respectFilter = false,
         const TqelFieldList* fields = nullptr)
{
    // -2 is neither a list position nor the -1 that SearchRecordID reports, so an index Search
    // never wrote shows up plainly.
    Hit hit{-2, false};
    index.Search(fields, key, type, true, respectFilter, hit.index, hit.found);
    return hit;
}

class IndexTest : public ::testing::Test {
protected:
    // The row-order index belongs to the table's index set and is the base that indexes made from
    // a TIndexDef get.
    TqelIndex& RowOrder() { return *fixture.table.Indexes()->RowOrderIndex(); }
    TableFixture fixture;
};

// Through the fixture over an empty store the index starts clean and in order; built directly
// after records exist, it starts dirty, unsorted and empty until Rebuild fills and sorts it.
TEST_F(IndexTest, CreatedCleanOverAnEmptyStoreAndDirtyOverRecords)
{
    TqelIndex* empty = fixture.AddIndex("ByName", "Name");
    EXPECT_TRUE(empty->IsSorted());
    EXPECT_FALSE(empty->IsDirty());
    EXPECT_TRUE(empty->IsOrdered());

    fixture.Place({"b"});
    fixture.Place({"a"});
    // A null base and no AddIndex call: this index holds no references until Rebuild is called.
    auto index = std::make_unique<TqelIndex>(nullptr, "Late", &fixture.table, "Name", TqelMemTableCompareOptions{},
                                             mtitSorted);
    EXPECT_TRUE(index->IsDirty());
    EXPECT_FALSE(index->IsSorted());
    EXPECT_EQ(index->Count(), 0);
    index->Rebuild();
    EXPECT_TRUE(index->IsOrdered());
    EXPECT_EQ(fixture.Names(*index), (std::vector<std::string>{"a", "b"}));
    // No range keys were set, so the rebuilt index covers the whole table.
    EXPECT_TRUE(index->IsFullScope());
}

// A blob field makes the constructor throw EMemTableError naming the datatype code, while an
// unknown field name throws EDatabaseError instead.
TEST_F(IndexTest, RefusesFieldTypesNoIndexCanOrder)
{
    TableFixture blobs({{"Name", db::ftString, 10}, {"Pic", db::ftBlob}});
    TqelIndex& rowOrder = *blobs.table.Indexes()->RowOrderIndex();
    try {
        TqelIndex index(&rowOrder, "ByPic", &blobs.table, "Name;Pic", {}, mtitSorted);
        FAIL() << "a blob field cannot be indexed";
    } catch (const EMemTableError& error) {
        // The message is compared verbatim, double space included.
        EXPECT_EQ(error.Message(), "TqelIndex.Create:  Datatype 15 not supported.");
    }
    // The failed construction must not leave an entry among the row-order index's dependants.
    EXPECT_EQ(rowOrder.DependantIndexes().Count(), 0);
    EXPECT_THROW(TqelIndex(&rowOrder, "Bad", &blobs.table, "Nope", {}, mtitSorted), db::EDatabaseError);
}

TEST_F(IndexTest, OptionsOfTheIndexReachEveryNamedField)
{
    // Index-wide options reach every field: descending and ignore-locale land on both, the ":C"
    // suffix adds case-insensitive to Name alone, and unique never shows up as a field option.
    TqelIndex* index = fixture.AddIndex("I", "Name:C;City", {mtcoDescending, mtcoIgnoreLocale, mtcoUnique});
    const TqelFieldList& list = index->IndexFieldList();
    EXPECT_EQ(list.Options(0), (TqelifoOptions{mtifoCaseInsensitive, mtifoDescending, mtifoIgnoreLocale}));
    EXPECT_EQ(list.Options(1), (TqelifoOptions{mtifoDescending, mtifoIgnoreLocale}));

    // A TIndexDef goes through Indexes()->Add: ixDescending and ixUnique become compare options,
    // ixPrimary adds none, and the index is sorted and based on the row-order index.
    db::TIndexDef def;
    def.SetName("FromDef");
    def.SetFields("City");
    def.SetOptions({db::ixDescending, db::ixPrimary, db::ixUnique});
    TqelIndex* fromDef = fixture.table.Indexes()->Add(def);
    EXPECT_EQ(fromDef->Name(), "FromDef");
    EXPECT_EQ(fromDef->IndexOptions(), (TqelMemTableCompareOptions{mtcoDescending, mtcoUnique}));
    EXPECT_EQ(fromDef->IndexType(), mtitSorted);
    EXPECT_EQ(fromDef->Base(), &RowOrder());
    EXPECT_EQ(fromDef->IndexFieldList().Options(0), TqelifoOptions{mtifoDescending});
}

TEST_F(IndexTest, DependantsTakeTheBaseFieldsAndGoWithTheirBase)
{
    TqelIndexes& set = *fixture.table.Indexes();
    TqelIndex* byCity = fixture.AddIndex("ByCity", "City:D");
    // byName is built on byCity, so its field list is its own Name followed by the base's City,
    // which keeps the base's descending flag while PrimaryCount counts Name alone.
    TqelIndex* byName = set.AddIndex(std::make_unique<TqelIndex>(byCity, "ByName", &fixture.table, "Name", TqelMemTableCompareOptions{}, mtitSorted));
    EXPECT_EQ(byName->IndexFieldList().GetAsString(), "Name;City");
    EXPECT_EQ(byName->IndexFieldList().PrimaryCount(), 1);
    EXPECT_EQ(byName->IndexFieldList().Options(1), TqelifoOptions{mtifoDescending});
    EXPECT_EQ(byCity->DependantIndexes().Count(), 1);

    // An index depends on itself and on its base, but not on the row-order index at the chain's
    // root, and a base never depends on its dependants.
    EXPECT_TRUE(byName->IsDependingOn(byName));
    EXPECT_TRUE(byName->IsDependingOn(byCity));
    EXPECT_FALSE(byName->IsDependingOn(&RowOrder())); // the root of the chain is not compared
    EXPECT_FALSE(byCity->IsDependingOn(byName));

    int before = set.Count();
    set.DeleteIndex(byCity);
    // Deleting byCity also removes its dependant byName, so the set shrinks by two.
    EXPECT_EQ(set.Count(), before - 2);
    EXPECT_EQ(set.Get("ByName"), nullptr);
}

// Ascending order puts nulls after values; descending reverses the whole order, nulls included, so
// the null comes first; mtcoNullFirst puts nulls first while keeping values ascending.
TEST_F(IndexTest, SortsWithNullsLastAndDescendingReversed)
{
    for (Value age : {Value(30), Null, Value(10), Value(20), Value(10)})
        fixture.Append({"x", "y", age});
    EXPECT_EQ(Ages(fixture, *fixture.AddIndex("Up", "Age")), (std::vector<int>{10, 10, 20, 30, -1}));
    EXPECT_EQ(Ages(fixture, *fixture.AddIndex("Down", "Age", {mtcoDescending})),
              (std::vector<int>{-1, 30, 20, 10, 10}));
    EXPECT_EQ(Ages(fixture, *fixture.AddIndex("NullsFirst", "Age", {mtcoNullFirst})),
              (std::vector<int>{-1, 10, 10, 20, 30}));
}

TEST_F(IndexTest, SortKeepsOrderOnManyDuplicates)
{
    // A fixed seed keeps the data the same on every run; 3000 records over only 50 ages give the
    // sort long runs of equal keys.
    std::mt19937 random(11);
    for (int i = 0; i < 3000; ++i)
        fixture.Append({"n", "c", static_cast<int>(random() % 50)});
    TqelIndex* index = fixture.AddIndex("Ages", "Age");
    std::vector<int> ages = Ages(fixture, *index);
    ASSERT_EQ(ages.size(), 3000u);
    // Besides being in order, the sort must keep every record, which the size check above covers.
    EXPECT_TRUE(std::is_sorted(ages.begin(), ages.end()));
}

// Two null ages do not clash in a unique index, so the first build succeeds; a second 7 makes
// Rebuild throw EMemTableDupKey with the index name in the message.
TEST_F(IndexTest, UniqueIndexRefusesDuplicatesButNotNulls)
{
    fixture.Append({"a", "c", Null});
    fixture.Append({"b", "c", Null});
    fixture.Append({"c", "c", 7});
    TqelIndex* unique = fixture.AddIndex("Ages", "Age", {mtcoUnique});
    EXPECT_FALSE(unique->IsDirty());

    fixture.Append({"d", "c", 7});
    try {
        unique->Rebuild();
        FAIL() << "two equal keys in a unique index";
    } catch (const EMemTableDupKey& error) {
        EXPECT_EQ(error.Message(), "Ages : Duplicate index value. Operation aborted.");
    }
    // After the throw the index still reports sorted, but dirty.
    EXPECT_TRUE(unique->IsSorted());
    EXPECT_TRUE(unique->IsDirty());
    // The references hold all four records in sorted order, nulls last, although the rebuild
    // failed.
    EXPECT_EQ(Ages(fixture, *unique), (std::vector<int>{7, 7, -1, -1}));
    EXPECT_EQ(fixture.table.TableState(), mtstBrowse);
}

// Five records aged 20, 10, 30, 20, 20 in row order; the sorted Ages index holds them as 10, 20,
// 20, 20, 30 and each search below is traced against that list.
class SearchTest : public IndexTest {
protected:
    void SetUp() override
    {
        for (int age : {20, 10, 30, 20, 20})
            fixture.Append({"n", "c", age});
        sorted = fixture.AddIndex("Ages", "Age");
        ASSERT_EQ(Ages(fixture, *sorted), (std::vector<int>{10, 20, 20, 20, 30}));
    }
    // Builds a key record with only Age set, with Name and City null.
    const TqelRecord* AgeKey(int age) { return fixture.Key({Null, Null, age}); }
    TqelIndex* sorted = nullptr;
};

TEST_F(SearchTest, SortedIndex)
{
    struct Case {
        int age;
        TqelSearchType type;
        Hit expected;
    };
    // 20 runs from position 1 to 3, so First gives 1 and Last gives 3, and on a sorted index the
    // nearest types give the same; the absent 25 reports position 4, where 30 sits, for every
    // type; 5 goes to 0 and 40 to 5, one past the end.
    const Case cases[] = {
        {20, mtstFirst, {1, true}},          {20, mtstLast, {3, true}},
        {20, mtstNearestBefore, {1, true}},  {20, mtstNearestAfter, {3, true}},
        {25, mtstFirst, {4, false}},         {25, mtstLast, {4, false}},
        {25, mtstNearestBefore, {4, false}}, {25, mtstNearestAfter, {4, false}},
        {5, mtstFirst, {0, false}},          {40, mtstLast, {5, false}},
        {40, mtstNearestAfter, {5, false}},  {10, mtstLast, {0, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "age " << c.age << " type " << static_cast<int>(c.type));
        EXPECT_EQ(Find(*sorted, AgeKey(c.age), c.type), c.expected);
    }
    EXPECT_EQ(fixture.table.TableState(), mtstBrowse);
}

// Callers place a key by the sign of the comparison a search reports; at
// either end of the list only one sign is right.
TEST_F(SearchTest, TheResultSignPlacesAKeyThatIsNotFound)
{
    struct Case {
        int age;
        int sign;
    };
    // Below every key (5) the result is negative, above every key (40) positive, and for a present
    // key zero, whatever the search type.
    const Case cases[] = {{5, -1}, {40, 1}, {10, 0}, {20, 0}, {30, 0}};
    for (TqelSearchType type : {mtstFirst, mtstLast, mtstNearestBefore, mtstNearestAfter})
        for (const Case& c : cases) {
            SCOPED_TRACE(::testing::Message() << "age " << c.age << " type " << static_cast<int>(type));
            Hit hit{-2, false};
            const int result = sorted->Search(nullptr, AgeKey(c.age), type, true, false, hit.index, hit.found);
            // (result > 0) - (result < 0) folds any result to -1, 0 or 1.
            EXPECT_EQ((result > 0) - (result < 0), c.sign);
        }
}

// With sort and search progress on, each operation reports 0 while the table is still in browse
// state and 100 while still in sort or search state, giving four reports for one ReSort and one
// Find.
TEST_F(SearchTest, SortingAndSearchingReportTheirEndWhileStillInTheirState)
{
    std::vector<std::pair<int, TqelState>> reports;
    fixture.table.SetProgressFlags({mtpcSort, mtpcSearch});
    fixture.table.OnProgress = [&](db::TDataSet*, int pct, TqelProgressCode) {
        reports.emplace_back(pct, fixture.table.TableState());
    };
    sorted->ReSort();
    Find(*sorted, AgeKey(20), mtstFirst);
    // The handler captures locals by reference, so it is removed before they go out of scope.
    fixture.table.OnProgress = nullptr;
    using Reports = std::vector<std::pair<int, TqelState>>;
    EXPECT_EQ(reports, (Reports{{0, mtstBrowse}, {100, mtstSort}, {0, mtstBrowse}, {100, mtstSearch}}));
    EXPECT_EQ(fixture.table.TableState(), mtstBrowse);
}

TEST_F(SearchTest, RowOrderIndexInListOrder)
{
    // Row order: 20 10 30 20 20.
    struct Case {
        int age;
        TqelSearchType type;
        Hit expected;
    };
    // Unlike the sorted index, the row-order index answers the absent 25 with found true for both
    // nearest types, and the out-of-range 5 and 40 with found true in one direction each.
    const Case cases[] = {
        {20, mtstFirst, {0, true}},          {20, mtstLast, {4, true}},
        {25, mtstFirst, {4, false}},         {25, mtstLast, {0, false}},
        {25, mtstNearestBefore, {2, true}},  {25, mtstNearestAfter, {4, true}},
        {5, mtstNearestBefore, {0, true}},   {5, mtstNearestAfter, {0, false}},
        {40, mtstNearestBefore, {4, false}}, {40, mtstNearestAfter, {4, true}},
    };
    TqelIndex& rowOrder = RowOrder();
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "age " << c.age << " type " << static_cast<int>(c.type));
        EXPECT_EQ(Find(rowOrder, AgeKey(c.age), c.type, false, &fixture.List("Age")), c.expected);
    }
}

// The filter hides every record aged 20, which changes searches only when they are asked to
// respect it.
TEST_F(SearchTest, RespectingTheTableFilter)
{
    db::TField* age = fixture.Field("Age");
    fixture.table.SetOnFilterRecord([&](db::TDataSet&, bool& accept) {
        // The record being judged is read through OverrideActiveRecordBuffer, with its age at the
        // slot's second byte.
        const TqelRecord* record = fixture.table.OverrideActiveRecordBuffer();
        std::int32_t value;
        std::memcpy(&value, fixture.Store().GetFieldPointer(record, age) + 1, 4);
        accept = value != 20;
    });
    fixture.table.SetFiltered(true);
    // IsFiltered is checked only after UpdateIsFiltered has run.
    fixture.table.UpdateIsFiltered();
    ASSERT_TRUE(fixture.table.IsFiltered());

    // With the 20s hidden, First reports position 4 (the 30) as not found, while NearestBefore
    // reports it as found; ignoring the filter gives the usual 1.
    EXPECT_EQ(Find(*sorted, AgeKey(20), mtstFirst, true), (Hit{4, false}));
    EXPECT_EQ(Find(*sorted, AgeKey(20), mtstNearestBefore, true), (Hit{4, true}));
    EXPECT_EQ(Find(*sorted, AgeKey(20), mtstFirst, false), (Hit{1, true}));
    TqelFieldList& ages = fixture.List("Age");
    // The row-order list is searched under the same filter: 20 is missing, while 10 is found at
    // its row position 1.
    EXPECT_EQ(Find(RowOrder(), AgeKey(20), mtstFirst, true, &ages), (Hit{4, false}));
    EXPECT_EQ(Find(RowOrder(), AgeKey(10), mtstFirst, true, &ages), (Hit{1, true}));
}

TEST_F(SearchTest, LongRunsOfEqualKeys)
{
    // Adds 250 records aged 20 and 250 aged 25 to the five, so 10 sits at 0, 20 runs from 1 to
    // 253, 25 from 254 to 503 and 30 at 504; the absent 22 reports 254.
    for (int i = 0; i < 500; ++i)
        fixture.Append({"n", "c", i % 2 == 0 ? 20 : 25});
    sorted->Rebuild();
    ASSERT_EQ(sorted->Count(), 505);
    EXPECT_EQ(Find(*sorted, AgeKey(20), mtstFirst), (Hit{1, true}));
    EXPECT_EQ(Find(*sorted, AgeKey(20), mtstLast), (Hit{253, true}));
    EXPECT_EQ(Find(*sorted, AgeKey(25), mtstFirst), (Hit{254, true}));
    EXPECT_EQ(Find(*sorted, AgeKey(25), mtstLast), (Hit{503, true}));
    EXPECT_EQ(Find(*sorted, AgeKey(22), mtstFirst), (Hit{254, false}));
}

// Sorted indexes keep key bytes beside their references and searches narrow
// by them; whatever the keys, a search must answer what a plain scan of the
// index under the full comparison answers, also after maintained changes.
TEST(KeptKeysTest, SearchesAnswerAsAScanAfterMaintainedChanges)
{
    TableFixture fixture;
    // Fixed seed so the random sequence of values and changes repeats on every run.
    std::mt19937 random(20261216);
    // Returns a value from 0 to n - 1.
    const auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    // Names share long beginnings, so that eight key bytes often tie.
    const auto value = [&]() -> std::vector<Value> {
        // Names include an empty string, mixed case, two names equal up to the last character, and
        // a non-ASCII UTF-8 byte string.
        const std::string names[] = {"", "a", "B", "longer shared start x", "longer shared start y", "\xc3\xa9t\xc3\xa9"};
        // About one age in eight is null, the rest run from -10 to 29.
        Value age = pick(8) == 0 ? Null : Value(pick(40) - 10);
        // Scores are null about one time in eight, otherwise -0.0 about a third of the time or a
        // quarter step from 0 to 12.25, so signed zero is covered.
        Value score = pick(8) == 0 ? Null : Value(pick(3) == 0 ? -0.0 : pick(50) / 4.0);
        return {names[pick(6)], "c", age, score};
    };
    std::vector<TqelRecord*> records;
    for (int i = 0; i < 600; ++i)
        records.push_back(fixture.Append(value()));
    std::vector<TqelIndex*> indexes{fixture.AddIndex("Ages", "Age"), fixture.AddIndex("Names", "Name"),
                                    fixture.AddIndex("NamesAgesDown", "Name;Age:D"),
                                    fixture.AddIndex("Scores", "Score", {mtcoDescending})};
    // 600 random inserts, appends, edits and deletes change the indexes in place instead of
    // through a fresh rebuild.
    for (int step = 0; step < 600; ++step) {
        const int what = pick(4);
        if (what == 0) {
            records.push_back(fixture.Insert(value()));
        } else if (what == 1) {
            records.push_back(fixture.Append(value()));
        } else if (what == 2) {
            fixture.Edit(records[static_cast<std::size_t>(pick(static_cast<int>(records.size())))], value());
        } else {
            const auto at = records.begin() + pick(static_cast<int>(records.size()));
            fixture.Delete(*at);
            // Deleted records leave the list so later edits and deletes only pick live ones.
            records.erase(at);
        }
    }
    for (TqelIndex* index : indexes) {
        SCOPED_TRACE(index->Name());
        const TqelFieldList& fields = index->IndexFieldList();
        const auto compare = [&](const TqelRecord* key, int i) {
            return index->CompareRecords(fields, key, index->References()[i], true);
        };
        // First the kept order itself must agree with CompareRecords, pair by pair.
        for (int i = 1; i < index->Count(); ++i)
            ASSERT_LE(index->CompareRecords(fields, index->References()[i - 1], index->References()[i], true), 0);
        for (int k = 0; k < 200; ++k) {
            const TqelRecord* key = fixture.Key(value());
            // The linear scan finds lower, the first entry not below the key, and upper, one past
            // the last equal entry; First must give lower and Last upper - 1, or lower when no
            // entry equals the key.
            int lower = 0;
            while (lower < index->Count() && compare(key, lower) > 0)
                ++lower;
            int upper = lower;
            while (upper < index->Count() && compare(key, upper) == 0)
                ++upper;
            const bool present = upper > lower;
            EXPECT_EQ(Find(*index, key, mtstFirst), (Hit{lower, present}));
            EXPECT_EQ(Find(*index, key, mtstLast), (Hit{present ? upper - 1 : lower, present}));
        }
    }
}

TEST_F(SearchTest, FindsTheVeryRecord)
{
    // Three records share the key 20; SearchRecord tells them apart.
    for (int position = 0; position < sorted->Count(); ++position) {
        TqelRecord* record = sorted->References()[position];
        int found = -1;
        EXPECT_EQ(sorted->SearchRecord(record, found, true, false), 0);
        EXPECT_EQ(found, position);
        sorted->SearchRecordID(record->RecordID, found);
        EXPECT_EQ(found, position);
    }
    int found = 0;
    // No record has ID 99, so the position comes back as -1.
    sorted->SearchRecordID(99, found);
    EXPECT_EQ(found, -1);
}

TEST_F(IndexTest, SearchRecordIDInRowOrderOutOfIdentifierOrder)
{
    // Inserting at the cursor puts later records before earlier ones.
    std::vector<TqelRecord*> records;
    for (int i = 0; i < 7; ++i) {
        // Records go straight into the store and reach the indexes through ReflectToIndexes as
        // inserts, with the argument before the last alternating between 1 and -1.
        TqelRecord* record = fixture.Store()._InternalAllocRecord();
        fixture.Fill(record, {"n", "c", i});
        fixture.Store().AppendRecord(record);
        fixture.Store().ReflectToIndexes(&fixture.table, mtiuhInsert, nullptr, record, i % 2 == 0 ? 1 : -1, false);
        records.push_back(record);
    }
    for (TqelRecord* record : records) {
        int position = -1;
        RowOrder().SearchRecordID(record->RecordID, position);
        ASSERT_GE(position, 0);
        // SearchRecordID must find each record even though row order does not follow ascending
        // IDs.
        EXPECT_EQ(RowOrder().References()[position], record);
    }
}

TEST_F(IndexTest, RangesExactAndInexact)
{
    struct Row {
        int a;
        double b;
        bool exact;
        bool inexact;
    };
    // An exact range keeps a row only when each field lies within its own bounds, so (2,9) falls
    // out on Score; an inexact range compares the whole key in order, so (2,9) lies between (1,5)
    // and (3,7) while (1,4) and (3,8) fall outside.
    const Row rows[] = {
        {2, 9, false, true}, {2, 6, true, true},  {1, 5, true, true},   {3, 7, true, true},
        {1, 4, false, false}, {0, 6, false, false}, {4, 6, false, false}, {3, 8, false, false},
    };
    for (const Row& row : rows)
        fixture.Append({"n", "c", row.a, row.b});
    TqelRecord* start = fixture.Key({Null, Null, 1, 5.0});
    TqelRecord* end = fixture.Key({Null, Null, 3, 7.0});
    for (bool exact : {true, false}) {
        SCOPED_TRACE(exact ? "exact" : "inexact");
        TqelIndex* index = fixture.AddIndex(exact ? "Exact" : "Inexact", "Age;Score",
                                            exact ? TqelMemTableCompareOptions{mtcoExactRange}
                                                  : TqelMemTableCompareOptions{});
        index->SetRangeStartKey(start);
        index->SetRangeEndKey(end);
        EXPECT_TRUE(index->IsRange());
        EXPECT_FALSE(index->IsFullScope());
        index->Rebuild();
        // Counts the rows that belong: three when exact, four when inexact.
        int expected = 0;
        for (const Row& row : rows) {
            bool in = exact ? row.exact : row.inexact;
            expected += in;
        }
        EXPECT_EQ(index->Count(), expected);
        for (TqelRecord* record : index->References()) {
            std::int32_t a;
            double b;
            std::memcpy(&a, fixture.Store().GetFieldPointer(record, fixture.Field("Age")) + 1, 4);
            std::memcpy(&b, fixture.Store().GetFieldPointer(record, fixture.Field("Score")) + 1, 8);
            // Finds the source row by its values to check that it belongs in this kind of range.
            auto row = std::find_if(std::begin(rows), std::end(rows),
                                    [&](const Row& r) { return r.a == a && r.b == b; });
            EXPECT_TRUE(exact ? row->exact : row->inexact) << a << "," << b;
        }
    }
}

TEST_F(IndexTest, RangeThroughAnOrderedBaseMatchesAFullScan)
{
    std::mt19937 random(5);
    for (int i = 0; i < 400; ++i)
        fixture.Append({"n", "c", static_cast<int>(random() % 100)});
    // Narrowed takes its records from this sorted base, Scanned from the row-order index; both
    // must match an inclusive filter over the base.
    TqelIndex* base = fixture.AddIndex("Ages", "Age");
    struct Bounds {
        std::optional<int> from;
        std::optional<int> to;
    };
    // Covers a closed range, open ends on either side, inverted bounds that select nothing, and
    // bounds wider than every age from 0 to 99.
    const Bounds bounds[] = {{20, 30}, {25, std::nullopt}, {std::nullopt, 10}, {50, 40}, {-5, 500}};
    for (const Bounds& b : bounds) {
        // -99 only marks an open end in the trace.
        SCOPED_TRACE(::testing::Message() << b.from.value_or(-99) << ".." << b.to.value_or(-99));
        auto narrowed = std::make_unique<TqelIndex>(base, "Narrowed", &fixture.table, "Age",
                                                    TqelMemTableCompareOptions{}, mtitSorted);
        auto scanned = std::make_unique<TqelIndex>(&RowOrder(), "Scanned", &fixture.table, "Age",
                                                   TqelMemTableCompareOptions{}, mtitSorted);
        for (TqelIndex* index : {narrowed.get(), scanned.get()}) {
            index->SetRangeStartKey(b.from ? fixture.Key({Null, Null, *b.from}) : nullptr);
            index->SetRangeEndKey(b.to ? fixture.Key({Null, Null, *b.to}) : nullptr);
            index->Rebuild();
        }
        std::vector<int> expected;
        for (int age : Ages(fixture, *base)) {
            if ((!b.from || age >= *b.from) && (!b.to || age <= *b.to))
                expected.push_back(age);
        }
        EXPECT_EQ(Ages(fixture, *narrowed), expected);
        EXPECT_EQ(Ages(fixture, *scanned), expected);
    }
}

// Score is explicitly unassigned in the start key, so only Age = 2 bounds the exact range and ages
// 2 and 3 remain.
TEST_F(IndexTest, UnassignedRangeKeyFieldsBoundNothing)
{
    for (int age : {1, 2, 3})
        fixture.Append({"n", "c", age, 100.0 * age});
    TqelIndex* index = fixture.AddIndex("R", "Age;Score", {mtcoExactRange});
    TqelRecord* start = fixture.Key({Null, Null, 2});
    fixture.Unassign(start, fixture.Field("Score"));
    index->SetRangeStartKey(start);
    index->Rebuild();
    EXPECT_EQ(Ages(fixture, *index), (std::vector<int>{2, 3}));
    // Clearing the start key with no end key set leaves no range.
    index->SetRangeStartKey(nullptr);
    EXPECT_FALSE(index->IsRange());
}

TEST_F(IndexTest, FilteredIndexes)
{
    for (const char* name : {"Anna", "Bert", "Cleo", "Bob"})
        fixture.Append({name});
    // Marked filtered but with no filter function of its own; the table's OnFilterIndex is not set
    // yet either, so all four records stay.
    TqelIndex* plain = fixture.AddIndex("All", "Name");
    plain->SetIsFiltered(true);
    plain->Rebuild();
    EXPECT_EQ(plain->Count(), 4); // filtered, but no filter: every record

    db::TField* name = fixture.Field("Name");
    auto startsWith = [&](char letter) {
        return fixture.ReadText(fixture.table.OverrideActiveRecordBuffer(), name)[0] == letter;
    };
    TqelIndex* noB = fixture.AddIndex("NoB", "Name");
    // The index's own filter drops names starting with B and the table's event drops names
    // starting with C; both apply, so only Anna remains.
    noB->SetFilterFunc([&](db::TDataSet*, TqelIndex* index, bool& accept) {
        EXPECT_EQ(index, noB);
        accept = !startsWith('B');
    });
    std::vector<std::string> seenByTable;
    fixture.table.OnFilterIndex = [&](db::TDataSet*, TqelIndex*, bool& accept) {
        seenByTable.push_back(fixture.ReadText(fixture.table.OverrideActiveRecordBuffer(), name));
        accept = !startsWith('C');
    };
    noB->Rebuild();
    EXPECT_EQ(fixture.Names(*noB), (std::vector<std::string>{"Anna"}));
    // The table's event only sees what the index's own filter let through.
    EXPECT_EQ(std::count(seenByTable.begin(), seenByTable.end(), "Bert"), 0);
    // OverrideActiveRecordBuffer is null again after the rebuild, and also after a filter throws,
    // as checked below.
    EXPECT_EQ(fixture.table.OverrideActiveRecordBuffer(), nullptr);

    fixture.table.OnFilterIndex = [](db::TDataSet*, TqelIndex*, bool&) { throw std::runtime_error("filter failed"); };
    // plain now runs the table's throwing event, and the exception comes out of Rebuild.
    EXPECT_THROW(plain->Rebuild(), std::runtime_error);
    EXPECT_EQ(fixture.table.OverrideActiveRecordBuffer(), nullptr);
}

// A disabled index is left behind by the append, becoming dirty and staying empty; enabling it
// rebuilds it at once.
TEST_F(IndexTest, EnablingADirtyIndexRebuildsIt)
{
    TqelIndex* index = fixture.AddIndex("ByName", "Name");
    index->SetEnabled(false);
    fixture.Append({"b"});
    EXPECT_TRUE(index->IsDirty());
    EXPECT_EQ(index->Count(), 0);
    index->SetEnabled(true);
    EXPECT_FALSE(index->IsDirty());
    EXPECT_EQ(fixture.Names(*index), (std::vector<std::string>{"b"}));
}

TEST_F(IndexTest, ClearLeavesAnEmptyDirtyIndex)
{
    fixture.Append({"a"});
    TqelIndex* index = fixture.AddIndex("ByName", "Name");
    // Clear empties the index and marks it dirty and no longer ordered.
    index->Clear();
    EXPECT_EQ(index->Count(), 0);
    EXPECT_TRUE(index->IsDirty());
    EXPECT_FALSE(index->IsOrdered());
    RowOrder().Clear();
    EXPECT_TRUE(RowOrder().IsSorted()); // the row-order index counts as in order once emptied
}

} // namespace
} // namespace lark::engine::testing
