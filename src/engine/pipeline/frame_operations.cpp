/*
 * Prepares and applies the per-frame picture edits and derives the output choices that depend on
 * the settings. prepare_watermarks() fills the operations once for a fixed output size, and
 * apply() then runs them on each frame.
 */
#include "engine/pipeline/frame_operations.h"

#include <utility>

#include "core/text.h"
#include "engine/media/frame_ops.h"

namespace vantrel::pipeline {

// The order is fixed: the crop rectangle refers to the unscaled frame, and the watermarks come
// last because they were prepared for output_size. Only the resize can return an error.
Result<RgbaImage> FrameOperations::apply(RgbaImage frame) const
{
    if (background)
        media::composite_background(frame, *background);
    if (crop)
        frame = media::crop_frame(frame, *crop);
    if (frame.size() != output_size)
        frame = TRY(media::resize_bilinear(frame, output_size));
    if (image_watermark)
        image_watermark->apply(frame);
    if (text_watermark)
        text_watermark->apply(frame);
    return frame;
}

bool keeps_alpha(const ConvertSettings& settings)
{
    return settings.alpha_channel || settings.output_format == OutputFormat::AviAlpha;
}

// None when alpha is kept, when no colour is set or when the colour does not parse; a malformed
// colour is not an error.
std::optional<std::uint32_t> flatten_colour(const ConvertSettings& settings)
{
    if (keeps_alpha(settings) || !settings.background_color)
        return std::nullopt;
    if (auto colour = media::parse_hex_color(*settings.background_color))
        return colour->packed();
    return std::nullopt;
}

bool has_text_watermark(const ConvertSettings& settings)
{
    return settings.text_watermark && !text::trim_unicode(settings.text_watermark->text).empty();
}

// Needs output_size to be set beforehand, since both watermarks are made for it. A text of only
// white space is skipped.
Result<void> prepare_watermarks(FrameOperations& operations, const ConvertSettings& settings)
{
    const auto size = operations.output_size;
    if (settings.watermark)
        operations.image_watermark = TRY(media::load_watermark_image(*settings.watermark, size.width, size.height));
    if (has_text_watermark(settings))
        operations.text_watermark
            = TRY(media::render_text_watermark(*settings.text_watermark, size.width, size.height));
    return {};
}

VideoCodec default_video_codec(OutputFormat format)
{
    switch (format) {
    case OutputFormat::Avi:
    case OutputFormat::AviAlpha:
        return VideoCodec::Xvid;
    case OutputFormat::Mov:
        return VideoCodec::Prores;
    case OutputFormat::Mkv:
    case OutputFormat::Webm:
        return VideoCodec::Vp9;
    default:
        return VideoCodec::H264;
    }
}

// Clears the lowest bit, so 1081 becomes 1080, and lifts 0 and 1 to 2 so that no side ends up
// zero.
std::uint32_t even_side(std::uint32_t side)
{
    auto even = side & ~1U;
    return even < 3 ? 2 : even;
}

} // namespace vantrel::pipeline
