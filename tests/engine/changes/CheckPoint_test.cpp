// Checkpoints: what they purge and keep, the record flag that passes a
// record over, progress, and a failure in the middle of the loop.

#include "tests/engine/changes/VersionedTable.h"

namespace lark::engine::test {
namespace {

// Four records: 1 edited twice, 2 and 3 deleted, 4 inserted.
void Populate(VersionedTable& fixture)
{
    fixture.Versioning(mtvmAllSinceCheckPoint);
    for (int key = 1; key <= 4; ++key)
        fixture.Append(key, {"row" + std::to_string(key), "notes"});
    fixture.Edit(1, {"one", "edited"});
    fixture.Edit(1, {"uno", ""});
    fixture.Delete(2);
    fixture.Delete(3);
}

class CheckPointTest : public ::testing::Test {
protected:
    void SetUp() override { Populate(fixture); }

    VersionedTable fixture;
    TqelMemTable& table = fixture.table;
};

TEST(CheckPoint, PurgesDeletedRecordsAndForgetsHistory)
{
    struct Case {
        bool markAsInserted;
        db::TUpdateStatus kept;
        bool modified;
    };
    for (const Case c : {Case{false, db::usUnmodified, false}, Case{true, db::usInserted, true}}) {
        SCOPED_TRACE(c.markAsInserted);
        VersionedTable fixture;
        TqelMemTable& table = fixture.table;
        Populate(fixture);
        EXPECT_EQ(table.DeletedCount(), 2);
        table.CheckPoint(false, c.markAsInserted);
        EXPECT_EQ(table.DeletedCount(), 0);
        EXPECT_EQ(fixture.Stored(2), nullptr);
        EXPECT_EQ(fixture.Stored(3), nullptr);
        EXPECT_EQ(table.DeletedRecordsCount(), 2) << "the purged slots are free";
        // Purging deleted records leaves nothing modified behind.
        EXPECT_EQ(table.IsDataModified(), c.modified);
        for (const int key : fixture.Keys()) {
            ASSERT_TRUE(fixture.Go(key));
            EXPECT_EQ(table.UpdateStatus(), c.kept) << key;
            EXPECT_EQ(table.GetVersionCount(), 1) << key;
        }
        EXPECT_EQ(fixture.Name(1), "uno");
        EXPECT_TRUE(table.IsVersioning());
        EXPECT_EQ(table.TableState(), mtstBrowse);
        fixture.ExpectNameIndexInStep();
    }
}

TEST(CheckPoint, IndexListingDeletedRecordsGivesUpThePurgedOnes)
{
    VersionedTable fixture;
    TqelMemTable& table = fixture.table;
    TqelIndex* everything = table.Indexes()->AddIndex(std::make_unique<TqelIndex>(
        table.Indexes()->RowOrderIndex(), "All", &table, "Name", TqelMemTableCompareOptions{}, mtitSorted));
    everything->SetUpdateStatus({db::usUnmodified, db::usModified, db::usInserted, db::usDeleted});
    everything->Rebuild();
    Populate(fixture);
    ASSERT_EQ(everything->Count(), 4);
    table.CheckPoint();
    ASSERT_EQ(everything->Count(), 2);
    for (TqelRecord* record : everything->References())
        EXPECT_NE(record->UpdateStatus, db::usDeleted);
}

TEST_F(CheckPointTest, NoCheckPointFlagKeepsARecordUnlessForced)
{
    fixture.Stored(1)->Flag |= mtrfNoCheckPoint;
    fixture.Stored(2)->Flag |= mtrfNoCheckPoint;
    table.CheckPoint(false, false);
    ASSERT_TRUE(fixture.Go(1));
    EXPECT_EQ(table.UpdateStatus(), db::usInserted);
    EXPECT_EQ(table.GetVersionCount(), 3);
    ASSERT_NE(fixture.Stored(2), nullptr);
    EXPECT_EQ(fixture.Stored(2)->UpdateStatus, db::usDeleted);
    EXPECT_EQ(fixture.Stored(3), nullptr);
    EXPECT_EQ(table.DeletedCount(), 1) << "the deleted record still kept";
    EXPECT_TRUE(table.IsDataModified());

    table.CheckPoint(true, false);
    ASSERT_TRUE(fixture.Go(1));
    EXPECT_EQ(table.UpdateStatus(), db::usUnmodified);
    EXPECT_EQ(table.GetVersionCount(), 1);
    EXPECT_EQ(fixture.Stored(1)->Flag & mtrfNoCheckPoint, 0);
    EXPECT_EQ(fixture.Stored(2), nullptr);
    EXPECT_EQ(table.DeletedCount(), 0);
    EXPECT_FALSE(table.IsDataModified());
}

TEST_F(CheckPointTest, CheckPointRecordAddressesASlot)
{
    const int slot = fixture.Stored(2)->RecordID;
    EXPECT_EQ(table.CheckPointRecord(slot, false, false), db::usDeleted);
    EXPECT_EQ(table.CheckPointRecord(slot, false, false), db::usUnmodified) << "an empty slot";
    EXPECT_EQ(table.CheckPointRecord(fixture.Stored(1)->RecordID, false, true), db::usInserted);
    fixture.ExpectNameIndexInStep();
}

// A large table so that the loop reports progress: 250 slots give reports
// at the 100th and 200th slot, counting down.
TEST(CheckPointProgress, ReportsFallingPercentagesAndSurvivesAFailingReport)
{
    VersionedTable fixture;
    TqelMemTable& table = fixture.table;
    fixture.Versioning(mtvmAllSinceCheckPoint);
    for (int key = 0; key < 250; ++key)
        fixture.Append(key, {"n" + std::to_string(key), ""});
    for (const int key : {0, 1, 248, 249})
        fixture.Delete(key);
    table.SetProgressFlags({mtpcCheckPoint});
    std::vector<int> reports;
    bool fail = true;
    table.OnProgress = [&](db::TDataSet*, int pct, TqelProgressCode code) {
        EXPECT_EQ(code, mtpcCheckPoint);
        reports.push_back(pct);
        if (fail && pct == 60)
            throw rtl::Exception("progress handler failed");
    };

    EXPECT_THROW(table.CheckPoint(), rtl::Exception);
    EXPECT_EQ(reports, (std::vector<int>{0, 60, 100}));
    // The records past the failure are checkpointed, the rest untouched; the
    // settings are as before and the count follows what is still deleted.
    EXPECT_TRUE(table.IsVersioning());
    EXPECT_EQ(table.TableState(), mtstBrowse);
    EXPECT_EQ(fixture.Stored(249), nullptr);
    EXPECT_NE(fixture.Stored(0), nullptr);
    EXPECT_EQ(table.DeletedCount(), 2);
    EXPECT_EQ(table.RecNo(), 1);
    fixture.ExpectNameIndexInStep();

    fail = false;
    reports.clear();
    table.CheckPoint();
    EXPECT_EQ(reports, (std::vector<int>{0, 60, 20, 100}));
    EXPECT_EQ(fixture.Stored(0), nullptr);
    EXPECT_EQ(table.DeletedCount(), 0);
    table.OnProgress = nullptr;
}

// A state set by hand takes the record out of the indexes that do not list
// it; the checkpoint then frees it from the store and every index alike.
TEST_F(CheckPointTest, PurgesARecordMarkedDeletedByHandFromEveryIndex)
{
    ASSERT_TRUE(fixture.Go(4));
    table.SetVersionStatus(0, db::usDeleted);
    EXPECT_EQ(fixture.Keys(), (std::vector<int>{1}));
    table.CheckPoint(false, false);
    EXPECT_EQ(table.Indexes()->RowOrderIndex()->Count(), 1);
    EXPECT_EQ(fixture.Keys(), (std::vector<int>{1}));
    fixture.ExpectNameIndexInStep();
    fixture.ExpectIndexesEqualRebuilds();
}

// What an index holds does not depend on whether it was kept up or rebuilt:
// indexes that list records by update state follow the states a checkpoint
// sets.
TEST_F(CheckPointTest, IndexesByUpdateStateFollowTheCheckPoint)
{
    TqelIndexes& indexes = *table.Indexes();
    auto add = [&](const char* name, db::TUpdateStatusSet states) {
        TqelIndex* index = indexes.AddIndex(std::make_unique<TqelIndex>(indexes.RowOrderIndex(), name, &table,
                                                                        "Name", TqelMemTableCompareOptions{},
                                                                        mtitSorted));
        index->SetUpdateStatus(states);
        index->Rebuild();
        return index;
    };
    TqelIndex* changed = add("Changed", {db::usModified, db::usInserted});
    TqelIndex* deleted = add("Deleted", {db::usDeleted});
    TqelIndex* inserted = add("Inserted", {db::usInserted});
    EXPECT_EQ(changed->Count(), 2);
    EXPECT_EQ(deleted->Count(), 2);
    table.CheckPoint(false, false);
    EXPECT_EQ(changed->Count(), 0);
    EXPECT_EQ(deleted->Count(), 0);
    fixture.ExpectIndexesEqualRebuilds();
    table.CheckPoint(false, true);
    EXPECT_EQ(inserted->Count(), 2);
    fixture.ExpectIndexesEqualRebuilds();
}

// A record stands for itself: checkpointing one record moves it between the
// indexes by update state as the whole checkpoint does.
TEST_F(CheckPointTest, CheckPointRecordKeepsTheIndexesInStep)
{
    TqelIndexes& indexes = *table.Indexes();
    TqelIndex* changed = indexes.AddIndex(std::make_unique<TqelIndex>(indexes.RowOrderIndex(), "Changed", &table,
                                                                      "Name", TqelMemTableCompareOptions{},
                                                                      mtitSorted));
    changed->SetUpdateStatus({db::usInserted});
    changed->Rebuild();
    ASSERT_EQ(changed->Count(), 2);
    EXPECT_EQ(table.CheckPointRecord(fixture.Stored(1)->RecordID, false, false), db::usUnmodified);
    EXPECT_EQ(changed->Count(), 1);
    EXPECT_EQ(table.CheckPointRecord(fixture.Stored(2)->RecordID, false, false), db::usDeleted);
    EXPECT_EQ(fixture.Stored(2), nullptr);
    fixture.ExpectIndexesEqualRebuilds();
}

} // namespace
} // namespace lark::engine::test
