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

std::uint32_t even(std::uint32_t value)
{
    return value & ~1u;
}

void remove_quietly(const fs::path& path)
{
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
    OutputReservation(const OutputReservation&) = delete;
    OutputReservation& operator=(const OutputReservation&) = delete;
    ~OutputReservation()
    {
        if (m_kept)
            return;
        std::error_code error;
        if (fs::is_regular_file(fs::symlink_status(m_path, error)) && fs::file_size(m_path, error) == 0 && !error)
            fs::remove(m_path, error);
    }
    const fs::path& path() const { return m_path; }
    void keep() { m_kept = true; }

private:
    fs::path m_path;
    bool m_kept { false };
};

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
    return 10 + static_cast<std::uint32_t>(double(index) / double(std::max<std::uint32_t>(total, 1)) * 80.0);
}

std::string enhanced_output_stem(const fs::path& input)
{
    if (!input.has_filename())
        return "video";
    auto name = input.filename().string();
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
        if (TRY(platform::create_file_exclusive(candidate)))
            return candidate;
    }
    while (true) {
        auto candidate = folder / fmt::format("{}_enhanced_{}.mp4", stem, platform::new_uuid_v4());
        if (TRY(platform::create_file_exclusive(candidate)))
            return candidate;
    }
}

Result<fs::path> run_ai_enhance(const std::string& job_id, const EnhanceJobRequest& request,
    const AppSettings& settings, const fs::path& app_data_dir, const std::atomic<bool>& cancel,
    const pipeline::EnhanceProgressFn& progress)
{
    Reporter report(job_id, progress);
    if (cancel.load()) {
        report.send(EnhancePhase::Cancelled, 0, std::string(CANCELLED));
        return AppError::job(std::string(CANCELLED));
    }

    report.send(EnhancePhase::Analyzing, 1, "Detecting AI backend\u2026");
    auto status = detect_ai_components(app_data_dir);
    if (!status.installed || !status.exe_path) {
        report.send(
            EnhancePhase::Failed, 0, std::string(NOT_INSTALLED), status.messages, 0, 0, std::string(NOT_INSTALLED));
        return AppError::job(std::string(NOT_INSTALLED));
    }

    report.send(EnhancePhase::Analyzing, 5, "Probing video\u2026");
    auto tools = media::resolve_media_tools(settings);
    auto info = TRY(media::probe_media(request.input_path, tools));

    auto configured = auto_configure(status,
        AutoConfigRequest { .anime = is_anime_content(request.content_preset),
            .width = info.width,
            .height = info.height,
            .model_id = requested_model(request.model_id),
            .scale = request.scale,
            .gpu_id = request.gpu_id,
            .segment_secs = request.segment_secs,
            .tier = parse_quality_tier(request.quality_tier) });
    if (!configured) {
        auto failure = configured.error().message();
        log::error(PIPELINE_LOG_TARGET, "[AI] Auto-config failed: {}", failure);
        report.send(EnhancePhase::Failed, 0, failure, {}, 0, 0, failure);
        return AppError::job(failure);
    }
    auto config = configured.take_value();
    log::info(PIPELINE_LOG_TARGET, "[AI] {}", config.reason);
    report.send(EnhancePhase::Analyzing, 8, "Auto config: " + config.reason, { config.reason });

    auto work = ai_work_dir(job_id);
    remove_quietly(work);
    TRY(platform::create_dirs(work));

    fs::path ai_input = request.input_path;
    Size ai_size { info.width, info.height };
    std::optional<Size> target;
    if (request.target_width && request.target_height)
        target = Size { even(*request.target_width), even(*request.target_height) };
    std::uint32_t scale = config.scale <= 1 ? 1 : config.scale;
    if (target && *request.target_width >= MIN_TARGET_SIDE && *request.target_height >= MIN_TARGET_SIDE
        && info.width >= target->width && info.height >= target->height) {
        Size middle { std::max(even(target->width / scale), MIN_TARGET_SIDE),
            std::max(even(target->height / scale), MIN_TARGET_SIDE) };
        if (middle.width < info.width || middle.height < info.height) {
            log::info(PIPELINE_LOG_TARGET, "[AI] Pre-scale {}x{} \u2192 {}x{} before {}x enhance (target {}x{})",
                info.width, info.height, middle.width, middle.height, scale, target->width, target->height);
            auto mid = work / "ai_input_mid.mp4";
            TRY(scale_video(tools.ffmpeg, request.input_path, mid, middle.width, middle.height, cancel));
            ai_input = mid;
            ai_size = middle;
        }
    }
    if (ai_size.width != info.width || ai_size.height != info.height)
        report.send(EnhancePhase::Analyzing, 9,
            fmt::format("Prepared AI input {}\u00d7{} (avoid oversized upscale)", ai_size.width, ai_size.height));

    auto plan = plan_segments(info.duration_secs, info.fps, info.has_audio, config.segment_secs);
    auto total = static_cast<std::uint32_t>(plan.segments.size());
    std::vector<std::string> warnings { plan.note, config.reason, std::string(NO_COPY_WARNING) };
    if (!info.has_audio)
        warnings.emplace_back(NO_AUDIO_WARNING);
    auto started = std::chrono::steady_clock::now();

    SegmentContext context { .ffmpeg = tools.ffmpeg,
        .input_video = ai_input,
        .input_width = ai_size.width,
        .input_height = ai_size.height,
        .work_dir = work,
        .upscaler = UpscalerRunner(UpscalerOptions { .status = status,
            .model_id = config.model_id,
            .gpu_id = config.gpu_id,
            .tile_size = config.tile_size,
            .allow_cpu_fallback = config.allow_cpu_fallback,
            .scale = config.scale }),
        .cancel = &cancel };
    std::vector<fs::path> segment_videos;
    for (const auto& segment : plan.segments) {
        auto i = segment.index;
        auto base = segment_base_percent(i, total);
        if (cancel.load()) {
            remove_quietly(work);
            report.send(EnhancePhase::Cancelled, base, std::string(CANCELLED), warnings, i, total);
            return AppError::job(std::string(CANCELLED));
        }
        report.send(EnhancePhase::Extracting, base, fmt::format("Segment {}/{}: extract frames", i + 1, total),
            warnings, i, total);
        report.send(EnhancePhase::Upscaling, base + 2, fmt::format("Segment {}/{}: AI upscale", i + 1, total), warnings,
            i, total);
        auto video = process_segment(context, segment, plan);
        if (!video) {
            auto shown = video.error().to_string();
            remove_quietly(work);
            if (shown.find(CANCELLED) != std::string::npos)
                report.send(EnhancePhase::Cancelled, base, std::string(CANCELLED), warnings, i, total);
            else
                report.send(EnhancePhase::Failed, base, shown, warnings, i, total, shown);
            return video.take_error();
        }
        report.send(
            EnhancePhase::Encoding, base + 8, fmt::format("Segment {}/{} encoded", i + 1, total), warnings, i, total);
        segment_videos.push_back(video.take_value());
    }

    std::uint32_t last = total == 0 ? 0 : total - 1;
    report.send(EnhancePhase::Finalizing, 92, "Muxing audio & writing output\u2026", warnings, last, total);

    fs::path output_dir = request.output_dir   ? *request.output_dir
        : request.input_path.has_parent_path() ? request.input_path.parent_path()
                                               : fs::path(".");
    (void)platform::create_dirs(output_dir);
    OutputReservation output(TRY(reserve_enhanced_output(output_dir, request.input_path)));

    auto joined = work / "output_tmp.mp4";
    TRY(finalize_segments(tools.ffmpeg, segment_videos, ai_input, joined, plan.has_audio, cancel));
    if (cancel.load()) {
        remove_quietly(work);
        report.send(EnhancePhase::Cancelled, 95, std::string(CANCELLED), warnings, last, total);
        return AppError::job(std::string(CANCELLED));
    }

    fs::path result = joined;
    if (target && *request.target_width >= MIN_TARGET_SIDE && *request.target_height >= MIN_TARGET_SIDE) {
        auto joined_info = TRY(media::probe_media(joined, tools));
        if (joined_info.width > target->width || joined_info.height > target->height) {
            report.send(EnhancePhase::Finalizing, 96,
                fmt::format("Fitting to selected {}\u00d7{}\u2026", target->width, target->height), warnings, last,
                total);
            auto fitted = work / "output_fitted.mp4";
            TRY(scale_video(tools.ffmpeg, joined, fitted, target->width, target->height, cancel));
            warnings.push_back(fmt::format("AI upscaled to {}\u00d7{}, fitted back to selected {}\u00d7{}.",
                joined_info.width, joined_info.height, target->width, target->height));
            result = fitted;
        }
    }

    TRY(move_file(result, output.path())); // replaces the reservation
    output.keep();
    remove_quietly(work);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    auto shown_output = text::to_valid_utf8(output.path().string());
    report.send(EnhancePhase::Done, 100, fmt::format("Done in {:.1f}s", seconds), warnings, last, total, std::nullopt,
        shown_output);
    return output.path();
}

} // namespace vantrel::ai
