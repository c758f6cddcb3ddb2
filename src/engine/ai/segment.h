#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "engine/ai/upscaler_runner.h"
#include "engine/media/media_runtime.h"

// The segment steps of AI enhancement: the plan that cuts a video into time segments, the per-segment step
// (extract frames as PNG, upscale them, encode them), the join of the segment videos with the source's sound,
// and the scale-and-re-encode used before and after enhancement. Every ffmpeg child runs through run_ai_child:
// its outputs are captured whole, the cancel flag kills it, and every file it reads or writes is passed as an
// absolute path. All steps block their (pipeline) thread; segments go strictly one after another.
namespace vantrel::ai {

inline constexpr std::string_view SEGMENT_PLAN_NOTE = "CFR: extract/encode at probed fps";
inline constexpr double MIN_SEGMENT_SECS = 3.0;
inline constexpr double MAX_SEGMENT_SECS = 30.0;
inline constexpr std::size_t MAX_SEGMENTS = 10001;

struct SegmentSpan {
    double start { 0 };
    double duration { 0 };
    std::uint32_t index { 0 };
    bool operator==(const SegmentSpan&) const = default;
};

struct SegmentPlan {
    std::vector<SegmentSpan> segments {};
    std::string note {};
    double fps { 30.0 };
    bool has_audio { false };
    bool operator==(const SegmentPlan&) const = default;
};

// What every segment step of one run needs; built once by the pipeline.
struct SegmentContext {
    media::MediaTools tools {}; // the ffmpeg of the steps, and the runtime listing their children
    std::filesystem::path input_video {}; // the source, or its pre-scaled copy
    std::uint32_t input_width { 0 }; // its size, for the free-space estimate
    std::uint32_t input_height { 0 };
    std::filesystem::path work_dir {}; // the job's private folder; steps write only inside it
    UpscalerRunner upscaler { UpscalerOptions {} };
    const std::atomic<bool>* cancel { nullptr };
};

// Renames the file, or copies it over the target and deletes it when the rename fails (another file system).
// AppError::Io when the copy or the delete fails.
Result<void> move_file(const std::filesystem::path& from, const std::filesystem::path& to);

SegmentPlan plan_segments(double duration_secs, double fps, bool has_audio, double segment_secs);

// "seg_0000", ..., "seg_9999", "seg_10000".
std::string segment_folder_name(std::uint32_t index);

// The bytes a segment's frames may take: its frame count at the plan's rate times width × height × 3 for the
// extracted frames and that times scale² for the upscaled ones.
std::uint64_t segment_space_estimate(
    const SegmentSpan& segment, double fps, std::uint32_t width, std::uint32_t height, std::uint8_t scale);

// Extracts, upscales and encodes one segment; gives <work>/seg_NNNN/segment.mp4. Fails with Job "Cancelled"
// on a cancel, a Pipeline error naming the disk when the work folder's file system lacks room for the
// segment's frames, and the errors of the steps below.
Result<std::filesystem::path> process_segment(
    SegmentContext& context, const SegmentSpan& segment, const SegmentPlan& plan);

Result<void> encode_frames_to_video(const media::MediaTools& tools, const std::filesystem::path& frames_dir,
    const std::filesystem::path& output, double fps, const std::atomic<bool>& cancel);

Result<void> scale_video(const media::MediaTools& tools, const std::filesystem::path& input,
    const std::filesystem::path& output, std::uint32_t width, std::uint32_t height, const std::atomic<bool>& cancel);

// The concat list: one "file '<path>'" line per segment, backslashes as slashes, a quote as '\''.
std::string concat_list_text(std::span<const std::filesystem::path> segments);

Result<void> finalize_segments(const media::MediaTools& tools, std::span<const std::filesystem::path> segments,
    const std::filesystem::path& audio_source, const std::filesystem::path& output, bool has_audio,
    const std::atomic<bool>& cancel);

} // namespace vantrel::ai
