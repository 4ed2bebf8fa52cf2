#pragma once
// TCollection and TCollectionItem: an ordered, owned list of items of one
// class, stored on forms as a property (field definitions, index definitions,
// grid columns).
//
// Ownership: the collection owns its items; Delete and Clear destroy them.
// New items come from the factory given at construction, so a derived
// collection decides the item class (FactoryFor<TFieldDef>()).
//
// Invariants:
//   1. Items(i)->Index() == i and Items(i)->Collection() == this.
//   2. Every item has an ID unique within its collection, never reused.
// Notifications: Notify(item, cnAdded) runs after an item joins the list,
// Notify(item, cnDeleting) before it leaves. Update(item) reports a change of
// one item, Update(nullptr) a change of the whole list; both are held back
// while BeginUpdate is in effect, and EndUpdate then sends one Update(nullptr).
// The destructor clears without virtual dispatch: a derived collection that
// must hear about its items going calls Clear() in its own destructor.
// Not thread-safe.

#include "platform/rtl/Persistent.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace lark::rtl {

class TCollection;

enum class TCollectionNotification { cnAdded, cnExtracting, cnDeleting };

class TCollectionItem : public TPersistent {
public:
    TCollectionItem() = default;
    std::string ClassName() const override { return "TCollectionItem"; }

    // The collection holding the item; nullptr only while it is being built.
    TCollection* Collection() const { return collection_; }
    int Index() const;
    // Moves the item to `index` within its collection (EListError when out of range).
    void SetIndex(int index);
    int ID() const { return id_; }

    // The text naming the item in editors and messages; by default the class name.
    virtual std::string DisplayName() const { return ClassName(); }
    std::string GetNamePath() const override;

protected:
    // Reports a change of this item (or, with allItems, of the whole list) to
    // the collection.
    void Changed(bool allItems);
    TPersistent* GetOwner() const override;

private:
    friend class TCollection;
    TCollection* collection_ = nullptr;
    int id_ = 0;
};

class TCollection : public TPersistent {
public:
    using ItemFactory = std::function<std::unique_ptr<TCollectionItem>()>;

    template <class Item>
    static ItemFactory FactoryFor()
    {
        return [] { return std::make_unique<Item>(); };
    }

    // `owner` is the object holding the collection (nullable, not owned).
    TCollection(TPersistent* owner, ItemFactory factory);
    ~TCollection() override;
    std::string ClassName() const override { return "TCollection"; }

    int Count() const { return static_cast<int>(items_.size()); }
    // EListError "List index out of bounds (i)" outside 0..Count()-1.
    TCollectionItem* Items(int index) const;
    TCollectionItem* Add();
    TCollectionItem* Insert(int index);
    void Delete(int index);
    void Clear();
    void Exchange(int index1, int index2);
    TCollectionItem* FindItemID(int id) const; // nullptr when absent

    void BeginUpdate() { ++updateCount_; }
    void EndUpdate();
    int UpdateCount() const { return updateCount_; }

    // Replaces the items by copies of `source`'s items (each through the
    // item's Assign); any other source goes to TPersistent::Assign.
    void Assign(const TPersistent& source) override;

    TPersistent* Owner() const { return owner_; }
    std::string GetNamePath() const override;

protected:
    virtual void Update(TCollectionItem* item);
    virtual void Notify(TCollectionItem* item, TCollectionNotification action);
    // Reports a change of the whole list unless updates are held back.
    void Changed();
    TPersistent* GetOwner() const override { return owner_; }

private:
    friend class TCollectionItem;
    void ItemChanged(TCollectionItem* item);
    void MoveItem(int from, int to);
    std::unique_ptr<TCollectionItem> TakeItem(int index);

    TPersistent* owner_;
    ItemFactory factory_;
    std::vector<std::unique_ptr<TCollectionItem>> items_;
    int nextId_ = 0;
    int updateCount_ = 0;
};

} // namespace lark::rtl
