#include "platform/rtl/Types.h"

#include "platform/rtl/Exception.h"

#include <cmath>

namespace lark::rtl {

Currency Currency::FromDouble(double value)
{
    const double scaled = value * Scale;
    const double rounded = scaled < 0 ? -std::floor(-scaled + 0.5) : std::floor(scaled + 0.5);
    if (!std::isfinite(rounded) || rounded < -9223372036854775808.0 || rounded >= 9223372036854775808.0)
        throw ERangeError("Currency value out of range");
    return Currency{static_cast<std::int64_t>(rounded)};
}

} // namespace lark::rtl
