/*
 * Loads an image watermark, fits it to the output frame and blends it into frames. Loading decodes
 * the file, derives a size from the scale and the frame, resamples to that size and only then
 * computes the corner, which depends on the final size. Resampling turns the picture into
 * premultiplied floats, filters each axis in its own pass and converts back to straight-alpha
 * bytes. The prepared result carries all that blending needs, so the file is read once however
 * many frames follow.
 */
#include "engine/media/watermark.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "core/log.h"
#include "core/text.h"
#include "engine/media/pixel_math.h"
#include "platform/files.h"

namespace vantrel::media {

namespace {

// The 20 that watermark_image_size takes off each frame side is twice this margin; change them
// together, or the largest watermark no longer keeps its margin on both sides.
constexpr std::uint32_t MARGIN = 10;
// Far above any picture meant as a watermark; a larger file is refused before it is read.
constexpr std::uint64_t MAX_WATERMARK_FILE_BYTES = 256ull * 1024 * 1024;
constexpr std::uint32_t MIN_WIDTH = 8;
constexpr std::uint32_t MIN_HEIGHT = 1;

std::uint32_t saturating_sub(std::uint32_t a, std::uint32_t b)
{
    return a > b ? a - b : 0;
}

// Truncates toward zero into an unsigned 32-bit integer, saturating (NaN gives 0).
std::uint32_t truncate_u32(float value)
{
    // The negated test also catches NaN, for which every ordered comparison is false.
    if (!(value > 0.0F))
        return 0;
    // 4294967296 is 2^32; casting a float this large or larger to 32 bits is undefined, so it must
    // be caught before the cast.
    if (value >= 4294967296.0F)
        return std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(value);
}

// Placement is unsigned but PreparedWatermark holds signed corners; values above the signed
// maximum stop there instead of turning negative.
std::int32_t to_i32(std::uint32_t value)
{
    return static_cast<std::int32_t>(std::min<std::uint32_t>(value, std::numeric_limits<std::int32_t>::max()));
}

// The source pixels and weights that make one target pixel along one axis.
struct Taps {
    std::uint32_t first { 0 };
    std::vector<float> weights;
};

// Builds normalised weights for each target pixel. For 4 source pixels and 2 targets, ratio and
// scale are 2 and the first centre is 1; pixels 0, 1 and 2 get 0.75, 0.75 and 0.25, each then
// divided by their sum of 1.75. Both lengths must be nonzero.
std::vector<Taps> triangle_taps(std::uint32_t source, std::uint32_t target)
{
    const double ratio = static_cast<double>(source) / target;
    // When enlarging, the support stays one source pixel to each side; with a narrower one a
    // target could fall between pixel centres and get no weight.
    const double scale = std::max(ratio, 1.0);
    std::vector<Taps> taps(target);
    for (std::uint32_t i = 0; i < target; ++i) {
        // Pixel centres lie at half positions, here and in the weight below; without the 0.5 the
        // picture would shift.
        const double center = (i + 0.5) * ratio;
        const auto left = static_cast<std::int64_t>(std::floor(center - scale));
        const auto right = static_cast<std::int64_t>(std::ceil(center + scale));
        // Pixels beyond the edges are dropped, and the division by the sum below makes up for
        // their share, so borders do not darken.
        const std::int64_t first = std::max<std::int64_t>(left, 0);
        const std::int64_t last = std::min<std::int64_t>(right, source); // exclusive
        Taps& tap = taps[i];
        tap.first = static_cast<std::uint32_t>(first);
        double sum = 0;
        for (std::int64_t j = first; j < last; ++j) {
            double weight = std::max(0.0, 1.0 - std::abs((j + 0.5 - center) / scale));
            tap.weights.push_back(static_cast<float>(weight));
            sum += weight;
        }
        if (sum <= 0) {
            // Cannot happen with a support of at least one pixel; keep the nearest pixel all the same.
            tap.first = static_cast<std::uint32_t>(std::clamp<std::int64_t>(std::llround(center - 0.5), 0, source - 1));
            tap.weights.assign(1, 1.0F);
            continue;
        }
        for (float& weight : tap.weights)
            weight = static_cast<float>(weight / sum);
    }
    return taps;
}

// Premultiplied float planes of an image, filtered along one axis at a time.
struct FloatImage {
    std::vector<float> samples;
    std::uint32_t width { 0 };
    std::uint32_t height { 0 };
};

// Samples stay on the 0 to 255 scale: colour 200 with alpha 51 is stored as 40, and alpha itself
// as 51.
FloatImage premultiplied(const RgbaImage& image)
{
    const std::span<const std::uint8_t> rgba = image.bytes();
    FloatImage out { std::vector<float>(rgba.size()), image.width(), image.height() };
    for (std::size_t p = 0; p < rgba.size(); p += 4) {
        const float a = rgba[p + 3] / 255.0F;
        for (std::size_t c = 0; c < 3; ++c)
            out.samples[p + c] = rgba[p + c] * a;
        out.samples[p + 3] = rgba[p + 3];
    }
    return out;
}

// The output samples start at zero, which the summing below relies on. Rows are independent, so
// one set of taps serves them all.
FloatImage filter_horizontal(const FloatImage& in, std::size_t channels, std::uint32_t width)
{
    const std::vector<Taps> taps = triangle_taps(in.width, width);
    FloatImage out { std::vector<float>(static_cast<std::size_t>(width) * in.height * channels), width, in.height };
    for (std::uint32_t y = 0; y < in.height; ++y) {
        const float* row = &in.samples[static_cast<std::size_t>(y) * in.width * channels];
        float* target = &out.samples[static_cast<std::size_t>(y) * width * channels];
        for (std::uint32_t x = 0; x < width; ++x, target += channels) {
            const Taps& tap = taps[x];
            for (std::size_t k = 0; k < tap.weights.size(); ++k) {
                const float* source = row + (tap.first + k) * channels;
                for (std::size_t c = 0; c < channels; ++c)
                    target[c] += source[c] * tap.weights[k];
            }
        }
    }
    return out;
}

// One tap set applies to a whole output row, so complete source rows are weighted and added,
// reading memory in order rather than column by column.
FloatImage filter_vertical(const FloatImage& in, std::size_t channels, std::uint32_t height)
{
    const std::vector<Taps> taps = triangle_taps(in.height, height);
    const std::size_t stride = static_cast<std::size_t>(in.width) * channels;
    FloatImage out { std::vector<float>(stride * height), in.width, height };
    for (std::uint32_t y = 0; y < height; ++y) {
        const Taps& tap = taps[y];
        float* target = &out.samples[y * stride];
        for (std::size_t k = 0; k < tap.weights.size(); ++k) {
            const float* source = &in.samples[(tap.first + k) * stride];
            const float weight = tap.weights[k];
            for (std::size_t i = 0; i < stride; ++i)
                target[i] += source[i] * weight;
        }
    }
    return out;
}

} // namespace

void PreparedWatermark::apply(RgbaImage& frame) const
{
    // Written as a negated comparison so that a NaN opacity also leaves the frame untouched.
    if (!(opacity > 0.0F) || image.empty() || frame.empty())
        return;
    const std::int64_t width = image.width();
    const std::int64_t height = image.height();
    const std::int64_t frame_width = frame.width();
    const std::int64_t frame_height = frame.height();
    // The watermark's rows and columns that land inside the frame.
    const std::int64_t row_begin = std::max<std::int64_t>(0, -static_cast<std::int64_t>(y));
    // With x = 90, a width of 30 and a frame width of 100, only columns 0 to 9 are drawn; with x =
    // -5 drawing starts at column 5. A watermark wholly outside gives an end no greater than its
    // begin, so no pixel is blended. The 64-bit types keep the negations and differences from
    // overflowing.
    const std::int64_t row_end = std::min<std::int64_t>(height, frame_height - y);
    const std::int64_t column_begin = std::max<std::int64_t>(0, -static_cast<std::int64_t>(x));
    const std::int64_t column_end = std::min<std::int64_t>(width, frame_width - x);
    for (std::int64_t i = row_begin; i < row_end; ++i) {
        const std::uint8_t* source = image.data() + static_cast<std::size_t>(i * width + column_begin) * 4;
        std::uint8_t* target = frame.data() + static_cast<std::size_t>(((y + i) * frame_width + x + column_begin) * 4);
        for (std::int64_t j = column_begin; j < column_end; ++j, source += 4, target += 4) {
            const float a = (static_cast<float>(source[3]) / 255.0F) * opacity;
            // At this weight a colour could move by only about a quarter of one byte step, so the
            // pixel is skipped.
            if (a <= 0.001F)
                continue;
            for (int c = 0; c < 3; ++c)
                target[c] = blend_byte(static_cast<float>(target[c]), static_cast<float>(source[c]), a);
        }
    }
}

// For a 30×20 watermark in a 100×80 frame, right is 60, bottom is 50 and the centred corner is
// (35, 30). One larger than the frame gets 0 for right, bottom and centre instead of a wrapped
// value.
Placement place_watermark(WatermarkPosition position, std::uint32_t frame_width, std::uint32_t frame_height,
    std::uint32_t width, std::uint32_t height)
{
    const std::uint32_t right = saturating_sub(saturating_sub(frame_width, width), MARGIN);
    const std::uint32_t bottom = saturating_sub(saturating_sub(frame_height, height), MARGIN);
    switch (position) {
    case WatermarkPosition::TopLeft:
        return { MARGIN, MARGIN };
    case WatermarkPosition::TopRight:
        return { right, MARGIN };
    case WatermarkPosition::BottomLeft:
        return { MARGIN, bottom };
    case WatermarkPosition::BottomRight:
        return { right, bottom };
    case WatermarkPosition::Center:
        return { saturating_sub(frame_width, width) / 2, saturating_sub(frame_height, height) / 2 };
    }
    return { MARGIN, MARGIN };
}

// A 400×200 image at scale 0.5 in a 120×90 frame starts as 200×100. The limits are 100×70, so the
// width is halved to 100 and the height follows to 50, which already fits.
std::pair<std::uint32_t, std::uint32_t> watermark_image_size(std::uint32_t image_width, std::uint32_t image_height,
    float scale, std::uint32_t frame_width, std::uint32_t frame_height)
{
    // NaN has to be handled apart, since std::clamp would pass it through.
    const float s = std::isnan(scale) ? 1.0F : std::clamp(scale, 0.05F, 1.0F);
    std::uint32_t width = truncate_u32(std::max(static_cast<float>(image_width) * s, static_cast<float>(MIN_WIDTH)));
    std::uint32_t height = truncate_u32(std::max(static_cast<float>(image_height) * s, static_cast<float>(MIN_HEIGHT)));
    // The minimum wins over the frame: a frame 5 pixels wide still allows a width of 8, and apply
    // clips the excess.
    const std::uint32_t max_width = std::max(saturating_sub(frame_width, 20), MIN_WIDTH);
    const std::uint32_t max_height = std::max(saturating_sub(frame_height, 20), MIN_HEIGHT);
    if (width > max_width) {
        const float ratio = static_cast<float>(max_width) / static_cast<float>(width);
        height = truncate_u32(std::max(static_cast<float>(height) * ratio, static_cast<float>(MIN_HEIGHT)));
        width = max_width;
    }
    // Runs after the width limit and tests the height already reduced there. It can only narrow
    // the width further, and not below 8, so the width limit still holds.
    if (height > max_height) {
        const float ratio = static_cast<float>(max_height) / static_cast<float>(height);
        width = truncate_u32(std::max(static_cast<float>(width) * ratio, static_cast<float>(MIN_WIDTH)));
        height = max_height;
    }
    return { width, height };
}

Result<RgbaImage> resample_triangle(const RgbaImage& image, ImageSize size)
{
    // An equal size returns the picture as it is, sparing it the rounding of a trip through
    // floats.
    if (image.size() == size)
        return image;
    constexpr std::size_t CHANNELS = RgbaImage::CHANNELS;
    RgbaImage out = TRY(RgbaImage::create(size));
    // Must come before filtering, because triangle_taps divides by the target length and needs at
    // least one source pixel.
    if (image.empty() || out.empty())
        return out;
    const auto [width, height] = size;

    // Filter the axis first that keeps the intermediate image smaller.
    FloatImage source = premultiplied(image);
    FloatImage filtered;
    // Going from 100×400 to 50×100, horizontal first would leave 50×400 samples and vertical first
    // 100×100, so vertical goes first. The products are taken in 64 bits because two 32-bit sides
    // can overflow 32.
    if (static_cast<std::uint64_t>(width) * image.height() <= static_cast<std::uint64_t>(image.width()) * height)
        filtered = filter_vertical(filter_horizontal(source, CHANNELS, width), CHANNELS, height);
    else
        filtered = filter_horizontal(filter_vertical(source, CHANNELS, height), CHANNELS, width);

    std::uint8_t* const rgba = out.data();
    for (std::size_t p = 0; p < filtered.samples.size(); p += CHANNELS) {
        // Dividing by the filtered alpha undoes the premultiplication: 40 with alpha 51 gives 200
        // again. Where alpha is 0 there is no colour to recover, so black is written and the
        // division avoided.
        const float a = filtered.samples[p + 3];
        for (std::size_t c = 0; c < 3; ++c)
            rgba[p + c] = a > 0.0F ? round_to_byte(filtered.samples[p + c] * 255.0F / a) : 0;
        rgba[p + 3] = round_to_byte(a);
    }
    return out;
}

// The checks run from cheap to costly: existence, extension, file type, then reading and decoding.
// Every failure after the existence check goes through one helper, so the messages share the same
// prefix and path.
Result<PreparedWatermark> load_watermark_image(
    const WatermarkConfig& config, std::uint32_t frame_width, std::uint32_t frame_height)
{
    const std::filesystem::path path(config.image_path);
    const std::string shown = text::to_valid_utf8(path.string());
    std::error_code error;
    if (!std::filesystem::exists(path, error))
        return AppError::pipeline(fmt::format("Watermark image not found: {}", shown));
    auto failed = [&](std::string_view reason) {
        return AppError::pipeline(fmt::format("Failed to load watermark {}: {}", shown, reason));
    };

    std::string extension = path.extension().string();
    // std::filesystem keeps the leading dot in the extension; it is removed before the format
    // lookup.
    if (!extension.empty())
        extension.erase(0, 1);
    const std::optional<ImageFormat> format = image_format_from_extension(extension);
    if (!format)
        return failed("the file name does not end in a supported image extension (png, jpg, jpeg, jfif, tif, tiff)");
    // Opening a FIFO or a device would block the run, or never end reading.
    if (!std::filesystem::is_regular_file(path, error))
        return failed("not a regular file");
    auto bytes = platform::read_regular_file(path, MAX_WATERMARK_FILE_BYTES);
    if (!bytes)
        return failed(bytes.error().message());
    auto decoded = decode_image(*format, { reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size() });
    if (!decoded)
        return failed(decoded.error().message());

    const auto [width, height]
        = watermark_image_size(decoded->width(), decoded->height(), config.scale, frame_width, frame_height);
    auto scaled = resample_triangle(*decoded, { width, height });
    if (!scaled)
        return failed(scaled.error().message());
    // Uses the scaled size, not the decoded one, or right and bottom placements would miss their
    // margins.
    const Placement place = place_watermark(config.position, frame_width, frame_height, width, height);
    // A NaN opacity counts as fully opaque, like a NaN scale counts as full size.
    const float opacity = std::isnan(config.opacity) ? 1.0F : std::clamp(config.opacity, 0.0F, 1.0F);
    log::info(WATERMARK_LOG_TARGET, "[Watermark] image {}x{} at ({}, {}), opacity={:.0f}%", width, height, place.x,
        place.y, opacity * 100.0F);
    return PreparedWatermark { scaled.take_value(), to_i32(place.x), to_i32(place.y), opacity };
}

} // namespace vantrel::media
