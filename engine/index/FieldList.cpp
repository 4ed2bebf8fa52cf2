// TqelFieldList: building field lists from field-name text and combining them.

#include "engine/index/FieldList.h"

#include "engine/core/Common.h"
#include "engine/core/MemTable.h"
#include "engine/qelMemResEng.h"
#include "platform/rtl/SysUtils.h"

#include <algorithm>
#include <utility>

namespace lark::engine {

namespace {

// Option letters of a field specification, each tested by containment.
constexpr std::pair<char, TqelifoOption> OptionLetters[] = {
    {'C', mtifoCaseInsensitive}, {'D', mtifoDescending},    {'N', mtifoIgnoreNull},
    {'Q', mtifoNullFirst},       {'P', mtifoPartial},       {'L', mtifoIgnoreLocale},
    {'S', mtifoIgnoreNonSpace},  {'K', mtifoIgnoreKanatype}, {'I', mtifoIgnoreSymbols},
    {'W', mtifoIgnoreWidth},
};

// Each option letter is searched for anywhere in the text, so order and repeats do not matter and
// unknown letters add nothing. For example, "DC" gives descending plus case-insensitive, and "XD"
// gives only descending. The caller upper-cases the text first.
TqelifoOptions LetterOptions(std::string_view optionText)
{
    TqelifoOptions options;
    for (auto [letter, option] : OptionLetters) {
        if (optionText.find(letter) != std::string_view::npos)
            options.Include(option);
    }
    return options;
}

// Every field whose name occurs in a ';'-separated list; unknown names raise
// the framework's field-not-found error.
std::vector<db::TField*> NamedFields(TqelCustomMemTable* ADataSet, std::string_view AFieldNames)
{
    // A temporary list with aggregate naming off turns the text into field pointers. Any ':'
    // options are parsed there but thrown away, and a name given twice appears twice.
    TqelFieldList names;
    names.Build(ADataSet, AFieldNames, false);
    std::vector<db::TField*> fields;
    for (int p = 0; p < names.Count(); ++p)
        fields.push_back(names.Fields(p));
    return fields;
}

} // namespace

// Empty specifications add nothing. The primary count is taken only after every named field is in,
// so entries appended later by DefineAdditionalOrderFields sit beyond it.
void TqelFieldList::Build(TqelCustomMemTable* ADataset, std::string_view AFieldNames, bool AAggregateFieldNaming)
{
    Clear();
    std::size_t pos = 0;
    while (pos < AFieldNames.size()) {
        std::string specification = db::ExtractFieldName(AFieldNames, pos);
        if (!specification.empty())
            AddSpecification(ADataset, specification, AAggregateFieldNaming);
    }
    primaryCount_ = Count();
}

void TqelFieldList::AddSpecification(TqelCustomMemTable* ADataset, std::string_view ASpecification,
                                     bool AAggregateFieldNaming)
{
    std::string fieldName(ASpecification);
    TqelifoOptions options;
    // Only the text after the first ':' is option text. It is upper-cased, so letters match in
    // either case. An aggregate word wins over an extraction word, which wins over letters. The
    // entry is renamed as a result column only when the table recognised such a word.
    if (std::size_t colon = ASpecification.find(':'); colon != std::string_view::npos) {
        fieldName = std::string(ASpecification.substr(0, colon));
        std::string optionText = rtl::UpperCase(ASpecification.substr(colon + 1));
        options = ADataset->GetAggregateFieldOption(optionText);
        if (options.Empty())
            options = ADataset->GetExtractFieldOption(optionText);
        if (options.Empty())
            options = LetterOptions(optionText);
        else if (AAggregateFieldNaming)
            fieldName = ADataset->GetAggregateFieldName(fieldName, options);
    }
    // Aggregate fields and types outside qelSupportedFieldTypes stop the build with a database
    // error. Calculated fields are accepted but switch on recalculation during indexing.
    db::TField* field = ADataset->FieldByName(fieldName);
    if (field->FieldKind() == db::fkAggregate || !qelSupportedFieldTypes.Contains(field->DataType()))
        db::DatabaseError(rtl::Format(SCantIndexOnField, field->DisplayName()));
    Add(ADataset, field, options);
    if (field->FieldKind() == db::fkCalculated)
        ADataset->SetRecalcOnIndex(true);
}

void TqelFieldList::Build(TqelCustomMemTable* ADataset)
{
    Clear();
    const db::TFields& fields = ADataset->Fields();
    for (int i = 0; i < fields.Count(); ++i) {
        db::TField* field = fields[i];
        if (field->FieldKind() == db::fkData)
            Add(ADataset, field, {});
    }
    primaryCount_ = Count();
}

// Offset, field number and number kind are cached when the entry is added. Comparisons read these
// cached values, not the live field.
int TqelFieldList::Add(TqelCustomMemTable* ADataSet, db::TField* AField, TqelifoOptions AValue)
{
    Entry entry;
    entry.field = AField;
    entry.options = AValue;
    entry.fieldOfs = ADataSet->Common()->GetFieldDataOffset(AField);
    entry.fieldNo = AField->FieldNo();
    entry.numberKind = detail::NumberKindOf(AField->DataType());
    entries_.push_back(std::move(entry));
    return Count() - 1;
}

void TqelFieldList::Clear()
{
    entries_.clear();
}

// Matches by field object identity, not by name.
int TqelFieldList::IndexOf(const db::TField* Item) const
{
    for (int p = 0; p < Count(); ++p) {
        if (Fields(p) == Item)
            return p;
    }
    return -1;
}

db::TField* TqelFieldList::FindField(std::string_view AFieldName) const
{
    for (const Entry& entry : entries_) {
        if (entry.field->FieldName() == AFieldName)
            return entry.field;
    }
    return nullptr;
}

// The self-copy guard matters because clearing the target would empty the source. Each copied
// entry starts with a fresh collator slot, so the copy resolves its collators again. Locate
// options are not copied.
void TqelFieldList::AssignTo(TqelFieldList& AFieldList) const
{
    if (&AFieldList == this)
        return;
    AFieldList.entries_.clear();
    AFieldList.entries_.reserve(entries_.size());
    for (const Entry& entry : entries_) {
        Entry copy;
        copy.field = entry.field;
        copy.options = entry.options;
        copy.fieldOfs = entry.fieldOfs;
        copy.fieldNo = entry.fieldNo;
        copy.numberKind = entry.numberKind;
        AFieldList.entries_.push_back(std::move(copy));
    }
    AFieldList.primaryCount_ = primaryCount_;
}

// Options are OR-ed position by position over the shorter list. For example, with 3 entries here
// and 2 there, only target entries 0 and 1 change.
void TqelFieldList::MergeOptionsTo(TqelFieldList& AFieldList) const
{
    int shared = std::min(Count(), AFieldList.Count());
    for (int p = 0; p < shared; ++p)
        AFieldList.SetOptions(p, AFieldList.Options(p) | Options(p));
}

// Fields already present are skipped by identity. Appended entries land after the primary count,
// which stays as Build set it.
void TqelFieldList::DefineAdditionalOrderFields(TqelCustomMemTable* ADataSet, const TqelFieldList& AFieldList)
{
    for (int p = 0; p < AFieldList.Count(); ++p) {
        if (IndexOf(AFieldList.Fields(p)) < 0)
            Add(ADataSet, AFieldList.Fields(p), AFieldList.Options(p));
    }
}

void TqelFieldList::ClearOptions()
{
    for (Entry& entry : entries_)
        entry.options = {};
}

// Names that match no entry here are ignored. Every unnamed entry loses the option, even one that
// had it.
void TqelFieldList::SetOptions(TqelCustomMemTable* ADataSet, TqelifoOption AOption, std::string_view AFieldNames)
{
    std::vector<db::TField*> named = NamedFields(ADataSet, AFieldNames);
    for (Entry& entry : entries_) {
        if (std::find(named.begin(), named.end(), entry.field) != named.end())
            entry.options.Include(AOption);
        else
            entry.options.Exclude(AOption);
    }
}

// Options are dropped, so building from this text gives entries with no options.
std::string TqelFieldList::GetAsString() const
{
    std::string text;
    for (const Entry& entry : entries_) {
        if (!text.empty())
            text += ';';
        text += entry.field->FieldName();
    }
    return text;
}

// Only a prefix is checked, sized by AList. For example, this [A,B,C] against AList [A,B] with
// primary count 1 and AOnlyPrimary checks A alone. Options other than case-insensitivity are never
// compared.
bool TqelFieldList::IsEqualTo(const TqelFieldList& AList, bool ASameCase, bool AOnlyPrimary) const
{
    int n = AOnlyPrimary ? std::min(AList.PrimaryCount(), AList.Count()) : AList.Count();
    if (Count() < n)
        return false;
    for (int p = 0; p < n; ++p) {
        if (Fields(p) != AList.Fields(p))
            return false;
        if (ASameCase &&
            Options(p).Contains(mtifoCaseInsensitive) != AList.Options(p).Contains(mtifoCaseInsensitive))
            return false;
    }
    return true;
}

// Same result as IsEqualTo for the same arguments.
bool TqelFieldList::StartsWith(const TqelFieldList& AList, bool ASameCase, bool AOnlyPrimary) const
{
    return IsEqualTo(AList, ASameCase, AOnlyPrimary);
}

// Unlike IsEqualTo, every option counts here, such as descending or nulls first, along with equal
// length and primary count.
bool TqelFieldList::ComparesAs(const TqelFieldList& AList) const
{
    if (Count() != AList.Count() || PrimaryCount() != AList.PrimaryCount())
        return false;
    for (int p = 0; p < Count(); ++p)
        if (Fields(p) != AList.Fields(p) || Options(p) != AList.Options(p))
            return false;
    return true;
}

} // namespace lark::engine
