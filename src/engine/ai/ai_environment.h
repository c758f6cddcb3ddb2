#pragma once

#include <filesystem>
#include <optional>

#include "core/enhance_records.h"
#include "engine/ai/ai_components.h"

// The report of what this computer offers for AI upscaling, with the configuration a typical source (1280 ×
// 720, general content, balanced) would get. Blocks while the components are searched; never fails.
namespace vantrel::ai {

EnhanceEnvironment detect_ai_environment(const std::optional<std::filesystem::path>& app_data_dir,
    const AiSearchEnvironment& environment = AiSearchEnvironment::current());

// The application data folder the AI callers pass: <Roaming>/vantrel, or "./vantrel" when the system does not
// report the Roaming folder.
std::filesystem::path ai_app_data_dir();

} // namespace vantrel::ai
