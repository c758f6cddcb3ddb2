#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/result.h"
#include "engine/media/media_runtime.h"
#include "engine/pipeline/job_control.h"
#include "platform/child_process.h"

// One ffmpeg child that a conversion road runs to its end while honouring the job's controls: standard input
// from /dev/null, standard output read for "-progress" lines (or drained), standard error collected, the child
// in the process registry. A monitor thread polls every 50 ms: a set `pause` cell stops the child (SIGSTOP) and a
// cleared one continues it (SIGCONT); a set `cancel` cell continues it and asks it to finish (SIGINT, so its
// output gets its trailer), and kills it when it has not ended 2 s later. Blocks the calling thread.
namespace vantrel::pipeline {

// Called with each frame number the progress stream reports.
using ProgressFrameFn = std::function<void(std::uint32_t frame)>;

struct FfmpegRunOutcome {
    platform::ExitStatus status { platform::ExitStatus::exited(0) };
    std::string stderr_text; // invalid UTF-8 replaced
    bool cancelled { false }; // the cancel cell was seen set and the child was stopped
};

// Fails only when the child cannot be started: AppError::ffmpeg_not_found() for a missing program, else the
// encoder kind with "{start_failure}: {system error}".
Result<FfmpegRunOutcome> run_controlled_ffmpeg(const media::MediaTools& tools, std::span<const std::string> args,
    JobControl& control, const ProgressFrameFn& on_frame, std::string_view start_failure);

// Starts `tools.ffmpeg` with standard input from /dev/null and both outputs piped, and enters it in the process
// registry of `tools.runtime`, which must outlive the child. AppError::ffmpeg_not_found() for a missing program, else
// the encoder kind with
// "{start_failure}: {system error}".
Result<platform::ChildProcess> spawn_registered_ffmpeg(
    const media::MediaTools& tools, std::span<const std::string> args, std::string_view start_failure);

// The frame number of a "-progress" line ("frame=120", spaces allowed, a leading '+'); none for other lines.
std::optional<std::uint32_t> parse_progress_frame(std::string_view line);

// The first `count` lines of ffmpeg's error output joined by " | " (line ends removed).
std::string first_lines(std::string_view text, std::size_t count);
// The last `count` lines, the last one first, joined by " | ".
std::string last_lines_reversed(std::string_view text, std::size_t count);

} // namespace vantrel::pipeline
