#pragma once

#include <cstdint>
#include <vector>

// Plain value types shared by the SWF tag records, the dictionary and the display list.
// Units: positions and sizes in twips (20 to the pixel), matrix scale and skew in 16.16 fixed point,
// colour-transform multipliers in 8.8 fixed point.
namespace vantrel::swf {

using Bytes = std::vector<std::uint8_t>;

// A point in twips.
struct Point {
    std::int32_t x { 0 };
    std::int32_t y { 0 };
    bool operator==(const Point&) const = default;
};

// The SWF RECT record, in twips.
struct Rect {
    std::int32_t x_min { 0 };
    std::int32_t x_max { 0 };
    std::int32_t y_min { 0 };
    std::int32_t y_max { 0 };
    bool operator==(const Rect&) const = default;
};

// A colour with straight (not premultiplied) alpha. RGB records read as alpha 255.
struct Rgba {
    std::uint8_t r { 0 };
    std::uint8_t g { 0 };
    std::uint8_t b { 0 };
    std::uint8_t a { 255 };
    bool operator==(const Rgba&) const = default;
};

// The SWF transformation matrix: a, b, c, d in 16.16 fixed point, tx, ty in twips.
// A point maps as x' = a·x + c·y + tx, y' = b·x + d·y + ty.
struct Matrix {
    std::int32_t a { 0x10000 };
    std::int32_t b { 0 };
    std::int32_t c { 0 };
    std::int32_t d { 0x10000 };
    std::int32_t tx { 0 };
    std::int32_t ty { 0 };

    static constexpr Matrix identity() { return {}; }
    bool operator==(const Matrix&) const = default;
};

// A colour transform: multipliers in 8.8 fixed point (256 = 1.0), then signed additions.
// channel' = channel · mult / 256 + add.
struct ColorTransform {
    std::int16_t red_mult { 0x100 };
    std::int16_t green_mult { 0x100 };
    std::int16_t blue_mult { 0x100 };
    std::int16_t alpha_mult { 0x100 };
    std::int16_t red_add { 0 };
    std::int16_t green_add { 0 };
    std::int16_t blue_add { 0 };
    std::int16_t alpha_add { 0 };

    static constexpr ColorTransform identity() { return {}; }
    bool operator==(const ColorTransform&) const = default;
};

} // namespace vantrel::swf
