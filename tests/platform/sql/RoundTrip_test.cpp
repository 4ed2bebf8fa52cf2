// Memory table <-> database round trips, the same on SQLite and PostgreSQL:
// load a query's result with its structure, edit in memory, write back by
// key, and read what the database really holds with plain SQL.

#include "engine/qelMemTable.h"
#include "platform/db/Bcd.h"
#include "platform/rtl/SysUtils.h"
#include "platform/sql/SqlQuery.h"
#include "platform/sql/SqlValues.h"
#include "tests/platform/db/ScopedLocale.h"
#include "tests/platform/sql/TestDatabases.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cstdint>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

namespace lark::sql::testing {
namespace {

using engine::TqelMemTable;
using Rows = std::vector<std::vector<std::string>>;

// Runs each test once per database name. For PostgreSQL, LARK_REQUIRE_PG_SERVER comes before
// connecting; SQLite needs nothing more. Both get the same table with three rows and a query over
// all its columns.
class RoundTrip : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override
    {
        if (GetParam() == "PostgreSQL") {
            LARK_REQUIRE_PG_SERVER();
            db = std::make_unique<PgDatabase>();
        } else {
            db = std::make_unique<SQLiteDatabase>();
        }
        const bool pg = GetParam() == "PostgreSQL";
        // Every common column type; a table and a column whose names need quoting.
        db->Exec(std::string("CREATE TABLE \"it's\" (id INTEGER PRIMARY KEY, name VARCHAR(20), ") +
                 "qty BIGINT CHECK (qty >= 0), price NUMERIC(10,2), ratio DOUBLE PRECISION, active BOOLEAN, " +
                 "born DATE, at TIMESTAMP, note TEXT, data " + (pg ? "BYTEA" : "BLOB") + ", \"odd \"\"name\"\"\" TEXT)");
        // Row 1 fills every column; booleans and byte literals are spelled in each database's own
        // syntax.
        db->Exec(std::string("INSERT INTO \"it's\" VALUES (1, 'Ann', 5, 12.50, 0.5, ") + (pg ? "true" : "1") +
                 ", '2024-02-29', '2024-02-29 13:45:00.250', 'x', " + (pg ? "'\\x00ff'" : "X'00FF'") + ", 'o')");
        // Rows 2 and 3 leave most columns null, and row 3 keeps only id and name.
        db->Exec("INSERT INTO \"it's\" (id, name, qty, price) VALUES (2, 'Bob', 7, 3.25)");
        db->Exec("INSERT INTO \"it's\" (id, name) VALUES (3, 'Cy')");
        query.SetConnection(&db->Connection());
        query.SetSQL("SELECT * FROM \"it's\" ORDER BY id");
    }

    // A boolean as each database's query output prints it: t/f on PostgreSQL, 1/0 on SQLite.
    std::string Bool(bool value) const { return GetParam() == "PostgreSQL" ? (value ? "t" : "f") : (value ? "1" : "0"); }

    // Ratio is compared with 0.30000000000000004 inside SQL, so the result is exact double
    // equality rather than text formatting; bytes come back as hex through HexOf.
    Rows Stored()
    {
        return db->Query("SELECT id, name, qty, price, ratio = 0.30000000000000004, active, born, at, note, " +
                         db->HexOf("data") + ", \"odd \"\"name\"\"\" FROM \"it's\" ORDER BY id");
    }

    std::unique_ptr<TestDatabase> db;
    TSqlQuery query;
    TqelMemTable table;
};

TEST_P(RoundTrip, LoadEditUpdateAndReadBack)
{
    table.LoadFromDataSet(&query, {engine::mtcpoStructure}, "");
    ASSERT_EQ(table.RecordCount(), 3);
    // Loading leaves the query closed afterwards.
    EXPECT_FALSE(query.Active());
    struct Expected {
        const char* name;
        db::TFieldType type;
    };
    for (const Expected e : {Expected{"name", db::ftString}, Expected{"qty", db::ftLargeint},
                             Expected{"price", db::ftFMTBcd}, Expected{"ratio", db::ftFloat},
                             Expected{"active", db::ftBoolean}, Expected{"born", db::ftDate},
                             Expected{"at", db::ftDateTime}, Expected{"note", db::ftMemo},
                             Expected{"data", db::ftBlob}, Expected{"odd \"name\"", db::ftMemo}})
        EXPECT_EQ(table.FieldByName(e.name)->DataType(), e.type) << e.name;
    EXPECT_EQ(table.FieldByName("name")->Size(), 80) << "20 characters of up to 4 bytes";

    table.First();
    EXPECT_EQ(table.FieldByName("name")->AsString(), "Ann");
    // NUMERIC(10,2) arrives as a decimal that keeps both scale digits.
    EXPECT_EQ(table.FieldByName("price")->AsString(), "12.50");
    EXPECT_TRUE(table.FieldByName("active")->AsBoolean());
    EXPECT_EQ(table.FieldByName("at")->AsDateTime(), rtl::EncodeDate(2024, 2, 29) + rtl::EncodeTime(13, 45, 0, 250));
    EXPECT_EQ(table.FieldByName("data")->AsBytes(), (std::vector<std::uint8_t>{0x00, 0xFF}));
    // The last row is row 3, so every column but id and name is null.
    table.Last();
    for (const char* name : {"qty", "price", "ratio", "active", "born", "at", "note", "data"})
        EXPECT_TRUE(table.FieldByName(name)->IsNull()) << name;

    table.First();
    table.Edit();
    // Text shaped like SQL must arrive as plain data, which shows values are not pasted into
    // statements.
    table.FieldByName("name")->SetAsString("'); DROP TABLE t; --");
    table.FieldByName("price")->SetAsFloat(99.95);
    // 0.1 + 0.2 is 0.30000000000000004, the exact value that Stored checks.
    table.FieldByName("ratio")->SetAsFloat(0.1 + 0.2);
    table.FieldByName("active")->SetAsBoolean(false);
    table.FieldByName("at")->SetAsDateTime(rtl::EncodeDate(2024, 3, 1) + rtl::EncodeTime(8, 30, 15, 123));
    table.FieldByName("note")->SetAsString("\xC3\xBCn\xC3\xAF");
    table.FieldByName("data")->SetAsBytes({0x00, 0x01, 0x27});
    table.FieldByName("odd \"name\"")->SetAsString("q\"uote'd");
    table.Post();
    table.Next();
    table.Edit();
    table.FieldByName("qty")->Clear();
    // A date before 1899-12-30, the day zero of TDateTime, has a negative serial value.
    table.FieldByName("born")->SetAsDateTime(rtl::EncodeDate(1899, 12, 1));
    table.Post();
    // Values fill fields in order: id 10, name "New", and the rest stay null.
    table.AppendRecord({rtl::Variant(10), rtl::Variant("New")});

    // Rows are matched to database rows by the "id" key.
    table.UpdateToDataSet(&query, "id", "");

    // Hex of the bytes 00 01 27 is "000127". For rows without data, SQLite's hex of null is empty
    // text while PostgreSQL returns null.
    EXPECT_EQ(Stored(), (Rows{{"1", "'); DROP TABLE t; --", "5", "99.95", Bool(true), Bool(false), "2024-02-29",
                               GetParam() == "PostgreSQL" ? "2024-03-01 08:30:15.123" : "2024-03-01 08:30:15.123",
                               "\xC3\xBCn\xC3\xAF", "000127", "q\"uote'd"},
                              {"2", "Bob", "<null>", "3.25", "<null>", "<null>", "1899-12-01", "<null>", "<null>",
                               GetParam() == "PostgreSQL" ? "<null>" : "", "<null>"},
                              {"3", "Cy", "<null>", "<null>", "<null>", "<null>", "<null>", "<null>", "<null>",
                               GetParam() == "PostgreSQL" ? "<null>" : "", "<null>"},
                              {"10", "New", "<null>", "<null>", "<null>", "<null>", "<null>", "<null>", "<null>",
                               GetParam() == "PostgreSQL" ? "<null>" : "", "<null>"}}));
}

TEST_P(RoundTrip, ConstraintViolationOnTheWayBackRaisesTheServersMessage)
{
    table.LoadFromDataSet(&query, {engine::mtcpoStructure}, "");
    table.First();
    table.Next();
    table.Edit();
    // -1 breaks CHECK (qty >= 0); the name edit on the same row shows that no part of the row is
    // written.
    table.FieldByName("qty")->SetAsInteger(-1);
    table.FieldByName("name")->SetAsString("Bobby");
    table.Post();
    try {
        // mtufEdit limits the update to edited records.
        table.UpdateToDataSet(&query, "id", {engine::mtufEdit}, "");
        FAIL() << "no error";
    } catch (const db::EDBEngineError& error) {
        const std::string expected = GetParam() == "PostgreSQL" ? "violates check constraint" : "CHECK constraint failed";
        EXPECT_NE(error.Message().find(expected), std::string::npos) << error.Message();
    }
    EXPECT_EQ(db->Query("SELECT name, qty FROM \"it's\" WHERE id = 2"), (Rows{{"Bob", "7"}}))
        << "the failing row is not half-written";
    // After the failure the query is closed again and the table is back in browse state.
    EXPECT_FALSE(query.Active());
    EXPECT_EQ(table.TableState(), engine::mtstBrowse);
}

TEST_P(RoundTrip, SaveIntoAnEmptyTableAndLoadBackWithParameters)
{
    db->Exec("CREATE TABLE copy (id INTEGER PRIMARY KEY, name VARCHAR(20), price NUMERIC(10,2))");
    table.LoadFromDataSet(&query, {engine::mtcpoStructure}, "");
    TSqlQuery target;
    target.SetConnection(&db->Connection());
    target.SetSQL("SELECT id, name, price FROM copy");
    table.SaveToDataSet(&target, {}, "");
    // SaveCount reports the records written: all three.
    EXPECT_EQ(table.SaveCount(), 3);
    // SQLite keeps a NUMERIC value as a real, so 12.50 prints as 12.5; PostgreSQL keeps the scale.
    EXPECT_EQ(db->Query("SELECT id, name, price FROM copy ORDER BY id"),
              (Rows{{"1", "Ann", GetParam() == "PostgreSQL" ? "12.50" : "12.5"}, {"2", "Bob", "3.25"}, {"3", "Cy", "<null>"}}));

    TSqlQuery filtered;
    filtered.SetConnection(&db->Connection());
    // Placeholder(n) gives the connection's marker for the nth parameter: "$n" on PostgreSQL, "?n"
    // on SQLite.
    const std::string placeholder = db->Connection().Placeholder(1);
    filtered.SetSQL("SELECT id, name FROM copy WHERE name = " + placeholder + " OR name = " +
                    db->Connection().Placeholder(2));
    // The second value reads like SQL but is compared as plain text, so only Bob matches.
    filtered.SetParams({rtl::Variant("Bob"), rtl::Variant("x' OR '1'='1")});
    TqelMemTable slice;
    slice.LoadFromDataSet(&filtered, {engine::mtcpoStructure}, "");
    EXPECT_EQ(slice.RecordCount(), 1);
    EXPECT_EQ(slice.FieldByName("name")->AsString(), "Bob");
}

// Each instance is named after its database.
INSTANTIATE_TEST_SUITE_P(Databases, RoundTrip, ::testing::Values("SQLite", "PostgreSQL"),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

TEST(PgTimes, ZonesMoveTheMomentAndMicrosecondsAreRefusedNotCut)
{
    LARK_REQUIRE_PG_SERVER();
    PgDatabase db;
    db.Exec("CREATE TABLE t (id INTEGER PRIMARY KEY, tz TIMESTAMPTZ, ttz TIMETZ, at TIMESTAMP, note TEXT)");
    db.Exec("INSERT INTO t VALUES (1, '1800-01-01 12:00:00+02', '13:45:00.250+02', '2024-01-01 10:00:00.123', 'a'), "
            "(2, NULL, '01:00:00+02', '2024-01-01 10:00:00.123456', 'b')");
    TSqlQuery query;
    query.SetConnection(&db.Connection());
    query.SetSQL("SELECT id, tz, ttz, at, note FROM t WHERE id = 1");
    // With "at" as the key, posting the edit finds the row by its time stamp.
    query.SetKeyFields("at");
    query.Open();
    // 12:00 at +02 reads as 10:00, the same moment at offset zero; a time with a zone moves the
    // same way.
    EXPECT_EQ(SqlDateTimeText(query.FieldByName("tz")->AsDateTime()), "1800-01-01 10:00:00.000");
    EXPECT_EQ(SqlTimeText(query.FieldByName("ttz")->AsDateTime()), "11:45:00.250");
    query.Edit();
    query.FieldByName("note")->SetAsString("found by its time stamp");
    query.Post();
    EXPECT_EQ(db.Query("SELECT note FROM t WHERE id = 1"), (Rows{{"found by its time stamp"}}));
    query.Close();

    query.SetSQL("SELECT id, tz, ttz, at FROM t ORDER BY id");
    // Row 2's microseconds cannot fit a millisecond field, so opening fails with a message naming
    // the value, the column and the row.
    try {
        query.Open();
        FAIL() << "no error";
    } catch (const db::EDatabaseError& error) {
        EXPECT_EQ(error.Message(), "Value '2024-01-01 10:00:00.123456' of column 'at' in row 2 is more precise than "
                                   "its field keeps (milliseconds)");
    }
}

// ---- Values at their edges, out and back, under the C and a decimal-comma locale -----

const std::string kNull = "<null>";

// A column of the round trip: an engine field type, the column types it is
// saved into, and values in the exact text form of Exact().
struct TypeColumn {
    const char* name;
    db::TFieldType type;
    int size;
    const char* sqlite;
    const char* pg;
    std::vector<std::string> values; // one per record; records beyond get null
};

// For each engine field type gives its column name, size, the column type per database, and values
// at its edges; the widest decimal depends on the database.
std::vector<TypeColumn> EngineTypes(bool pg)
{
    // SQLite keeps the first 15 significant digits of a value in a NUMERIC
    // column (it stores a real); PostgreSQL keeps every digit.
    const std::string widestDecimal = pg ? "99999999999999999999999999.9999" : "99999999999.9999";
    const std::string nonAscii = "\xC3\xBC" "n" "\xC3\xAF" "c" "\xC3\xB6" "d" "\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80";
    // Values include empty text, text at full length, text with quotes, integer minimum and
    // maximum, the largest doubles, negative zero, the smallest normal and subnormal doubles,
    // dates at both ends of the calendar, and bytes with zeros and apostrophes.
    return {
        {"str", db::ftString, 40, "VARCHAR(40)", "VARCHAR(40)", {"", nonAscii, std::string(40, 'x'), "a'b\"c;--"}},
        {"wide", db::ftWideString, 20, "VARCHAR(20)", "VARCHAR(20)", {"", "\xE6\x97\xA5\xE6\x9C\xAC", nonAscii}},
        {"memo", db::ftMemo, 0, "TEXT", "TEXT", {"", std::string(100000, 'm') + nonAscii, "line\r\n\ttab"}},
        {"wmemo", db::ftWideMemo, 0, "TEXT", "TEXT", {"", nonAscii}},
        {"small", db::ftSmallint, 0, "SMALLINT", "SMALLINT", {"-32768", "32767", "0"}},
        {"int", db::ftInteger, 0, "INTEGER", "INTEGER", {"-2147483648", "2147483647", "0"}},
        {"word", db::ftWord, 0, "INTEGER", "INTEGER", {"0", "65535"}},
        {"shortint", db::ftShortint, 0, "SMALLINT", "SMALLINT", {"-128", "127"}},
        {"byte", db::ftByte, 0, "SMALLINT", "SMALLINT", {"0", "255"}},
        {"longword", db::ftLongWord, 0, "BIGINT", "BIGINT", {"0", "4294967295"}},
        {"large", db::ftLargeint, 0, "BIGINT", "BIGINT", {"-9223372036854775808", "9223372036854775807", "0"}},
        {"flag", db::ftBoolean, 0, "BOOLEAN", "BOOLEAN", {"0", "1"}},
        {"real", db::ftFloat, 0, "DOUBLE PRECISION", "DOUBLE PRECISION",
         {"-1.7976931348623157e+308", "1.7976931348623157e+308", "-0", "2.2250738585072014e-308", "5e-324",
          "0.30000000000000004", "-2.5"}},
        {"price", db::ftFMTBcd, 4, "NUMERIC(30,4)", "NUMERIC(30,4)",
         {"-" + widestDecimal, widestDecimal, "0.0000", "0.2500", "-0.0001"}},
        {"day", db::ftDate, 0, "DATE", "DATE", {"0001-01-01", "9999-12-31", "1899-12-29", "1600-02-29"}},
        {"clock", db::ftTime, 0, "TIME", "TIME", {"00:00:00.000", "23:59:59.999", "12:00:00.001"}},
        {"moment", db::ftDateTime, 0, "TIMESTAMP", "TIMESTAMP",
         {"0001-01-01 00:00:00.000", "9999-12-31 23:59:59.999", "1800-01-01 12:34:56.789", "1899-12-29 23:59:59.999",
          "1899-12-30 00:00:00.000", "2024-02-29 13:45:00.250"}},
        {"data", db::ftBlob, 0, "BLOB", "BYTEA", {"", std::string("\0\xFF\x01'\\", 5), std::string(70000, '\x80')}},
        {"fixed", db::ftFixedChar, 8, "CHAR(8)", "CHAR(8)", {"", "ab", "abcdefgh"}},
        {"guid", db::ftGuid, 38, "VARCHAR(38)", "VARCHAR(38)", {"{01234567-89AB-CDEF-0123-456789ABCDEF}"}},
        {"ext", db::ftExtended, 0, "DOUBLE PRECISION", "DOUBLE PRECISION", {"1.5", "-0.1", "1.7976931348623157e+308"}},
        {"bcd", db::ftBCD, 4, "NUMERIC(18,4)", "NUMERIC(18,4)", {"-99999999999.9999", "12.3400"}},
        {"bytes", db::ftBytes, 4, "BLOB", "BYTEA", {std::string("\0\x01\x02\xFF", 4)}},
        {"varbytes", db::ftVarBytes, 8, "BLOB", "BYTEA", {std::string("\0\xFF", 2), ""}},
        // A query's result has no field class of their own for the next
        // three: their values cross to a double, a decimal and a date-time.
        {"single", db::ftSingle, 0, "DOUBLE PRECISION", "DOUBLE PRECISION",
         {"0.30000000000000004", "-3.4028234663852886e+38", "5e-324"}},
        {"money", db::ftCurrency, 0, "NUMERIC(19,4)", "NUMERIC(19,4)", {"12345678901.2345", "-0.0001", "0.25"}},
        {"stamp", db::ftTimeStamp, 0, "TIMESTAMP", "TIMESTAMP",
         {"1800-01-01 12:34:56.789", "2024-02-29 13:45:00.250", "9999-12-31 23:59:59.999"}},
    };
}

// A field's value in a form that tells every value apart: reals in their
// shortest exact form, dates and times with milliseconds, bytes as they are.
std::string Exact(const db::TField& field)
{
    // Null maps to the "<null>" marker, which no stored value uses.
    if (field.IsNull())
        return kNull;
    switch (field.DataType()) {
    case db::ftBoolean: return field.AsBoolean() ? "1" : "0";
    case db::ftSmallint: case db::ftInteger: case db::ftWord: case db::ftShortint: case db::ftByte:
    case db::ftLongWord: case db::ftLargeint:
        return std::to_string(field.AsLargeInt());
    // Currency is compared as a double here, like the other reals.
    case db::ftFloat: case db::ftSingle: case db::ftExtended: case db::ftCurrency:
        // zero of either sign is one value (SQLite keeps no sign for it)
        return field.AsFloat() == 0 ? "0" : NumberText(field.AsFloat());
    // Decimals keep their scale digits, so 0.25 reads as "0.2500", matching the texts in
    // EngineTypes.
    case db::ftFMTBcd: case db::ftBCD: return db::BcdToStr(field.AsBCD());
    case db::ftDate: return SqlDateText(field.AsDateTime());
    case db::ftTime: return SqlTimeText(field.AsDateTime());
    case db::ftDateTime: case db::ftTimeStamp: return SqlDateTimeText(field.AsDateTime());
    // Bytes are copied one to one into a string, so embedded zeros are compared too.
    case db::ftBlob: case db::ftBytes: case db::ftVarBytes: {
        const std::vector<std::uint8_t> bytes = field.AsBytes();
        return std::string(bytes.begin(), bytes.end());
    }
    default: return field.AsString();
    }
}

// Sets a field from the text form Exact produces; "<null>" clears the field.
void SetExact(db::TField& field, const std::string& text)
{
    if (text == kNull) {
        field.Clear();
        return;
    }
    switch (field.DataType()) {
    // Only "1" is true; any other text sets false.
    case db::ftBoolean: field.SetAsBoolean(text == "1"); return;
    case db::ftSmallint: case db::ftInteger: case db::ftWord: case db::ftShortint: case db::ftByte:
    case db::ftLongWord: case db::ftLargeint: {
        std::int64_t number = 0;
        // from_chars ignores the locale, so the German-locale runs read these texts the same way.
        std::from_chars(text.data(), text.data() + text.size(), number);
        field.SetAsLargeInt(number);
        return;
    }
    case db::ftFloat: case db::ftSingle: case db::ftExtended: case db::ftCurrency: {
        double number = 0;
        std::from_chars(text.data(), text.data() + text.size(), number);
        field.SetAsFloat(number);
        return;
    }
    case db::ftFMTBcd: case db::ftBCD: field.SetAsBCD(db::StrToBcd(text)); return;
    case db::ftDate: case db::ftTime: case db::ftDateTime: case db::ftTimeStamp: {
        rtl::TDateTime moment = 0;
        // One parser reads date, time and date-time texts, as all four field kinds need.
        ASSERT_EQ(ParseSqlDateTime(text, moment), TDateTimeText::Valid) << text;
        field.SetAsDateTime(moment);
        return;
    }
    case db::ftBlob: case db::ftBytes: case db::ftVarBytes:
        field.SetAsBytes(std::vector<std::uint8_t>(text.begin(), text.end()));
        return;
    default: field.SetAsString(text); return;
    }
}

using DatabaseAndLocale = std::tuple<std::string, std::string>;

// Parameterised by database and locale; the locale object is kept in the fixture so it stays in
// force for the whole test.
class FieldTypes : public ::testing::TestWithParam<DatabaseAndLocale> {
protected:
    void SetUp() override
    {
        const auto& [database, localeName] = GetParam();
        if (database == "PostgreSQL") {
            LARK_REQUIRE_PG_SERVER();
            db = std::make_unique<PgDatabase>();
        } else {
            db = std::make_unique<SQLiteDatabase>();
        }
        locale = std::make_unique<lark::testing::ScopedLocale>(localeName.c_str());
        LARK_REQUIRE_LOCALE(*locale, localeName);
    }
    bool Pg() const { return std::get<0>(GetParam()) == "PostgreSQL"; }

    // Creates the table "edges" with an id and the given columns, and a
    // memory table of the same fields.
    void CreateTables(const std::vector<TypeColumn>& columns, TqelMemTable& table)
    {
        // Builds the table from the columns, using each database's column type, after an integer
        // primary key id.
        std::string sql = "CREATE TABLE edges (id INTEGER PRIMARY KEY";
        for (const TypeColumn& column : columns)
            sql += std::string(", ") + column.name + " " + (Pg() ? column.pg : column.sqlite);
        db->Exec(sql + ")");
        AddFields(columns, table);
    }

    static void AddFields(const std::vector<TypeColumn>& columns, TqelMemTable& table)
    {
        // The id field comes first, then each column with its engine type and size.
        table.FieldDefs().Add("id", db::ftInteger);
        for (const TypeColumn& column : columns)
            table.FieldDefs().Add(column.name, column.type, column.size);
    }

    std::unique_ptr<TestDatabase> db;
    std::unique_ptr<lark::testing::ScopedLocale> locale;
};

TEST_P(FieldTypes, EveryValueComesBackEqual)
{
    const std::vector<TypeColumn> columns = EngineTypes(Pg());
    TqelMemTable source;
    CreateTables(columns, source);
    source.Open();
    std::size_t records = 0;
    // The longest list of values decides the record count.
    for (const TypeColumn& column : columns)
        records = std::max(records, column.values.size());
    // The loop runs records + 1 times, so the extra record has no values and stays all null.
    for (std::size_t r = 0; r <= records; ++r) { // the last record is all null
        source.Append();
        source.FieldByName("id")->SetAsInteger(static_cast<int>(r) + 1);
        for (const TypeColumn& column : columns)
            SetExact(*source.FieldByName(column.name), r < column.values.size() ? column.values[r] : kNull);
        source.Post();
    }

    TSqlQuery target;
    target.SetConnection(&db->Connection());
    target.SetSQL("SELECT * FROM edges");
    source.SaveToDataSet(&target, {}, "");

    TSqlQuery back;
    back.SetConnection(&db->Connection());
    back.SetSQL("SELECT * FROM edges ORDER BY id");
    TqelMemTable loaded;
    // The loaded table gets the same fields and no mtcpoStructure, so values arrive in the
    // engine's own field types, not ones derived from the result.
    AddFields(columns, loaded);
    loaded.Open();
    loaded.LoadFromDataSet(&back, {}, "");

    ASSERT_EQ(loaded.RecordCount(), source.RecordCount());
    source.First();
    // Both tables are advanced together, record by record, in id order.
    for (loaded.First(); !loaded.Eof(); loaded.Next(), source.Next()) {
        for (const TypeColumn& column : columns) {
            const std::string expected = Exact(*source.FieldByName(column.name));
            const std::string actual = Exact(*loaded.FieldByName(column.name));
            // Texts are cut to 60 characters so that long memos and blobs keep the message short.
            EXPECT_TRUE(actual == expected) << column.name << " in record " << loaded.RecNo() << ": '"
                                            << expected.substr(0, 60) << "' came back as '" << actual.substr(0, 60) << "'";
        }
    }
}

TEST_P(FieldTypes, TextThatIsNotUtf8IsKeptOrRefusedBeforeItIsWritten)
{
    const std::vector<TypeColumn> columns = {{"note", db::ftMemo, 0, "TEXT", "TEXT", {}}};
    TqelMemTable source;
    CreateTables(columns, source);
    source.Open();
    source.AppendRecord({rtl::Variant(1), rtl::Variant(std::string("caf\xE9 \xFF"))});
    TSqlQuery target;
    target.SetConnection(&db->Connection());
    target.SetSQL("SELECT * FROM edges");
    if (!Pg()) {
        source.SaveToDataSet(&target, {}, "");
        // SQLite stores the bytes as given; the hex shows E9 and FF unchanged.
        EXPECT_EQ(db->Query("SELECT " + db->HexOf("CAST(note AS BLOB)") + " FROM edges"), (Rows{{"636166E920FF"}}));
        return;
    }
    // PostgreSQL refuses the text, and no row is written.
    try {
        source.SaveToDataSet(&target, {}, "");
        FAIL() << "no error";
    } catch (const db::EDBEngineError& error) {
        EXPECT_NE(error.Message().find("invalid byte sequence"), std::string::npos) << error.Message();
    }
    EXPECT_EQ(db->Query("SELECT count(*) FROM edges"), (Rows{{"0"}}));
}

TEST_P(FieldTypes, EmptyTextAndBytesAreValuesNotNull)
{
    db->Exec(std::string("CREATE TABLE e (id INTEGER PRIMARY KEY, t TEXT NOT NULL, v VARCHAR(5), b ") +
             (Pg() ? "BYTEA" : "BLOB") + ")");
    // '\\x' is an empty bytea and x'' an empty blob.
    db->Exec(std::string("INSERT INTO e VALUES (1, '', '', ") + (Pg() ? "'\\x'" : "x''") + ")");
    TSqlQuery query;
    query.SetConnection(&db->Connection());
    query.SetSQL("SELECT * FROM e ORDER BY id");
    query.Open();
    for (const char* name : {"t", "v", "b"}) {
        EXPECT_FALSE(query.FieldByName(name)->IsNull()) << name;
        EXPECT_EQ(query.FieldByName(name)->AsString(), "") << name;
    }
    query.Append();
    query.FieldByName("id")->SetAsInteger(2);
    query.FieldByName("t")->SetAsString("");
    query.FieldByName("v")->SetAsString("");
    query.FieldByName("b")->SetAsBytes({});
    query.Post();
    query.Append();
    query.FieldByName("id")->SetAsInteger(3);
    query.FieldByName("t")->SetAsString("x");
    // Setting the bytes and then clearing them leaves a null.
    query.FieldByName("b")->SetAsBytes({0x01});
    query.FieldByName("b")->Clear();
    query.Post();
    EXPECT_TRUE(query.FieldByName("b")->IsNull());
    const std::string yes = Pg() ? "t" : "1";
    const std::string no = Pg() ? "f" : "0";
    // Row 3's v was never set and so is null, which makes v = '' null as well.
    EXPECT_EQ(db->Query("SELECT id, t = '', v = '', b IS NULL FROM e ORDER BY id"),
              (Rows{{"1", yes, yes, no}, {"2", yes, yes, no}, {"3", no, "<null>", yes}}));
}

TEST_P(FieldTypes, ParametersKeepEveryDigit)
{
    TSqlQuery query;
    query.SetConnection(&db->Connection());
    query.SetSQL(Pg() ? "SELECT $1::text AS c, $2::bigint AS u, $3::float8 AS r, $4::text AS n"
                      : "SELECT CAST(?1 AS TEXT) AS c, ?2 AS u, ?3 AS r, CAST(?4 AS TEXT) AS n");
    // The currency scale of 10000 puts four decimals into 1234567890123.4567. 9007199254740993 is
    // 2^53+1, which no double holds, so it must travel as an integer; the largest unsigned value
    // must come back as text in full.
    query.SetParams({rtl::Variant(rtl::Currency{12345678901234567}), rtl::Variant(std::uint64_t{9007199254740993}),
                     rtl::Variant(0.1 + 0.2), rtl::Variant(std::uint64_t{18446744073709551615u})});
    query.Open();
    EXPECT_EQ(query.FieldByName("c")->AsString(), "1234567890123.4567");
    EXPECT_EQ(query.FieldByName("u")->AsLargeInt(), 9007199254740993);
    EXPECT_EQ(query.FieldByName("r")->AsFloat(), 0.1 + 0.2);
    EXPECT_EQ(query.FieldByName("n")->AsString(), "18446744073709551615");
}

// Two databases times two locales give four instances.
INSTANTIATE_TEST_SUITE_P(Databases, FieldTypes,
                         ::testing::Combine(::testing::Values("SQLite", "PostgreSQL"),
                                            ::testing::Values("C", lark::testing::kGermanLocale)),
                         [](const ::testing::TestParamInfo<DatabaseAndLocale>& info) {
                             // Dots and dashes in the locale name become underscores, because test
                             // names may hold only letters, digits and underscores.
                             std::string name = std::get<0>(info.param) + "_" + std::get<1>(info.param);
                             for (char& c : name)
                                 if (c == '.' || c == '-')
                                     c = '_';
                             return name;
                         });

} // namespace
} // namespace lark::sql::testing
