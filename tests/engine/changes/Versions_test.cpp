// Access to older versions: counts and values per versioning mode, the
// chain's lengthening, writing into versions, states, old values, errors.

#include "tests/engine/changes/VersionedTable.h"

#include <functional>
#include <utility>

namespace lark::engine::test {
namespace {

// Versioning is off during the two appends; each test turns it on and picks its own mode.
class VersionsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        fixture.Append(1, {"ash", "first"});
        fixture.Append(2, {"birch", ""});
    }

    db::TField* Name() { return table.FieldByName("Name"); }
    db::TField* Notes() { return table.FieldByName("Notes"); }

    VersionedTable fixture;
    TqelMemTable& table = fixture.table;
};

TEST_F(VersionsTest, CountsAndValuesPerMode)
{
    struct Case {
        TqelVersioningMode mode;
        int count;
        std::vector<std::string> names; // versions 0..count-1, then version 9
    };
    // Version 0 is the current value and the last is the checkpoint's; the single-version mode
    // keeps only those two, and index 9, past the end, reads the oldest.
    for (const Case& c : {Case{mtvm1SinceCheckPoint, 2, {"cedar", "ash", "ash"}},
                          Case{mtvmAllSinceCheckPoint, 4, {"cedar", "beech", "alder", "ash", "ash"}}}) {
        SCOPED_TRACE(c.mode);
        // With versioning off, this edit resets record 1 to "ash"/"first" without taking a
        // version, because the previous case left it at "cedar".
        table.SetEnableVersioning(false);
        fixture.Edit(1, {"ash", "first"});
        table.SetEnableVersioning(true);
        table.SetVersioningMode(c.mode);
        // The checkpoint makes "ash" the oldest version for this case; the three edits that follow
        // add versions above it.
        table.CheckPoint();
        fixture.Edit(1, {"alder", "a"});
        fixture.Edit(1, {"beech", ""});
        fixture.Edit(1, {"cedar", "c"});
        ASSERT_TRUE(fixture.Go(1));
        EXPECT_EQ(table.GetVersionCount(), c.count);
        std::vector<std::string> names;
        for (int v = 0; v < c.count; ++v)
            names.push_back(table.GetVersionFieldData(Name(), v).AsString());
        names.push_back(table.GetVersionFieldData(Name(), 9).AsString());
        EXPECT_EQ(names, c.names);
        EXPECT_EQ(table.GetVersionFieldData(Notes(), 9).AsString(), "first");
        EXPECT_EQ(table.GetVersionStatus(9), db::usUnmodified);
        EXPECT_EQ(table.GetVersionStatus(0), db::usModified);
        // Reading versions must not leave an override buffer set.
        EXPECT_EQ(table.OverrideActiveRecordBuffer(), nullptr);
    }
}

TEST_F(VersionsTest, OldValueStateReadsTheOldestVersion)
{
    fixture.Versioning(mtvmAllSinceCheckPoint);
    table.CheckPoint();
    fixture.Edit(1, {"alder", ""});
    fixture.Edit(1, {"beech", ""});
    auto oldName = [&](int key) {
        fixture.Go(key);
        // The temporary state returns the state it replaced, which is restored at once so that the
        // cursor's normal reads are not affected.
        const db::TDataSetState saved = table.__SetTempState(db::dsOldValue);
        std::string name = Name()->AsString();
        table.__RestoreState(saved);
        return name;
    };
    EXPECT_EQ(oldName(1), "ash");
    EXPECT_EQ(oldName(2), "birch") << "a record without versions shows its stored value";
}

TEST_F(VersionsTest, SetVersionCountLengthensTheChainOnly)
{
    fixture.Versioning(mtvm1SinceCheckPoint);
    ASSERT_TRUE(fixture.Go(1));
    // With true, the added versions take the record's values, so version 2 reads "ash" and
    // "first"; the new length lasts through a Refresh.
    table.SetVersionCount(3, true);
    EXPECT_EQ(table.GetVersionCount(), 3);
    table.Refresh();
    EXPECT_EQ(table.GetVersionCount(), 3);
    EXPECT_EQ(table.GetVersionFieldData(Name(), 2).AsString(), "ash");
    EXPECT_EQ(table.GetVersionFieldData(Notes(), 2).AsString(), "first");
    // A smaller count does not shorten the chain.
    table.SetVersionCount(1, true);
    EXPECT_EQ(table.GetVersionCount(), 3);

    // With false, the added version is empty, so its fields read as null.
    table.SetVersionCount(4, false);
    EXPECT_EQ(table.GetVersionCount(), 4);
    EXPECT_TRUE(table.GetVersionFieldData(Name(), 3).IsNull()) << "an empty version";
}

TEST_F(VersionsTest, WritingIntoAVersionIsAnOrdinaryFieldWrite)
{
    fixture.Versioning(mtvmAllSinceCheckPoint);
    table.CheckPoint();
    fixture.Edit(1, {"alder", "a"});
    ASSERT_TRUE(fixture.Go(1));
    try {
        // Outside edit mode, a write into a version is refused as an ordinary field write would
        // be.
        table.SetVersionFieldData(Name(), 1, rtl::Variant("aspen"));
        ADD_FAILURE() << "no error";
    } catch (const db::EDatabaseError& error) {
        EXPECT_EQ(error.Message(), "Dataset is not in edit mode.");
    }
    table.Edit();
    // Each write returns the value the version held before, here the checkpoint's "first" and
    // "ash".
    EXPECT_EQ(table.SetVersionFieldData(Notes(), 1, rtl::Variant("rewritten")).AsString(), "first");
    EXPECT_EQ(table.SetVersionFieldData(Name(), 1, rtl::Variant("aspen")).AsString(), "ash");
    // Cancel leaves the writes into version 1 in place, and the current values stay "alder"/"a".
    table.Cancel();
    EXPECT_EQ(table.GetVersionFieldData(Name(), 1).AsString(), "aspen");
    EXPECT_EQ(table.GetVersionFieldData(Notes(), 1).AsString(), "rewritten");
    EXPECT_EQ(fixture.Current(), (RowValues{"alder", "a"}));
}

TEST_F(VersionsTest, SetVersionStatusCountsFromTheStoredRecord)
{
    fixture.Versioning(mtvmAllSinceCheckPoint);
    table.CheckPoint();
    fixture.Edit(1, {"alder", ""});
    ASSERT_TRUE(fixture.Go(1));
    // Version 0 is the stored record itself: its UpdateStatus changes, and the call returns the
    // old status.
    EXPECT_EQ(table.SetVersionStatus(0, db::usInserted), db::usModified);
    EXPECT_EQ(fixture.Stored(1)->UpdateStatus, db::usInserted);
    // Index 5 is past the two-version chain and lands on the oldest, version 1, which was
    // unmodified; reading it back after a Refresh shows the new status.
    EXPECT_EQ(table.SetVersionStatus(5, db::usModified), db::usUnmodified);
    table.Refresh();
    EXPECT_EQ(table.UpdateStatus(), db::usInserted);
    EXPECT_EQ(table.GetVersionStatus(1), db::usModified);
}

TEST_F(VersionsTest, NoCurrentRecord)
{
    db::TField* field = Name(); // none once the table is closed
    const std::vector<std::pair<const char*, std::function<void()>>> operations = {
        {"GetVersionCount", [&] { table.GetVersionCount(); }},
        {"SetVersionCount", [&] { table.SetVersionCount(2, true); }},
        {"GetVersionFieldData", [&] { table.GetVersionFieldData(field, 0); }},
        {"SetVersionFieldData", [&] { table.SetVersionFieldData(field, 0, rtl::Variant("x")); }},
        {"GetVersionStatus", [&] { table.GetVersionStatus(0); }},
        {"SetVersionStatus", [&] { table.SetVersionStatus(0, db::usModified); }},
    };
    auto expectNoCurrentRecord = [&](const char* situation) {
        for (const auto& [name, operation] : operations) {
            try {
                operation();
                ADD_FAILURE() << situation << ", " << name << ": no error";
            } catch (const EMemTableError& error) {
                EXPECT_EQ(error.Message(), "No current record.") << situation << ", " << name;
            }
        }
        EXPECT_EQ(table.UpdateStatus(), db::usUnmodified) << "the framework's answer without a record";
    };
    // The table stays open with no records, so each call must fail for want of a record.
    table.EmptyTable();
    expectNoCurrentRecord("empty");
    table.Close();
    // The closed case passes a null field, so each call must fail on the missing record before the
    // field is used.
    field = nullptr;
    expectNoCurrentRecord("closed");
}

} // namespace
} // namespace lark::engine::test
