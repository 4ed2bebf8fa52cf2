#pragma once
// ScopeExit: runs a step when a scope ends, on every path (exceptions
// included). The one way to put a setting back or release something a
// function took temporarily. The step must not throw.

#include <utility>

namespace lark::rtl {

template <typename Step> class ScopeExit {
public:
    explicit ScopeExit(Step step) : FStep(std::move(step)) {}
    ~ScopeExit() { FStep(); }
    ScopeExit(const ScopeExit&) = delete;
    ScopeExit& operator=(const ScopeExit&) = delete;

private:
    Step FStep;
};

} // namespace lark::rtl
