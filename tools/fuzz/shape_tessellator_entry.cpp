/*
 * Turns raw bytes into a shape tag and a placement, parses the tag and tessellates its outline.
 * Input that does not parse ends the run early, and the meshes are thrown away, since only the
 * work of making them matters.
 */
#include "fuzz_entries.h"

#include <array>
#include <variant>

#include "engine/swf/tag_parser.h"
#include "engine/swf/tessellator.h"

namespace vantrel::fuzz {

namespace {

// The shape tags an input's kind byte picks from.
constexpr std::array<std::uint16_t, 6> SHAPE_TAGS
    = { swf::tag_code::DEFINE_SHAPE, swf::tag_code::DEFINE_SHAPE2, swf::tag_code::DEFINE_SHAPE3,
          swf::tag_code::DEFINE_SHAPE4, swf::tag_code::DEFINE_MORPH_SHAPE, swf::tag_code::DEFINE_MORPH_SHAPE2 };

void tessellate(const swf::ShapeOutline& outline, const swf::Matrix& placement)
{
    // Called on its own, so the path builder runs even when tessellate_shape gives no mesh.
    auto path = swf::build_shape_path(outline.records);
    (void)path;
    if (auto mesh = swf::tessellate_shape(outline, placement))
        (void)swf::to_draw_item(std::move(*mesh), swf::shape_fill_color(outline.fill_styles));
}

swf::FillRule fill_rule(bool non_zero)
{
    return non_zero ? swf::FillRule::NonZero : swf::FillRule::EvenOdd;
}

} // namespace

void shape_tessellator_input(std::span<const std::uint8_t> data)
{
    FuzzBytes input(data);
    // The modulo makes every byte valid: 8 % 6 picks entry 2, DEFINE_SHAPE3.
    const std::uint16_t code = SHAPE_TAGS[input.u8() % SHAPE_TAGS.size()];
    swf::Matrix placement;
    // shape_seed in fuzz_seeds.cpp writes the fields in this order.
    for (auto* field : { &placement.a, &placement.b, &placement.c, &placement.d, &placement.tx, &placement.ty })
        *field = input.i32();
    auto body = swf::parse_tag_body(code, input.rest(), 10);
    if (!body)
        return;
    if (const auto* shape = std::get_if<swf::DefineShapeTag>(&*body)) {
        tessellate(
            { shape->id, shape->records, shape->styles.fill_styles, fill_rule(shape->non_zero_winding()) }, placement);
    } else if (const auto* morph = std::get_if<swf::DefineMorphShapeTag>(&*body)) {
        // Both ends of the morph are separate outlines with their own records and fills.
        tessellate({ morph->id, morph->start_records, morph->start_styles.fill_styles }, placement);
        tessellate({ morph->id, morph->end_records, morph->end_styles.fill_styles }, placement);
    }
}

} // namespace vantrel::fuzz
