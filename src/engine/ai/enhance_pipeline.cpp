/*
 * Takes one video through AI enhancement, from the check for an installed upscaler to the finished
 * file in its output folder. run_ai_enhance builds one EnhanceRun and calls run(), which orders
 * the steps and passes each result to the next, while segment.cpp does the ffmpeg and upscaling
 * work. The steps share the target size, the work folder and the warnings gathered so far, and
 * they report through one Reporter. The output name is reserved only after the segments are
 * upscaled, and the result is built in the work folder and moved to that name last.
 */
#include "engine/ai/enhance_pipeline.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "core/log.h"
#include "core/text.h"
#include "engine/ai/ai_components.h"
#include "engine/ai/auto_config.h"
#include "engine/ai/segment.h"
#include "engine/ai/work_folders.h"
#include "engine/media/media_probe.h"
#include "engine/media/tool_locator.h"
#include "platform/files.h"
#include "platform/uuid.h"

namespace vantrel::ai {

namespace {

namespace fs = std::filesystem;

// Used twice: a target with a side below it is ignored, and no side of the pre-scaled picture goes
// below it.
constexpr std::uint32_t MIN_TARGET_SIDE = 16;
constexpr std::uint32_t LAST_NUMBERED_NAME = 999;
constexpr std::string_view NO_COPY_WARNING = "Subtitles / chapters / cover art are not copied in E1/E2.";
constexpr std::string_view NO_AUDIO_WARNING = "No audio track detected.";
constexpr std::string_view NOT_INSTALLED = "AI component not installed";
constexpr std::string_view CANCELLED = "Cancelled";

struct Size {
    std::uint32_t width { 0 };
    std::uint32_t height { 0 };
};

// Clears the lowest bit, so 1081 becomes 1080 and 1080 stays. The videos are encoded as yuv420p,
// which libx264 accepts only with even sides.
std::uint32_t even(std::uint32_t value)
{
    return value & ~1u;
}

void remove_quietly(const fs::path& path)
{
    // The error_code overload does not report a missing folder or a locked file by exception, so a
    // failed cleanup cannot change the outcome of the run.
    std::error_code ignored;
    fs::remove_all(path, ignored);
}

// Builds and sends the reports of one run.
class Reporter {
public:
    Reporter(const std::string& job_id, const pipeline::EnhanceProgressFn& sink)
        : m_job_id(job_id)
        , m_sink(sink)
    {
    }

    void send(EnhancePhase phase, std::uint32_t percent, std::string message, std::vector<std::string> warnings = {},
        std::uint32_t segment = 0, std::uint32_t total = 0, std::optional<std::string> error = std::nullopt,
        std::optional<std::string> output = std::nullopt) const
    {
        // An empty sink is allowed; the run then goes on without reports.
        if (!m_sink)
            return;
        m_sink(EnhanceJobStatus { .job_id = m_job_id,
            .phase = phase,
            .percent = percent,
            .segment_index = segment,
            .segment_total = total,
            .message = std::move(message),
            .output_path = std::move(output),
            .error = std::move(error),
            .warnings = std::move(warnings) });
    }

private:
    // Both members are references, so the id and the sink must outlive the reporter.
    const std::string& m_job_id;
    const pipeline::EnhanceProgressFn& m_sink;
};

// The reserved output name: removed again unless the result took its place, and only while it is still the
// empty file this run created.
class OutputReservation {
public:
    explicit OutputReservation(fs::path path)
        : m_path(std::move(path))
    {
    }
    // A copy would remove the same name a second time from its own destructor.
    OutputReservation(const OutputReservation&) = delete;
    OutputReservation& operator=(const OutputReservation&) = delete;
    ~OutputReservation()
    {
        if (m_kept)
            return;
        std::error_code error;
        // symlink_status does not follow links, so a link now standing at the name is left alone,
        // and so is a file that has gained content.
        if (fs::is_regular_file(fs::symlink_status(m_path, error)) && fs::file_size(m_path, error) == 0 && !error)
            fs::remove(m_path, error);
    }
    const fs::path& path() const { return m_path; }
    void keep() { m_kept = true; }

private:
    fs::path m_path;
    bool m_kept { false };
};

// Gives nullopt for an absent id, a blank one and "auto", which leaves the choice of model to
// auto_configure. The comparison is exact, so "Auto" counts as a model id.
std::optional<std::string> requested_model(const std::optional<std::string>& model_id)
{
    if (!model_id)
        return std::nullopt;
    auto trimmed = text::trim_unicode(*model_id);
    if (trimmed.empty() || trimmed == "auto")
        return std::nullopt;
    return std::string(trimmed);
}

} // namespace

std::uint32_t segment_base_percent(std::uint32_t index, std::uint32_t total)
{
    // Segment 1 of 3 gives 10 + 26 = 36, as 26.67 is cut to 26. The max keeps a total of 0 from
    // dividing by zero.
    return 10 + static_cast<std::uint32_t>(double(index) / double(std::max<std::uint32_t>(total, 1)) * 80.0);
}

std::string enhanced_output_stem(const fs::path& input)
{
    if (!input.has_filename())
        return "video";
    auto name = input.filename().string();
    // Only the last dot counts: "clip.final.mov" gives "clip.final", while ".hidden" keeps its
    // whole name because its dot is at position 0.
    auto dot = name.rfind('.');
    if (dot != std::string::npos && dot != 0)
        name.resize(dot);
    return text::to_valid_utf8(name);
}

Result<fs::path> reserve_enhanced_output(const fs::path& folder, const fs::path& input)
{
    auto stem = enhanced_output_stem(input);
    for (std::uint32_t n = 1; n <= LAST_NUMBERED_NAME; ++n) {
        auto name = n == 1 ? fmt::format("{}_enhanced.mp4", stem) : fmt::format("{}_enhanced_{}.mp4", stem, n);
        auto candidate = folder / name;
        // A false result means the name is taken, and the loop tries the next one; a real error
        // leaves through TRY. Creating the file is itself the test, so no other run can take the
        // name between a check and its use.
        if (TRY(platform::create_file_exclusive(candidate)))
            return candidate;
    }
    while (true) {
        auto candidate = folder / fmt::format("{}_enhanced_{}.mp4", stem, platform::new_uuid_v4());
        if (TRY(platform::create_file_exclusive(candidate)))
            return candidate;
    }
}

namespace {

// The AI input after the optional pre-scale: the source, or its copy at the middle size.
struct PreparedInput {
    // Path and size must change together: the size feeds the disk space estimate for the frames
    // taken from this path.
    fs::path path;
    Size size;
};

// One run of the pipeline, step by step; every step that fails has sent its report.
class EnhanceRun {
public:
    // The id, request, cancel flag and sink are kept by reference, so the object must not outlive
    // the call that supplied them; the tools are held by value.
    EnhanceRun(const std::string& job_id, const EnhanceJobRequest& request, media::MediaTools tools,
        const std::atomic<bool>& cancel, const pipeline::EnhanceProgressFn& progress)
        : m_job_id(job_id)
        , m_request(request)
        , m_tools(std::move(tools))
        , m_cancel(cancel)
        , m_report(job_id, progress)
    {
        // A target both of whose sides reach the smallest size the fit honours.
        if (request.target_width && request.target_height && *request.target_width >= MIN_TARGET_SIDE
            && *request.target_height >= MIN_TARGET_SIDE)
            m_target = Size { even(*request.target_width), even(*request.target_height) };
    }

    Result<fs::path> run(const fs::path& app_data_dir);

private:
    Result<AiComponentStatus> find_upscaler(const fs::path& app_data_dir) const;
    Result<AutoConfig> configure(const AiComponentStatus& status, const media::MediaInfo& info) const;
    Result<PreparedInput> prepare_input(const media::MediaInfo& info, std::uint32_t scale) const;
    Result<std::vector<fs::path>> upscale_segments(SegmentContext& context, const SegmentPlan& plan) const;
    Result<fs::path> fit_to_target(const fs::path& joined, std::uint32_t last, std::uint32_t total);
    AppError cancelled(std::uint32_t percent, std::uint32_t segment = 0, std::uint32_t total = 0) const;

    const std::string& m_job_id;
    const EnhanceJobRequest& m_request;
    media::MediaTools m_tools;
    const std::atomic<bool>& m_cancel;
    Reporter m_report;
    // Unset when the request gives no usable target; both the pre-scale and the final fit are then
    // skipped.
    std::optional<Size> m_target;
    // Empty until run() has probed and configured, which tells cancelled() that there is no folder
    // to remove yet.
    fs::path m_work;
    std::vector<std::string> m_warnings;
};

// Does the whole ending of a cancelled run: removes the work folder, sends the Cancelled report
// and gives the error to return. The caller supplies the percent and segment reached so far.
AppError EnhanceRun::cancelled(std::uint32_t percent, std::uint32_t segment, std::uint32_t total) const
{
    if (!m_work.empty())
        remove_quietly(m_work);
    m_report.send(EnhancePhase::Cancelled, percent, std::string(CANCELLED), m_warnings, segment, total);
    return AppError::job(std::string(CANCELLED));
}

Result<AiComponentStatus> EnhanceRun::find_upscaler(const fs::path& app_data_dir) const
{
    m_report.send(EnhancePhase::Analyzing, 1, "Detecting AI backend\u2026");
    auto status = detect_ai_components(app_data_dir);
    // Both are needed: the flag alone gives no program to start. The detector's messages travel as
    // the report's warnings, so the page can show more than the short error.
    if (!status.installed || !status.exe_path) {
        m_report.send(
            EnhancePhase::Failed, 0, std::string(NOT_INSTALLED), status.messages, 0, 0, std::string(NOT_INSTALLED));
        return AppError::job(std::string(NOT_INSTALLED));
    }
    return status;
}

Result<AutoConfig> EnhanceRun::configure(const AiComponentStatus& status, const media::MediaInfo& info) const
{
    auto configured = auto_configure(status,
        AutoConfigRequest { .anime = is_anime_content(m_request.content_preset),
            .width = info.width,
            .height = info.height,
            .model_id = requested_model(m_request.model_id),
            .scale = m_request.scale,
            .gpu_id = m_request.gpu_id,
            .segment_secs = m_request.segment_secs,
            .tier = parse_quality_tier(m_request.quality_tier) });
    // The failure is returned as a Job error with the same text that was logged and reported,
    // whatever kind auto_configure gave.
    if (!configured) {
        auto failure = configured.error().message();
        log::error(PIPELINE_LOG_TARGET, "[AI] Auto-config failed: {}", failure);
        m_report.send(EnhancePhase::Failed, 0, failure, {}, 0, 0, failure);
        return AppError::job(failure);
    }
    auto config = configured.take_value();
    log::info(PIPELINE_LOG_TARGET, "[AI] {}", config.reason);
    // m_warnings is still empty at this point, so the reason is passed by hand; run() adds it to
    // the list later.
    m_report.send(EnhancePhase::Analyzing, 8, "Auto config: " + config.reason, { config.reason });
    return config;
}

// A source larger than the target is scaled down first to the target over the AI scale, so the upscaler never
// makes a picture far above the target.
Result<PreparedInput> EnhanceRun::prepare_input(const media::MediaInfo& info, std::uint32_t scale) const
{
    PreparedInput prepared { m_request.input_path, { info.width, info.height } };
    // Both sides must reach the target. An equal size counts too: a 1920x1080 source with that
    // same target and scale 2 is first reduced to 960x540.
    if (m_target && info.width >= m_target->width && info.height >= m_target->height) {
        // With target 1920x1080 and scale 4 the middle size is 480x270, which the upscaler brings
        // back to the target. With scale 8 the height is 135, made even as 134. The scale must not
        // be 0 here.
        Size middle { std::max(even(m_target->width / scale), MIN_TARGET_SIDE),
            std::max(even(m_target->height / scale), MIN_TARGET_SIDE) };
        // False when the scale is 1 and the source already has the target size, which saves a
        // needless encode.
        if (middle.width < info.width || middle.height < info.height) {
            log::info(PIPELINE_LOG_TARGET, "[AI] Pre-scale {}x{} \u2192 {}x{} before {}x enhance (target {}x{})",
                info.width, info.height, middle.width, middle.height, scale, m_target->width, m_target->height);
            auto mid = m_work / "ai_input_mid.mp4";
            TRY(scale_video(m_tools, m_request.input_path, mid, middle.width, middle.height, m_cancel));
            prepared = { mid, middle };
        }
    }
    if (prepared.size.width != info.width || prepared.size.height != info.height)
        m_report.send(EnhancePhase::Analyzing, 9,
            fmt::format(
                "Prepared AI input {}\u00d7{} (avoid oversized upscale)", prepared.size.width, prepared.size.height));
    return prepared;
}

// Works through the segments one after another in plan order, and the returned list keeps that
// order because finalize_segments joins the videos as listed. The first failure ends the loop and
// gives up the whole run.
Result<std::vector<fs::path>> EnhanceRun::upscale_segments(SegmentContext& context, const SegmentPlan& plan) const
{
    auto total = static_cast<std::uint32_t>(plan.segments.size());
    std::vector<fs::path> segment_videos;
    for (const auto& segment : plan.segments) {
        auto i = segment.index;
        auto base = segment_base_percent(i, total);
        if (m_cancel.load())
            return cancelled(base, i, total);
        // process_segment takes no sink and does extraction, upscaling and encoding in one call,
        // so both phases are announced before it starts. Indexes count from 0 in the report fields
        // and from 1 in the text.
        m_report.send(EnhancePhase::Extracting, base, fmt::format("Segment {}/{}: extract frames", i + 1, total),
            m_warnings, i, total);
        m_report.send(EnhancePhase::Upscaling, base + 2, fmt::format("Segment {}/{}: AI upscale", i + 1, total),
            m_warnings, i, total);
        auto video = process_segment(context, segment, plan);
        if (!video) {
            auto shown = video.error().to_string();
            // A cancel is recognised by its text, so the message made in segment.cpp must keep
            // containing this word. cancelled() is called just for its cleanup and report, as the
            // segment's own error is what gets returned.
            if (shown.find(CANCELLED) != std::string::npos) {
                (void)cancelled(base, i, total);
            } else {
                remove_quietly(m_work);
                m_report.send(EnhancePhase::Failed, base, shown, m_warnings, i, total, shown);
            }
            return video.take_error();
        }
        m_report.send(
            EnhancePhase::Encoding, base + 8, fmt::format("Segment {}/{} encoded", i + 1, total), m_warnings, i, total);
        segment_videos.push_back(video.take_value());
    }
    return segment_videos;
}

// The joined video, or its copy scaled down to the target when the upscale overshot it.
Result<fs::path> EnhanceRun::fit_to_target(const fs::path& joined, std::uint32_t last, std::uint32_t total)
{
    if (!m_target)
        return joined;
    // The real size is read from the joined file. A 1280x720 source upscaled by 2 gives 2560x1440,
    // which a 1920x1080 target brings down; a result within the target on both sides is returned
    // unchanged and is not enlarged.
    auto joined_info = TRY(media::probe_media(joined, m_tools));
    if (joined_info.width <= m_target->width && joined_info.height <= m_target->height)
        return joined;
    m_report.send(EnhancePhase::Finalizing, 96,
        fmt::format("Fitting to selected {}\u00d7{}\u2026", m_target->width, m_target->height), m_warnings, last,
        total);
    auto fitted = m_work / "output_fitted.mp4";
    TRY(scale_video(m_tools, joined, fitted, m_target->width, m_target->height, m_cancel));
    // Added only after the scaling succeeded, so the Done report carries it.
    m_warnings.push_back(fmt::format("AI upscaled to {}\u00d7{}, fitted back to selected {}\u00d7{}.",
        joined_info.width, joined_info.height, m_target->width, m_target->height));
    return fitted;
}

// The order matters: the probe comes before the configuration that needs its size, and the work
// folder is made before the pre-scale writes into it. A TRY that fails leaves at once with the
// error of its step.
Result<fs::path> EnhanceRun::run(const fs::path& app_data_dir)
{
    if (m_cancel.load())
        return cancelled(0);
    auto status = TRY(find_upscaler(app_data_dir));
    m_report.send(EnhancePhase::Analyzing, 5, "Probing video\u2026");
    auto info = TRY(media::probe_media(m_request.input_path, m_tools));
    auto config = TRY(configure(status, info));

    m_work = ai_work_dir(m_job_id);
    // The folder name comes from the job id, so leftovers under the same id are cleared before new
    // files are written.
    remove_quietly(m_work);
    TRY(platform::create_dirs(m_work));
    // A configured scale of 0 is passed as 1, because prepare_input divides by it.
    auto input = TRY(prepare_input(info, config.scale <= 1 ? 1 : config.scale));

    auto plan = plan_segments(info.duration_secs, info.fps, info.has_audio, config.segment_secs);
    auto total = static_cast<std::uint32_t>(plan.segments.size());
    // Replaces the list, and the reports from here on carry it.
    m_warnings = { plan.note, config.reason, std::string(NO_COPY_WARNING) };
    if (!info.has_audio)
        m_warnings.emplace_back(NO_AUDIO_WARNING);
    // The seconds shown at the end count from here, so detection, probing and the pre-scale are
    // not in them.
    auto started = std::chrono::steady_clock::now();
    // One context, with one upscaler runner, serves all segments. It points at the cancel flag,
    // which the caller keeps alive for the whole run.
    SegmentContext context { .tools = m_tools,
        .input_video = input.path,
        .input_width = input.size.width,
        .input_height = input.size.height,
        .work_dir = m_work,
        .upscaler = UpscalerRunner(UpscalerOptions { .status = status,
            .model_id = config.model_id,
            .gpu_id = config.gpu_id,
            .tile_size = config.tile_size,
            .allow_cpu_fallback = config.allow_cpu_fallback,
            .scale = config.scale }),
        .cancel = &m_cancel };
    auto segment_videos = TRY(upscale_segments(context, plan));

    // Without the test, a total of 0 would wrap to the largest 32-bit number.
    std::uint32_t last = total == 0 ? 0 : total - 1;
    m_report.send(EnhancePhase::Finalizing, 92, "Muxing audio & writing output\u2026", m_warnings, last, total);
    // The requested folder comes first, then the input's own, then the current one for a bare file
    // name. A failure to create it is ignored here because reserving a file in it then fails with
    // its own error.
    fs::path output_dir = m_request.output_dir   ? *m_request.output_dir
        : m_request.input_path.has_parent_path() ? m_request.input_path.parent_path()
                                                 : fs::path(".");
    (void)platform::create_dirs(output_dir);
    // From here until keep(), any return lets the destructor clear the empty placeholder.
    OutputReservation output(TRY(reserve_enhanced_output(output_dir, m_request.input_path)));
    auto joined = m_work / "output_tmp.mp4";
    // The sound comes from the prepared input, so after a pre-scale it is the audio track that
    // scale_video carried into the copy.
    TRY(finalize_segments(m_tools, segment_videos, input.path, joined, plan.has_audio, m_cancel));
    if (m_cancel.load())
        return cancelled(95, last, total);
    auto result = TRY(fit_to_target(joined, last, total));

    TRY(move_file(result, output.path())); // replaces the reservation
    // Only after the move succeeded: the name now holds the result, not the placeholder.
    output.keep();
    remove_quietly(m_work);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    auto shown_output = text::to_valid_utf8(output.path().string());
    m_report.send(EnhancePhase::Done, 100, fmt::format("Done in {:.1f}s", seconds), m_warnings, last, total,
        std::nullopt, shown_output);
    return output.path();
}

} // namespace

Result<fs::path> run_ai_enhance(const std::string& job_id, const EnhanceJobRequest& request,
    const media::MediaTools& tools, const fs::path& app_data_dir, const std::atomic<bool>& cancel,
    const pipeline::EnhanceProgressFn& progress)
{
    // The temporary EnhanceRun lives until run() returns, so its references to these parameters
    // stay valid.
    return EnhanceRun(job_id, request, tools, cancel, progress).run(app_data_dir);
}

} // namespace vantrel::ai
