#pragma once

#include <string_view>

#include "core/enums.h"

namespace vantrel::pipeline {

// True when an MP4 or MOV input's video can be copied into the output as it is: the codec name, ASCII-lowered,
// is empty or one of h264, avc1, hevc, h265, mpeg4. False for every other input kind.
bool is_passthrough_codec(InputFormat input, std::string_view video_codec);

} // namespace vantrel::pipeline
