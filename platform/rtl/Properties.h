#pragma once
// The published-property registry: for each class that a form description
// stores, its name, its parent class, and its published properties in
// declaration order, each with a kind, a getter, a setter, a declared default
// and a "stored" rule. Form readers and writers work only through it.
//
// Registration (at start-up, before any form is read):
//
//   RegisterClass<TButton>("TButton", "TWinControl")
//       .Text("Caption", &TButton::Caption, &TButton::SetCaption).Default("")
//       .Integer("Left", &TButton::Left, &TButton::SetLeft)
//       .Event("OnClick", &TButton::OnClickBinding, &TButton::SetOnClickBinding);
//
// Getters and setters are anything std::invoke accepts: member function
// pointers or lambdas taking the object. A class derived from TComponent with
// a constructor taking the owner can be created by name (a reader needs that).
// Registering a name again refills its entry in place, so registration
// functions may run more than once.
//
// Pre-registered: TPersistent, TCollectionItem, and TComponent with the design
// position of non-visual components (Left, Top; no effect at run time).
//
// Stored rule: a property is written when its stored rule (if any) allows it
// and it differs from its declared default (if it has one); a property
// without a declared default is always written. Collections are always
// written; sub-objects are written through their own properties; a nil
// component reference and an unassigned event are not written.
//
// Thread safety: register from one thread at start-up; look-ups afterwards
// may run concurrently.

#include "platform/rtl/Collection.h"
#include "platform/rtl/Component.h"
#include "platform/rtl/Set.h"

#include <concepts>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace lark::rtl {

enum class TPropKind {
    pkInteger,     // std::int64_t
    pkBoolean,     // bool
    pkText,        // std::string (UTF-8)
    pkFloat,       // double
    pkEnumeration, // std::int64_t ordinal; names in TPropInfo::Names
    pkSet,         // std::uint64_t bits (bit n = ordinal n); names in TPropInfo::Names
    pkComponent,   // TComponent* (a reference, resolved by name when read)
    pkCollection,  // TCollection* (read only: filled in place)
    pkStringList,  // std::vector<std::string>
    pkBytes,       // std::vector<std::uint8_t>
    pkObject,      // TPersistent* (read only: a sub-object with its own properties)
    pkEvent,       // TMethodBinding
};

// An event property's value: the name of the root's method and its code.
struct TMethodBinding {
    std::string Name;
    TNotifyEvent Code;
    bool operator==(const TMethodBinding& other) const { return Name == other.Name; }
};

using TPropValue = std::variant<std::int64_t, bool, std::string, double, std::uint64_t, TComponent*, TCollection*,
                                TPersistent*, std::vector<std::string>, std::vector<std::uint8_t>, TMethodBinding>;

struct TPropInfo {
    std::string Name;
    TPropKind Kind = TPropKind::pkInteger;
    std::vector<std::string> Names;   // identifiers of an enumeration's or a set's values
    // Integers with names of their own (colours: clBtnFace), written and read
    // by name; any other value is written as a number.
    std::vector<std::pair<std::string, std::int64_t>> Idents;
    std::optional<TPropValue> Default; // none: always written
    std::function<TPropValue(const TPersistent&)> Get;
    std::function<void(TPersistent&, const TPropValue&)> Set; // empty for collections and sub-objects
    std::function<bool(const TPersistent&)> StoredRule;       // empty: stored

    // Whether a writer writes this property of `object` (see the contract).
    bool IsStored(const TPersistent& object) const;
    // The identifier of an enumeration ordinal; EPropertyError when out of range.
    const std::string& NameOf(std::int64_t ordinal) const;
    // The ordinal of an identifier (case-insensitive), or -1.
    std::int64_t OrdinalOf(std::string_view name) const;
    // The name of an integer value among Idents, or nullptr.
    const std::string* IdentOf(std::int64_t value) const;
    // The value of a name among Idents (case-insensitive).
    std::optional<std::int64_t> ValueOfIdent(std::string_view name) const;
};

LARK_DECLARE_EXCEPTION(EPropertyError, Exception);

class TClassInfo {
public:
    using Factory = std::function<TComponent*(TComponent* owner)>;

    const std::string& Name() const { return name_; }
    const std::string& ParentName() const { return parentName_; }
    // The registered parent, or nullptr for a root class. EPropertyError when
    // the parent is named but not registered.
    const TClassInfo* Parent() const;
    bool InheritsFrom(std::string_view className) const;

    // Own and inherited properties, the parent's first. A class that
    // registers a property of its parent's again (a new default, a different
    // accessor) replaces it at the parent's position.
    std::vector<const TPropInfo*> Properties() const;
    // Case-insensitive look-up through the class and its parents; nullptr when absent.
    const TPropInfo* FindProperty(std::string_view name) const;

    bool CanCreate() const { return static_cast<bool>(factory_); }
    // Creates a component of this class; EPropertyError when it cannot be created by name.
    TComponent* Create(TComponent* owner) const;

private:
    friend class TClassRegistry;
    template <class C>
    friend class TClassBuilder;
    std::string name_;
    std::string parentName_;
    std::vector<TPropInfo> properties_;
    Factory factory_;
};

class TClassRegistry {
public:
    static TClassRegistry& Instance();

    // Creates or resets the entry for `name`; the returned object stays valid
    // for the life of the program.
    TClassInfo& Add(std::string name, std::string parentName);
    const TClassInfo* Find(std::string_view name) const; // case-insensitive; nullptr when absent
    // The registered class of `object` by its ClassName(); EPropertyError
    // "Class <name> not found" when it is not registered.
    const TClassInfo& ClassOf(const TPersistent& object) const;

private:
    std::vector<std::unique_ptr<TClassInfo>> classes_;
};

// Builds one class's entry; see the example at the top.
template <class C>
class TClassBuilder {
public:
    explicit TClassBuilder(TClassInfo& info) : info_(info)
    {
        if constexpr (std::is_base_of_v<TComponent, C> && std::is_constructible_v<C, TComponent*>)
            info_.factory_ = [](TComponent* owner) -> TComponent* { return new C(owner); };
    }

    template <class G, class S>
    TClassBuilder& Integer(std::string name, G get, S set)
    {
        return Scalar<std::int64_t>(std::move(name), TPropKind::pkInteger, get, set);
    }
    template <class G, class S>
    TClassBuilder& Boolean(std::string name, G get, S set)
    {
        return Scalar<bool>(std::move(name), TPropKind::pkBoolean, get, set);
    }
    template <class G, class S>
    TClassBuilder& Text(std::string name, G get, S set)
    {
        return Scalar<std::string>(std::move(name), TPropKind::pkText, get, set);
    }
    template <class G, class S>
    TClassBuilder& Float(std::string name, G get, S set)
    {
        return Scalar<double>(std::move(name), TPropKind::pkFloat, get, set);
    }
    template <class G, class S>
    TClassBuilder& StringList(std::string name, G get, S set)
    {
        return Scalar<std::vector<std::string>>(std::move(name), TPropKind::pkStringList, get, set);
    }
    template <class G, class S>
    TClassBuilder& Bytes(std::string name, G get, S set)
    {
        return Scalar<std::vector<std::uint8_t>>(std::move(name), TPropKind::pkBytes, get, set);
    }
    template <class G, class S>
    TClassBuilder& Event(std::string name, G get, S set)
    {
        return Scalar<TMethodBinding>(std::move(name), TPropKind::pkEvent, get, set);
    }

    // `names` lists the identifiers of the enumeration's values in ordinal order.
    template <class G, class S>
    TClassBuilder& Enumeration(std::string name, G get, S set, std::vector<std::string> names)
    {
        using E = std::decay_t<std::invoke_result_t<G, const C&>>;
        static_assert(std::is_enum_v<E>, "an enumeration property reads an enumeration");
        TPropInfo& p = NewProperty(std::move(name), TPropKind::pkEnumeration);
        p.Names = std::move(names);
        p.Get = [get](const TPersistent& o) -> TPropValue {
            return static_cast<std::int64_t>(std::invoke(get, Self(o)));
        };
        p.Set = [set](TPersistent& o, const TPropValue& v) {
            std::invoke(set, Self(o), static_cast<E>(std::get<std::int64_t>(v)));
        };
        return *this;
    }

    // A set over an enumeration; `names` lists the enumeration's identifiers.
    template <class G, class S>
    TClassBuilder& Set(std::string name, G get, S set, std::vector<std::string> names)
    {
        using SetType = std::decay_t<std::invoke_result_t<G, const C&>>;
        TPropInfo& p = NewProperty(std::move(name), TPropKind::pkSet);
        p.Names = std::move(names);
        p.Get = [get](const TPersistent& o) -> TPropValue {
            return static_cast<std::uint64_t>(std::invoke(get, Self(o)).ToBits());
        };
        p.Set = [set](TPersistent& o, const TPropValue& v) {
            std::invoke(set, Self(o), SetType::FromBits(std::get<std::uint64_t>(v)));
        };
        return *this;
    }

    // A reference to another component; the getter returns a pointer to the
    // referenced class, which a reader checks before assigning.
    template <class G, class S>
    TClassBuilder& Component(std::string name, G get, S set)
    {
        using Ptr = std::decay_t<std::invoke_result_t<G, const C&>>;
        using T = std::remove_cv_t<std::remove_pointer_t<Ptr>>;
        static_assert(std::is_base_of_v<TComponent, T>, "a component property refers to a component");
        TPropInfo& p = NewProperty(std::move(name), TPropKind::pkComponent);
        p.Get = [get](const TPersistent& o) -> TPropValue {
            return static_cast<TComponent*>(const_cast<T*>(std::invoke(get, Self(o))));
        };
        std::string propName = p.Name;
        p.Set = [set, propName](TPersistent& o, const TPropValue& v) {
            TComponent* c = std::get<TComponent*>(v);
            T* target = dynamic_cast<T*>(c);
            if (c && !target)
                throw EPropertyError("Invalid property value: " + c->Name() + " cannot be assigned to " + propName);
            std::invoke(set, Self(o), target);
        };
        return *this;
    }

    // A collection owned by the object; readers fill it in place.
    template <class G>
    TClassBuilder& Collection(std::string name, G get)
    {
        TPropInfo& p = NewProperty(std::move(name), TPropKind::pkCollection);
        p.Get = [get](const TPersistent& o) -> TPropValue {
            return static_cast<TCollection*>(AsPointer(std::invoke(get, Self(o))));
        };
        return *this;
    }

    // A sub-object owned by the object (a font); readers set its properties in place.
    template <class G>
    TClassBuilder& Object(std::string name, G get)
    {
        TPropInfo& p = NewProperty(std::move(name), TPropKind::pkObject);
        p.Get = [get](const TPersistent& o) -> TPropValue {
            return static_cast<TPersistent*>(AsPointer(std::invoke(get, Self(o))));
        };
        return *this;
    }

    // Declared default of the property registered last: a value equal to it is not written.
    template <class V>
    TClassBuilder& Default(V value)
    {
        TPropInfo& p = Last();
        switch (p.Kind) {
        case TPropKind::pkInteger:
        case TPropKind::pkEnumeration:
            if constexpr (std::is_enum_v<V> || std::is_integral_v<V>)
                p.Default = static_cast<std::int64_t>(value);
            break;
        case TPropKind::pkBoolean:
            if constexpr (std::is_same_v<V, bool>)
                p.Default = value;
            break;
        case TPropKind::pkFloat:
            if constexpr (std::is_arithmetic_v<V>)
                p.Default = static_cast<double>(value);
            break;
        case TPropKind::pkText:
            if constexpr (std::is_convertible_v<V, std::string>)
                p.Default = std::string(value);
            break;
        case TPropKind::pkSet:
            if constexpr (requires { value.ToBits(); })
                p.Default = static_cast<std::uint64_t>(value.ToBits());
            break;
        default:
            break;
        }
        if (!p.Default)
            throw EPropertyError("Default of " + info_.name_ + "." + p.Name + " does not match its kind");
        return *this;
    }

    // Named values of the integer property registered last.
    TClassBuilder& Idents(std::vector<std::pair<std::string, std::int64_t>> idents)
    {
        Last().Idents = std::move(idents);
        return *this;
    }

    // Extra rule of the property registered last: written only when it answers true.
    TClassBuilder& Stored(std::function<bool(const C&)> rule)
    {
        Last().StoredRule = [rule = std::move(rule)](const TPersistent& o) { return rule(Self(o)); };
        return *this;
    }

private:
    static const C& Self(const TPersistent& o) { return dynamic_cast<const C&>(o); }
    static C& Self(TPersistent& o) { return dynamic_cast<C&>(o); }

    template <class P>
    static auto* AsPointer(P&& value)
    {
        if constexpr (std::is_pointer_v<std::decay_t<P>>)
            return value;
        else
            return &value;
    }

    template <class V, class G, class S>
    TClassBuilder& Scalar(std::string name, TPropKind kind, G get, S set)
    {
        using R = std::decay_t<std::invoke_result_t<G, const C&>>;
        TPropInfo& p = NewProperty(std::move(name), kind);
        p.Get = [get](const TPersistent& o) -> TPropValue { return static_cast<V>(std::invoke(get, Self(o))); };
        std::string propName = p.Name;
        p.Set = [set, propName](TPersistent& o, const TPropValue& v) {
            const V& value = std::get<V>(v);
            if constexpr (std::is_integral_v<R> && !std::is_same_v<R, bool> && std::is_same_v<V, std::int64_t>) {
                if (!std::in_range<R>(value))
                    throw EPropertyError("Value " + std::to_string(value) + " out of range for property " + propName);
            }
            std::invoke(set, Self(o), value);
        };
        return *this;
    }

    TPropInfo& NewProperty(std::string name, TPropKind kind)
    {
        TPropInfo& p = info_.properties_.emplace_back();
        p.Name = std::move(name);
        p.Kind = kind;
        return p;
    }

    TPropInfo& Last()
    {
        if (info_.properties_.empty())
            throw EPropertyError("No property registered for " + info_.name_);
        return info_.properties_.back();
    }

    TClassInfo& info_;
};

// Registers class C under `name` (its ClassName()) with the given parent class name.
template <class C>
TClassBuilder<C> RegisterClass(std::string name, std::string parentName = {})
{
    return TClassBuilder<C>(TClassRegistry::Instance().Add(std::move(name), std::move(parentName)));
}

inline const TClassInfo* FindClass(std::string_view name)
{
    return TClassRegistry::Instance().Find(name);
}

} // namespace lark::rtl
