#pragma once
// TComponent: the base of everything a form description creates (forms,
// widgets, data sources, datasets, tables).
//
// Ownership: a component created with an owner is owned by it; destroying the
// owner destroys the owned components (newest first). Deleting an owned
// component removes it from its owner first. Components are not copyable.
//
// Notifications: when a component is inserted into or removed from an owner,
// the owner and every owned component get Notification(component, op). A
// component that asked for FreeNotification(other) is told when `other` is
// destroyed, whoever owns it, so it can drop its reference.
//
// Loading: a reader sets csLoading on every component it creates, assigns the
// stored properties, resolves references, then clears csLoading and calls
// Loaded() on each component in creation order.
//
// Parent and children: a form description nests components by their parent
// (a control inside its panel), which may differ from their owner (the form
// owns them all). A component that lives inside a parent answers HasParent and
// Get/SetParentComponent; GetChildren lists what a writer nests inside it.
// Not thread-safe.

#include "platform/rtl/Exception.h"
#include "platform/rtl/Persistent.h"
#include "platform/rtl/Set.h"

#include <functional>
#include <string>
#include <vector>

namespace lark::rtl {

enum class TOperation { opInsert, opRemove };
enum class TComponentStateItem { csLoading, csReading, csWriting, csDestroying, csDesigning, csFreeNotification };
using TComponentState = TSet<TComponentStateItem>;

class TComponent;

// An event handler that only learns who sent it (a button's OnClick).
using TNotifyEvent = std::function<void(TComponent* sender)>;

class TComponent : public TPersistent {
public:
    explicit TComponent(TComponent* owner = nullptr);
    ~TComponent() override;

    // The class name as a form description writes it ("TqelMemTable").
    std::string ClassName() const override { return "TComponent"; }
    std::string GetNamePath() const override { return name_; }

    TComponent* Owner() const { return owner_; }
    const std::string& Name() const { return name_; }
    // EComponentError when another component of the same owner has the name.
    void SetName(const std::string& name);

    int ComponentCount() const { return static_cast<int>(components_.size()); }
    TComponent* Components(int index) const { return components_.at(static_cast<std::size_t>(index)); }
    TComponent* FindComponent(const std::string& name) const; // case-insensitive; nullptr when absent

    void InsertComponent(TComponent* component);
    void RemoveComponent(TComponent* component);

    TComponentState ComponentState() const { return state_; }
    void SetComponentStateFlag(TComponentStateItem flag, bool on);
    bool IsLoading() const { return state_.Contains(TComponentStateItem::csLoading); }
    bool IsDesigning() const { return state_.Contains(TComponentStateItem::csDesigning); }
    bool IsDestroying() const { return state_.Contains(TComponentStateItem::csDestroying); }

    // Ask to be told (Notification opRemove) when `component` is destroyed.
    void FreeNotification(TComponent* component);
    void RemoveFreeNotification(TComponent* component);

    // Reader protocol: called once all stored properties are assigned.
    void BeginLoading() { SetComponentStateFlag(TComponentStateItem::csLoading, true); }
    void EndLoading();

    // Nesting in a form description (see the contract above). By default a
    // component has no parent, and a root nests the owned components that
    // have none.
    virtual bool HasParent() const { return false; }
    virtual TComponent* GetParentComponent() const { return nullptr; }
    virtual void SetParentComponent(TComponent* parent);
    virtual void GetChildren(const std::function<void(TComponent*)>& proc, TComponent* root) const;

    // Where a non-visual component sits on its form in a designer; stored
    // with the form, no effect at run time.
    int DesignLeft() const { return designLeft_; }
    void SetDesignLeft(int value) { designLeft_ = value; }
    int DesignTop() const { return designTop_; }
    void SetDesignTop(int value) { designTop_ = value; }

    // The handler a form description names for an event ("bnSetStyleClick"),
    // looked up on the root component; empty when the root has no such method.
    virtual TNotifyEvent MethodAddress(const std::string& name);

protected:
    virtual void Notification(TComponent* component, TOperation operation);
    virtual void Loaded();

    // Runs the destroying steps (csDestroying, free notifications) early; a
    // derived class whose destructor needs its own members while peers are
    // notified calls this first.
    void Destroying();
    // Destroys the owned components, newest first, as the destructor does; a
    // derived class whose owned components still need its members while
    // they go calls this from its own destructor.
    void DestroyComponents();

private:
    void NotifyAll(TComponent* component, TOperation operation);
    void DropFreeNotifier(TComponent* component);

    TComponent* owner_ = nullptr;
    std::string name_;
    std::vector<TComponent*> components_;  // owned
    std::vector<TComponent*> freeNotifies_; // told when this one goes, and vice versa
    TComponentState state_;
    int designLeft_ = 0;
    int designTop_ = 0;
};

LARK_DECLARE_EXCEPTION(EComponentError, Exception);

} // namespace lark::rtl
