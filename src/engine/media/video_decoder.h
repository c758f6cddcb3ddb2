#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <thread>
#include <vector>

#include "core/result.h"
#include "engine/media/temp_file.h"
#include "engine/media/tool_locator.h"
#include "engine/media/video_stream.h"
#include "platform/child_process.h"

// The streaming embedded-video decoder: one ffmpeg child per stream reads a SWF copy and writes the stream's
// frames, scaled, as raw RGBA to a pipe, read forward by frame index. The child is not in the ProcessRegistry:
// its owner ends it. Belongs to the thread that owns the render engine.
namespace vantrel::media {

struct StreamingOptions {
    // The longest wait for the bytes of one frame; a child that stalls longer is killed and the read fails, so
    // the render thread never blocks for ever.
    std::chrono::milliseconds read_timeout { std::chrono::seconds(30) };
};

class StreamingVideoDecoder {
public:
    StreamingVideoDecoder(StreamingVideoDecoder&&) noexcept;
    StreamingVideoDecoder& operator=(StreamingVideoDecoder&&) noexcept;
    StreamingVideoDecoder(const StreamingVideoDecoder&) = delete;
    StreamingVideoDecoder& operator=(const StreamingVideoDecoder&) = delete;
    // Kills and reaps the child, joins its standard-error reader and deletes the SWF copy.
    ~StreamingVideoDecoder();

    // Frame `index`, discarding the frames before it. AppError::Render saying why when the stream ends or stalls
    // first, when a read fails, or when `index` lies behind the next frame (the decoder only moves forward;
    // restart it).
    Result<RgbaImage> skip_to_frame(std::uint32_t index);

    ImageSize output_size() const { return m_size; }
    std::uint32_t next_index() const { return m_next_index; }
    const std::filesystem::path& temporary_path() const { return m_temp.path(); }

private:
    friend Result<StreamingVideoDecoder> start_streaming_decode(
        const MediaTools&, const SwfVideoSource&, const VideoStreamInfo&, std::optional<ImageSize>, StreamingOptions);
    friend Result<void> restart_streaming_decode(StreamingVideoDecoder&, const SwfVideoSource&, const VideoStreamInfo&);

    StreamingVideoDecoder(MediaTools tools, TempFile temp, ImageSize size, VideoStreamInfo stream,
        StreamingOptions options, bool fallback_to_first_stream);
    // Starts ffmpeg on the SWF copy, selecting the stream by id or as ffmpeg's first video stream.
    Result<void> spawn(bool by_id);
    void end_child();
    // Fills `out` from the pipe; the failure's text otherwise. A child that stalls past the read timeout is ended.
    std::optional<std::string> read_bytes(std::span<std::uint8_t> out);
    // Fills `out` with one whole frame, or discards one when `out` is empty.
    std::optional<std::string> read_frame(std::span<std::uint8_t> out);
    // Once, when the stream selected by id gave no byte: ffmpeg's first video stream instead.
    bool try_first_stream();

    MediaTools m_tools;
    TempFile m_temp;
    ImageSize m_size;
    std::size_t m_frame_size { 0 };
    VideoStreamInfo m_stream;
    StreamingOptions m_options;
    std::optional<platform::ChildProcess> m_child;
    std::optional<platform::PipeReader> m_stdout;
    std::thread m_stderr_reader;
    std::vector<std::uint8_t> m_skip_buffer;
    std::uint32_t m_next_index { 0 };
    std::uint64_t m_bytes_read { 0 };
    bool m_fallback_available { false };
};

// Writes the SWF copy "vantrel_stream_<uuid>.swf" and starts `tools.ffmpeg` on it with frames of
// video_output_size. AppError::Render saying why when the source is not an uncompressed SWF, the frame would be
// too large, the copy cannot be written or ffmpeg cannot be started.
Result<StreamingVideoDecoder> start_streaming_decode(const MediaTools& tools, const SwfVideoSource& source,
    const VideoStreamInfo& stream, std::optional<ImageSize> target, StreamingOptions options = {});

// Replaces the decoder with a fresh one at frame 0, with the same tools and output size (for a backward seek).
// Fails when the new one cannot start; the old one then stays, its child ended, so its reads fail.
Result<void> restart_streaming_decode(
    StreamingVideoDecoder& decoder, const SwfVideoSource& source, const VideoStreamInfo& stream);

// Kills the child (an ended one is no error), closes its standard input and reaps it.
void kill_and_wait_child(platform::ChildProcess& child);

} // namespace vantrel::media
