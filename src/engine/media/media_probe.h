#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/enums.h"
#include "core/json.h"
#include "core/result.h"
#include "engine/media/tool_locator.h"

// What an ordinary media file (anything but SWF) holds, from ffprobe's JSON report or, when ffprobe fails, from
// the stream description ffmpeg prints. A plain blocking call without state; any thread may run several at once.
namespace vantrel::media {

inline constexpr std::string_view MEDIA_PROBE_TARGET = "vantrel_lib::engine::media_probe";
// The whole probe (ffprobe, then the ffmpeg fallback) gives up after this long: the child is killed.
inline constexpr std::chrono::milliseconds MEDIA_PROBE_TIMEOUT { 60'000 };

// One audio or subtitle stream. Absence is an empty text or 0.
struct MediaTrack {
    std::uint32_t index { 0 };
    std::string codec_name; // ASCII lower case
    std::string language;
    std::uint32_t channels { 0 };
    std::uint32_t sample_rate { 0 };
    std::uint64_t bitrate { 0 };
    std::string title;
    std::string sample_fmt {}; // audio: "s16", "s32p", "fltp"...; not in the JSON
    std::uint32_t bits_per_sample { 0 }; // audio: the decoded depth when the stream tells it; not in the JSON

    // Every key required; sample_fmt and bits_per_sample keep their defaults.
    static Result<MediaTrack> from_json(const json::Json&);
    json::OrderedJson to_json() const;
    bool operator==(const MediaTrack&) const = default;
};

// The shape of a video's pixels, width to height; 1:1 when the file says nothing.
struct SampleAspect {
    std::uint32_t num { 1 };
    std::uint32_t den { 1 };

    bool square() const { return num == den; }
    bool operator==(const SampleAspect&) const = default;
};

// "32:27" -> 32:27; nothing for "0:1", "N/A" or text that is not two positive numbers.
std::optional<SampleAspect> parse_sample_aspect(std::string_view text);

struct MediaInfo {
    std::string id; // a fresh v4 UUID per probe
    std::filesystem::path file_path;
    std::string file_name;
    std::uint64_t file_size { 0 };
    std::uint32_t width { 0 };
    std::uint32_t height { 0 };
    double fps { 0 };
    std::uint32_t total_frames { 0 };
    double duration_secs { 0 };
    bool has_audio { false };
    std::string codec_name; // the video stream's, else the first audio stream's
    std::string pix_fmt;
    InputFormat input_format { InputFormat::Mp4 };
    std::vector<MediaTrack> audio_tracks;
    std::vector<MediaTrack> subtitle_tracks;
    std::uint64_t audio_bitrate { 0 };
    SampleAspect sample_aspect {}; // of the picture as displayed (turned with it); not in the JSON

    // Every key required; sample_aspect keeps its default.
    static Result<MediaInfo> from_json(const json::Json&);
    // The sixteen keys in field order. Fails with "path contains invalid UTF-8 characters".
    Result<json::OrderedJson> to_json() const;
    bool operator==(const MediaInfo&) const = default;
};

struct ProbeOptions {
    std::chrono::milliseconds timeout { MEDIA_PROBE_TIMEOUT };
};

// Probes one file with `tools.ffprobe`, falling back to `tools.ffmpeg`. Fails with AppError::Io when the path
// cannot be examined or is not a regular file after following links (a FIFO or a device would hang the
// tools), AppError::Job "Unsupported input format: {}" for an extension without an input kind, and otherwise
// with the fallback's error (AppError::FfmpegNotFound, AppError::System ...). Blocks until the children end.
Result<MediaInfo> probe_media(
    const std::filesystem::path& path, const MediaTools& tools, const ProbeOptions& options = {});

// The probes of files unchanged since (same size and modification time, same tools), so the import's probe
// serves the job's start. Holds the last PROBE_CACHE_ENTRIES files; failures are not kept. Any thread.
inline constexpr std::size_t PROBE_CACHE_ENTRIES = 256;
class ProbeCache {
public:
    // probe_media, or the stored probe of the unchanged file under a new id.
    Result<MediaInfo> probe(const std::filesystem::path& path, const MediaTools& tools);

private:
    struct Entry {
        std::filesystem::path path;
        std::filesystem::path ffmpeg; // the tools' paths only: their runtime holds this cache
        std::filesystem::path ffprobe;
        std::uintmax_t size { 0 };
        std::filesystem::file_time_type modified {};
        MediaInfo info;
    };
    std::mutex m_mutex;
    std::deque<Entry> m_entries; // oldest first
};

// "30000/1001" -> 29.97..., "25" -> 25; nothing for "0/0", "N/A" or a divisor that is not above 0.
std::optional<double> parse_rational(const std::optional<std::string>& text);
// The first positive of: the stream's duration, duration_ts x time_base, the report's format duration; else 0.
double resolve_duration(const json::Json* stream, const json::Json& report);
// The first stream whose "codec_type" is "audio".
const json::Json* find_audio_stream(const json::Json& streams);

// The two readers behind probe_media, for tests: ffprobe's JSON report, and ffmpeg's stream description.
// Both fill the stream facts only (not id, path, name, size or input kind).
Result<MediaInfo> media_info_from_ffprobe_report(
    std::string_view report_text, const std::filesystem::path& path, InputFormat input);
Result<MediaInfo> media_info_from_ffmpeg_banner(
    std::string_view banner, const std::filesystem::path& path, InputFormat input);

} // namespace vantrel::media
