#pragma once
// TMask: file-name style mask matching.
//
// "*" matches any run of characters (also none), "?" exactly one character,
// "[...]" one character out of a set of characters and ranges ("a-f"), "[!...]"
// one character not in the set; any other character matches itself, the
// letters a to z regardless of case. The whole text must match the whole
// mask. Characters are UTF-8 code points. A malformed mask (an unclosed "[", a
// range without a start or end, more than 30 "*" groups) raises EMaskException
// "'%s' is an invalid mask at (%d)" when the mask is built. Immutable after
// construction; safe to share between threads.

#include "platform/rtl/Exception.h"

#include <string>
#include <string_view>
#include <vector>

namespace lark::rtl {

LARK_DECLARE_EXCEPTION(EMaskException, Exception);

class TMask {
public:
    explicit TMask(std::string_view mask);
    bool Matches(std::string_view text) const;

private:
    enum class StepKind { Literal, AnyChar, AnyRun, Set };
    struct Range {
        char32_t low;
        char32_t high;
    };
    struct Step {
        StepKind kind = StepKind::Literal;
        char32_t literal = 0;      // Literal, folded to lower case when a to z
        bool negated = false;      // Set
        std::vector<Range> ranges; // Set, bounds folded like literals
    };

    static Step MakeStep(StepKind kind, char32_t literal = 0);

    std::vector<Step> steps_;
};

bool MatchesMask(std::string_view text, std::string_view mask);

} // namespace lark::rtl
