/*
 * Adapts the AiService interface of the pipeline to the free functions of this namespace, so
 * callers that hold the interface reach the report and the enhancement run without knowing either.
 */
#include "engine/ai/enhance_ai_service.h"

#include "engine/ai/ai_environment.h"
#include "engine/ai/enhance_pipeline.h"

namespace vantrel::ai {

namespace {

class EnhanceAiService final : public pipeline::AiService {
public:
    EnhanceEnvironment detect_environment(const std::optional<std::filesystem::path>& app_data_dir) override
    {
        // The default search environment applies, so the process's variables and folders are read
        // again for each report.
        return detect_ai_environment(app_data_dir);
    }

    Result<std::filesystem::path> run_enhance(const std::string& job_id, const EnhanceJobRequest& request,
        const media::MediaTools& tools, const std::filesystem::path& app_data_dir, const std::atomic<bool>& cancel,
        const pipeline::EnhanceProgressFn& progress) override
    {
        return run_ai_enhance(job_id, request, tools, app_data_dir, cancel, progress);
    }
};

} // namespace

std::shared_ptr<pipeline::AiService> make_ai_service()
{
    return std::make_shared<EnhanceAiService>();
}

} // namespace vantrel::ai
