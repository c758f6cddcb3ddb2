/*
 * Checks an encoder config and returns the first error found: frame rate, then frame size, then
 * codec against container.
 */
#include "engine/media/encoder_config.h"

#include <cmath>

#include <fmt/format.h>

namespace vantrel::media {

Result<void> validate_encoder_config(const EncoderConfig& config)
{
    // The finiteness test is needed because NaN would pass the comparison with 0.
    if (!std::isfinite(config.fps) || config.fps <= 0.0)
        return AppError::encoder(fmt::format("Invalid frame rate {}: it must be a finite number above 0", config.fps));
    if (config.width == 0 || config.height == 0)
        return AppError::encoder(fmt::format("Invalid frame size {}x{}", config.width, config.height));
    if (config.output_format == OutputFormat::Mp4 && config.video_codec == VideoCodec::Prores)
        return AppError::encoder("ProRes cannot be stored in MP4; choose MOV for ProRes");
    return {};
}

} // namespace vantrel::media
