/*
 * Builds and looks up the field and index definitions of a dataset. Each TFieldDef setter reports
 * its change through Changed(false), and TFieldDefs overrides Notify and Update(item) to clear the
 * dataset's flat-list flag, so the next TFieldDefList::Update rebuilds the full-name list from the
 * tree depth first. TFieldDef::CreateField turns a definition, together with any ADT or array
 * children, into field objects through NewField, and the dataset takes ownership of them.
 * TIndexDefs finds definitions by name without regard to case, or by their ';'-separated field
 * list.
 */
#include "platform/db/FieldDefs.h"

#include "platform/db/DBConsts.h"
#include "platform/db/DataSet.h"
#include "platform/db/Fields.h"
#include "platform/rtl/SysUtils.h"

namespace lark::db {

// ---- TFieldDef ----------------------------------------------------------------

TFieldDef::~TFieldDef() = default;

void TFieldDef::SetName(const std::string& name)
{
    name_ = name;
    Changed(false);
}

void TFieldDef::SetDataType(TFieldType type)
{
    dataType_ = type;
    Changed(false);
}

void TFieldDef::SetSize(int size)
{
    // The check runs before the assignment, so a rejected negative size leaves the old size in
    // place.
    if (size < 0)
        DatabaseError(msg::InvalidFieldSize);
    size_ = size;
    Changed(false);
}

void TFieldDef::SetAttributes(TFieldAttributes attributes)
{
    attributes_ = attributes;
    Changed(false);
}

void TFieldDef::SetRequired(bool required)
{
    // Required is kept only as the faRequired bit, so Required() and Attributes() cannot disagree.
    if (required)
        attributes_.Include(faRequired);
    else
        attributes_.Exclude(faRequired);
    Changed(false);
}

TFieldDefs& TFieldDef::ChildDefs()
{
    // Created lazily. The children share the dataset of this definition's collection, or get none
    // while this definition is in no collection, and they take this definition as their parent so
    // their ParentDef returns it.
    if (!childDefs_) {
        TFieldDefs* owner = Owner();
        childDefs_ = std::make_unique<TFieldDefs>(owner != nullptr ? owner->DataSet() : nullptr, this);
    }
    return *childDefs_;
}

bool TFieldDef::HasChildDefs() const
{
    // Unlike ChildDefs(), this never creates the child collection, so callers can test for
    // children without allocating one.
    return childDefs_ != nullptr && childDefs_->Count() > 0;
}

TFieldDefs* TFieldDef::Owner() const
{
    // The static_cast relies on every TFieldDef living in a TFieldDefs.
    return static_cast<TFieldDefs*>(Collection());
}

TFieldDef* TFieldDef::ParentDef() const
{
    const TFieldDefs* owner = Owner();
    return owner != nullptr ? owner->ParentDef() : nullptr;
}

namespace {

// A field object for `def` named `name`, with the child fields of an ADT or
// array definition.
std::unique_ptr<TField> NewField(TFieldDef& def, const std::string& name, TDataSet& dataset)
{
    std::unique_ptr<TField> field = CreateFieldForType(def.DataType());
    if (!field)
        DatabaseError(rtl::Format(msg::FieldTypeNotSupported, name, FieldTypeName(def.DataType())), &dataset);
    // A GUID definition of size 0 keeps the field's own default size. Every other type takes the
    // definition's size, even 0.
    if (def.Size() != 0 || def.DataType() != ftGuid)
        field->SetSize(def.Size());
    // Precision is passed on only when it is positive, so 0 leaves the field class default.
    if (auto* bcd = dynamic_cast<TBCDField*>(field.get()); bcd != nullptr && def.Precision() > 0)
        bcd->SetPrecision(def.Precision());
    if (auto* flt = dynamic_cast<TFloatField*>(field.get()); flt != nullptr && def.Precision() > 0)
        flt->SetPrecision(def.Precision());
    field->SetFieldName(name);
    field->SetRequired(def.Required());
    field->SetReadOnly(def.Attributes().Contains(faReadonly));
    field->SetVisible(!def.Attributes().Contains(faHiddenCol));
    if (def.InternalCalcField())
        field->SetFieldKind(fkInternalCalc);
    if (auto* adt = dynamic_cast<TADTField*>(field.get())) {
        adt->SetUnnamed(def.Attributes().Contains(faUnNamed));
        // HasChildDefs is tested before ChildDefs() on each pass, so an ADT without children never
        // gets an empty child collection.
        for (int i = 0; def.HasChildDefs() && i < def.ChildDefs().Count(); ++i) {
            TFieldDef& child = *def.ChildDefs().Items(i);
            adt->AddChild(NewField(child, child.Name(), dataset));
        }
    } else if (auto* array = dynamic_cast<TArrayField*>(field.get()); array != nullptr && def.HasChildDefs()) {
        // Only the first child definition serves as the element template, repeated Size() times.
        // For example, Lines of size 2 gets children Lines[0] and Lines[1].
        TFieldDef& element = *def.ChildDefs().Items(0);
        for (int i = 0; i < def.Size(); ++i)
            array->AddChild(NewField(element, name + "[" + std::to_string(i) + "]", dataset));
    }
    return field;
}

} // namespace

TField* TFieldDef::CreateField(TDataSet& dataset)
{
    // AdoptField takes the unique_ptr, so the returned raw pointer is owned by the dataset.
    return dataset.AdoptField(NewField(*this, name_, dataset));
}

void TFieldDef::Assign(const rtl::TPersistent& source)
{
    // A source that is not a TFieldDef falls back to the base Assign.
    const auto* other = dynamic_cast<const TFieldDef*>(&source);
    if (other == nullptr) {
        rtl::TCollectionItem::Assign(source);
        return;
    }
    name_ = other->name_;
    dataType_ = other->dataType_;
    size_ = other->size_;
    precision_ = other->precision_;
    attributes_ = other->attributes_;
    internalCalcField_ = other->internalCalcField_;
    // Children are copied deeply, or cleared when the source has none. fieldNo_ is not copied.
    if (other->HasChildDefs())
        ChildDefs().Assign(*other->childDefs_);
    else if (childDefs_)
        childDefs_->Clear();
    Changed(false);
}

// ---- TFieldDefs ---------------------------------------------------------------

TFieldDefs::TFieldDefs(TDataSet* dataset, TFieldDef* parent)
    : rtl::TCollection(parent, FactoryFor<TFieldDef>()), dataset_(dataset), parent_(parent)
{
}

// dataset_ is cleared first so that notifications raised by Clear reach Update(item) with no
// dataset and leave the dataset's flat list untouched.
TFieldDefs::~TFieldDefs()
{
    // Tell nobody: the dataset that owns the definitions is going too.
    dataset_ = nullptr;
    Clear();
}

TFieldDef* TFieldDefs::AddFieldDef()
{
    return static_cast<TFieldDef*>(rtl::TCollection::Add());
}

TFieldDef* TFieldDefs::Add(const std::string& name, TFieldType type, int size, bool required)
{
    // An empty name skips the duplicate check, so several unnamed definitions can coexist.
    if (!name.empty() && IndexOf(name) >= 0)
        DatabaseError(rtl::Format(msg::DuplicateFieldName, name), dataset_);
    // Validated before AddFieldDef, so a bad size adds no half-built definition.
    if (size < 0)
        DatabaseError(msg::InvalidFieldSize, dataset_);
    BeginUpdate();
    TFieldDef* def = AddFieldDef();
    def->SetName(name);
    def->SetDataType(type);
    def->SetSize(size);
    def->SetRequired(required);
    EndUpdate();
    return def;
}

int TFieldDefs::IndexOf(const std::string& name) const
{
    // Linear search; the first case-insensitive match wins.
    for (int i = 0; i < Count(); ++i)
        if (rtl::SameText(Items(i)->Name(), name))
            return i;
    return -1;
}

TFieldDef* TFieldDefs::Find(const std::string& name) const
{
    const int index = IndexOf(name);
    if (index < 0)
        DatabaseError(rtl::Format(msg::FieldNotFound, name), dataset_);
    return Items(index);
}

void TFieldDefs::Update()
{
    // Asks the dataset only while not updated; this function itself never sets updated_.
    if (!updated_ && dataset_ != nullptr)
        dataset_->InitFieldDefs();
}

void TFieldDefs::Notify(rtl::TCollectionItem* item, rtl::TCollectionNotification action)
{
    // Only additions are numbered: the third definition added gets FieldNo 3. Removals do not
    // renumber the rest.
    if (action == rtl::TCollectionNotification::cnAdded)
        static_cast<TFieldDef*>(item)->SetFieldNo(item->Index() + 1);
    Update(nullptr);
}

void TFieldDefs::Update(rtl::TCollectionItem* /*item*/)
{
    // Any change to the collection marks the dataset's flat list stale.
    if (dataset_ != nullptr)
        dataset_->fieldDefList_.SetUpdated(false);
}

// ---- TFieldDefList ------------------------------------------------------------

int TFieldDefList::IndexOf(const std::string& fullName) const
{
    for (std::size_t i = 0; i < entries_.size(); ++i)
        if (rtl::SameText(entries_[i].name, fullName))
            return static_cast<int>(i);
    return -1;
}

TFieldDef* TFieldDefList::Find(const std::string& fullName) const
{
    const int index = IndexOf(fullName);
    // Returns nullptr where TFieldDefs::Find raises an error.
    return index < 0 ? nullptr : entries_[static_cast<std::size_t>(index)].def;
}

void TFieldDefList::Update()
{
    // Does nothing when the list is current or no dataset is attached.
    if (updated_ || dataset_ == nullptr)
        return;
    Clear();
    // Depth first without recursion: nesting comes from stored definitions.
    struct Pending {
        TFieldDef* def;
        std::string name;
    };
    std::vector<Pending> pending;
    // Pushes in reverse so that popping from the back visits definitions in their original order:
    // A, B is pushed as B, A and A comes out first.
    const auto pushChildren = [&pending](TFieldDefs& defs, const std::string& prefix) {
        for (int i = defs.Count() - 1; i >= 0; --i) {
            TFieldDef* def = defs.Items(i);
            pending.push_back({def, prefix.empty() ? def->Name() : prefix + "." + def->Name()});
        }
    };
    pushChildren(dataset_->FieldDefs(), std::string());
    while (!pending.empty()) {
        Pending entry = std::move(pending.back());
        pending.pop_back();
        TFieldDef& def = *entry.def;
        // A parent is listed before its children, so the order is depth first, parents first.
        Add(entry.name, &def);
        if (!def.HasChildDefs())
            continue;
        // For Lines of size 2 the order is Lines, Lines[0], the members of Lines[0], then
        // Lines[1]. Each element entry expands its members under its own "[i]" name.
        if (def.DataType() == ftArray) {
            TFieldDef* element = def.ChildDefs().Items(0);
            for (int i = def.Size() - 1; i >= 0; --i)
                pending.push_back({element, entry.name + "[" + std::to_string(i) + "]"});
        } else {
            // An unnamed ADT passes an empty prefix, so its children are listed under their bare
            // names.
            pushChildren(def.ChildDefs(), def.Attributes().Contains(faUnNamed) ? std::string() : entry.name);
        }
    }
    // Set only after a complete rebuild, so an interrupted rebuild is retried on the next call.
    updated_ = true;
}

// ---- TIndexDef / TIndexDefs ---------------------------------------------------

void TIndexDef::Assign(const rtl::TPersistent& source)
{
    const auto* other = dynamic_cast<const TIndexDef*>(&source);
    if (other == nullptr) {
        rtl::TCollectionItem::Assign(source);
        return;
    }
    name_ = other->name_;
    fields_ = other->fields_;
    options_ = other->options_;
    expression_ = other->expression_;
    source_ = other->source_;
    caseInsFields_ = other->caseInsFields_;
    descFields_ = other->descFields_;
    groupingLevel_ = other->groupingLevel_;
    Changed(false);
}

TIndexDefs::TIndexDefs(TDataSet* dataset) : rtl::TCollection(nullptr, FactoryFor<TIndexDef>()), dataset_(dataset) {}

TIndexDef* TIndexDefs::AddIndexDef()
{
    return static_cast<TIndexDef*>(rtl::TCollection::Add());
}

TIndexDef* TIndexDefs::Add(const std::string& name, const std::string& fields, TIndexOptions options)
{
    // As with field definitions, an empty name is never treated as a duplicate.
    if (!name.empty() && IndexOf(name) >= 0)
        DatabaseError(rtl::Format(msg::DuplicateIndexName, name), dataset_);
    TIndexDef* def = AddIndexDef();
    def->SetName(name);
    def->SetFields(fields);
    def->SetOptions(options);
    return def;
}

int TIndexDefs::IndexOf(const std::string& name) const
{
    for (int i = 0; i < Count(); ++i)
        if (rtl::SameText(Items(i)->Name(), name))
            return i;
    return -1;
}

TIndexDef* TIndexDefs::Find(const std::string& name) const
{
    const int index = IndexOf(name);
    if (index < 0)
        DatabaseError(rtl::Format(msg::IndexNotFound, name), dataset_);
    return Items(index);
}

TIndexDef* TIndexDefs::FindIndexForFields(const std::string& fields, bool partial) const
{
    for (int i = 0; i < Count(); ++i) {
        TIndexDef* def = Items(i);
        const std::string& own = def->Fields();
        // Definitions are checked in order, so with partial set an earlier prefix match beats a
        // later exact one: for "A" with definitions "A;B" then "A", "A;B" is returned.
        if (rtl::SameText(own, fields))
            return def;
        // The ';' right after the prefix keeps "Name" from matching "NameX;City".
        if (partial && own.size() > fields.size() && rtl::SameText(own.substr(0, fields.size()), fields) &&
            own[fields.size()] == ';')
            return def;
    }
    return nullptr;
}

} // namespace lark::db
