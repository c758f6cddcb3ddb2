/*
 * Forwards each call of the commands' interface to the free function of the same name. The shell::
 * prefix is needed: without it the name would find the member itself, which would recurse without
 * end.
 */
#include "shell/shell_files.h"

#include "shell/settings_store.h"
#include "shell/ui_locale.h"

namespace vantrel::shell {

Result<void> ShellFiles::save_app_settings(const AppSettings& settings)
{
    return shell::save_app_settings(settings);
}

std::filesystem::path ShellFiles::default_import_dir(const AppSettings& settings)
{
    return shell::default_import_dir(settings);
}

std::string ShellFiles::preferred_ui_locale()
{
    return shell::preferred_ui_locale();
}

std::optional<std::string> ShellFiles::take_pending_ui_locale()
{
    return shell::take_pending_ui_locale();
}

} // namespace vantrel::shell
