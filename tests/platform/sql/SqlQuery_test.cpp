// The query dataset over SQLite: parameters, column types, browsing, and
// every way a write back can fail without leaving anything half-written.

#include "platform/sql/SqlConsts.h"
#include "platform/sql/SqlQuery.h"
#include "platform/sql/SqlValues.h"
#include "platform/rtl/SysUtils.h"
#include "tests/platform/sql/TestDatabases.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lark::sql::testing {
namespace {

using Rows = std::vector<std::vector<std::string>>;

// Each test gets a fresh fixture: an in-memory SQLite database (the default file name of
// SQLiteDatabase) holding three people, and a query bound to it but not yet opened.
class SqlQueryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // NOT NULL on name lets the failure tests make Post throw by clearing it. VARCHAR(10)
        // becomes a field of 40 (four per character, as varchar(20) maps to 80 in DeclaredTypes),
        // the limit quoted in the too-long message.
        db.Exec("CREATE TABLE people (id INTEGER PRIMARY KEY, name VARCHAR(10) NOT NULL, grp INTEGER, born DATE)");
        // Ann and Bob share grp 1, which makes grp a non-unique key in
        // KeyMatchingSeveralRowsIsRolledBack. Only Ann has a birth date, so the NULL checks fall
        // on Bob and Cy.
        db.Exec("INSERT INTO people VALUES (1, 'Ann', 1, '1990-05-17'), (2, 'Bob', 1, NULL), (3, 'Cy', 2, NULL)");
        query.SetConnection(&db.Connection());
        // ORDER BY id fixes record order, so RecNo, "row 4" in error messages and the Names lists
        // are predictable.
        query.SetSQL("SELECT id, name, grp, born FROM people ORDER BY id");
    }

    // Reads the name of every record as the dataset holds it, not as the table does, and leaves
    // the cursor at Eof.
    std::vector<std::string> Names()
    {
        std::vector<std::string> names;
        for (query.First(); !query.Eof(); query.Next())
            names.push_back(query.FieldByName("name")->AsString());
        return names;
    }

    SQLiteDatabase db;
    // Declared after db, so it is destroyed first and never outlives the connection whose address
    // SetConnection received.
    TSqlQuery query;
};

// Parameters must reach SQLite as values. An injection-shaped string then matches no name and
// cannot run a second statement.
TEST_F(SqlQueryTest, ParametersAreBoundNeverPasted)
{
    query.SetSQL("SELECT id, name FROM people WHERE name = ?1");
    // Each string compares literally against name, so neither finds a row. If the second were
    // pasted into the SQL it would drop the table, which the final count rules out.
    for (const char* hostile : {"x' OR '1'='1", "'); DROP TABLE people; --"}) {
        query.SetParams({rtl::Variant(hostile)});
        query.Open();
        EXPECT_TRUE(query.IsEmpty()) << hostile;
        query.Close();
    }
    query.SetParams({rtl::Variant("Bob")});
    query.Open();
    EXPECT_EQ(query.RecordCount(), 1);
    query.Close();
    // With no parameters for a statement that needs one, Open must fail with a count message. The
    // parameter list is not padded with NULLs.
    query.SetParams({});
    try {
        query.Open();
        FAIL() << "no error";
    } catch (const db::EDatabaseError& error) {
        EXPECT_EQ(error.Message(), "The statement takes 1 parameters, 0 given");
    }
    // Three rows remain, so no hostile text ran as SQL.
    EXPECT_EQ(db.Query("SELECT count(*) FROM people"), (Rows{{"3"}}));
}

TEST_F(SqlQueryTest, BrowsingBookmarksAndLocate)
{
    query.Open();
    // The declared type DATE alone yields ftDate, even though SQLite stores the value as text.
    EXPECT_EQ(query.FieldByName("born")->DataType(), db::ftDate);
    EXPECT_EQ(Names(), (std::vector<std::string>{"Ann", "Bob", "Cy"}));
    query.First();
    query.Next();
    // The bookmark is taken on the second record (Bob) and must survive moving to the last record.
    const db::TBookmark bob = query.GetBookmark();
    query.Last();
    EXPECT_EQ(query.RecNo(), 3);
    query.GotoBookmark(bob);
    EXPECT_EQ(query.FieldByName("name")->AsString(), "Bob");
    // The field list is separated by semicolons, and the array gives one value per field in the
    // same order. Only Cy has grp 2 and name Cy.
    EXPECT_TRUE(query.Locate("grp;name", rtl::Variant::ArrayOf({rtl::Variant(2), rtl::Variant("Cy")}), {}));
    EXPECT_EQ(query.FieldByName("id")->AsInteger(), 3);
    EXPECT_EQ(query.FieldByName("born")->IsNull(), true);
}

TEST_F(SqlQueryTest, EditsAppendsAndDeletesReachTheTable)
{
    query.Open();
    query.First();
    query.Edit();
    query.FieldByName("name")->SetAsString("Anna");
    query.Post();
    // The appended row leaves id unset, so SQLite assigns the next rowid: the largest id, 3, plus
    // one gives 4.
    query.Append();
    query.FieldByName("name")->SetAsString("Dee");
    query.Post();
    EXPECT_EQ(query.FieldByName("id")->AsInteger(), 4) << "the generated key comes back";
    // Delete acts on the record Locate moved to.
    query.Locate("name", rtl::Variant("Bob"), {});
    query.Delete();
    EXPECT_EQ(Names(), (std::vector<std::string>{"Anna", "Cy", "Dee"}));
    // Ann's born date survives her edit, so the UPDATE set only name and did not write back every
    // column.
    EXPECT_EQ(db.Query("SELECT id, name, born FROM people ORDER BY id"),
              (Rows{{"1", "Anna", "1990-05-17"}, {"3", "Cy", "<null>"}, {"4", "Dee", "<null>"}}))
        << "only the changed column is written";
}

TEST_F(SqlQueryTest, FailedWritesChangeNothingAndKeepTheUsersValues)
{
    query.Open();
    query.First();
    query.Edit();
    // Clear makes name NULL, which the table's NOT NULL rejects inside Post.
    query.FieldByName("name")->Clear();
    EXPECT_THROW(query.Post(), db::EDBEngineError) << "NOT NULL";
    // After a failed Post the dataset stays in dsEdit, so the user can correct the value and post
    // again.
    EXPECT_EQ(query.State(), db::dsEdit);
    query.Cancel();

    // Bob's row is removed behind the dataset's back. The dataset still holds him as its second
    // record, which Next reaches.
    db.Exec("DELETE FROM people WHERE id = 2");
    query.Next();
    query.Edit();
    query.FieldByName("name")->SetAsString("Robert");
    try {
        query.Post();
        FAIL() << "no error";
    } catch (const db::EDatabaseError& error) {
        EXPECT_NE(error.Message().find("was not found in table 'people'"), std::string::npos) << error.Message();
    }
    // The rejected value is still in the field after the error, so the user's input is not lost.
    EXPECT_EQ(query.FieldByName("name")->AsString(), "Robert");
    query.Cancel();
    // Ann is unchanged because the first Post failed and was cancelled. Bob is gone only through
    // the direct DELETE.
    EXPECT_EQ(db.Query("SELECT name FROM people ORDER BY id"), (Rows{{"Ann"}, {"Cy"}}));
}

TEST_F(SqlQueryTest, KeyMatchingSeveralRowsIsRolledBack)
{
    // Using grp as the key makes the UPDATE for Ann also match Bob: two rows where exactly one is
    // required.
    query.SetKeyFields("grp");
    query.Open();
    query.First();
    query.Edit();
    query.FieldByName("name")->SetAsString("Both");
    try {
        query.Post();
        FAIL() << "no error";
    } catch (const db::EDatabaseError& error) {
        EXPECT_EQ(error.Message(), "The key of table 'people' matches 2 records");
    }
    query.Cancel();
    // Both names are unchanged, so the UPDATE that touched two rows was undone, not kept.
    EXPECT_EQ(db.Query("SELECT name FROM people ORDER BY id"), (Rows{{"Ann"}, {"Bob"}, {"Cy"}}));
}

// A failed Post inside a transaction the caller started must not end it. A later Post then joins
// it, and the caller's Rollback undoes that write.
TEST_F(SqlQueryTest, AWriteInsideTheUsersTransactionLeavesItUsable)
{
    query.Open();
    db.Connection().StartTransaction();
    query.First();
    query.Edit();
    query.FieldByName("name")->Clear();
    EXPECT_THROW(query.Post(), db::EDBEngineError);
    query.Cancel();
    query.Edit();
    query.FieldByName("name")->SetAsString("Ann2");
    query.Post();
    db.Connection().Rollback();
    // Ann, not Ann2, shows the successful Post was not committed on its own.
    EXPECT_EQ(db.Query("SELECT name FROM people WHERE id = 1"), (Rows{{"Ann"}}));
}

// Each case inserts id 9 as the fourth row and expects Open to refuse the whole result rather than
// load a shortened or rounded value.
TEST_F(SqlQueryTest, ValuesThatDoNotFitAreErrorsNotTruncations)
{
    struct Case {
        const char* values;
        const char* message;
    };
    // The first name has 26 + 15 = 41 characters against a field of 40. 1e19 exceeds the Largeint
    // maximum of about 9.22e18. 2.5 is not whole. The last date carries microseconds, finer than
    // milliseconds.
    for (const Case& c : {Case{"'ABCDEFGHIJKLMNOPQRSTUVWXYZABCDEFGHIJKLMNO', 1, NULL",
                               "Value of column 'name' in row 4 is longer than its field allows (40)"},
                          Case{"'a' || char(0) || 'b', 1, NULL",
                               "Value of column 'name' in row 4 holds a zero character, which its field cannot keep"},
                          Case{"'x', 'many', NULL", "Value 'many' of column 'grp' in row 4 cannot be converted to Largeint"},
                          Case{"'x', 2.5, NULL", "Value '2.5' of column 'grp' in row 4 cannot be converted to Largeint"},
                          Case{"'x', 1e19, NULL", "Value '1e+19' of column 'grp' in row 4 cannot be converted to Largeint"},
                          Case{"'x', 1, '17.05.1990'",
                               "Value '17.05.1990' of column 'born' in row 4 cannot be converted to Date"},
                          Case{"'x', 1, '1990-05-17 10:00:00.000001'",
                               "Value '1990-05-17 10:00:00.000001' of column 'born' in row 4 is more precise than its "
                               "field keeps (milliseconds)"}}) {
        db.Exec(std::string("INSERT INTO people VALUES (9, ") + c.values + ")");
        try {
            query.Open();
            FAIL() << c.values;
        } catch (const db::EDatabaseError& error) {
            EXPECT_EQ(error.Message(), c.message);
        }
        // A failed Open leaves the query closed, never open on a partial result.
        EXPECT_FALSE(query.Active());
        // Removing row 9 returns the table to three rows before the next case.
        db.Exec("DELETE FROM people WHERE id = 9");
    }
    // 3.0 is a real with no fraction, so it loads as the integer 3, unlike 2.5 above.
    db.Exec("INSERT INTO people VALUES (9, 'x', 3.0, NULL)");
    query.Open();
    query.Last();
    EXPECT_EQ(query.FieldByName("grp")->AsLargeInt(), 3) << "a whole real is the integer it holds";
}

// Every integer declaration maps to a 64-bit Largeint, so a narrow declared width does not clip
// what SQLite actually stored.
TEST_F(SqlQueryTest, IntegersAre64BitWhateverTheDeclaredWidth)
{
    db.Exec("CREATE TABLE widths (a INT, b SMALLINT, c TINYINT, d MEDIUMINT)");
    // 3000000000 is beyond 32 bits. The SMALLINT and TINYINT columns hold the 64-bit extremes.
    db.Exec("INSERT INTO widths VALUES (3000000000, -9223372036854775808, 9223372036854775807, 70000)");
    query.SetSQL("SELECT a, b, c, d FROM widths");
    query.Open();
    EXPECT_EQ(query.FieldByName("a")->AsLargeInt(), 3000000000);
    EXPECT_EQ(query.FieldByName("b")->AsLargeInt(), INT64_MIN);
    EXPECT_EQ(query.FieldByName("c")->AsLargeInt(), INT64_MAX);
    EXPECT_EQ(query.FieldByName("d")->AsLargeInt(), 70000);
}

// Twenty VARCHAR(1000) columns are sized at 4000 each, as varchar(20) gives 80. Their declared
// sizes total 80000, above 65536.
TEST_F(SqlQueryTest, RowsLargerThan64KiBAreHeldWhole)
{
    std::string columns;
    std::string values;
    for (int i = 0; i < 20; ++i) {
        columns += (i > 0 ? ", c" : "c") + std::to_string(i) + " VARCHAR(1000)";
        // Column i is filled with letter 'a' + i, so a value landing in the wrong column would
        // show.
        values += std::string(i > 0 ? ", '" : "'") + std::string(1000, static_cast<char>('a' + i)) + "'";
    }
    db.Exec("CREATE TABLE wide (id INTEGER PRIMARY KEY, " + columns + ")");
    db.Exec("INSERT INTO wide VALUES (1, " + values + ")");
    query.SetSQL("SELECT * FROM wide");
    query.Open();
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(query.FieldByName("c" + std::to_string(i))->AsString(), std::string(1000, static_cast<char>('a' + i)));
    query.Edit();
    query.FieldByName("c19")->SetAsString(std::string(1000, 'z'));
    query.Post();
    // After posting a change to the last column, the first column still reads back whole.
    EXPECT_EQ(query.FieldByName("c0")->AsString(), std::string(1000, 'a'));
    EXPECT_EQ(db.Query("SELECT length(c19), substr(c19, 1, 1), substr(c0, 1, 1) FROM wide"), (Rows{{"1000", "z", "a"}}));
}

// A join has no single table to write to. Post must refuse until SetUpdateTable names one, and
// then only that table's columns are written.
TEST_F(SqlQueryTest, ResultsOfSeveralTablesNeedAnUpdateTable)
{
    db.Exec("CREATE TABLE groups (grp INTEGER PRIMARY KEY, title TEXT)");
    db.Exec("INSERT INTO groups VALUES (1, 'one'), (2, 'two')");
    query.SetSQL("SELECT p.id, p.name, g.title FROM people p JOIN groups g ON g.grp = p.grp ORDER BY p.id");
    query.Open();
    query.Edit();
    query.FieldByName("name")->SetAsString("Zed");
    try {
        query.Post();
        FAIL() << "no error";
    } catch (const db::EDatabaseError& error) {
        EXPECT_EQ(error.Message(), "The query's result does not come from one table; set UpdateTable");
    }
    query.Cancel();
    query.Close();
    query.SetUpdateTable("people");
    query.Open();
    query.Edit();
    query.FieldByName("name")->SetAsString("Zed");
    // title belongs to groups, not the update table, so this change must not reach the database.
    query.FieldByName("title")->SetAsString("not written");
    query.Post();
    EXPECT_EQ(db.Query("SELECT p.name, g.title FROM people p JOIN groups g USING (grp) WHERE id = 1"),
              (Rows{{"Zed", "one"}}));
}

TEST(SqlValues, DateTimeTexts)
{
    using enum TDateTimeText;
    struct Case {
        const char* text;
        TDateTimeText result;
        double value;
    };
    // Expected values follow the convention that whole days count from 1899-12-30 and the fraction
    // is the time of day. For example, 06:00 adds 0.25.
    const double day = rtl::EncodeDate(2024, 2, 29);
    const double hour = 1.0 / 24;
    const double before1900 = rtl::EncodeDate(1800, 1, 1); // negative: times count forward from its midnight
    // Offsets convert to UTC by subtraction: 06:00+02 gives 04:00, and 01:00+02 gives 23:00 of the
    // previous day. A time alone wraps within the day: 01:00+02 gives 23:00 and 23:00-02 gives
    // 01:00. More than three fraction digits is TooPrecise only if they are not zeros.
    for (const Case& c : {Case{"2024-02-29", Valid, day}, Case{"2024-02-29 06:00:00", Valid, day + 0.25},
                          Case{"2024-02-29T06:00:00.5", Valid, day + 0.25 + 0.5 / 86400},
                          Case{"2024-02-29 06:00:00+02", Valid, day + 0.25 - 2 * hour},
                          Case{"2024-02-29 01:00:00+02", Valid, day - 1 + 23 * hour},
                          Case{"2024-02-29 06:00:00.250000Z", Valid, day + 0.25 + 0.25 / 86400},
                          Case{"1800-01-01 12:00:00+02", Valid, before1900 - 10 * hour},
                          Case{"1800-01-01 12:00:00-05:30", Valid, before1900 - 17.5 * hour},
                          Case{"1899-12-30 01:00:00+02", Valid, -1 - 23 * hour},
                          Case{"12:00", Valid, 0.5}, Case{"1899-12-29 06:00", Valid, -1.25},
                          Case{"13:45:00+02", Valid, 11.75 * hour}, Case{"01:00:00+02", Valid, 23 * hour},
                          Case{"23:00:00-02", Valid, 1 * hour},
                          Case{"2024-02-29 06:00:00.999999Z", TooPrecise, 0}, Case{"06:00:00.0001", TooPrecise, 0},
                          Case{"2023-02-29", Invalid, 0}, Case{"2024-02-29 25:00", Invalid, 0},
                          Case{"24:00:00", Invalid, 0}, Case{"", Invalid, 0},
                          Case{"2024-02-29 06:00:00 BC", Invalid, 0}, Case{"infinity", Invalid, 0},
                          Case{"2024-2-29", Invalid, 0}, Case{"06:00:00.", Invalid, 0}}) {
        // value is checked only for Valid results; other results may leave it as they like.
        rtl::TDateTime value = 0;
        EXPECT_EQ(ParseSqlDateTime(c.text, value), c.result) << c.text;
        if (c.result == Valid) {
            EXPECT_NEAR(value, c.value, 1e-9) << c.text;
        }
    }
    // Text is written with exactly three fraction digits, giving the .123 milliseconds.
    EXPECT_EQ(SqlDateTimeText(day + 0.25 + 0.123 / 86400), "2024-02-29 06:00:00.123");
}

TEST(SqlValues, DeclaredTypes)
{
    struct Case {
        const char* declared;
        db::TFieldType type;
        int size;
    };
    // Names are case-insensitive. String size is four per declared character, capped at 0x7FFF.
    // 10000 × 4 = 40000 is capped, as is a length whose product would overflow. NUMERIC keeps its
    // scale, 2, as the size. A DECIMAL without precision falls back to Float.
    for (const Case& c : {Case{"INTEGER", db::ftLargeint, 0}, Case{"int", db::ftLargeint, 0},
                          Case{"SMALLINT", db::ftLargeint, 0}, Case{"TINYINT", db::ftLargeint, 0},
                          Case{"varchar(20)", db::ftString, 80},
                          Case{"CHARACTER VARYING(10000)", db::ftString, 0x7FFF},
                          Case{"CHAR(908027407)", db::ftString, 0x7FFF}, Case{"TEXT", db::ftMemo, 0},
                          Case{"NUMERIC(10, 2)", db::ftFMTBcd, 2}, Case{"DECIMAL", db::ftFloat, 0},
                          Case{"DOUBLE PRECISION", db::ftFloat, 0}, Case{"BOOLEAN", db::ftBoolean, 0},
                          Case{"DATETIME", db::ftDateTime, 0}, Case{"date", db::ftDate, 0},
                          Case{"TIME", db::ftTime, 0}, Case{"BLOB", db::ftBlob, 0}, Case{"JSON", db::ftMemo, 0}}) {
        TSqlColumn column;
        ASSERT_TRUE(ColumnTypeFromDeclaration(c.declared, column)) << c.declared;
        EXPECT_EQ(column.DataType, c.type) << c.declared;
        EXPECT_EQ(column.Size, c.size) << c.declared;
    }
}

TEST(SqlConnection, QuotedIdentifiers)
{
    // Embedded double quotes are doubled and the result wrapped in double quotes. Single quotes
    // pass unchanged.
    EXPECT_EQ(TSqlConnection::QuoteIdentifier("it's \"odd\""), "\"it's \"\"odd\"\"\"");
    EXPECT_EQ(TSqlConnection::QuoteTable(TSqlTable{"main", "t"}), "\"main\".\"t\"");
    EXPECT_THROW(TSqlConnection::QuoteIdentifier(""), db::EDatabaseError);
    // The explicit length 3 keeps the NUL inside the string. An identifier with a NUL, like an
    // empty one, is rejected.
    EXPECT_THROW(TSqlConnection::QuoteIdentifier(std::string("a\0b", 3)), db::EDatabaseError);
}

} // namespace
} // namespace lark::sql::testing
