/*
 * Tests wildcard mask matching with MatchesMask and TMask. A table checks literals, '?', '*',
 * sets, ranges, negated sets, case folding for a to z only, and matching by character rather than
 * byte. Malformed masks must raise EMaskException naming the mask and a position. The number of
 * star groups is limited to 30. Random short masks and texts are compared with a small recursive
 * reference matcher.
 */
#include "platform/rtl/Mask.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

using namespace lark::rtl;

namespace {

// Each row gives a mask, a text, and whether the whole text should match.
TEST(Mask, Matching)
{
    const struct {
        const char* mask;
        const char* text;
        bool matches;
    } cases[] = {
        {"j?hn", "JOHN", true},
        {"j?hn", "john", true},
        {"j?hn", "JOHNNY", false}, // the whole text must match
        {"j*", "JOHNNY", true},
        {"*", "", true},
        {"?", "", false},
        {"", "", true},
        {"", "a", false},
        {"a*b*c", "aXbYbZc", true},
        {"a*b*c", "aXbYbZ", false},
        {"*a*a*a*", "aaa", true},
        {"*.txt", "notes.txt.bak", false},
        {"[a-c]x", "Bx", true}, // ranges and letters ignore case
        {"[a-c]x", "dx", false},
        {"[!a-c]x", "dx", true},
        {"[!a-c]x", "Ax", false},
        {"[0-9][0-9]", "42", true},
        {"[xyz]", "Y", true},
        {"\u00e4?", "\u00e4\u00f6", true},     // characters, not bytes
        {"\u00e4", "\u00c4", false},          // only a to z ignore case
        {"[!x]", "\u00e4", true},
        {"a]b!", "A]B!", true}, // "]" and "!" outside a set are plain
    };
    // MatchesMask takes the text first and the mask second.
    for (const auto& c : cases)
        EXPECT_EQ(MatchesMask(c.text, c.mask), c.matches) << c.mask << " / " << c.text;
}

// The position is 1-based and points at the offending character, such as the '-' at 2 in "[-z]".
// When the mask ends early, it points one past the end: 6 for the five-character "ab[cd".
TEST(Mask, MalformedMasksNameMaskAndPosition)
{
    const struct {
        const char* mask;
        const char* message;
    } cases[] = {
        {"ab[cd", "'ab[cd' is an invalid mask at (6)"},
        {"[-z]", "'[-z]' is an invalid mask at (2)"},
        {"[a-]", "'[a-]' is an invalid mask at (4)"},
        {"[]", "'[]' is an invalid mask at (2)"},
        {"[!]", "'[!]' is an invalid mask at (3)"},
        {"x[a-", "'x[a-' is an invalid mask at (5)"},
    };
    for (const auto& c : cases) {
        try {
            TMask mask(c.mask);
            ADD_FAILURE() << c.mask;
        } catch (const EMaskException& e) {
            EXPECT_EQ(e.Message(), c.message);
        }
    }
}

// Thirty "*a" pairs make 30 star groups and are accepted. One more star makes 31 and throws.
TEST(Mask, AtMostThirtyStarGroups)
{
    std::string mask;
    for (int i = 0; i < 30; ++i)
        mask += "*a";
    EXPECT_TRUE(TMask(mask).Matches(std::string(30, 'a')));
    // The stars in "***" count as one group, so this mask has two groups.
    EXPECT_TRUE(TMask("***a***").Matches("xa")); // a run of stars is one group
    EXPECT_THROW(TMask(mask + "*"), EMaskException);
}

// Reference: plain recursion over the mask, ASCII only.
bool Reference(std::string_view mask, std::string_view text)
{
    // Only a to z are upper-cased, matching the ASCII-only folding that the table expects.
    auto fold = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; };
    if (mask.empty())
        return text.empty();
    // A star either matches nothing or consumes one character and tries again.
    if (mask[0] == '*')
        return Reference(mask.substr(1), text) || (!text.empty() && Reference(mask, text.substr(1)));
    if (text.empty())
        return false;
    // Sets are read up to the first ']' with no ranges. That is enough because the random pieces
    // below are all well formed.
    if (mask[0] == '[') {
        const std::size_t close = mask.find(']');
        const bool negated = mask[1] == '!';
        const std::string_view set = mask.substr(negated ? 2 : 1, close - (negated ? 2 : 1));
        bool in = false;
        for (char c : set)
            in = in || fold(c) == fold(text[0]);
        return in != negated && Reference(mask.substr(close + 1), text.substr(1));
    }
    return (mask[0] == '?' || fold(mask[0]) == fold(text[0])) && Reference(mask.substr(1), text.substr(1));
}

// The fixed seed makes every run use the same 3000 cases. The pieces avoid ranges and non-ASCII
// characters so the reference applies. Masks have 0 to 5 pieces and texts 0 to 6 letters.
TEST(Mask, AgreesWithAReferenceMatcher)
{
    const char* pieces[] = {"a", "b", "A", "*", "?", "[ab]", "[!a]", "**"};
    const char letters[] = {'a', 'b', 'A', 'B', 'c'};
    std::mt19937 random(1234);
    for (int round = 0; round < 3000; ++round) {
        std::string mask;
        for (int n = random() % 6; n > 0; --n)
            mask += pieces[random() % std::size(pieces)];
        std::string text;
        for (int n = random() % 7; n > 0; --n)
            text += letters[random() % std::size(letters)];
        ASSERT_EQ(MatchesMask(text, mask), Reference(mask, text)) << mask << " / " << text;
    }
}

} // namespace
