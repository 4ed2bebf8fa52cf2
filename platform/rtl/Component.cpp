/*
 * Implements the owner tree of components and the notifications that keep references between them
 * current. An owner holds raw pointers to the components it owns and deletes them itself;
 * InsertComponent and RemoveComponent move components in and out and tell the owner and every
 * owned component. Free notifications are two-way links: each side records the other, so whichever
 * is destroyed first tells the survivor and removes itself from its list. Destruction marks the
 * component and its children as destroying, runs the free notifications, deletes the children
 * newest first and only then leaves its own owner.
 */
#include "platform/rtl/Component.h"

#include <algorithm>
#include <cctype>

namespace lark::rtl {

namespace {

bool SameName(const std::string& a, const std::string& b)
{
    // Sizes are compared first; letters are then matched with std::tolower on unsigned char, so
    // "Button1" and "BUTTON1" count as the same name.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

void Erase(std::vector<TComponent*>& list, TComponent* item)
{
    list.erase(std::remove(list.begin(), list.end(), item), list.end());
}

} // namespace

TComponent::TComponent(TComponent* owner)
{
    // The new object has no name yet, so it cannot clash; the owner and its other components hear
    // opInsert before any derived constructor runs.
    if (owner)
        owner->InsertComponent(this);
}

TComponent::~TComponent()
{
    // Peers drop their references before the children go, and the component leaves its owner last,
    // which sends opRemove to the owner and its other components.
    Destroying();
    DestroyComponents();
    if (owner_)
        owner_->RemoveComponent(this);
}

void TComponent::DestroyComponents()
{
    while (!components_.empty()) {
        // Taking the back destroys the newest first; each child's destructor calls RemoveComponent
        // on this owner, which shrinks the list, so the loop ends.
        TComponent* child = components_.back();
        delete child; // removes itself from components_
    }
}

// Runs in full on every call: a component its owner already marked as
// destroying must still leave the free-notification lists of the others
// when its own turn comes. A later call finds the lists empty.
void TComponent::Destroying()
{
    state_.Include(TComponentStateItem::csDestroying);
    for (TComponent* child : components_)
        child->state_.Include(TComponentStateItem::csDestroying);
    // A copy is walked because Notification handlers may change the lists; the member list is
    // emptied first, so a second call does nothing more.
    const std::vector<TComponent*> notifies = freeNotifies_;
    freeNotifies_.clear();
    for (TComponent* other : notifies) {
        other->DropFreeNotifier(this);
        other->Notification(this, TOperation::opRemove);
    }
}

void TComponent::SetName(const std::string& name)
{
    if (name == name_)
        return;
    // Components without an owner and empty names skip the check; FindComponent matches
    // case-insensitively.
    if (owner_ && !name.empty()) {
        TComponent* clash = owner_->FindComponent(name);
        if (clash && clash != this)
            throw EComponentError("A component named " + name + " already exists");
    }
    name_ = name;
}

TComponent* TComponent::FindComponent(const std::string& name) const
{
    if (name.empty())
        return nullptr;
    for (TComponent* child : components_)
        if (SameName(child->name_, name))
            return child;
    return nullptr;
}

void TComponent::InsertComponent(TComponent* component)
{
    // A component that already has an owner leaves it first, and that owner and its components get
    // opRemove.
    if (component->owner_)
        component->owner_->RemoveComponent(component);
    if (!component->name_.empty() && FindComponent(component->name_))
        throw EComponentError("A component named " + component->name_ + " already exists");
    components_.push_back(component);
    component->owner_ = this;
    NotifyAll(component, TOperation::opInsert);
}

void TComponent::RemoveComponent(TComponent* component)
{
    // A component owned elsewhere is left alone.
    if (component->owner_ != this)
        return;
    // The notifications go out before the erase, so handlers still find the component in the list.
    NotifyAll(component, TOperation::opRemove);
    Erase(components_, component);
    component->owner_ = nullptr;
}

void TComponent::NotifyAll(TComponent* component, TOperation operation)
{
    Notification(component, operation);
    // The children are copied because a handler may insert or remove components while the loop
    // runs.
    const std::vector<TComponent*> children = components_;
    for (TComponent* child : children)
        if (child != component)
            child->Notification(component, operation);
}

void TComponent::SetComponentStateFlag(TComponentStateItem flag, bool on)
{
    if (on)
        state_.Include(flag);
    else
        state_.Exclude(flag);
}

void TComponent::FreeNotification(TComponent* component)
{
    if (!component || component == this)
        return;
    // The link is made only once and on both sides, so repeated calls add no duplicates and either
    // side's destruction can undo it.
    if (std::find(freeNotifies_.begin(), freeNotifies_.end(), component) == freeNotifies_.end()) {
        freeNotifies_.push_back(component);
        component->freeNotifies_.push_back(this);
    }
}

void TComponent::RemoveFreeNotification(TComponent* component)
{
    // Both directions of the link are removed.
    Erase(freeNotifies_, component);
    if (component)
        component->DropFreeNotifier(this);
}

void TComponent::DropFreeNotifier(TComponent* component)
{
    Erase(freeNotifies_, component);
}

void TComponent::EndLoading()
{
    state_.Exclude(TComponentStateItem::csLoading);
    state_.Exclude(TComponentStateItem::csReading);
    // Both load flags are already cleared when Loaded runs, so the override sees the component as
    // no longer loading.
    Loaded();
}

void TComponent::SetParentComponent(TComponent*) {}

void TComponent::GetChildren(const std::function<void(TComponent*)>& proc, TComponent* root) const
{
    // Only a component asked for itself as root lists anything; owned components that have a
    // parent are nested by that parent instead.
    if (root != this)
        return;
    for (TComponent* child : components_)
        if (!child->HasParent())
            proc(child);
}

TNotifyEvent TComponent::MethodAddress(const std::string&)
{
    // By default no handler is found and an empty function is returned.
    return {};
}

void TComponent::Notification(TComponent*, TOperation) {}

void TComponent::Loaded() {}

} // namespace lark::rtl
