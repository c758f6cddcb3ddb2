#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/convert_settings.h"
#include "core/enums.h"
#include "core/rgba_image.h"
#include "engine/media/encoder_args.h"
#include "engine/media/encoder_config.h"
#include "engine/media/media_probe.h"

// The command line of one ffmpeg run that converts a media file on its own: decoding, trimming, the frame rate,
// crop and scale, the watermark pictures laid over every frame, the output kind's encoder recipe, the sound and
// the subtitles. Pure functions; any thread.
namespace vantrel::pipeline {

// A picture file laid over every frame with its top-left corner at x, y of the output frame.
struct OverlayLayer {
    std::filesystem::path image;
    std::int32_t x { 0 };
    std::int32_t y { 0 };
};

struct SingleProcessRequest {
    std::filesystem::path input;
    std::filesystem::path output;
    media::EncoderConfig encoder {}; // kind, even output size, rate, codec, quality, bitrates, pixel shape
    std::vector<std::string> decode_args {}; // hardware decoding, before the input
    std::string source_pix_fmt {};
    ImageSize source {}; // the decoded picture, before crop and scale
    double source_fps { 0 };
    bool has_audio { false };
    std::optional<CropConfig> crop {}; // in source pixels
    std::string_view scale_flags { "bilinear" };
    std::vector<OverlayLayer> overlays {};
    double start_secs { 0 };
    std::optional<double> duration_secs {}; // the trimmed length, when the end is set
    std::optional<std::uint32_t> audio_track {};
    std::vector<media::MediaTrack> subtitles {}; // the input's subtitle streams to carry; empty: none
    int pass { 0 }; // 1 or 2 of a two-pass encode, 0 for a single run
    std::filesystem::path pass_log {};
};

// The whole argument list after the program name.
std::vector<std::string> single_process_args(const SingleProcessRequest&, const media::UsableHwEncoders&);

// How one output kind stores the input's subtitle streams: the options that map and encode those it holds, and
// how many it leaves out. Text subtitles go into mkv as they are (SubRip when their codec has no place there),
// into mp4, mov and 3gp as mov_text and into webm as WebVTT; mkv also keeps picture subtitles. Other kinds
// hold none.
struct SubtitlePlan {
    std::vector<std::string> args;
    std::size_t carried { 0 };
    std::size_t left_out { 0 };
};
SubtitlePlan plan_subtitles(OutputFormat, const std::vector<media::MediaTrack>& tracks, std::string_view input);

// The shape of the output's pixels that shows `picture` (of the given pixel shape) at its display aspect once
// it is stored at `output`.
media::SampleAspect output_sample_aspect(media::SampleAspect source, ImageSize picture, ImageSize output);
// The size of `picture` in square pixels: its width widened (or narrowed) by the pixel shape.
ImageSize square_pixel_size(ImageSize picture, media::SampleAspect aspect);

} // namespace vantrel::pipeline
