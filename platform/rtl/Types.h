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
    // Rounds half away from zero, and gives back the amount a value was made
    // from (ToDouble) where one exists; ERangeError when out of range.
    static Currency FromDouble(double value);
    double ToDouble() const { return static_cast<double>(Scaled) / Scale; }
    constexpr bool operator==(const Currency&) const = default;
    constexpr auto operator<=>(const Currency&) const = default;
};

// A date and time as separate parts, the form SQL timestamps travel in
// (16 bytes: Year int16, Month, Day, Hour, Minute, Second uint16 each,
// Fractions uint32 in milliseconds).
struct TSQLTimeStamp {
    std::int16_t Year = 0;
    std::uint16_t Month = 0;
    std::uint16_t Day = 0;
    std::uint16_t Hour = 0;
    std::uint16_t Minute = 0;
    std::uint16_t Second = 0;
    std::uint32_t Fractions = 0; // milliseconds

    constexpr bool operator==(const TSQLTimeStamp&) const = default;
};
static_assert(sizeof(TSQLTimeStamp) == 16, "TSQLTimeStamp is the 16-byte record-buffer form");

} // namespace lark::rtl
