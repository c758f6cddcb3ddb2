/*
 * Reads and changes the application settings, and opens files and folders on the desktop.
 * save_settings and save_last_import_dir share one mutex but work in opposite order: the first
 * writes the file and then replaces the settings in memory, the second changes memory first and
 * only logs a failed write. The opening commands make the path absolute, create or check the
 * target, and then hand it to the file manager or the opener.
 */
#include "commands/settings_commands.h"

#include <array>
#include <mutex>
#include <system_error>

#include "commands/shell_services.h"
#include "core/enums.h"
#include "core/error_hint.h"
#include "core/log.h"
#include "core/text.h"
#include "engine/media/force_software_encode.h"
#include "platform/default_handler.h"
#include "platform/files.h"
#include "platform/gtk/file_manager.h"

namespace vantrel::commands {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view LOG_TARGET = "vantrel_lib::commands::settings";

// The page's list of output formats, in the order it shows them.
constexpr std::array OUTPUT_FORMAT_CATALOGUE = {
    OutputFormat::Mp4,
    OutputFormat::Avi,
    OutputFormat::AviAlpha,
    OutputFormat::Mov,
    OutputFormat::Flv,
    OutputFormat::Wmv,
    OutputFormat::Mkv,
    OutputFormat::Webm,
    OutputFormat::Gif,
    OutputFormat::PngSeq,
    OutputFormat::BmpSeq,
    OutputFormat::JpgSeq,
    OutputFormat::TiffSeq,
    OutputFormat::Mpeg,
    OutputFormat::ThreeGp,
    OutputFormat::Mp3,
    OutputFormat::Aac,
    OutputFormat::M4a,
    OutputFormat::Flac,
    OutputFormat::Wav,
};

// Each writer of the settings file reads, changes and writes under this lock, so a write never carries back
// values that another write has just replaced.
std::mutex& settings_write_mutex()
{
    // Built on first use, which the language makes thread-safe. The mutex is not recursive, so
    // save_last_import_dir must not be called by code that already holds it.
    static std::mutex mutex;
    return mutex;
}

bool entry_exists(const fs::path& path)
{
    std::error_code error;
    // symlink_status does not follow the final link, so a dangling link exists here, while
    // names_regular_file follows it and answers false.
    return fs::symlink_status(path, error).type() != fs::file_type::not_found && !error;
}

bool names_regular_file(const fs::path& path)
{
    std::error_code error;
    return fs::is_regular_file(path, error);
}

// Refuses an output folder that is not absolute, and a new ffmpeg_path that could not run: the program later
// starts whatever this names.
Result<void> check_changed_settings(const AppSettings& old_settings, const AppSettings& new_settings)
{
    // The folder tests stand before the early return for an unchanged ffmpeg_path, so they run on
    // every save.
    if (new_settings.output_dir.empty())
        return AppError::config("The output folder must not be empty");
    // A relative folder (blanks included) would follow the program's working folder.
    if (!new_settings.output_dir.is_absolute())
        return AppError::config(
            fmt::format("The output folder must be an absolute path: {}", new_settings.output_dir.string()));
    // An unchanged path is accepted without a new test, so a tool that has since been removed does
    // not block saving other settings.
    if (new_settings.ffmpeg_path == old_settings.ffmpeg_path)
        return {};
    // Clearing the path is allowed; only a path that is given has to be executable.
    if (new_settings.ffmpeg_path && !platform::is_executable_file(*new_settings.ffmpeg_path))
        return AppError::config(
            fmt::format("ffmpeg_path is not an executable file: {}", new_settings.ffmpeg_path->string()));
    auto shown = [](const std::optional<fs::path>& path) { return path ? path->string() : std::string("(none)"); };
    log::info(LOG_TARGET, "[Settings] ffmpeg_path changed: {} -> {}", shown(old_settings.ffmpeg_path),
        shown(new_settings.ffmpeg_path));
    return {};
}

fs::path absolute_path(const std::string& path)
{
    std::error_code error;
    auto absolute = fs::absolute(path, error);
    // Normalising works on the text alone: /a/b/../c becomes /a/c even if b is a link. If the path
    // cannot be made absolute, it comes back as given.
    return error ? fs::path(path) : absolute.lexically_normal();
}

} // namespace

Result<json::OrderedJson> get_settings(const CommandContext& context)
{
    return context.state().settings->copy().to_json();
}

Result<json::OrderedJson> save_settings(const CommandContext& context)
{
    auto settings = TRY(context.args().required<AppSettings>("settings"));
    auto& state = context.state();
    // Held from the comparison to the replacement, so the new settings are checked against the
    // very values they replace.
    std::lock_guard write_lock(settings_write_mutex());
    TRY(check_changed_settings(state.settings->copy(), settings));
    media::set_force_software_encode(settings.force_software_encode);
    // The file is written before memory changes: if the write fails, the function returns here and
    // the settings in memory keep their old values.
    TRY(state.shell->save_app_settings(settings));
    state.settings->replace(std::move(settings));
    return json::OrderedJson(nullptr);
}

Result<json::OrderedJson> get_swf_import_dir(const CommandContext& context)
{
    auto& state = context.state();
    // Plain text: a folder name that is not valid UTF-8 is shown with replacement characters.
    return state.settings->with([&](const AppSettings& settings) {
        return json::OrderedJson(state.shell->default_import_dir(settings).native());
    });
}

Result<json::OrderedJson> get_output_formats(const CommandContext&)
{
    auto list = json::OrderedJson::array();
    // A new OutputFormat appears in this answer only once it is added to the catalogue as well.
    for (auto format : OUTPUT_FORMAT_CATALOGUE) {
        json::OrderedJson entry;
        // The ordered object keeps insertion order, so these lines fix the key order the page
        // receives.
        entry["ext"] = std::string(output_extension(format));
        entry["id"] = std::string(json::id_of(format));
        entry["name"] = std::string(display_name(format));
        list.push_back(std::move(entry));
    }
    return list;
}

Result<json::OrderedJson> open_output_folder(const CommandContext& context)
{
    auto folder = context.state().settings->copy().output_dir;
    // A folder that does not exist yet is created, so the opener gets a real target.
    TRY(platform::create_dirs(folder));
    if (auto opened = platform::start_opener(absolute_path(folder.native()).native()); !opened)
        return AppError::system(fmt::format("Failed to open folder: {}", opened.error().message()));
    return json::OrderedJson(nullptr);
}

Result<json::OrderedJson> reveal_in_folder(const CommandContext& context)
{
    auto argument = TRY(context.args().required<std::string>("path"));
    std::string trimmed(text::trim_ascii(argument));
    // An absolute path does not depend on the working folder of the program that is started, and a
    // file named -x is passed as /folder/-x, which does not look like an option.
    auto path = absolute_path(trimmed);
    // Empty text is refused by itself, so it cannot come to stand for the working folder.
    if (trimmed.empty() || !entry_exists(path))
        return AppError::job(fmt::format("Path not found: {}", trimmed));
    if (names_regular_file(path)) {
        // The file manager selects the file; without one, its folder opens. The file itself is never opened.
        if (!platform::opener_overridden() && platform::show_item_in_file_manager(path))
            return json::OrderedJson(nullptr);
        // Reached when the opener is overridden or the file manager did not show the item. For
        // /v/out.mp4 the opener gets /v.
        if (auto opened = platform::start_opener(path.parent_path().native()); !opened)
            return AppError::system(fmt::format("Failed to reveal file: {}", opened.error().message()));
        return json::OrderedJson(nullptr);
    }
    // A folder is opened itself, not its parent.
    if (auto opened = platform::start_opener(path.native()); !opened)
        return AppError::system(fmt::format("Failed to open folder: {}", opened.error().message()));
    return json::OrderedJson(nullptr);
}

Result<json::OrderedJson> open_path(const CommandContext& context)
{
    auto argument = TRY(context.args().required<std::string>("path"));
    std::string trimmed(text::trim_ascii(argument));
    if (trimmed.empty())
        return AppError::job("Path is empty");
    auto path = absolute_path(trimmed);
    if (!entry_exists(path))
        return AppError::job(fmt::format("Path not found: {}", trimmed));
    // Decides both whether a failed target check refuses the path, which it does for files only,
    // and which error text is used at the end.
    bool is_file = names_regular_file(path);
    // Devices, FIFOs and sockets have no default handler worth starting; a reader would block on a FIFO.
    std::error_code error;
    // is_directory follows links, so a link to a folder passes, while a dangling link, which
    // entry_exists accepted, is refused here.
    if (!is_file && !fs::is_directory(path, error))
        return AppError::job(fmt::format("Not a file or folder: {}", trimmed));
    // Programs, scripts and launchers are refused: their default handler would run them.
    if (auto checked = platform::check_open_target(path.native()); !checked && is_file)
        return AppError::job(checked.error().message());
    if (auto opened = platform::start_opener(path.native()); !opened)
        return AppError::system(fmt::format(
            "{}{}", is_file ? "Failed to open path: " : "Failed to open folder: ", opened.error().message()));
    return json::OrderedJson(nullptr);
}

Result<json::OrderedJson> classify_job_error(const CommandContext& context)
{
    auto message = TRY(context.args().required<std::string>("message"));
    // Works from the message text alone, so the job it came from need not exist any more.
    return job_error_hint(message).to_json();
}

void save_last_import_dir(AppState& state, const fs::path& imported)
{
    std::error_code error;
    // A folder is remembered itself and a file by its parent, so /v/a.mp4 gives /v. A bare file
    // name has no parent and stays as it is; it then fails the folder test below and nothing is
    // saved.
    fs::path folder = fs::is_directory(imported, error) ? imported
        : imported.has_parent_path()                    ? imported.parent_path()
                                                        : imported;
    if (!fs::is_directory(folder, error))
        return;
    std::lock_guard write_lock(settings_write_mutex());
    // The lambda returns by value, so `copy` is a snapshot taken in the same step as the change,
    // and the file is written from it after with() has returned.
    auto copy = state.settings->with([&](AppSettings& settings) {
        settings.last_import_dir = folder;
        return settings;
    });
    // A failed write does not fail the import: both callers have added their jobs by now, and the
    // new folder still counts in memory.
    if (auto saved = state.shell->save_app_settings(copy); !saved)
        log::warn(LOG_TARGET, "[Settings] Failed to save last_import_dir: {}", saved.error().to_string());
}

} // namespace vantrel::commands
