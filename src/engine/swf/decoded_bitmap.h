#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "core/result.h"
#include "core/rgba_image.h"
#include "engine/swf/swf_tags.h"
#include "engine/swf/swf_types.h"

// Decoding of the SWF bitmap tags into 8-bit RGBA with straight alpha, rows from the top. Plain functions that
// run on the caller's thread; an undecodable bitmap is absent, and the AppError::Render says why.
namespace vantrel::swf {

// DefineBits, DefineBitsJPEG2/3/4. `jpeg_data` is the tag's image payload as stored (JPEG, PNG; GIF is not
// decoded); `alpha_data` the zlib alpha plane of JPEG3/4 (empty otherwise); `jpeg_tables` the file's
// JPEGTables payload, merged in front of JPEG data (DefineBits relies on it). Stray end/start-of-image
// markers before the image (the FF D9 FF D8 that older writers emit) are removed. An alpha plane that is short
// or does not inflate is ignored (the bitmap stays opaque); colours are kept as decoded.
Result<RgbaImage> decode_swf_bitmap(std::span<const std::uint8_t> jpeg_data, std::span<const std::uint8_t> alpha_data,
    std::span<const std::uint8_t> jpeg_tables = {});

// DefineBitsLossless (version 1) and DefineBitsLossless2 (version 2). The result has the declared size;
// pixels the data does not reach stay transparent black. Version 2 colours are stored premultiplied and are
// returned straight. Fails for a version 1 tag whose data inflates to nothing and for a bitmap above the image
// codecs' size limit.
Result<RgbaImage> decode_lossless_bitmap(std::uint8_t version, LosslessFormat format, std::uint8_t color_table_size,
    std::uint16_t width, std::uint16_t height, std::span<const std::uint8_t> data);

// The JPEG stream handed to the codec: `tables` segments first, then the image's, with every SOI and EOI
// marker before the scan dropped and one SOI in front. Data that is not JPEG is returned unchanged.
Bytes normalize_jpeg(std::span<const std::uint8_t> data, std::span<const std::uint8_t> tables);

} // namespace vantrel::swf
