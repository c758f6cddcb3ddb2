#pragma once

#include <filesystem>
#include <optional>

#include "core/app_settings.h"
#include "core/result.h"

namespace vantrel::shell {

// The defaults, with the output folder under the user's Videos (then Documents, then the working folder).
AppSettings default_app_settings();
// <Roaming AppData>/vantrel/vantrel.json, or none when that folder is unknown.
std::optional<std::filesystem::path> settings_file_path();
// Never fails: a missing, unreadable or invalid file gives the defaults.
AppSettings load_app_settings();
// Writes the pretty-printed record atomically (see write_file_atomic). Io on folder or write failures, Config
// when a path is not valid UTF-8.
Result<void> save_app_settings(const AppSettings&);
// The pretty-printed settings file text.
Result<std::string> settings_file_text(const AppSettings&);
// The folder the import dialogs open in.
std::filesystem::path default_import_dir(const AppSettings&);

} // namespace vantrel::shell
