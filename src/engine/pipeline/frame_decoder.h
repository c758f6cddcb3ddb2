#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/convert_settings.h"
#include "core/result.h"
#include "engine/media/media_runtime.h"
#include "engine/pipeline/frame_stage.h"
#include "platform/child_process.h"
#include "platform/pipe.h"

// An ffmpeg child that decodes a media file into raw RGBA frames of a fixed size on its standard output, read
// ahead by a thread of its own so decoding goes on while the caller works on earlier frames. Owned by the
// worker thread that started it. The child is in the process registry until reaped.
namespace vantrel::pipeline {

// How long a decoder may take to end after its reader has stopped before it is killed.
inline constexpr std::chrono::milliseconds DECODER_STOP_GRACE { 2000 };
// Frames read ahead of the caller.
inline constexpr std::size_t DECODER_READ_AHEAD = 3;

struct FrameDecoderRequest {
    std::filesystem::path input {};
    std::vector<std::string> decode_args {}; // hardware decoding, before the input
    std::uint32_t width { 0 };
    std::uint32_t height { 0 };
    bool scale { false };
    std::optional<CropConfig> crop {}; // in source pixels, applied before the scale to width x height
    double start_secs { 0 };
    bool end_set { false };
    double duration_secs { 0 };
    double src_fps { 0 };
    double out_fps { 0 };
};

// The decoder's arguments after the program name.
std::vector<std::string> frame_decoder_args(const FrameDecoderRequest&);

class FrameDecoder final : public FrameSource {
public:
    // AppError::ffmpeg_not_found() or the encoder kind "Failed to start FFmpeg decoder: {}".
    // The child starts `tools.ffmpeg` and is listed in the runtime of `tools`.
    static Result<std::unique_ptr<FrameDecoder>> start(const media::MediaTools& tools, const FrameDecoderRequest&);

    FrameDecoder(const FrameDecoder&) = delete;
    FrameDecoder& operator=(const FrameDecoder&) = delete;
    ~FrameDecoder() override;

    // The next frame; nullopt when the decoder ended cleanly. A decoder that ends with an error status fails
    // with the encoder kind "Decoder failed ({status}): {its error output}". Blocks until a frame is there.
    Result<std::optional<RgbaImage>> next_frame() override;
    // Stops reading and closes the pipe, gives the child DECODER_STOP_GRACE to end and kills it after that.
    // Idempotent.
    void stop();
    // What ffmpeg wrote to its error output (warnings and errors) when it ended cleanly; for the caller once
    // next_frame() has given the end.
    const std::string& error_output() const { return m_error_output; }

private:
    using Item = Result<std::optional<RgbaImage>>;

    FrameDecoder(std::shared_ptr<media::MediaRuntime> runtime, platform::ChildProcess child, platform::PipeReader out,
        platform::PipeDrain drain, std::uint32_t width, std::uint32_t height);
    // The read-ahead thread's body and its single read.
    void read_frames();
    Item read_frame();
    Result<void> check_exit();

    std::shared_ptr<media::MediaRuntime> m_runtime; // outlives the child, whose reap unregisters it there
    platform::ChildProcess m_child;
    platform::ChildSignaller m_signaller;
    std::optional<platform::BufferedReader> m_reader; // the read-ahead thread's alone
    platform::PipeDrain m_stderr;
    std::string m_error_output; // written by the read-ahead thread before it queues the end
    std::uint32_t m_width;
    std::uint32_t m_height;

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<Item> m_frames; // the last item read is the end (nullopt) or an error
    bool m_stop_requested { false };
    bool m_reader_done { false };
    std::thread m_thread;
    bool m_stopped { false };
};

} // namespace vantrel::pipeline
