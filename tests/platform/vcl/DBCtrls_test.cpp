/*
 * Tests a TDBNavigator bound through a TDataSource to an in-memory dataset. For each test the
 * fixture builds a form that owns the dataset, the source and the navigator, with the navigator
 * placed on the form. Open fills rows before it opens the dataset. Enabled turns the buttons'
 * enabled flags into a short string so that one expectation covers every button. Click clicks a
 * button with the mouse. Current reads the Name field of the current record. The tests cover
 * button states, dataset operations, delete confirmation, error reporting, the layout of visible
 * buttons, and a data source that is deleted.
 */
#include "platform/vcl/DBCtrls.h"

#include "platform/vcl/Forms.h"

#include "MemoryDataSet.h"
#include "TestSupport.h"

#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace lark::vcl {
namespace {

using test::TMemoryDataSet;

class DBNavigatorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        form = std::make_unique<TForm>(nullptr);
        dataset = new TMemoryDataSet(form.get(), {{"Name", 20}});
        source = new db::TDataSource(form.get());
        source->SetDataSet(dataset);
        navigator = new TDBNavigator(form.get());
        navigator->SetParent(form.get());
        navigator->SetDataSource(source);
    }

    // Rows are added before Open, so the dataset opens already filled and positioned on the first
    // record.
    void Open(int records)
    {
        for (int i = 0; i < records; ++i)
            dataset->AddRow({"r" + std::to_string(i)});
        dataset->Open();
    }

    // One letter per enabled button (F P N L I D E S C R), '.' when disabled.
    std::string Enabled() const
    {
        // Letters are indexed by the TNavigateBtn value, so the string's positions follow the
        // button enumeration: nbFirst is 0, nbRefresh is 9.
        const char letters[] = "FPNLIDESCR";
        std::string result;
        for (int i = 0; i < kNavigatorButtons; ++i)
            result += navigator->Button(static_cast<TNavigateBtn>(i))->isEnabled() ? letters[i] : '.';
        return result;
    }

    // Clicks through Qt with a real mouse event, so the same signal path runs as for a user.
    void Click(TNavigateBtn button) { QTest::mouseClick(navigator->Button(button), Qt::LeftButton); }
    std::string Current() const { return dataset->FieldByName("Name")->AsString(); }

    std::unique_ptr<TForm> form;
    TMemoryDataSet* dataset = nullptr;
    db::TDataSource* source = nullptr;
    TDBNavigator* navigator = nullptr;
};

TEST_F(DBNavigatorTest, ButtonsFollowTheDatasetsStateAndPosition)
{
    EXPECT_EQ(Enabled(), "..........") << "closed";
    Open(3);
    // On the first record First and Prior are off and Post and Cancel stay off until a record is
    // edited.
    EXPECT_EQ(Enabled(), "..NLIDE..R") << "on the first record";
    Click(nbNext);
    EXPECT_EQ(Enabled(), "FPNLIDE..R") << "in the middle";
    Click(nbLast);
    EXPECT_EQ(Enabled(), "FP..IDE..R") << "past the last record";
    Click(nbEdit);
    // While editing, only navigation to the start, Insert, Delete, Post and Cancel stay on; Edit
    // and Refresh are off.
    EXPECT_EQ(Enabled(), "FP..ID.SC.") << "editing";
    Click(nbCancel);
    dataset->Close();
    EXPECT_EQ(Enabled(), "..........");
}

TEST_F(DBNavigatorTest, ADisabledNavigatorOffersNothing)
{
    Open(2);
    navigator->SetEnabled(false);
    EXPECT_EQ(Enabled(), "..........");
    navigator->SetEnabled(true);
    EXPECT_EQ(Enabled(), "..NLIDE..R");
}

TEST_F(DBNavigatorTest, ButtonsRunTheDatasetOperations)
{
    Open(3);
    Click(nbLast);
    EXPECT_EQ(Current(), "r2");
    Click(nbPrior);
    EXPECT_EQ(Current(), "r1");
    Click(nbFirst);
    EXPECT_EQ(Current(), "r0");
    Click(nbNext);
    EXPECT_EQ(Current(), "r1");

    Click(nbInsert);
    EXPECT_EQ(dataset->State(), db::dsInsert);
    dataset->FieldByName("Name")->SetAsString("new");
    Click(nbPost);
    EXPECT_EQ(dataset->State(), db::dsBrowse);
    ASSERT_EQ(dataset->Rows().size(), 4u);
    EXPECT_EQ(dataset->Rows()[1][0], "new") << "inserted before the current record";

    Click(nbEdit);
    dataset->FieldByName("Name")->SetAsString("changed");
    Click(nbCancel);
    EXPECT_EQ(dataset->Rows()[1][0], "new");

    dataset->AddRow({"added elsewhere"});
    Click(nbRefresh);
    EXPECT_EQ(dataset->RecordCount(), 5);
}

TEST_F(DBNavigatorTest, DeleteAsksUnlessConfirmDeleteIsOff)
{
    Open(2);
    {
        // Answers "Cancel" to any message box shown while this scope is alive and records the
        // box's text.
        test::MessageBoxAnswer no("Cancel");
        Click(nbDelete);
        EXPECT_TRUE(no.Answered());
        EXPECT_EQ(no.Text(), "Delete record?");
    }
    EXPECT_EQ(dataset->Rows().size(), 2u);
    navigator->SetConfirmDelete(false);
    // With confirmation off the current first record r0 is deleted at once, leaving r1.
    Click(nbDelete);
    ASSERT_EQ(dataset->Rows().size(), 1u);
    EXPECT_EQ(dataset->Rows()[0][0], "r1");
}

TEST_F(DBNavigatorTest, AFailedActionIsReportedAndLeavesTheDatasetUsable)
{
    Open(1);
    test::CapturedErrors errors;
    Click(nbEdit);
    // Only the next Post fails, with this message; CapturedErrors collects what the navigator
    // reports.
    dataset->FailNextPost("Record locked.");
    Click(nbPost);
    ASSERT_EQ(errors.Messages(), std::vector<std::string>{"Record locked."});
    EXPECT_EQ(dataset->State(), db::dsEdit);
    // The failed post leaves the record in edit mode, so Post and Cancel stay enabled and Edit
    // stays disabled.
    EXPECT_EQ(Enabled(), "..NLID.SC.");
}

TEST_F(DBNavigatorTest, VisibleButtonsShareTheWidth)
{
    // With four of the ten buttons visible, the 100 px must be shared among them with no gap: each
    // button starts where the one before it ended.
    navigator->SetBounds(0, 0, 100, 20);
    navigator->SetVisibleButtons({nbFirst, nbPrior, nbNext, nbLast});
    int total = 0;
    for (int i = 0; i < kNavigatorButtons; ++i) {
        QToolButton* button = navigator->Button(static_cast<TNavigateBtn>(i));
        if (i < 4) {
            EXPECT_FALSE(button->isHidden());
            EXPECT_EQ(button->geometry().left(), total);
            total += button->width();
        } else {
            EXPECT_TRUE(button->isHidden());
        }
    }
    EXPECT_EQ(total, 100);
}

TEST_F(DBNavigatorTest, ForgetsADestroyedDataSource)
{
    Open(1);
    // Deleting the source must clear the navigator's pointer to it, so the click afterwards has
    // nothing to act on.
    delete source;
    EXPECT_EQ(navigator->DataSource(), nullptr);
    EXPECT_EQ(Enabled(), "..........");
    Click(nbNext); // nothing to act on, nothing to crash
}

} // namespace
} // namespace lark::vcl
