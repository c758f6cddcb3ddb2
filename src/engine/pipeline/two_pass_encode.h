#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/enums.h"
#include "core/result.h"
#include "engine/media/media_probe.h"
#include "engine/pipeline/conversion_pipeline.h"

// Two ffmpeg runs at a fixed video bitrate: an analysis pass into the null output, then the real encode reading
// its statistics. Both passes follow the job's pause and cancel; the pass logs are removed afterwards.
namespace vantrel::pipeline {

struct TwoPassRequest {
    std::filesystem::path input;
    std::filesystem::path output;
    VideoCodec codec { VideoCodec::H264 }; // hevc selects libx265, anything else libx264
    std::uint32_t width { 0 };
    std::uint32_t height { 0 };
    double fps { 30 };
    std::uint32_t video_kbps { 0 };
    std::uint32_t audio_kbps { 0 };
    std::uint32_t total_frames { 0 };
    std::filesystem::path log_prefix {}; // ffmpeg writes its statistics under this name
};

std::vector<std::string> two_pass_args(const TwoPassRequest&, const media::MediaInfo&, int pass);
// Every statistics file the encoders write under a prefix (x264 "-0.log" and its ".mbtree", x265's ".cutree").
void remove_pass_logs(const std::filesystem::path& prefix);

// Runs two prepared passes (the first into the null output, the second writing request.output) with the
// progress, cancel and pass-log handling of run_two_pass_encode; request gives the output, frame total and prefix.
Result<void> run_two_passes(const media::MediaTools& tools, const std::array<std::vector<std::string>, 2>& passes,
    const TwoPassRequest& request, JobControl&, const FrameProgressFn&);

Result<void> run_two_pass_encode(
    const media::MediaTools& tools, TwoPassRequest, const media::MediaInfo&, JobControl&, const FrameProgressFn&);

} // namespace vantrel::pipeline
