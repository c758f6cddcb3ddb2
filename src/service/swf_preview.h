#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/result.h"
#include "core/rgba_image.h"
#include "core/swf_info.h"
#include "engine/media/tool_locator.h"
#include "engine/swf/swf_runtime.h"
#include "service/preview_session.h"

// The preview of a SWF movie: a private render engine at the stage size, answers fitted within 1280 pixels, and
// the movie's sound extracted to one WAV file and streamed by an ffmpeg child. Runs on the preview thread.
namespace vantrel::service {

// Scales an image to preview_size by nearest neighbour; an image already that size is copied.
RgbaImage fit_preview_frame(const RgbaImage&);

// <Local AppData>/vantrel/preview/preview_audio.wav (the working folder when there is no Local AppData): the one
// sound file of the SWF preview, rewritten by every load.
std::filesystem::path preview_audio_path();

// Reads and parses the movie, makes its render engine and extracts its sound with `tools`. Fails with
// "Failed to read preview file: {}", the header's error, "Preview render engine failed: {}" or the movie load's
// error; sound problems never fail it.
Result<LoadedPreview> load_swf_preview(const std::filesystem::path& path, const media::MediaTools& tools);

} // namespace vantrel::service
