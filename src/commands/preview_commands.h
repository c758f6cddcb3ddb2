#pragma once

#include <string>

#include "commands/command_context.h"

// The preview commands: each sends one request to the preview thread through the PreviewHandle of AppState and
// waits for its answer. The two frame commands also have a byte form (encode_preview_frame) for the page's
// binary transfer; their JSON form stays for every other caller.
namespace vantrel::commands {

Result<json::OrderedJson> load_preview(const CommandContext&);
Result<json::OrderedJson> unload_preview(const CommandContext&);
Result<json::OrderedJson> get_preview_info(const CommandContext&);
Result<json::OrderedJson> seek_preview(const CommandContext&);
Result<json::OrderedJson> advance_preview_frame(const CommandContext&);
Result<json::OrderedJson> get_preview_frame(const CommandContext&);

Result<std::string> advance_preview_frame_bytes(const CommandContext&);
Result<std::string> get_preview_frame_bytes(const CommandContext&);

} // namespace vantrel::commands
