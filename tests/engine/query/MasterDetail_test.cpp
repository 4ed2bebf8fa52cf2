// A detail table following its master through a data source.

#include "engine/index/Index.h"
#include "engine/index/IndexNames.h"
#include "engine/qelMemTable.h"
#include "platform/db/DataSource.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lark::engine::test {
namespace {

using rtl::Variant;
using Items = std::vector<std::string>;

// Each customer ID from 1 to 3 has its own orders: 1 has ink and box, 2 has pen and map, 3 has
// cup.
class MasterDetailTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        customers.FieldDefs().Add("ID", db::ftInteger);
        customers.FieldDefs().Add("Region", db::ftString, 10);
        customers.FieldDefs().Add("Name", db::ftString, 10);
        customers.Open();
        customers.AppendRecord({Variant(1), Variant("North"), Variant("Ann")});
        customers.AppendRecord({Variant(2), Variant("South"), Variant("Bob")});
        customers.AppendRecord({Variant(3), Variant("North"), Variant("Cid")});
        source.SetDataSet(&customers);

        orders.FieldDefs().Add("CustID", db::ftInteger);
        orders.FieldDefs().Add("Item", db::ftString, 10);
        orders.Open();
        for (const auto& [customer, item] : std::vector<std::pair<int, const char*>>{
                 {2, "pen"}, {1, "ink"}, {3, "cup"}, {1, "box"}, {2, "map"}})
            orders.AppendRecord({Variant(customer), Variant(item)});
        // A null CustID matches no master record, so "loose" only shows when the link is off.
        orders.AppendRecord({Variant::Null(), Variant("loose")});
    }

    Items Shown()
    {
        Items items;
        for (orders.First(); !orders.Eof(); orders.Next())
            items.push_back(orders.FieldByName("Item")->AsString());
        return items;
    }

    // The link fields are set before the source, so the link applies in full as soon as the source
    // is attached.
    void Link()
    {
        orders.SetDetailFields("CustID");
        orders.SetMasterFields("ID;Region"); // two named on the master, one on the detail: the first links
        orders.SetMasterSource(&source);
    }

    TqelMemTable customers;
    TqelMemTable orders;
    db::TDataSource source;
};

TEST_F(MasterDetailTest, TheDetailFollowsTheMasterRecord)
{
    customers.First();
    Link();
    EXPECT_TRUE(orders.IsMasterDetailActive());
    // While linked, the cursor runs on the detail index, not on a user index.
    EXPECT_EQ(orders.CurIndex()->Name(), qelDetailIndexName);
    // The two orders of customer 1 appear in append order.
    EXPECT_EQ(Shown(), (Items{"ink", "box"}));
    customers.Next();
    EXPECT_EQ(Shown(), (Items{"pen", "map"}));
    customers.Last();
    EXPECT_EQ(Shown(), (Items{"cup"}));
    // RecordCount counts only the current master's details.
    EXPECT_EQ(orders.RecordCount(), 1);

    // Unlinking drops the detail index, so all six orders show, including the one with a null
    // link.
    orders.SetMasterSource(nullptr);
    EXPECT_FALSE(orders.IsMasterDetailActive());
    EXPECT_EQ(orders.DetailIndex(), nullptr);
    EXPECT_EQ(Shown().size(), 6u);
}

TEST_F(MasterDetailTest, AnEditedMasterMovesTheDetailOnlyThroughALinkingField)
{
    customers.First();
    Link();
    customers.Edit();
    // Name is not a link field, so editing it leaves the detail where it was.
    customers.FieldByName("Name")->SetAsString("Anne");
    EXPECT_EQ(Shown(), (Items{"ink", "box"}));
    // The unposted ID already moves the detail to customer 2's orders.
    customers.FieldByName("ID")->SetAsInteger(2);
    EXPECT_EQ(Shown(), (Items{"pen", "map"}));
    // Cancel restores ID 1 and the detail follows it back.
    customers.Cancel();
    EXPECT_EQ(Shown(), (Items{"ink", "box"}));
}

TEST_F(MasterDetailTest, AnEmptyMasterShowsNoDetails)
{
    customers.EmptyTable();
    Link();
    EXPECT_EQ(Shown(), Items{}); // not the detail whose link is null
    // The new master record becomes current, and the detail follows it to CustID 3.
    customers.AppendRecord({Variant(3), Variant("North"), Variant("Cid")});
    EXPECT_EQ(Shown(), (Items{"cup"}));
}

TEST_F(MasterDetailTest, ATableCannotBeItsOwnMaster)
{
    db::TDataSource own;
    own.SetDataSet(&orders);
    try {
        // A source over the table itself is refused, and the master source stays unset.
        orders.SetMasterSource(&own);
        FAIL() << "no error";
    } catch (const db::EDatabaseError& error) {
        EXPECT_NE(error.Message().find("Selfreferencing master/detail relations not allowed."), std::string::npos);
    }
    EXPECT_EQ(orders.MasterSource(), nullptr);

    Link(); // orders follows customers; customers may not follow orders
    db::TDataSource ordersSource;
    ordersSource.SetDataSet(&orders);
    // customers taking orders as its master would close a cycle, which is refused.
    EXPECT_THROW(customers.SetMasterSource(&ordersSource), db::EDatabaseError);
}

TEST_F(MasterDetailTest, ALinkMadeBeforeOpeningAppliesAtOpen)
{
    orders.Close();
    customers.First();
    customers.Next();
    // Linked while closed, with the master on Bob (ID 2).
    Link();
    orders.Open();
    orders.AppendRecord({Variant(2), Variant("pad")});
    EXPECT_EQ(Shown(), (Items{"pad"})); // the store was emptied by closing
    customers.First();
    // Ann (ID 1) has no orders now that closing has emptied the store.
    EXPECT_EQ(Shown(), Items{});
}

TEST_F(MasterDetailTest, SortingADetailKeepsItWithinTheMaster)
{
    customers.First();
    Link();
    // The sort works within the current master: customer 1's ink and box come out as box, ink.
    orders.SortOn("Item", {});
    EXPECT_EQ(Shown(), (Items{"box", "ink"}));
    customers.Next();
    EXPECT_EQ(Shown(), (Items{"map", "pen"}));
}

} // namespace
} // namespace lark::engine::test
