/*
 * Finds, reads and writes the user's settings file and chooses the folders that stand in when one
 * is unknown. Loading passes through a chain of checks (path, size, strict JSON, field conversion,
 * absolute output folder): a failure before the last gives the full defaults, a failure at the
 * last replaces just the output folder. Saving goes the other way, from record to JSON text to an
 * atomic write, and unlike loading it reports its errors. Nothing is cached here, so each load
 * reads the file anew.
 */
#include "shell/settings_store.h"

#include <cerrno>
#include <new>
#include <system_error>

#include "core/json.h"
#include "core/log.h"
#include "platform/files.h"
#include "platform/known_folders.h"

namespace vantrel::shell {

namespace {

constexpr std::string_view LOG_TARGET = "vantrel_lib::settings";
// Far beyond any real settings file; a larger one is not read at all.
constexpr std::uint64_t MAX_SETTINGS_FILE_BYTES = 4 * 1024 * 1024;

} // namespace

AppSettings default_app_settings()
{
    AppSettings settings;
    settings.output_dir = default_output_dir(platform::videos_dir(), platform::documents_dir());
    // Without the user's folders it is the working folder's, taken as it is at start-up.
    if (!settings.output_dir.is_absolute()) {
        std::error_code error;
        // Normalising works on the text alone: "/work/./out" becomes "/work/out". If absolute()
        // fails, the relative path stays.
        if (auto absolute = std::filesystem::absolute(settings.output_dir, error); !error)
            settings.output_dir = absolute.lexically_normal();
    }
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
    auto content = platform::read_regular_file(*path, MAX_SETTINGS_FILE_BYTES);
    // An error without a system code also differs from ENOENT, so it is logged too.
    if (!content) {
        // A missing file is the first start; anything else is worth a line.
        if (content.error().os_code() != std::optional<int>(ENOENT))
            log::warn(LOG_TARGET, "[Settings] {} not read ({}); using the defaults", path->native(),
                content.error().message());
        return default_app_settings();
    }
    // A placeholder that lets the assignment happen inside the try block; by the time it is tested
    // below it has been replaced.
    Result<AppSettings> settings = AppError::config("unread");
    try {
        auto parsed = json::parse_strict(*content);
        if (!parsed)
            return default_app_settings();
        settings = AppSettings::from_json(*parsed);
    } catch (const std::bad_alloc&) {
        log::warn(LOG_TARGET, "[Settings] not enough memory to read {}; using the defaults", path->native());
        return default_app_settings();
    }
    if (!settings)
        return default_app_settings();
    // Output lands in the working folder otherwise.
    if (!settings->output_dir.is_absolute()) {
        // Just this field falls back; the other settings from the file are kept.
        auto defaults = default_app_settings();
        log::warn(LOG_TARGET, "[Settings] output_dir \"{}\" is not an absolute path; using {}",
            settings->output_dir.native(), defaults.output_dir.native());
        settings->output_dir = defaults.output_dir;
    }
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
    // Never the working folder: the next start would not read it there.
    auto path = settings_file_path();
    if (!path)
        return AppError::config("Settings cannot be saved: no configuration folder is known (HOME is not set)");
    TRY(platform::create_dirs(path->parent_path()));
    // The text is complete before the file is touched, so a record that cannot be converted leaves
    // the old file as it was.
    auto text = TRY(settings_file_text(settings));
    return platform::write_file_atomic(*path, text);
}

std::filesystem::path default_import_dir(const AppSettings& settings)
{
    if (settings.last_import_dir) {
        std::error_code error;
        // With the error overload, a folder that has vanished or cannot be examined counts as no
        // folder instead of throwing, and the search goes on.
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
