/*
 * Compiles a file-name mask once into a list of steps and matches texts against those steps. The
 * constructor decodes the mask into code points and collapses each run of "*" into one AnyRun
 * step. It folds literals and set bounds to capitals, and raises EMaskException with a 1-based
 * position for a malformed mask. Matches decodes the text only as far as it needs, walks the steps
 * greedily, and backtracks only to the most recent AnyRun. MatchesMask builds a fresh TMask on
 * each call.
 */
#include "platform/rtl/Mask.h"

#include "platform/rtl/SysUtils.h"

namespace lark::rtl {

namespace {

// Limit on "*" groups; a run such as "***" counts as one group.
constexpr int MaxStarGroups = 30;

// NextCodePoint advances i itself, so the loop has no increment; the reserve uses the byte count,
// which is never less than the code point count.
std::u32string CodePoints(std::string_view text)
{
    std::u32string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();)
        out += NextCodePoint(text, i);
    return out;
}

// Only a to z fold, to their capitals, as the mask rules compare.
char32_t Fold(char32_t c)
{
    return c >= U'a' && c <= U'z' ? c - U'a' + U'A' : c;
}

} // namespace

TMask::Step TMask::MakeStep(StepKind kind, char32_t literal)
{
    Step step;
    step.kind = kind;
    step.literal = literal;
    return step;
}

TMask::TMask(std::string_view mask)
{
    // Parsing works on code points, so a multi-byte character becomes one literal step and error
    // positions count characters, not bytes.
    const std::u32string chars = CodePoints(mask);
    auto invalid = [&](std::size_t index) {
        // Reports index + 1, so a fault at the first character reads "(1)".
        throw EMaskException(Format("'%s' is an invalid mask at (%d)", mask, static_cast<int>(index) + 1));
    };
    int starGroups = 0;
    std::size_t i = 0;
    while (i < chars.size()) {
        const char32_t c = chars[i];
        if (c == U'*') {
            // The 31st group raises at the index of its first "*".
            if (++starGroups > MaxStarGroups)
                invalid(i);
            steps_.push_back(MakeStep(StepKind::AnyRun));
            // Skips the whole run: "a**b" yields Literal A, AnyRun, Literal B.
            while (i < chars.size() && chars[i] == U'*')
                ++i;
            continue;
        }
        if (c == U'?') {
            steps_.push_back(MakeStep(StepKind::AnyChar));
            ++i;
            continue;
        }
        if (c != U'[') {
            steps_.push_back(MakeStep(StepKind::Literal, Fold(c)));
            ++i;
            continue;
        }
        Step set = MakeStep(StepKind::Set);
        ++i;
        // A "!" right after "[" negates the set: "[!a-c]" matches any character whose folded form
        // is not A to C.
        if (i < chars.size() && chars[i] == U'!') {
            set.negated = true;
            ++i;
        }
        while (i < chars.size() && chars[i] != U']') {
            if (chars[i] == U'-')
                invalid(i); // a range needs a start
            const char32_t low = Fold(chars[i]);
            // "x-y" consumes three code points and gives one range; a lone character becomes a
            // range of one point.
            if (i + 1 < chars.size() && chars[i + 1] == U'-') {
                if (i + 2 >= chars.size() || chars[i + 2] == U']')
                    invalid(i + 2); // nor may it lack its end
                set.ranges.push_back(Range{low, Fold(chars[i + 2])});
                i += 3;
            } else {
                set.ranges.push_back(Range{low, low});
                ++i;
            }
        }
        // i at the end means no "]" was found; "[]" and "[!]" have no ranges. Both cases raise at
        // i.
        if (i >= chars.size() || set.ranges.empty())
            invalid(i); // unclosed or empty set
        ++i;
        steps_.push_back(std::move(set));
    }
}

bool TMask::Matches(std::string_view text) const
{
    // Characters are decoded as the walk reaches them: a mask that ends in
    // "*" is decided without reading the rest of the text.
    std::u32string chars;
    std::size_t decoded = 0; // bytes of text in chars
    // Decodes until index t exists or the text runs out, and reports whether chars[t] is
    // available; decoded is the byte offset consumed so far.
    auto reached = [&](std::size_t t) {
        while (chars.size() <= t && decoded < text.size())
            chars += NextCodePoint(text, decoded);
        return t < chars.size();
    };
    // A Set matches when some range holds the folded character, inverted by negated; AnyRun is
    // handled by the walk itself, so it never matches here.
    auto stepMatches = [](const Step& step, char32_t c) {
        switch (step.kind) {
        case StepKind::AnyChar: return true;
        case StepKind::Literal: return Fold(c) == step.literal;
        case StepKind::Set: {
            const char32_t folded = Fold(c);
            bool inSet = false;
            for (const Range& range : step.ranges)
                inSet = inSet || (folded >= range.low && folded <= range.high);
            return inSet != step.negated;
        }
        case StepKind::AnyRun: break;
        }
        return false;
    };
    // Greedy walk; on a mismatch, let the last "*" swallow one more character.
    std::size_t s = 0;
    std::size_t t = 0;
    // starStep equal to steps_.size() means no "*" has been seen yet; starText is the text
    // position the star last started from.
    std::size_t starStep = steps_.size();
    std::size_t starText = 0;
    while (reached(t)) {
        if (s + 1 == steps_.size() && steps_[s].kind == StepKind::AnyRun)
            return true; // a final "*" takes whatever is left
        if (s < steps_.size() && steps_[s].kind == StepKind::AnyRun) {
            starStep = s++;
            starText = t;
        } else if (s < steps_.size() && stepMatches(steps_[s], chars[t])) {
            ++s;
            ++t;
        } else if (starStep < steps_.size()) {
            // Retries the step after the star one character later. For mask "a*c" on "abcc": "b"
            // fails C, so the star takes it; the first "c" matches, but the last "c" has no step
            // left, so the star takes "bc" and the final "c" matches C.
            s = starStep + 1;
            t = ++starText;
        } else {
            return false;
        }
    }
    // Once the text is used up, trailing stars match nothing, so "abc*" matches "abc"; any other
    // step left over means the text was too short.
    while (s < steps_.size() && steps_[s].kind == StepKind::AnyRun)
        ++s;
    return s == steps_.size();
}

bool MatchesMask(std::string_view text, std::string_view mask)
{
    // Compiles the mask on every call, so an invalid mask raises here as well.
    return TMask(mask).Matches(text);
}

} // namespace lark::rtl
