#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "core/result.h"
#include "engine/swf/bit_reader.h"
#include "engine/swf/shape_records.h"
#include "engine/swf/swf_tags.h"

namespace vantrel::swf {

// Sprites nest at most this deep; a deeper DefineSprite becomes an UnknownTag.
inline constexpr unsigned MAX_SPRITE_NESTING = 64;

// Parses a tag stream (the body after the header fields) into typed tags, in file order, up to and including
// the End tag or the end of the data. `version` is the file's SWF version (it decides the width of a few
// fields). A tag whose payload does not parse becomes an UnknownTag with its damage noted (logged at warning
// level); only a broken stream fails: a tag whose length runs past the end of the data
// ("tag <code> at byte <n> claims <len> bytes, <m> left").
Result<TagList> parse_tags(std::span<const std::uint8_t> tags, std::uint8_t version);

// One tag payload by code, as parse_tags does it (`nesting` counts the enclosing sprites). Fails where the
// payload does not fit its record.
Result<TagBody> parse_tag_body(
    std::uint16_t code, std::span<const std::uint8_t> payload, std::uint8_t version, unsigned nesting = 0);

// SHAPE and SHAPEWITHSTYLE bodies, for tests and for glyph outlines. `shape_version` is 1..4 (fonts use 1).
Result<ShapeStyles> read_shape_styles(BitReader&, std::uint8_t shape_version);
Result<ShapeRecords> read_shape_records(BitReader&, std::uint8_t shape_version, unsigned fill_bits, unsigned line_bits);

} // namespace vantrel::swf
