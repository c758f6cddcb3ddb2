#pragma once

#include "commands/shell_services.h"

namespace vantrel::shell {

// The settings file and the language files in the user's folders, as the commands use them.
class ShellFiles final : public commands::ShellServices {
public:
    Result<void> save_app_settings(const AppSettings&) override;
    std::filesystem::path default_import_dir(const AppSettings&) override;
    std::string preferred_ui_locale() override;
    std::optional<std::string> take_pending_ui_locale() override;
};

} // namespace vantrel::shell
