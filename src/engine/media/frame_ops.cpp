/*
 * Prepares RGBA frames in memory: cuts them, resizes them, flattens them over a colour and works
 * out crop rectangles. normalize_crop is the shared core: crop_frame runs it before copying rows,
 * and scale_crop_rect runs it last, after converting the crop to target pixels, so both follow the
 * same even-size rule. Resizing first builds one sample table per axis, then blends four source
 * pixels into each target pixel. No state is kept between calls; composite_background alone
 * changes its argument in place.
 */
#include "engine/media/frame_ops.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>

#include "core/text.h"
#include "engine/media/pixel_math.h"

namespace vantrel::media {

namespace {

constexpr std::uint32_t U32_MAX = std::numeric_limits<std::uint32_t>::max();

// floor(value) as an unsigned 32-bit integer, saturating at both ends (NaN gives 0).
std::uint32_t floor_to_u32(float value)
{
    float floored = std::floor(value);
    // Negated so that NaN, for which the comparison is false, also lands here and gives 0.
    if (!(floored > 0.0F))
        return 0;
    // Float holds 2^32 exactly but not U32_MAX, so the limit is 2^32; casting a float outside the
    // integer's range would be undefined behaviour.
    if (floored >= 4294967296.0F)
        return U32_MAX;
    return static_cast<std::uint32_t>(floored);
}

// Rounds halves away from zero (66.5 gives 67) and saturates like floor_to_u32. A double holds
// U32_MAX exactly, so that value itself is the limit.
std::uint32_t round_to_u32(double value)
{
    double rounded = std::round(value);
    if (!(rounded > 0.0))
        return 0;
    if (rounded >= 4294967295.0)
        return U32_MAX;
    return static_cast<std::uint32_t>(rounded);
}

// The even-size rule: sizes of 2 or more lose their lowest bit; 1 becomes 2 when the frame is wide enough.
std::uint32_t even_size(std::uint32_t size, std::uint32_t frame_size)
{
    if (size >= 2)
        return size & ~1U;
    return frame_size >= 2 ? 2 : 1;
}

// A normalised crop never covers a frame with an odd side of 3 or more: a width of 101 has already
// become 100.
bool covers(const CropConfig& rect, std::uint32_t width, std::uint32_t height)
{
    return rect.x == 0 && rect.y == 0 && rect.width == width && rect.height == height;
}

int hex_digit(char32_t c)
{
    if (c >= '0' && c <= '9')
        return static_cast<int>(c - '0');
    if (c >= 'a' && c <= 'f')
        return static_cast<int>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F')
        return static_cast<int>(c - 'A' + 10);
    return -1;
}

// Bytes as floats, looked up rather than converted one by one in the per-pixel loops.
constexpr auto BYTE_FLOATS = [] {
    std::array<float, 256> table {};
    for (int i = 0; i < 256; ++i)
        table[i] = static_cast<float>(i);
    return table;
}();

// Per target column or row: the two source indices and the fraction between them.
struct Sample {
    std::uint32_t first;
    std::uint32_t second;
    float fraction;
};

// Puts the first and last target on the first and last source pixel. Source 3 to target 5: the
// step is 2/4 = 0.5, so target 3 sits at 1.5 and mixes sources 1 and 2 with fraction 0.5.
// source_size must be at least 1, or source_size - 1 wraps.
std::vector<Sample> sample_positions(std::uint32_t source_size, std::uint32_t target_size)
{
    // A single target pixel leaves no span to divide by; step 0 makes it take source 0.
    float step = target_size >= 2 ? static_cast<float>(source_size - 1) / static_cast<float>(target_size - 1) : 0.0F;
    std::vector<Sample> samples(target_size);
    for (std::uint32_t i = 0; i < target_size; ++i) {
        float position = static_cast<float>(i) * step;
        std::uint32_t first = floor_to_u32(position);
        // The last source pixel has no next neighbour, so it is paired with itself.
        std::uint32_t second = std::min<std::uint64_t>(static_cast<std::uint64_t>(first) + 1, source_size - 1);
        samples[i] = { first, second, position - static_cast<float>(first) };
    }
    return samples;
}

} // namespace

// Frame 101 wide, crop x 100 and width 50: x0 stays 100, the width is cut to 1, even_size raises
// it to 2, and the origin moves back to 99. With a frame size of 0, width - 1 would wrap, so
// callers handle that case first.
CropConfig normalize_crop(const CropConfig& crop, std::uint32_t width, std::uint32_t height)
{
    std::uint32_t x0 = std::min(crop.x, width - 1);
    std::uint32_t y0 = std::min(crop.y, height - 1);
    std::uint32_t w1 = even_size(std::min(std::max(crop.width, 1U), width - x0), width);
    std::uint32_t h1 = even_size(std::min(std::max(crop.height, 1U), height - y0), height);
    return { .x = std::min(x0, width - w1), .y = std::min(y0, height - h1), .width = w1, .height = h1 };
}

RgbaImage crop_frame(const RgbaImage& frame, const CropConfig& crop)
{
    const auto [width, height] = frame.size();
    // Must come before normalize_crop, which needs both sides to be at least 1.
    if (frame.empty())
        return frame;
    const CropConfig rect = normalize_crop(crop, width, height);
    if (covers(rect, width, height))
        return frame;

    // The normalised crop lies inside the frame, so its size is valid and every row is there to copy.
    RgbaImage image = MUST(RgbaImage::create({ rect.width, rect.height }));
    const std::size_t row_bytes = image.row_bytes();
    for (std::uint32_t row = 0; row < rect.height; ++row) {
        // Widening rect.y first makes the whole offset a size_t calculation instead of a 32-bit
        // one.
        const std::size_t start = ((static_cast<std::size_t>(rect.y) + row) * width + rect.x) * 4;
        std::memcpy(image.data() + row * row_bytes, frame.data() + start, row_bytes);
    }
    return image;
}

Result<RgbaImage> resize_bilinear(const RgbaImage& frame, ImageSize target_size)
{
    if (frame.size() == target_size)
        return frame;
    RgbaImage out = TRY(RgbaImage::create(target_size));
    if (frame.empty() || out.empty())
        return out;

    const auto [source_width, source_height] = frame.size();
    const std::vector<Sample> columns = sample_positions(source_width, target_size.width);
    const std::vector<Sample> rows = sample_positions(source_height, target_size.height);
    const std::size_t stride = frame.row_bytes();
    const std::uint8_t* source = frame.data();

    std::uint8_t* target = out.data();
    for (const Sample& row : rows) {
        const std::uint8_t* top_row = source + row.first * stride;
        const std::uint8_t* bottom_row = source + row.second * stride;
        const float fy = row.fraction;
        for (const Sample& column : columns) {
            const std::size_t left = static_cast<std::size_t>(column.first) * 4;
            const std::size_t right = static_cast<std::size_t>(column.second) * 4;
            const float fx = column.fraction;
            std::uint8_t pixel[4];
            for (std::size_t channel = 0; channel < 4; ++channel) {
                const float p00 = BYTE_FLOATS[top_row[left + channel]];
                const float p10 = BYTE_FLOATS[top_row[right + channel]];
                const float p01 = BYTE_FLOATS[bottom_row[left + channel]];
                const float p11 = BYTE_FLOATS[bottom_row[right + channel]];
                // Blends along x in both rows, then along y. With 0 and 100 above, 100 and 200
                // below and both fractions 0.5: top 50, bottom 150, result 100.
                const float top = p00 + (p10 - p00) * fx;
                const float bottom = p01 + (p11 - p01) * fx;
                pixel[channel] = round_to_byte(top + (bottom - top) * fy);
            }
            std::memcpy(target, pixel, 4);
            target += 4;
        }
    }
    return out;
}

std::optional<Rgb> parse_hex_color(std::string_view text)
{
    std::string_view rest = text::trim_unicode(text);
    while (!rest.empty() && rest.front() == '#')
        rest.remove_prefix(1);
    // Counted after trimming and dropping '#', so the three-digit short form gives none.
    if (rest.size() != 6)
        return std::nullopt;
    int digits[6];
    for (std::size_t i = 0; i < 6; ++i) {
        // Through unsigned char, a byte of 128 or more stays positive and hex_digit answers -1.
        digits[i] = hex_digit(static_cast<unsigned char>(rest[i]));
        if (digits[i] < 0)
            return std::nullopt;
    }
    auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(digits[i] * 16 + digits[i + 1]); };
    return Rgb { byte(0), byte(2), byte(4) };
}

void composite_background(RgbaImage& frame, std::uint32_t background)
{
    const float background_channels[3] = {
        static_cast<float>(background & 0xFF),
        static_cast<float>((background >> 8) & 0xFF),
        static_cast<float>((background >> 16) & 0xFF),
    };
    std::uint8_t* pixel = frame.data();
    std::uint8_t* const end = pixel + frame.byte_count();
    for (; pixel != end; pixel += 4) {
        float alpha = static_cast<float>(pixel[3]) / 255.0F;
        // Alpha 254 gives about 0.996, so only 255 skips the blend and keeps its colour bytes
        // untouched.
        if (alpha < 0.999F) {
            for (std::size_t channel = 0; channel < 3; ++channel)
                pixel[channel] = blend_byte(background_channels[channel], static_cast<float>(pixel[channel]), alpha);
        }
        pixel[3] = 255;
    }
}

std::optional<CropConfig> scale_crop_rect(const std::optional<CropConfig>& crop, std::uint32_t source_width,
    std::uint32_t source_height, std::uint32_t target_width, std::uint32_t target_height)
{
    // Without a crop the whole target still goes through normalisation, so a 101 × 50 target gives
    // a crop of 100 × 50.
    CropConfig rect { 0, 0, target_width, target_height };
    if (crop) {
        // A source side of 0 would mean a division by zero, and equal sizes need no scaling; both
        // take the crop as given.
        if (source_width == 0 || source_height == 0
            || (source_width == target_width && source_height == target_height)) {
            rect = *crop;
        } else {
            double rx = static_cast<double>(target_width) / source_width;
            double ry = static_cast<double>(target_height) / source_height;
            // From 1920 to 1280 wide, rx is 2/3: x 100 becomes 66.67 and rounds to 67, width 300
            // becomes 200.
            rect.x = round_to_u32(crop->x * rx);
            rect.y = round_to_u32(crop->y * ry);
            rect.width = std::max(round_to_u32(crop->width * rx), 1U);
            rect.height = std::max(round_to_u32(crop->height * ry), 1U);
        }
    }
    // Leaves before normalize_crop, whose width - 1 would wrap at 0.
    if (target_width == 0 || target_height == 0)
        return CropConfig { 0, 0, std::max(target_width, 1U), std::max(target_height, 1U) };
    CropConfig normalized = normalize_crop(rect, target_width, target_height);
    if (covers(normalized, target_width, target_height))
        return std::nullopt;
    return normalized;
}

} // namespace vantrel::media
