#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>

#include "core/result.h"
#include "engine/swf/swf_types.h"

namespace vantrel::swf {

enum class SwfCompression : std::uint8_t { None, Zlib, Lzma }; // signatures FWS, CWS, ZWS

// The fields of a SWF file header and the header that opens the (decompressed) body.
struct SwfFileHeader {
    SwfCompression compression { SwfCompression::None };
    std::uint8_t version { 0 };
    std::uint32_t declared_length { 0 }; // the file's length field: 8-byte file header + uncompressed body
    Rect stage {}; // twips
    std::uint16_t frame_rate { 0 }; // 8.8 fixed point as stored
    std::uint16_t frame_count { 0 };
    bool operator==(const SwfFileHeader&) const = default;
};

// A decompressed SWF: its header and the tag stream that follows the header fields.
struct DecompressedSwf {
    SwfFileHeader header;
    Bytes tags {}; // from the first tag header to the end of the body
};

// The most a body may decompress to, whatever the file declares.
inline constexpr std::size_t MAX_SWF_BODY_BYTES = 512u * 1024 * 1024;

// The largest file read as a SWF: the largest body and room for the projector executable it may be appended to.
inline constexpr std::uint64_t MAX_SWF_FILE_BYTES = MAX_SWF_BODY_BYTES + 64ull * 1024 * 1024;

// Reads a SWF file for the readers: only a regular file (platform::RegularFile's refusals) of at most
// MAX_SWF_FILE_BYTES. Its first bytes are read first: a file that is neither a SWF nor a projector gives
// only those (at most 8), so its readers fail on the signature without reading the rest. AppError::Io.
Result<Bytes> read_swf_file(const std::filesystem::path&);

// True when the bytes start with FWS, CWS or ZWS.
bool has_swf_signature(std::span<const std::uint8_t>);

// The SWF appended to a projector executable: its footer (the last 8 bytes) holds the magic 0xFA123456 and
// the SWF's length, both little-endian u32. Empty when the footer is absent or does not point at a SWF.
std::span<const std::uint8_t> projector_swf(std::span<const std::uint8_t> file);

// Decompresses a SWF file (FWS, CWS or ZWS; a projector's appended SWF when the file does not start with a
// signature) and reads its header fields. The body is capped at the declared length and at
// MAX_SWF_BODY_BYTES. Fails with AppError::SwfParse: "Invalid SWF signature", "declared length ... exceeds
// ...", "invalid zlib stream: ...", "invalid LZMA stream: ...", or a short header.
Result<DecompressedSwf> decompress_swf(std::span<const std::uint8_t> file);

} // namespace vantrel::swf
