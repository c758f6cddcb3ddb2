#pragma once

#include <filesystem>

#include "core/result.h"
#include "core/swf_info.h"
#include "engine/media/media_probe.h"
#include "engine/media/tool_locator.h"
#include "service/preview_session.h"

// The preview of an ordinary media file: one ffmpeg child streams fitted RGBA frames at the preview rate and,
// when the file has sound, a second one streams 48 kHz stereo samples; a seek or a loop restarts both at the
// new time. Runs on the preview thread.
namespace vantrel::service {

// The probe's record as the file record of the page (version 0).
SwfInfo swf_info_from_probe(const media::MediaInfo&);

// Probes the file, chooses hardware decoding and starts the streams with `tools`, reading the first frame.
// Fails with the probe's error, the video stream's start error or its first read's; a sound stream that does not
// start is logged and the preview stays silent. Blocks while ffprobe and the first frame's decode run.
Result<LoadedPreview> load_media_preview(const std::filesystem::path& path, const media::MediaTools& tools);

} // namespace vantrel::service
