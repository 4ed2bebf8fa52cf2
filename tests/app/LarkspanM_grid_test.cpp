// End-to-end tests of the window's grid as a user meets it: text limits in
// UTF-8, typing over cells, new rows, keyboard focus, column widths.

#include "WindowTest.h"

#include "platform/vcl/Themes.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTableView>
#include <QWheelEvent>
#include <QtTest/QtTest>

using namespace lark;

namespace {

const char* const kShow = "qelMemTable1HideShow";
const char* const kDesc = "qelMemTable1Desc";

QLineEdit* LineOf(QWidget* editor)
{
    if (auto* combo = qobject_cast<QComboBox*>(editor))
        return combo->lineEdit();
    return qobject_cast<QLineEdit*>(editor);
}

} // namespace

class LarkspanGridTest : public app::test::WindowTest {
    Q_OBJECT

    std::string Stored(const char* field) const { return Field(field)->AsString(); }
    QLineEdit* Editor() const { return LineOf(form->DBGrid1->InplaceEditor()); }
    void Press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QTest::keyClick(FocusedWidget(), key, modifiers);
    }
    void AppendRecords(int count)
    {
        for (int i = 1; i <= count; ++i) {
            form->qelMemTable1->Append();
            Field(kShow)->SetAsString(i % 2 ? "Show" : "Hide");
            Field(kDesc)->SetAsString("record " + std::to_string(i));
            form->qelMemTable1->Post();
        }
    }
    // One notch of the mouse wheel over the rows; positive turns away from the user.
    void Wheel(int notches)
    {
        QWidget* viewport = form->DBGrid1->View()->viewport();
        const QPoint at = viewport->rect().center();
        QWheelEvent wheel(at, viewport->mapToGlobal(at), QPoint(), QPoint(0, 120 * notches), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(viewport, &wheel);
    }
    // The record numbers of the top row and of the current record.
    int TopRecord() const { return Cell(0, 1).mid(7).toInt(); }
    int CurrentRecord() const { return QString::fromStdString(Stored(kDesc)).mid(7).toInt(); }
    // Clicks the description of the row that shows `record`.
    void ClickRecord(int record)
    {
        QTableView* view = form->DBGrid1->View();
        for (int row = 0; row < GridModel()->rowCount(); ++row) {
            if (Cell(row, 1) == QString("record %1").arg(record)) {
                const QRect cell = view->visualRect(GridModel()->index(row, 1));
                QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, cell.center());
                return;
            }
        }
        QFAIL(qPrintable(QString("record %1 is not in view").arg(record)));
    }

private slots:
    // What the editor shows is what the field stores: typing and pasting stop
    // where the text's UTF-8 form would no longer fit the field's size.
    void editorsStopWhereTheUtf8FormNoLongerFits_data()
    {
        QTest::addColumn<int>("column");
        QTest::addColumn<bool>("paste");
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("kept");
        const QString sentence = "äußerst größere übungsräume für bürgerbüros öffnen";
        const QString sentenceKept = "äußerst größere übungsräume für bürgerbür";
        QTest::newRow("typed umlauts") << 1 << false << sentence << sentenceKept;
        QTest::newRow("pasted umlauts") << 1 << true << sentence << sentenceKept;
        QTest::newRow("typed CJK in the pick list") << 0 << false << "grüße東京" << "grüße東";
        QTest::newRow("pasted CJK in the pick list") << 0 << true << "grüße東京" << "grüße東";
        QTest::newRow("pasted emoji is not split") << 0 << true << "Show 🌼🌼" << "Show 🌼";
        QTest::newRow("ASCII to the byte") << 1 << false << QString(55, 'e') << QString(50, 'e');
    }

    void editorsStopWhereTheUtf8FormNoLongerFits()
    {
        QFETCH(int, column);
        QFETCH(bool, paste);
        QFETCH(QString, input);
        QFETCH(QString, kept);
        Click(vcl::nbInsert);
        form->DBGrid1->SetSelectedIndex(column);
        if (paste) {
            QTest::keyClick(form->DBGrid1->View(), Qt::Key_F2);
            QVERIFY(Editor());
            QApplication::clipboard()->setText(input);
            Press(Qt::Key_V, Qt::ControlModifier);
        } else {
            TypeInGrid(input);
        }
        QVERIFY(Editor());
        QCOMPARE(Editor()->text(), kept);
        Press(Qt::Key_Return);
        QTRY_COMPARE(form->qelMemTable1->State(), db::dsBrowse);
        QCOMPARE(QString::fromStdString(Stored(column == 0 ? kShow : kDesc)), kept);
        QCOMPARE(Cell(0, column), kept);
    }

    void typingInTheMiddleOfAFullTextChangesNothing()
    {
        AddRecord("Show", QString(48, 'x'));
        form->DBGrid1->SetSelectedIndex(1);
        QTest::keyClick(form->DBGrid1->View(), Qt::Key_F2);
        Editor()->setCursorPosition(10);
        TypeInGrid("ä!ö"); // ä takes the last two bytes
        QCOMPARE(Editor()->text(), QString(10, 'x') + "ä" + QString(38, 'x'));
    }

    // Typing over a selected cell replaces its text, in every column.
    void typingOverACellReplacesItsText_data()
    {
        QTest::addColumn<int>("column");
        QTest::newRow("pick list") << 0;
        QTest::newRow("plain text") << 1;
    }

    void typingOverACellReplacesItsText()
    {
        QFETCH(int, column);
        AddRecord("Show", "Described");
        form->DBGrid1->SetSelectedIndex(column);
        TypeInGrid("Hide");
        Press(Qt::Key_Return);
        QTRY_COMPARE(form->qelMemTable1->State(), db::dsBrowse);
        QCOMPARE(Stored(column == 0 ? kShow : kDesc), std::string("Hide"));
    }

    // An untouched inserted row is discarded whichever way it is left.
    void anUntouchedInsertedRowIsNeverPosted_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<bool>("openEditor");
        QTest::newRow("Enter") << int(Qt::Key_Return) << false;
        QTest::newRow("Enter in an opened editor") << int(Qt::Key_Return) << true;
        QTest::newRow("Down") << int(Qt::Key_Down) << false;
        QTest::newRow("Up") << int(Qt::Key_Up) << false;
        QTest::newRow("Escape") << int(Qt::Key_Escape) << false;
        QTest::newRow("Tab off the row") << int(Qt::Key_Tab) << true;
        QTest::newRow("Page Up") << int(Qt::Key_PageUp) << false;
    }

    void anUntouchedInsertedRowIsNeverPosted()
    {
        QFETCH(int, key);
        QFETCH(bool, openEditor);
        AddRecord("Show", "the only record");
        QTest::keyClick(form->DBGrid1->View(), Qt::Key_Insert);
        QCOMPARE(form->qelMemTable1->State(), db::dsInsert);
        form->DBGrid1->SetSelectedIndex(1);
        if (openEditor)
            QTest::keyClick(form->DBGrid1->View(), Qt::Key_F2);
        Press(Qt::Key(key));
        QTRY_COMPARE(form->qelMemTable1->State(), db::dsBrowse);
        QCOMPARE(form->qelMemTable1->RecordCount(), 1);
        QCOMPARE(GridModel()->rowCount(), 1);
        QCOMPARE(Cell(0, 1), QString("the only record"));
    }

    void typingIntoAnEmptyGridStartsARecord()
    {
        QCOMPARE(GridModel()->rowCount(), 0);
        form->DBGrid1->SetSelectedIndex(1);
        TypeInGrid("Larkspan");
        QCOMPARE(form->qelMemTable1->State(), db::dsInsert);
        QVERIFY(Editor());
        QCOMPARE(Editor()->text(), QString("Larkspan"));
        Press(Qt::Key_Return);
        QTRY_COMPARE(form->qelMemTable1->RecordCount(), 1);
        QCOMPARE(Cell(0, 1), QString("Larkspan"));
    }

    // Tab walks the cells and leaves the grid after the last one; Ctrl+Tab
    // leaves at once; the panel's order is SetStyle, then the navigator.
    void theKeyboardReachesEveryControl()
    {
        AddRecord("Show", "one");
        AddRecord("Hide", "two");
        QWidget* grid = form->DBGrid1->View();
        auto* setStyle = static_cast<QPushButton*>(form->bnSetStyle->Widget());

        Press(Qt::Key_Tab, Qt::ControlModifier);
        QTRY_COMPARE(FocusedWidget(), setStyle);
        Press(Qt::Key_Tab);
        QTRY_VERIFY(form->DBNavigator1->Widget()->isAncestorOf(FocusedWidget()));
        Press(Qt::Key_Backtab, Qt::ShiftModifier);
        QTRY_COMPARE(FocusedWidget(), setStyle);
        Press(Qt::Key_Backtab, Qt::ShiftModifier);
        QTRY_COMPARE(FocusedWidget(), grid);

        form->qelMemTable1->First();
        form->DBGrid1->SetSelectedIndex(0);
        const std::vector<std::pair<int, int>> walk{{0, 1}, {1, 0}, {1, 1}};
        for (const auto& [row, column] : walk) {
            Press(Qt::Key_Tab);
            QCOMPARE(form->DBGrid1->View()->currentIndex().row(), row);
            QCOMPARE(form->DBGrid1->View()->currentIndex().column(), column);
            QCOMPARE(FocusedWidget(), grid);
        }
        Press(Qt::Key_Tab);
        QTRY_COMPARE(FocusedWidget(), setStyle);
        QCOMPARE(form->qelMemTable1->RecordCount(), 2); // no row appended on the way out
        Press(Qt::Key_Space);
        QCOMPARE(vcl::TStyleManager::ActiveStyleName(), std::string("Windows10 Blue"));
    }

    void tabInAnOpenEditorMovesOnAndLeavesAfterTheLastCell()
    {
        form->DBGrid1->SetSelectedIndex(0);
        TypeInGrid("Show");
        Press(Qt::Key_Tab);
        QCOMPARE(form->DBGrid1->SelectedIndex(), 1);
        TypeInGrid("typed");
        Press(Qt::Key_Tab);
        QTRY_COMPARE(FocusedWidget(), form->bnSetStyle->Widget());
        QCOMPARE(form->qelMemTable1->State(), db::dsBrowse);
        QCOMPARE(Stored(kShow), std::string("Show"));
        QCOMPARE(Stored(kDesc), std::string("typed"));
    }

    // A click makes the record under the pointer current, whatever the row
    // that was pending did to the rows when it was discarded or posted.
    void aClickPicksTheRecordUnderThePointer_data()
    {
        QTest::addColumn<QStringList>("keys"); // pressed before the click
        QTest::addColumn<QString>("typed");    // into the new row's description
        QTest::addColumn<int>("clicked");
        QTest::addColumn<int>("records"); // afterwards
        const QStringList above{"Ctrl+Home", "Ins"};
        const QStringList below{"Ctrl+Home", "Down", "Down", "Down", "Down", "Down", "Ins"};
        const QStringList atTheEnd{"Ctrl+End", "Down"};
        QTest::newRow("new row above") << above << QString() << 4 << 30;
        QTest::newRow("new row below") << below << QString() << 3 << 30;
        QTest::newRow("new row at the end") << atTheEnd << QString() << 20 << 30;
        QTest::newRow("typed new row above is posted") << above << "new" << 4 << 31;
        QTest::newRow("typed new row at the end is posted") << atTheEnd << "new" << 20 << 31;
    }

    void aClickPicksTheRecordUnderThePointer()
    {
        QFETCH(QStringList, keys);
        QFETCH(QString, typed);
        QFETCH(int, clicked);
        QFETCH(int, records);
        AppendRecords(30);
        for (const QString& key : keys)
            QTest::keySequence(FocusedWidget(), QKeySequence(key));
        QCOMPARE(form->qelMemTable1->State(), db::dsInsert);
        form->DBGrid1->SetSelectedIndex(1);
        TypeInGrid(typed);
        ClickRecord(clicked);
        QTRY_COMPARE(form->qelMemTable1->State(), db::dsBrowse);
        QCOMPARE(CurrentRecord(), clicked);
        QCOMPARE(form->qelMemTable1->RecordCount(), records);
        const QModelIndex current = form->DBGrid1->View()->currentIndex();
        QCOMPARE(Cell(current.row(), 1), QString("record %1").arg(clicked));
    }

    // A new row has no record number: the thumb stays where the records
    // around it put it.
    void theScrollBarFollowsTheRowsAroundANewRow()
    {
        AppendRecords(30);
        QScrollBar* bar = form->DBGrid1->View()->verticalScrollBar();
        bar->setValue(8); // records 9 on in view, the current record in the bottom row
        QCOMPARE(TopRecord(), 9);
        Press(Qt::Key_Insert);
        QCOMPARE(form->qelMemTable1->State(), db::dsInsert);
        QCOMPARE(TopRecord(), 9);
        QCOMPARE(bar->value(), 8);

        Press(Qt::Key_Escape);
        Press(Qt::Key_End, Qt::ControlModifier);
        Press(Qt::Key_Down); // the last records and the new row
        QCOMPARE(form->qelMemTable1->State(), db::dsInsert);
        QVERIFY(bar->maximum() > 0);
        QCOMPARE(bar->value(), bar->maximum());
    }

    // Tab from an untouched new row goes on as from the record it was
    // inserted before, Shift+Tab to the row above it; the new row is
    // discarded.
    void tabFromANewRowGoesOnAsFromTheRecordAfterIt_data()
    {
        QTest::addColumn<QStringList>("keys"); // that open the new row
        QTest::addColumn<bool>("forward");
        QTest::addColumn<int>("presses");  // from the first column
        QTest::addColumn<int>("current");  // the record afterwards
        QTest::addColumn<int>("selected"); // and its column
        QTest::addColumn<bool>("leaves");  // whether the focus left the grid
        const QStringList middle{"Ctrl+Home", "Down", "Down", "Ins"}; // before record 3
        const QStringList atTheEnd{"Ctrl+End", "Down"};
        QTest::newRow("Tab, Tab in the middle") << middle << true << 2 << 4 << 0 << false;
        QTest::newRow("Shift+Tab in the middle") << middle << false << 1 << 2 << 1 << false;
        QTest::newRow("Tab, Tab at the end") << atTheEnd << true << 2 << 30 << 1 << true;
        QTest::newRow("Shift+Tab at the end") << atTheEnd << false << 1 << 30 << 1 << false;
    }

    void tabFromANewRowGoesOnAsFromTheRecordAfterIt()
    {
        QFETCH(QStringList, keys);
        QFETCH(bool, forward);
        QFETCH(int, presses);
        QFETCH(int, current);
        QFETCH(int, selected);
        QFETCH(bool, leaves);
        AppendRecords(30);
        for (const QString& key : keys)
            QTest::keySequence(FocusedWidget(), QKeySequence(key));
        QCOMPARE(form->qelMemTable1->State(), db::dsInsert);
        form->DBGrid1->SetSelectedIndex(0);
        for (int i = 0; i < presses; ++i)
            Press(forward ? Qt::Key_Tab : Qt::Key_Backtab, forward ? Qt::NoModifier : Qt::ShiftModifier);
        QTRY_COMPARE(FocusedWidget(), leaves ? form->bnSetStyle->Widget() : form->DBGrid1->View());
        QCOMPARE(form->qelMemTable1->State(), db::dsBrowse);
        QCOMPARE(form->qelMemTable1->RecordCount(), 30);
        QCOMPARE(CurrentRecord(), current);
        QCOMPARE(form->DBGrid1->SelectedIndex(), selected);
    }

    // The scroll bar and the wheel scroll through all records, the current
    // record kept in view; the columns scroll sideways in a narrow window.
    void theGridScrollsThroughEveryRecord()
    {
        AppendRecords(25);
        QTableView* view = form->DBGrid1->View();
        QScrollBar* bar = view->verticalScrollBar();
        const int rows = GridModel()->rowCount();
        QVERIFY(rows < 25);
        QVERIFY(bar->isVisible());
        QCOMPARE(bar->maximum(), 25 - rows);
        QCOMPARE(bar->value(), 25 - rows);
        QCOMPARE(TopRecord(), 26 - rows);
        QCOMPARE(CurrentRecord(), 25);

        Wheel(1); // three rows up: the current record keeps to the bottom row
        QCOMPARE(TopRecord(), 23 - rows);
        QCOMPARE(bar->value(), 22 - rows);
        QCOMPARE(CurrentRecord(), 22);
        QCOMPARE(view->currentIndex().row(), rows - 1);

        bar->triggerAction(QAbstractSlider::SliderToMinimum);
        QCOMPARE(TopRecord(), 1);
        QCOMPARE(CurrentRecord(), rows);

        Wheel(-1); // three rows down: the current record is still in view and stays
        QCOMPARE(TopRecord(), 4);
        QCOMPARE(CurrentRecord(), rows);
        QCOMPARE(view->currentIndex().row(), rows - 4);
        QCOMPARE(view->rowViewportPosition(0), 0);

        Press(Qt::Key_End, Qt::ControlModifier);
        QCOMPARE(CurrentRecord(), 25);
        QCOMPARE(bar->value(), bar->maximum());

        form->Widget()->resize(300, 416);
        QTRY_VERIFY(view->horizontalScrollBar()->maximum() > 0);
        view->horizontalScrollBar()->triggerAction(QAbstractSlider::SliderToMaximum);
        QVERIFY(view->columnViewportPosition(0) < 0);
    }

    // Shrinking the window to a single row and restoring it fills the grid
    // again: no blank remnant below the row that stayed.
    void shrinkingAndRestoringTheWindowShowsEveryRowAgain()
    {
        AppendRecords(25);
        form->qelMemTable1->MoveBy(-10);
        const int rows = GridModel()->rowCount();
        const int current = CurrentRecord();
        form->Widget()->resize(300, 150);
        QTRY_VERIFY(GridModel()->rowCount() < rows);
        form->Widget()->resize(843, 416);
        QTRY_COMPARE(GridModel()->rowCount(), rows);
        QCOMPARE(CurrentRecord(), current);
        const int top = TopRecord();
        QVERIFY(top <= current && current < top + rows);
        for (int row = 0; row < rows; ++row)
            QCOMPARE(Cell(row, 1), QString("record %1").arg(top + row));
    }

    // A column is as wide as its field's display width in the grid's font:
    // full values are shown whole, never cut with an ellipsis.
    void columnsShowTheirFieldsWhole()
    {
        AddRecord("grüße東", "äußerst größere übungsräume für bürgerbür");
        AddRecord("Show", QString(50, '0'));
        QTableView* table = form->DBGrid1->View();
        QAbstractItemView* view = table; // sizeHintForColumn is public here
        for (int column = 0; column < 2; ++column)
            QVERIFY2(view->sizeHintForColumn(column) <= table->columnWidth(column),
                     qPrintable(QString("column %1: needs %2, has %3")
                                    .arg(column)
                                    .arg(view->sizeHintForColumn(column))
                                    .arg(table->columnWidth(column))));
    }
};

LARK_WINDOW_TEST(LarkspanGridTest)
#include "LarkspanM_grid_test.moc"
