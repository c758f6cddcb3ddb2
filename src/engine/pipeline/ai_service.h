#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "core/app_settings.h"
#include "core/enhance_records.h"
#include "core/result.h"
#include "engine/pipeline/conversion_pipeline.h"

// What the conversion services ask of the AI enhancement component. The component lives above the
// pipelines, so it plugs in through this interface at start-up.
namespace vantrel::pipeline {

class AiService {
public:
    virtual ~AiService() = default;
    // The state of the AI component; blocks while it checks files and graphics adapters.
    virtual EnhanceEnvironment detect_environment(const std::optional<std::filesystem::path>& app_data_dir) = 0;
    // Runs the whole AI upscaling on the calling thread, polling `cancel`, and returns the finished output.
    virtual Result<std::filesystem::path> run_enhance(const std::string& job_id, const EnhanceJobRequest& request,
        const media::MediaTools& tools, const std::filesystem::path& app_data_dir, const std::atomic<bool>& cancel,
        const EnhanceProgressFn& progress)
        = 0;
};

// The service until the AI component is built in: never ready, so AI jobs are refused at start.
std::shared_ptr<AiService> unavailable_ai_service();

} // namespace vantrel::pipeline
