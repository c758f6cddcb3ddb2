#pragma once

#include <cstdint>
#include <memory>

#include "core/result.h"
#include "core/swf_info.h"
#include "service/preview_frame.h"

namespace vantrel::service {

// One loaded file of the preview: a SWF movie or a media file. It keeps the index of the frame shown last
// (0 after the load). Belongs to the preview thread; dropping it stops every child it started.
class PreviewSession {
public:
    virtual ~PreviewSession() = default;
    // The shown frame again, without sound; changes nothing.
    virtual Result<PreviewFrame> current_frame() = 0;
    // One step of 1 / preview fps seconds, with that step's sound; past the end it loops to frame 0.
    virtual Result<PreviewFrame> next_frame() = 0;
    // Moves to the frame (limited to the last one); the image is fetched with current_frame.
    virtual Result<void> seek(std::uint32_t frame) = 0;
    // What must happen before an unloaded session is dropped.
    virtual void unload() = 0;
    virtual std::uint32_t frame_index() const = 0;
};

// A finished load: the file's record and the session that shows it.
struct LoadedPreview {
    SwfInfo info;
    std::unique_ptr<PreviewSession> session;
};

} // namespace vantrel::service
