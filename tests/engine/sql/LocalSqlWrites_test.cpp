/*
 * Checks that statements run through TqelLocalSql on a registered memory table leave the same rows
 * as on a native SQLite table, and that the table's own rules, events, versions and indexes hold
 * throughout. The fixture fills memory table "m" and native table "nm" with the same 40 rows. Both
 * sends one statement to each table and checks that they fail or succeed together. Memory and
 * Native read each table back through raw SQLite calls, so the two can be compared as strings.
 * ExpectIndexesSound checks every index of the memory table against its row order index after
 * writes.
 */
#include "engine/sql/LocalSql.h"

#include "engine/index/Index.h"
#include "engine/qelMemTable.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace lark::engine {
namespace {

// The rows of a query, as text, through plain SQLite calls.
std::vector<std::string> Rows(sqlite3* db, const std::string& sql)
{
    // Each value is written as its SQLite storage class code, a colon, its text and a bar; NULL
    // has no text. An integer 5 reads "1:5|", a NULL reads "5:|", and a one-column COUNT of 34
    // reads "1:34|".
    sqlite3_stmt* statement = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    std::vector<std::string> rows;
    // Reading stops at the first step result other than SQLITE_ROW, whether that is the end of the
    // rows or an error.
    while (sqlite3_step(statement) == SQLITE_ROW) {
        std::string row;
        for (int i = 0; i < sqlite3_column_count(statement); ++i) {
            const auto* text = sqlite3_column_text(statement, i);
            row += std::to_string(sqlite3_column_type(statement, i)) + ":" +
                   (text != nullptr ? reinterpret_cast<const char*>(text) : "") + "|";
        }
        rows.push_back(row);
    }
    sqlite3_finalize(statement);
    return rows;
}

// A table "m" (id required and unique, k and s indexed) registered beside a
// native table "nm" with the same rules.
class LocalSqlWrites : public ::testing::Test {
protected:
    LocalSqlWrites()
    {
        // The fourth argument makes id required, and ux_id below makes it unique, which matches
        // the NOT NULL UNIQUE column of "nm".
        FTable.FieldDefs().Add("id", db::ftInteger, 0, true);
        FTable.FieldDefs().Add("k", db::ftInteger);
        FTable.FieldDefs().Add("s", db::ftString, 6);
        FTable.FieldDefs().Add("x", db::ftFloat);
        FTable.Open();
        FTable.AddIndex2("ux_id", "id", {mtcoUnique});
        FTable.AddIndex("ix_k", "k", {});
        FTable.AddIndex2("ix_s", "s:L", {});
        // "nm" is created on the same connection that holds "m", so one statement can refer to
        // both and one transaction spans both.
        FSql.RegisterTable(&FTable, "m");
        FSql.ExecSQL("CREATE TABLE nm(id INTEGER NOT NULL UNIQUE, k INTEGER, s TEXT, x REAL)");
        // Row i gets k = i % 7, s = 's' followed by i % 5, and x = i + 0.5; for example, i = 12
        // gives (12, 5, 's2', 12.5). Each k from 0 to 4 occurs on six rows, for example k = 1 on
        // ids 1, 8, 15, 22, 29 and 36.
        for (int i = 0; i < 40; ++i)
            Both("INSERT INTO {t} VALUES(" + std::to_string(i) + ", " + std::to_string(i % 7) + ", 's" +
                 std::to_string(i % 5) + "', " + std::to_string(i) + ".5)");
    }

    sqlite3* Db() { return FSql.Connection().Handle(); }
    // Ordering by id makes the comparison independent of the order in which each table is scanned.
    std::vector<std::string> Memory() { return Rows(Db(), "SELECT * FROM m ORDER BY id"); }
    std::vector<std::string> Native() { return Rows(Db(), "SELECT * FROM nm ORDER BY id"); }

    // Replaces every "{t}" with the table name, so "DELETE FROM {t}" becomes "DELETE FROM m" or
    // "DELETE FROM nm".
    static std::string On(std::string sql, const std::string& table)
    {
        for (std::size_t at; (at = sql.find("{t}")) != std::string::npos;)
            sql.replace(at, 3, table);
        return sql;
    }
    // Runs the statement on both tables; true when it succeeded (on both).
    bool Both(const std::string& sql)
    {
        // Each side catches its own failure, so the native statement still runs when the memory
        // one fails. Exceptions other than EDBEngineError are not caught and end the test.
        bool memoryFailed = false;
        try {
            FSql.ExecSQL(On(sql, "m"));
        } catch (const db::EDBEngineError&) {
            memoryFailed = true;
        }
        bool nativeFailed = false;
        try {
            FSql.ExecSQL(On(sql, "nm"));
        } catch (const db::EDBEngineError&) {
            nativeFailed = true;
        }
        EXPECT_EQ(memoryFailed, nativeFailed) << sql;
        // The result reflects the memory table, and the expectation above has already recorded any
        // disagreement between the two tables.
        return !memoryFailed;
    }
    // Duplicate references collapse in the set, so a set smaller than Count() shows that a record
    // is listed twice.
    static std::set<const TqelRecord*> RecordsOf(const TqelIndex& index)
    {
        std::set<const TqelRecord*> records;
        for (int p = 0; p < index.Count(); ++p)
            records.insert(index.References()[p]);
        return records;
    }
    // Every index holds exactly the table's records, each once, in order:
    // what a rebuild would give it.
    void ExpectIndexesSound()
    {
        const TqelIndex& rows = *FTable.Indexes()->RowOrderIndex();
        const std::set<const TqelRecord*> records = RecordsOf(rows);
        // Equal sizes show that the row order index lists no record twice, which makes its set a
        // sound reference for the other indexes.
        ASSERT_EQ(static_cast<int>(records.size()), rows.Count());
        for (int i = 0; i < FTable.Indexes()->Count(); ++i) {
            const TqelIndex& index = *FTable.Indexes()->GetIndex(i);
            ASSERT_EQ(index.Count(), rows.Count()) << index.Name();
            ASSERT_EQ(RecordsOf(index), records) << index.Name();
            // The row order index is only checked for membership. Key order is checked for the
            // other indexes.
            if (&index == &rows)
                continue;
            // Each neighbouring pair must compare at most 0 under the index's own field list and
            // comparison, so the index is sorted in its own sense.
            for (int p = 1; p < index.Count(); ++p)
                ASSERT_LE(index.CompareRecords(index.IndexFieldList(), index.References()[p - 1],
                                               index.References()[p], false),
                          0)
                    << index.Name() << " at " << p;
        }
    }

    // FTable is declared before FSql, so FSql is destroyed first while the table it refers to
    // still exists.
    TqelMemTable FTable;
    TqelLocalSql FSql;
};

TEST_F(LocalSqlWrites, RandomStatementsLeaveTheSameRowsAsNativeSQLite)
{
    // A fixed seed repeats the same statement sequence on every run, so a printed trace reproduces
    // a failure.
    std::mt19937 random(34);
    // Returns the decimal text of a number from 0 to below - 1.
    const auto n = [&](int below) { return std::to_string(random() % static_cast<unsigned>(below)); };
    int failures = 0;
    // Transactions and savepoints span both tables: one connection holds them.
    bool inTransaction = false;
    // Counts the open savepoints. All of them share the name sp, so ROLLBACK TO sp and RELEASE sp
    // act on the most recent one.
    int savepoints = 0;
    std::string trace;
    const auto run = [&](const std::string& command) {
        trace += command + "\n";
        FSql.ExecSQL(command);
    };
    const auto transactionStep = [&] {
        // Outside a transaction, the step always begins one. Inside, choice 0 ends it, and so does
        // choice 1 when no savepoint is open. Choice 1 otherwise leaves a savepoint, and choices 2
        // and 3 open one.
        const int choice = static_cast<int>(random() % 4);
        if (!inTransaction) {
            run("BEGIN");
            inTransaction = true;
        } else if (choice == 0 || (choice == 1 && savepoints == 0)) {
            run(random() % 2 ? "COMMIT" : "ROLLBACK");
            inTransaction = false;
            // COMMIT and ROLLBACK end every savepoint along with the transaction, so the counter
            // starts again from zero.
            savepoints = 0;
        } else if (choice == 1) {
            run(random() % 2 ? "ROLLBACK TO sp" : "RELEASE sp");
            --savepoints;
        } else {
            run("SAVEPOINT sp");
            ++savepoints;
        }
    };
    for (int step = 0; step < 600; ++step) {
        // About one step in twelve first changes the transaction state and compares the two tables
        // right after it.
        if (random() % 12 == 0) {
            transactionStep();
            ASSERT_EQ(Memory(), Native()) << trace;
        }
        std::string sql;
        switch (random() % 8) {
        case 0:
            // One id in ten is NULL, which the required id of both tables rejects. Ids below 90
            // often collide with rows already present.
            sql = "INSERT INTO {t}(id, k, s, x) VALUES(" + (random() % 10 == 0 ? std::string("NULL") : n(90)) + ", " +
                  n(9) + ", 's" + n(6) + "', " + n(50) + ".25)";
            break;
        case 1:
            // The copied ids are shifted by 0, 100 or 200, since the digit is followed by "00". A
            // shift of 0 collides with the source rows whenever any row matches. A k that matches
            // no row inserts nothing and succeeds.
            sql = "INSERT INTO {t}(id, k, s) SELECT id + " + n(3) + "00, k, s FROM {t} WHERE k = " + n(8);
            break;
        case 2:
            sql = "UPDATE {t} SET k = k + 1, x = x * 2 WHERE k BETWEEN " + n(5) + " AND " + n(9);
            break;
        case 3:
            // Every matching row gets the same id, so two or more matches break uniqueness on both
            // tables.
            sql = "UPDATE {t} SET id = " + n(120) + " WHERE k = " + n(9) + " AND x > " + n(40);
            break;
        case 4:
            // Moves keys into a range the moved ones never came from, so that
            // whether a key collides does not depend on the order rows are visited.
            sql = "UPDATE {t} SET s = 's' || k, id = id + 1000 WHERE id < 1000 AND s >= 's" + n(6) + "'";
            break;
        case 5:
            sql = "DELETE FROM {t} WHERE k = " + n(9) + " OR id < " + n(20);
            break;
        case 6:
            // A NULL id breaks the required rule whenever either listed id exists.
            sql = "UPDATE {t} SET id = NULL WHERE id IN (" + n(60) + ", " + n(60) + ")";
            break;
        default:
            // Moves the ids back from the 1000 range into the low range, where they may collide
            // with rows inserted since.
            sql = "UPDATE {t} SET id = id - 1000 WHERE id >= 1000 AND id < 2000";
            break;
        }
        trace += sql + "\n";
        if (!Both(sql))
            ++failures;
        ASSERT_EQ(Memory(), Native()) << trace;
        // The index walk runs every 50 steps, starting with step 0, rather than after each
        // statement.
        if (step % 50 == 0)
            ExpectIndexesSound();
    }
    // A transaction still open at the end is rolled back before the final comparison.
    if (inTransaction)
        FSql.ExecSQL("ROLLBACK");
    ASSERT_EQ(Memory(), Native());
    EXPECT_GT(failures, 20); // the failing statements were exercised
    ExpectIndexesSound();
}

TEST_F(LocalSqlWrites, AFailedStatementChangesNothing)
{
    // Values a field cannot hold fail in the memory table only (SQLite would
    // store them as they are), before or after other rows were changed.
    struct Case {
        const char* sql;
        const char* message;
    } cases[] = {
        {"UPDATE m SET k = CASE WHEN id = 30 THEN 'many' ELSE k + 1 END", "Field 'k' cannot hold a text."},
        {"UPDATE m SET s = CASE WHEN id = 30 THEN 'toolong' ELSE 'ok' END", "Field 's' cannot hold a text of 7 bytes."},
        {"UPDATE m SET k = 5000000000 WHERE id > 20", "Field 'k' cannot hold 5000000000."},
        {"INSERT INTO m(id, k) VALUES(100, 1), (101, 2.5)", "Field 'k' cannot hold a real."},
        {"UPDATE m SET id = 3 WHERE id > 37", "ux_id : Duplicate index value. Operation aborted."},
        {"UPDATE m SET rowid = 1", "The rowid of a record of table 'm' cannot be set."},
        {"UPDATE m SET nosuch = 1", "no such column: nosuch"},
        {"SELEC * FROM m", "near \"SELEC\": syntax error"},
        {"SELECT * FROM nosuch", "no such table: nosuch"},
    };
    // Every case is compared with this one snapshot, so any change left behind by a failing
    // statement shows in its own case.
    const std::vector<std::string> before = Memory();
    for (const Case& c : cases) {
        try {
            FSql.ExecSQL(c.sql);
            ADD_FAILURE() << c.sql << " succeeded";
        } catch (const db::EDBEngineError& error) {
            // The message is matched as a substring, so it may carry more text around the expected
            // words.
            EXPECT_NE(error.Message().find(c.message), std::string::npos) << c.sql << ": " << error.Message();
        }
        EXPECT_EQ(Memory(), before) << c.sql;
    }
    ExpectIndexesSound();
}

// Every stored record, deleted ones kept as versions included: slot, update
// state, length of its version chain and values.
std::vector<std::string> StoredStates(TqelMemTable& table)
{
    // The loop visits every slot of the shared record store, skips empty slots, and counts the
    // older versions chained through PrevRecordVersion.
    std::vector<std::string> states;
    for (TqelRecord* record : table.Common()->Records()) {
        if (record == nullptr)
            continue;
        int versions = 0;
        for (const TqelRecord* older = record->PrevRecordVersion; older != nullptr; older = older->PrevRecordVersion)
            ++versions;
        // The override makes the field reads below use this record without moving the cursor. It
        // is cleared after each record, so no override remains once the walk ends.
        table.SetOverrideActiveRecordBuffer(record);
        states.push_back(std::to_string(record->RecordID) + ":" + std::to_string(record->UpdateStatus) + ":" +
                         std::to_string(versions) + ":" + table.FieldByName("id")->AsString() + ":" +
                         table.FieldByName("x")->AsString());
        table.SetOverrideActiveRecordBuffer(nullptr);
    }
    return states;
}

TEST_F(LocalSqlWrites, AFailedStatementKeepsUpdateStatesAndVersions)
{
    // Refusing to delete id 30 makes any delete that reaches that record fail partway through.
    FTable.BeforeDelete = [](db::TDataSet& table) {
        if (table.FieldByName("id")->AsInteger() == 30)
            throw db::EDatabaseError("not this one");
    };
    // The same sequence is run once per versioning mode, each time after a fresh checkpoint, so
    // updates, a delete and an insert all create state since that checkpoint.
    for (const TqelVersioningMode mode : {mtvm1SinceCheckPoint, mtvmAllSinceCheckPoint}) {
        FTable.SetEnableVersioning(true);
        FTable.SetVersioningMode(mode);
        FTable.CheckPoint();
        FSql.ExecSQL("UPDATE m SET x = 1 WHERE k = 2");
        FSql.ExecSQL("DELETE FROM m WHERE id = 5");
        // The inserted id depends on the mode, so the second pass does not collide with the row
        // inserted by the first.
        FSql.ExecSQL("INSERT INTO m(id, x) VALUES(?1, 7)", {rtl::Variant(77 + static_cast<int>(mode))});
        const std::vector<std::string> before = StoredStates(FTable);
        // Text cannot be stored in the float field x, so the update fails on id 39 after other
        // rows may already have been given x + 2.
        EXPECT_THROW(FSql.ExecSQL("UPDATE m SET x = CASE WHEN id = 39 THEN 'no' ELSE x + 2 END"), db::EDBEngineError);
        EXPECT_EQ(StoredStates(FTable), before) << mode;
        // Id 30 has k = 2, so this delete reaches the record that BeforeDelete refuses.
        EXPECT_THROW(FSql.ExecSQL("DELETE FROM m WHERE k >= 2"), db::EDBEngineError);
        EXPECT_EQ(StoredStates(FTable), before) << mode;
        ExpectIndexesSound();
    }
}

TEST_F(LocalSqlWrites, TransactionsAndSavepointsUndoThroughTheTable)
{
    const std::vector<std::string> before = Memory();
    FSql.ExecSQL("BEGIN");
    // Deletes the six rows with k = 1 and leaves 34.
    FSql.ExecSQL("DELETE FROM m WHERE k = 1");
    FSql.ExecSQL("SAVEPOINT one");
    FSql.ExecSQL("UPDATE m SET x = -1 WHERE k = 2");
    FSql.ExecSQL("INSERT INTO m(id) VALUES(500)");
    // Undoes both the update and the insert, so the count below is 0.
    FSql.ExecSQL("ROLLBACK TO one");
    EXPECT_EQ(Rows(Db(), "SELECT COUNT(*) FROM m WHERE x = -1 OR id = 500"), std::vector<std::string>{"1:0|"});
    // A failing statement inside a transaction undoes only itself.
    EXPECT_THROW(FSql.ExecSQL("UPDATE m SET id = 0 WHERE k = 3"), db::EDBEngineError);
    EXPECT_EQ(Rows(Db(), "SELECT COUNT(*) FROM m"), std::vector<std::string>{"1:34|"});
    FSql.ExecSQL("ROLLBACK");
    EXPECT_EQ(Memory(), before);
    FSql.ExecSQL("BEGIN");
    FSql.ExecSQL("DELETE FROM m WHERE k = 1");
    FSql.ExecSQL("COMMIT");
    // This time the delete is committed, so the memory table itself holds 34 records.
    EXPECT_EQ(FTable.RecordCount(), 34);
    ExpectIndexesSound();
}

TEST_F(LocalSqlWrites, WritesAreTheTablesOwnPostsAndTheCursorReturns)
{
    FTable.SetEnableVersioning(true);
    FTable.First();
    // Places the cursor on the sixth record, to check that it is restored after SQL writes.
    FTable.MoveBy(5);
    const int id = FTable.FieldByName("id")->AsInteger();
    int posts = 0;
    FTable.BeforePost = [&](db::TDataSet&) { ++posts; };
    FSql.ExecSQL("UPDATE m SET x = 0 WHERE k = ?1", {rtl::Variant(3)});
    // Six rows have k = 3, and each changed row is one post through the table.
    EXPECT_EQ(posts, 6);
    EXPECT_EQ(FTable.FieldByName("id")->AsInteger(), id);
    ASSERT_TRUE(FTable.Locate("id", rtl::Variant(3), {}));
    // With versioning enabled, a record changed by SQL reports usModified, just as it would after
    // an edit through the table.
    EXPECT_EQ(FTable.UpdateStatus(), db::usModified);
    // While the table is in edit state, any SQL write to it is refused.
    FTable.Edit();
    EXPECT_THROW(FSql.ExecSQL("DELETE FROM m"), db::EDBEngineError);
    FTable.Cancel();
}

TEST_F(LocalSqlWrites, SqlSeesEveryRecordOfAFilteredTableAndChangesOnlyShownOnes)
{
    // The filter shows the six records with k = 1, but SQL still reads all 40.
    FTable.SetFilterText("k = 1");
    FTable.SetFiltered(true);
    EXPECT_EQ(Rows(Db(), "SELECT COUNT(*) FROM m"), std::vector<std::string>{"1:40|"});
    // ExecSQL returns the number of changed rows. All of them are shown by the filter here, so the
    // update succeeds.
    EXPECT_EQ(FSql.ExecSQL("UPDATE m SET x = 0 WHERE k = 1"), 6);
    const std::vector<std::string> before = Memory();
    try {
        // The rows with k = 2 are hidden by the filter, so the whole statement fails and the shown
        // rows keep x = 0 as well.
        FSql.ExecSQL("UPDATE m SET x = 1 WHERE k IN (1, 2)");
        ADD_FAILURE() << "a hidden record was changed";
    } catch (const db::EDBEngineError& error) {
        EXPECT_NE(error.Message().find("hidden by the filter or range of table 'm'"), std::string::npos)
            << error.Message();
    }
    EXPECT_EQ(Memory(), before);
    EXPECT_EQ(FTable.RecordCount(), 6);
}

TEST_F(LocalSqlWrites, ResultsAreDatasetsWithTheValuesTypes)
{
    // The two parameters select ids 10, 11 and 12. Id 10 has s = 's0', x = 10.5 and k = 3, so
    // twice is 6.
    auto query = FSql.OpenQuery("SELECT id, s, x, k * 2 AS twice FROM m WHERE id BETWEEN ?1 AND ?2 ORDER BY id",
                                {rtl::Variant(10), rtl::Variant(12)});
    ASSERT_EQ(query->RecordCount(), 3);
    // An integer result column comes back as ftLargeint, even though id is declared as ftInteger
    // in "m".
    EXPECT_EQ(query->FieldByName("id")->DataType(), db::ftLargeint);
    EXPECT_EQ(query->FieldByName("s")->AsString(), "s0");
    EXPECT_DOUBLE_EQ(query->FieldByName("x")->AsFloat(), 10.5);
    EXPECT_EQ(query->FieldByName("twice")->AsInteger(), 6);
    // A result can be copied into another memory table.
    TqelMemTable copy;
    // The query result is an ordinary dataset, so the memory table can load both its structure and
    // its three rows.
    copy.LoadFromDataSet(query.get(), {mtcpoStructure}, "");
    EXPECT_EQ(copy.RecordCount(), 3);
}

TEST(LocalSqlAutoInc, InsertsNumberRecordsAndAnUndoneDeleteKeepsTheirNumbers)
{
    TqelMemTable table;
    // The table numbers the autoinc field itself, starting from 0 as the expected rows show.
    table.FieldDefs().Add("n", db::ftAutoInc);
    table.FieldDefs().Add("name", db::ftString, 10, true);
    table.Open();
    TqelLocalSql sql;
    sql.RegisterTable(&table, "t");
    EXPECT_EQ(sql.ExecSQL("INSERT INTO t(name) VALUES('a'), ('b'), ('c')"), 3);
    // The NULL name breaks the required rule, so the whole insert fails and 'd' is not stored
    // either.
    EXPECT_THROW(sql.ExecSQL("INSERT INTO t(name) VALUES('d'), (NULL)"), db::EDBEngineError); // required
    table.BeforeDelete = [](db::TDataSet& t) {
        if (t.FieldByName("name")->AsString() == "c")
            throw db::EDatabaseError("kept");
    };
    // The refused delete of 'c' undoes the whole statement, so 'a' and 'b' come back with their
    // original numbers 0 and 1.
    EXPECT_THROW(sql.ExecSQL("DELETE FROM t"), db::EDBEngineError);
    sqlite3* db = sql.Connection().Handle();
    EXPECT_EQ(Rows(db, "SELECT n, name FROM t ORDER BY n"),
              (std::vector<std::string>{"1:0|3:a|", "1:1|3:b|", "1:2|3:c|"}));
}

TEST(LocalSqlValues, DatesCurrencyAndDecimalsAreDayNumbersAndReals)
{
    TqelMemTable table;
    table.FieldDefs().Add("d", db::ftDate);
    table.FieldDefs().Add("t", db::ftTime);
    table.FieldDefs().Add("c", db::ftCurrency);
    table.FieldDefs().Add("b", db::ftBCD, 4);
    table.Open();
    TqelLocalSql sql;
    sql.RegisterTable(&table, "v");
    // The date field takes the day number 46000 bound through ?1; the time, currency and BCD
    // values are given as literals.
    sql.ExecSQL("INSERT INTO v VALUES(?1, 0.25, 12.5, -3.75)", {rtl::Variant(46000)});
    table.First();
    EXPECT_DOUBLE_EQ(table.FieldByName("d")->AsDateTime(), 46000);
    EXPECT_DOUBLE_EQ(table.FieldByName("t")->AsDateTime(), 0.25);
    EXPECT_DOUBLE_EQ(table.FieldByName("c")->AsFloat(), 12.5);
    EXPECT_DOUBLE_EQ(table.FieldByName("b")->AsFloat(), -3.75);
    // Every one of these fields reads back in SQL as storage class 2 (real), so the day number
    // shows as 46000.0.
    EXPECT_EQ(Rows(sql.Connection().Handle(), "SELECT d, t, c, b FROM v WHERE d = 46000 AND c > 12"),
              std::vector<std::string>{"2:46000.0|2:0.25|2:12.5|2:-3.75|"});
}

TEST(LocalSqlRegistration, AClosedDestroyedOrRestructuredTableIsRefused)
{
    TqelLocalSql sql;
    auto table = std::make_unique<TqelMemTable>();
    table->FieldDefs().Add("a", db::ftInteger);
    // A table that has not been opened cannot be registered.
    EXPECT_THROW(sql.RegisterTable(table.get(), "t"), EMemTableError);
    table->Open();
    sql.RegisterTable(table.get(), "t");
    // A table that is already registered cannot be registered again under a second name.
    EXPECT_THROW(sql.RegisterTable(table.get(), "u"), EMemTableError);
    // Returns the error message, or "no error" when the statement succeeds.
    const auto refusal = [&](const std::string& statement) {
        try {
            sql.ExecSQL(statement);
        } catch (const db::EDBEngineError& error) {
            return error.Message();
        }
        return std::string("no error");
    };
    table->Close();
    EXPECT_NE(refusal("SELECT * FROM t").find("Table 't' is closed."), std::string::npos);
    // Changing the type of a field and reopening the table leaves a registration that no longer
    // matches the table's structure.
    table->FieldDefs().Clear();
    table->FieldDefs().Add("a", db::ftString, 5);
    table->Open();
    EXPECT_NE(refusal("SELECT * FROM t").find("Table 't' was restructured"), std::string::npos);
    // Destroying the table leaves its name registered, and statements on that name then fail.
    table.reset();
    EXPECT_NE(refusal("INSERT INTO t VALUES(1)").find("Table 't' no longer exists."), std::string::npos);
    // The name of a destroyed table can still be unregistered, but only once.
    sql.UnregisterTable("t");
    EXPECT_TRUE(sql.TableNames().empty());
    EXPECT_THROW(sql.UnregisterTable("t"), EMemTableError);
}

} // namespace
} // namespace lark::engine
