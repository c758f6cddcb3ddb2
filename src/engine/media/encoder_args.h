#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/enums.h"
#include "engine/media/encoder_config.h"
#include "engine/media/hw_encoder_probe.h"

// The ffmpeg command lines of the encoder: the raw RGBA input on standard input, an optional audio input, the
// video recipe of the output kind, the audio arguments and the output path. Pure functions; any thread.
namespace vantrel::media {

using Args = std::vector<std::string>;

// The hardware encoders a recipe may pick right now: probed as working, vendor not disabled for the run and
// software encoding not forced. All false means software only. Same fields as the probe's result.
using UsableHwEncoders = HwEncoderSupport;

// round(46 - 31q/100) clamped to 17..30, q being the quality clamped to 1..100.
std::uint32_t crf_value(std::uint8_t quality);
// round(31 - 30q/100), at least 1.
std::uint32_t qscale_value(std::uint8_t quality);
// The lowest H.264 level from 4.1 whose frame-size and macroblock-rate limits hold; "6.2" when none does.
std::string_view h264_level(std::uint32_t width, std::uint32_t height, double fps);
// "yuv420p10le" for a 10/12/16-bit source into an HEVC encoder, else "yuv420p".
std::string output_pix_fmt(std::string_view source_pix_fmt, std::string_view encoder);
// The frame rate in shortest round-trip decimal form without exponent (30, 29.97).
std::string format_fps(double fps);

void push_quality_args(Args&, std::string_view encoder, std::uint8_t quality);
void push_hevc_quality_args(Args&, std::string_view encoder, std::uint8_t quality);
void push_tier_tuning_args(Args&, std::string_view encoder, QualityTier);

// Appends the MP4 video arguments for the config's codec, frame size and rate, quality, tier and video bitrate,
// and returns the chosen encoder's name. `source_pix_fmt` (empty when unknown) keeps a deep source deep in HEVC.
std::string encoder_codec_args(
    Args&, const UsableHwEncoders&, const EncoderConfig&, std::string_view source_pix_fmt = {});

// Whether the kind's encoder is driven by a video bitrate when one is asked: mp4, avi, flv, wmv, mkv, webm, mpeg
// and 3gp. ProRes MOV, uncompressed AVI, GIF, image sequences and the audio kinds are not.
bool takes_video_bitrate(OutputFormat);

// The recipe of a kind as options of one ffmpeg run that decodes the source itself.
struct RecipeArgs {
    Args video; // codec options, without the recipe's own filter
    std::string video_filter; // the recipe's filter (the GIF palette), empty when none
    std::string pix_fmt; // the pixel format the recipe asks, empty when the encoder picks
    Args audio; // codec options of the sound; empty when the kind takes none
};
RecipeArgs recipe_args(const EncoderConfig&, const UsableHwEncoders&);

// The sound filter that ends the sound with the picture: padded with silence up to `picture_secs` and cut there.
std::string sound_length_filter(double picture_secs);

// 4:2:0 encoders (libx264 among them) refuse odd frame sides: for such an output pixel format and an odd width
// or height, the pad filter that adds one black column or row ("pad=322:242"). None otherwise.
std::optional<std::string> even_size_pad_filter(std::uint32_t width, std::uint32_t height, std::string_view pix_fmt);

// The whole encoder command line for the given usable hardware encoders. With an audio file, the video is the
// piped frames and only the file's first audio stream is taken; the output ends with the video.
Args build_encoder_args(const EncoderConfig&, const UsableHwEncoders&);

} // namespace vantrel::media
