#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

#include "core/result.h"
#include "engine/media/ai_child_set.h"
#include "platform/child_process.h"

// One child of an AI run (a segment step's ffmpeg or the upscaler), listed in an AiChildSet while it runs.
namespace vantrel::ai {

struct AiChildRun {
    platform::ExitStatus status { platform::ExitStatus::exited(0) };
    std::string stdout_bytes;
    std::string stderr_bytes;
    bool cancelled { false }; // the cancel flag was seen set and the child was killed
};

// How often a running child's cancel flag is looked at.
inline constexpr std::chrono::milliseconds AI_CANCEL_POLL { 50 };

// Runs one child to its end with standard input from /dev/null and both outputs captured, listed in
// `children` while it runs. While it runs `cancel` is polled; once it is set the child is killed and reaped
// and the run comes back with `cancelled`. Fails only when the child cannot be started (the spawn's error).
// Blocks the calling thread.
Result<AiChildRun> run_ai_child(media::AiChildSet& children, const std::filesystem::path& program,
    std::span<const std::string> args, const std::atomic<bool>& cancel);

} // namespace vantrel::ai
