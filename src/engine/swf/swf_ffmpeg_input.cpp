/*
 * Rewrites a SWF as an uncompressed one and counts its video streams. uncompressed_swf_file
 * decompresses the input, packs a fresh header and appends the tag bytes unchanged;
 * swf_video_source passes that result through decompress_swf again to parse its tags, then hands
 * on the rewritten bytes with the count.
 */
#include "engine/swf/swf_ffmpeg_input.h"

#include <algorithm>
#include <bit>
#include <memory>
#include <set>

#include "engine/swf/swf_file.h"
#include "engine/swf/tag_parser.h"

namespace vantrel::swf {

namespace {

// Packs bits most significant first. A byte is appended only when a bit needs it, so the unused
// low bits of the last one stay zero and whole bytes pushed afterwards start aligned.
class BitWriter {
public:
    explicit BitWriter(Bytes& out)
        : m_out(out)
    {
    }
    void write(std::uint32_t value, unsigned bits)
    {
        for (unsigned i = bits; i-- > 0;) {
            if (m_used == 0)
                m_out.push_back(0);
            if ((value >> i) & 1)
                m_out.back() |= static_cast<std::uint8_t>(0x80 >> m_used);
            m_used = (m_used + 1) % 8;
        }
    }

private:
    Bytes& m_out;
    unsigned m_used { 0 };
};

// Two's complement width including the sign bit: 11000 needs 14 bits and gives 15, while -1
// inverts to 0 and gives 1.
unsigned signed_bits(std::int32_t value)
{
    const auto magnitude = static_cast<std::uint32_t>(value < 0 ? ~value : value);
    return static_cast<unsigned>(std::bit_width(magnitude)) + 1;
}

void write_rect(Bytes& out, const Rect& rect)
{
    // The four sides share one width, that of the widest value.
    unsigned bits = 1;
    for (const auto value : { rect.x_min, rect.x_max, rect.y_min, rect.y_max })
        bits = std::max(bits, signed_bits(value));
    BitWriter writer(out);
    writer.write(bits, 5);
    for (const auto value : { rect.x_min, rect.x_max, rect.y_min, rect.y_max })
        writer.write(static_cast<std::uint32_t>(value) & (bits >= 32 ? ~0u : (1u << bits) - 1), bits);
}

void put_u16(Bytes& out, std::uint16_t value)
{
    out.push_back(static_cast<std::uint8_t>(value));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
}

} // namespace

Result<Bytes> uncompressed_swf_file(std::span<const std::uint8_t> file)
{
    auto swf = TRY(decompress_swf(file));
    // The last four bytes hold the place of the length, which is known only once the tags are
    // appended.
    Bytes out = { 'F', 'W', 'S', swf.header.version, 0, 0, 0, 0 };
    out.reserve(32 + swf.tags.size());
    write_rect(out, swf.header.stage);
    put_u16(out, swf.header.frame_rate);
    put_u16(out, swf.header.frame_count);
    out.insert(out.end(), swf.tags.begin(), swf.tags.end());
    // The body is capped far below 4 GiB, so the length fits.
    const auto length = static_cast<std::uint32_t>(out.size());
    for (int i = 0; i < 4; ++i)
        out[4 + i] = static_cast<std::uint8_t>(length >> (8 * i));
    return out;
}

Result<media::SwfVideoSource> swf_video_source(std::span<const std::uint8_t> file)
{
    auto uncompressed = TRY(uncompressed_swf_file(file));
    const auto swf = TRY(decompress_swf(uncompressed));
    const auto tags = TRY(parse_tags(swf.tags, swf.header.version));
    // A set, so a repeated id counts once.
    std::set<std::uint16_t> ids;
    for (const auto& tag : tags) {
        if (const auto* stream = tag.as<DefineVideoStreamTag>())
            ids.insert(stream->id);
    }
    return media::SwfVideoSource { std::make_shared<const Bytes>(std::move(uncompressed)), ids.size() };
}

} // namespace vantrel::swf
