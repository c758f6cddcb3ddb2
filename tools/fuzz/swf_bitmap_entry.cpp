/*
 * Parses raw bytes as a bitmap tag, decodes the image by the JPEG or the lossless path according
 * to the parsed type, and builds a quad for it. A failed parse or decode ends the run without a
 * quad.
 */
#include "fuzz_entries.h"

#include <array>
#include <variant>

#include "engine/swf/decoded_bitmap.h"
#include "engine/swf/tag_parser.h"
#include "engine/swf/tessellator.h"

namespace vantrel::fuzz {

namespace {

// The bitmap tags an input's kind byte picks from.
constexpr std::array<std::uint16_t, 6> BITMAP_TAGS
    = { swf::tag_code::DEFINE_BITS, swf::tag_code::DEFINE_BITS_JPEG2, swf::tag_code::DEFINE_BITS_JPEG3,
          swf::tag_code::DEFINE_BITS_JPEG4, swf::tag_code::DEFINE_BITS_LOSSLESS, swf::tag_code::DEFINE_BITS_LOSSLESS2 };

void place(const Result<RgbaImage>& bitmap)
{
    if (bitmap)
        (void)swf::bitmap_quad_mesh(*bitmap, swf::Matrix::identity());
}

} // namespace

void swf_bitmap_input(std::span<const std::uint8_t> data)
{
    FuzzBytes input(data);
    // Any byte picks a tag, since it wraps at six: 10 gives entry 4, DEFINE_BITS_LOSSLESS.
    const std::uint16_t code = BITMAP_TAGS[input.u8() % BITMAP_TAGS.size()];
    // A length beyond the input takes all that is left, and the tag payload is then empty.
    const auto jpeg_tables = input.take(input.u16());
    auto body = swf::parse_tag_body(code, input.rest(), 10);
    if (!body)
        return;
    if (const auto* jpeg = std::get_if<swf::DefineBitsJpegTag>(&*body))
        place(swf::decode_swf_bitmap(jpeg->data, jpeg->alpha_data, jpeg_tables));
    else if (const auto* lossless = std::get_if<swf::DefineBitsLosslessTag>(&*body))
        place(swf::decode_lossless_bitmap(lossless->version, lossless->format, lossless->color_table_size,
            lossless->width, lossless->height, lossless->data));
}

} // namespace vantrel::fuzz
