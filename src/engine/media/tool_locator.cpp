/*
 * Turns settings and process surroundings into the paths of the ffmpeg and ffprobe programs to
 * start. The settings path is tried first, then an ordered candidate list, and the first path that
 * exists wins; ffprobe is then derived from that choice. The search reads its surroundings only
 * through a ToolSearchEnvironment value, so the same values and the same disk contents give the
 * same answer. Disk checks use the error-code overloads, so a folder that cannot be read counts as
 * a miss and the search goes on.
 */
#include "engine/media/tool_locator.h"

#include <array>
#include <cstdlib>
#include <system_error>

#include "core/text.h"
#include "platform/known_folders.h"

namespace vantrel::media {

namespace {

constexpr std::string_view PROJECT_DIR_VARIABLE = "VANTREL_PROJECT_DIR";
constexpr std::string_view PROJECT_MANIFEST = "CMakePresets.json";
constexpr std::string_view BUILD_FOLDER = "build";
constexpr std::array<std::string_view, 3> BUILD_PRESET_FOLDERS = { "dev", "release", "asan" };
constexpr std::string_view MAKER_SHARED_FOLDER = "Orbenta/Common";

std::filesystem::path bundled_ffmpeg(const std::filesystem::path& folder)
{
    return folder / "3rd" / "ffmpeg" / "ffmpeg";
}

// Only `name` is lowered, so `wanted` must already be lower case, as the folder constants above
// are.
bool names_equal_ci(const std::filesystem::path& name, std::string_view wanted)
{
    return text::ascii_lower(name.native()) == wanted;
}

// Climbs from the executable's folder, so the preset folder may be any ancestor:
// /src/app/build/dev/bin/tool fails at "bin", then matches at "dev" because its parent is "build".
// A "dev" folder under any other parent does not count. The loop stops at the root, whose
// parent_path is itself.
bool lies_in_build_tree(const std::filesystem::path& executable)
{
    for (auto folder = executable.parent_path(); folder.has_relative_path(); folder = folder.parent_path()) {
        auto name = folder.filename();
        for (auto preset : BUILD_PRESET_FOLDERS)
            if (names_equal_ci(name, preset) && names_equal_ci(folder.parent_path().filename(), BUILD_FOLDER))
                return true;
    }
    return false;
}

// Returns the nearest match. The root folder is tested too, because the exit check comes after the
// manifest check; without that exit the loop would never end, since the parent of "/" is "/".
std::optional<std::filesystem::path> project_root_above(const std::filesystem::path& executable)
{
    for (auto folder = executable.parent_path();; folder = folder.parent_path()) {
        std::error_code error;
        // A regular file, not a link and not a folder.
        if (std::filesystem::is_regular_file(std::filesystem::symlink_status(folder / PROJECT_MANIFEST, error)))
            return folder;
        if (!folder.has_relative_path())
            return std::nullopt;
    }
}

bool path_exists(const std::filesystem::path& path)
{
    std::error_code error;
    return std::filesystem::exists(path, error);
}

} // namespace

ToolSearchEnvironment ToolSearchEnvironment::current()
{
    ToolSearchEnvironment environment;
    // A variable set to an empty string counts as unset; otherwise the first candidate would be a
    // path relative to the working folder.
    if (const char* value = std::getenv(std::string(PROJECT_DIR_VARIABLE).c_str()); value != nullptr && *value != '\0')
        environment.project_dir = value;
    environment.executable = platform::current_exe_path();
    environment.local_app_data = platform::local_app_data_dir();
    return environment;
}

// The order of the pushes is the precedence. Missing parts of the environment drop their entry,
// but the machine-wide one is added unconditionally, so the list is never empty. Duplicates may
// occur, for example when the project folder is also the root found above the executable, and only
// cost a second check.
std::vector<std::filesystem::path> ffmpeg_candidates(const ToolSearchEnvironment& environment)
{
    std::vector<std::filesystem::path> candidates;
    if (environment.project_dir)
        candidates.push_back(bundled_ffmpeg(*environment.project_dir));
    if (environment.executable && lies_in_build_tree(*environment.executable))
        if (auto root = project_root_above(*environment.executable))
            candidates.push_back(bundled_ffmpeg(*root));
    if (environment.local_app_data)
        candidates.push_back(*environment.local_app_data / MAKER_SHARED_FOLDER / "ffmpeg" / "ffmpeg");
    candidates.push_back(environment.machine_shared_root / MAKER_SHARED_FOLDER / "ffmpeg" / "ffmpeg");
    if (environment.executable)
        candidates.push_back(bundled_ffmpeg(environment.executable->parent_path()));
    return candidates;
}

std::filesystem::path resolve_ffmpeg_location(const AppSettings& settings, const ToolSearchEnvironment& environment)
{
    // A configured path that no longer exists is passed over without a message, and the search
    // continues as if it were unset.
    if (settings.ffmpeg_path && !settings.ffmpeg_path->empty() && path_exists(*settings.ffmpeg_path))
        return *settings.ffmpeg_path;
    for (const auto& candidate : ffmpeg_candidates(environment))
        if (path_exists(candidate))
            return candidate;
    return "ffmpeg";
}

std::filesystem::path resolve_ffmpeg_location(const AppSettings& settings)
{
    return resolve_ffmpeg_location(settings, ToolSearchEnvironment::current());
}

MediaTools resolve_media_tools(const AppSettings& settings, const ToolSearchEnvironment& environment)
{
    // ffprobe is derived before `ffmpeg` is moved into the result. The runtime is not named, so
    // its default initializer makes a new one.
    auto ffmpeg = resolve_ffmpeg_location(settings, environment);
    auto ffprobe = ffprobe_path_for(ffmpeg);
    return { .ffmpeg = std::move(ffmpeg), .ffprobe = std::move(ffprobe) };
}

// `runtime` replaces the one the other overload made and must not be null, because MediaTools
// promises a runtime.
MediaTools resolve_media_tools(const AppSettings& settings, std::shared_ptr<MediaRuntime> runtime)
{
    auto tools = resolve_media_tools(settings, ToolSearchEnvironment::current());
    tools.runtime = std::move(runtime);
    return tools;
}

std::filesystem::path ffprobe_path_for(const std::filesystem::path& ffmpeg)
{
    // A bare name has an empty parent, and joining onto that would lose nothing but the intent;
    // /opt/x/ffmpeg gives /opt/x/ffprobe.
    auto folder = ffmpeg.parent_path();
    if (folder.empty())
        return "ffprobe";
    return folder / "ffprobe";
}

std::string ffmpeg_file_arg(const std::filesystem::path& path)
{
    if (path.is_absolute())
        return path.native();
    std::error_code error;
    auto absolute = std::filesystem::absolute(path, error);
    if (!error)
        return absolute.native();
    // Without a readable working folder "./" still keeps the name from being an option or a protocol.
    return "./" + path.native();
}

} // namespace vantrel::media
