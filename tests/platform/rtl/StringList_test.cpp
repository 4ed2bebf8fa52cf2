/*
 * Checks TStringList: objects carried beside strings, index checks, sorting with its duplicate and
 * case rules, comma and delimited text with quoting, line splitting and name=value access. Items
 * copies the strings out so each test compares a whole list with one EXPECT_EQ.
 */
#include "platform/rtl/StringList.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

using namespace lark::rtl;

namespace {

std::vector<std::string> Items(const TStringList& list)
{
    std::vector<std::string> out;
    for (int i = 0; i < list.Count(); ++i)
        out.push_back(list.Strings(i));
    return out;
}

using V = std::vector<std::string>;

TEST(StringList, ItemsCarryObjects)
{
    int a = 0, b = 0;
    TStringList list;
    // AddObject returns the new index, and InsertObject shifts later items together with their
    // objects.
    EXPECT_EQ(list.AddObject("first", &a), 0);
    list.Add("second");
    list.InsertObject(0, "zeroth", &b);
    EXPECT_EQ(Items(list), (V{"zeroth", "first", "second"}));
    EXPECT_EQ(list.Objects(0), &b);
    EXPECT_EQ(list.Objects(1), &a);
    EXPECT_EQ(list.IndexOf("FIRST"), 1); // case-insensitive by default
    EXPECT_EQ(list.IndexOfObject(&a), 1);
    list.Delete(0);
    EXPECT_EQ(list.Objects(0), &a);
    EXPECT_EQ(list.IndexOf("none"), -1);
    list.SetCaseSensitive(true);
    EXPECT_EQ(list.IndexOf("FIRST"), -1);

    // After the delete two items remain, so -1 and 2 are both out of bounds.
    for (int bad : {-1, 2})
        EXPECT_THROW(list.Strings(bad), EStringListError) << bad;
    EXPECT_THROW(list.Insert(3, "x"), EStringListError);
    try {
        list.Delete(5);
    } catch (const EStringListError& e) {
        EXPECT_EQ(e.Message(), "List index out of bounds (5)");
    }
}

TEST(StringList, SortedListsAndDuplicates)
{
    TStringList list;
    list.Add("pear");
    list.Add("Apple");
    list.Add("fig");
    list.SetSorted(true);
    EXPECT_EQ(Items(list), (V{"Apple", "fig", "pear"}));
    // A sorted add returns the insertion point: banana lands between Apple and fig at 1.
    EXPECT_EQ(list.Add("banana"), 1);
    EXPECT_EQ(list.Add("APPLE"), 0); // dupIgnore: the existing index
    EXPECT_EQ(list.Count(), 4);
    EXPECT_EQ(list.IndexOf("PEAR"), 3);
    // A sorted list fixes each item's position, so inserting at an index or overwriting a string
    // throws.
    EXPECT_THROW(list.Insert(0, "x"), EStringListError);
    EXPECT_THROW(list.SetStrings(0, "x"), EStringListError);

    list.SetDuplicates(TDuplicates::dupError);
    EXPECT_THROW(list.Add("fig"), EStringListError);
    list.SetDuplicates(TDuplicates::dupAccept);
    list.Add("fig");
    EXPECT_EQ(list.Count(), 5);

    list.SetCaseSensitive(true); // re-sorts by byte order: capitals first
    list.Add("Zebra");
    EXPECT_EQ(list.Strings(0), "Apple");
    EXPECT_EQ(list.Strings(1), "Zebra");
    int index = -1;
    // Under byte order the list reads Apple, Zebra, banana, fig, fig, pear; apple sorts after
    // Zebra and before banana, so Find fails and reports 2, where it would go.
    EXPECT_FALSE(list.Find("apple", index));
    EXPECT_EQ(index, 2);
}

TEST(StringList, CommaTextQuoting)
{
    const struct {
        V items;
        const char* text;
    } cases[] = {
        {{"a", "b"}, "a,b"},
        {{"two words", "x"}, "\"two words\",x"},
        {{"has,comma"}, "\"has,comma\""},
        {{"say \"hi\""}, "\"say \"\"hi\"\"\""},
        {{"a", "", "b"}, "a,,b"},
        {{""}, "\"\""},
        {{}, ""},
        {{"tab\there", "\u00e4"}, "\"tab\there\",\u00e4"},
    };
    // An item is quoted when it holds a blank, tab, comma or quote, with inner quotes doubled; an
    // empty item stays bare between others, but a lone empty item is written as two quotes so it
    // reads back as one item rather than none.
    for (const auto& c : cases) {
        TStringList list;
        for (const auto& item : c.items)
            list.Add(item);
        EXPECT_EQ(list.CommaText(), c.text);
        TStringList back;
        back.SetCommaText(c.text);
        EXPECT_EQ(Items(back), c.items) << c.text;
    }
}

TEST(StringList, CommaTextRoundTripsAnyItems)
{
    const char alphabet[] = {'a', ' ', ',', '"', '\t', ';', '\''};
    // The fixed seed makes the 2000 cases repeatable; each list has up to three items of up to
    // three characters drawn from delimiters, quotes and blanks, in loose and strict mode by
    // turns.
    std::mt19937 random(99);
    for (int round = 0; round < 2000; ++round) {
        TStringList list;
        list.SetStrictDelimiter(round % 2 == 1);
        for (int n = random() % 4; n > 0; --n) {
            std::string item;
            for (int k = random() % 4; k > 0; --k)
                item += alphabet[random() % std::size(alphabet)];
            list.Add(item);
        }
        TStringList back;
        back.SetStrictDelimiter(list.StrictDelimiter());
        back.SetCommaText(list.CommaText());
        ASSERT_EQ(Items(back), Items(list)) << list.CommaText();
    }
}

TEST(StringList, ReadingDelimitedText)
{
    const struct {
        const char* text;
        V items;
    } cases[] = {
        {"  a , b  ", {"a", "b"}},
        {"a b", {"a", "b"}}, // blanks separate unless strict
        {"a,", {"a", ""}},
        {"\"open", {"open"}}, // an unclosed quote runs to the end
        {"\"x\"y,z", {"x", "y", "z"}},
        {"", {}},
    };
    // Outside strict mode blanks around items are dropped and inner blanks split items, a trailing
    // delimiter adds an empty item, and text right after a closing quote starts a new item.
    for (const auto& c : cases) {
        TStringList list;
        list.SetCommaText(c.text);
        EXPECT_EQ(Items(list), c.items) << c.text;
    }

    TStringList strict;
    strict.SetDelimiter(';');
    strict.SetQuoteChar('\'');
    strict.SetStrictDelimiter(true);
    // Strict mode splits only on the delimiter and keeps blanks, and the quote character protects
    // the delimiter inside c;d.
    strict.SetDelimitedText(" a b ;'c;d'");
    EXPECT_EQ(Items(strict), (V{" a b ", "c;d"}));
    EXPECT_EQ(strict.DelimitedText(), " a b ;'c;d'");
    EXPECT_EQ(strict.CommaText(), " a b ,c;d"); // own delimiter and quote, same strictness
}

TEST(StringList, TextSplitsOnAnyLineBreak)
{
    TStringList list;
    // CR LF, LF and CR each end a line and the final break adds no empty item; Text writes LF
    // after every item, the last included.
    list.SetText("one\r\ntwo\nthree\rfour\n");
    EXPECT_EQ(Items(list), (V{"one", "two", "three", "four"}));
    EXPECT_EQ(list.Text(), "one\ntwo\nthree\nfour\n");
    // Leading breaks, by contrast, give empty items.
    list.SetText("\n\nx");
    EXPECT_EQ(Items(list), (V{"", "", "x"}));
}

TEST(StringList, NamesAndValues)
{
    TStringList list;
    // Each item splits at its first equals sign, so Expr has the value a=b, and plain has an empty
    // name and value.
    list.SetCommaText("Name=Bob,City=Rome,plain,Expr=a=b");
    EXPECT_EQ(list.Names(0), "Name");
    EXPECT_EQ(list.ValueFromIndex(1), "Rome");
    EXPECT_EQ(list.Names(2), "");
    EXPECT_EQ(list.ValueFromIndex(2), "");
    EXPECT_EQ(list.Values("expr"), "a=b");
    EXPECT_EQ(list.Values("plain"), "");
    EXPECT_EQ(list.IndexOfName("city"), 1);

    // SetValues replaces an existing entry in place, appends a new name at the end and deletes the
    // entry when the value is empty.
    list.SetValues("City", "Oslo");
    list.SetValues("Zip", "0150");
    list.SetValues("Name", "");
    EXPECT_EQ(Items(list), (V{"City=Oslo", "plain", "Expr=a=b", "Zip=0150"}));
}

} // namespace
