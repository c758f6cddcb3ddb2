#pragma once

#include <chrono>
#include <filesystem>
#include <string>

#include "commands/command_context.h"
#include "core/result.h"
#include "engine/media/tool_locator.h"

// The still picture of a job card: one frame near the start of the file (the picture itself for an image file),
// 240 pixels wide, as a JPEG data URL.
namespace vantrel::commands {

// A poster's ffmpeg child is killed past this: an input that never delivers (a FIFO, a stalled mount) must
// not hold a blocking thread for good.
inline constexpr std::chrono::milliseconds POSTER_TIMEOUT { 20'000 };

struct PosterOptions {
    std::chrono::milliseconds timeout { POSTER_TIMEOUT };
};

// png, jpg, jpeg, bmp, gif, tif, tiff, webp in any ASCII case.
bool is_poster_image_path(const std::filesystem::path&);

// Runs ffmpeg once, in the process registry, on the absolute path (so "concat:a|b" is a file name). Fails with
// Job "File not found: {}" for a missing path or a folder, Job "Not a regular file: {}" for a FIFO or a
// device, System "ffmpeg poster failed: {}" when ffmpeg cannot start, Pipeline "Poster extract failed: {}"
// (the first 200 characters of its error output) when it fails, writes nothing or runs past the time limit.
// Blocks.
Result<std::string> make_media_poster(
    const std::filesystem::path&, const media::MediaTools&, const PosterOptions& = {});

// "data:image/jpeg;base64,…" in the standard alphabet with padding.
std::string jpeg_data_url(std::string_view jpeg);

Result<json::OrderedJson> get_media_poster(const CommandContext&);

} // namespace vantrel::commands
