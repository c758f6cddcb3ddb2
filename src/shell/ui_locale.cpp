/*
 * Decides between the two UI languages, "zh" and "en", from small text files in the settings
 * folder and the system's locale name. A file that is missing, unreadable or holds another word
 * counts as no choice, so the lookup moves on to the next source without reporting anything. The
 * files are not written here; the waiting one is read and then deleted.
 */
#include "shell/ui_locale.h"

#include "core/text.h"
#include "platform/files.h"
#include "platform/known_folders.h"
#include "platform/locale.h"

namespace vantrel::shell {

namespace {

std::optional<std::filesystem::path> settings_folder_file(const char* name)
{
    if (auto roaming = platform::roaming_app_data_dir())
        return *roaming / "vantrel" / name;
    return std::nullopt;
}

// "zh" or "en" after trimming; anything else is no value.
std::optional<std::string> read_locale_file(const std::optional<std::filesystem::path>& path)
{
    if (!path)
        return std::nullopt;
    auto content = platform::read_file(*path);
    if (!content || !text::is_valid_utf8(*content))
        return std::nullopt;
    auto value = text::trim_ascii(*content);
    if (value == "zh" || value == "en")
        return std::string(value);
    return std::nullopt;
}

} // namespace

std::optional<std::filesystem::path> ui_locale_path()
{
    return settings_folder_file("ui_locale");
}

std::optional<std::filesystem::path> ui_locale_pending_path()
{
    return settings_folder_file("ui_locale_pending");
}

std::string system_ui_locale()
{
    return text::starts_with_ascii_ci(platform::user_default_locale_name(), "zh") ? "zh" : "en";
}

std::string preferred_ui_locale()
{
    return read_locale_file(ui_locale_path()).value_or(system_ui_locale());
}

std::optional<std::string> take_pending_ui_locale()
{
    auto pending_path = ui_locale_pending_path();
    std::error_code error;
    // symlink_status looks at the entry itself, so a link to nothing still counts as waiting and
    // gets removed.
    if (!pending_path || !std::filesystem::exists(std::filesystem::symlink_status(*pending_path, error)))
        return std::nullopt;
    // Both are read before the removal. With "en" waiting and "zh" saved this gives "en"; once the
    // file is gone, the next call gives none.
    auto pending = read_locale_file(pending_path);
    auto saved = read_locale_file(ui_locale_path());
    std::filesystem::remove(*pending_path, error);
    return pending ? pending : saved;
}

} // namespace vantrel::shell
