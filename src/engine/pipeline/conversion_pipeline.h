#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>
#include <vector>

#include "core/app_settings.h"
#include "core/convert_settings.h"
#include "core/enhance_records.h"
#include "core/enums.h"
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
// Called with a line the job's detail shows to the user (a choice the run could not honour, and why).
using NoticeFn = std::function<void(const std::string&)>;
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
    NoticeFn report_notice;
    std::variant<SwfInput, MediaInput, AiInput> input;

    // Hands the frames done to report_progress, when there is one.
    void report(std::uint32_t current, std::uint32_t total) const
    {
        if (report_progress)
            report_progress(current, total);
    }
    // Hands a notice to report_notice, when there is one.
    void notice(const std::string& text) const
    {
        if (report_notice)
            report_notice(text);
    }
};

// The folder a run writes into, created with its parents: the settings' output_dir, else the default output folder,
// else the planned output's folder. AppError::Io when it cannot be created.
inline Result<std::filesystem::path> create_output_folder(const PipelineJob& job)
{
    std::filesystem::path folder
        = job.settings.output_dir ? std::filesystem::path(*job.settings.output_dir) : job.app_settings.output_dir;
    if (folder.empty())
        folder = job.output_path.has_parent_path() ? job.output_path.parent_path() : std::filesystem::path(".");
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error)
        return AppError::io(error.message());
    return folder;
}

// The output file: the planned output, or "<stem>.<extension of the format>" in the folder when there is none.
inline std::filesystem::path output_file(
    const PipelineJob& job, const std::filesystem::path& folder, std::string_view stem)
{
    if (!job.output_path.empty())
        return job.output_path;
    return folder / (std::string(stem) + "." + std::string(output_extension(job.settings.output_format)));
}

// One conversion road. run() blocks the worker thread for the whole conversion and returns the finished
// output's path. A run that stops for a cancel fails with AppError::job("Cancelled by user"). Implementations
// are shared by every run of their road, so run() must be safe to call from several threads at once.
class ConversionPipeline {
public:
    virtual ~ConversionPipeline() = default;
    virtual Result<std::filesystem::path> run(PipelineJob job) = 0;
};

} // namespace vantrel::pipeline
