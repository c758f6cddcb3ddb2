/*
 * Turns SWF bytes into basic movie facts by two routes that share the field conversions and the
 * sound-code test. The summary route reads a file, decompresses it, skims raw tag headers and
 * passes the result through swf_info_from_header. The probe route takes bytes in memory and parses
 * the tags in full, so it also counts shown frames and fails where the skim would merely stop. The
 * functions keep no state between calls.
 */
#include "engine/swf/swf_runtime.h"

#include <fmt/format.h>

#include "core/text.h"
#include "engine/swf/swf_file.h"
#include "engine/swf/tag_parser.h"
#include "platform/uuid.h"

namespace vantrel::swf {

namespace {

constexpr std::size_t SUMMARY_TAG_LIMIT = 2000;

// Sound blocks and start-sound tags don't count; only a sound definition or a stream head does.
bool is_sound_code(std::uint16_t code)
{
    return code == tag_code::DEFINE_SOUND || code == tag_code::SOUND_STREAM_HEAD
        || code == tag_code::SOUND_STREAM_HEAD2;
}

// Walks raw tag headers only; a damaged stream just ends the scan.
bool scan_for_sound(std::span<const std::uint8_t> body)
{
    // 64-bit offsets keep start + tag_length from wrapping even for a 32-bit length near its
    // maximum.
    const std::uint64_t length = body.size();
    if (length < 2)
        return false;
    std::uint64_t p = 0;
    std::size_t examined = 0;
    while (true) {
        // Little-endian: the upper 10 bits are the code, the lower 6 the length. Bytes BF 03 give
        // 0x03BF, so code 14 and length 0x3F, which means a 32-bit length follows.
        std::uint16_t header = static_cast<std::uint16_t>(body[p] | (body[p + 1] << 8));
        std::uint16_t code = header >> 6;
        std::uint64_t tag_length = header & 0x3F;
        std::uint64_t start = p + 2;
        if (tag_length == 0x3F) {
            if (p + 6 > length)
                return false;
            tag_length = static_cast<std::uint64_t>(body[p + 2]) | (static_cast<std::uint64_t>(body[p + 3]) << 8)
                | (static_cast<std::uint64_t>(body[p + 4]) << 16) | (static_cast<std::uint64_t>(body[p + 5]) << 24);
            start = p + 6;
        }
        // Tested before the payload length is checked, so a sound tag cut short still counts.
        if (is_sound_code(code))
            return true;
        std::uint64_t next = start + tag_length;
        // Keeps the two header bytes read at the top of the loop inside the body. Skipping whole
        // payloads also means tags nested in a sprite are not examined.
        if (next + 1 >= length)
            return false;
        p = next;
        if (++examined >= SUMMARY_TAG_LIMIT)
            return false;
    }
}

} // namespace

double frame_rate_from_field(std::uint16_t field)
{
    // The signed cast comes first: 0x1800 gives 24.0, 0xFF00 gives -1.0.
    return static_cast<double>(static_cast<std::int16_t>(field)) / 256.0;
}

std::uint32_t stage_side_pixels(std::int32_t min, std::int32_t max)
{
    // Unsigned subtraction wraps where signed could overflow. 0 to 11000 gives 550; 20 to 0 gives
    // 214748363, which allocatable_stage_size refuses.
    return (static_cast<std::uint32_t>(max) - static_cast<std::uint32_t>(min)) / 20;
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> allocatable_stage_size(std::uint32_t width, std::uint32_t height)
{
    if (width == 0 || height == 0 || width > MAX_STAGE_SIDE || height > MAX_STAGE_SIDE)
        return std::nullopt;
    return std::pair { width, height };
}

Result<SwfInfo> load_swf_summary(const std::filesystem::path& path)
{
    auto content = read_swf_file(path);
    if (!content)
        return AppError::swf_parse(fmt::format("Failed to read file: {}", content.error().message()));
    std::span<const std::uint8_t> bytes(*content);
    if (bytes.size() < 8)
        return AppError::swf_parse("File too small to be a valid SWF");
    auto swf = decompress_swf(bytes);
    if (!swf)
        return AppError::swf_parse(fmt::format("Failed to decompress SWF: {}", swf.error().message()));
    const auto& header = swf->header;
    SwfHeader fields;
    fields.fps = frame_rate_from_field(header.frame_rate);
    fields.width = stage_side_pixels(header.stage.x_min, header.stage.x_max);
    fields.height = stage_side_pixels(header.stage.y_min, header.stage.y_max);
    fields.frame_count = header.frame_count;
    fields.version = header.version;
    fields.has_audio = scan_for_sound(swf->tags);
    // The size passed on is that of the file as read, before decompression.
    return swf_info_from_header(fields, path, bytes.size());
}

SwfInfo swf_info_from_header(const SwfHeader& header, const std::filesystem::path& path, std::uint64_t file_size)
{
    SwfInfo info;
    info.id = platform::new_uuid_v4();
    info.file_path = path;
    info.file_name = path.has_filename() ? text::to_valid_utf8(path.filename().string()) : std::string();
    info.file_size = file_size;
    info.width = header.width;
    info.height = header.height;
    info.fps = header.fps;
    info.total_frames = header.frame_count;
    info.version = header.version;
    info.has_audio = header.has_audio;
    // 48 frames at 24 fps last 2 seconds; a zero or negative rate would give a meaningless
    // duration, hence 0.
    info.duration_secs = info.fps > 0 ? info.total_frames / info.fps : 0.0;
    return info;
}

Result<SwfHeader> probe_swf_header(std::span<const std::uint8_t> bytes)
{
    if (bytes.size() < 8)
        return AppError::swf_parse("File too small to be a valid SWF");
    // Either a signature at the start or a non-empty projector payload is enough to go on.
    if (!has_swf_signature(bytes) && projector_swf(bytes).empty())
        return AppError::swf_parse("Invalid SWF signature");
    auto swf = decompress_swf(bytes);
    if (!swf)
        return AppError::swf_parse(fmt::format("Failed to decompress SWF: {}", swf.error().message()));
    auto tags = parse_tags(swf->tags, swf->header.version);
    if (!tags)
        return AppError::swf_parse(fmt::format("Failed to parse SWF: {}", tags.error().message()));
    const auto& header = swf->header;
    SwfHeader result;
    result.data.assign(bytes.begin(), bytes.end());
    result.fps = frame_rate_from_field(header.frame_rate);
    result.width = stage_side_pixels(header.stage.x_min, header.stage.x_max);
    result.height = stage_side_pixels(header.stage.y_min, header.stage.y_max);
    result.frame_count = header.frame_count;
    result.version = header.version;
    for (const auto& tag : *tags) {
        // Goes by the stored code, not the record type, so a sound tag whose payload did not parse
        // still counts.
        result.has_audio = result.has_audio || is_sound_code(tag.code);
        result.shown_frames += tag.code == tag_code::SHOW_FRAME ? 1 : 0;
    }
    return result;
}

} // namespace vantrel::swf
