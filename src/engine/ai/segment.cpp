/*
 * Does the file work of the enhancement: cuts a video into time spans, turns each span into
 * upscaled frames and back into a silent video, then joins those and adds the sound. plan_segments
 * fixes the spans and the frame rate, process_segment handles one span in its own folder, and
 * finalize_segments needs the resulting videos in plan order. The ffmpeg calls go through
 * run_step, which tells a cancel from a failure so that callers can retry only the latter. Steps
 * hand over files on disk, and a cancel becomes the Job error "Cancelled".
 */
#include "engine/ai/segment.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <system_error>

#include <fmt/format.h>

#include "core/text.h"
#include "engine/ai/ai_child.h"
#include "engine/media/tool_locator.h"
#include "platform/files.h"

namespace vantrel::ai {

namespace {

namespace fs = std::filesystem;

// A probed duration of 0 is planned as 0.1 s, which still gives one segment.
constexpr double MIN_DURATION_SECS = 0.1;
// A tail of this length or less gets no segment of its own, which also absorbs rounding left over
// from adding up the durations.
constexpr double REMAINDER_SECS = 0.05;
constexpr double MIN_FPS = 0.1;
constexpr double DEFAULT_FPS = 30.0;
constexpr std::size_t CHILD_ERROR_CHARS = 400;
constexpr std::uint64_t BYTES_PER_PIXEL = 3;
constexpr std::uint64_t MIB = 1024 * 1024;

// What a failed ffmpeg step ended with.
enum class StepEnd { Done, Failed, Cancelled };

// error_text holds the start of the child's stderr on both Done and Failed, and is empty on
// Cancelled.
struct StepResult {
    StepEnd end { StepEnd::Done };
    std::string error_text;
};

std::string child_error_text(const AiChildRun& run)
{
    return std::string(text::first_scalars(text::to_valid_utf8(run.stderr_bytes), CHILD_ERROR_CHARS));
}

bool is_file(const fs::path& path)
{
    std::error_code error;
    return fs::is_regular_file(path, error);
}

void remove_all_quietly(const fs::path& path)
{
    std::error_code ignored;
    fs::remove_all(path, ignored);
}

// Runs one ffmpeg step; `check_output` names the file that must exist afterwards. A start failure is the
// System error "{start_failure}: {system message}".
Result<StepResult> run_step(const media::MediaTools& tools, const std::vector<std::string>& args,
    const std::atomic<bool>& cancel, std::string_view start_failure, const fs::path* check_output = nullptr)
{
    auto run = run_ai_child(tools.runtime->ai_children, tools.ffmpeg, args, cancel);
    // Only a child that could not be run becomes an error here. A bad exit comes back as Failed,
    // which lets scale_video and finalize_segments try again with other audio options.
    if (!run)
        return AppError::system(fmt::format("{}: {}", start_failure, run.error().message()));
    // Tested before the exit status, so a child stopped by the cancel is not taken for a failed
    // one.
    if (run->cancelled)
        return StepResult { StepEnd::Cancelled, {} };
    // A good exit without the expected file counts as Failed too.
    bool done = run->status.success() && (!check_output || is_file(*check_output));
    return StepResult { done ? StepEnd::Done : StepEnd::Failed, child_error_text(*run) };
}

AppError cancelled()
{
    return AppError::job("Cancelled");
}

// Builds the arguments for an exact width and height, which must be even for yuv420p. The picture
// is encoded anew in either case; reencode_audio decides only whether the sound is copied or
// turned into AAC. The -y lets a second attempt overwrite what the first left behind.
std::vector<std::string> scale_args(
    const fs::path& input, const fs::path& output, std::uint32_t width, std::uint32_t height, bool reencode_audio)
{
    std::vector<std::string> args { "-y", "-i", media::ffmpeg_file_arg(input), "-vf",
        fmt::format("scale={}:{}:flags=lanczos", width, height), "-c:v", "libx264", "-preset", "veryfast", "-crf", "18",
        "-pix_fmt", "yuv420p" };
    if (reencode_audio)
        args.insert(args.end(), { "-c:a", "aac", "-b:a", "128k" });
    else
        args.insert(args.end(), { "-c:a", "copy" });
    args.insert(args.end(), { "-movflags", "+faststart", media::ffmpeg_file_arg(output) });
    return args;
}

// Takes the picture from the first input and the sound from the second. The question mark in
// "1:a?" lets an input without audio pass, and -shortest ends the file with the shorter stream.
// The picture is copied, so joining the sound costs no quality.
std::vector<std::string> mux_args(const fs::path& video, const fs::path& audio, const fs::path& output, bool reencode)
{
    std::vector<std::string> args { "-y", "-i", media::ffmpeg_file_arg(video), "-i", media::ffmpeg_file_arg(audio),
        "-map", "0:v:0", "-map", "1:a?", "-c:v", "copy" };
    if (reencode)
        args.insert(args.end(), { "-c:a", "aac", "-b:a", "192k" });
    else
        args.insert(args.end(), { "-c:a", "copy" });
    args.insert(args.end(), { "-shortest", "-movflags", "+faststart", media::ffmpeg_file_arg(output) });
    return args;
}

} // namespace

Result<void> move_file(const fs::path& from, const fs::path& to)
{
    std::error_code error;
    // A rename replaces an existing target but works only within one file system. The work folder
    // and the output folder may lie on different ones, hence the copy below.
    fs::rename(from, to, error);
    if (!error)
        return {};
    fs::copy_file(from, to, fs::copy_options::overwrite_existing, error);
    if (error)
        return AppError::io(error.message());
    fs::remove(from, error);
    if (error)
        return AppError::io(error.message());
    return {};
}

// Spans follow each other without gaps. If the clamped length is 10, a 25 s video gives 0-10,
// 10-20 and 20-25, while 20.04 s gives only two, since 20 is not below 19.99. The loop also stops
// at MAX_SEGMENTS.
SegmentPlan plan_segments(double duration_secs, double fps, bool has_audio, double segment_secs)
{
    SegmentPlan plan;
    plan.note = std::string(SEGMENT_PLAN_NOTE);
    double total = std::max(duration_secs, MIN_DURATION_SECS);
    double length = std::clamp(segment_secs, MIN_SEGMENT_SECS, MAX_SEGMENT_SECS);
    for (double t = 0; t < total - REMAINDER_SECS && plan.segments.size() < MAX_SEGMENTS;) {
        double duration = std::min(length, total - t);
        // The index is the list size before the push, so it counts from 0 without gaps; folder
        // names and progress percents build on it.
        plan.segments.push_back({ t, duration, static_cast<std::uint32_t>(plan.segments.size()) });
        t += duration;
    }
    // A rate of 0.1 or less, such as a 0 from the probe, becomes 30.
    plan.fps = fps > MIN_FPS ? fps : DEFAULT_FPS;
    plan.has_audio = has_audio;
    return plan;
}

std::string segment_folder_name(std::uint32_t index)
{
    return fmt::format("seg_{:04}", index);
}

// Bytes for one segment's frames, counted uncompressed, with the extracted and the upscaled set on
// disk together. For 10 s at 30 fps, 1920x1080 and scale 2 that is 301 frames x 6,220,800 bytes x
// (1 + 4) = 9,362,304,000.
std::uint64_t segment_space_estimate(
    const SegmentSpan& segment, double fps, std::uint32_t width, std::uint32_t height, std::uint8_t scale)
{
    double frames = std::ceil(std::max(segment.duration, 0.0) * fps) + 1;
    double factor = std::max<std::uint8_t>(scale, 1);
    double bytes = frames * double(width) * double(height) * double(BYTES_PER_PIXEL) * (1 + factor * factor);
    constexpr auto LIMIT = double(std::numeric_limits<std::uint64_t>::max());
    // Converting a double beyond the 64-bit range is undefined, so such a value becomes the
    // maximum instead.
    return bytes >= LIMIT ? std::numeric_limits<std::uint64_t>::max() : static_cast<std::uint64_t>(bytes);
}

// Gives the path of the segment's silent video. On an error the folder stays as it is, and
// removing it is left to the caller.
Result<fs::path> process_segment(SegmentContext& context, const SegmentSpan& segment, const SegmentPlan& plan)
{
    const auto& cancel = *context.cancel;
    if (cancel.load())
        return cancelled();

    auto folder = context.work_dir / segment_folder_name(segment.index);
    auto in = folder / "in";
    auto out = folder / "out";
    // Old frames would otherwise be counted and encoded along with the new ones.
    remove_all_quietly(folder);
    TRY(platform::create_dirs(in));
    TRY(platform::create_dirs(out));

    auto needed = segment_space_estimate(
        segment, plan.fps, context.input_width, context.input_height, context.upscaler.options().scale);
    // When the free space cannot be read, the check is skipped and the work goes on. The need is
    // rounded up and the free space down, so the message cannot show two equal numbers.
    if (auto free = platform::free_space(folder); free && *free < needed)
        return AppError::pipeline(
            fmt::format("Not enough disk space for segment {}: about {} MiB needed in {}, {} MiB free", segment.index,
                (needed + MIB - 1) / MIB, text::to_valid_utf8(context.work_dir.string()), *free / MIB));

    // With -ss and -t before -i, ffmpeg seeks in the input and reads only this span. The fps
    // filter makes the rate constant, so the numbered frames can later be encoded at plan.fps.
    std::vector<std::string> extract { "-y", "-ss", fmt::format("{:.3f}", segment.start), "-t",
        fmt::format("{:.3f}", segment.duration), "-i", media::ffmpeg_file_arg(context.input_video), "-vf",
        fmt::format("fps={}", plan.fps), "-qscale:v", "2", media::ffmpeg_file_arg(in / "%08d.png") };
    auto extracted = TRY(run_step(context.tools, extract, cancel, "ffmpeg extract failed"));
    // The flag is read again because a cancel may arrive after the child has ended by itself.
    if (extracted.end == StepEnd::Cancelled || cancel.load())
        return cancelled();
    if (extracted.end == StepEnd::Failed)
        return AppError::pipeline(fmt::format("Frame extract failed: {}", extracted.error_text));
    // The step ran without an expected file name, so a good exit that wrote no image is caught
    // here.
    if (count_image_files(in) == 0)
        return AppError::pipeline(fmt::format("Segment {} extracted 0 frames", segment.index));

    // The frames in `out` must be numbered like %08d.png, as encode_frames_to_video reads them by
    // that pattern.
    TRY(context.upscaler.run(context.tools.runtime->ai_children, in, out, cancel));
    if (cancel.load())
        return cancelled();
    if (count_image_files(out) == 0)
        return AppError::pipeline(fmt::format("Segment {} upscale produced 0 frames", segment.index));

    auto video = folder / "segment.mp4";
    TRY(encode_frames_to_video(context.tools, out, video, plan.fps, cancel));
    // Removed per segment, so the disk holds the images of one segment at a time, which is what
    // the space estimate counts.
    remove_all_quietly(in);
    remove_all_quietly(out);
    return video;
}

Result<void> encode_frames_to_video(const media::MediaTools& tools, const fs::path& frames_dir, const fs::path& output,
    double fps, const std::atomic<bool>& cancel)
{
    // No sound is written (-an); finalize_segments adds it once for the whole video. The same
    // codec settings for each segment are what allow joining them by stream copy.
    std::vector<std::string> args { "-y", "-framerate", fmt::format("{:.6f}", std::max(fps, 1.0)), "-i",
        media::ffmpeg_file_arg(frames_dir / "%08d.png"), "-c:v", "libx264", "-preset", "veryfast", "-threads", "0",
        "-crf", "20", "-pix_fmt", "yuv420p", "-an", media::ffmpeg_file_arg(output) };
    auto encoded = TRY(run_step(tools, args, cancel, "ffmpeg encode failed", &output));
    if (encoded.end == StepEnd::Cancelled)
        return cancelled();
    if (encoded.end == StepEnd::Failed)
        return AppError::pipeline(fmt::format("Segment encode failed: {}", encoded.error_text));
    return {};
}

Result<void> scale_video(const media::MediaTools& tools, const fs::path& input, const fs::path& output,
    std::uint32_t width, std::uint32_t height, const std::atomic<bool>& cancel)
{
    // The first attempt copies the audio, which fails when an mp4 cannot hold its codec. Any
    // failure leads to the second attempt with AAC, but a cancel ends the call at once.
    auto first
        = TRY(run_step(tools, scale_args(input, output, width, height, false), cancel, "fit scale failed", &output));
    if (first.end == StepEnd::Cancelled)
        return cancelled();
    if (first.end == StepEnd::Done)
        return {};
    auto second = TRY(
        run_step(tools, scale_args(input, output, width, height, true), cancel, "fit scale reencode failed", &output));
    if (second.end == StepEnd::Cancelled)
        return cancelled();
    if (second.end == StepEnd::Failed)
        return AppError::pipeline(fmt::format("Fit to {}x{} failed: {}", width, height, second.error_text));
    return {};
}

std::string concat_list_text(std::span<const fs::path> segments)
{
    std::string list;
    for (const auto& segment : segments) {
        std::string path = media::ffmpeg_file_arg(segment);
        std::ranges::replace(path, '\\', '/');
        std::string quoted;
        // A quote inside the quoted path closes the string, adds an escaped quote and opens it
        // again: it's becomes it'\''s.
        for (char c : path)
            quoted += c == '\'' ? std::string(R"('\'')") : std::string(1, c);
        list += fmt::format("file '{}'\n", quoted);
    }
    return list;
}

// Joins the segments into concat_video.mp4 beside `output`, then adds the sound of audio_source.
// `output` therefore needs another name, and its folder should be one the caller clears, as the
// working files stay there.
Result<void> finalize_segments(const media::MediaTools& tools, std::span<const fs::path> segments,
    const fs::path& audio_source, const fs::path& output, bool has_audio, const std::atomic<bool>& cancel)
{
    if (segments.empty())
        return AppError::pipeline("No segments to finalize");
    auto folder = output.has_parent_path() ? output.parent_path() : fs::path(".");
    auto joined = folder / "concat_video.mp4";
    // A single segment needs no ffmpeg join, so a plain copy takes the place of the joined file.
    if (segments.size() == 1) {
        std::error_code error;
        fs::copy_file(segments.front(), joined, fs::copy_options::overwrite_existing, error);
        if (error)
            return AppError::io(error.message());
    } else {
        auto list = folder / "concat.txt";
        TRY(platform::write_file_atomic(list, concat_list_text(segments)));
        // -safe 0 lets the list name absolute paths, and -c copy joins without encoding again.
        std::vector<std::string> args { "-y", "-f", "concat", "-safe", "0", "-i", media::ffmpeg_file_arg(list), "-c",
            "copy", media::ffmpeg_file_arg(joined) };
        auto concat = TRY(run_step(tools, args, cancel, "concat failed", &joined));
        if (concat.end == StepEnd::Cancelled)
            return cancelled();
        if (concat.end == StepEnd::Failed)
            return AppError::pipeline(fmt::format("Concat failed: {}", concat.error_text));
    }
    // Without sound the joined video already is the result.
    if (!has_audio)
        return move_file(joined, output);

    // As in scale_video, copied audio is tried first and AAC only after a failure; the picture is
    // copied both times.
    auto first = TRY(run_step(tools, mux_args(joined, audio_source, output, false), cancel, "mux failed", &output));
    if (first.end == StepEnd::Cancelled)
        return cancelled();
    if (first.end == StepEnd::Done)
        return {};
    auto second
        = TRY(run_step(tools, mux_args(joined, audio_source, output, true), cancel, "mux reencode failed", &output));
    if (second.end == StepEnd::Cancelled)
        return cancelled();
    if (second.end == StepEnd::Failed)
        return AppError::pipeline(fmt::format("Audio mux failed: {}", second.error_text));
    return {};
}

} // namespace vantrel::ai
