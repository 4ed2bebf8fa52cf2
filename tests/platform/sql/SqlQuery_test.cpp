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

class SqlQueryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        db.Exec("CREATE TABLE people (id INTEGER PRIMARY KEY, name VARCHAR(10) NOT NULL, grp INTEGER, born DATE)");
        db.Exec("INSERT INTO people VALUES (1, 'Ann', 1, '1990-05-17'), (2, 'Bob', 1, NULL), (3, 'Cy', 2, NULL)");
        query.SetConnection(&db.Connection());
        query.SetSQL("SELECT id, name, grp, born FROM people ORDER BY id");
    }

    std::vector<std::string> Names()
    {
        std::vector<std::string> names;
        for (query.First(); !query.Eof(); query.Next())
            names.push_back(query.FieldByName("name")->AsString());
        return names;
    }

    SQLiteDatabase db;
    TSqlQuery query;
};

TEST_F(SqlQueryTest, ParametersAreBoundNeverPasted)
{
    query.SetSQL("SELECT id, name FROM people WHERE name = ?1");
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
    query.SetParams({});
    try {
        query.Open();
        FAIL() << "no error";
    } catch (const db::EDatabaseError& error) {
        EXPECT_EQ(error.Message(), "The statement takes 1 parameters, 0 given");
    }
    EXPECT_EQ(db.Query("SELECT count(*) FROM people"), (Rows{{"3"}}));
}

TEST_F(SqlQueryTest, BrowsingBookmarksAndLocate)
{
    query.Open();
    EXPECT_EQ(query.FieldByName("born")->DataType(), db::ftDate);
    EXPECT_EQ(Names(), (std::vector<std::string>{"Ann", "Bob", "Cy"}));
    query.First();
    query.Next();
    const db::TBookmark bob = query.GetBookmark();
    query.Last();
    EXPECT_EQ(query.RecNo(), 3);
    query.GotoBookmark(bob);
    EXPECT_EQ(query.FieldByName("name")->AsString(), "Bob");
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
    query.Append();
    query.FieldByName("name")->SetAsString("Dee");
    query.Post();
    EXPECT_EQ(query.FieldByName("id")->AsInteger(), 4) << "the generated key comes back";
    query.Locate("name", rtl::Variant("Bob"), {});
    query.Delete();
    EXPECT_EQ(Names(), (std::vector<std::string>{"Anna", "Cy", "Dee"}));
    EXPECT_EQ(db.Query("SELECT id, name, born FROM people ORDER BY id"),
              (Rows{{"1", "Anna", "1990-05-17"}, {"3", "Cy", "<null>"}, {"4", "Dee", "<null>"}}))
        << "only the changed column is written";
}

TEST_F(SqlQueryTest, FailedWritesChangeNothingAndKeepTheUsersValues)
{
    query.Open();
    query.First();
    query.Edit();
    query.FieldByName("name")->Clear();
    EXPECT_THROW(query.Post(), db::EDBEngineError) << "NOT NULL";
    EXPECT_EQ(query.State(), db::dsEdit);
    query.Cancel();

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
    EXPECT_EQ(query.FieldByName("name")->AsString(), "Robert");
    query.Cancel();
    EXPECT_EQ(db.Query("SELECT name FROM people ORDER BY id"), (Rows{{"Ann"}, {"Cy"}}));
}

TEST_F(SqlQueryTest, KeyMatchingSeveralRowsIsRolledBack)
{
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
    EXPECT_EQ(db.Query("SELECT name FROM people ORDER BY id"), (Rows{{"Ann"}, {"Bob"}, {"Cy"}}));
}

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
    EXPECT_EQ(db.Query("SELECT name FROM people WHERE id = 1"), (Rows{{"Ann"}}));
}

TEST_F(SqlQueryTest, ValuesThatDoNotFitAreErrorsNotTruncations)
{
    struct Case {
        const char* insert;
        const char* message;
    };
    for (const Case& c : {Case{"INSERT INTO people VALUES (9, 'ABCDEFGHIJKLMNOPQRSTUVWXYZABCDEFGHIJKLMNO', 1, NULL)",
                               "Value of column 'name' is longer than its field allows (40)"},
                          Case{"INSERT INTO people VALUES (9, 'x', 'many', NULL)",
                               "Value 'many' of column 'grp' cannot be converted to Largeint"},
                          Case{"INSERT INTO people VALUES (9, 'x', 1, '17.05.1990')",
                               "Value '17.05.1990' of column 'born' cannot be converted to Date"}}) {
        db.Exec(c.insert);
        try {
            query.Open();
            FAIL() << c.insert;
        } catch (const db::EDatabaseError& error) {
            EXPECT_EQ(error.Message(), c.message);
        }
        EXPECT_FALSE(query.Active());
        db.Exec("DELETE FROM people WHERE id = 9");
    }
}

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
    query.FieldByName("title")->SetAsString("not written");
    query.Post();
    EXPECT_EQ(db.Query("SELECT p.name, g.title FROM people p JOIN groups g USING (grp) WHERE id = 1"),
              (Rows{{"Zed", "one"}}));
}

TEST(SqlValues, DateTimeTexts)
{
    struct Case {
        const char* text;
        bool valid;
        double value;
    };
    const double day = rtl::EncodeDate(2024, 2, 29);
    for (const Case& c : {Case{"2024-02-29", true, day}, Case{"2024-02-29 06:00:00", true, day + 0.25},
                          Case{"2024-02-29T06:00:00.5", true, day + 0.25 + 0.5 / 86400},
                          Case{"2024-02-29 06:00:00+02", true, day + 0.25 - 2.0 / 24},
                          Case{"2024-02-29 06:00:00.999999Z", true, day + 0.25 + 0.999 / 86400},
                          Case{"12:00", true, 0.5}, Case{"1899-12-29 06:00", true, -1.25},
                          Case{"2023-02-29", false, 0}, Case{"2024-02-29 25:00", false, 0}, Case{"", false, 0},
                          Case{"2024-02-29 06:00:00 BC", false, 0}, Case{"infinity", false, 0},
                          Case{"2024-2-29", false, 0}, Case{"06:00:00.", false, 0}}) {
        rtl::TDateTime value = 0;
        EXPECT_EQ(ParseSqlDateTime(c.text, value), c.valid) << c.text;
        if (c.valid) {
            EXPECT_NEAR(value, c.value, 1e-9) << c.text;
        }
    }
    EXPECT_EQ(SqlDateTimeText(day + 0.25 + 0.123 / 86400), "2024-02-29 06:00:00.123");
}

TEST(SqlValues, DeclaredTypes)
{
    struct Case {
        const char* declared;
        db::TFieldType type;
        int size;
    };
    for (const Case& c : {Case{"INTEGER", db::ftLargeint, 0}, Case{"int", db::ftInteger, 0},
                          Case{"SMALLINT", db::ftSmallint, 0}, Case{"varchar(20)", db::ftString, 80},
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
    EXPECT_EQ(TSqlConnection::QuoteIdentifier("it's \"odd\""), "\"it's \"\"odd\"\"\"");
    EXPECT_EQ(TSqlConnection::QuoteTable(TSqlTable{"main", "t"}), "\"main\".\"t\"");
    EXPECT_THROW(TSqlConnection::QuoteIdentifier(""), db::EDatabaseError);
    EXPECT_THROW(TSqlConnection::QuoteIdentifier(std::string("a\0b", 3)), db::EDatabaseError);
}

} // namespace
} // namespace lark::sql::testing
