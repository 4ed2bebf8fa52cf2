#pragma once
// TStringList: an ordered list of texts, each with an attached object pointer,
// plus the list's text forms (Text, CommaText, DelimitedText) and the
// name=value view of its items.
//
// The list never owns the attached objects. When Sorted is on, items are kept
// in order (CaseSensitive decides the order) and Add places a new item by
// Duplicates; Insert on a sorted list raises EStringListError. Indexes outside
// 0..Count()-1 raise EStringListError "List index out of bounds (%d)".
// Not thread-safe.

#include "platform/rtl/Exception.h"

#include <string>
#include <string_view>
#include <vector>

namespace lark::rtl {

enum class TDuplicates { dupIgnore, dupAccept, dupError };

class TStringList {
public:
    TStringList() = default;

    int Count() const { return static_cast<int>(items_.size()); }
    const std::string& Strings(int index) const;
    void SetStrings(int index, std::string text);
    void* Objects(int index) const;
    void SetObjects(int index, void* object);

    int Add(std::string text);
    int AddObject(std::string text, void* object);
    void Insert(int index, std::string text);
    void InsertObject(int index, std::string text, void* object);
    void Delete(int index);
    void Clear();
    void Exchange(int index1, int index2);
    void Assign(const TStringList& source); // items, objects and settings

    // First index of the text (by CaseSensitive), or -1. Binary search when sorted.
    int IndexOf(std::string_view text) const;
    int IndexOfObject(const void* object) const;
    int IndexOfName(std::string_view name) const;
    // On a sorted list: true and the index of a match, or false and the
    // index where the text would go.
    bool Find(std::string_view text, int& index) const;
    void Sort();

    bool Sorted() const { return sorted_; }
    void SetSorted(bool sorted);
    TDuplicates Duplicates() const { return duplicates_; }
    void SetDuplicates(TDuplicates duplicates) { duplicates_ = duplicates; }
    bool CaseSensitive() const { return caseSensitive_; }
    void SetCaseSensitive(bool caseSensitive);

    // Items joined with line breaks ("\n" after each item); setting splits on
    // "\n", "\r\n" or "\r".
    std::string Text() const;
    void SetText(std::string_view text);

    char Delimiter() const { return delimiter_; }
    void SetDelimiter(char delimiter) { delimiter_ = delimiter; }
    char QuoteChar() const { return quoteChar_; }
    void SetQuoteChar(char quoteChar) { quoteChar_ = quoteChar; }
    // When true, only the delimiter separates items (blanks are kept).
    bool StrictDelimiter() const { return strictDelimiter_; }
    void SetStrictDelimiter(bool strict) { strictDelimiter_ = strict; }

    // Items joined by Delimiter; an item holding a blank or control character
    // (unless StrictDelimiter), the delimiter or the quote char is quoted, with
    // the quote char doubled inside; a list of one empty item is two quote
    // chars. Setting splits the same way: quoted items may hold anything, an
    // empty text gives no items; unless StrictDelimiter, blanks also separate
    // items and blanks around items are dropped.
    std::string DelimitedText() const;
    void SetDelimitedText(std::string_view text);
    // DelimitedText with delimiter "," and quote char '"'.
    std::string CommaText() const;
    void SetCommaText(std::string_view text);

    // The name=value view: Names(i) is the text before the first "=" (empty
    // when there is none), ValueFromIndex(i) the text after it.
    std::string Names(int index) const;
    std::string ValueFromIndex(int index) const;
    std::string Values(std::string_view name) const; // "" when the name is absent
    // Sets the value of the first item with that name, adding "name=value"
    // when absent; an empty value deletes the item.
    void SetValues(std::string_view name, std::string_view value);

private:
    struct Item {
        std::string text;
        void* object = nullptr;
    };

    int CompareStrings(std::string_view a, std::string_view b) const;
    void CheckIndex(int index) const;
    int AddSorted(std::string text, void* object);
    std::string JoinDelimited(char delimiter, char quoteChar) const;
    void SplitDelimited(std::string_view text, char delimiter, char quoteChar);

    std::vector<Item> items_;
    bool sorted_ = false;
    bool caseSensitive_ = false;
    bool strictDelimiter_ = false;
    TDuplicates duplicates_ = TDuplicates::dupIgnore;
    char delimiter_ = ',';
    char quoteChar_ = '"';
};

} // namespace lark::rtl
