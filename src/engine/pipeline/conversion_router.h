#pragma once

#include <array>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "core/app_settings.h"
#include "core/convert_settings.h"
#include "core/result.h"
#include "engine/media/tool_locator.h"
#include "engine/pipeline/ai_service.h"
#include "engine/pipeline/conversion_pipeline.h"

// Picks a job's conversion road by its input and its AI flag, gathers what the road needs (the SWF bytes, the
// media probe, the AI request) and hands out the road's pipeline. Routing blocks (it reads the file or runs
// ffprobe); the router itself is immutable and shared by every start.
namespace vantrel::pipeline {

inline constexpr std::string_view ROUTER_TARGET = "vantrel_lib::engine::conversion_router";

// The pipeline of each road, by ConversionRoad.
using PipelineTable = std::array<std::shared_ptr<ConversionPipeline>, 3>;

// The built-in roads, one entry each.
PipelineTable standard_pipelines(const std::shared_ptr<AiService>& ai);

// What routing reads of a job.
struct RouteRequest {
    std::string job_id {};
    std::filesystem::path input_path {};
    ConvertSettings settings {};
    AppSettings app_settings {};
    media::MediaTools tools {}; // resolved once for the run
    std::filesystem::path output_path {};
};

struct RoutedJob {
    ConversionRoad road { ConversionRoad::Media };
    PipelineJob job; // with a fresh control block; the progress callbacks are the caller's to fill
};

class ConversionRouter {
public:
    ConversionRouter(PipelineTable pipelines, std::shared_ptr<AiService> ai);
    // The built-in pipelines around the given AI service.
    static std::shared_ptr<ConversionRouter> standard(std::shared_ptr<AiService> ai = unavailable_ai_service());

    // Fails with the job's start error: "Unsupported input format: {}", the AI refusals, the probe's error,
    // or the IO error of an unreadable SWF.
    Result<RoutedJob> route(RouteRequest request) const;
    ConversionPipeline& pipeline(ConversionRoad road) const;

private:
    PipelineTable m_pipelines;
    std::shared_ptr<AiService> m_ai;
};

// The file stem as text (invalid characters replaced), or "output" when the path has no file name.
std::string output_stem(const std::filesystem::path& input);

} // namespace vantrel::pipeline
