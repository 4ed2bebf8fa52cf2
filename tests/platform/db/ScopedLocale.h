#pragma once
// Runs part of a test under a C library locale, as a Qt application does
// with the user's locale (LC_NUMERIC included): conversions between numbers
// and text that are not for display must not notice. The previous locale
// comes back when the scope ends.

#include <gtest/gtest.h>

#include <clocale>
#include <string>

namespace lark::testing {

// The locale with a decimal comma the tests run under.
inline constexpr const char* kGermanLocale = "de_DE.UTF-8";

class ScopedLocale {
public:
    explicit ScopedLocale(const char* name) : FPrevious(std::setlocale(LC_ALL, nullptr))
    {
        FActive = std::setlocale(LC_ALL, name) != nullptr;
    }
    ~ScopedLocale() { std::setlocale(LC_ALL, FPrevious.c_str()); }
    ScopedLocale(const ScopedLocale&) = delete;
    ScopedLocale& operator=(const ScopedLocale&) = delete;
    // False when the locale is not installed here.
    bool Active() const { return FActive; }

private:
    std::string FPrevious;
    bool FActive = false;
};

} // namespace lark::testing

// Skips the current test when the locale of `scope` is not installed.
#define LARK_REQUIRE_LOCALE(scope, name)                                                                  \
    do {                                                                                                  \
        if (!(scope).Active())                                                                            \
            GTEST_SKIP() << "the " << (name) << " locale is not installed (scripts/install-deps.sh generates it)"; \
    } while (false)
