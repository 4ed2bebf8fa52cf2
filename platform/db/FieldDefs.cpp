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
    if (required)
        attributes_.Include(faRequired);
    else
        attributes_.Exclude(faRequired);
    Changed(false);
}

TFieldDefs& TFieldDef::ChildDefs()
{
    if (!childDefs_) {
        TFieldDefs* owner = Owner();
        childDefs_ = std::make_unique<TFieldDefs>(owner != nullptr ? owner->DataSet() : nullptr, this);
    }
    return *childDefs_;
}

bool TFieldDef::HasChildDefs() const
{
    return childDefs_ != nullptr && childDefs_->Count() > 0;
}

TFieldDefs* TFieldDef::Owner() const
{
    return static_cast<TFieldDefs*>(Collection());
}

TFieldDef* TFieldDef::ParentDef() const
{
    const TFieldDefs* owner = Owner();
    return owner != nullptr ? owner->ParentDef() : nullptr;
}

TField* TFieldDef::CreateField(TDataSet& dataset)
{
    std::unique_ptr<TField> field = CreateFieldForType(dataType_);
    if (!field)
        DatabaseError(rtl::Format(msg::FieldTypeNotSupported, name_, FieldTypeName(dataType_)), &dataset);
    if (size_ != 0 || dataType_ != ftGuid)
        field->SetSize(size_);
    if (auto* bcd = dynamic_cast<TBCDField*>(field.get()); bcd != nullptr && precision_ > 0)
        bcd->SetPrecision(precision_);
    if (auto* flt = dynamic_cast<TFloatField*>(field.get()); flt != nullptr && precision_ > 0)
        flt->SetPrecision(precision_);
    field->SetFieldName(name_);
    field->SetRequired(Required());
    field->SetReadOnly(attributes_.Contains(faReadonly));
    field->SetVisible(!attributes_.Contains(faHiddenCol));
    if (internalCalcField_)
        field->SetFieldKind(fkInternalCalc);
    return dataset.AdoptField(std::move(field));
}

void TFieldDef::Assign(const rtl::TPersistent& source)
{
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
    if (!name.empty() && IndexOf(name) >= 0)
        DatabaseError(rtl::Format(msg::DuplicateFieldName, name), dataset_);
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
    if (!updated_ && dataset_ != nullptr)
        dataset_->InitFieldDefs();
}

void TFieldDefs::Notify(rtl::TCollectionItem* item, rtl::TCollectionNotification action)
{
    if (action == rtl::TCollectionNotification::cnAdded)
        static_cast<TFieldDef*>(item)->SetFieldNo(item->Index() + 1);
    Update(nullptr);
}

void TFieldDefs::Update(rtl::TCollectionItem* /*item*/)
{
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
    return index < 0 ? nullptr : entries_[static_cast<std::size_t>(index)].def;
}

namespace {

void AddDefinitions(TFieldDefList& list, const TFieldDefs& defs, const std::string& prefix)
{
    for (int i = 0; i < defs.Count(); ++i) {
        TFieldDef* def = defs.Items(i);
        const std::string name = prefix.empty() ? def->Name() : prefix + "." + def->Name();
        list.Add(name, def);
        if (def->HasChildDefs())
            AddDefinitions(list, def->ChildDefs(), def->Attributes().Contains(faUnNamed) ? prefix : name);
    }
}

} // namespace

void TFieldDefList::Update()
{
    if (updated_ || dataset_ == nullptr)
        return;
    Clear();
    AddDefinitions(*this, dataset_->FieldDefs(), std::string());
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
        if (rtl::SameText(own, fields))
            return def;
        if (partial && own.size() > fields.size() && rtl::SameText(own.substr(0, fields.size()), fields) &&
            own[fields.size()] == ';')
            return def;
    }
    return nullptr;
}

} // namespace lark::db
