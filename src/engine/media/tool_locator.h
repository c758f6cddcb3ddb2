#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/app_settings.h"

// Which ffmpeg (and so which ffprobe) the program starts. A plain function without state: whoever makes a
// render engine, a pipeline or a preview resolves the tools once from the settings in force (resolve_media_tools)
// and hands them to every child it starts, so a tool installed or removed meanwhile is noticed by the next one.
//
// Search order: the `ffmpeg_path` setting when it exists, then these candidates, the first that exists:
//   1. $VANTREL_PROJECT_DIR/3rd/ffmpeg/ffmpeg (the project folder that scripts/run.sh exports);
//   2. in a build tree (the executable lies under build/<dev|release|asan>/, names compared without ASCII
//      case), the nearest ancestor holding the manifest CMakePresets.json + 3rd/ffmpeg/ffmpeg;
//   3. the maker's per-user shared folder: $XDG_DATA_HOME/Orbenta/Common/ffmpeg/ffmpeg (Windows:
//      <Local AppData>\Programs\Orbenta\Common\ffmpeg);
//   4. the maker's per-machine shared folder: /opt/Orbenta/Common/ffmpeg/ffmpeg (Windows: <Program Files>\...);
//   5. beside the program: <folder of the executable>/3rd/ffmpeg/ffmpeg;
// then the bare name "ffmpeg", found through PATH when it is started. "Exists" follows links and accepts a
// file or a folder; nothing checks that it is executable. Nothing here fails or logs.
namespace vantrel::media {

// What the search reads from the process; current() reads it afresh, tests build their own.
struct ToolSearchEnvironment {
    std::optional<std::filesystem::path> project_dir;
    std::optional<std::filesystem::path> executable;
    std::optional<std::filesystem::path> local_app_data;
    std::filesystem::path machine_shared_root { "/opt" };

    static ToolSearchEnvironment current();
};

std::filesystem::path resolve_ffmpeg_location(const AppSettings& settings);
std::filesystem::path resolve_ffmpeg_location(const AppSettings& settings, const ToolSearchEnvironment& environment);
// Steps 1 to 5 in order, whether or not they exist.
std::vector<std::filesystem::path> ffmpeg_candidates(const ToolSearchEnvironment& environment);

struct MediaRuntime;
// A runtime of its own, for a piece of work that shares its children and probes with nobody.
std::shared_ptr<MediaRuntime> new_media_runtime();

// The two programs one piece of work starts, resolved together, and the runtime its children are listed in.
// The default is the bare names, found through PATH when they are started, and a runtime of its own.
struct MediaTools {
    std::filesystem::path ffmpeg { "ffmpeg" };
    std::filesystem::path ffprobe { "ffprobe" };
    std::shared_ptr<MediaRuntime> runtime { new_media_runtime() }; // shared by every copy; never null
    // The same programs (the runtime is not compared).
    bool operator==(const MediaTools& other) const { return ffmpeg == other.ffmpeg && ffprobe == other.ffprobe; }
};

// resolve_ffmpeg_location, with ffprobe beside the ffmpeg chosen, and `runtime` for the children.
MediaTools resolve_media_tools(const AppSettings& settings, std::shared_ptr<MediaRuntime> runtime);
// The search alone, with a runtime of its own.
MediaTools resolve_media_tools(const AppSettings& settings, const ToolSearchEnvironment& environment);

// ffprobe beside the chosen ffmpeg, whether or not it exists there; the bare name "ffprobe" for the bare "ffmpeg".
std::filesystem::path ffprobe_path_for(const std::filesystem::path& ffmpeg);

// A file path as ffmpeg and ffprobe must receive it: absolute, so "-i.mp4" or "http:x.mp4" is never read as an
// option or a protocol. The bytes are passed as they are (no text conversion).
std::string ffmpeg_file_arg(const std::filesystem::path& path);

} // namespace vantrel::media
