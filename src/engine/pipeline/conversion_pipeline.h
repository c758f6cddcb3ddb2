#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "core/app_settings.h"
#include "core/convert_settings.h"
#include "core/enhance_records.h"
#include "core/result.h"
#include "engine/media/media_probe.h"
#include "engine/media/tool_locator.h"
#include "engine/pipeline/job_control.h"

// The one seam between the job manager and the conversion roads. Routing (conversion_router.h) turns a job
// into a PipelineJob and picks the road; the road's ConversionPipeline then runs the whole conversion on the
// job's worker thread.
namespace vantrel::pipeline {

enum class ConversionRoad : std::uint8_t { Swf, Media, Ai };

// Called after each written frame; writes the job's progress (the job manager's frame progress sink).
using FrameProgressFn = std::function<void(std::uint32_t current, std::uint32_t total)>;
// Called for every status the AI pipeline reports.
using EnhanceProgressFn = std::function<void(const EnhanceJobStatus&)>;

struct SwfInput {
    std::vector<std::uint8_t> bytes; // the whole file
    std::string output_stem;
    std::filesystem::path input_path {}; // where the bytes were read; never written
};

struct MediaInput {
    std::filesystem::path path;
    media::MediaInfo info; // probed just before the start
};

struct AiInput {
    EnhanceJobRequest request;
    std::filesystem::path app_data_dir;
};

// Everything one run receives. Moved onto the worker thread; nothing in it is shared with the caller except
// the control block, whose cells are atomics.
struct PipelineJob {
    std::string job_id;
    ConvertSettings settings;
    AppSettings app_settings; // the worker's own copy
    media::MediaTools tools; // the ffmpeg and ffprobe every child of the run starts
    std::filesystem::path output_path; // the planned output
    std::shared_ptr<JobControl> control; // SWF and media roads
    std::shared_ptr<EnhanceControl> enhance_control; // AI road
    FrameProgressFn report_progress;
    EnhanceProgressFn report_enhance_progress;
    std::variant<SwfInput, MediaInput, AiInput> input;
};

// One conversion road. run() blocks the worker thread for the whole conversion and returns the finished
// output's path. A run that stops for a cancel fails with AppError::job("Cancelled by user"). Implementations
// are shared by every run of their road, so run() must be safe to call from several threads at once.
class ConversionPipeline {
public:
    virtual ~ConversionPipeline() = default;
    virtual Result<std::filesystem::path> run(PipelineJob job) = 0;
};

} // namespace vantrel::pipeline
