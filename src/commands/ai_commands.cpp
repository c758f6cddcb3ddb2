/*
 * Answers the page's requests about AI enhancement by passing them to the engine's AI code and
 * turning the results into JSON. Detection and the smoke test do their work within the call, while
 * a started job reports later through events. Start, status and cancel all go through the one job
 * service in the application state, so a status or cancel request needs no job id.
 */
#include "commands/ai_commands.h"

#include "core/text.h"
#include "engine/ai/ai_components.h"
#include "engine/ai/ai_environment.h"
#include "engine/ai/enhance_job_service.h"
#include "engine/ai/smoke_test.h"

namespace vantrel::commands {

namespace {

// The report's paths travel as text; one that is not valid UTF-8 cannot be answered faithfully.
Result<void> check_path_texts(const EnhanceEnvironment& report)
{
    // A path that was not found is unset and passes the check; only paths that are present must be
    // valid text.
    for (const auto* path : { &report.exe_path, &report.models_dir, &report.realesrgan.vulkan.runtime_path })
        if (*path && !text::is_valid_utf8(**path))
            return AppError::other("path contains invalid UTF-8 characters");
    return {};
}

} // namespace

Result<json::OrderedJson> detect_ai_enhance(const CommandContext&)
{
    auto report = ai::detect_ai_environment(ai::ai_app_data_dir());
    TRY(check_path_texts(report));
    auto answer = report.to_json();
    // Where the page tells the user to put the component.
    auto install_dir = ai::suggested_ai_root(ai::ai_app_data_dir()).string();
    // The suggested folder is not part of the report, so check_path_texts has not covered it.
    if (!text::is_valid_utf8(install_dir))
        return AppError::other("path contains invalid UTF-8 characters");
    answer["installDir"] = install_dir;
    return answer;
}

Result<json::OrderedJson> run_ai_enhance_smoke(const CommandContext& context)
{
    // The request may be left out, and the smoke test then runs on a default-built one.
    auto request = TRY(context.args().optional<ai::SmokeUpscaleRequest>("request"));
    return TRY(ai::run_smoke_test(request.value_or(ai::SmokeUpscaleRequest {})).to_json());
}

Result<json::OrderedJson> start_ai_enhance_job(const CommandContext& context)
{
    auto request = TRY(context.args().required<EnhanceJobRequest>("request"));
    auto settings = context.state().settings->copy();
    // The callback holds its own copy of the application handle because progress can arrive after
    // this command has returned and its context is gone.
    auto id = TRY(context.state().enhance_job->start(
        std::move(request), std::move(settings), [app = context.app](const EnhanceJobStatus& status) {
            app.emit(ai::ENHANCE_PROGRESS_EVENT, status.to_json());
        }));
    return json::OrderedJson(id);
}

Result<json::OrderedJson> get_ai_enhance_job(const CommandContext& context)
{
    auto latest = context.state().enhance_job->latest();
    return latest ? latest->to_json() : json::OrderedJson(nullptr);
}

Result<json::OrderedJson> cancel_ai_enhance_job(const CommandContext& context)
{
    return json::OrderedJson(context.state().enhance_job->cancel());
}

} // namespace vantrel::commands
