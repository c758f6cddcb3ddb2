#pragma once

#include <array>
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "commands/command_context.h"
#include "core/app_settings.h"
#include "core/result.h"
#include "core/swf_info.h"
#include "engine/media/tool_locator.h"

// Media intake: files and folders chosen by the user become conversion jobs. Supported files are probed on up
// to PROBE_THREADS threads of the import's own (SWF and EXE files by the SWF summary, the rest by ffprobe).
namespace vantrel::commands {

// The input extensions, lower case, without the dot.
inline constexpr std::array<std::string_view, 29> SUPPORTED_EXTENSIONS = {
    "swf", "exe", // Flash
    "flv", "avi", "mp4", "m4v", "webm", "mkv", "mov", "wmv", "ts", "m2ts", "mts", "mpg", "mpeg", "vob", "3gp",
    "3g2", // video
    "mp3", "wav", "aac", "m4a", "flac", "ogg", "oga", "wma", "opus", "aiff", "aif", // audio
};

inline constexpr std::size_t PROBE_THREADS = 4;

// The text after the last dot of the final component, as valid UTF-8 and ASCII-lowered. None for "..", a name
// without a dot or whose only dot is its first character; empty for a name ending in a dot.
std::optional<std::string> path_extension(const std::filesystem::path&);
bool is_supported_media_path(const std::filesystem::path&);

// The event that tells the page which chosen files an import left out, and why:
// {"files":[{"path":"…","reason":"…"}, …]}. Sent only when at least one file was left out.
inline constexpr std::string_view IMPORT_SKIPPED_EVENT = "media-import-skipped";

struct SkippedFile {
    std::filesystem::path path;
    std::string reason; // short, for people: the cause
};

// The paths that name something (links followed; folders count) and are supported, in their order; the others
// go to `skipped` when it is given.
std::vector<std::filesystem::path> filter_media_paths(
    const std::vector<std::string>& paths, std::vector<SkippedFile>* skipped = nullptr);

// The payload of IMPORT_SKIPPED_EVENT.
json::OrderedJson skipped_files_payload(const std::vector<SkippedFile>& skipped);

// Appends every supported file under `folder`, depth first in the order the file system lists entries.
// Links to folders are entered, except one that leads back to a folder being scanned, so a loop ends. Io
// error when a folder or entry cannot be read.
Result<void> collect_media_files(const std::filesystem::path& folder, std::vector<std::filesystem::path>& out);

// The record of one file: SWF and EXE files by the SWF summary, the rest by ffprobe.
Result<SwfInfo> probe_media_file(const std::filesystem::path&, const media::MediaTools&);

struct ProbeOutcome {
    std::filesystem::path path;
    Result<SwfInfo> result;
};

// One outcome per path, in the order of the paths, from min(PROBE_THREADS, n) threads that each take the
// next path when free. Blocks until all have ended.
std::vector<ProbeOutcome> probe_files_parallel(const std::vector<std::filesystem::path>& paths,
    const media::MediaTools& tools, std::size_t threads = PROBE_THREADS);

Result<json::OrderedJson> add_files(const CommandContext&);
Result<json::OrderedJson> add_folder(const CommandContext&);

} // namespace vantrel::commands
