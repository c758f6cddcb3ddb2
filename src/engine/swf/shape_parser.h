#pragma once

#include <cstdint>

#include "core/result.h"
#include "engine/swf/bit_reader.h"
#include "engine/swf/swf_tags.h"

// Internal to the tag parser: readers of the shape-bearing tags.
namespace vantrel::swf {

// A SHAPE: fill and line index widths, then records.
Result<ShapeRecords> read_shape(BitReader&, std::uint8_t shape_version);
Result<DefineShapeTag> read_define_shape(BitReader&, std::uint8_t version);
Result<DefineMorphShapeTag> read_define_morph_shape(BitReader&, std::uint8_t version);

} // namespace vantrel::swf
