#pragma once

#include "commands/command_context.h"

// Questions about one file that create no job: the SWF report and record, the media analysis and the output
// estimate. Every body blocks (whole-file reads, ffprobe), so all run on the blocking pool.
namespace vantrel::commands {

Result<json::OrderedJson> analyze_swf(const CommandContext&);
Result<json::OrderedJson> analyze_swf_bytes(const CommandContext&);
Result<json::OrderedJson> get_swf_info(const CommandContext&);
Result<json::OrderedJson> analyze_media(const CommandContext&);
Result<json::OrderedJson> estimate_output(const CommandContext&);
// The program's own version, known without the network.
Result<json::OrderedJson> get_app_version(const CommandContext&);

} // namespace vantrel::commands
