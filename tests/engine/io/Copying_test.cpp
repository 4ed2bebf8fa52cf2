// Copying between a memory table and other datasets: structure, the field
// map and mapping text, limits, the auto-increment rule, error handling,
// UTF-8 transfer, updating by key, and the settings restored on failure.

#include "engine/qelMemTable.h"
#include "platform/db/Bcd.h"
#include "tests/platform/db/VectorDataSet.h"

#include "IoFixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <charconv>
#include <chrono>
#include <future>
#include <limits>
#include <string>
#include <vector>

namespace lark::engine {
namespace {

using db::testing::VectorDataSet;
using rtl::Variant;

// A source that is not a memory table: ID, Title, Amount, with `count` rows.
void FillSource(VectorDataSet& source, int count)
{
    // Title's declared size of 20 is what StructureFromClosedSourceLeavesItClosedAndCountsRecords
    // expects to find copied into the table's definition.
    source.FieldDefs().Add("ID", db::ftInteger);
    source.FieldDefs().Add("Title", db::ftString, 20);
    source.FieldDefs().Add("Amount", db::ftFloat);
    source.Open();
    // Row i holds ID i, Title "T" followed by i, and Amount i * 1.5; row 2, for example, is 2,
    // "T2", 3.0.
    for (int i = 1; i <= count; ++i)
        source.AppendRecord({Variant(i), Variant("T" + std::to_string(i)), Variant(i * 1.5)});
    // The source is left on record 1, which LoadLimitAndLoadedCompletely later checks the load
    // returns it to.
    source.First();
}

// Reads one field as text from every record, from first to Eof, so the dataset's cursor ends at
// Eof; a null field comes back as whatever AsString gives, which later tests expect to be "".
std::vector<std::string> Column(db::TDataSet& dataset, const std::string& name)
{
    std::vector<std::string> values;
    for (dataset.First(); !dataset.Eof(); dataset.Next())
        values.push_back(dataset.FieldByName(name)->AsString());
    return values;
}

// Each test gets a fresh, unopened source and table, so fields added in one test never reach
// another.
class CopyTest : public ::testing::Test {
protected:
    VectorDataSet source;
    TqelMemTable table;
};

TEST_F(CopyTest, StructureFromClosedSourceLeavesItClosedAndCountsRecords)
{
    FillSource(source, 25);
    source.Close();
    // mtcpoStructure gives the empty table the source's three field definitions before it copies
    // the records.
    table.LoadFromDataSet(&source, {mtcpoStructure}, "");

    EXPECT_FALSE(source.Active());
    ASSERT_TRUE(table.Active());
    ASSERT_EQ(table.FieldCount(), 3);
    EXPECT_EQ(table.FieldByName("Title")->DataType(), db::ftString);
    EXPECT_EQ(table.FieldByName("Title")->Size(), 20);
    // LoadCount is the number of records the load posted, here all 25.
    EXPECT_EQ(table.LoadCount(), 25);
    EXPECT_EQ(table.RecordCount(), 25);
    // After the load the table is on its first record, whose Amount is 1 * 1.5.
    EXPECT_EQ(table.FieldByName("Amount")->AsFloat(), 1.5);
    EXPECT_EQ(table.TableState(), mtstBrowse);
}

TEST(CopyFieldDefs, ReplacesTheDestinationWithNameTypeSizeAndRequiredOfEach)
{
    db::TFieldDefs sourceDefs(nullptr);
    sourceDefs.Add("Key", db::ftInteger, 0, true);
    sourceDefs.Add("Name", db::ftString, 30);
    // An ADT definition with child definitions, so the copy must carry nested definitions as well
    // as flat ones.
    db::TFieldDef* address = sourceDefs.Add("Address", db::ftADT);
    address->ChildDefs().Add("Street", db::ftString, 40);
    address->ChildDefs().Add("Zip", db::ftString, 5, true);
    db::TFieldDefs destination(nullptr);
    // The destination already holds an unrelated definition and is marked not updated, so the
    // count of 3 shows "Old" was replaced rather than kept, and Updated shows the copy marked the
    // change.
    destination.Add("Old", db::ftFloat);
    destination.SetUpdated(false);

    CopyFieldDefs(sourceDefs, destination);
    EXPECT_TRUE(destination.Updated());
    ASSERT_EQ(destination.Count(), 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(destination.Items(i)->Name(), sourceDefs.Items(i)->Name());
        EXPECT_EQ(destination.Items(i)->DataType(), sourceDefs.Items(i)->DataType());
        EXPECT_EQ(destination.Items(i)->Size(), sourceDefs.Items(i)->Size());
        EXPECT_EQ(destination.Items(i)->Required(), sourceDefs.Items(i)->Required());
    }
    // Items(2) is Address; its children must arrive with their own size and required flag.
    db::TFieldDefs& children = destination.Items(2)->ChildDefs();
    ASSERT_EQ(children.Count(), 2);
    EXPECT_EQ(children.Items(1)->Name(), "Zip");
    EXPECT_EQ(children.Items(1)->Size(), 5);
    EXPECT_TRUE(children.Items(1)->Required());

    // A table opens on the copied definitions.
    TqelMemTable table;
    // The definitions come from a table that is never opened, so only FieldDefs is involved, not
    // its fields.
    TqelMemTable other;
    other.FieldDefs().Add("Key", db::ftInteger);
    other.FieldDefs().Add("Name", db::ftString, 30);
    CopyFieldDefs(other.FieldDefs(), table.FieldDefs());
    table.Open();
    EXPECT_EQ(table.FieldByName("Name")->Size(), 30);
}

TEST_F(CopyTest, LoadLimitAndLoadedCompletely)
{
    // records is the source size, limit the LoadLimit, loaded the expected LoadCount and complete
    // the expected LoadedCompletely; in {25, 10, 10, false} the load stops after 10 records with
    // 15 left, while -1 and 0 both load everything.
    struct Case {
        int records;
        int limit;
        int loaded;
        bool complete;
    };
    // A limit equal to the record count loads everything: that load is complete.
    for (const Case c : {Case{25, 10, 10, false}, Case{25, -1, 25, true}, Case{25, 0, 25, true},
                         Case{25, 25, 25, true}, Case{25, 26, 25, true}, Case{0, 5, 0, true}}) {
        VectorDataSet src;
        FillSource(src, c.records);
        TqelMemTable dst;
        dst.SetLoadLimit(c.limit);
        dst.LoadFromDataSet(&src, {mtcpoStructure}, "");
        EXPECT_EQ(dst.LoadCount(), c.loaded) << c.records << "/" << c.limit;
        EXPECT_EQ(dst.LoadedCompletely(), c.complete) << c.records << "/" << c.limit;
        // An empty source has no record 1 to return to, so the position is checked only when there
        // were records.
        if (c.records > 0) {
            EXPECT_EQ(src.RecNo(), 1) << "the source returns to where it was";
        }
    }
}

TEST_F(CopyTest, MappingTextPicksSourceFieldsOthersByName)
{
    FillSource(source, 3);
    table.FieldDefs().Add("Code", db::ftInteger);
    table.FieldDefs().Add("Name", db::ftString, 20);
    table.FieldDefs().Add("Amount", db::ftFloat);
    table.FieldDefs().Add("Title", db::ftString, 20);
    // The destination is opened with its own fields, and no mtcpoStructure is given, so the load
    // fills the existing fields and does not redefine them.
    table.Open();
    // Each "destination=source" pair is separated by ';'; Code takes ID and Name takes Title,
    // while Amount and Title, which are not in the text, are filled from source fields of the same
    // name.
    table.LoadFromDataSet(&source, {}, "Code=ID;Name=Title");

    EXPECT_EQ(Column(table, "Code"), (std::vector<std::string>{"1", "2", "3"}));
    EXPECT_EQ(Column(table, "Name"), (std::vector<std::string>{"T1", "T2", "T3"}));
    EXPECT_EQ(Column(table, "Title"), (std::vector<std::string>{"T1", "T2", "T3"}));
    // The amounts are 1 * 1.5, 2 * 1.5 and 3 * 1.5; 3.0 prints as "3".
    EXPECT_EQ(Column(table, "Amount"), (std::vector<std::string>{"1.5", "3", "4.5"}));
}

TEST_F(CopyTest, AutoIncValuesCopiedOnlyIntoAnEmptyDestination)
{
    TqelMemTable from;
    from.FieldDefs().Add("ID", db::ftAutoInc);
    from.FieldDefs().Add("Name", db::ftString, 10);
    from.Open();
    // An empty Variant leaves ID unset, so the table numbers the three records 0, 1 and 2.
    for (const char* name : {"a", "b", "c"})
        from.AppendRecord({Variant(), Variant(name)});
    from.First();
    // Next moves to "b" (ID 1), the record Delete removes.
    from.Next();
    from.Delete(); // IDs 0 and 2 remain

    // Into an empty destination the source's own IDs 0 and 2 are copied unchanged.
    table.LoadFromDataSet(&from, {mtcpoStructure}, "");
    EXPECT_EQ(Column(table, "ID"), (std::vector<std::string>{"0", "2"}));

    // The destination now holds records, so the appended copies of "a" and "c" get new IDs 3 and 4
    // instead of repeating 0 and 2.
    table.LoadFromDataSet(&from, {mtcpoAppend}, "");
    EXPECT_EQ(Column(table, "ID"), (std::vector<std::string>{"0", "2", "3", "4"}));
    EXPECT_EQ(Column(table, "Name"), (std::vector<std::string>{"a", "c", "a", "c"}));
}

TEST_F(CopyTest, AppendWithStructureOrPropertiesIsRefusedBeforeAnyChange)
{
    FillSource(source, 2);
    table.LoadFromDataSet(&source, {mtcpoStructure}, "");
    // Both combinations must be refused with the same message.
    for (const TqelMemTableCopyTableOptions options :
         {TqelMemTableCopyTableOptions{mtcpoAppend, mtcpoStructure},
          TqelMemTableCopyTableOptions{mtcpoAppend, mtcpoProperties}}) {
        try {
            table.LoadFromDataSet(&source, options, "");
            FAIL() << "no error";
        } catch (const EMemTableError& error) {
            EXPECT_EQ(error.Message(), "Cannot both append and copy structure.");
        }
        // The table still holds the 2 records of the first load in browse state, so the refusal
        // comes before anything is cleared or started.
        EXPECT_EQ(table.RecordCount(), 2);
        EXPECT_EQ(table.TableState(), mtstBrowse);
    }
}

// A destination whose Count field is required: a null source value makes
// its post fail.
class IgnoreErrorsTest : public CopyTest {
protected:
    void SetUp() override
    {
        source.FieldDefs().Add("Name", db::ftString, 10);
        source.FieldDefs().Add("Count", db::ftString, 10);
        source.Open();
        source.AppendRecord({Variant("a"), Variant("1")});
        source.AppendRecord({Variant("b"), Variant::Null()});     // post fails: Count required
        source.AppendRecord({Variant("c"), Variant("x")});        // assignment fails: not a number
        source.AppendRecord({Variant("d"), Variant("4")});
        // Count is an integer and required (fourth argument), so "b" fails at the post and "x"
        // fails when assigned.
        table.FieldDefs().Add("Name", db::ftString, 10);
        table.FieldDefs().Add("Count", db::ftInteger, 0, true);
        table.Open();
        // A record present before the load; the tests expect it gone afterwards, because the load
        // neither appends nor keeps it.
        table.AppendRecord({Variant("old"), Variant(9)});
    }
};

TEST_F(IgnoreErrorsTest, CountsOnlyRecordsActuallyPosted)
{
    // Without mtcpoAppend the load replaces "old"; with mtcpoIgnoreErrors a failing record is
    // dropped and the load goes on with the next one.
    table.LoadFromDataSet(&source, {mtcpoIgnoreErrors}, "");
    // "c" keeps the Count its new record started with (null) and fails too.
    EXPECT_EQ(table.LoadCount(), 2);
    EXPECT_EQ(Column(table, "Name"), (std::vector<std::string>{"a", "d"}));
    // The dropped records leave the table in browse, not in an open insert.
    EXPECT_EQ(table.State(), db::dsBrowse);
}

TEST_F(IgnoreErrorsTest, WithoutTheOptionTheErrorPassesAndSettingsAreRestored)
{
    source.Close();
    // Read-only and a filter are set so the test can check that the load's temporary changes are
    // undone, while the user's own settings stay as they were.
    table.SetReadOnly(true);
    table.SetOnFilterRecord([](db::TDataSet&, bool& accept) { accept = true; });
    table.SetFiltered(true);
    // The post of "b" fails because Count is required; without mtcpoIgnoreErrors that error leaves
    // LoadFromDataSet.
    EXPECT_THROW(table.LoadFromDataSet(&source, {}, ""), db::EDatabaseError);

    EXPECT_EQ(table.TableState(), mtstBrowse);
    EXPECT_TRUE(table.EnableIndexes());
    EXPECT_FALSE(table.IgnoreReadOnly());
    EXPECT_FALSE(table.ControlsDisabled());
    EXPECT_FALSE(source.ControlsDisabled());
    EXPECT_FALSE(source.Active()) << "a source opened for the load is closed again";
    EXPECT_TRUE(test::StoreLockIsFree(table));
    EXPECT_TRUE(table.Filtered());
    EXPECT_EQ(table.State(), db::dsInsert) << "the failing record stays in insert state, not posted";
    table.Cancel();
    // After Cancel only "a" remains: "old" was cleared and "a" posted before the failure at "b".
    EXPECT_EQ(Column(table, "Name"), (std::vector<std::string>{"a"}));
}

TEST_F(CopyTest, IgnoringRecordErrorsDoesNotHideAUniqueIndexTheLoadBroke)
{
    source.FieldDefs().Add("Code", db::ftInteger);
    source.Open();
    // The third code repeats the first, which breaks the unique index.
    for (int code : {1, 2, 1})
        source.AppendRecord({Variant(code)});
    table.FieldDefs().Add("Code", db::ftInteger);
    table.Open();
    table.AddIndex("ByCode", "Code", {db::ixUnique});
    table.AddIndex("ByCodeDown", "Code", {db::ixDescending});
    // mtcpoIgnoreErrors covers failing records, not the duplicate key; that error still arrives,
    // after all three records are in.
    EXPECT_THROW(table.LoadFromDataSet(&source, {mtcpoIgnoreErrors}, ""), EMemTableDupKey);
    // The records are loaded; the unique index is left dirty, the other built.
    EXPECT_EQ(Column(table, "Code"), (std::vector<std::string>{"1", "2", "1"}));
    EXPECT_TRUE(table.IndexByName("ByCode")->IsDirty());
    EXPECT_FALSE(table.IndexByName("ByCodeDown")->IsDirty());
    EXPECT_EQ(table.State(), db::dsBrowse);
    EXPECT_TRUE(test::StoreLockIsFree(table));
}

// Loads `source` into `table`; at the first record another thread asks for
// the store's lock, given `patience` to get it before the load goes on.
// Returns the number of records loaded when it got the lock.
int LoadedWhenTheLockWasFree(TqelMemTable& table, db::TDataSet& source, std::chrono::milliseconds patience)
{
    // loaded counts the OnLoadRecord calls; loadedWhenLocked stays -1 until the probe thread holds
    // the lock. Both are atomic because two threads use them.
    std::atomic<int> loaded = 0;
    std::atomic<int> loadedWhenLocked = -1;
    std::future<void> probe;
    // Only the first call starts the probe; later records just count.
    table.OnLoadRecord = [&](db::TDataSet*, bool&) {
        if (++loaded > 1)
            return;
        // std::launch::async runs the probe on another thread, where Lock blocks for as long as
        // the load holds the store's lock.
        probe = std::async(std::launch::async, [&] {
            table.Common()->Lock();
            loadedWhenLocked = loaded.load();
            table.Common()->Unlock();
        });
        // The load waits at most patience for the probe; if the lock is held, the wait times out
        // and the load goes on with the probe still blocked.
        probe.wait_for(patience);
    };
    table.LoadFromDataSet(&source, {mtcpoStructure}, "");
    // The probe captures locals by reference, so it must finish before they go out of scope, and
    // the handler is cleared only after the probe is done.
    probe.wait();
    table.OnLoadRecord = nullptr;
    // 5 after a 5-record load means the lock was held through every record; 1 means it was free
    // after the first.
    return loadedWhenLocked;
}

// A load is one operation on the store: another thread waiting for the
// store's lock gets it only after the last record, and then it gets it.
TEST_F(CopyTest, LoadHoldsTheStoreLockFromFirstRecordToLast)
{
    FillSource(source, 5);
    // 100 ms is enough to see the probe blocked: it gets the lock only after all 5 records, and
    // reads 5.
    EXPECT_EQ(LoadedWhenTheLockWasFree(table, source, std::chrono::milliseconds(100)), 5);
    EXPECT_EQ(table.LoadCount(), 5);
    EXPECT_TRUE(test::StoreLockIsFree(table));
}

// Loading from a table of another store leaves this store's lock free
// between records, so that two loads the opposite ways cannot deadlock.
TEST_F(CopyTest, LoadFromAnotherStoreLeavesTheStoreLockFreeBetweenRecords)
{
    TqelMemTable other;
    FillSource(source, 5);
    other.LoadFromDataSet(&source, {mtcpoStructure}, "");
    // The probe gets the lock during the first record's wait, so it reads 1; the 10 seconds only
    // leave a slow thread time to do so.
    EXPECT_EQ(LoadedWhenTheLockWasFree(table, other, std::chrono::seconds(10)), 1);
    EXPECT_EQ(table.LoadCount(), 5);
}

TEST_F(CopyTest, WideStringUtf8TransfersTheAccentedLetterBothWays)
{
    source.FieldDefs().Add("Text", db::ftString, 10);
    source.Open();
    source.AppendRecord({Variant("\xC3\xA9")}); // the two bytes of U+00E9
    table.FieldDefs().Add("Text", db::ftWideString, 10);
    table.Open();
    table.LoadFromDataSet(&source, {mtcpoWideStringUTF8}, "");
    table.First();
    EXPECT_EQ(table.FieldByName("Text")->AsWideString(), u"\u00E9");

    VectorDataSet back;
    back.FieldDefs().Add("Text", db::ftString, 10);
    back.Open();
    table.SaveToDataSet(&back, {mtcpoWideStringUTF8}, "");
    EXPECT_EQ(back.FieldTexts("Text"), (std::vector<std::string>{"\xC3\xA9"}));
}

TEST_F(CopyTest, ValueTransferRules)
{
    source.FieldDefs().Add("Big", db::ftLargeint);
    source.FieldDefs().Add("Days", db::ftInteger);
    source.FieldDefs().Add("Price", db::ftFloat);
    source.FieldDefs().Add("Gone", db::ftString, 5);
    source.FieldDefs().Add("Least", db::ftLargeint);
    source.Open();
    const std::int64_t least = std::numeric_limits<std::int64_t>::min();
    source.AppendRecord(
        {Variant(std::int64_t{9007199254740993}), Variant(45000), Variant(2.25), Variant::Null(), Variant(least)});
    table.FieldDefs().Add("Big", db::ftString, 30);
    table.FieldDefs().Add("Days", db::ftDateTime);
    table.FieldDefs().Add("Price", db::ftString, 10);
    table.FieldDefs().Add("Gone", db::ftString, 5);
    table.FieldDefs().Add("Least", db::ftLargeint);
    table.Open();
    table.LoadFromDataSet(&source, {}, "");
    table.First();
    // All digits must survive, so the value cannot have been turned into a double on the way into
    // the string field.
    EXPECT_EQ(table.FieldByName("Big")->AsString(), "9007199254740993");
    EXPECT_EQ(table.FieldByName("Least")->AsLargeInt(), least);
    // The integer 45000 arrives in the date-time field as the number 45000.0.
    EXPECT_EQ(table.FieldByName("Days")->AsDateTime(), 45000.0);
    EXPECT_EQ(table.FieldByName("Price")->AsString(), "2.25");
    // A null source value stays null; it does not become an empty text.
    EXPECT_TRUE(table.FieldByName("Gone")->IsNull());
}

// ---- Values between fields of different classes ----------------------------

// A value in a form that tells every value of its field apart: numbers and
// date-times in their shortest exact form, decimals without trailing zeros,
// bytes as they are.
std::string Exact(const db::TField& field)
{
    // A marker that no field's text can be, so a null always differs from an empty value.
    if (field.IsNull())
        return "<null>";
    // std::to_chars without a format writes the shortest text that reads back to the same double,
    // and 32 chars are more than any double needs.
    const auto shortest = [](double value) {
        char text[32];
        return std::string(text, std::to_chars(text, text + sizeof text, value).ptr);
    };
    switch (field.DataType()) {
    case db::ftFloat: case db::ftCurrency: case db::ftSingle: case db::ftExtended:
        return shortest(field.AsFloat());
    case db::ftDate: case db::ftTime: case db::ftDateTime: case db::ftTimeStamp:
        return shortest(field.AsDateTime());
    // "12.3400" becomes "12.34" and "5.000" becomes "5." and then "5"; zeros are stripped only
    // when there is a '.', so "100" keeps its zeros.
    case db::ftBCD: case db::ftFMTBcd: {
        std::string text = db::BcdToStr(field.AsBCD());
        if (text.find('.') != std::string::npos) {
            text.erase(text.find_last_not_of('0') + 1);
            if (text.back() == '.')
                text.pop_back();
        }
        return text;
    }
    // The "bytes:" prefix and the raw bytes, NULs included, keep a byte value distinct from any
    // text.
    case db::ftBytes: case db::ftVarBytes: case db::ftBlob: {
        const std::vector<std::uint8_t> bytes = field.AsBytes();
        return "bytes:" + std::string(bytes.begin(), bytes.end());
    }
    default:
        return field.AsString();
    }
}

// Byte fields take the Variant's string as raw bytes, so std::string("\0\xFF", 2) keeps both
// bytes; any other field takes the Variant as it is.
void SetValue(db::TField& field, const Variant& value)
{
    if (field.DataType() == db::ftBytes || field.DataType() == db::ftVarBytes || field.DataType() == db::ftBlob) {
        const std::string bytes = value.AsString();
        field.SetAsBytes(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
    } else {
        field.SetAsVariant(value);
    }
}

// An open table with one field.
struct TypedTable {
    // Size 0 serves the types that have no size.
    TypedTable(const char* name, db::TFieldType type, int size)
    {
        table.FieldDefs().Add(name, type, size);
        table.Open();
    }
    TqelMemTable table;
};

// One column copied from a field of type from to one of type to, and back again when kept is true.
struct TransferCase {
    db::TFieldType from;
    int fromSize;
    db::TFieldType to;
    int toSize;
    Variant value;
    bool kept; // false: the destination cannot hold it exactly
};

// A fixed day and time that the cases combine into date-time values that have both parts.
const rtl::TDateTime kLeapDay = rtl::EncodeDate(2024, 2, 29);
const rtl::TDateTime kQuarterPast = rtl::EncodeTime(13, 45, 0, 250);

const std::vector<TransferCase>& TransferCases()
{
    using db::ftBCD, db::ftBlob, db::ftBytes, db::ftCurrency, db::ftDate, db::ftDateTime, db::ftExtended,
        db::ftFloat, db::ftFMTBcd, db::ftInteger, db::ftLargeint, db::ftSingle, db::ftSmallint, db::ftString,
        db::ftTime, db::ftTimeStamp, db::ftVarBytes;
    // The first 17 cases must come back equal, the last 11 must be refused: 2.5 has a fraction an
    // integer cannot hold, 0.125 has three decimals where BCD size 2 allows two, 2147483648
    // exceeds int32, "abc" is 3 bytes for a 2-byte VarBytes, and a date field would drop the time
    // part.
    static const std::vector<TransferCase> cases = {
        {ftSingle, 0, ftFloat, 0, Variant(0.1 + 0.2), true},
        {ftCurrency, 0, ftFMTBcd, 4, Variant(98765432101.2345), true},
        {ftCurrency, 0, ftBCD, 4, Variant(-0.0001), true},
        {ftExtended, 0, ftFloat, 0, Variant(std::numeric_limits<double>::max()), true},
        {ftFloat, 0, ftSingle, 0, Variant(-std::numeric_limits<double>::denorm_min()), true},
        {ftBCD, 4, ftFloat, 0, Variant("12.3400"), true},
        {ftFMTBcd, 30, ftExtended, 0, Variant("0.30000000000000004"), true},
        {ftLargeint, 0, ftFMTBcd, 0, Variant(std::numeric_limits<std::int64_t>::max()), true},
        {ftSmallint, 0, ftLargeint, 0, Variant(-32768), true},
        {ftInteger, 0, ftFloat, 0, Variant(std::numeric_limits<std::int32_t>::min()), true},
        {ftInteger, 0, ftString, 12, Variant(42), true},
        {ftTimeStamp, 0, ftDateTime, 0, Variant::FromDateTime(kLeapDay + kQuarterPast), true},
        {ftDate, 0, ftTimeStamp, 0, Variant::FromDateTime(kLeapDay), true},
        {ftTime, 0, ftDateTime, 0, Variant::FromDateTime(kQuarterPast), true},
        {ftDateTime, 0, ftTimeStamp, 0, Variant::FromDateTime(rtl::EncodeDate(1899, 12, 29) + kQuarterPast), true},
        {ftVarBytes, 8, ftBlob, 0, Variant(std::string("\0\xFF", 2)), true},
        {ftBytes, 4, ftVarBytes, 4, Variant(std::string("\0\x01\xFF\x7F", 4)), true},
        {ftFloat, 0, ftInteger, 0, Variant(2.5), false},
        {ftFloat, 0, ftFMTBcd, 4, Variant(std::numeric_limits<double>::infinity()), false},
        {ftFloat, 0, ftBCD, 2, Variant(0.125), false},
        {ftLargeint, 0, ftFloat, 0, Variant(std::int64_t{9007199254740993}), false},
        {ftLargeint, 0, ftInteger, 0, Variant(std::int64_t{2147483648}), false},
        {ftFMTBcd, 30, ftCurrency, 0, Variant("0.12345678901234567890"), false},
        {ftFMTBcd, 30, ftBCD, 4, Variant("0.12345"), false},
        {ftDateTime, 0, ftDate, 0, Variant::FromDateTime(kLeapDay + kQuarterPast), false},
        {ftDateTime, 0, ftTime, 0, Variant::FromDateTime(kLeapDay + kQuarterPast), false},
        {ftFloat, 0, ftDateTime, 0, Variant(45000.0000000001), false},
        {ftBlob, 0, ftVarBytes, 2, Variant("abc"), false},
    };
    return cases;
}

// Out and back again: the value returns equal, or the way out fails naming
// the destination field before anything is posted.
TEST(ValueTransfer, ComesBackEqualOrFailsBeforeThePost)
{
    for (const TransferCase& c : TransferCases()) {
        // Names the pair of types in any failure, since one loop runs every case.
        SCOPED_TRACE(db::FieldTypeName(c.from) + " -> " + db::FieldTypeName(c.to));
        TypedTable source("Out", c.from, c.fromSize);
        source.table.Append();
        source.table.Post();
        source.table.Append();
        SetValue(*source.table.Fields()[0], c.value);
        source.table.Post();
        TypedTable destination("In", c.to, c.toSize);
        // A refused value must fail on the second record, with the error naming 'In' and the
        // record left in insert state, so Cancel leaves just the posted null record.
        if (!c.kept) {
            try {
                source.table.SaveToDataSet(&destination.table, {}, "In=Out");
                ADD_FAILURE() << "no error";
            } catch (const db::EDatabaseError& error) {
                EXPECT_NE(error.Message().find("'In'"), std::string::npos) << error.Message();
            }
            EXPECT_EQ(destination.table.State(), db::dsInsert);
            destination.table.Cancel();
            EXPECT_EQ(destination.table.RecordCount(), 1) << "only the null record is posted";
            continue;
        }
        // For a kept value, it is saved out and then loaded back into a new table of the source's
        // type with the mapping reversed, and the two are compared with Exact.
        source.table.SaveToDataSet(&destination.table, {}, "In=Out");
        TypedTable back("Out", c.from, c.fromSize);
        back.table.LoadFromDataSet(&destination.table, {}, "Out=In");
        ASSERT_EQ(back.table.RecordCount(), 2);
        back.table.First();
        EXPECT_EQ(Exact(*back.table.Fields()[0]), "<null>");
        back.table.Last();
        source.table.Last();
        EXPECT_EQ(Exact(*back.table.Fields()[0]), Exact(*source.table.Fields()[0]));
    }
}

TEST(ValueTransfer, TheErrorNamesBothFieldsAndTheRecordAndTheFieldKeepsItsValue)
{
    TypedTable source("Out", db::ftFloat, 0);
    source.table.AppendRecord({Variant(1.0)});
    // Record 1's 1.0 fits an integer; record 2's 1.5 does not, so the error names record 2.
    source.table.AppendRecord({Variant(1.5)});
    TypedTable destination("In", db::ftInteger, 0);
    try {
        source.table.SaveToDataSet(&destination.table, {}, "In=Out");
        FAIL() << "no error";
    } catch (const EMemTableError& error) {
        EXPECT_EQ(error.Message(), "Value of field 'Out' in record 2 cannot be kept exactly in field 'In'.");
    }
    // Cancel drops the failed insert and keeps the "1" already posted.
    destination.table.Cancel();
    // The destination is not emptied, so this save adds to it; with mtcpoIgnoreErrors the refused
    // 1.5 is skipped and the record is posted with In still null, which Column reads as "".
    source.table.SaveToDataSet(&destination.table, {mtcpoIgnoreErrors}, "In=Out");
    EXPECT_EQ(Column(destination.table, "In"), (std::vector<std::string>{"1", "1", ""}))
        << "the refused value leaves the field as the new record began";
}

// Destination ID 1..3 named "d1".."d3"; the table holds IDs 2..4 named "t2".."t4".
class UpdateTest : public CopyTest {
protected:
    // Both tables get the same ID and Name fields; destination holds IDs 1 to 3 and table holds
    // IDs 2 to 4, so IDs 2 and 3 match and ID 4 is new.
    void SetUp() override
    {
        for (TqelMemTable* t : {&destination, &table}) {
            t->FieldDefs().Add("ID", db::ftInteger);
            t->FieldDefs().Add("Name", db::ftString, 10);
            t->Open();
        }
        for (int id = 1; id <= 3; ++id)
            destination.AppendRecord({Variant(id), Variant("d" + std::to_string(id))});
        for (int id = 2; id <= 4; ++id)
            table.AppendRecord({Variant(id), Variant("t" + std::to_string(id))});
    }
    TqelMemTable destination;
};

TEST_F(UpdateTest, FlagsDecideBetweenEditingAndAppending)
{
    struct Case {
        TqelMemTableUpdateFlags flags;
        std::vector<std::string> names;
    };
    // mtufEdit overwrites the matching IDs 2 and 3; mtufAppend adds only the unmatched ID 4; both
    // together do both. ID 1 exists only in the destination and stays "d1" in each case.
    for (const Case& c : {Case{{mtufEdit}, {"d1", "t2", "t3"}}, Case{{mtufAppend}, {"d1", "d2", "d3", "t4"}},
                          Case{{mtufEdit, mtufAppend}, {"d1", "t2", "t3", "t4"}}}) {
        TqelMemTable dst;
        // Each case updates a fresh copy of destination, so the cases do not affect each other.
        dst.LoadFromDataSet(&destination, {mtcpoStructure}, "");
        table.UpdateToDataSet(&dst, "ID", c.flags, "");
        EXPECT_EQ(Column(dst, "Name"), c.names);
        EXPECT_EQ(table.TableState(), mtstBrowse);
    }
}

TEST_F(UpdateTest, DontClearKeepsDestinationValuesWhereTheSourceIsNull)
{
    // The table's first record is ID 2; its Name is made null.
    table.First();
    table.Edit();
    table.FieldByName("Name")->Clear();
    table.Post();
    // With mtufDontClear the null Name leaves "d2" as it was, while ID 3 still takes "t3".
    table.UpdateToDataSet(&destination, "ID", {mtufEdit, mtufDontClear}, "");
    EXPECT_EQ(Column(destination, "Name"), (std::vector<std::string>{"d1", "d2", "t3"}));
    // Without it the null is copied, and "d2" becomes empty.
    table.UpdateToDataSet(&destination, "ID", {mtufEdit}, "");
    EXPECT_EQ(Column(destination, "Name"), (std::vector<std::string>{"d1", "", "t3"}));
}

TEST_F(UpdateTest, NoKeyFieldsIsAnError)
{
    try {
        table.UpdateToDataSet(&destination, "", "");
        FAIL() << "no error";
    } catch (const EMemTableError& error) {
        EXPECT_EQ(error.Message(), "No key fields given for the update.");
    }
    EXPECT_EQ(Column(destination, "Name"), (std::vector<std::string>{"d1", "d2", "d3"}));
    EXPECT_EQ(table.TableState(), mtstBrowse);
}

TEST_F(UpdateTest, AssignRecordOverwritesTheCurrentRecordAndPosts)
{
    table.Last(); // ID 4
    destination.First();
    // The current record of table (ID 4, "t4") overwrites the destination's current record (ID 1)
    // in place and posts it, so there are still 3 records.
    table.AssignRecord(&table, &destination);
    EXPECT_EQ(destination.State(), db::dsBrowse);
    EXPECT_EQ(Column(destination, "ID"), (std::vector<std::string>{"4", "2", "3"}));
    EXPECT_EQ(Column(destination, "Name"), (std::vector<std::string>{"t4", "d2", "d3"}));
}

TEST_F(CopyTest, SaveIntoAClosedMemoryTableKeepsTheRows)
{
    FillSource(source, 4);
    table.LoadFromDataSet(&source, {mtcpoStructure}, "");
    TqelMemTable target;
    // The target is a closed memory table with only ID and Title; Amount has no field to go to.
    target.FieldDefs().Add("ID", db::ftInteger);
    target.FieldDefs().Add("Title", db::ftString, 20);
    // Only the first 3 of the 4 records are saved, and SaveCount reports 3.
    table.SetSaveLimit(3);
    table.SaveToDataSet(&target, {}, "");
    EXPECT_EQ(table.SaveCount(), 3);
    ASSERT_TRUE(target.Active());
    EXPECT_EQ(Column(target, "Title"), (std::vector<std::string>{"T1", "T2", "T3"}));
}

TEST_F(CopyTest, LoadingFromItsOwnRecordsKeepsThem)
{
    FillSource(source, 3);
    table.FieldDefs().Add("ID", db::ftInteger);
    table.FieldDefs().Add("Title", db::ftString, 20);
    TqelMemTable view; // shares the table's records
    // An attached table shares the records of the one it is attached to, so a load between the two
    // would read the records it is replacing.
    view.SetAttachedTo(&table);
    table.Open();
    view.Open();
    table.LoadFromDataSet(&source, {}, "");
    const std::vector<std::string> titles{"T1", "T2", "T3"};
    // Both directions with each of the 3 option sets: 6 loads, each of which must be refused.
    for (TqelMemTable* into : {&table, &view}) {
        TqelMemTable* from = into == &table ? &view : &table;
        for (const TqelMemTableCopyTableOptions options :
             {TqelMemTableCopyTableOptions{}, TqelMemTableCopyTableOptions{mtcpoStructure},
              TqelMemTableCopyTableOptions{mtcpoAppend}}) {
            try {
                into->LoadFromDataSet(from, options, "");
                ADD_FAILURE() << "no error";
            } catch (const EMemTableError& error) {
                EXPECT_EQ(error.Message(), "Cannot load a table from a table that shares its records.");
            }
            // After each refusal both tables still show the same three titles, so nothing was
            // cleared before the check.
            EXPECT_TRUE(into->Active());
            EXPECT_EQ(Column(table, "Title"), titles);
            EXPECT_EQ(Column(view, "Title"), titles);
        }
    }
    // Loading a table from itself raises no error and leaves the records as they are.
    table.LoadFromDataSet(&table, {}, ""); // from itself: nothing to do
    EXPECT_EQ(Column(table, "Title"), titles);
}

TEST_F(CopyTest, SaveIntoAnotherDatasetClosesItAgain)
{
    FillSource(source, 2);
    table.LoadFromDataSet(&source, {mtcpoStructure}, "");
    VectorDataSet target;
    target.FieldDefs().Add("Title", db::ftString, 20);
    // The closed target is opened for the save and closed again, and its records vector keeps the
    // 2 saved rows.
    table.SaveToDataSet(&target, {}, "");
    EXPECT_FALSE(target.Active());
    EXPECT_EQ(target.records.size(), 2u);
}

TEST_F(CopyTest, FieldPropertiesByClassAndIntoAnotherClass)
{
    db::TIntegerField from;
    from.SetFieldName("N");
    from.SetDisplayLabel("Number");
    from.SetMaxValue(99);
    from.SetDisplayFormat("0.0");
    db::TIntegerField sameClass;
    db::TStringField otherClass;
    // The three destinations are the same class, an unrelated class, and a class that shares only
    // a base with the source.
    db::TFloatField sibling; // shares TNumericField, not TIntegerField
    for (db::TField* to : std::initializer_list<db::TField*>{&sameClass, &otherClass, &sibling})
        table.CopyFieldProperties(&from, to);
    // The same class receives the integer properties MaxValue and DisplayFormat.
    EXPECT_EQ(sameClass.MaxValue(), 99);
    EXPECT_EQ(sameClass.DisplayFormat(), "0.0");
    // An unrelated class still receives the properties every field has, such as DisplayLabel.
    EXPECT_EQ(otherClass.DisplayLabel(), "Number");
    EXPECT_EQ(sibling.DisplayFormat(), "0.0");
    // The sibling receives DisplayFormat from the shared numeric base but not MaxValue, which
    // stays 0.
    EXPECT_EQ(sibling.MaxValue(), 0.0);
}

TEST_F(CopyTest, CreateTableAsOptions)
{
    source.FieldDefs().Add("Name", db::ftString, 8);
    source.FieldDefs().Add("Code", db::ftFixedChar, 3);
    source.FieldDefs().Add("Ref", db::ftReference);
    source.FieldDefs().Add("Hidden", db::ftInteger);
    // One persistent-style field: only "Name" is active.
    std::unique_ptr<db::TField> name = db::CreateFieldForType(db::ftString);
    name->SetSize(8);
    name->SetFieldName("Name");
    // Adopting one field makes Name the only active field, so mtcpoOnlyActiveFields keeps just its
    // definition.
    source.AdoptField(std::move(name));
    table.CreateTableAs(&source, {mtcpoStringAsWideString, mtcpoOnlyActiveFields});
    // Code, Ref and Hidden are all dropped; mtcpoStringAsWideString then turns Name into a wide
    // string.
    ASSERT_EQ(table.FieldDefs().Count(), 1) << "unsupported and inactive definitions are dropped";
    EXPECT_EQ(table.FieldDefs().Items(0)->DataType(), db::ftWideString);
    // CreateTableAs defines the table but does not open it.
    EXPECT_FALSE(table.Active());
}

TEST_F(CopyTest, ProgressReportsCopyFromZeroToHundred)
{
    FillSource(source, 250);
    std::vector<int> reported;
    table.OnProgress = [&](db::TDataSet*, int pct, TqelProgressCode code) {
        // Other progress codes are ignored, so the list holds only the copy phase.
        if (code == mtpcCopy)
            reported.push_back(pct);
    };
    table.LoadFromDataSet(&source, {mtcpoStructure}, "");
    // The expected 40 and 80 equal 100 and 200 of the 250 records as percentages, framed by 0 and
    // 100.
    EXPECT_EQ(reported, (std::vector<int>{0, 40, 80, 100}));
}

} // namespace
} // namespace lark::engine
