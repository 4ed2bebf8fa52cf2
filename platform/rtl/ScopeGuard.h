#pragma once
// The one way to say "on every path out of this scope, exceptions included":
// ScopeExit runs a function, Restore puts a variable back to the value it had.

#include <utility>

namespace lark::rtl {

// Runs its function when the scope ends, unless Dismiss was called. The
// function must not throw.
template <typename F> class ScopeExit {
public:
    explicit ScopeExit(F function) : function_(std::move(function)) {}
    ~ScopeExit()
    {
        if (active_)
            function_();
    }
    ScopeExit(const ScopeExit&) = delete;
    ScopeExit& operator=(const ScopeExit&) = delete;
    void Dismiss() { active_ = false; }

private:
    F function_;
    bool active_ = true;
};

// Sets a variable for the scope and puts the old value back when it ends.
template <typename T> class Restore {
public:
    Restore(T& variable, T value) : variable_(variable), saved_(std::move(variable))
    {
        variable_ = std::move(value);
    }
    ~Restore() { variable_ = std::move(saved_); }
    Restore(const Restore&) = delete;
    Restore& operator=(const Restore&) = delete;

private:
    T& variable_;
    T saved_;
};

} // namespace lark::rtl
