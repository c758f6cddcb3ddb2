#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/app_settings.h"
#include "core/enhance_records.h"
#include "core/result.h"
#include "engine/media/tool_locator.h"
#include "engine/pipeline/conversion_pipeline.h"

// The AI enhancement of one video: find the upscaler, probe, configure, pre-scale to the target, upscale
// segment by segment, join with the sound, fit to the target and place the result as <stem>_enhanced.mp4.
// Runs on its caller's thread (the AI job thread, or a conversion job's worker) and calls the sink there for
// every step. Its files live in its work folder (ai_work_dir of the job id, under the user's cache folder),
// which it removes at the end.
namespace vantrel::ai {

inline constexpr std::string_view PIPELINE_LOG_TARGET = "vantrel_lib::engine::ai::pipeline";

// The percent of segment i of n: 10 + i / max(n, 1) × 80, truncated.
std::uint32_t segment_base_percent(std::uint32_t index, std::uint32_t total);

// The input's file stem as text ("video" when it has none); the stem of a name whose only dot leads is the
// whole name.
std::string enhanced_output_stem(const std::filesystem::path& input);

// Chooses the output name in the folder and reserves it by creating it, empty, exclusively: "{stem}_enhanced.mp4",
// then "{stem}_enhanced_2.mp4" ... "_999", then "{stem}_enhanced_{uuid}.mp4". Two runs never get one name,
// and no existing file is ever chosen. AppError::Io when the folder refuses the file.
Result<std::filesystem::path> reserve_enhanced_output(
    const std::filesystem::path& folder, const std::filesystem::path& input);

// The whole run. Fails with Job "Cancelled" on a cancel, Job "AI component not installed", the probe's
// error, Job errors of the automatic configuration, and the errors of the segment steps; the reports tell the
// same except where a failure comes without one (the probe, the work folder, the pre-scale, the join, the
// fit and the final move).
// `tools` start the children and list them in their runtime.
Result<std::filesystem::path> run_ai_enhance(const std::string& job_id, const EnhanceJobRequest& request,
    const media::MediaTools& tools, const std::filesystem::path& app_data_dir, const std::atomic<bool>& cancel,
    const pipeline::EnhanceProgressFn& progress);

} // namespace vantrel::ai
