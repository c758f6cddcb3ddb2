#include "shell/settings_store.h"

#include "core/json.h"
#include "platform/files.h"
#include "platform/known_folders.h"

namespace vantrel::shell {

AppSettings default_app_settings()
{
    AppSettings settings;
    settings.output_dir = default_output_dir(platform::videos_dir(), platform::documents_dir());
    return settings;
}

std::optional<std::filesystem::path> settings_file_path()
{
    if (auto roaming = platform::roaming_app_data_dir())
        return *roaming / "vantrel" / "vantrel.json";
    return std::nullopt;
}

AppSettings load_app_settings()
{
    auto path = settings_file_path();
    if (!path)
        return default_app_settings();
    auto content = platform::read_file(*path);
    if (!content)
        return default_app_settings();
    auto parsed = json::parse_strict(*content);
    if (!parsed)
        return default_app_settings();
    auto settings = AppSettings::from_json(*parsed);
    if (!settings)
        return default_app_settings();
    return settings.take_value();
}

Result<std::string> settings_file_text(const AppSettings& settings)
{
    auto value = settings.to_json();
    if (!value)
        return AppError::config(value.error().message());
    return json::dump_pretty(*value);
}

Result<void> save_app_settings(const AppSettings& settings)
{
    std::filesystem::path path = settings_file_path().value_or("vantrel.json");
    if (path.has_parent_path())
        TRY(platform::create_dirs(path.parent_path()));
    auto text = TRY(settings_file_text(settings));
    return platform::write_file_atomic(path, text);
}

std::filesystem::path default_import_dir(const AppSettings& settings)
{
    if (settings.last_import_dir) {
        std::error_code error;
        if (std::filesystem::is_directory(*settings.last_import_dir, error))
            return *settings.last_import_dir;
    }
    if (auto videos = platform::videos_dir())
        return *videos;
    if (auto documents = platform::documents_dir())
        return *documents;
    return settings.output_dir;
}

} // namespace vantrel::shell
