/*
 * Reads SWF files from disk and unpacks them into header fields and a tag stream. read_swf_file
 * looks at the first bytes, and if needed the footer, before loading the whole file.
 * decompress_swf finds the signature, at the start or through projector_swf, checks the declared
 * length, unpacks the body according to the signature and then parses the fields that open it. The
 * declared length bounds the output in each of the three cases.
 */
#include "engine/swf/swf_file.h"

#include <algorithm>
#include <array>
#include <new>

#include <fmt/format.h>
#include <lzma.h>

#include "engine/media/zlib_inflate.h"
#include "engine/swf/bit_reader.h"
#include "platform/files.h"

namespace vantrel::swf {

namespace {

constexpr std::uint32_t PROJECTOR_MAGIC = 0xFA123456;

// Does no bounds check: the caller must make sure that at + 4 bytes exist.
std::uint32_t le32(std::span<const std::uint8_t> bytes, std::size_t at)
{
    return static_cast<std::uint32_t>(bytes[at]) | (static_cast<std::uint32_t>(bytes[at + 1]) << 8)
        | (static_cast<std::uint32_t>(bytes[at + 2]) << 16) | (static_cast<std::uint32_t>(bytes[at + 3]) << 24);
}

// Owns the decoder's memory, so each return from inflate_lzma releases it. Not copyable, because
// two copies would end the same stream.
class LzmaStream {
public:
    LzmaStream() = default;
    ~LzmaStream() { lzma_end(&m_stream); }
    LzmaStream(const LzmaStream&) = delete;
    LzmaStream& operator=(const LzmaStream&) = delete;
    lzma_stream& stream() { return m_stream; }

private:
    lzma_stream m_stream = LZMA_STREAM_INIT;
};

// ZWS: 4-byte compressed length, 5 LZMA properties bytes, then raw LZMA1 data without an end marker.
Result<Bytes> inflate_lzma(std::span<const std::uint8_t> file, std::size_t body_length)
{
    // 8 bytes of file header, 4 of compressed length and 5 of properties: the data starts at 17.
    if (file.size() < 17)
        return AppError::swf_parse("invalid LZMA stream: header cut short");
    auto properties = file.subspan(12, 5);
    auto input = file.subspan(17);
    lzma_filter filters[2] {};
    filters[0].id = LZMA_FILTER_LZMA1;
    // Marks the end of the filter chain.
    filters[1].id = LZMA_VLI_UNKNOWN;
    if (lzma_properties_decode(&filters[0], nullptr, properties.data(), properties.size()) != LZMA_OK)
        return AppError::swf_parse("invalid LZMA stream: bad properties");
    // Dictionary sizes beyond the body are pointless and let a file ask for huge allocations.
    auto* options = static_cast<lzma_options_lzma*>(filters[0].options);
    // With a 1,000,000-byte body, a declared 64 MiB dictionary is cut to 1,000,000 bytes. The
    // floor of 4096 on the upper bound keeps it from falling below the lower one, which std::clamp
    // requires.
    options->dict_size = std::clamp<std::uint32_t>(
        options->dict_size, LZMA_DICT_SIZE_MIN, static_cast<std::uint32_t>(std::max<std::size_t>(body_length, 4096)));
    LzmaStream lzma;
    lzma_ret init = lzma_raw_decoder(&lzma.stream(), filters);
    // lzma_properties_decode allocated the options with malloc, as it got no allocator. They are
    // needed only until the decoder is set up, so they are freed before the result is checked.
    free(filters[0].options);
    if (init != LZMA_OK)
        return AppError::swf_parse("invalid LZMA stream: decoder refused the properties");
    Bytes output;
    try {
        output.resize(body_length);
    } catch (const std::bad_alloc&) {
        return AppError::swf_parse("invalid LZMA stream: out of memory");
    }
    auto& stream = lzma.stream();
    stream.next_in = input.data();
    stream.avail_in = input.size();
    stream.next_out = output.data();
    stream.avail_out = output.size();
    // Without an end marker, a full output buffer is the normal way out of this loop.
    while (stream.avail_out > 0) {
        lzma_ret status = lzma_code(&stream, LZMA_RUN);
        if (status == LZMA_STREAM_END)
            break;
        if (status == LZMA_BUF_ERROR)
            break; // input ran out: keep what was decoded
        if (status != LZMA_OK)
            return AppError::swf_parse(fmt::format("invalid LZMA stream: decoder error {}", static_cast<int>(status)));
        if (stream.avail_in == 0 && stream.avail_out > 0) {
            // One more call with no input lets the decoder flush; then it reports BUF_ERROR.
            continue;
        }
    }
    // avail_out is what was left unfilled: a 1000-byte body with 400 bytes left over shrinks to
    // 600.
    output.resize(output.size() - stream.avail_out);
    return output;
}

} // namespace

bool has_swf_signature(std::span<const std::uint8_t> bytes)
{
    return bytes.size() >= 3 && (bytes[0] == 'F' || bytes[0] == 'C' || bytes[0] == 'Z') && bytes[1] == 'W'
        && bytes[2] == 'S';
}

std::span<const std::uint8_t> projector_swf(std::span<const std::uint8_t> file)
{
    // Room for the 8-byte footer and the smallest SWF, a bare 8-byte file header.
    if (file.size() < 16)
        return {};
    std::size_t footer = file.size() - 8;
    if (le32(file, footer) != PROJECTOR_MAGIC)
        return {};
    std::uint64_t length = le32(file, footer + 4);
    // The SWF ends where the footer starts, so a length above the footer's offset would begin
    // before the file. In a 1000-byte file the footer is at 992, and a length of 300 selects bytes
    // 692 to 991.
    if (length < 8 || length > footer)
        return {};
    auto swf = file.subspan(footer - length, length);
    return has_swf_signature(swf) ? swf : std::span<const std::uint8_t> {};
}

Result<Bytes> read_swf_file(const std::filesystem::path& path)
{
    auto file = TRY(platform::RegularFile::open(path));
    if (file.size() > MAX_SWF_FILE_BYTES)
        return AppError::io(platform::file_too_large_text(file.size(), MAX_SWF_FILE_BYTES));
    std::array<std::uint8_t, 8> head {};
    auto head_count = TRY(file.read_at(0, head));
    bool projector = false;
    // A signature at the start wins; the footer is looked at only without one. Just the magic is
    // tested here, and the length beside it is left to projector_swf.
    if (!has_swf_signature({ head.data(), head_count }) && file.size() >= 16) {
        std::array<std::uint8_t, 8> footer {};
        if (TRY(file.read_at(file.size() - 8, footer)) == footer.size())
            projector = le32(footer, 0) == PROJECTOR_MAGIC;
    }
    if (!has_swf_signature({ head.data(), head_count }) && !projector)
        return Bytes(head.begin(), head.begin() + static_cast<std::ptrdiff_t>(head_count));
    Bytes bytes;
    try {
        bytes.resize(static_cast<std::size_t>(file.size()));
    } catch (const std::bad_alloc&) {
        return AppError::io("out of memory");
    }
    // Shrinks the buffer to the count actually read, so a short read leaves no zero bytes at the
    // end.
    bytes.resize(TRY(file.read_at(0, bytes)));
    return bytes;
}

Result<DecompressedSwf> decompress_swf(std::span<const std::uint8_t> file)
{
    if (!has_swf_signature(file)) {
        // From here on, offsets count from the start of the appended SWF, not of the executable.
        file = projector_swf(file);
        if (file.empty())
            return AppError::swf_parse("Invalid SWF signature");
    }
    if (file.size() < 8)
        return AppError::swf_parse("file header cut short");
    SwfFileHeader header;
    header.compression = file[0] == 'F' ? SwfCompression::None
        : file[0] == 'C'                ? SwfCompression::Zlib
                                        : SwfCompression::Lzma;
    header.version = file[3];
    header.declared_length = le32(file, 4);
    // Lengths are checked in 64 bits; the declared length counts the 8-byte file header.
    std::uint64_t declared_body = header.declared_length >= 8 ? header.declared_length - 8u : 0;
    // Checked before unpacking, since inflate_lzma allocates the full declared size up front. A
    // declared length of 1008 means a body of 1000; one below 8 means an empty body, which then
    // fails as a short header.
    if (declared_body > MAX_SWF_BODY_BYTES)
        return AppError::swf_parse(fmt::format(
            "declared length {} exceeds the limit of {} bytes", header.declared_length, MAX_SWF_BODY_BYTES));

    Bytes body;
    switch (header.compression) {
    case SwfCompression::None: {
        auto stored = file.subspan(8);
        // A file shorter than declared keeps what it has, and bytes past the declared length are
        // dropped.
        body.assign(stored.begin(), stored.begin() + std::min<std::uint64_t>(stored.size(), declared_body));
        break;
    }
    case SwfCompression::Zlib: {
        auto inflated = TRY(media::inflate_zlib(file.subspan(8), declared_body));
        body = std::move(inflated.bytes);
        break;
    }
    case SwfCompression::Lzma:
        body = TRY(inflate_lzma(file, declared_body));
        break;
    }

    // Each read runs only if the one before succeeded and otherwise carries its error along, so
    // testing count covers all three.
    BitReader reader(body);
    auto stage = reader.read_rect();
    auto rate = stage ? reader.read_u16() : Result<std::uint16_t>(stage.error());
    auto count = rate ? reader.read_u16() : Result<std::uint16_t>(rate.error());
    if (!count)
        return AppError::swf_parse("header cut short");
    header.stage = stage.value();
    header.frame_rate = rate.value();
    header.frame_count = count.value();
    DecompressedSwf result;
    result.header = header;
    // The stage rectangle varies in size, so the reader's position tells where the tags start. The
    // fields are copied out before this, as the reader works on the body being cut.
    body.erase(body.begin(), body.begin() + static_cast<std::ptrdiff_t>(reader.position()));
    result.tags = std::move(body);
    return result;
}

} // namespace vantrel::swf
