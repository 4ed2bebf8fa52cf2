#pragma once
// Field lists and the one field comparison every ordering, search, range test,
// uniqueness test and grouping of the engine goes through.
//
// Field-name text: specifications separated by ';'. A specification is a field
// name, optionally followed by ':' and option letters (tested by containment,
// case-insensitive; unknown letters are ignored):
//   D descending        C case-insensitive   P partial (prefix) text match
//   N ignore null key   L ignore locale      Q nulls first
//   S ignore non-spacing   K ignore kana type   I ignore symbols   W ignore width
// An option text that the table reads as an aggregate or extraction word
// ("SUM", "N" for extraction ...) gives those options instead of letters.

#include "engine/core/Enums.h"
#include "platform/db/DB.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace lark::rtl {
class Collator;
}

namespace lark::engine {

class TqelCustomMemTable;

namespace detail {

// How a field type's value is read and ordered when it is a plain number kept
// in the record's slot; None for every other type.
enum class NumberKind : std::uint8_t { None, Int16, UInt16, Int32, UInt32, Int64, Boolean, Real };
NumberKind NumberKindOf(db::TFieldType type);

// A value of type T from record bytes, which need not be aligned for T.
template <typename T> T LoadValue(const void* at)
{
    T value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

template <typename T> int CompareSign(T key, T value)
{
    return key < value ? -1 : (value < key ? 1 : 0); // unordered (NaN) gives 0
}

// Below 0, 0 or above 0 as the number at Key is below, equal to or above the
// one at Value (ascending; NaN equals everything). REQUIRES: kind != None.
inline int CompareNumbers(NumberKind kind, const void* Key, const void* Value)
{
    switch (kind) {
    case NumberKind::Int16:
        return CompareSign(LoadValue<std::int16_t>(Key), LoadValue<std::int16_t>(Value));
    case NumberKind::UInt16:
        return CompareSign(LoadValue<std::uint16_t>(Key), LoadValue<std::uint16_t>(Value));
    case NumberKind::Int32:
        return CompareSign(LoadValue<std::int32_t>(Key), LoadValue<std::int32_t>(Value));
    case NumberKind::UInt32:
        return CompareSign(LoadValue<std::uint32_t>(Key), LoadValue<std::uint32_t>(Value));
    case NumberKind::Int64:
        return CompareSign(LoadValue<std::int64_t>(Key), LoadValue<std::int64_t>(Value));
    case NumberKind::Boolean:
        return CompareSign(LoadValue<std::int16_t>(Key) != 0, LoadValue<std::int16_t>(Value) != 0);
    case NumberKind::Real:
        return CompareSign(LoadValue<double>(Key), LoadValue<double>(Value));
    case NumberKind::None:
        break;
    }
    return 0;
}

// The locale-aware collator of one field-list entry, resolved on first use and
// kept while the locale identifier and the entry's text options stay the same,
// so that comparing never looks a collator up.
class CollatorSlot {
public:
    // EMemTableInvalidLocale "Invalid locale." when the identifier is rejected.
    const rtl::Collator& Get(int localeId, TqelifoOptions options);

private:
    const rtl::Collator* collator_ = nullptr;
    int localeId_ = 0;
    std::uint64_t optionBits_ = 0;
};

} // namespace detail

// An ordered list of fields of a table, each with its comparison options.
//
// Owns: its entries; never the fields they name.
// Thread safety: none; a field list is used by one thread at a time (callers
// hold the store lock while comparing records).
// Invariants:
//   1. 0 <= PrimaryCount(); entries from PrimaryCount() on were appended as
//      additional order fields (DefineAdditionalOrderFields);
//   2. FieldOfs(p) is the store's data offset of Fields(p) at the time it was added.
class TqelFieldList {
public:
    TqelFieldList() = default;
    TqelFieldList(const TqelFieldList&) = delete;
    TqelFieldList& operator=(const TqelFieldList&) = delete;
    virtual ~TqelFieldList() = default;

    // Clears, then adds the fields named in AFieldNames with their options.
    // Raises the framework's field-not-found error for an unknown name and
    // EDatabaseError "Can't index on field %s" for an aggregate field or a type
    // that no field list accepts. With AAggregateFieldNaming, an entry with
    // aggregate or extraction options is named as its result column.
    void Build(TqelCustomMemTable* ADataset, std::string_view AFieldNames, bool AAggregateFieldNaming);
    // Clears, then adds every data field of the table in field order.
    void Build(TqelCustomMemTable* ADataset);
    // Appends an entry and returns its position.
    int Add(TqelCustomMemTable* ADataSet, db::TField* AField, TqelifoOptions AValue);
    // Removes every entry; PrimaryCount keeps its value.
    virtual void Clear();

    int Count() const { return static_cast<int>(entries_.size()); }
    int PrimaryCount() const { return primaryCount_; }

    // Per entry p, 0 <= p < Count().
    db::TField* Fields(int p) const { return entries_[Index(p)].field; }
    int FieldNo(int p) const { return entries_[Index(p)].fieldNo; }
    int FieldOfs(int p) const { return entries_[Index(p)].fieldOfs; }
    TqelifoOptions Options(int p) const { return entries_[Index(p)].options; }
    // How entry p compares when it is a plain number (None otherwise).
    detail::NumberKind NumberKindOf(int p) const { return entries_[Index(p)].numberKind; }
    void SetOptions(int p, TqelifoOptions AValue) { entries_[Index(p)].options = AValue; }

    db::TLocateOptions LocateOptions() const { return locateOptions_; }
    void SetLocateOptions(db::TLocateOptions AValue) { locateOptions_ = AValue; }

    // First position holding that field object, or -1.
    int IndexOf(const db::TField* Item) const;
    // First field whose name equals AFieldName exactly, or nullptr.
    db::TField* FindField(std::string_view AFieldName) const;
    // Makes AFieldList an exact copy (entries, PrimaryCount); not LocateOptions.
    void AssignTo(TqelFieldList& AFieldList) const;
    // Adds this list's options to AFieldList's, matching entries by position.
    void MergeOptionsTo(TqelFieldList& AFieldList) const;
    // Appends the entries of AFieldList whose field is not in this list yet;
    // PrimaryCount is unchanged.
    void DefineAdditionalOrderFields(TqelCustomMemTable* ADataSet, const TqelFieldList& AFieldList);
    void ClearOptions();
    // Includes AOption in the entries whose field is named in AFieldNames and
    // excludes it from every other entry.
    void SetOptions(TqelCustomMemTable* ADataSet, TqelifoOption AOption, std::string_view AFieldNames);
    // The field names joined with ";".
    std::string GetAsString() const;
    // True when this list holds at least n entries and its first n entries are
    // AList's fields (n = AList's PrimaryCount or Count), agreeing on
    // case-insensitivity when ASameCase.
    bool IsEqualTo(const TqelFieldList& AList, bool ASameCase, bool AOnlyPrimary) const;
    bool StartsWith(const TqelFieldList& AList, bool ASameCase, bool AOnlyPrimary) const;
    // True when both lists hold the same fields with the same options in the
    // same order and the same primary count: they compare any two records alike.
    bool ComparesAs(const TqelFieldList& AList) const;

    // Where entry p keeps its resolved collator (see detail::CollatorSlot).
    detail::CollatorSlot& CollatorOf(int p) const { return entries_[Index(p)].collator; }

private:
    struct Entry {
        db::TField* field = nullptr; // not owned
        TqelifoOptions options;
        int fieldOfs = 0;
        int fieldNo = 0;
        detail::NumberKind numberKind = detail::NumberKind::None;
        mutable detail::CollatorSlot collator;
    };

    static std::size_t Index(int p) { return static_cast<std::size_t>(p); }
    void AddSpecification(TqelCustomMemTable* ADataset, std::string_view ASpecification,
                          bool AAggregateFieldNaming);

    std::vector<Entry> entries_;
    int primaryCount_ = 0;
    db::TLocateOptions locateOptions_;
};

// Compares a key value with another value of the same field: below 0, 0 or
// above 0 as the key is below, equal to or above the value (only the sign
// counts). KeyField and AField point at the value bytes; KeyFieldBytes and
// FieldBytes are how many bytes each has. Sets FullCompare to false when a
// partial text match decided the result. Raises EMemTableInvalidLocale
// "Invalid locale." when a locale-aware text compare meets a rejected locale.
int CompareFields(const void* KeyField, const void* AField, db::TFieldType FieldType, int FieldSize,
                  int KeyFieldBytes, int FieldBytes, int LocaleID, TqelifoOptions Options, bool& FullCompare);

namespace detail {
// CompareFields with the collator slot of a field-list entry, so that the
// collator is resolved once and reused.
int CompareFieldValues(const void* KeyField, const void* AField, db::TFieldType FieldType, int FieldSize,
                       int KeyFieldBytes, int FieldBytes, int LocaleID, TqelifoOptions Options, bool& FullCompare,
                       CollatorSlot& Collator);
} // namespace detail

} // namespace lark::engine
