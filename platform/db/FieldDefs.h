#pragma once
// Field and index definitions: what a dataset's records hold and how they may
// be ordered, independent of the field objects that read and write values.
//
// TFieldDefs / TIndexDefs are collections owned by their dataset (field
// definitions of an ADT or array type own a nested TFieldDefs of children).
// TFieldDefList is the dataset's flat view of every definition under its full
// name ("Address.City", "Lines[0]"), rebuilt from the tree on demand.
// Not thread-safe; used from the thread that drives the dataset.

#include "platform/db/DBTypes.h"
#include "platform/rtl/Collection.h"

#include <memory>
#include <string>
#include <vector>

namespace lark::rtl {
class TComponent;
}

namespace lark::db {

class TDataSet;
class TField;
class TFieldDefs;

// One field definition. Invariants: Required() == Attributes() contains
// faRequired; ChildDefs() exists only once asked for (HasChildDefs tells).
class TFieldDef : public rtl::TCollectionItem {
public:
    TFieldDef() = default;
    ~TFieldDef() override;
    std::string ClassName() const override { return "TFieldDef"; }

    const std::string& Name() const { return name_; }
    void SetName(const std::string& name);
    std::string DisplayName() const override { return name_; }
    TFieldType DataType() const { return dataType_; }
    void SetDataType(TFieldType type);
    // Characters for text types, bytes for byte types, decimal places for
    // BCD types, elements for arrays; 0 for fixed-size types.
    int Size() const { return size_; }
    void SetSize(int size); // EDatabaseError "Invalid field size" when negative
    int Precision() const { return precision_; }
    void SetPrecision(int precision) { precision_ = precision; }
    TFieldAttributes Attributes() const { return attributes_; }
    void SetAttributes(TFieldAttributes attributes);
    bool Required() const { return attributes_.Contains(faRequired); }
    void SetRequired(bool required);
    bool InternalCalcField() const { return internalCalcField_; }
    void SetInternalCalcField(bool value) { internalCalcField_ = value; }
    // 1-based number of the definition in its dataset's flat order; set when
    // the definition is added (top level: position + 1).
    int FieldNo() const { return fieldNo_; }
    void SetFieldNo(int fieldNo) { fieldNo_ = fieldNo; }

    TFieldDefs& ChildDefs();
    bool HasChildDefs() const;
    TFieldDef* ParentDef() const;
    // The definitions this one belongs to (nullptr while it is being built).
    TFieldDefs* Owner() const;

    // Creates the field object of this definition's type for `dataset`:
    // name, size, required and read-only (faReadonly) taken over, kind
    // fkInternalCalc for an internal calculated definition, else fkData;
    // ADT and array definitions get their child fields. The dataset owns the
    // new field (automatic life cycle). EDatabaseError for types without a
    // field class.
    TField* CreateField(TDataSet& dataset);

    void Assign(const rtl::TPersistent& source) override;

private:
    std::string name_;
    TFieldType dataType_ = ftUnknown;
    int size_ = 0;
    int precision_ = 0;
    TFieldAttributes attributes_;
    bool internalCalcField_ = false;
    int fieldNo_ = 0;
    std::unique_ptr<TFieldDefs> childDefs_;
};

// The definitions of a dataset, or the children of one definition.
class TFieldDefs : public rtl::TCollection {
public:
    // `dataset` is the dataset the definitions describe (not owned);
    // `parent` the definition owning them when they are children.
    explicit TFieldDefs(TDataSet* dataset, TFieldDef* parent = nullptr);
    ~TFieldDefs() override;
    std::string ClassName() const override { return "TFieldDefs"; }

    TFieldDef* Items(int index) const { return static_cast<TFieldDef*>(rtl::TCollection::Items(index)); }
    TFieldDef* AddFieldDef();
    // Adds a definition; EDatabaseError "Duplicate field name '%s'" when a
    // definition of the same name (case-insensitive) exists.
    TFieldDef* Add(const std::string& name, TFieldType type, int size = 0, bool required = false);
    int IndexOf(const std::string& name) const; // case-insensitive; -1 when absent
    TFieldDef* Find(const std::string& name) const; // EDatabaseError "Field '%s' not found"

    // Whether the definitions reflect the dataset; Update asks the dataset to
    // build them (its InternalInitFieldDefs) when they do not.
    bool Updated() const { return updated_; }
    void SetUpdated(bool updated) { updated_ = updated; }
    void Update();

    TDataSet* DataSet() const { return dataset_; }
    TFieldDef* ParentDef() const { return parent_; }

protected:
    void Notify(rtl::TCollectionItem* item, rtl::TCollectionNotification action) override;
    void Update(rtl::TCollectionItem* item) override;

private:
    TDataSet* dataset_;
    TFieldDef* parent_;
    bool updated_ = false;
};

// The flat list of a dataset's definitions under their full names.
class TFieldDefList {
public:
    explicit TFieldDefList(TDataSet* dataset) : dataset_(dataset) {}

    int Count() const { return static_cast<int>(entries_.size()); }
    const std::string& Strings(int index) const { return entries_.at(static_cast<std::size_t>(index)).name; }
    TFieldDef* FieldDefs(int index) const { return entries_.at(static_cast<std::size_t>(index)).def; }
    int IndexOf(const std::string& fullName) const; // case-insensitive; -1 when absent
    TFieldDef* Find(const std::string& fullName) const; // nullptr when absent

    void Clear() { entries_.clear(); }
    void Add(const std::string& fullName, TFieldDef* def) { entries_.push_back({fullName, def}); }
    void BeginUpdate() { ++updateCount_; }
    void EndUpdate() { updateCount_ = updateCount_ > 0 ? updateCount_ - 1 : 0; }
    bool Updated() const { return updated_; }
    void SetUpdated(bool updated) { updated_ = updated; }
    // Rebuilds the list from the dataset's definitions when it is not
    // updated: every definition depth first under its full name; children
    // of a named ADT as "parent.child" (of an unnamed one under their own
    // names); an array of size n adds n entries "array[i]" for its first
    // child definition, each followed by that element's members.
    void Update();

private:
    struct Entry {
        std::string name;
        TFieldDef* def;
    };
    TDataSet* dataset_;
    std::vector<Entry> entries_;
    int updateCount_ = 0;
    bool updated_ = false;
};

class TIndexDef : public rtl::TCollectionItem {
public:
    TIndexDef() = default;
    std::string ClassName() const override { return "TIndexDef"; }

    const std::string& Name() const { return name_; }
    void SetName(const std::string& name) { name_ = name; }
    std::string DisplayName() const override { return name_; }
    // ';'-separated field names, with the dataset's option syntax if any.
    const std::string& Fields() const { return fields_; }
    void SetFields(const std::string& fields) { fields_ = fields; }
    TIndexOptions Options() const { return options_; }
    void SetOptions(TIndexOptions options) { options_ = options; }
    const std::string& Expression() const { return expression_; }
    void SetExpression(const std::string& expression) { expression_ = expression; }
    const std::string& Source() const { return source_; }
    void SetSource(const std::string& source) { source_ = source; }
    const std::string& CaseInsFields() const { return caseInsFields_; }
    void SetCaseInsFields(const std::string& fields) { caseInsFields_ = fields; }
    const std::string& DescFields() const { return descFields_; }
    void SetDescFields(const std::string& fields) { descFields_ = fields; }
    int GroupingLevel() const { return groupingLevel_; }
    void SetGroupingLevel(int level) { groupingLevel_ = level; }

    void Assign(const rtl::TPersistent& source) override;

private:
    std::string name_;
    std::string fields_;
    TIndexOptions options_;
    std::string expression_;
    std::string source_;
    std::string caseInsFields_;
    std::string descFields_;
    int groupingLevel_ = 0;
};

class TIndexDefs : public rtl::TCollection {
public:
    explicit TIndexDefs(TDataSet* dataset);
    std::string ClassName() const override { return "TIndexDefs"; }

    TIndexDef* Items(int index) const { return static_cast<TIndexDef*>(rtl::TCollection::Items(index)); }
    TIndexDef* AddIndexDef();
    // EDatabaseError "Duplicate index name '%s'" when a non-empty name is
    // taken (case-insensitive).
    TIndexDef* Add(const std::string& name, const std::string& fields, TIndexOptions options);
    int IndexOf(const std::string& name) const; // case-insensitive; -1 when absent
    TIndexDef* Find(const std::string& name) const; // EDatabaseError "Index '%s' not found"
    // The first definition whose Fields equal `fields` (case-insensitive), or
    // begin with them when `partial`; nullptr when none.
    TIndexDef* FindIndexForFields(const std::string& fields, bool partial = false) const;

    bool Updated() const { return updated_; }
    void SetUpdated(bool updated) { updated_ = updated; }
    using rtl::TCollection::Update; // the per-item notification stays visible
    void Update() { updated_ = true; }

    TDataSet* DataSet() const { return dataset_; }

private:
    TDataSet* dataset_;
    bool updated_ = false;
};

} // namespace lark::db
