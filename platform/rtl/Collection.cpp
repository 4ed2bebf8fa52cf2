/*
 * Keeps an ordered list of owned items as unique_ptrs and reports changes to it. Insert builds
 * each item through the factory, links it back to the collection, gives it the next ID, then calls
 * Notify(cnAdded) and Changed; Delete calls Notify(cnDeleting) first, then unlinks and destroys
 * the item. All change reports go through Changed or ItemChanged, which call the virtual Update
 * only while updateCount_ is zero; BeginUpdate/EndUpdate bracket batches, and the last EndUpdate
 * sends one Update(nullptr).
 */
#include "platform/rtl/Collection.h"

#include <algorithm>
#include <utility>

namespace lark::rtl {

namespace {

[[noreturn]] void IndexOutOfBounds(int index)
{
    throw EListError("List index out of bounds (" + std::to_string(index) + ")");
}

} // namespace

// A linear scan over the collection, so each call costs O(Count()); a detached item answers -1.
int TCollectionItem::Index() const
{
    if (!collection_)
        return -1;
    for (int i = 0; i < collection_->Count(); ++i)
        if (collection_->Items(i) == this)
            return i;
    return -1;
}

void TCollectionItem::SetIndex(int index)
{
    // A detached item ignores the call; MoveItem raises EListError when `index` is out of range.
    const int current = Index();
    if (current >= 0 && current != index)
        collection_->MoveItem(current, index);
}

std::string TCollectionItem::GetNamePath() const
{
    if (!collection_)
        return ClassName();
    // With an owner whose path is "Table1" the third item reads "Table1.TCollection[2]".
    return collection_->GetNamePath() + "[" + std::to_string(Index()) + "]";
}

void TCollectionItem::Changed(bool allItems)
{
    if (!collection_)
        return;
    if (allItems)
        collection_->Changed();
    else
        collection_->ItemChanged(this);
}

TPersistent* TCollectionItem::GetOwner() const
{
    return collection_;
}

TCollection::TCollection(TPersistent* owner, ItemFactory factory) : owner_(owner), factory_(std::move(factory)) {}

TCollection::~TCollection()
{
    // Raising the update count first keeps Changed silent while the vector destroys the items.
    ++updateCount_;
    items_.clear();
}

TCollectionItem* TCollection::Items(int index) const
{
    if (index < 0 || index >= Count())
        IndexOutOfBounds(index);
    return items_[static_cast<std::size_t>(index)].get();
}

TCollectionItem* TCollection::Add()
{
    return Insert(Count());
}

TCollectionItem* TCollection::Insert(int index)
{
    if (index < 0 || index > Count())
        IndexOutOfBounds(index);
    std::unique_ptr<TCollectionItem> item = factory_();
    item->collection_ = this;
    // nextId_ only ever grows, so an ID freed by Delete is never handed out again.
    item->id_ = nextId_++;
    TCollectionItem* raw = item.get();
    items_.insert(items_.begin() + index, std::move(item));
    // Notify runs once the item is already in place, so a handler sees it at its final index.
    Notify(raw, TCollectionNotification::cnAdded);
    Changed();
    return raw;
}

void TCollection::Delete(int index)
{
    TCollectionItem* item = Items(index);
    Notify(item, TCollectionNotification::cnDeleting);
    // The index is looked up again because the cnDeleting handler may have moved the item; the
    // unique_ptr that TakeItem returns is dropped here, which destroys the item.
    TakeItem(item->Index());
    Changed();
}

std::unique_ptr<TCollectionItem> TCollection::TakeItem(int index)
{
    std::unique_ptr<TCollectionItem> item = std::move(items_[static_cast<std::size_t>(index)]);
    items_.erase(items_.begin() + index);
    item->collection_ = nullptr;
    return item;
}

void TCollection::Clear()
{
    if (items_.empty())
        return;
    BeginUpdate();
    try {
        // Deleting from the end avoids shifting the remaining items, and the update bracket turns
        // per-item reports into a single Update(nullptr).
        while (!items_.empty())
            Delete(Count() - 1);
    } catch (...) {
        EndUpdate();
        throw;
    }
    EndUpdate();
}

void TCollection::Exchange(int index1, int index2)
{
    // Called only for the bounds check: both indexes must be valid before swapping.
    Items(index1);
    Items(index2);
    std::swap(items_[static_cast<std::size_t>(index1)], items_[static_cast<std::size_t>(index2)]);
    Changed();
}

void TCollection::MoveItem(int from, int to)
{
    if (to < 0 || to >= Count())
        IndexOutOfBounds(to);
    // Example: moving 0 to 2 in [A,B,C] erases A to get [B,C], then inserts it at 2, giving
    // [B,C,A].
    std::unique_ptr<TCollectionItem> item = std::move(items_[static_cast<std::size_t>(from)]);
    items_.erase(items_.begin() + from);
    items_.insert(items_.begin() + to, std::move(item));
    Changed();
}

TCollectionItem* TCollection::FindItemID(int id) const
{
    for (const auto& item : items_)
        if (item->id_ == id)
            return item.get();
    return nullptr;
}

void TCollection::EndUpdate()
{
    // An EndUpdate with no matching BeginUpdate leaves the count at zero and sends nothing.
    if (updateCount_ > 0 && --updateCount_ == 0)
        Changed();
}

void TCollection::Assign(const TPersistent& source)
{
    const auto* other = dynamic_cast<const TCollection*>(&source);
    if (!other) {
        TPersistent::Assign(source);
        return;
    }
    // Assigning to itself returns early, because Clear would destroy the very items it is meant to
    // copy.
    if (other == this)
        return;
    BeginUpdate();
    try {
        Clear();
        for (const auto& item : other->items_)
            Add()->Assign(*item);
    } catch (...) {
        EndUpdate();
        throw;
    }
    EndUpdate();
}

std::string TCollection::GetNamePath() const
{
    return owner_ ? owner_->GetNamePath() + "." + ClassName() : ClassName();
}

void TCollection::Changed()
{
    if (updateCount_ == 0)
        Update(nullptr);
}

void TCollection::ItemChanged(TCollectionItem* item)
{
    if (updateCount_ == 0)
        Update(item);
}

void TCollection::Update(TCollectionItem*) {}

void TCollection::Notify(TCollectionItem*, TCollectionNotification) {}

} // namespace lark::rtl
