/*
 * Finds out what a media file contains by running ffprobe and reading its JSON report, or, when
 * that fails, by running ffmpeg -i and reading the text it prints about its input. probe_media
 * checks the file, gives both tools one common deadline and adds identity, path, size and format
 * to the result; the two parsers work on text alone and leave those fields unset. Missing or odd
 * values in the tools' output become 0, empty or a square pixel rather than errors, except where
 * no usable stream or picture size is left. ProbeCache keeps recent results under a mutex.
 */
#include "engine/media/media_probe.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numeric>
#include <system_error>

#include <fmt/format.h>

#include "core/log.h"
#include "core/text.h"
#include "engine/media/tool_locator.h"
#include "platform/child_process.h"
#include "platform/uuid.h"

namespace vantrel::media {

namespace {

using json::Json;
using Clock = std::chrono::steady_clock;

constexpr std::size_t FFPROBE_ERROR_CHARS = 200;
// These bounds tell a picture size from other tokens with an "x" in them, such as a codec tag in
// hexadecimal; see banner_size.
constexpr std::uint32_t BANNER_MIN_SIDE = 16;
constexpr std::uint32_t BANNER_MAX_WIDTH = 7680;
constexpr std::uint32_t BANNER_MAX_HEIGHT = 4320;

// ---- Lenient reads of the report: a missing key or another type counts as absent ----

const Json* member(const Json* object, std::string_view key)
{
    if (object == nullptr || !object->is_object())
        return nullptr;
    auto found = object->find(key);
    return found == object->end() ? nullptr : &*found;
}

std::optional<std::string> as_text(const Json* value)
{
    if (value == nullptr || !value->is_string())
        return std::nullopt;
    return value->get<std::string>();
}

// A decimal number read whole: optional sign, digits, point, exponent; no blanks.
std::optional<double> parse_decimal(std::string_view text)
{
    // One leading plus is dropped here. "+-5" is refused explicitly, since after the plus is gone
    // it would read as a valid -5.
    if (text.starts_with('+')) {
        text.remove_prefix(1);
        if (text.starts_with('-'))
            return std::nullopt;
    }
    return text::parse_double(text);
}

// An unsigned decimal integer: optional "+", then digits only, no overflow.
std::optional<std::uint64_t> parse_unsigned_decimal(std::string_view text)
{
    if (text.starts_with('+'))
        text.remove_prefix(1);
    // The digit test refuses a sign, a blank or a decimal point before the conversion, and a lone
    // "+" is caught as empty. Overflow is left to text::parse_unsigned.
    if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    return text::parse_unsigned(text);
}

// ffprobe writes many numbers (durations, nb_frames, bit_rate, sample_rate) as JSON strings, so a decimal
// string counts as the number it holds.
std::optional<double> as_number(const Json* value)
{
    if (value == nullptr)
        return std::nullopt;
    if (value->is_number())
        return value->get<double>();
    if (value->is_string())
        return parse_decimal(value->get_ref<const std::string&>());
    return std::nullopt;
}

// A negative integer counts as absent, and so does a JSON number with a fraction part, even 3.0.
// Digit strings are accepted, as in as_number.
std::optional<std::uint64_t> as_unsigned(const Json* value)
{
    if (value == nullptr)
        return std::nullopt;
    if (value->is_number_unsigned())
        return value->get<std::uint64_t>();
    if (value->is_number_integer()) {
        auto number = value->get<std::int64_t>();
        return number >= 0 ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(number)) : std::nullopt;
    }
    if (value->is_string())
        return parse_unsigned_decimal(value->get_ref<const std::string&>());
    return std::nullopt;
}

// Absent becomes 0. A larger value keeps its low 32 bits and is not clamped: 4294967297 becomes 1.
std::uint32_t low_32(std::optional<std::uint64_t> value)
{
    return static_cast<std::uint32_t>(value.value_or(0));
}

std::string lowered_text(const Json* value)
{
    return text::ascii_lower(as_text(value).value_or(""));
}

std::uint32_t rounded_frame_count(double frames)
{
    double rounded = std::round(frames); // halves away from zero
    // Written as a negation so that NaN, which fails every comparison, also gives 0. Past this
    // point the value is at least 1, and the line below caps it, because converting a double that
    // does not fit the integer type is undefined.
    if (!(rounded > 0))
        return 0;
    return rounded >= 4294967295.0 ? std::numeric_limits<std::uint32_t>::max() : static_cast<std::uint32_t>(rounded);
}

// Builds one audio or subtitle track. Audio keys that a subtitle stream lacks come out as 0 or
// empty, so the same code serves both kinds. Language and title live in the stream's "tags"
// object, which may itself be missing.
MediaTrack track_from_stream(const Json* stream)
{
    const Json* tags = member(stream, "tags");
    MediaTrack track;
    track.index = low_32(as_unsigned(member(stream, "index")));
    track.codec_name = lowered_text(member(stream, "codec_name"));
    track.language = as_text(member(tags, "language")).value_or("");
    track.channels = low_32(as_unsigned(member(stream, "channels")));
    track.sample_rate = low_32(as_unsigned(member(stream, "sample_rate")));
    track.bitrate = as_unsigned(member(stream, "bit_rate")).value_or(0);
    track.title = as_text(member(tags, "title")).value_or("");
    track.sample_fmt = lowered_text(member(stream, "sample_fmt"));
    track.bits_per_sample = low_32(as_unsigned(member(stream, "bits_per_raw_sample")));
    // bits_per_raw_sample gives the real depth, for example 24 bits carried in 32-bit samples, so
    // it goes first; 0 or absent means ffprobe does not know it.
    if (track.bits_per_sample == 0)
        track.bits_per_sample = low_32(as_unsigned(member(stream, "bits_per_sample")));
    return track;
}

// A picture attached to the file (an album's cover art) is a still image beside the sound, never its video.
bool is_attached_picture(const Json& stream)
{
    return as_unsigned(member(member(&stream, "disposition"), "attached_pic")).value_or(0) != 0;
}

// Degrees of the display rotation: the display matrix in the stream's side data, else the older "rotate" tag.
double stream_rotation(const Json* stream)
{
    if (const Json* side_data = member(stream, "side_data_list"); side_data != nullptr && side_data->is_array())
        for (const auto& entry : *side_data)
            if (auto rotation = as_number(member(&entry, "rotation")))
                return *rotation;
    return as_number(member(member(stream, "tags"), "rotate")).value_or(0);
}

// A quarter turn either way shows the picture with its sides exchanged; decoders turn the frames to match.
bool turns_a_quarter(double degrees)
{
    // remainder brings the angle into -90 to 90, so 90, -90 and 270 all end at an absolute 90,
    // while 0 and 180 end at 0. The tolerance of one degree accepts a matrix that is slightly off,
    // such as 89.5; 45 is not a quarter turn.
    const double turns = std::fabs(std::remainder(degrees, 180.0));
    return std::fabs(turns - 90.0) < 1.0;
}

std::string display_path(const std::filesystem::path& path)
{
    return text::to_valid_utf8(path.native());
}

// ---- The ffmpeg banner ----

std::vector<std::string_view> blank_tokens(std::string_view line)
{
    std::vector<std::string_view> tokens;
    std::size_t i = 0;
    auto is_blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; };
    while (i < line.size()) {
        while (i < line.size() && is_blank(line[i]))
            ++i;
        std::size_t start = i;
        while (i < line.size() && !is_blank(line[i]))
            ++i;
        if (i > start)
            tokens.push_back(line.substr(start, i - start));
    }
    return tokens;
}

// "[SAR 32:27 DAR 16:9]" -> 32:27; square when the line has none.
SampleAspect banner_sample_aspect(std::string_view line);

std::optional<std::pair<std::uint32_t, std::uint32_t>> banner_size(std::string_view line)
{
    for (auto token : blank_tokens(line)) {
        auto x = token.find('x');
        if (x == std::string_view::npos)
            continue;
        auto height_text = token.substr(x + 1);
        // Drops punctuation stuck to the number: "1080," becomes "1080".
        while (!height_text.empty() && !(height_text.back() >= '0' && height_text.back() <= '9'))
            height_text.remove_suffix(1);
        auto width = parse_unsigned_decimal(token.substr(0, x));
        auto height = parse_unsigned_decimal(height_text);
        if (!width || !height || *width > std::numeric_limits<std::uint32_t>::max()
            || *height > std::numeric_limits<std::uint32_t>::max())
            continue;
        // In a line with "(avc1 / 0x31637661), yuv420p, 1920x1080" the tag splits into width 0 and
        // height 31637661 and fails the bounds, so the search goes on to 1920x1080. A tag with hex
        // letters already fails to parse as decimal.
        if (*width >= BANNER_MIN_SIDE && *width <= BANNER_MAX_WIDTH && *height >= BANNER_MIN_SIDE
            && *height <= BANNER_MAX_HEIGHT)
            return std::pair { static_cast<std::uint32_t>(*width), static_cast<std::uint32_t>(*height) };
    }
    return std::nullopt;
}

// The number before " fps" (or, when there is none, before " tbr"). Nothing when the marker's token does not
// parse: " tbr" is then not tried.
std::optional<double> banner_rate(std::string_view lowered)
{
    for (std::string_view marker : { " fps", " tbr" }) {
        auto at = lowered.find(marker);
        if (at == std::string_view::npos)
            continue;
        // The number is the last token before the marker: "1920x1080, 25 fps" gives "25". A marker
        // with nothing in front of it lets the loop try the next one.
        auto tokens = blank_tokens(lowered.substr(0, at));
        if (tokens.empty())
            continue;
        return parse_decimal(tokens.back());
    }
    return std::nullopt;
}

// "displaymatrix: rotation of -90.00 degrees" -> -90.
std::optional<double> banner_rotation(std::string_view lowered)
{
    constexpr std::string_view marker = "displaymatrix: rotation of ";
    auto at = lowered.find(marker);
    if (at == std::string_view::npos)
        return std::nullopt;
    auto tokens = blank_tokens(lowered.substr(at + marker.size()));
    if (tokens.empty())
        return std::nullopt;
    return parse_decimal(tokens.front());
}

// The line must contain "Duration:"; the caller checks this, and without it the substring start
// would be meaningless. "Duration: 00:01:30.50, start: 0.0" is cut at the comma and gives 0 * 3600
// + 1 * 60 + 30.5 = 90.5. "N/A" has no colons, does not parse and gives 0, which callers treat as
// unknown.
double banner_duration(std::string_view line)
{
    constexpr std::string_view marker = "Duration:";
    auto rest = line.substr(line.find(marker) + marker.size());
    rest = rest.substr(0, rest.find(marker));
    rest = text::trim_ascii(rest);
    rest = text::trim_ascii(rest.substr(0, rest.find(',')));
    std::vector<std::string_view> parts;
    for (std::size_t start = 0;;) {
        auto colon = rest.find(':', start);
        parts.push_back(rest.substr(start, colon == std::string_view::npos ? std::string_view::npos : colon - start));
        if (colon == std::string_view::npos)
            break;
        start = colon + 1;
    }
    if (parts.size() == 3)
        return parse_decimal(parts[0]).value_or(0) * 3600 + parse_decimal(parts[1]).value_or(0) * 60
            + parse_decimal(parts[2]).value_or(0);
    return parse_decimal(rest).value_or(0);
}

// Goes through a double so that fractions survive: 1500 ms is shown as 1.5.
std::string seconds_text(std::chrono::milliseconds timeout)
{
    return fmt::format("{}", std::chrono::duration<double>(timeout).count());
}

AppError timed_out(const std::filesystem::path& path, std::chrono::milliseconds timeout)
{
    return AppError::system(
        fmt::format("Media probe timed out after {} s: {}", seconds_text(timeout), display_path(path)));
}

// Rounded up, so that a fraction of a millisecond still left does not turn into 0. A deadline
// already passed gives 0 rather than a negative timeout.
std::chrono::milliseconds remaining(Clock::time_point deadline)
{
    return std::max(
        std::chrono::milliseconds(0), std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()));
}

using json::Required;

// Names the members that travel through JSON in both directions. sample_fmt and bits_per_sample
// are not listed, so to_json does not write them.
constexpr std::array TRACK_FIELDS = {
    JSON_FIELD(MediaTrack, index, Required::Yes),
    JSON_FIELD(MediaTrack, codec_name, Required::Yes),
    JSON_FIELD(MediaTrack, language, Required::Yes),
    JSON_FIELD(MediaTrack, channels, Required::Yes),
    JSON_FIELD(MediaTrack, sample_rate, Required::Yes),
    JSON_FIELD(MediaTrack, bitrate, Required::Yes),
    JSON_FIELD(MediaTrack, title, Required::Yes),
};

// The same for MediaInfo. sample_aspect is not in the list, so it is not written to the JSON form.
constexpr std::array INFO_FIELDS = {
    JSON_FIELD(MediaInfo, id, Required::Yes),
    JSON_FIELD(MediaInfo, file_path, Required::Yes),
    JSON_FIELD(MediaInfo, file_name, Required::Yes),
    JSON_FIELD(MediaInfo, file_size, Required::Yes),
    JSON_FIELD(MediaInfo, width, Required::Yes),
    JSON_FIELD(MediaInfo, height, Required::Yes),
    JSON_FIELD(MediaInfo, fps, Required::Yes),
    JSON_FIELD(MediaInfo, total_frames, Required::Yes),
    JSON_FIELD(MediaInfo, duration_secs, Required::Yes),
    JSON_FIELD(MediaInfo, has_audio, Required::Yes),
    JSON_FIELD(MediaInfo, codec_name, Required::Yes),
    JSON_FIELD(MediaInfo, pix_fmt, Required::Yes),
    JSON_FIELD(MediaInfo, input_format, Required::Yes),
    JSON_FIELD(MediaInfo, audio_tracks, Required::Yes),
    JSON_FIELD(MediaInfo, subtitle_tracks, Required::Yes),
    JSON_FIELD(MediaInfo, audio_bitrate, Required::Yes),
};
// Forces whoever adds or removes an entry to stop here and update the count on purpose.
static_assert(INFO_FIELDS.size() == 16);

} // namespace

Result<MediaTrack> MediaTrack::from_json(const json::Json& value)
{
    return json::read_record(value, "MediaTrack", TRACK_FIELDS, TRACK_FIELDS.size());
}

json::OrderedJson MediaTrack::to_json() const
{
    return MUST(json::write_record(*this, TRACK_FIELDS));
}

Result<MediaInfo> MediaInfo::from_json(const json::Json& value)
{
    return json::read_record(value, "MediaInfo", INFO_FIELDS, INFO_FIELDS.size());
}

// Hands a failed conversion on to the caller, where MediaTrack::to_json treats one as impossible
// through MUST.
Result<json::OrderedJson> MediaInfo::to_json() const
{
    return json::write_record(*this, INFO_FIELDS);
}

namespace {

SampleAspect banner_sample_aspect(std::string_view line)
{
    constexpr std::string_view marker = "SAR ";
    auto at = line.find(marker);
    if (at == std::string_view::npos)
        return {};
    // The ratio ends at the next blank: "SAR 32:27 DAR 16:9]" yields "32:27". The marker is in
    // capitals, so this needs the original line and not the lowered one. A ratio that does not
    // parse, such as 0:1, falls back to the default.
    auto rest = line.substr(at + marker.size());
    return parse_sample_aspect(rest.substr(0, rest.find(' '))).value_or(SampleAspect {});
}

} // namespace

// Reads "num:den" and reduces it, so that equal ratios compare equal: 64:48 has the divisor 16 and
// becomes 4:3. ffprobe writes 0:1 for an unknown ratio; a zero on either side gives nullopt, which
// also keeps the divisor from being 0.
std::optional<SampleAspect> parse_sample_aspect(std::string_view text)
{
    auto colon = text.find(':');
    if (colon == std::string_view::npos)
        return std::nullopt;
    auto num = parse_unsigned_decimal(text.substr(0, colon));
    auto den = parse_unsigned_decimal(text.substr(colon + 1));
    if (!num || !den || *num == 0 || *den == 0 || *num > std::numeric_limits<std::uint32_t>::max()
        || *den > std::numeric_limits<std::uint32_t>::max())
        return std::nullopt;
    auto divisor = std::gcd(*num, *den);
    return SampleAspect { static_cast<std::uint32_t>(*num / divisor), static_cast<std::uint32_t>(*den / divisor) };
}

// Reads a fraction or a plain number: "30000/1001" gives about 29.97 and "25" gives 25. ffprobe
// writes "0/0" for an unknown rate, which the test on the denominator turns into nullopt. The
// negated comparison also refuses NaN.
std::optional<double> parse_rational(const std::optional<std::string>& text)
{
    if (!text)
        return std::nullopt;
    auto slash = text->find('/');
    if (slash == std::string::npos)
        return parse_decimal(*text);
    auto numerator = parse_decimal(std::string_view(*text).substr(0, slash));
    auto denominator = parse_decimal(std::string_view(*text).substr(slash + 1));
    if (!numerator || !denominator || !(*denominator > 0))
        return std::nullopt;
    return *numerator / *denominator;
}

// Tries the stream's own duration, then its length in ticks, then the duration of the whole
// container, which may be longer than this stream. Values that are not above 0 count as missing.
// With duration_ts 1350000 and time_base 1/90000 the second step gives 15 seconds. A null stream
// goes straight to the container, and 0 means unknown.
double resolve_duration(const Json* stream, const Json& report)
{
    if (auto duration = as_number(member(stream, "duration")); duration && *duration > 0)
        return *duration;
    auto ticks = as_number(member(stream, "duration_ts"));
    auto time_base = parse_rational(as_text(member(stream, "time_base")));
    if (ticks && time_base && *ticks > 0 && *time_base > 0)
        return *ticks * *time_base;
    // The format's duration as a number or as a decimal string (as_number takes both).
    if (auto duration = as_number(member(member(&report, "format"), "duration")); duration && *duration > 0)
        return *duration;
    return 0;
}

// Returns the first audio stream as a pointer into streams, so the document must be kept alive
// while it is used.
const Json* find_audio_stream(const Json& streams)
{
    if (!streams.is_array())
        return nullptr;
    for (const auto& stream : streams)
        if (as_text(member(&stream, "codec_type")) == "audio")
            return &stream;
    return nullptr;
}

// Needs no file access; path and input serve the error messages and the choice between them.
// Errors returned here make probe_media fall back to the ffmpeg banner.
Result<MediaInfo> media_info_from_ffprobe_report(
    std::string_view report_text, const std::filesystem::path& path, InputFormat input)
{
    // Titles and other tags can hold bytes that are not UTF-8, which JSON text may not contain, so
    // the report is converted before it is parsed.
    auto parsed = json::parse(text::to_valid_utf8(report_text));
    if (!parsed)
        return AppError::system(fmt::format("ffprobe JSON parse error: {}", parsed.error().message()));
    const Json& report = *parsed;
    const Json* streams = member(&report, "streams");
    if (streams == nullptr || !streams->is_array())
        return AppError::system("No streams found in ffprobe output");

    MediaInfo info;
    const Json* video = nullptr;
    for (const auto& stream : *streams) {
        auto type = as_text(member(&stream, "codec_type")).value_or("");
        if (type == "audio")
            info.audio_tracks.push_back(track_from_stream(&stream));
        else if (type == "subtitle")
            info.subtitle_tracks.push_back(track_from_stream(&stream));
        else if (type == "video" && video == nullptr && !is_attached_picture(stream))
            video = &stream;
    }
    info.has_audio = !info.audio_tracks.empty();
    info.audio_bitrate = info.has_audio ? info.audio_tracks.front().bitrate : 0;

    if (video == nullptr) {
        if (info.audio_tracks.empty()) {
            if (input == InputFormat::Audio)
                return AppError::system(fmt::format("No audio or video stream found in: {}", display_path(path)));
            return AppError::system("No video stream found in ffprobe output");
        }
        // Non-null here, because audio_tracks is not empty and was filled from the same codec_type
        // test. Codec and duration then describe the sound, and the picture fields keep their
        // defaults.
        const Json* audio = find_audio_stream(*streams);
        info.codec_name = lowered_text(member(audio, "codec_name"));
        info.duration_secs = resolve_duration(audio, report);
        return info;
    }

    info.width = low_32(as_unsigned(member(video, "width")));
    info.height = low_32(as_unsigned(member(video, "height")));
    if (auto aspect = as_text(member(video, "sample_aspect_ratio")))
        info.sample_aspect = parse_sample_aspect(*aspect).value_or(SampleAspect {});
    if (turns_a_quarter(stream_rotation(video))) {
        // The reported size is that of the coded frame. A 1920x1080 recording with a rotation of
        // 90 becomes 1080x1920, and its pixel shape turns with it, 4:3 into 3:4; swapping just one
        // of the two would distort the picture.
        std::swap(info.width, info.height);
        std::swap(info.sample_aspect.num, info.sample_aspect.den);
    }
    info.codec_name = lowered_text(member(video, "codec_name"));
    info.pix_fmt = lowered_text(member(video, "pix_fmt"));
    if (info.width == 0 || info.height == 0)
        return AppError::system(fmt::format("Could not determine video resolution for: {}", display_path(path)));

    auto nb_frames = as_unsigned(member(video, "nb_frames")).value_or(0);
    auto stream_duration = as_number(member(video, "duration")).value_or(0);
    // The nominal rate comes first, then the average, then frames divided by seconds: 250 frames
    // in 10 s give 25. The last step uses the stream's own duration and not the container's, since
    // the frame count belongs to the stream.
    if (auto rate = parse_rational(as_text(member(video, "r_frame_rate"))); rate && *rate > 0)
        info.fps = *rate;
    else if (auto average = parse_rational(as_text(member(video, "avg_frame_rate"))); average && *average > 0)
        info.fps = *average;
    else if (nb_frames != 0 && stream_duration > 0)
        info.fps = static_cast<double>(nb_frames) / stream_duration;

    info.duration_secs = resolve_duration(video, report);
    // A count from the file is preferred to an estimate. Without one, duration times rate is
    // rounded: 10.01 s at 30000/1001 gives 300. This step needs fps and duration_secs, so it has
    // to come after both.
    if (nb_frames != 0)
        info.total_frames = low_32(nb_frames);
    else if (auto read_frames = as_unsigned(member(video, "nb_read_frames")).value_or(0); read_frames != 0)
        info.total_frames = low_32(read_frames);
    else if (info.fps > 0 && info.duration_secs > 0)
        info.total_frames = rounded_frame_count(info.duration_secs * info.fps);
    return info;
}

// Walks the banner line by line and gathers size, rate, duration and aspect in local variables; a
// later line with a readable value replaces an earlier one. Codec, pixel format and track lists
// are not filled in, so has_audio can be true while audio_tracks is empty.
Result<MediaInfo> media_info_from_ffmpeg_banner(
    std::string_view banner, const std::filesystem::path& path, InputFormat input)
{
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    double fps = 0;
    double duration = 0;
    SampleAspect aspect {};
    bool audio_seen = false;
    // The side data of a stream follows its "Stream" line; the rotation turns the size found there.
    bool sized_by_this_stream = false;
    for (std::size_t start = 0; start <= banner.size();) {
        auto end = banner.find('\n', start);
        auto line = banner.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        // Moving one past the end after the last line ends the loop; stopping at size() would not,
        // as the condition admits an empty last line.
        start = end == std::string_view::npos ? banner.size() + 1 : end + 1;
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        // The markers are ASCII, so lowering ASCII letters finds them as a full lower-casing would.
        auto lowered = text::ascii_lower(line);
        if (line.find("Duration:") != std::string_view::npos)
            duration = banner_duration(line);
        bool stream = line.find("Stream") != std::string_view::npos;
        // A new stream line ends the reach of the previous one, so that the rotation of an audio
        // or attached-picture stream does not turn the video size.
        if (stream)
            sized_by_this_stream = false;
        if (stream && lowered.find("video:") != std::string::npos
            && lowered.find("(attached pic)") == std::string::npos) {
            // Size and aspect are taken together from the same line. If no size is found the flag
            // stays false, and a rotation that follows has nothing to turn.
            if (auto size = banner_size(line)) {
                width = size->first;
                height = size->second;
                sized_by_this_stream = true;
                aspect = banner_sample_aspect(line);
            }
            if (auto rate = banner_rate(lowered))
                fps = *rate;
        }
        if (auto rotation = banner_rotation(lowered); rotation && sized_by_this_stream && turns_a_quarter(*rotation)) {
            std::swap(width, height);
            std::swap(aspect.num, aspect.den);
            // Cleared so that a second rotation line for the same stream does not swap the sides
            // back.
            sized_by_this_stream = false;
        }
        if (stream && lowered.find("audio:") != std::string::npos)
            audio_seen = true;
    }
    // A missing size is an error unless sound explains it: either the file was expected to be
    // audio, or an audio stream was listed. Otherwise nothing usable was found.
    if ((width == 0 || height == 0) && input != InputFormat::Audio && !audio_seen)
        return AppError::system(fmt::format("Could not determine video resolution for: {}", display_path(path)));
    MediaInfo info;
    info.width = width;
    info.height = height;
    info.fps = fps;
    info.sample_aspect = aspect;
    info.duration_secs = duration;
    // Both factors have to be known. 90.5 s at 25 fps is 2262.5 and rounds to 2263.
    info.total_frames = duration > 0 && fps > 0 ? rounded_frame_count(duration * fps) : 0;
    info.has_audio = audio_seen;
    return info;
}

namespace {

// The reason ffmpeg gives for an input it could not open: the text after "<input>: " on its own line.
std::optional<std::string> opening_failure(std::string_view banner, std::string_view file_arg)
{
    // Built from the argument as it was passed to ffmpeg, not from the path, because ffmpeg
    // repeats its argument in the message.
    const std::string prefix = std::string(file_arg) + ": ";
    for (std::size_t start = 0; start < banner.size();) {
        auto end = banner.find('\n', start);
        auto line = banner.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        start = end == std::string_view::npos ? banner.size() : end + 1;
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        if (line.starts_with(prefix) && line.size() > prefix.size())
            return std::string(line.substr(prefix.size()));
    }
    return std::nullopt;
}

} // namespace

Result<MediaInfo> probe_media(const std::filesystem::path& path, const MediaTools& tools, const ProbeOptions& options)
{
    // One deadline covers both tools. With a timeout of 30 s, an ffprobe that fails after 2 s
    // leaves ffmpeg 28 s, so the caller does not wait for two full timeouts.
    auto deadline = Clock::now() + options.timeout;
    const auto& ffmpeg = tools.ffmpeg;
    const auto& ffprobe = tools.ffprobe;
    auto name = path.filename().native();
    std::string file_name = name.empty() ? "unknown" : text::to_valid_utf8(name);

    std::error_code error;
    // status follows symbolic links, so a link to a regular file is accepted. A missing file may
    // show up in the error code or merely in the file type; the two checks below turn either into
    // an errno error.
    auto status = std::filesystem::status(path, error);
    if (error)
        return AppError::io_errno(error.value());
    if (!std::filesystem::exists(status))
        return AppError::io_errno(ENOENT);
    // Only regular files: ffprobe on a FIFO or a device never ends.
    if (!std::filesystem::is_regular_file(status))
        return AppError::io(fmt::format("not a regular file: {}", display_path(path)));
    auto file_size = std::filesystem::file_size(path, error);
    if (error)
        return AppError::io_errno(error.value());

    // Decided by the path alone and before a process is started, so an unsupported extension costs
    // no tool run.
    auto input = input_format_from_path(path);
    if (!input) {
        auto extension = path.extension().native();
        return AppError::job(fmt::format("Unsupported input format: {}",
            extension.empty() ? std::string("unknown") : text::to_valid_utf8(extension.substr(1))));
    }
    // Completes the result of either parser, so both routes deliver the same identity fields. The
    // values were gathered before the tools ran, and input is known to be set here.
    auto finish = [&](MediaInfo info) {
        info.id = platform::new_uuid_v4();
        info.file_path = path;
        info.file_name = file_name;
        info.file_size = file_size;
        info.input_format = *input;
        return info;
    };
    auto file_arg = ffmpeg_file_arg(path);

    // The ffprobe attempt.
    bool hung = false;
    // Called on the spot, so that a return inside ends the ffprobe attempt and not the whole
    // probe. A missing ffprobe, a failed run and an unusable report therefore lead to the fallback
    // alike; a timeout sets hung and does not.
    auto attempt = [&]() -> Result<MediaInfo> {
        // At "error" ffprobe says why it failed; its report is on standard output either way.
        std::vector<std::string> args { "-v", "error", "-print_format", "json", "-show_format", "-show_streams",
            file_arg };
        auto run = platform::run_to_completion(ffprobe, args, { .timeout = remaining(deadline) });
        if (!run) {
            if (platform::is_program_not_found(run.error()))
                return AppError::ffmpeg_not_found();
            return AppError::system(fmt::format("Failed to run ffprobe: {}", run.error().message()));
        }
        if (run->timed_out) {
            hung = true;
            return timed_out(path, options.timeout);
        }
        if (!run->status.success()) {
            auto text = text::to_valid_utf8(run->stderr_bytes);
            // Cut by Unicode characters rather than bytes, so the shortened text stays valid
            // UTF-8.
            return AppError::system(fmt::format("ffprobe error: {}", text::first_scalars(text, FFPROBE_ERROR_CHARS)));
        }
        return media_info_from_ffprobe_report(run->stdout_bytes, path, *input);
    }();
    if (attempt) {
        auto info = finish(attempt.take_value());
        log::info(MEDIA_PROBE_TARGET,
            "[Probe] {} -> {}x{}, fps={}, pix_fmt={}, duration={:.1f}s, frames={}, audio={} ({}), subs={}",
            display_path(path), info.width, info.height, info.fps, info.pix_fmt, info.duration_secs, info.total_frames,
            info.has_audio, info.audio_tracks.size(), info.subtitle_tracks.size());
        return info;
    }
    // A hung tool gets no second chance: the fallback would hang on the same file.
    if (hung)
        return attempt.take_error();
    log::warn(MEDIA_PROBE_TARGET, "[Probe] ffprobe failed for {}: {}. Falling back to ffmpeg -i", display_path(path),
        attempt.error().to_string());

    // The banner fallback.
    std::vector<std::string> args { "-i", file_arg, "-hide_banner" };
    // With no output file given, ffmpeg prints the description of its input to stderr and then
    // exits with a failure status. The status is therefore not checked; the parser decides from
    // the text whether the run was of use.
    auto run = platform::run_to_completion(ffmpeg, args,
        { .stdout_mode = platform::Stdio::Null, .stderr_mode = platform::Stdio::Pipe, .timeout = remaining(deadline) });
    if (!run) {
        if (platform::is_program_not_found(run.error()))
            return AppError::ffmpeg_not_found();
        return AppError::system(fmt::format("Failed to run FFmpeg probe: {}", run.error().message()));
    }
    if (run->timed_out)
        return timed_out(path, options.timeout);
    auto banner = text::to_valid_utf8(run->stderr_bytes);
    auto parsed = media_info_from_ffmpeg_banner(banner, path, *input);
    if (!parsed) {
        // The tools' own reason ("Permission denied", "Invalid data found when processing input") says more
        // than the missing resolution.
        if (auto cause = opening_failure(banner, file_arg))
            return AppError::system(fmt::format("Cannot read {}: {}", display_path(path), *cause));
        return parsed.take_error();
    }
    return finish(parsed.take_value());
}

// Returns a stored result when path, both tools, size and modification time all match, otherwise
// probes and stores. Failed probes are not stored, because TRY leaves the function first, so the
// next call tries again.
Result<MediaInfo> ProbeCache::probe(const std::filesystem::path& path, const MediaTools& tools)
{
    std::error_code error;
    // Size and time are read before the probe. If the file changes while it is being probed, the
    // stored pair no longer matches and the next call probes afresh; reading them afterwards would
    // tie the new stamp to old contents. When they cannot be read, the cache is bypassed and
    // probe_media reports the reason.
    auto size = std::filesystem::file_size(path, error);
    auto modified = error ? std::filesystem::file_time_type {} : std::filesystem::last_write_time(path, error);
    if (error)
        return probe_media(path, tools);
    // Size and time are left out of this key on purpose: an entry for a changed file is still
    // found, does not count as a hit, and is removed when the new result is stored.
    auto same = [&](const Entry& entry) {
        return entry.path == path && entry.ffmpeg == tools.ffmpeg && entry.ffprobe == tools.ffprobe;
    };
    {
        // The lock is held for the lookup and later for the update, but not while the tools run,
        // so a slow file does not block other callers. Two threads may thus probe the same file at
        // once.
        std::lock_guard lock(m_mutex);
        auto found = std::find_if(m_entries.begin(), m_entries.end(), same);
        if (found != m_entries.end() && found->size == size && found->modified == modified) {
            MediaInfo info = found->info;
            // Every call hands out its own id, also on a hit; the stored entry keeps the one from
            // its probe.
            info.id = platform::new_uuid_v4();
            return info;
        }
    }
    auto info = TRY(probe_media(path, tools));
    std::lock_guard lock(m_mutex);
    // Removes an outdated entry, or one that another thread has stored in the meantime, so that a
    // key appears at most once. Doing this before the size check avoids evicting an unrelated
    // entry when there is room after all.
    std::erase_if(m_entries, same);
    if (m_entries.size() >= PROBE_CACHE_ENTRIES)
        m_entries.pop_front();
    m_entries.push_back({ path, tools.ffmpeg, tools.ffprobe, size, modified, info });
    return info;
}

} // namespace vantrel::media
