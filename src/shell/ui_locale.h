#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace vantrel::shell {

// <Roaming AppData>/vantrel/ui_locale and ui_locale_pending; none when that folder is unknown.
std::optional<std::filesystem::path> ui_locale_path();
std::optional<std::filesystem::path> ui_locale_pending_path();

// "zh" when the user's locale name begins with "zh" (any case), else "en".
std::string system_ui_locale();
// The saved choice when valid, else the system's.
std::string preferred_ui_locale();
// The waiting choice (else the saved one) once; deletes the waiting file. None when no waiting file exists.
std::optional<std::string> take_pending_ui_locale();

} // namespace vantrel::shell
