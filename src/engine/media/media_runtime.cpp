#include "engine/media/media_runtime.h"

namespace vantrel::media {

std::shared_ptr<MediaRuntime> new_media_runtime()
{
    return std::make_shared<MediaRuntime>();
}

std::vector<std::string> available_hw_encoders(const MediaTools& tools)
{
    return hw_encoder_names(tools.runtime->encoder_probe.support(tools.ffmpeg));
}

} // namespace vantrel::media
