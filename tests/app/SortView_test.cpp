// End-to-end: the window's grid and navigator follow an index switch and a
// sort of the window's table, and the current row stays on its record.

#include "LarkspanM.h"

#include "engine/qelMemTable.h"
#include "platform/vcl/Themes.h"

#include <QTableView>
#include <QToolButton>
#include <QtTest/QtTest>

#include <memory>

using namespace lark;
using vcl::TNavigateBtn;

// Drives the application's own TForm1, with its table, DBGrid1 and DBNavigator1, instead of
// components built by the test.
class SortViewTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<app::TForm1> form;

    engine::TqelMemTable& Table() const { return *form->qelMemTable1; }
    // Both reads below go through the grid's Qt model, so they check what the grid displays in its
    // current order.
    QAbstractItemModel* GridModel() const { return form->DBGrid1->View()->model(); }
    QStringList Descriptions() const
    {
        QStringList shown;
        for (int row = 0; row < GridModel()->rowCount(); ++row)
            shown << GridModel()->index(row, 1).data().toString();
        return shown;
    }
    // Column 1 of the grid view's current row, meaning the row the grid marks as current.
    QString CurrentDescription() const
    {
        return GridModel()->index(form->DBGrid1->View()->currentIndex().row(), 1).data().toString();
    }
    bool Enabled(TNavigateBtn button) const { return form->DBNavigator1->Button(button)->isEnabled(); }
    void Click(TNavigateBtn button) { QTest::mouseClick(form->DBNavigator1->Button(button), Qt::LeftButton); }

private slots:
    void initTestCase() { vcl::Application().Initialize(); }

    void init()
    {
        vcl::TStyleManager::TrySetStyle("Windows", false);
        form = std::make_unique<app::TForm1>(nullptr);
        form->Show();
        QVERIFY(QTest::qWaitForWindowExposed(form->Widget()));
        // The records are appended as Bravo, Delta, Alpha, Charlie, which matches neither sort
        // order, so each reordering can be seen.
        for (const char* desc : {"Bravo", "Delta", "Alpha", "Charlie"}) {
            Table().Append();
            Table().FieldByName("qelMemTable1HideShow")->SetAsString("Show");
            Table().FieldByName("qelMemTable1Desc")->SetAsString(desc);
            Table().Post();
        }
    }

    void cleanup() { form.reset(); }

    void theGridFollowsASortAndKeepsTheCurrentRecord()
    {
        // The last record appended is Charlie, which is also last in insertion order.
        Click(vcl::nbLast);
        QTRY_COMPARE(CurrentDescription(), QString("Charlie"));
        // Keeps the unsorted order so the test can later check that clearing the sort brings it
        // back.
        const QStringList placed = Descriptions();

        // Sorting descending gives Delta, Charlie, Bravo, Alpha, which moves Charlie from row 4 to
        // row 2 (RecNo is 1-based). Because it is now in the middle, both Prior and Next must be
        // enabled.
        Table().SortOn("qelMemTable1Desc", {engine::mtcoDescending});
        QTRY_COMPARE(Descriptions(), (QStringList{"Delta", "Charlie", "Bravo", "Alpha"}));
        QCOMPARE(CurrentDescription(), QString("Charlie"));
        QCOMPARE(Table().RecNo(), 2);
        QVERIFY(Enabled(vcl::nbPrior) && Enabled(vcl::nbNext));

        // In the sorted order Last is Alpha, so Next is disabled at the end.
        Click(vcl::nbLast);
        QTRY_COMPARE(CurrentDescription(), QString("Alpha"));
        QVERIFY(!Enabled(vcl::nbNext));

        // An empty field name clears the sort. The rows go back to their appended order, and the
        // current record stays Alpha even though it moves to row 3.
        Table().SortOn("", {});
        QTRY_COMPARE(Descriptions(), placed);
        QCOMPARE(CurrentDescription(), QString("Alpha"));
    }

    void theGridFollowsAnIndexSwitch()
    {
        Click(vcl::nbFirst);
        // The current record is Bravo, the first appended. In the ascending index it sits second,
        // so First must then move to Alpha and disable Prior.
        Table().SetIndexFieldNames("qelMemTable1Desc");
        QTRY_COMPARE(Descriptions(), (QStringList{"Alpha", "Bravo", "Charlie", "Delta"}));
        QCOMPARE(CurrentDescription(), QString("Bravo"));
        Click(vcl::nbFirst);
        QTRY_COMPARE(CurrentDescription(), QString("Alpha"));
        QVERIFY(!Enabled(vcl::nbPrior));
    }
};

QTEST_MAIN(SortViewTest)
#include "SortView_test.moc"
