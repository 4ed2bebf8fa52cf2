/*
 * Implements TStringList over one vector of text/object items, and every match and ordering goes
 * through CompareStrings, so the CaseSensitive setting decides both sorting and lookup. Adding to
 * a sorted list goes through Find, a binary search that assumes the vector is already in
 * comparison order; SetSorted and SetCaseSensitive re-sort so that order holds before it is relied
 * on. The text forms rebuild the list through Clear and Add, so on a sorted list the parsed items
 * are also sorted and filtered by Duplicates. The name=value helpers scan the item texts for the
 * first '=' on each call and keep no separate index.
 */
#include "platform/rtl/StringList.h"

#include "platform/rtl/SysUtils.h"

#include <algorithm>

namespace lark::rtl {

namespace {

[[noreturn]] void ThrowSorted()
{
    throw EStringListError("Operation not allowed on sorted list");
}

// Every byte at or below the space character counts, so tabs, line breaks and other control bytes
// are blanks too. The cast to unsigned char keeps bytes above 127, such as UTF-8 lead and
// continuation bytes, from being taken as blanks.
bool IsBlankOrControl(char c)
{
    return static_cast<unsigned char>(c) <= ' ';
}

} // namespace

// Both sorting and searching use this one switch, so they always agree on the order. CompareStr
// compares bytes; CompareText folds only ASCII letters.
int TStringList::CompareStrings(std::string_view a, std::string_view b) const
{
    return caseSensitive_ ? CompareStr(a, b) : CompareText(a, b);
}

void TStringList::CheckIndex(int index) const
{
    if (index < 0 || index >= Count())
        throw EStringListError(Format("List index out of bounds (%d)", index));
}

const std::string& TStringList::Strings(int index) const
{
    CheckIndex(index);
    return items_[static_cast<std::size_t>(index)].text;
}

void TStringList::SetStrings(int index, std::string text)
{
    // Replacing the text could move the item out of the order that Find depends on, so a sorted
    // list refuses it.
    if (sorted_)
        ThrowSorted();
    CheckIndex(index);
    items_[static_cast<std::size_t>(index)].text = std::move(text);
}

void* TStringList::Objects(int index) const
{
    CheckIndex(index);
    return items_[static_cast<std::size_t>(index)].object;
}

// Objects take no part in ordering, so unlike SetStrings this is allowed on a sorted list.
void TStringList::SetObjects(int index, void* object)
{
    CheckIndex(index);
    items_[static_cast<std::size_t>(index)].object = object;
}

int TStringList::Add(std::string text)
{
    return AddObject(std::move(text), nullptr);
}

int TStringList::AddObject(std::string text, void* object)
{
    // Returns the index where the item landed. That is Count()-1 on an unsorted list and the
    // insertion point chosen by AddSorted on a sorted one.
    if (sorted_)
        return AddSorted(std::move(text), object);
    items_.push_back(Item{std::move(text), object});
    return Count() - 1;
}

int TStringList::AddSorted(std::string text, void* object)
{
    int index = 0;
    // Find sets index to the insertion point even on a miss. On a hit with dupAccept, the new item
    // goes in at the lower-bound index, ahead of the equal items: adding "b" to "a","b" gives
    // index 1, and the old "b" moves to 2.
    if (Find(text, index)) {
        if (duplicates_ == TDuplicates::dupIgnore)
            return index;
        if (duplicates_ == TDuplicates::dupError)
            throw EStringListError("String list does not allow duplicates");
    }
    items_.insert(items_.begin() + index, Item{std::move(text), object});
    return index;
}

void TStringList::Insert(int index, std::string text)
{
    InsertObject(index, std::move(text), nullptr);
}

void TStringList::InsertObject(int index, std::string text, void* object)
{
    if (sorted_)
        ThrowSorted();
    // Unlike CheckIndex, this accepts index == Count(), which appends the item.
    if (index < 0 || index > Count())
        throw EStringListError(Format("List index out of bounds (%d)", index));
    items_.insert(items_.begin() + index, Item{std::move(text), object});
}

void TStringList::Delete(int index)
{
    CheckIndex(index);
    items_.erase(items_.begin() + index);
}

void TStringList::Clear()
{
    items_.clear();
}

void TStringList::Exchange(int index1, int index2)
{
    if (sorted_)
        ThrowSorted();
    CheckIndex(index1);
    CheckIndex(index2);
    std::swap(items_[static_cast<std::size_t>(index1)], items_[static_cast<std::size_t>(index2)]);
}

void TStringList::Assign(const TStringList& source)
{
    // The copy assignment takes the items, including the object pointers themselves but not the
    // objects they point to, and every setting field. The guard skips self-assignment.
    if (this != &source)
        *this = source;
}

int TStringList::IndexOf(std::string_view text) const
{
    // Find returns the lower bound, which is the first of any equal items, so the result matches
    // the linear scan used on an unsorted list.
    if (sorted_) {
        int index = 0;
        return Find(text, index) ? index : -1;
    }
    for (int i = 0; i < Count(); ++i)
        if (CompareStrings(items_[static_cast<std::size_t>(i)].text, text) == 0)
            return i;
    return -1;
}

int TStringList::IndexOfObject(const void* object) const
{
    // Compares pointer identity only. Passing nullptr finds the first item that was added without
    // an object.
    for (int i = 0; i < Count(); ++i)
        if (items_[static_cast<std::size_t>(i)].object == object)
            return i;
    return -1;
}

bool TStringList::Find(std::string_view text, int& index) const
{
    // lower_bound needs items_ to be in CompareStrings order. For items "a","c" and text "b",
    // index becomes 1 and the result is false.
    const auto at = std::lower_bound(items_.begin(), items_.end(), text,
        [this](const Item& item, std::string_view key) { return CompareStrings(item.text, key) < 0; });
    index = static_cast<int>(at - items_.begin());
    return at != items_.end() && CompareStrings(at->text, text) == 0;
}

void TStringList::Sort()
{
    // stable_sort keeps equal items in their current relative order, so duplicates stay in the
    // order they were added.
    std::stable_sort(items_.begin(), items_.end(),
                     [this](const Item& a, const Item& b) { return CompareStrings(a.text, b.text) < 0; });
}

void TStringList::SetSorted(bool sorted)
{
    // Sorts only when Sorted changes from false to true. Turning it off leaves the current order
    // as it is.
    if (sorted && !sorted_)
        Sort();
    sorted_ = sorted;
}

void TStringList::SetCaseSensitive(bool caseSensitive)
{
    caseSensitive_ = caseSensitive;
    // A new comparison can change the order: "B","a" in byte order becomes "a","B" without case. A
    // re-sort keeps Find valid.
    if (sorted_)
        Sort();
}

// ---- Text forms ----------------------------------------------------------------

std::string TStringList::Text() const
{
    // A '\n' follows every item, the last one included: an empty list gives "", and a list of one
    // empty item gives "\n".
    std::string out;
    for (const Item& item : items_) {
        out += item.text;
        out += '\n';
    }
    return out;
}

void TStringList::SetText(std::string_view text)
{
    Clear();
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = start;
        // Each run up to '\r' or '\n' becomes one item. "\r\n" counts as a single break, and a
        // break at the very end adds no empty item because the loop stops there: "a\n\nb\n" gives
        // "a", "", "b".
        while (end < text.size() && text[end] != '\n' && text[end] != '\r')
            ++end;
        Add(std::string(text.substr(start, end - start)));
        if (end < text.size() && text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n')
            ++end;
        start = end + 1;
    }
}

std::string TStringList::DelimitedText() const
{
    return JoinDelimited(delimiter_, quoteChar_);
}

void TStringList::SetDelimitedText(std::string_view text)
{
    SplitDelimited(text, delimiter_, quoteChar_);
}

std::string TStringList::CommaText() const
{
    return JoinDelimited(',', '"');
}

void TStringList::SetCommaText(std::string_view text)
{
    SplitDelimited(text, ',', '"');
}

std::string TStringList::JoinDelimited(char delimiter, char quoteChar) const
{
    // Without this case, the join would give an empty text, which SplitDelimited reads back as no
    // items at all. Two quote chars read back as one empty item instead.
    if (Count() == 1 && items_[0].text.empty())
        return std::string(2, quoteChar);
    std::string out;
    for (std::size_t i = 0; i < items_.size(); ++i) {
        const std::string& text = items_[i].text;
        // Quoting is needed when the text holds the quote char or the delimiter, or, when
        // StrictDelimiter is off, any blank or control byte, since the splitter would otherwise
        // cut the item there.
        const bool quote = std::any_of(text.begin(), text.end(), [&](char c) {
            return c == quoteChar || c == delimiter || (!strictDelimiter_ && IsBlankOrControl(c));
        });
        if (i > 0)
            out += delimiter;
        if (!quote) {
            out += text;
            continue;
        }
        out += quoteChar;
        for (char c : text) {
            out += c;
            // A quote char inside the item is written twice: with '"' as the quote char, a"b
            // becomes "a""b".
            if (c == quoteChar)
                out += quoteChar;
        }
        out += quoteChar;
    }
    return out;
}

void TStringList::SplitDelimited(std::string_view text, char delimiter, char quoteChar)
{
    Clear();
    std::size_t p = 0;
    // Does nothing when StrictDelimiter is on, so blanks then stay part of the items.
    auto skipBlanks = [&] {
        while (!strictDelimiter_ && p < text.size() && IsBlankOrControl(text[p]))
            ++p;
    };
    skipBlanks();
    while (p < text.size()) {
        std::string item;
        if (text[p] == quoteChar) {
            // Quoted: a doubled quote char stands for one; an unclosed quote runs to the end.
            ++p;
            while (p < text.size()) {
                if (text[p] == quoteChar) {
                    // A doubled quote char adds one quote char to the item and stays inside the
                    // quotes. A single one closes the item.
                    if (p + 1 < text.size() && text[p + 1] == quoteChar) {
                        item += quoteChar;
                        p += 2;
                        continue;
                    }
                    ++p;
                    break;
                }
                item += text[p++];
            }
        } else {
            const std::size_t start = p;
            // Without StrictDelimiter, a blank also ends an unquoted item: "a b" gives "a","b".
            while (p < text.size() && text[p] != delimiter && (strictDelimiter_ || !IsBlankOrControl(text[p])))
                ++p;
            item.assign(text.substr(start, p - start));
        }
        Add(std::move(item));
        skipBlanks();
        // A delimiter directly after another one produces an empty item on the next pass, because
        // the unquoted run is empty: "a,,b" gives "a","","b".
        if (p < text.size() && text[p] == delimiter) {
            ++p;
            if (p >= text.size())
                Add(std::string()); // a trailing delimiter ends with an empty item
            skipBlanks();
        }
    }
}

// ---- name=value view -------------------------------------------------------------

std::string TStringList::Names(int index) const
{
    // Strings checks the index first, so a bad index raises EStringListError.
    const std::string& text = Strings(index);
    const std::size_t at = text.find('=');
    return at == std::string::npos ? std::string() : text.substr(0, at);
}

std::string TStringList::ValueFromIndex(int index) const
{
    const std::string& text = Strings(index);
    const std::size_t at = text.find('=');
    return at == std::string::npos ? std::string() : text.substr(at + 1);
}

int TStringList::IndexOfName(std::string_view name) const
{
    for (int i = 0; i < Count(); ++i) {
        const std::string& text = items_[static_cast<std::size_t>(i)].text;
        const std::size_t at = text.find('=');
        // Items without '=' are skipped. Names are compared with CompareStrings, and the scan is
        // linear even on a sorted list.
        if (at != std::string::npos && CompareStrings(std::string_view(text).substr(0, at), name) == 0)
            return i;
    }
    return -1;
}

std::string TStringList::Values(std::string_view name) const
{
    const int index = IndexOfName(name);
    return index < 0 ? std::string() : ValueFromIndex(index);
}

void TStringList::SetValues(std::string_view name, std::string_view value)
{
    const int index = IndexOfName(name);
    // An empty value removes the item, or does nothing when the name is absent.
    if (value.empty()) {
        if (index >= 0)
            Delete(index);
        return;
    }
    std::string item = std::string(name) + "=" + std::string(value);
    if (index < 0) {
        Add(std::move(item));
    } else if (sorted_) {
        Delete(index);
        Add(std::move(item));
    } else {
        items_[static_cast<std::size_t>(index)].text = std::move(item);
    }
}

} // namespace lark::rtl
