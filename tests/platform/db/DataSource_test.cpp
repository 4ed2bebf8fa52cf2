/*
 * Tests how a data source passes dataset events on to its data links, using a VectorDataSet with
 * an integer Id field and a ten-character Name field. RecordingLink turns each link callback into
 * a log entry, so tests can compare the exact order of notifications. It also acts as a bound
 * control through pendingName and focused. The fixture connects dataset, source and link in SetUp
 * before anything opens, and Fill loads rows and then clears the log, so each test sees only its
 * own notifications. Later tests cover buffer windows, enabling, dataset destruction, circular
 * master links and a master link's field tracking.
 */
#include "platform/db/DB.h"
#include "tests/platform/db/VectorDataSet.h"

#include <gtest/gtest.h>

#include <optional>

namespace lark::db {
namespace {

using testing::VectorDataSet;

// Logs every notification a link receives.
class RecordingLink : public TDataLink {
public:
    std::vector<std::string> log;
    std::optional<std::string> pendingName; // text a control holds, written on UpdateData
    TField* focused = nullptr;

    // Reads the Id of each buffered row by making that row the active record in turn, then
    // restores the original active record so the caller keeps its place.
    std::vector<int> RowIds()
    {
        std::vector<int> ids;
        const int active = ActiveRecord();
        for (int row = 0; row < RecordCount(); ++row) {
            SetActiveRecord(row);
            ids.push_back(DataSet()->FieldByName("Id")->AsInteger());
        }
        SetActiveRecord(active);
        return ids;
    }

protected:
    void ActiveChanged() override { log.push_back(Active() ? "active" : "inactive"); }
    void EditingChanged() override { log.push_back(Editing() ? "editing" : "not editing"); }
    void DataSetChanged() override { log.push_back("changed"); }
    void DataSetScrolled(int distance) override { log.push_back("scrolled " + std::to_string(distance)); }
    // A null field means the whole record changed, and is logged as "record -".
    void RecordChanged(TField* field) override { log.push_back("record " + (field ? field->FieldName() : "-")); }
    void CheckBrowseMode() override { log.push_back("check browse"); }
    // Keeps the field the dataset asks to focus, so a test can check which control an error
    // pointed at.
    void FocusControl(TField** field) override { focused = *field; }
    void UpdateData() override
    {
        log.push_back("update data");
        // Writes the pending text into Name as a control would, then clears it so a second
        // UpdateData writes nothing.
        if (pendingName) {
            DataSet()->FieldByName("Name")->SetAsString(*pendingName);
            pendingName.reset();
        }
    }
};

class DataSourceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        data.FieldDefs().Add("Id", ftInteger);
        data.FieldDefs().Add("Name", ftString, 10);
        // The wiring happens before any Open, so the link's first notification is "active".
        source.SetDataSet(&data);
        link.SetDataSource(&source);
    }
    // Opens the dataset, appends count rows with Id 1 to count and Name "n1", "n2" and so on, then
    // returns to the first row; clearing the log afterwards hides the notifications this setup
    // caused.
    void Fill(int count)
    {
        data.Open();
        for (int i = 1; i <= count; ++i)
            data.AppendRecord({rtl::Variant(i), rtl::Variant("n" + std::to_string(i))});
        data.First();
        link.log.clear();
    }

    VectorDataSet data;
    TDataSource source;
    RecordingLink link;
};

TEST_F(DataSourceTest, LinkHearsEditingInTheDocumentedOrder)
{
    data.Open();
    EXPECT_EQ(link.log.front(), "active");
    data.AppendRecord({rtl::Variant(1), rtl::Variant("a")});
    link.log.clear();
    data.Edit();
    data.FieldByName("Name")->SetAsString("b");
    data.Post();
    // Edit logs "check browse", "editing" and "record -", and setting Name adds "record Name";
    // Post then asks the link for its data before leaving edit mode and reporting the change.
    EXPECT_EQ(link.log, (std::vector<std::string>{"check browse", "editing", "record -", "record Name", "update data",
                                                  "check browse", "not editing", "changed"}));
    link.log.clear();
    data.Close();
    EXPECT_EQ(link.log, (std::vector<std::string>{"inactive"}));
}

TEST_F(DataSourceTest, ControlEditsReachTheRecordWhenPosting)
{
    Fill(2);
    EXPECT_TRUE(link.Edit()); // AutoEdit starts editing
    EXPECT_EQ(data.State(), dsEdit);
    link.pendingName = "typed";
    // The post calls UpdateData, which stores "typed" in row 1; Prior goes back to read it.
    data.Next(); // leaving the record posts what the control holds
    data.Prior();
    EXPECT_EQ(data.FieldByName("Name")->AsString(), "typed");
    source.SetAutoEdit(false);
    EXPECT_FALSE(link.Edit());
    EXPECT_EQ(data.State(), dsBrowse);
}

TEST_F(DataSourceTest, RequiredFieldErrorFocusesItsControl)
{
    data.FieldDefs().Items(1)->SetRequired(true);
    Fill(0);
    // Name is required and the inserted row leaves it empty, so Post fails and the link is asked
    // to focus Name.
    data.Insert();
    EXPECT_THROW(data.Post(), EDatabaseError);
    EXPECT_EQ(link.focused, data.FieldByName("Name"));
}

TEST_F(DataSourceTest, ScrollingMovesTheLinksRowsWithTheRecords)
{
    link.SetBufferCount(3);
    Fill(10);
    EXPECT_EQ(link.RowIds(), (std::vector<int>{1, 2, 3}));
    // The window shows rows 1 to 3 with row 0 active. The first two Nexts only move the active row
    // (scrolled 0, active 0 to 2). The next two shift the window by one each time, to 2..4 and
    // then 3..5, leaving active row 2.
    for (int i = 0; i < 4; ++i)
        data.Next();
    std::vector<std::string> scrolls;
    for (const std::string& entry : link.log)
        if (entry.starts_with("scrolled"))
            scrolls.push_back(entry);
    EXPECT_EQ(scrolls, (std::vector<std::string>{"scrolled 0", "scrolled 0", "scrolled 1", "scrolled 1"}));
    EXPECT_EQ(link.RowIds(), (std::vector<int>{3, 4, 5}));
    EXPECT_EQ(link.ActiveRecord(), 2);
    // Three back from record 5 is record 2, which lies above the window top of 3, so the window
    // starts at 2 and the active row becomes 0.
    data.MoveBy(-3); // record 2, above the rows
    EXPECT_EQ(link.RowIds(), (std::vector<int>{2, 3, 4}));
    EXPECT_EQ(link.ActiveRecord(), 0);
    data.Last();
    EXPECT_EQ(link.RowIds(), (std::vector<int>{8, 9, 10}));
    // Jumping to the end is reported as a whole change, not as a scroll.
    EXPECT_EQ(link.log.back(), "changed");
}

TEST_F(DataSourceTest, DatasetKeepsAsManyBuffersAsItsLargestLinkShows)
{
    link.SetBufferCount(2);
    Fill(10);
    RecordingLink tall;
    tall.SetBufferCount(5);
    tall.SetDataSource(&source);
    // The dataset sizes its buffers to its largest attached link, here 5, while each link sees
    // only as many rows as its own buffer count.
    EXPECT_EQ(data.BufferCount(), 5);
    EXPECT_EQ(tall.RecordCount(), 5);
    EXPECT_EQ(link.RecordCount(), 2);
    data.MoveBy(7); // record 8
    // Detaching the taller link shrinks the buffers back to 2 without leaving record 8, which
    // becomes the last of link's two rows.
    tall.SetDataSource(nullptr);
    EXPECT_EQ(data.BufferCount(), 2);
    EXPECT_EQ(data.FieldByName("Id")->AsInteger(), 8);
    EXPECT_EQ(link.RowIds(), (std::vector<int>{7, 8}));
    EXPECT_EQ(data.allocatedBuffers, 3);
}

TEST_F(DataSourceTest, StateFollowsTheDatasetWhileEnabled)
{
    std::vector<TDataSetState> states;
    source.OnStateChange = [&](TDataSource& s) { states.push_back(s.State()); };
    int dataChanges = 0;
    source.OnDataChange = [&](TDataSource&, TField*) { ++dataChanges; };
    Fill(1);
    data.Edit();
    data.Cancel();
    // Fill's Open gives dsBrowse, then Edit gives dsEdit and Cancel gives dsBrowse.
    EXPECT_EQ(states, (std::vector<TDataSetState>{dsBrowse, dsEdit, dsBrowse}));
    EXPECT_GT(dataChanges, 0);
    // Disabling the source reports dsInactive and hides the dataset from links, even though the
    // dataset stays open; enabling it again reactivates the link.
    source.SetEnabled(false);
    EXPECT_EQ(source.State(), dsInactive);
    EXPECT_FALSE(link.Active());
    EXPECT_EQ(link.DataSet(), nullptr);
    source.SetEnabled(true);
    EXPECT_TRUE(link.Active());
}

TEST_F(DataSourceTest, DestroyedDatasetLeavesTheSourceEmpty)
{
    auto other = std::make_unique<VectorDataSet>();
    other->FieldDefs().Add("Id", ftInteger);
    other->Open();
    source.SetDataSet(other.get());
    EXPECT_TRUE(link.Active());
    // Destroying the dataset clears the source's pointer and deactivates its links.
    other.reset();
    EXPECT_EQ(source.DataSet(), nullptr);
    EXPECT_FALSE(link.Active());
}

// A dataset whose records follow a master data source.
class DetailDataSet : public VectorDataSet {
public:
    TDataSource* master = nullptr;
    // Reports master as the source this dataset follows; the circular-link check and IsLinkedTo
    // walk through it.
    TDataSource* GetDataSource() override { return master; }
};

TEST(DataSourceLinks, CircularLinksAreRefusedAndDetailsAreLinked)
{
    DetailDataSet looped;
    TDataSource loop;
    looped.master = &loop;
    try {
        // looped already follows loop, so letting loop show looped would close a cycle; the
        // assignment is refused and the source stays empty.
        loop.SetDataSet(&looped);
        FAIL();
    } catch (const EDatabaseError& error) {
        EXPECT_EQ(error.Message(), "Circular datalinks are not allowed");
    }
    EXPECT_EQ(loop.DataSet(), nullptr);

    VectorDataSet master;
    DetailDataSet detail;
    TDataSource masterSource;
    TDataSource detailSource;
    masterSource.SetDataSet(&master);
    detailSource.SetDataSet(&detail);
    detail.master = &masterSource;
    // detail follows masterSource, which shows master, so master counts as linked to detailSource;
    // detail does not count as linked back to masterSource.
    EXPECT_TRUE(detail.IsLinkedTo(&detailSource));
    EXPECT_TRUE(master.IsLinkedTo(&detailSource)); // through the detail's master
    EXPECT_FALSE(detail.IsLinkedTo(&masterSource));
    EXPECT_TRUE(detailSource.IsLinkedTo(&master));
}

TEST_F(DataSourceTest, MasterLinkFollowsScrollsAndLinkingFieldsOnly)
{
    Fill(3);
    VectorDataSet detail;
    detail.FieldDefs().Add("MasterId", ftInteger);
    detail.Open();
    TMasterDataLink masterLink(&detail);
    int changes = 0;
    int disables = 0;
    masterLink.OnMasterChange = [&] { ++changes; };
    masterLink.OnMasterDisable = [&] { ++disables; };
    masterLink.SetDataSource(&source);
    // Resolves the name to the master dataset's field, as the next checks confirm.
    masterLink.SetFieldNames("Id");
    ASSERT_EQ(masterLink.Fields().size(), 1u);
    EXPECT_EQ(masterLink.Fields()[0], data.FieldByName("Id"));
    // The counters are reset here because attaching the link and setting its fields may already
    // have fired them.
    changes = 0;
    disables = 0; // a link without linking fields counts as disabled
    data.Next();
    // One scroll of the master is one change.
    EXPECT_EQ(changes, 1);
    data.Edit();
    const int beforeWrites = changes;
    data.FieldByName("Name")->SetAsString("x");
    // Writing Name, which is not a linking field, reports no change; writing Id does.
    EXPECT_EQ(changes, beforeWrites);
    data.FieldByName("Id")->SetAsInteger(20);
    EXPECT_EQ(changes, beforeWrites + 1);
    data.Cancel();
    data.Close();
    // Closing the master disables the link once.
    EXPECT_EQ(disables, 1);
    data.Open();
    // A name the master dataset does not have is refused.
    EXPECT_THROW(masterLink.SetFieldNames("Nope"), EDatabaseError);
}

} // namespace
} // namespace lark::db
