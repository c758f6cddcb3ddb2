#pragma once

#include <cmath>
#include <concepts>
#include <limits>
#include <type_traits>

namespace vantrel::swf {

// Float to integer conversion that is defined for every input: truncates toward zero, saturates at the
// integer type's limits and turns NaN into 0. A plain static_cast is undefined behaviour out of range.
template<std::integral Int, std::floating_point Float> constexpr Int saturating_cast(Float value)
{
    if (std::isnan(value))
        return 0;
    // The limits of types up to 32 bits are exact in double; 64-bit limits need long double.
    using Wide = std::conditional_t<(sizeof(Int) < 8), double, long double>;
    Wide const wide = value;
    if (wide <= static_cast<Wide>(std::numeric_limits<Int>::min()))
        return std::numeric_limits<Int>::min();
    if (wide >= static_cast<Wide>(std::numeric_limits<Int>::max()))
        return std::numeric_limits<Int>::max();
    return static_cast<Int>(value);
}

} // namespace vantrel::swf
