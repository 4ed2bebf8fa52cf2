#pragma once
// Scalar types shared by every layer.

#include <compare>
#include <cstdint>

namespace lark::rtl {

// Days since 1899-12-30; the fraction is the time of day.
using TDateTime = double;

// Fixed-point money: the value times 10000 in a 64-bit integer.
struct Currency {
    std::int64_t Scaled = 0;

    static constexpr std::int64_t Scale = 10000;
    static Currency FromDouble(double value); // rounds half away from zero; ERangeError when out of range
    double ToDouble() const { return static_cast<double>(Scaled) / Scale; }
    constexpr bool operator==(const Currency&) const = default;
    constexpr auto operator<=>(const Currency&) const = default;
};

} // namespace lark::rtl
