/*
 * Gathers the component search and a sample configuration, computed from the same search result,
 * into one report for display.
 */
#include "engine/ai/ai_environment.h"

#include "engine/ai/auto_config.h"
#include "platform/known_folders.h"

namespace vantrel::ai {

EnhanceEnvironment detect_ai_environment(
    const std::optional<std::filesystem::path>& app_data_dir, const AiSearchEnvironment& environment)
{
    auto status = detect_ai_components(app_data_dir, environment);
    auto recommended = auto_configure(status, AutoConfigRequest { .width = 1280, .height = 720 });

    EnhanceEnvironment report;
    report.backend_id = status.backend_id;
    report.installed = status.installed;
    report.ready_for_smoke = status.ready_for_smoke;
    report.vulkan_ok = status.vulkan.runtime_found;
    report.exe_path = status.exe_path;
    report.models_dir = status.models_dir;
    report.models = status.models;
    report.gpus = status.gpus;
    report.messages = status.messages;
    // With no scale or model requested, auto_configure fails only when no model is present; the
    // recommendation then keeps its default.
    if (recommended)
        report.recommended = recommended.take_value();
    // The move must stay last, since the fields above are copied out of status.
    report.realesrgan = std::move(status);
    return report;
}

std::filesystem::path ai_app_data_dir()
{
    return platform::roaming_app_data_dir().value_or(".") / "vantrel";
}

} // namespace vantrel::ai
