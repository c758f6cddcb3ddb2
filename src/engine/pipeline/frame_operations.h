#pragma once

#include <cstdint>
#include <optional>

#include "core/convert_settings.h"
#include "core/enums.h"
#include "core/result.h"
#include "core/rgba_image.h"
#include "engine/media/watermark.h"

// The frame operations every converted frame goes through, in this order: flattening over the background colour,
// crop, scale to the output size, the image watermark, then the text watermark. Prepared once per run on the
// pipeline thread and used only there.
namespace vantrel::pipeline {

struct FrameOperations {
    std::optional<std::uint32_t> background {}; // packed as media::Rgb::packed
    std::optional<CropConfig> crop {}; // in the frames' own pixels
    std::optional<media::PreparedWatermark> image_watermark {};
    std::optional<media::PreparedWatermark> text_watermark {};
    ImageSize output_size {};

    // The finished frame at output_size. Fails only when the resize cannot allocate.
    Result<RgbaImage> apply(RgbaImage frame) const;
};

// Whether the output keeps the frames' alpha channel: `alpha_channel` is on or the format is avi_alpha.
bool keeps_alpha(const ConvertSettings&);
// The background colour the frames are flattened over: the parsed `background_color` unless the output keeps
// alpha; none for a colour that does not parse.
std::optional<std::uint32_t> flatten_colour(const ConvertSettings&);
// A text watermark whose text is more than white space.
bool has_text_watermark(const ConvertSettings&);
// Prepares the watermarks the settings ask for at the output size; their errors are the run's.
Result<void> prepare_watermarks(FrameOperations&, const ConvertSettings&);

// The codec of a format when the settings name none: xvid for avi and avi_alpha, prores for mov, vp9 for mkv and
// webm, h264 for the others.
VideoCodec default_video_codec(OutputFormat);
// A frame side the encoders take: rounded down to even, and 2 where that gives less than 3.
std::uint32_t even_side(std::uint32_t side);

} // namespace vantrel::pipeline
