// End-to-end: a master grid and a detail grid over two memory tables linked
// through a data source; moving in the master shows the matching details.

#include "engine/qelMemTable.h"
#include "platform/db/DataSource.h"
#include "platform/vcl/DBGrids.h"
#include "platform/vcl/Forms.h"
#include "platform/vcl/Themes.h"

#include <QTableView>
#include <QtTest/QtTest>

#include <memory>

using namespace lark;
using rtl::Variant;

// Qt Test calls init before and cleanup after every private slot that is not initTestCase, so each
// case starts with freshly filled tables and grids.
class MasterDetailViewTest : public QObject {
    Q_OBJECT

private:
    // The tables, data sources and grids are all created with this form as their owner; the raw
    // pointers below are set again in each init.
    std::unique_ptr<vcl::TForm> form;
    engine::TqelMemTable* customers = nullptr;
    engine::TqelMemTable* orders = nullptr;
    vcl::TDBGrid* masterGrid = nullptr;
    vcl::TDBGrid* detailGrid = nullptr;

    // Each grid gets its own data source, and masterGrid->DataSource() later serves as the orders
    // table's master source. With top at 0 and 160 and a height of 150, the grids fill 0–150 and
    // 160–310 of the 320-high form without overlapping.
    vcl::TDBGrid* AddGrid(db::TDataSet* dataset, int top)
    {
        auto* source = new db::TDataSource(form.get());
        source->SetDataSet(dataset);
        auto* grid = new vcl::TDBGrid(form.get());
        grid->SetParent(form.get());
        grid->SetBounds(0, top, 400, 150);
        grid->SetDataSource(source);
        return grid;
    }

    // Reads the text the grid's Qt model displays, not the dataset's values. Columns follow field
    // order, so for the detail grid 0 is CustID and 1 is Item.
    static QStringList Column(vcl::TDBGrid* grid, int column)
    {
        QAbstractItemModel* model = grid->View()->model();
        QStringList values;
        for (int row = 0; row < model->rowCount(); ++row)
            values << model->index(row, column).data().toString();
        return values;
    }

private slots:
    void initTestCase() { vcl::Application().Initialize(); }

    void init()
    {
        vcl::TStyleManager::TrySetStyle("Windows", false);
        form = std::make_unique<vcl::TForm>(nullptr);
        form->SetBounds(0, 0, 400, 320);
        customers = new engine::TqelMemTable(form.get());
        customers->FieldDefs().Add("ID", db::ftInteger);
        customers->FieldDefs().Add("Name", db::ftString, 10);
        customers->Open();
        for (const auto& [id, name] : {std::pair{1, "Ann"}, std::pair{2, "Bob"}, std::pair{3, "Cid"}})
            customers->AppendRecord({Variant(id), Variant(name)});
        orders = new engine::TqelMemTable(form.get());
        orders->FieldDefs().Add("CustID", db::ftInteger);
        orders->FieldDefs().Add("Item", db::ftString, 10);
        orders->Open();
        // Orders are appended out of key order: customer 1 has "ink" then "box", 2 has "pen" and 3
        // has "cup". The expected detail lists keep the append order within each key.
        for (const auto& [id, item] : {std::pair{2, "pen"}, std::pair{1, "ink"}, std::pair{1, "box"}, std::pair{3, "cup"}})
            orders->AppendRecord({Variant(id), Variant(item)});
        masterGrid = AddGrid(customers, 0);
        detailGrid = AddGrid(orders, 160);
        // Links orders.CustID to the ID of the customer under the master grid's data source, so
        // the detail grid only shows the orders of the current customer.
        orders->SetDetailFields("CustID");
        orders->SetMasterFields("ID");
        orders->SetMasterSource(masterGrid->DataSource());
        form->Show();
        // Key clicks and focus checks below need the window to be on screen first.
        QVERIFY(QTest::qWaitForWindowExposed(form->Widget()));
    }

    void cleanup() { form.reset(); }

    void movingInTheMasterShowsItsDetails()
    {
        // Customer 1 comes first, so the details are its two orders. QTRY_COMPARE retries while
        // the event loop runs, which gives the grids time to refresh.
        customers->First();
        QTRY_COMPARE(Column(detailGrid, 1), (QStringList{"ink", "box"}));
        masterGrid->View()->setFocus();
        // The arrow key below only moves the grid's row once its view really holds the focus.
        QTRY_VERIFY(masterGrid->View()->hasFocus());
        QTest::keyClick(masterGrid->View(), Qt::Key_Down);
        // One Down press moves the master from Ann (ID 1) to Bob (ID 2), whose only order is
        // "pen".
        QTRY_COMPARE(customers->FieldByName("Name")->AsString(), std::string("Bob"));
        QTRY_COMPARE(Column(detailGrid, 1), (QStringList{"pen"}));
        QTest::keyClick(masterGrid->View(), Qt::Key_Down);
        QTRY_COMPARE(Column(detailGrid, 1), (QStringList{"cup"}));
        // Column 0 shows that the remaining row belongs to customer 3, and not merely that its
        // item is "cup".
        QCOMPARE(Column(detailGrid, 0), (QStringList{"3"}));
    }
};

QTEST_MAIN(MasterDetailViewTest)
#include "MasterDetailView_test.moc"
