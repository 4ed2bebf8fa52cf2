/*
 * Tests Collator::Get, which returns a comparer for a numeric locale id and a set of options. The
 * tests cover each option's effect on comparison signs, agreement between UTF-8 and UTF-16 input,
 * explicit lengths, ordinal comparison, locale naming and rejection, and reuse of the same
 * collator across threads.
 */
#include "platform/rtl/Collation.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using namespace lark::rtl;

namespace {

constexpr int EnglishUS = 0x0409;
constexpr int German = 0x0407;
constexpr int GermanPhonebook = 0x10407;
constexpr int Swedish = 0x041D;

using O = TCollationOption;

int Cmp(int locale, TCollationOptions options, std::string_view a, std::string_view b)
{
    return Collator::Get(locale, options).Compare(a, b);
}

TEST(Collation, EachOption)
{
    const struct {
        int locale;
        TCollationOptions options;
        const char* a;
        const char* b;
        int sign;
    } cases[] = {
        {EnglishUS, {}, "a", "B", -1},
        {EnglishUS, {}, "a", "A", -1},
        {EnglishUS, {O::IgnoreCase}, "a", "B", -1},
        {EnglishUS, {O::IgnoreCase}, "abc", "ABC", 0},
        {EnglishUS, {O::IgnoreCase}, "\u00e9", "e", 1}, // accents still count
        {EnglishUS, {O::IgnoreNonSpace}, "\u00e9t\u00e9", "ete", 0},
        {EnglishUS, {O::IgnoreNonSpace}, "Ete", "ete", 1}, // case still counts
        {EnglishUS, {O::IgnoreNonSpace, O::IgnoreCase}, "\u00c9TE", "ete", 0},
        {Swedish, {O::IgnoreNonSpace}, "\u00e4", "a", 1}, // a separate letter in Swedish
        {GermanPhonebook, {O::IgnoreNonSpace}, "M\u00fcller", "Mueller", 0},
        {EnglishUS, {}, "co-op", "coop", -1},
        {EnglishUS, {O::IgnoreSymbols}, "co-op", "coop", 0},
        {EnglishUS, {O::IgnoreSymbols}, "$5", "5", 0},
        {EnglishUS, {}, "\uff21\uff22\uff23", "ABC", 1},
        {EnglishUS, {O::IgnoreWidth}, "\uff21\uff22\uff23", "ABC", 0},
        {EnglishUS, {O::IgnoreWidth}, "\uff76\uff9e", "\u30ac", 0}, // half-width kana with its voicing mark
        {EnglishUS, {}, "\u304b", "\u30ab", -1},
        {EnglishUS, {O::IgnoreKanaType}, "\u304b", "\u30ab", 0},
        {EnglishUS, {O::IgnoreKanaType, O::IgnoreWidth}, "\u304b", "\uff76", 0},
        {German, {}, "\u00e4", "b", -1},
    };
    for (const auto& c : cases) {
        const int result = Cmp(c.locale, c.options, c.a, c.b);
        // Results are reduced to -1, 0 or 1 before comparing, so only the sign counts. The
        // reversed pair must give the opposite sign.
        EXPECT_EQ((result > 0) - (result < 0), c.sign) << c.a << " vs " << c.b << " options " << c.options.ToBits();
        const int swapped = Cmp(c.locale, c.options, c.b, c.a);
        EXPECT_EQ((swapped > 0) - (swapped < 0), -c.sign) << c.b << " vs " << c.a;
    }
}

TEST(Collation, Utf16AgreesWithUtf8AndLengthsAreExplicit)
{
    const Collator& collator = Collator::Get(EnglishUS, {O::IgnoreWidth, O::IgnoreKanaType});
    EXPECT_LT(collator.Compare(u"a", u"B"), 0);
    EXPECT_EQ(collator.Compare(u"\uff21\uff22", u"AB"), 0);
    EXPECT_EQ(collator.Compare(u"\u30ab", u"\u304b"), 0);
    EXPECT_GT(collator.Compare(u"b", u"a"), 0);
    // Only the given lengths are read: "abX" and "abY" agree on two characters.
    EXPECT_EQ(collator.Compare("abX", 2, "abY", 2), 0);
    const char16_t x[] = u"abX";
    const char16_t y[] = u"abY";
    EXPECT_EQ(collator.Compare(x, 2, y, 2), 0);
    // With explicit lengths, a prefix sorts before the longer text.
    EXPECT_LT(collator.Compare("ab", 2, "abc", 3), 0);
}

TEST(Collation, OrdinalIgnoresTheLocale)
{
    EXPECT_GT(CompareOrdinal("a", "B"), 0); // "a" is code 97
    // Ordinal comparison goes by code value: 'B' is 66, below 'a'.
    EXPECT_LT(CompareOrdinal("B", "a"), 0);
    EXPECT_EQ(CompareOrdinal(u"x", u"x"), 0);
    // By code value, the accented letter sorts after "b", while the German collator in EachOption
    // puts it before "b".
    EXPECT_GT(CompareOrdinal(u"\u00e4", u"b"), 0);
}

TEST(Collation, LocaleIdentifiers)
{
    EXPECT_EQ(Collator::Get(EnglishUS, {}).LocaleName(), "en_US");
    EXPECT_EQ(Collator::Get(GermanPhonebook, {}).LocaleName(), "de_DE@collation=phonebook");
    EXPECT_EQ(Collator::Get(LOCALE_INVARIANT, {}).LocaleName(), "root");
    for (int defaultId : {0, LOCALE_USER_DEFAULT, LOCALE_SYSTEM_DEFAULT}) {
        // The process default never collates byte-like: "a" before "B".
        EXPECT_LT(Cmp(defaultId, {}, "a", "B"), 0) << defaultId;
        EXPECT_NE(Collator::Get(defaultId, {}).LocaleName(), "en_US_POSIX");
    }
    EXPECT_TRUE(Collator::IsValidLocale(Swedish));
    // Each of these ids fails IsValidLocale, and Get refuses it by raising ELocaleRejected.
    for (int rejected : {0x10409, 0x7FFF, 0x12345, -1}) {
        EXPECT_FALSE(Collator::IsValidLocale(rejected)) << rejected;
        EXPECT_THROW(Collator::Get(rejected, {}), ELocaleRejected) << rejected;
    }
}

TEST(Collation, CollatorsAreSharedAndUsableFromThreads)
{
    const Collator& first = Collator::Get(German, {O::IgnoreCase});
    // The same locale and options give back the same instance, while different options give a
    // separate one.
    EXPECT_EQ(&first, &Collator::Get(German, {O::IgnoreCase}));
    EXPECT_NE(&first, &Collator::Get(German, {}));

    std::vector<std::thread> threads;
    std::vector<int> failures(4, 0);
    for (int t = 0; t < 4; ++t) {
        // Four threads share one collator for 2000 rounds each. Each thread counts failures in its
        // own slot, so the threads never write the same element.
        threads.emplace_back([&, t] {
            const Collator& collator = Collator::Get(German, {O::IgnoreCase});
            for (int i = 0; i < 2000; ++i)
                if (collator.Compare("Gr\u00fc\u00dfe", "GR\u00dc\u00dfE") != 0 || collator.Compare("a", "B") >= 0)
                    ++failures[static_cast<std::size_t>(t)];
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(failures, std::vector<int>(4, 0));
}

} // namespace
