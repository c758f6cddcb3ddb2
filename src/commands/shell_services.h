#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "core/app_settings.h"
#include "core/result.h"

namespace vantrel::commands {

// What the commands use of the shell, which sits above them: the settings file and the language files. The
// shell hands its implementation to AppState at start-up. Any thread may call it.
class ShellServices {
public:
    virtual ~ShellServices() = default;

    // Writes the whole settings file. Io or Config errors.
    virtual Result<void> save_app_settings(const AppSettings&) = 0;
    // The folder the open dialogs start in; reads the disk.
    virtual std::filesystem::path default_import_dir(const AppSettings&) = 0;
    // "zh" or "en".
    virtual std::string preferred_ui_locale() = 0;
    // The one-shot language choice, consumed; none when there is none waiting.
    virtual std::optional<std::string> take_pending_ui_locale() = 0;
};

} // namespace vantrel::commands
