#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "core/convert_settings.h"
#include "core/enums.h"
#include "core/result.h"
#include "core/rgba_image.h"
#include "engine/media/encoder.h"
#include "engine/pipeline/frame_stage.h"

// The sinks a conversion writes into. Each belongs to the pipeline thread that made it.
namespace vantrel::pipeline {

// What an encode of a job's frames writes; the rest of its EncoderConfig comes from the job's settings.
struct EncodeTarget {
    std::filesystem::path output {};
    std::optional<std::filesystem::path> audio {}; // a sound file to mux in
    ImageSize size {};
    double fps { 30.0 };
    VideoCodec codec { VideoCodec::H264 };
};

// The format, quality, speed tier, video bitrate and alpha (see keeps_alpha) of the settings, with the target.
media::EncoderConfig encoder_config(const ConvertSettings&, const EncodeTarget&);

// An Encoder (an ffmpeg child reading raw RGBA) as a sink; frames must have the size the encoder was made for.
class EncoderSink final : public FrameSink {
public:
    // Starts the encoder (see media::Encoder::create).
    static Result<EncoderSink> create(media::EncoderConfig, media::EncoderTools);

    // A frame of another size is refused (AppError::Encoder) before anything reaches ffmpeg.
    Result<void> write_frame(const RgbaImage&) override;
    // Closes ffmpeg's input, waits for it and checks the output (media::Encoder::finish).
    Result<void> finish() override;

    media::Encoder& encoder() { return m_encoder; }

private:
    EncoderSink(media::Encoder, ImageSize);

    media::Encoder m_encoder;
    ImageSize m_size;
};

// Runs a sink's tasks on threads of its own, at most `depth` of them waiting. The first task that fails drops
// the waiting ones; its error is returned by every later push() and by drain(). Belongs to its sink.
class SinkWorkers {
public:
    using Task = std::function<Result<void>()>;
    enum class Ending : std::uint8_t { RunWaiting, DropWaiting };

    SinkWorkers(std::size_t threads, std::size_t depth);
    SinkWorkers(const SinkWorkers&) = delete;
    SinkWorkers& operator=(const SinkWorkers&) = delete;
    // Drops the waiting tasks and waits for the running ones.
    ~SinkWorkers();

    // Blocks while `depth` tasks wait.
    Result<void> push(Task);
    // Waits until no task waits or runs.
    Result<void> drain();
    // Ends the threads once the running tasks (and, with RunWaiting, the waiting ones) are done. Idempotent.
    void stop(Ending);

private:
    void run();

    std::size_t m_depth;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<Task> m_waiting;
    std::size_t m_running { 0 };
    std::optional<AppError> m_error;
    bool m_closed { false };
    std::vector<std::thread> m_threads;
};

// Hands frames to another sink on a thread of its own, at most `depth` frames behind the caller, so the caller
// prepares the next frame while the last one is written. An error of the inner sink comes back from a later
// write_frame or from flush() and finish(). Belongs to the thread that made it; the inner sink must outlive it
// and is not touched by anyone else meanwhile.
class BackgroundSink final : public FrameSink {
public:
    explicit BackgroundSink(FrameSink& inner, std::size_t depth = 2);

    // Copies the frame into the queue; blocks while the queue is full.
    Result<void> write_frame(const RgbaImage&) override;
    // Waits until every queued frame is written; the first error of the inner sink's writes.
    Result<void> flush();
    // Flushes, then finishes the inner sink.
    Result<void> finish() override;
    // Drops the queued frames and waits for the one being written; the inner sink can then be aborted.
    void discard();

private:
    FrameSink& m_inner;
    SinkWorkers m_workers;
};

// Image writers of a sequence export: one per core, at most 8.
std::size_t image_sequence_writers();

// Writes frame_000000.<ext>, frame_000001.<ext>, ... (numbered from `first_number`) into an existing folder, one
// file per frame, in the kind the format names (see media::write_sequence_frame), encoding on `writers` threads
// of its own; frames are numbered in the order they arrive. Nothing stays open between frames. An image that
// cannot be written fails a later write_frame or finish(); the images written before it stay.
class ImageSequenceSink final : public FrameSink {
public:
    ImageSequenceSink(std::filesystem::path folder, OutputFormat, std::uint8_t jpeg_quality, std::size_t writers = 1,
        std::uint32_t first_number = 0);

    // Copies the frame into the queue; blocks while every writer has a frame waiting.
    Result<void> write_frame(const RgbaImage&) override;
    // Waits until every image is written; the first error of any writer.
    Result<void> finish() override;

    std::uint32_t frames_written() const { return m_next_number - m_first_number; }

private:
    std::filesystem::path m_folder;
    OutputFormat m_format;
    std::uint8_t m_jpeg_quality;
    std::uint32_t m_first_number { 0 };
    std::uint32_t m_next_number { 0 };
    SinkWorkers m_workers;
};

} // namespace vantrel::pipeline
