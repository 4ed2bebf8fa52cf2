#pragma once
// Included by the engine's test fixtures: every engine test program runs with
// the index self-checks on (a broken index order aborts the test).

#include "engine/index/IndexChecks.h"

namespace lark::engine::test {

inline const bool kIndexChecksOn = [] {
    SetIndexChecks(true);
    return true;
}();

} // namespace lark::engine::test
