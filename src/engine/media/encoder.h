#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "core/result.h"
#include "engine/media/encoder_args.h"
#include "engine/media/encoder_config.h"
#include "engine/media/hw_encoder_probe.h"
#include "engine/media/media_runtime.h"
#include "engine/media/tool_locator.h"

namespace vantrel::media {

// The hardware encoders a recipe may pick now: none when software is forced (force_software_encode()) or
// `software_fallback` is set (the probe is then not started); otherwise what the probe found, less the vendors disabled
// for the session in the runtime of `tools`.
UsableHwEncoders usable_hw_encoders(const MediaTools& tools, bool software_fallback);
UsableHwEncoders usable_hw_encoders(const HwEncoderSupport&, const HwEncoderSessionFlags&);

// What an encoder starts and consults: the child is listed in the runtime's registry, and the runtime's probe
// and session switches choose the encoder (tests may give their own probe).
struct EncoderTools {
    std::filesystem::path ffmpeg;
    std::shared_ptr<MediaRuntime> runtime { new_media_runtime() };
    std::function<HwEncoderSupport(const std::filesystem::path&)> hw_support {}; // empty: the runtime's probe
};

// One encode: an ffmpeg child that reads raw RGBA frames on its standard input and writes the output file.
// Two threads drain its standard output and error. A hardware encoder that breaks before taking the first
// frame is replaced once by software encoders. Owned by the pipeline thread that created it; move-only.
// Dropping an encoder that was not finished aborts it. The child is in the ProcessRegistry from its start until
// its exit has been observed, so clearing all jobs or closing the window can kill it while it runs or hangs.
class Encoder {
public:
    // Starts `tools.ffmpeg` as the child. Refuses an output that is the audio file itself (under any alias; for
    // an image sequence, any of its existing frame files). On failure nothing is left running and an output
    // below 1 KiB is removed.
    static Result<Encoder> create(EncoderConfig, const MediaTools& tools);
    static Result<Encoder> create(EncoderConfig, EncoderTools);

    Encoder(Encoder&&) noexcept;
    Encoder& operator=(Encoder&&) noexcept;
    Encoder(const Encoder&) = delete;
    Encoder& operator=(const Encoder&) = delete;
    ~Encoder();

    // Writes one frame of width × height × 4 bytes; blocks until ffmpeg has taken it.
    Result<void> write_frame(std::span<const std::uint8_t> rgba);
    // Closes the input, waits for ffmpeg, checks its status, its write errors and that the output decodes (for an
    // image sequence, its frame files). A full disk is reported as "No space left on device: <output>". A second
    // call, or one after abort, succeeds at once.
    Result<void> finish();
    // Stops ffmpeg at once and removes an output below 1 KiB; never fails.
    void abort();

    // The command line for `config`; hardware encoders only when neither `software_fallback` nor
    // force_software_encode() is set.
    static Args build_args(const EncoderConfig&, const MediaTools& tools, bool software_fallback);

    std::uint64_t frames_written() const;
    bool software_fallback() const;
    // The argument after "-c:v" in the current command line; empty when there is none.
    const std::string& video_codec_name() const;

private:
    struct State;
    explicit Encoder(std::unique_ptr<State>);
    std::unique_ptr<State> m_state;
};

} // namespace vantrel::media
