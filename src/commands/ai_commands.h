#pragma once

#include "commands/command_context.h"

// The AI environment commands: the report of the upscaler, models and Vulkan, and the upscaler smoke test.
// Both block (they read the disk and start the upscaler), so they run on the blocking pool.
namespace vantrel::commands {

Result<json::OrderedJson> detect_ai_enhance(const CommandContext&);
Result<json::OrderedJson> run_ai_enhance_smoke(const CommandContext&);

} // namespace vantrel::commands
