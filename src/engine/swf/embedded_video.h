#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "engine/media/screen_video.h"
#include "engine/media/tool_locator.h"
#include "engine/media/video_decoder.h"
#include "engine/media/video_stream.h"
#include "engine/swf/swf_movie.h"

// The embedded video of one movie: its DefineVideoStream streams and the decoders that give the picture of each
// prepared frame. A stream ffmpeg decodes is read forward by a streaming decoder (started again for a backward
// seek), else decoded in bulk; screen video is decoded natively, frame by frame. A failed decode loses the
// picture, logged with its reason, and never fails the render. Every ffmpeg child starts the tools it was made
// with. Belongs to the render engine's thread; dropping it stops its decoder child.
namespace vantrel::swf {

class EmbeddedVideo {
public:
    // Pictures are decoded at `canvas` (each side at least 2).
    EmbeddedVideo(media::MediaTools tools, ImageSize canvas);

    // Takes the streams of a newly loaded movie and drops every decoder of the one before. `swf_bytes` is the file
    // as loaded; its uncompressed copy is made on first use.
    void load(const SwfMovie& movie, std::shared_ptr<const std::vector<std::uint8_t>> swf_bytes, double fps);
    // Forgets the picture and the screen-video history before a jump; a streaming decoder starts again at frame 0.
    void reset();
    // Decodes the picture of frame `frame` of `movie`, the movie last given to load.
    void prepare(const SwfMovie& movie, std::uint32_t frame);

    const std::optional<RgbaImage>& current_frame() const { return m_current_frame; }
    std::size_t stream_count() const { return m_streams.size(); }
    const media::MediaTools& tools() const { return m_tools; }

private:
    const media::SwfVideoSource& source();
    void prepare_ffmpeg_stream(const SwfMovie& movie, const media::VideoStreamInfo& stream, std::uint32_t frame);
    void prepare_native(const SwfMovie& movie, std::uint32_t frame);
    void bulk_decode(const SwfMovie& movie);
    bool take_bulk_frame(std::uint32_t frame);

    media::MediaTools m_tools;
    ImageSize m_canvas;
    double m_fps { 24.0 };
    std::shared_ptr<const std::vector<std::uint8_t>> m_swf_bytes;
    std::optional<media::SwfVideoSource> m_source;
    // Ordered by id, so the stream picked among several is always the lowest id.
    std::map<std::uint16_t, media::VideoStreamInfo> m_streams;
    std::optional<media::StreamingVideoDecoder> m_stream_decoder;
    std::map<std::uint16_t, std::vector<RgbaImage>> m_bulk_frames;
    bool m_bulk_attempted { false };
    std::unordered_map<std::uint16_t, media::ScreenVideoHistory> m_histories;
    std::optional<RgbaImage> m_current_frame;
};

} // namespace vantrel::swf
