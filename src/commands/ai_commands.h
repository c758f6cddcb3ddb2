#pragma once

#include "commands/command_context.h"

// The AI commands. The environment report and the smoke test block (they read the disk and start the
// upscaler), so they run on the blocking pool. The standalone AI job's start returns once its thread runs;
// its status and its cancel answer at once.
namespace vantrel::commands {

Result<json::OrderedJson> detect_ai_enhance(const CommandContext&);
Result<json::OrderedJson> run_ai_enhance_smoke(const CommandContext&);
// "request": the EnhanceJobRequest; answers the job id. Its reports reach every window as the event
// "ai-enhance-progress".
Result<json::OrderedJson> start_ai_enhance_job(const CommandContext&);
// The latest report, or null.
Result<json::OrderedJson> get_ai_enhance_job(const CommandContext&);
// True when a job was running and has been asked to stop.
Result<json::OrderedJson> cancel_ai_enhance_job(const CommandContext&);

} // namespace vantrel::commands
