/*
 * Tests TCollection through a subclass that logs every Notify and Update call. TNamedItem adds a
 * Name field that can be copied, and TLoggingCollection adds typed accessors and turns each
 * notification into a log line. The tests check that indexes stay dense and IDs stay fixed across
 * Add, Insert, Delete and SetIndex. They check that out-of-range indexes raise EListError and
 * leave the collection unchanged. They also check the order of notifications, how
 * BeginUpdate/EndUpdate batches updates, and how Assign copies items or rejects a source of the
 * wrong kind.
 */
#include "platform/rtl/Collection.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lark::rtl {
namespace {

class TNamedItem : public TCollectionItem {
public:
    std::string ClassName() const override { return "TNamedItem"; }
    std::string Name;
    void Rename(std::string name)
    {
        Name = std::move(name);
        // Changed(false) makes the owning collection update only this item, so the log shows
        // "update <name>" rather than "update all".
        Changed(false);
    }
    void Assign(const TPersistent& source) override
    {
        // Only the Name is copied, and only from another TNamedItem. Any other source is passed on
        // to the base class.
        if (auto* other = dynamic_cast<const TNamedItem*>(&source)) {
            Name = other->Name;
            return;
        }
        TCollectionItem::Assign(source);
    }
};

// Records every notification so tests can check order and batching.
class TLoggingCollection : public TCollection {
public:
    TLoggingCollection() : TCollection(nullptr, FactoryFor<TNamedItem>()) {}
    // Clear runs while the object is still a TLoggingCollection, so any notifications it raises
    // reach the overrides below while Log still exists. From the base destructor, virtual calls
    // would reach only the base versions.
    ~TLoggingCollection() override { Clear(); }
    TNamedItem* Item(int i) const { return static_cast<TNamedItem*>(Items(i)); }
    TNamedItem* Add() { return static_cast<TNamedItem*>(TCollection::Add()); }
    TNamedItem* Insert(int i) { return static_cast<TNamedItem*>(TCollection::Insert(i)); }
    std::vector<std::string> Log;

protected:
    void Update(TCollectionItem* item) override
    {
        // A null item stands for a change to the whole collection.
        Log.push_back(item ? "update " + static_cast<TNamedItem*>(item)->Name : "update all");
    }
    void Notify(TCollectionItem* item, TCollectionNotification action) override
    {
        const char* what = action == TCollectionNotification::cnAdded ? "added " : "deleting ";
        // The ID is logged rather than the index, because indexes shift and IDs do not.
        Log.push_back(what + std::to_string(item->ID()));
    }
};

// IDs follow creation order: a=0, c=1, and the inserted b=2 even though it sits at index 1. After
// deleting a, the order is b, c, the next Add gets ID 3, ID 1 is found at index 1, and ID 0 is
// gone.
TEST(Collection, AddInsertDeleteKeepIndexesAndIds)
{
    TLoggingCollection c;
    c.Add()->Rename("a");
    c.Add()->Rename("c");
    c.Insert(1)->Rename("b");
    ASSERT_EQ(c.Count(), 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(c.Items(i)->Index(), i);
        EXPECT_EQ(c.Items(i)->Collection(), &c);
    }
    EXPECT_EQ(c.Item(1)->Name, "b");
    EXPECT_EQ(c.Item(1)->ID(), 2);

    c.Delete(0);
    EXPECT_EQ(c.Item(0)->Name, "b");
    EXPECT_EQ(c.Add()->ID(), 3) << "IDs are never reused";
    EXPECT_EQ(c.FindItemID(1), c.Items(1));
    EXPECT_EQ(c.FindItemID(0), nullptr);
}

TEST(Collection, IndexOutOfRangeRaisesListError)
{
    TLoggingCollection c;
    c.Add();
    // With one item, both -1 and 1 fall outside the valid range.
    for (int bad : {-1, 1}) {
        try {
            c.Items(bad);
            FAIL() << bad;
        } catch (const EListError& e) {
            EXPECT_EQ(e.Message(), "List index out of bounds (" + std::to_string(bad) + ")");
        }
    }
    EXPECT_THROW(c.Insert(2), EListError);
    EXPECT_THROW(c.Delete(5), EListError);
    EXPECT_THROW(c.Items(0)->SetIndex(3), EListError);
    // None of the failed calls above added or removed an item.
    EXPECT_EQ(c.Count(), 1);
}

TEST(Collection, NotifiesAroundMembershipAndBatchesUpdates)
{
    TLoggingCollection c;
    c.Add();
    c.Item(0)->Rename("x");
    c.Delete(0);
    // Add gives "added" then "update all". The rename updates only its item. Delete notifies
    // before removal and then updates everything.
    EXPECT_EQ(c.Log, (std::vector<std::string>{"added 0", "update all", "update x", "deleting 0", "update all"}));

    c.Log.clear();
    // Notify still fires for each Add inside the batch, but every Update call is held back,
    // including the rename's "update y". EndUpdate then sends one "update all".
    c.BeginUpdate();
    c.Add();
    c.Add()->Rename("y");
    c.EndUpdate();
    EXPECT_EQ(c.Log, (std::vector<std::string>{"added 1", "added 2", "update all"}));
}

TEST(Collection, SetIndexMovesItem)
{
    TLoggingCollection c;
    for (const char* n : {"a", "b", "c"})
        c.Add()->Rename(n);
    // Moving index 0 to 2 turns a, b, c into b, c, a and renumbers the items that shift.
    c.Items(0)->SetIndex(2);
    EXPECT_EQ(c.Item(0)->Name, "b");
    EXPECT_EQ(c.Item(2)->Name, "a");
    EXPECT_EQ(c.Item(2)->Index(), 2);
}

TEST(Collection, AssignCopiesItemsAndRejectsForeignSources)
{
    TLoggingCollection source;
    source.Add()->Rename("one");
    source.Add()->Rename("two");
    TLoggingCollection target;
    target.Add()->Rename("old");
    // Assign drops the target's "old" item and builds new items that copy the source's names. Test
    // 130 shows the items are separate objects.
    target.Assign(source);
    ASSERT_EQ(target.Count(), 2);
    EXPECT_EQ(target.Item(0)->Name, "one");
    EXPECT_EQ(target.Item(1)->Name, "two");
    EXPECT_NE(target.Items(0), source.Items(0));

    TNamedItem loose;
    try {
        // A single item is not a valid source for a collection. The error names both classes and
        // the target keeps its two items.
        target.Assign(loose);
        FAIL();
    } catch (const EConvertError& e) {
        EXPECT_EQ(e.Message(), "Cannot assign a TNamedItem to a TCollection");
    }
    EXPECT_EQ(target.Count(), 2);
}

} // namespace
} // namespace lark::rtl
