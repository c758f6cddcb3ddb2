#pragma once

#include <filesystem>

#include "commands/command_context.h"
#include "core/shared_settings.h"

// The settings, folder and shell commands.
namespace vantrel::commands {

Result<json::OrderedJson> get_settings(const CommandContext&);
Result<json::OrderedJson> save_settings(const CommandContext&);
Result<json::OrderedJson> get_swf_import_dir(const CommandContext&);
Result<json::OrderedJson> get_output_formats(const CommandContext&);
Result<json::OrderedJson> open_output_folder(const CommandContext&);
Result<json::OrderedJson> reveal_in_folder(const CommandContext&);
Result<json::OrderedJson> open_path(const CommandContext&);
Result<json::OrderedJson> classify_job_error(const CommandContext&);

// Remembers the folder of an imported file or folder as last_import_dir and writes the settings file; a
// failed write is logged. Serialised with save_settings, so neither can write back the other's old values.
void save_last_import_dir(AppState&, const std::filesystem::path& imported);

} // namespace vantrel::commands
