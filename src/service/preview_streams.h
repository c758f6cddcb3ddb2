#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"
#include "core/rgba_image.h"
#include "engine/media/media_runtime.h"
#include "platform/child_process.h"
#include "platform/pipe.h"

// The preview's ffmpeg children and the rules both preview kinds share: the preview size and rate, the sound
// chunk that goes with one step, and the clock that steps through a movie or a file. Everything here runs on the
// preview thread. A stream owns its child: dropping it kills the child, reaps it and takes its id out of the
// process registry.
namespace vantrel::service {

inline constexpr std::string_view PREVIEW_TARGET = "vantrel_lib::service::preview";

// Images are fitted within this many pixels on their longer side.
inline constexpr std::uint32_t PREVIEW_MAX_SIDE = 1280;
inline constexpr double PREVIEW_MAX_FPS = 24.0;
// The rate of a source whose own rate is 0, negative or not finite.
inline constexpr double PREVIEW_FALLBACK_FPS = 12.0;

// Within PREVIEW_MAX_SIDE on the longer side, each side rounded and made even; a smaller size (each side at
// least 1) stays as it is, odd sides included.
ImageSize preview_size(std::uint32_t width, std::uint32_t height);
// The source rate clamped to 1 … 24, or 12 for a rate that is not a positive finite number.
double preview_frame_rate(double source_fps);
// Sample frames of sound per step: round(48000 / max(fps, 1)).
std::uint32_t audio_chunk_frames(double fps);
// round(rate × seconds), limited to the u32 range.
std::uint32_t frame_at(double rate, double seconds);

// The time of the shown frame: where the streams started, plus whole steps of 1 / fps (counted, so the time
// does not drift however long the preview plays).
class StepClock {
public:
    explicit StepClock(double fps)
        : m_fps(fps)
    {
    }
    double fps() const { return m_fps; }
    double now() const { return time_after(m_steps); }
    double next() const { return time_after(m_steps + 1); }
    void advance() { ++m_steps; }
    void restart_at(double seconds)
    {
        m_origin = seconds;
        m_steps = 0;
    }

private:
    double time_after(std::uint64_t steps) const;
    double m_fps;
    double m_origin { 0 };
    std::uint64_t m_steps { 0 };
};

// What a video stream decodes, kept so the stream can be started again at another time.
struct PreviewVideoSpec {
    media::MediaTools tools; // its ffmpeg is started, and the child listed in its runtime
    std::filesystem::path input;
    std::vector<std::string> decode_args; // hardware decoding, empty for software
    std::uint32_t width { 0 };
    std::uint32_t height { 0 };
    double fps { 0 };
};

std::vector<std::string> preview_video_args(const PreviewVideoSpec&, double start_secs);
std::vector<std::string> preview_audio_args(const std::filesystem::path& input, double start_secs);

// Owns a started child: dropping it kills the child, reaps it and takes its id out of the runtime's process
// registry.
struct StopChild {
    std::shared_ptr<media::MediaRuntime> runtime;
    void operator()(platform::ChildProcess*) const;
};
using OwnedChild = std::unique_ptr<platform::ChildProcess, StopChild>;

// A running ffmpeg that writes raw RGBA frames at the size and rate its PreviewVideoSpec asks for. Move-only.
class PreviewVideoStream {
public:
    // AppError::FfmpegNotFound when ffmpeg does not exist; System "Failed to start FFmpeg preview: {}".
    static Result<PreviewVideoStream> spawn(const PreviewVideoSpec&, double start_secs);

    // The next frame. Render "FFmpeg preview stream ended: {}" when the stream ends before the frame is whole
    // or a read fails. Blocks until ffmpeg has written it.
    Result<RgbaImage> read_frame();
    std::uint32_t pid() const { return m_child ? m_child->pid() : 0; }

private:
    PreviewVideoStream(OwnedChild, platform::PipeReader, ImageSize);
    OwnedChild m_child;
    std::unique_ptr<platform::BufferedReader> m_reader;
    ImageSize m_size;
};

// A running ffmpeg that writes 48000 Hz stereo signed 16-bit samples. Move-only.
class PreviewAudioStream {
public:
    // Starts at `start_secs` and drops the first chunk at `fps`, so each later chunk is the sound of the step
    // that reads it. System "Failed to start preview audio: {}", or the first read's error.
    static Result<PreviewAudioStream> spawn(
        const media::MediaTools& tools, const std::filesystem::path& input, double start_secs, double fps);

    // One step's samples (audio_chunk_frames(fps) × 2); short or empty once the stream has ended, never an
    // error then. Render "FFmpeg preview audio stream failed: {}" for a read error.
    Result<std::vector<std::int16_t>> read_chunk(double fps);
    std::uint32_t pid() const { return m_child ? m_child->pid() : 0; }

private:
    PreviewAudioStream(OwnedChild, platform::PipeReader);
    OwnedChild m_child;
    platform::PipeReader m_pipe;
};

} // namespace vantrel::service
