#pragma once

#include <filesystem>
#include <optional>

#include "core/result.h"

// The user's folders. On Linux: Local AppData = $XDG_DATA_HOME (~/.local/share), Roaming AppData =
// $XDG_CONFIG_HOME (~/.config), caches = $XDG_CACHE_HOME (~/.cache), Videos and Documents from ~/.config/user-dirs.dirs
// (else ~/Videos,
// ~/Documents). Each call reads the environment afresh, so tests can point HOME at a temporary folder.
namespace vantrel::platform {

std::optional<std::filesystem::path> local_app_data_dir();
std::optional<std::filesystem::path> roaming_app_data_dir();
std::optional<std::filesystem::path> cache_dir();
std::optional<std::filesystem::path> videos_dir();
std::optional<std::filesystem::path> documents_dir();
std::optional<std::filesystem::path> home_dir();

// The user's private temporary folder: <$TMPDIR or /tmp>/vantrel-<uid>, mode 0700, created on demand.
// Fails when the folder exists but is not a real folder owned by this user with no access for others.
Result<std::filesystem::path> temp_dir();

// The running executable's path.
std::optional<std::filesystem::path> current_exe_path();

} // namespace vantrel::platform
