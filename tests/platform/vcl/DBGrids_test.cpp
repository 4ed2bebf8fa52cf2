#include "platform/vcl/DBGrids.h"

#include "platform/vcl/Forms.h"

#include "MemoryDataSet.h"
#include "TestSupport.h"

#include <QAbstractItemModelTester>
#include <QComboBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <memory>

namespace lark::vcl {
namespace {

using test::TMemoryDataSet;

class DBGridTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        form = std::make_unique<TForm>(nullptr);
        form->SetBounds(0, 0, 500, 300);
        dataset = new TMemoryDataSet(form.get(), {{"HideShow", 10}, {"Desc", 50}});
        source = new db::TDataSource(form.get());
        source->SetDataSet(dataset);
        grid = new TDBGrid(form.get());
        grid->SetParent(form.get());
        grid->SetAlign(alClient);
        TColumn* show = grid->Columns()->Add();
        show->SetFieldName("HideShow");
        show->Title()->SetCaption("Show");
        show->SetPickList({"Hide", "Show"});
        TColumn* desc = grid->Columns()->Add();
        desc->SetFieldName("Desc");
        desc->Title()->SetCaption("Description");
        grid->SetDataSource(source);
    }

    void Open(const std::vector<TMemoryDataSet::Row>& rows = {})
    {
        for (const auto& row : rows)
            dataset->AddRow(row);
        dataset->Open();
        form->Show();
        grid->View()->setFocus();
        ASSERT_TRUE(test::WaitFor([&] { return grid->View()->hasFocus(); }));
    }

    QAbstractItemModel* Model() const { return grid->View()->model(); }
    QString Cell(int row, int column) const { return Model()->index(row, column).data().toString(); }
    QString Indicator(int row) const { return Model()->headerData(row, Qt::Vertical, Qt::DisplayRole).toString(); }
    void Key(Qt::Key key, Qt::KeyboardModifiers mods = Qt::NoModifier) { QTest::keyClick(grid->View(), key, mods); }
    // Types as a user does: into the grid, then into the editor it opens.
    void Type(const QString& text)
    {
        for (const QChar c : text) {
            QWidget* target = grid->InplaceEditor() ? QApplication::focusWidget() : grid->View();
            QTest::keyClicks(target, QString(c));
        }
    }
    // Enter in an editor commits on the next turn of the event loop.
    void EnterInEditor()
    {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        test::WaitFor([&] { return grid->InplaceEditor() == nullptr; });
    }
    std::string Value(int record, int field) const
    {
        return dataset->Rows().at(static_cast<std::size_t>(record)).at(static_cast<std::size_t>(field)).value_or("<null>");
    }

    std::unique_ptr<TForm> form;
    TMemoryDataSet* dataset = nullptr;
    db::TDataSource* source = nullptr;
    TDBGrid* grid = nullptr;
};

TEST_F(DBGridTest, ShowsColumnTitlesAndNoRowsForAnEmptyDataset)
{
    Open();
    EXPECT_EQ(Model()->columnCount(), 2);
    EXPECT_EQ(Model()->headerData(0, Qt::Horizontal).toString(), "Show");
    EXPECT_EQ(Model()->headerData(1, Qt::Horizontal).toString(), "Description");
    EXPECT_EQ(Model()->rowCount(), 0);
}

TEST_F(DBGridTest, ShowsRecordsAndMarksTheCurrentRow)
{
    Open({{"Show", "first"}, {"Hide", "second"}, {std::nullopt, "third"}});
    ASSERT_EQ(Model()->rowCount(), 3);
    EXPECT_EQ(Cell(0, 0), "Show");
    EXPECT_EQ(Cell(1, 1), "second");
    EXPECT_EQ(Cell(2, 0), "");
    EXPECT_EQ(Indicator(0), "\u25B6");
    EXPECT_EQ(Indicator(1), "");

    Key(Qt::Key_Down);
    EXPECT_EQ(dataset->RecNo(), 2);
    EXPECT_EQ(Indicator(1), "\u25B6");
    EXPECT_EQ(grid->View()->currentIndex().row(), 1);
    Key(Qt::Key_End, Qt::ControlModifier);
    EXPECT_EQ(dataset->RecNo(), 3);
    Key(Qt::Key_Home, Qt::ControlModifier);
    EXPECT_EQ(dataset->RecNo(), 1);
}

TEST_F(DBGridTest, ClickingARowMovesTheDataset)
{
    Open({{"Show", "a"}, {"Hide", "b"}, {"Show", "c"}});
    const QRect cell = grid->View()->visualRect(Model()->index(2, 1));
    QTest::mouseClick(grid->View()->viewport(), Qt::LeftButton, {}, cell.center());
    EXPECT_EQ(dataset->RecNo(), 3);
    EXPECT_EQ(grid->SelectedIndex(), 1);
}

TEST_F(DBGridTest, PickListColumnEditsThroughADropDownThatStillTakesOtherText)
{
    Open();
    Key(Qt::Key_Insert);
    ASSERT_EQ(dataset->State(), db::dsInsert);
    EXPECT_EQ(Indicator(0), "*");
    Key(Qt::Key_F2);
    auto* combo = qobject_cast<QComboBox*>(grid->InplaceEditor());
    ASSERT_NE(combo, nullptr);
    ASSERT_EQ(combo->count(), 2);
    EXPECT_EQ(combo->itemText(0), "Hide");
    EXPECT_EQ(combo->itemText(1), "Show");
    EXPECT_TRUE(combo->isEditable());
    EXPECT_EQ(combo->lineEdit()->maxLength(), 10);

    combo->lineEdit()->selectAll();
    Type("Maybe");
    EnterInEditor();
    ASSERT_EQ(dataset->Rows().size(), 1u);
    EXPECT_EQ(Value(0, 0), "Maybe");
    EXPECT_EQ(Cell(0, 0), "Maybe");
}

TEST_F(DBGridTest, ChoosingFromThePickListWritesTheChoice)
{
    Open();
    Key(Qt::Key_Insert);
    Key(Qt::Key_F2);
    auto* combo = qobject_cast<QComboBox*>(grid->InplaceEditor());
    ASSERT_NE(combo, nullptr);
    combo->setCurrentIndex(1);
    Key(Qt::Key_Tab); // leaves the cell: the choice is written
    EXPECT_EQ(grid->SelectedIndex(), 1);
    EXPECT_EQ(dataset->FieldByName("HideShow")->AsString(), "Show");
    Key(Qt::Key_Return);
    EXPECT_EQ(Value(0, 0), "Show");
}

TEST_F(DBGridTest, TypingStartsEditingAndEnterPosts)
{
    Open({{"Show", "old"}});
    grid->SetSelectedIndex(1);
    Type("new text");
    EXPECT_EQ(dataset->State(), db::dsEdit);
    EXPECT_EQ(Indicator(0), "I");
    auto* line = qobject_cast<QLineEdit*>(grid->InplaceEditor());
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->maxLength(), 50);
    EXPECT_EQ(line->text(), "new text") << "typing replaces the old value";
    EnterInEditor();
    EXPECT_EQ(Value(0, 1), "new text");
    EXPECT_EQ(dataset->Rows().size(), 1u);
    EXPECT_EQ(Indicator(0), "\u25B6");
}

TEST_F(DBGridTest, EditorsTakeNoMoreThanTheFieldSize)
{
    Open({{"Show", "d"}});
    grid->SetSelectedIndex(1);
    Type(QString(60, 'x'));
    EnterInEditor();
    EXPECT_EQ(Value(0, 1), std::string(50, 'x'));
}

TEST_F(DBGridTest, EscapeCancelsTheRecordsChanges)
{
    Open({{"Show", "keep"}});
    grid->SetSelectedIndex(1);
    Type("drop");
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    EXPECT_EQ(dataset->State(), db::dsBrowse);
    EXPECT_EQ(Value(0, 1), "keep");
    EXPECT_EQ(Cell(0, 1), "keep");
    EXPECT_EQ(grid->InplaceEditor(), nullptr);
}

TEST_F(DBGridTest, LeavingTheRowPostsPendingText)
{
    Open({{"Show", "a"}, {"Hide", "b"}});
    grid->SetSelectedIndex(1);
    Type("changed");
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
    EXPECT_EQ(dataset->State(), db::dsBrowse);
    EXPECT_EQ(Value(0, 1), "changed");
    EXPECT_EQ(dataset->RecNo(), 2);
}

TEST_F(DBGridTest, DownPastTheLastRowAppendsAndUpDropsAnUntouchedAppend)
{
    Open({{"Show", "only"}});
    Key(Qt::Key_Down);
    EXPECT_EQ(dataset->State(), db::dsInsert);
    EXPECT_EQ(Model()->rowCount(), 2);
    EXPECT_EQ(Indicator(1), "*");
    Key(Qt::Key_Down); // an untouched new row is not left for another
    EXPECT_EQ(Model()->rowCount(), 2);
    Key(Qt::Key_Up);
    EXPECT_EQ(dataset->State(), db::dsBrowse);
    EXPECT_EQ(Model()->rowCount(), 1);
    EXPECT_EQ(dataset->Rows().size(), 1u);
}

TEST_F(DBGridTest, CtrlDeleteAsksFirst)
{
    Open({{"Show", "a"}, {"Hide", "b"}});
    {
        test::MessageBoxAnswer cancel("Cancel");
        Key(Qt::Key_Delete, Qt::ControlModifier);
        EXPECT_TRUE(cancel.Answered());
        EXPECT_EQ(cancel.Text(), "Delete record?");
    }
    EXPECT_EQ(dataset->Rows().size(), 2u);
    {
        test::MessageBoxAnswer ok("OK");
        Key(Qt::Key_Delete, Qt::ControlModifier);
        EXPECT_TRUE(ok.Answered());
    }
    ASSERT_EQ(dataset->Rows().size(), 1u);
    EXPECT_EQ(Value(0, 1), "b");
    EXPECT_EQ(Model()->rowCount(), 1);
}

TEST_F(DBGridTest, AnErrorDuringPostIsReportedAndTheGridGoesOn)
{
    Open({{"Show", "a"}});
    test::CapturedErrors errors;
    dataset->FailNextPost("Key violation.");
    grid->SetSelectedIndex(1);
    Type("z");
    EnterInEditor();
    ASSERT_EQ(errors.Messages().size(), 1u);
    EXPECT_EQ(errors.Messages()[0], "Key violation.");
    EXPECT_EQ(dataset->State(), db::dsEdit) << "the record stays in edit mode";
    Key(Qt::Key_Return); // the second post succeeds
    EXPECT_EQ(dataset->State(), db::dsBrowse);
    EXPECT_EQ(Value(0, 1), "z");
}

TEST_F(DBGridTest, ReadOnlyGridNeitherEditsNorInserts)
{
    Open({{"Show", "a"}});
    grid->SetReadOnly(true);
    Type("x");
    Key(Qt::Key_Insert);
    Key(Qt::Key_Down);
    EXPECT_EQ(dataset->State(), db::dsBrowse);
    EXPECT_EQ(grid->InplaceEditor(), nullptr);
    EXPECT_EQ(dataset->Rows().size(), 1u);
}

TEST_F(DBGridTest, ModelStaysConsistentThroughEditsAndMoves)
{
    QAbstractItemModelTester tester(Model(), QAbstractItemModelTester::FailureReportingMode::Warning);
    Open({{"Show", "a"}, {"Hide", "b"}, {"Show", "c"}});
    Key(Qt::Key_Down);
    Key(Qt::Key_Insert);
    grid->SetSelectedIndex(1);
    Type("new");
    Key(Qt::Key_Down);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    {
        test::MessageBoxAnswer ok("OK");
        Key(Qt::Key_Delete, Qt::ControlModifier);
    }
    dataset->Close();
    EXPECT_EQ(Model()->rowCount(), 0);
    dataset->Open();
    EXPECT_EQ(Model()->rowCount(), 3);
    EXPECT_EQ(Value(1, 1), "new") << "inserted before the second record, posted by leaving the row";
    EXPECT_EQ(Value(2, 1), "c") << "the record after it was the one deleted";
}

TEST_F(DBGridTest, OutlivingItsParentsWidgetIsSafe)
{
    Open({{"Show", "a"}});
    auto* panel = new TWinControl(form.get(), new QWidget);
    panel->SetParent(form.get());
    grid->SetParent(panel);
    delete panel; // takes the grid's view with it; the grid stays, owned by the form
    EXPECT_EQ(grid->View(), nullptr);
    dataset->AddRow({"Hide", "b"});
    dataset->Next();
    dataset->Close();
    grid->SetSelectedIndex(1);
    EXPECT_FALSE(grid->EditorMode());
}

TEST_F(DBGridTest, WithoutPersistentColumnsShowsEveryVisibleField)
{
    grid->Columns()->Clear();
    Open({{"Show", "a"}});
    ASSERT_EQ(Model()->columnCount(), 2);
    EXPECT_EQ(Model()->headerData(0, Qt::Horizontal).toString(), "HideShow");
    EXPECT_EQ(Model()->headerData(1, Qt::Horizontal).toString(), "Desc");
}

} // namespace
} // namespace lark::vcl
