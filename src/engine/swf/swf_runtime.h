#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>

#include "core/result.h"
#include "core/swf_info.h"
#include "engine/swf/swf_types.h"

// The two cheap readers of a SWF file: the summary of a file on disk and the header probe of bytes in memory.
// Neither keeps state; both run on the caller's thread. Errors are AppError::SwfParse with the texts
// "Failed to read file: {}", "File too small to be a valid SWF", "Invalid SWF signature",
// "Failed to decompress SWF: {}" and "Failed to parse SWF: {}".
namespace vantrel::swf {

struct SwfHeader {
    Bytes data {}; // the input bytes exactly as passed in
    double fps { 0 };
    std::uint32_t width { 0 }; // (x_max - x_min) as u32 / 20; a reversed rectangle wraps to a huge value
    std::uint32_t height { 0 };
    std::uint32_t frame_count { 0 };
    std::uint32_t shown_frames { 0 }; // ShowFrame tags of the root timeline (probe_swf_header only)
    bool has_audio { false };
    std::uint8_t version { 0 };
};

// Reads the whole file, decompresses it and scans at most 2000 raw tag headers for a sound tag.
Result<SwfInfo> load_swf_summary(const std::filesystem::path&);

// The file record of a read header: a new v4 id, the file name as valid UTF-8, duration frame_count / fps (0
// without a positive rate). `header.data` is not read.
SwfInfo swf_info_from_header(const SwfHeader&, const std::filesystem::path&, std::uint64_t file_size);

// Checks the signature, decompresses and parses every tag. A projector executable's appended SWF is read
// when the bytes do not start with a signature.
Result<SwfHeader> probe_swf_header(std::span<const std::uint8_t> bytes);

// Frame rate field (8.8 fixed point, signed) to frames per second.
double frame_rate_from_field(std::uint16_t field);
// Stage side in pixels: the wrapped unsigned difference / 20.
std::uint32_t stage_side_pixels(std::int32_t min, std::int32_t max);

// The largest stage side anything may allocate for. A header value beyond it (a damaged or reversed stage
// rectangle) must be replaced before it sizes a buffer.
inline constexpr std::uint32_t MAX_STAGE_SIDE = 16384;
// The stage size when both sides are 1..MAX_STAGE_SIDE, else nullopt.
std::optional<std::pair<std::uint32_t, std::uint32_t>> allocatable_stage_size(
    std::uint32_t width, std::uint32_t height);

} // namespace vantrel::swf
