/*
 * Turns a start request into a job that one of three pipelines can run. route() settles the input
 * format, then takes the AI, media or SWF branch, and each branch sets the road, a fresh control
 * block and the matching input together. pipeline() maps that road to the object whose run() takes
 * the job. The router and the AI pipeline share one AI service: the router asks it whether it is
 * ready, the pipeline has it do the work.
 */
#include "engine/pipeline/conversion_router.h"

#include <utility>

#include <fmt/format.h>

#include "core/enums.h"
#include "core/log.h"
#include "core/text.h"
#include "engine/media/media_probe.h"
#include "engine/media/media_runtime.h"
#include "engine/pipeline/generic_pipeline.h"
#include "engine/pipeline/swf_pipeline.h"
#include "engine/swf/swf_file.h"
#include "platform/known_folders.h"

namespace vantrel::pipeline {

namespace {

constexpr std::uint8_t AI_SCALE = 2;
constexpr std::uint32_t AI_MIN_TARGET_SIDE = 16;

// Adapts the AI service to the pipeline interface. It needs a job as route() builds it on the AI
// branch, with an AiInput and a non-null enhance_control.
class AiPipeline final : public ConversionPipeline {
public:
    explicit AiPipeline(std::shared_ptr<AiService> ai)
        : m_ai(std::move(ai))
    {
    }
    Result<std::filesystem::path> run(PipelineJob job) override
    {
        // std::get throws when the job holds another road's input, so road and input must be set
        // together.
        auto& input = std::get<AiInput>(job.input);
        // The cancel cell goes in by reference; the by-value job shares ownership of its control
        // block, so the cell lives until this call returns.
        return m_ai->run_enhance(job.job_id, input.request, job.tools, input.app_data_dir, job.enhance_control->cancel,
            job.report_enhance_progress);
    }

private:
    std::shared_ptr<AiService> m_ai;
};

// Fills the service slot so that m_ai can be called without a null check. Detection yields a
// default environment, and a run ends in an ordinary pipeline error.
class UnavailableAiService final : public AiService {
public:
    EnhanceEnvironment detect_environment(const std::optional<std::filesystem::path>&) override { return {}; }
    Result<std::filesystem::path> run_enhance(const std::string&, const EnhanceJobRequest&, const media::MediaTools&,
        const std::filesystem::path&, const std::atomic<bool>&, const EnhanceProgressFn&) override
    {
        return AppError::pipeline("AI enhancement is not available yet");
    }
};

// The extension as written, for the refusal text.
std::string written_extension(const std::filesystem::path& path)
{
    std::string name = path.filename().string();
    auto dot = name.rfind('.');
    // A leading dot marks a hidden file, not an extension: ".profile" gives "unknown" and
    // "clip.tar.gz" gives "gz". The name ".." needs its own test because its last dot is at index
    // 1.
    if (dot == std::string::npos || dot == 0 || name == "..")
        return "unknown";
    return text::to_valid_utf8(std::string_view(name).substr(dot + 1));
}

std::optional<std::filesystem::path> vantrel_roaming_dir()
{
    if (auto roaming = platform::roaming_app_data_dir())
        return *roaming / "vantrel";
    return std::nullopt;
}

// Reads route.tools for the size fallback, so it must run before route() moves the tools into the
// job.
EnhanceJobRequest enhance_request(const RouteRequest& route)
{
    const auto& settings = route.settings;
    EnhanceJobRequest request;
    request.input_path = route.input_path;
    // An empty folder counts as unset, as it does for the job's planned output.
    if (settings.output_dir && !settings.output_dir->empty())
        request.output_dir = std::filesystem::path(*settings.output_dir);
    else if (route.output_path.has_parent_path())
        request.output_dir = route.output_path.parent_path();
    request.scale = AI_SCALE;
    request.quality_tier = std::string(json::id_of(settings.ai_quality_tier));
    // A preset of nothing but white space trims to empty and becomes "general".
    auto preset = text::trim_unicode(settings.ai_content_preset);
    request.content_preset = preset.empty() ? "general" : std::string(preset);
    // Both sides must reach the minimum or the pair is dropped as a whole: 1920x8 fails on its
    // height.
    auto usable = [](std::uint32_t width, std::uint32_t height) {
        return width >= AI_MIN_TARGET_SIDE && height >= AI_MIN_TARGET_SIDE;
    };
    // A usable size from the settings wins and saves the probe. Otherwise the file's own size is
    // tried, and a failed probe is no error here: the target size just stays unset.
    if (settings.width && settings.height && usable(*settings.width, *settings.height)) {
        request.target_width = settings.width;
        request.target_height = settings.height;
    } else if (auto probed = route.tools.runtime->probes.probe(route.input_path, route.tools);
               probed && usable(probed->width, probed->height)) {
        request.target_width = probed->width;
        request.target_height = probed->height;
    }
    return request;
}

} // namespace

std::shared_ptr<AiService> unavailable_ai_service()
{
    return std::make_shared<UnavailableAiService>();
}

PipelineTable standard_pipelines(const std::shared_ptr<AiService>& ai)
{
    PipelineTable table;
    // The index is the road's enum value, so a new road needs both a larger PipelineTable and an
    // entry here.
    table[static_cast<std::size_t>(ConversionRoad::Swf)] = std::make_shared<SwfPipeline>();
    table[static_cast<std::size_t>(ConversionRoad::Media)] = std::make_shared<GenericPipeline>();
    table[static_cast<std::size_t>(ConversionRoad::Ai)] = std::make_shared<AiPipeline>(ai);
    return table;
}

ConversionRouter::ConversionRouter(PipelineTable pipelines, std::shared_ptr<AiService> ai)
    : m_pipelines(std::move(pipelines))
    , m_ai(std::move(ai))
{
}

std::shared_ptr<ConversionRouter> ConversionRouter::standard(std::shared_ptr<AiService> ai)
{
    // The AI pipeline copies the pointer first and the router then takes it over, so both hold the
    // same service.
    auto pipelines = standard_pipelines(ai);
    return std::make_shared<ConversionRouter>(std::move(pipelines), std::move(ai));
}

// Dereferences the entry unchecked: a table passed to the constructor needs a non-null pipeline
// for each road that is looked up.
ConversionPipeline& ConversionRouter::pipeline(ConversionRoad road) const
{
    return *m_pipelines[static_cast<std::size_t>(road)];
}

// Only the last extension goes: "clip.final.swf" gives "clip.final", while a path ending in a
// separator gives "output".
std::string output_stem(const std::filesystem::path& input)
{
    if (!input.has_filename())
        return "output";
    return text::to_valid_utf8(input.stem().string());
}

// Takes the request by value because its settings and tools are moved into the job at the end. An
// early return hands out no half-built job.
Result<RoutedJob> ConversionRouter::route(RouteRequest request) const
{
    auto format = input_format_from_path(request.input_path);
    if (!format)
        return AppError::job(fmt::format("Unsupported input format: {}", written_extension(request.input_path)));
    std::string shown_path = text::to_valid_utf8(request.input_path.string());

    RoutedJob routed;
    auto& job = routed.job;
    job.job_id = request.job_id;
    job.settings = request.settings;
    job.output_path = request.output_path;

    // The AI flag is tested before the format, so an enhanced video skips the generic pipeline,
    // and a SWF with the flag set is refused rather than converted without it.
    if (request.settings.ai_enhance) {
        if (*format == InputFormat::Swf)
            return AppError::job("AI Enhance works with video files (MP4, MOV, MKV\u2026). SWF is not supported.");
        log::info(ROUTER_TARGET, "[Router] AI Enhance enabled for {}: {}", debug_name(*format), shown_path);
        auto app_data = vantrel_roaming_dir();
        // Asked before enhance_request(), which may probe the file, so a missing component is
        // reported without that work.
        if (!m_ai->detect_environment(app_data).ready_for_smoke)
            return AppError::job("AI component not ready. Install Real-ESRGAN models (see Settings / third_party).");
        routed.road = ConversionRoad::Ai;
        job.enhance_control = std::make_shared<EnhanceControl>();
        // Without a roaming folder the AI data directory falls back to "vantrel" under the current
        // directory, though detection above was given the empty optional.
        job.input = AiInput { enhance_request(request), app_data.value_or(std::filesystem::path(".") / "vantrel") };
    } else if (*format != InputFormat::Swf) {
        log::info(
            ROUTER_TARGET, "[Router] {} file detected, using generic pipeline: {}", debug_name(*format), shown_path);
        // Here the probe is required: TRY returns its error as the result of routing, unlike the
        // optional probe for an AI target size.
        auto info = TRY(request.tools.runtime->probes.probe(request.input_path, request.tools));
        routed.road = ConversionRoad::Media;
        job.control = std::make_shared<JobControl>();
        job.input = MediaInput { request.input_path, std::move(info) };
    } else {
        log::info(ROUTER_TARGET, "[Router] SWF file detected, using SWF pipeline: {}", shown_path);
        auto bytes = TRY(swf::read_swf_file(request.input_path));
        routed.road = ConversionRoad::Swf;
        job.control = std::make_shared<JobControl>();
        job.input = SwfInput { std::move(bytes), output_stem(request.input_path), request.input_path };
    }
    // Moved last, since the branches above still read request.tools.
    job.app_settings = std::move(request.app_settings);
    job.tools = std::move(request.tools);
    return routed;
}

} // namespace vantrel::pipeline
