/*
 * Holds the registry of classes and their published properties. TPropInfo decides whether a
 * property value needs storing and maps ordinals and identifiers to names and back. TClassInfo
 * keeps only its own properties and finds its parent by name in the registry on each lookup, so
 * inherited properties follow whatever is registered at call time. TClassRegistry is one
 * process-wide list of TClassInfo, seeded on first use with TPersistent, TCollectionItem and
 * TComponent. Every name comparison ignores letter case byte by byte.
 */
#include "platform/rtl/Properties.h"

#include <algorithm>
#include <cctype>

namespace lark::rtl {

namespace {

// Texts of different byte length never match, and each byte is folded on its own.
bool SameText(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

} // namespace

bool TPropInfo::IsStored(const TPersistent& object) const
{
    // A StoredRule that returns false suppresses storing whatever the kind or default.
    if (StoredRule && !StoredRule(object))
        return false;
    switch (Kind) {
    // Sub-objects and collections are always stored; references only when non-null; events only
    // when bound to a named method.
    case TPropKind::pkCollection:
    case TPropKind::pkObject:
        return true;
    case TPropKind::pkComponent:
        return std::get<TComponent*>(Get(object)) != nullptr;
    case TPropKind::pkEvent:
        return !std::get<TMethodBinding>(Get(object)).Name.empty();
    default:
        break;
    }
    // Other kinds are stored unless equal to Default, and every value is stored when no Default is
    // declared; with Default(0), Left = 0 is not stored.
    return !Default || Get(object) != *Default;
}

const std::string& TPropInfo::NameOf(std::int64_t ordinal) const
{
    // Ordinals index Names directly; a negative or too large ordinal raises EPropertyError.
    if (ordinal < 0 || ordinal >= static_cast<std::int64_t>(Names.size()))
        throw EPropertyError("Invalid value " + std::to_string(ordinal) + " of property " + Name);
    return Names[static_cast<std::size_t>(ordinal)];
}

std::int64_t TPropInfo::OrdinalOf(std::string_view name) const
{
    // Linear search, ignoring case; returns -1 when no name matches.
    for (std::size_t i = 0; i < Names.size(); ++i)
        if (SameText(Names[i], name))
            return static_cast<std::int64_t>(i);
    return -1;
}

const std::string* TPropInfo::IdentOf(std::int64_t value) const
{
    // Returns the first identifier with this value, so among duplicate values the earlier
    // identifier wins.
    for (const auto& [name, v] : Idents)
        if (v == value)
            return &name;
    return nullptr;
}

std::optional<std::int64_t> TPropInfo::ValueOfIdent(std::string_view name) const
{
    for (const auto& [n, v] : Idents)
        if (SameText(n, name))
            return v;
    return std::nullopt;
}

const TClassInfo* TClassInfo::Parent() const
{
    // The parent is found by name on every call, so it may be registered after the child; an empty
    // name marks a root, and an unregistered name raises.
    if (parentName_.empty())
        return nullptr;
    const TClassInfo* parent = TClassRegistry::Instance().Find(parentName_);
    if (!parent)
        throw EPropertyError("Class " + parentName_ + " not found");
    return parent;
}

bool TClassInfo::InheritsFrom(std::string_view className) const
{
    // The walk starts at this class, so a class inherits from itself.
    for (const TClassInfo* c = this; c; c = c->Parent())
        if (SameText(c->name_, className))
            return true;
    return false;
}

std::vector<const TPropInfo*> TClassInfo::Properties() const
{
    std::vector<const TPropInfo*> result;
    // Parent properties come first; a property redeclared here replaces the inherited entry in its
    // position, so a class redefining Left still lists it before Top.
    if (const TClassInfo* parent = Parent())
        result = parent->Properties();
    for (const TPropInfo& p : properties_) {
        auto inherited = std::find_if(result.begin(), result.end(),
                                      [&](const TPropInfo* q) { return SameText(q->Name, p.Name); });
        if (inherited != result.end())
            *inherited = &p;
        else
            result.push_back(&p);
    }
    return result;
}

const TPropInfo* TClassInfo::FindProperty(std::string_view name) const
{
    // Searches this class before its ancestors, so the most derived declaration wins.
    for (const TClassInfo* c = this; c; c = c->Parent())
        for (const TPropInfo& p : c->properties_)
            if (SameText(p.Name, name))
                return &p;
    return nullptr;
}

TComponent* TClassInfo::Create(TComponent* owner) const
{
    // A class registered without a factory can describe properties but cannot be created by name.
    if (!factory_)
        throw EPropertyError("Class " + name_ + " cannot be created by name");
    return factory_(owner);
}

TClassRegistry& TClassRegistry::Instance()
{
    // The function-local statics make the registry and its three base classes initialize once, on
    // first use.
    static TClassRegistry& registry = *[] {
        static TClassRegistry instance;
        TClassBuilder<TPersistent>(instance.Add("TPersistent", ""));
        TClassBuilder<TCollectionItem>(instance.Add("TCollectionItem", "TPersistent"));
        TClassBuilder<TComponent>(instance.Add("TComponent", "TPersistent"))
            .Integer("Left", &TComponent::DesignLeft, &TComponent::SetDesignLeft)
            .Default(0)
            .Integer("Top", &TComponent::DesignTop, &TComponent::SetDesignTop)
            .Default(0);
        return &instance;
    }();
    return registry;
}

TClassInfo& TClassRegistry::Add(std::string name, std::string parentName)
{
    // Registering a name again reuses its TClassInfo and clears its parent, properties and
    // factory, so pointers to it stay valid while the caller fills it anew.
    for (auto& c : classes_) {
        if (SameText(c->name_, name)) {
            c->parentName_ = std::move(parentName);
            c->properties_.clear();
            c->factory_ = nullptr;
            return *c;
        }
    }
    // unique_ptr keeps each TClassInfo at a fixed address while classes_ grows.
    auto& info = classes_.emplace_back(std::make_unique<TClassInfo>());
    info->name_ = std::move(name);
    info->parentName_ = std::move(parentName);
    return *info;
}

const TClassInfo* TClassRegistry::Find(std::string_view name) const
{
    for (const auto& c : classes_)
        if (SameText(c->name_, name))
            return c.get();
    return nullptr;
}

const TClassInfo& TClassRegistry::ClassOf(const TPersistent& object) const
{
    // Looks up by the virtual ClassName, so a subclass that does not override it resolves to the
    // class whose name it inherits.
    const TClassInfo* info = Find(object.ClassName());
    if (!info)
        throw EPropertyError("Class " + object.ClassName() + " not found");
    return *info;
}

} // namespace lark::rtl
