// End-to-end tests of the Larkspan window: the real form read from the
// executable's resources, over the real memory table, driven through the
// grid's and the navigator's widgets. Start-up, navigator, style, layout.

#include "WindowTest.h"

#include "platform/rtl/FormText.h"
#include "platform/rtl/ScopeGuard.h"
#include "platform/vcl/Themes.h"

#include <QComboBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QProxyStyle>
#include <QPushButton>
#include <QStyleFactory>
#include <QtTest/QtTest>

using namespace lark;
using lark::app::test::BoxAnswer;
using vcl::TNavigateBtn;

namespace {

// A desktop style that gives dialog buttons icons.
class IconButtonsStyle : public QProxyStyle {
public:
    using QProxyStyle::QProxyStyle;
    // Only the hint that asks whether dialog button boxes show icons is answered with 1 (yes).
    // Every other hint goes to the wrapped base style, so the desktop's look is otherwise
    // unchanged.
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returnData) const override
    {
        if (hint == QStyle::SH_DialogButtonBox_ButtonsHaveIcons)
            return 1;
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};

} // namespace

// Each slot drives the real form through the shared fixture's helpers: form, GridModel, Cell,
// Field, Click, AddRecord, TypeInGrid and NavButton. It then checks both the table's state and
// what the widgets show.
class LarkspanTest : public app::test::WindowTest {
    Q_OBJECT

private slots:
    // The window title, the centred panel caption, the two column headers, the 843 by 416 size and
    // the button caption must all match the form description. The active table must start with no
    // records and the grid with no rows.
    void startsWithCaptionsTitlesAndAnEmptyTable()
    {
        QCOMPARE(form->Widget()->windowTitle(), QString("Form1"));
        QCOMPARE(form->Panel1->CaptionLabel()->text(), QString("Panel1"));
        QCOMPARE(form->Panel1->CaptionLabel()->alignment(), Qt::AlignCenter);
        QCOMPARE(GridModel()->headerData(0, Qt::Horizontal).toString(), QString("Show"));
        QCOMPARE(GridModel()->headerData(1, Qt::Horizontal).toString(), QString("Description"));
        QCOMPARE(GridModel()->rowCount(), 0);
        QVERIFY(form->qelMemTable1->Active());
        QCOMPARE(form->qelMemTable1->RecordCount(), 0);
        QCOMPARE(form->Widget()->size(), QSize(843, 416));
        QCOMPARE(form->bnSetStyle->Caption(), std::string("SetStyle"));
    }

    // Five icon sizes are expected in the application icon. The style that the SetStyle button
    // switches to must already be registered as valid.
    void carriesItsIconAndVersion()
    {
        QCOMPARE(QApplication::applicationName(), QString("Larkspan"));
        QCOMPARE(QApplication::applicationVersion(), QString("1.0.0.0"));
        QCOMPARE(QApplication::windowIcon().availableSizes().size(), 5);
        QVERIFY(vcl::TStyleManager::IsValidStyle("Windows10 Blue"));
    }

    // F2 on a freshly inserted row opens the first column's editor. It must be a combo listing
    // exactly Hide then Show, in that order. It must also be editable, so text outside the list
    // can still be typed.
    void firstColumnEditorOffersHideAndShow()
    {
        Click(vcl::nbInsert);
        form->DBGrid1->SetSelectedIndex(0);
        QTest::keyClick(form->DBGrid1->View(), Qt::Key_F2);
        auto* combo = qobject_cast<QComboBox*>(form->DBGrid1->InplaceEditor());
        QVERIFY(combo);
        QStringList items;
        for (int i = 0; i < combo->count(); ++i)
            items << combo->itemText(i);
        QCOMPARE(items, QStringList({"Hide", "Show"}));
        QVERIFY(combo->isEditable());
    }

    // Tab from the combo must carry the selection to the description column before typing. The
    // table is moved to First before the fields are read, because Field reads the current record.
    void insertPickTypeAndPostStoresTheRecord()
    {
        Click(vcl::nbInsert);
        QCOMPARE(form->qelMemTable1->State(), db::dsInsert);
        form->DBGrid1->SetSelectedIndex(0);
        QTest::keyClick(form->DBGrid1->View(), Qt::Key_F2);
        auto* combo = qobject_cast<QComboBox*>(form->DBGrid1->InplaceEditor());
        QVERIFY(combo);
        combo->setCurrentIndex(combo->findText("Show"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(form->DBGrid1->SelectedIndex(), 1);
        TypeInGrid("A blue spike of flowers");
        Click(vcl::nbPost);

        QCOMPARE(form->qelMemTable1->State(), db::dsBrowse);
        QCOMPARE(form->qelMemTable1->RecordCount(), 1);
        form->qelMemTable1->First();
        QCOMPARE(Field("qelMemTable1HideShow")->AsString(), std::string("Show"));
        QCOMPARE(Field("qelMemTable1Desc")->AsString(), std::string("A blue spike of flowers"));
        QCOMPARE(GridModel()->rowCount(), 1);
        QCOMPARE(Cell(0, 0), QString("Show"));
        QCOMPARE(Cell(0, 1), QString("A blue spike of flowers"));
    }

    void textsAreCutToTheFieldSizes()
    {
        // Both texts are longer than their fields, 15 against 10 and 70 against 50. The stored
        // values show the field sizes cut them.
        AddRecord(QString(15, 'h'), QString(70, 'd'));
        form->qelMemTable1->First();
        QCOMPARE(Field("qelMemTable1HideShow")->AsString(), std::string(10, 'h'));
        QCOMPARE(Field("qelMemTable1Desc")->AsString(), std::string(50, 'd'));

        // Through the grid's editor as well.
        form->DBGrid1->SetSelectedIndex(1);
        // Of the 55 typed characters, the editor keeps only 50. After Return the stored value is
        // the same 50, so the editor and the field agree.
        TypeInGrid(QString(55, 'e'));
        auto* line = qobject_cast<QLineEdit*>(form->DBGrid1->InplaceEditor());
        QVERIFY(line);
        QCOMPARE(line->text(), QString(50, 'e'));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QTRY_COMPARE(form->qelMemTable1->State(), db::dsBrowse);
        QCOMPARE(Field("qelMemTable1Desc")->AsString(), std::string(50, 'e'));
    }

    void navigatorButtonsFollowStateAndPosition_data()
    {
        QTest::addColumn<int>("records");
        QTest::addColumn<QString>("where");
        // One character per navigator button, in the order FPNLIDESCR. A dot marks a disabled
        // button. For example, "first of two" gives "..NLIDE..R": First and Prior are off at the
        // first record, and Post and Cancel are off while browsing.
        QTest::addColumn<QString>("enabled"); // one letter per button: F P N L I D E S C R
        QTest::newRow("empty table") << 0 << "first" << "....I....R";
        QTest::newRow("first of two") << 2 << "first" << "..NLIDE..R";
        QTest::newRow("last of two") << 2 << "last" << "FP..IDE..R";
        QTest::newRow("editing the first") << 2 << "edit" << "..NLID.SC.";
    }

    void navigatorButtonsFollowStateAndPosition()
    {
        QFETCH(int, records);
        QFETCH(QString, where);
        QFETCH(QString, enabled);
        for (int i = 0; i < records; ++i)
            AddRecord("Show", QString("record %1").arg(i));
        // With an empty table, First is not clicked, so the empty row tests the buttons straight
        // after start-up.
        if (where == "first" && records > 0)
            Click(vcl::nbFirst);
        if (where == "last")
            Click(vcl::nbLast);
        if (where == "edit") {
            Click(vcl::nbFirst);
            Click(vcl::nbEdit);
        }
        // letters[i] must line up with the button at enum value i. The cast to TNavigateBtn walks
        // the buttons in that same order.
        const char letters[] = "FPNLIDESCR";
        QString actual;
        for (int i = 0; i < vcl::kNavigatorButtons; ++i)
            actual += NavButton(static_cast<TNavigateBtn>(i))->isEnabled() ? QChar(letters[i]) : QChar('.');
        QCOMPARE(actual, enabled);
    }

    void navigatorButtonsHaveHintsAndGlyphs()
    {
        // The hints are listed in the same enum order as the buttons they are checked against.
        const char* hints[] = {"First record", "Prior record", "Next record", "Last record", "Insert record",
                               "Delete record", "Edit record", "Post edit", "Cancel edit", "Refresh data"};
        for (int i = 0; i < vcl::kNavigatorButtons; ++i) {
            QToolButton* button = NavButton(static_cast<TNavigateBtn>(i));
            QCOMPARE(button->toolTip(), QString(hints[i]));
            QVERIFY(!button->icon().isNull());
            QVERIFY(button->isVisible());
        }
    }

    void editCancelAndDeleteWithConfirmation()
    {
        AddRecord("Hide", "kept");
        Click(vcl::nbEdit);
        QCOMPARE(form->qelMemTable1->State(), db::dsEdit);
        // The field is changed directly on the record being edited. Cancel must then bring back
        // "kept" in both the field and the grid cell.
        Field("qelMemTable1Desc")->SetAsString("changed");
        Click(vcl::nbCancel);
        QCOMPARE(form->qelMemTable1->State(), db::dsBrowse);
        QCOMPARE(Field("qelMemTable1Desc")->AsString(), std::string("kept"));
        QCOMPARE(Cell(0, 1), QString("kept"));

        {
            BoxAnswer no("Cancel");
            Click(vcl::nbDelete);
            QVERIFY(no.Answered());
            QCOMPARE(no.Text(), QString("Delete record?"));
        }
        QCOMPARE(form->qelMemTable1->RecordCount(), 1);
        {
            BoxAnswer yes("OK");
            Click(vcl::nbDelete);
            QVERIFY(yes.Answered());
        }
        QCOMPARE(form->qelMemTable1->RecordCount(), 0);
        QCOMPARE(GridModel()->rowCount(), 0);
        QVERIFY(!NavButton(vcl::nbDelete)->isEnabled());
    }

    void setStyleSwitchesOnceAndASecondPressChangesNothing()
    {
        // Screenshots are taken before and after the first press to prove the style changed the
        // painting. The second press must leave both the application style sheet and the image
        // exactly as they were.
        const QImage before = form->Widget()->grab().toImage();
        QTest::mouseClick(static_cast<QPushButton*>(form->bnSetStyle->Widget()), Qt::LeftButton);
        QCOMPARE(vcl::TStyleManager::ActiveStyleName(), std::string("Windows10 Blue"));
        const QString sheet = qApp->styleSheet();
        QVERIFY(sheet.contains("Windows10 Blue"));
        const QImage styled = form->Widget()->grab().toImage();
        QVERIFY(styled != before);

        QTest::mouseClick(static_cast<QPushButton*>(form->bnSetStyle->Widget()), Qt::LeftButton);
        QCOMPARE(qApp->styleSheet(), sheet);
        QCOMPARE(form->Widget()->grab().toImage(), styled);
    }

    // Under "Windows10 Blue" the sheet paints every part of the grid: the
    // headers beyond their last section are the sections' blue, not a band of
    // the window's colour.
    void theBlueStyleCoversEveryPartOfTheGrid()
    {
        AddRecord("Show", "one");
        AddRecord("Hide", "two");
        QVERIFY(vcl::TStyleManager::TrySetStyle("Windows10 Blue", false));
        QHeaderView* top = form->DBGrid1->View()->horizontalHeader();
        QHeaderView* left = form->DBGrid1->View()->verticalHeader();
        const QImage topImage = top->grab().toImage();
        const QImage leftImage = left->grab().toImage();
        // The pixel two in from the left, at mid-height, stands for the section colour. Pixels 10
        // past the last section of each header must exist and carry the same colour.
        const QColor section = topImage.pixelColor(2, topImage.height() / 2);
        QCOMPARE(section, QColor("#1f5fb4"));
        QVERIFY(top->length() + 10 < topImage.width());
        QCOMPARE(topImage.pixelColor(top->length() + 10, topImage.height() / 2), section);
        QVERIFY(left->length() + 10 < leftImage.height());
        QCOMPARE(leftImage.pixelColor(leftImage.width() / 2, left->length() + 10), section);
    }

    // On a desktop whose style puts icons on dialog buttons, the delete
    // question under "Windows10 Blue" shows its flat buttons without them.
    void theBlueStyleTakesTheDesktopsIconsOffTheDeleteQuestion()
    {
        // The current style's name is kept, and the wrapper is built around a fresh style of that
        // name. QVERIFY and QCOMPARE return early on failure, so the reset to the plain style is
        // held by the guard rather than placed at the end.
        const QString plainStyle = QApplication::style()->name();
        QApplication::setStyle(new IconButtonsStyle(QStyleFactory::create(plainStyle)));
        const rtl::ScopeExit restore([&] { QApplication::setStyle(plainStyle); });
        AddRecord("Show", "one");
        // The first pass, under the desktop's icon style, expects icons on the delete question's
        // buttons; the second, after the switch, expects none. Answering Cancel keeps the record,
        // so the second Delete is still possible.
        for (const bool blue : {false, true}) {
            if (blue)
                QVERIFY(vcl::TStyleManager::TrySetStyle("Windows10 Blue", false));
            BoxAnswer no("Cancel");
            Click(vcl::nbDelete);
            QVERIFY(no.Answered());
            QCOMPARE(no.ButtonsHadIcons(), !blue);
        }
    }

    void anUnknownStyleReportsItsOwnError()
    {
        // Passing true lets TrySetStyle show its own message box, which this answer closes. The
        // failed switch must leave the default "Windows" style active.
        BoxAnswer ok("OK");
        QVERIFY(!vcl::TStyleManager::TrySetStyle("Windows11 Purple", true));
        QVERIFY(ok.Answered());
        QCOMPARE(ok.Text(), QString("Style 'Windows11 Purple' not found"));
        QCOMPARE(vcl::TStyleManager::ActiveStyleName(), std::string("Windows"));
    }

    void resizingKeepsTheNavigatorAnchoredAndTheButtonInPlace()
    {
        const int rightGap = form->Panel1->Width() - (form->DBNavigator1->Left() + form->DBNavigator1->Width());
        const int bottomGap = form->Panel1->Height() - (form->DBNavigator1->Top() + form->DBNavigator1->Height());
        // The right gap is 843 - 792 = 51 and the bottom gap is 105 - 99 = 6, taken from the
        // form's designed sizes.
        QCOMPARE(rightGap, 843 - (552 + 240));
        QCOMPARE(bottomGap, 105 - (74 + 25));

        form->Widget()->resize(1100, 600);
        QTRY_COMPARE(form->Width(), 1100);
        QCOMPARE(form->Panel1->Width(), 1100);
        // At width 1100 the navigator's left edge becomes 1100 - 51 - 240 = 809, so it follows the
        // right edge. Its top stays at 74, and the SetStyle button keeps its place. The grid fills
        // the area below the 105-pixel panel.
        QCOMPARE(form->DBNavigator1->Left(), 1100 - rightGap - 240);
        QCOMPARE(form->DBNavigator1->Top(), 74);
        QCOMPARE(form->DBNavigator1->Widget()->geometry(), QRect(1100 - rightGap - 240, 74, 240, 25));
        QCOMPARE(form->bnSetStyle->Widget()->geometry(), QRect(193, 15, 75, 25));
        QCOMPARE(form->DBGrid1->Widget()->geometry(), QRect(0, 105, 1100, 600 - 105));
    }

    void anEngineErrorDuringAGridActionIsShownAndTheApplicationGoesOn()
    {
        // Every post fails with the engine's duplicate-key error. Return in the editor must show
        // its message and leave the row still being inserted, with nothing stored.
        form->qelMemTable1->BeforePost = [](db::TDataSet&) {
            throw engine::EMemTableDupKey(std::string(engine::SDuplicateIndexValue));
        };
        form->DBGrid1->SetSelectedIndex(1);
        QTest::keyClick(form->DBGrid1->View(), Qt::Key_Insert);
        TypeInGrid("twice");
        {
            BoxAnswer ok("OK");
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
            QTRY_VERIFY(ok.Answered());
            QCOMPARE(ok.Text(), QString("Duplicate index value. Operation aborted."));
        }
        QCOMPARE(form->qelMemTable1->State(), db::dsInsert);
        QCOMPARE(form->qelMemTable1->RecordCount(), 0);

        // Once the handler is cleared, Post succeeds with the text typed before the error. This
        // shows the failed attempt kept the pending row's values.
        form->qelMemTable1->BeforePost = nullptr;
        Click(vcl::nbPost);
        QCOMPARE(form->qelMemTable1->RecordCount(), 1);
        QCOMPARE(Cell(0, 1), QString("twice"));
    }

    void theFormDescriptionRoundTrips()
    {
        // The running form must write the same description as a freshly built TForm1 without an
        // owner. The text must also carry a Version entry and a field size of 50.
        const std::string written = rtl::WriteForm(*form);
        app::TForm1 again(nullptr);
        QCOMPARE(QString::fromStdString(rtl::WriteForm(again)), QString::fromStdString(written));
        QVERIFY(written.find("Version") != std::string::npos);
        QVERIFY(written.find("Size = 50") != std::string::npos);
    }
};

LARK_WINDOW_TEST(LarkspanTest)
#include "LarkspanM_test.moc"
