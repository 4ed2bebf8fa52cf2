// The changes made to a memory table since its checkpoint, through nested
// transactions, resolved into an SQLite table through the query dataset:
// afterwards the database holds what the table holds.

#include "engine/changes/DeltaHandler.h"
#include "engine/qelMemTable.h"
#include "platform/sql/SqlQuery.h"
#include "tests/platform/sql/TestDatabases.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lark::sql::testing {
namespace {

using engine::TqelMemTable;
using rtl::Variant;
using Rows = std::vector<std::vector<std::string>>;

// Applies each change to the query's rows, keyed on "id" as it was at the
// checkpoint; unchanged records are left alone.
class SqlDeltaWriter : public engine::TqelCustomDeltaHandler {
public:
    // Holds the query by reference, so it must stay alive and open for as long as Resolve runs.
    explicit SqlDeltaWriter(TSqlQuery& target) : FTarget(target) {}

    // Writes every field of the changed record into a new query row; the bool and status arguments
    // are left unset.
    void ResolveInsert(bool&, db::TUpdateStatus&) override
    {
        FTarget.Append();
        WriteValues();
        FTarget.Post();
    }
    // Finds the row by its checkpoint id before editing, so the row is found even if the change
    // altered the id itself.
    void ResolveModify(bool&, db::TUpdateStatus&) override
    {
        GoToOriginal();
        FTarget.Edit();
        WriteValues();
        FTarget.Post();
    }
    // A deleted record has only its original values, so the row is found by the checkpoint id and
    // removed.
    void ResolveDelete(bool&, db::TUpdateStatus&) override
    {
        GoToOriginal();
        FTarget.Delete();
    }

private:
    // GetOrigValuesByName gives the id as it stood at the checkpoint, not its current value.
    void GoToOriginal()
    {
        ASSERT_TRUE(FTarget.Locate("id", GetOrigValuesByName("id"), {})) << GetOrigValuesByName("id").AsString();
    }
    // Copies each field by name, so the query needs a field with every name the memory table has.
    void WriteValues()
    {
        for (db::TField* field : GetAllFields())
            FTarget.FieldByName(field->FieldName())->SetAsVariant(GetValuesByName(field->FieldName()));
    }

    TSqlQuery& FTarget;
};

// The index on id gives a fixed order; each row is id, name and qty as text, with "<null>" for
// null, the same form as db.Query.
Rows TableRows(TqelMemTable& table)
{
    table.SetIndexFieldNames("id");
    Rows rows;
    for (table.First(); !table.Eof(); table.Next()) {
        std::vector<std::string>& row = rows.emplace_back();
        for (const char* name : {"id", "name", "qty"}) {
            db::TField* field = table.FieldByName(name);
            row.push_back(field->IsNull() ? "<null>" : field->AsString());
        }
    }
    return rows;
}

void Edit(TqelMemTable& table, int id, const char* name, int qty)
{
    ASSERT_TRUE(table.Locate("id", Variant(id), {}));
    table.Edit();
    table.FieldByName("name")->SetAsString(name);
    table.FieldByName("qty")->SetAsInteger(qty);
    table.Post();
}

void Insert(TqelMemTable& table, int id, const char* name)
{
    table.Append();
    table.FieldByName("id")->SetAsInteger(id);
    table.FieldByName("name")->SetAsString(name);
    table.Post();
}

void Delete(TqelMemTable& table, int id)
{
    ASSERT_TRUE(table.Locate("id", Variant(id), {}));
    table.Delete();
}

TEST(DeltaResolution, ChangesAfterNestedTransactionsReachTheDatabase)
{
    SQLiteDatabase db;
    db.Exec("CREATE TABLE items (id INTEGER PRIMARY KEY, name VARCHAR(20), qty INTEGER)");
    db.Exec("INSERT INTO items VALUES (1, 'one', 1), (2, 'two', 2), (3, 'three', 3), (4, 'four', 4)");
    TSqlQuery query;
    query.SetConnection(&db.Connection());
    query.SetSQL("SELECT id, name, qty FROM items ORDER BY id");

    TqelMemTable table;
    // Loads the four rows along with their structure.
    table.LoadFromDataSet(&query, {engine::mtcpoStructure}, "");
    ASSERT_EQ(table.RecordCount(), 4);
    // Versioning since the checkpoint makes the delta cover every change after CheckPoint,
    // whatever transactions enclosed it.
    table.SetEnableVersioning(true);
    table.SetVersioningMode(engine::mtvmAllSinceCheckPoint);
    table.CheckPoint();

    table.StartTransaction();
    Edit(table, 1, "uno", 10);
    Insert(table, 5, "five");
    table.StartTransaction();
    Delete(table, 2);
    Insert(table, 6, "six");
    Edit(table, 3, "tres", 30);
    // Rolling back the inner transaction drops only that level's changes; the edit of 1 and the
    // insert of 5 remain.
    table.Rollback(); // 2 is back, 6 gone, 3 as before
    Edit(table, 1, "eins", 100);
    Delete(table, 4);
    table.StartTransaction();
    Edit(table, 5, "fuenf", 50); // inserted since the checkpoint: still an insert
    Insert(table, 7, "seven");
    Delete(table, 7); // inserted and deleted: nothing to do
    Edit(table, 2, "zwei", 20);
    table.Commit();
    // The second Commit closes the outer transaction, so every change left stands against the
    // checkpoint.
    table.Commit();

    // The query must be open so that Locate, Edit and Append in the writer reach its rows.
    query.Open();
    SqlDeltaWriter writer(query);
    table.SetDeltaHandler(&writer);
    writer.Resolve();
    query.Close();

    // 1 keeps its last edit, 2 is restored and then edited, 3 is untouched because its edit was
    // rolled back, 4 is deleted, 5 is inserted with its later values, and 6 and 7 are absent.
    const Rows expected = {{"1", "eins", "100"}, {"2", "zwei", "20"}, {"3", "three", "3"}, {"5", "fuenf", "50"}};
    EXPECT_EQ(TableRows(table), expected);
    EXPECT_EQ(db.Query("SELECT id, name, qty FROM items ORDER BY id"), expected);
}

} // namespace
} // namespace lark::sql::testing
