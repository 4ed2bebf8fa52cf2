/*
 * Tests TDBGrid over an in-memory dataset with two string fields, HideShow of 10 bytes and Desc of
 * 50, shown as two persistent columns. The first column has a pick list. The fixture builds the
 * form, dataset, source and grid; Open fills rows, shows the form and waits until the grid's view
 * has focus, because keys go to the focused widget. Type sends characters to the grid until an
 * in-place editor opens and then to that editor, as a user's keystrokes would go. The tests check
 * the item model the view shows, the row indicator in the vertical header, moving by keys and
 * mouse, editing, posting, cancelling, appending, deleting, errors, read-only mode, and what
 * happens when the view is destroyed.
 */
#include "platform/vcl/DBGrids.h"

#include "platform/vcl/Forms.h"

#include "MemoryDataSet.h"
#include "TestSupport.h"

#include <QAbstractItemModelTester>
#include <QComboBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QScrollBar>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <memory>

namespace lark::vcl {
namespace {

using test::TMemoryDataSet;

class DBGridTest : public ::testing::Test {
protected:
    // The 500x300 form with an alClient grid gives the view a fixed size, so a limited number of
    // rows is visible.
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

    // Focus arrives through the event loop after Show, so the test waits for it; later key clicks
    // would go nowhere without it.
    void Open(const std::vector<TMemoryDataSet::Row>& rows = {})
    {
        for (const auto& row : rows)
            dataset->AddRow(row);
        dataset->Open();
        form->Show();
        grid->View()->setFocus();
        ASSERT_TRUE(test::WaitFor([&] { return grid->View()->hasFocus(); }));
    }

    // The model the grid's view shows; its rows are dataset records and its columns are grid
    // columns.
    QAbstractItemModel* Model() const { return grid->View()->model(); }
    QString Cell(int row, int column) const { return Model()->index(row, column).data().toString(); }
    // The vertical header text marks the row's state: one mark for the current record, "*" while
    // inserting and "I" while editing.
    QString Indicator(int row) const { return Model()->headerData(row, Qt::Vertical, Qt::DisplayRole).toString(); }
    void Key(Qt::Key key, Qt::KeyboardModifiers mods = Qt::NoModifier) { QTest::keyClick(grid->View(), key, mods); }
    // Types as a user does: into the grid, then into the editor it opens.
    void Type(const QString& text)
    {
        for (const char32_t c : text.toUcs4()) {
            // The first typed character goes to the view and opens an editor; each later character
            // goes to whatever widget has focus then, which is that editor.
            QWidget* target = grid->InplaceEditor() ? QApplication::focusWidget() : grid->View();
            const QString typed = QString::fromUcs4(&c, 1);
            // Keys by text, so that any character can be typed (keyClicks takes ASCII only).
            QTest::sendKeyEvent(QTest::Press, target, Qt::Key_unknown, typed, Qt::NoModifier);
            QTest::sendKeyEvent(QTest::Release, target, Qt::Key_unknown, typed, Qt::NoModifier);
        }
    }
    // Enter in an editor commits on the next turn of the event loop.
    void EnterInEditor()
    {
        // Return is sent to the editor that has focus, then the test waits until the grid has
        // closed it, since the commit comes on a later turn of the event loop.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        test::WaitFor([&] { return grid->InplaceEditor() == nullptr; });
    }
    // Reads the stored value straight from the dataset's rows, without the grid; a null value
    // shows as "<null>".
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
    // The third record has a null HideShow, which the model shows as an empty cell.
    Open({{"Show", "first"}, {"Hide", "second"}, {std::nullopt, "third"}});
    ASSERT_EQ(Model()->rowCount(), 3);
    EXPECT_EQ(Cell(0, 0), "Show");
    EXPECT_EQ(Cell(1, 1), "second");
    EXPECT_EQ(Cell(2, 0), "");
    EXPECT_EQ(Indicator(0), "\u25B6");
    EXPECT_EQ(Indicator(1), "");

    // RecNo counts from 1, so moving down from the first row gives 2; Ctrl+End and Ctrl+Home go to
    // the last and first records.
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
    // Clicks in the middle of row 2, column 1, which must move the dataset to record 3 and select
    // the second column.
    const QRect cell = grid->View()->visualRect(Model()->index(2, 1));
    QTest::mouseClick(grid->View()->viewport(), Qt::LeftButton, {}, cell.center());
    EXPECT_EQ(dataset->RecNo(), 3);
    EXPECT_EQ(grid->SelectedIndex(), 1);
}

// This dataset numbers no record while one is inserted: the scroll bar then
// stays where it was.
TEST_F(DBGridTest, ScrollBarKeepsItsPlaceWhenNoRowHasARecordNumber)
{
    std::vector<TMemoryDataSet::Row> rows;
    for (int i = 1; i <= 30; ++i)
        rows.push_back({"Show", "record " + std::to_string(i)});
    Open(rows);
    // Only part of the 30 records fit in the view, so the scroll bar is needed. At value 8 the top
    // row shows record 9.
    QScrollBar* bar = grid->View()->verticalScrollBar();
    ASSERT_LT(Model()->rowCount(), 30);
    bar->setValue(8);
    ASSERT_EQ(Cell(0, 1), "record 9");
    // While inserting, this dataset's GetRecNo returns -1, so the grid has no position to scroll
    // to and must leave the bar at 8.
    Key(Qt::Key_Insert);
    ASSERT_EQ(dataset->State(), db::dsInsert);
    EXPECT_EQ(bar->value(), 8);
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

    // The pick-list combo is editable, so text that is not in the list can replace the current
    // text and is still stored.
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
    // The choice is written to the field when focus leaves the cell; Return then posts the
    // inserted record.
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
    // Selects the Desc column; typing into it replaces the old value and puts the dataset in edit
    // mode.
    grid->SetSelectedIndex(1);
    Type("new text");
    EXPECT_EQ(dataset->State(), db::dsEdit);
    EXPECT_EQ(Indicator(0), "I");
    auto* line = qobject_cast<QLineEdit*>(grid->InplaceEditor());
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->text(), "new text") << "typing replaces the old value";
    EnterInEditor();
    EXPECT_EQ(Value(0, 1), "new text");
    EXPECT_EQ(dataset->Rows().size(), 1u);
    EXPECT_EQ(Indicator(0), "\u25B6");
}

// Sizes count bytes of UTF-8: the editors stop where the next character
// would no longer fit, in the plain and in the pick-list editor.
TEST_F(DBGridTest, EditorsTakeNoMoreThanTheFieldSize)
{
    struct Case {
        int column;
        QString typed;
        std::string stored;
    };
    // Column 1 holds 50 bytes, so 60 'x' keep 50. Column 0 holds 10: "grüße" is 7 bytes of UTF-8
    // and 東 adds 3 to make 10, so 京 does not fit. Six 'ä' of 2 bytes each keep five, which is 10
    // bytes.
    const Case cases[] = {{1, QString(60, 'x'), std::string(50, 'x')},
                          {0, QString::fromUtf8("grüße東京"), "grüße東"},
                          {0, QString::fromUtf8("ääääää"), "äääää"}};
    Open({{"Show", "d"}});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        grid->SetSelectedIndex(c.column);
        Type(c.typed);
        EnterInEditor();
        EXPECT_EQ(Value(0, c.column), c.stored);
    }
}

TEST_F(DBGridTest, EscapeCancelsTheRecordsChanges)
{
    Open({{"Show", "keep"}});
    grid->SetSelectedIndex(1);
    Type("drop");
    // Escape goes to the open editor and must cancel the whole record, so the stored value and the
    // cell both stay "keep".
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
    // Down is sent to the editor; leaving the row posts the typed text before the dataset moves to
    // record 2.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
    EXPECT_EQ(dataset->State(), db::dsBrowse);
    EXPECT_EQ(Value(0, 1), "changed");
    EXPECT_EQ(dataset->RecNo(), 2);
}

TEST_F(DBGridTest, DownPastTheLastRowAppendsAndLeavingDropsAnUntouchedAppend)
{
    Open({{"Show", "only"}});
    // Runs twice, once leaving by Down and once by Up. Each time Down on the last row appends a
    // blank record, and leaving it without typing drops it again.
    for (Qt::Key leave : {Qt::Key_Down, Qt::Key_Up}) {
        Key(Qt::Key_Down);
        EXPECT_EQ(dataset->State(), db::dsInsert);
        EXPECT_EQ(Model()->rowCount(), 2);
        EXPECT_EQ(Indicator(1), "*");
        Key(leave);
        EXPECT_EQ(dataset->State(), db::dsBrowse);
        EXPECT_EQ(Model()->rowCount(), 1);
        EXPECT_EQ(dataset->Rows().size(), 1u);
    }
}

TEST_F(DBGridTest, CtrlDeleteAsksFirst)
{
    Open({{"Show", "a"}, {"Hide", "b"}});
    {
        test::MessageBoxAnswer cancel("Cancel");
        // Ctrl+Delete asks first; "Cancel" keeps both records and "OK" deletes the current first
        // one, leaving "b".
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
    // Only the next post fails, so the error is reported once and the record stays in edit mode.
    // The Return that follows posts again and succeeds.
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
    // In read-only mode typing, Insert and Down past the last row must each do nothing.
    Type("x");
    Key(Qt::Key_Insert);
    Key(Qt::Key_Down);
    EXPECT_EQ(dataset->State(), db::dsBrowse);
    EXPECT_EQ(grid->InplaceEditor(), nullptr);
    EXPECT_EQ(dataset->Rows().size(), 1u);
}

TEST_F(DBGridTest, ModelStaysConsistentThroughEditsAndMoves)
{
    // Watches the model through every following change and reports any broken model rule as a Qt
    // warning.
    QAbstractItemModelTester tester(Model(), QAbstractItemModelTester::FailureReportingMode::Warning);
    Open({{"Show", "a"}, {"Hide", "b"}, {"Show", "c"}});
    // Moves to "b" and inserts before it. The typed "new" is posted by leaving the row with Down.
    // Escape and Ctrl+Delete then delete the record after it, which was "b", leaving a, new, c.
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
    // A plain control wrapping a new QWidget, so the grid's view can be put inside a widget the
    // test destroys.
    auto* panel = new TWinControl(form.get(), new QWidget);
    panel->SetParent(form.get());
    grid->SetParent(panel);
    // The view went with the panel's widget. The dataset changes and selection calls that follow
    // must not touch it.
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
    // With no persistent columns, the grid shows one column per field, titled with the field
    // names.
    grid->Columns()->Clear();
    Open({{"Show", "a"}});
    ASSERT_EQ(Model()->columnCount(), 2);
    EXPECT_EQ(Model()->headerData(0, Qt::Horizontal).toString(), "HideShow");
    EXPECT_EQ(Model()->headerData(1, Qt::Horizontal).toString(), "Desc");
}

} // namespace
} // namespace lark::vcl
