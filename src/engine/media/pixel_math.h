#pragma once

#include <cstdint>

// Byte arithmetic shared by the frame operations and the watermarks. Inline: they run once per channel of every
// pixel.
namespace vantrel::media {

// Rounds half away from zero and clamps to 0..255 (NaN gives 0), without a call into libm: for
// 0 <= value < 2^23, value - trunc(value) is exact, so comparing it with 0.5 gives the same result as std::round.
inline std::uint8_t round_to_byte(float value)
{
    if (!(value > 0.0F))
        return 0;
    if (value >= 255.0F)
        return 255;
    const auto whole = static_cast<std::uint32_t>(value);
    return static_cast<std::uint8_t>(whole + (value - static_cast<float>(whole) >= 0.5F));
}

// One colour channel of `over` laid on `under` with coverage `alpha` (0 to 1): under × (1 − alpha) + over × alpha.
inline std::uint8_t blend_byte(float under, float over, float alpha)
{
    return round_to_byte(under * (1.0F - alpha) + over * alpha);
}

} // namespace vantrel::media
