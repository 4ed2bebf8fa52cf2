#include "platform/rtl/Types.h"

#include "platform/rtl/Exception.h"

#include <cmath>
#include <cstdint>

namespace lark::rtl {

Currency Currency::FromDouble(double value)
{
    const double scaled = value * Scale;
    const double rounded = scaled < 0 ? -std::floor(-scaled + 0.5) : std::floor(scaled + 0.5);
    if (!std::isfinite(rounded) || rounded < -9223372036854775808.0 || rounded >= 9223372036854775808.0)
        throw ERangeError("Currency value out of range");
    const Currency nearest{static_cast<std::int64_t>(rounded)};
    // At sixteen digits the product above can miss by one unit; the amount
    // whose double is the value itself is the one meant, so that a value
    // made from an amount gives that amount back.
    if (nearest.ToDouble() == value)
        return nearest;
    if (nearest.Scaled > INT64_MIN && Currency{nearest.Scaled - 1}.ToDouble() == value)
        return Currency{nearest.Scaled - 1};
    if (nearest.Scaled < INT64_MAX && Currency{nearest.Scaled + 1}.ToDouble() == value)
        return Currency{nearest.Scaled + 1};
    return nearest;
}

} // namespace lark::rtl
