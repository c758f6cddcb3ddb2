#pragma once

#include <cstdint>
#include <span>

#include "core/result.h"
#include "engine/media/video_stream.h"
#include "engine/swf/swf_types.h"

namespace vantrel::swf {

// An uncompressed (FWS) copy of a SWF file (FWS, CWS, ZWS or a projector), for ffmpeg's SWF reader, which
// cannot read LZMA bodies and loses frames of zlib ones. The header fields are written anew; the tags are copied
// as they are. Fails as decompress_swf does.
Result<Bytes> uncompressed_swf_file(std::span<const std::uint8_t> file);

// The movie as the embedded-video decoders hand it to ffmpeg: its uncompressed copy and the number of
// DefineVideoStream characters among its top-level tags. Made once per movie by whoever keeps the movie's bytes.
Result<media::SwfVideoSource> swf_video_source(std::span<const std::uint8_t> file);

} // namespace vantrel::swf
