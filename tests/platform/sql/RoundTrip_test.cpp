// Memory table <-> database round trips, the same on SQLite and PostgreSQL:
// load a query's result with its structure, edit in memory, write back by
// key, and read what the database really holds with plain SQL.

#include "engine/qelMemTable.h"
#include "platform/rtl/SysUtils.h"
#include "platform/sql/SqlQuery.h"
#include "tests/platform/sql/TestDatabases.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace lark::sql::testing {
namespace {

using engine::TqelMemTable;
using Rows = std::vector<std::vector<std::string>>;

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
        db->Exec(std::string("INSERT INTO \"it's\" VALUES (1, 'Ann', 5, 12.50, 0.5, ") + (pg ? "true" : "1") +
                 ", '2024-02-29', '2024-02-29 13:45:00.250', 'x', " + (pg ? "'\\x00ff'" : "X'00FF'") + ", 'o')");
        db->Exec("INSERT INTO \"it's\" (id, name, qty, price) VALUES (2, 'Bob', 7, 3.25)");
        db->Exec("INSERT INTO \"it's\" (id, name) VALUES (3, 'Cy')");
        query.SetConnection(&db->Connection());
        query.SetSQL("SELECT * FROM \"it's\" ORDER BY id");
    }

    std::string Bool(bool value) const { return GetParam() == "PostgreSQL" ? (value ? "t" : "f") : (value ? "1" : "0"); }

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
    EXPECT_EQ(table.FieldByName("price")->AsString(), "12.50");
    EXPECT_TRUE(table.FieldByName("active")->AsBoolean());
    EXPECT_EQ(table.FieldByName("at")->AsDateTime(), rtl::EncodeDate(2024, 2, 29) + rtl::EncodeTime(13, 45, 0, 250));
    EXPECT_EQ(table.FieldByName("data")->AsBytes(), (std::vector<std::uint8_t>{0x00, 0xFF}));
    table.Last();
    for (const char* name : {"qty", "price", "ratio", "active", "born", "at", "note", "data"})
        EXPECT_TRUE(table.FieldByName(name)->IsNull()) << name;

    table.First();
    table.Edit();
    table.FieldByName("name")->SetAsString("'); DROP TABLE t; --");
    table.FieldByName("price")->SetAsFloat(99.95);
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
    table.FieldByName("born")->SetAsDateTime(rtl::EncodeDate(1899, 12, 1));
    table.Post();
    table.AppendRecord({rtl::Variant(10), rtl::Variant("New")});

    table.UpdateToDataSet(&query, "id", "");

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
    table.FieldByName("qty")->SetAsInteger(-1);
    table.FieldByName("name")->SetAsString("Bobby");
    table.Post();
    try {
        table.UpdateToDataSet(&query, "id", {engine::mtufEdit}, "");
        FAIL() << "no error";
    } catch (const db::EDBEngineError& error) {
        const std::string expected = GetParam() == "PostgreSQL" ? "violates check constraint" : "CHECK constraint failed";
        EXPECT_NE(error.Message().find(expected), std::string::npos) << error.Message();
    }
    EXPECT_EQ(db->Query("SELECT name, qty FROM \"it's\" WHERE id = 2"), (Rows{{"Bob", "7"}}))
        << "the failing row is not half-written";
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
    EXPECT_EQ(table.SaveCount(), 3);
    EXPECT_EQ(db->Query("SELECT id, name, price FROM copy ORDER BY id"),
              (Rows{{"1", "Ann", GetParam() == "PostgreSQL" ? "12.50" : "12.5"}, {"2", "Bob", "3.25"}, {"3", "Cy", "<null>"}}));

    TSqlQuery filtered;
    filtered.SetConnection(&db->Connection());
    const std::string placeholder = db->Connection().Placeholder(1);
    filtered.SetSQL("SELECT id, name FROM copy WHERE name = " + placeholder + " OR name = " +
                    db->Connection().Placeholder(2));
    filtered.SetParams({rtl::Variant("Bob"), rtl::Variant("x' OR '1'='1")});
    TqelMemTable slice;
    slice.LoadFromDataSet(&filtered, {engine::mtcpoStructure}, "");
    EXPECT_EQ(slice.RecordCount(), 1);
    EXPECT_EQ(slice.FieldByName("name")->AsString(), "Bob");
}

INSTANTIATE_TEST_SUITE_P(Databases, RoundTrip, ::testing::Values("SQLite", "PostgreSQL"),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

} // namespace
} // namespace lark::sql::testing
