#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "core/rgba_image.h"

// In-memory image decoding (PNG, JPEG, TIFF) and encoding (PNG, JPEG, TIFF) through libpng, libjpeg-turbo and
// libtiff. Pixels are 8-bit RGBA, rows top to bottom without padding, straight alpha. Plain functions without
// shared state; any thread may call them.
namespace vantrel::media {

enum class ImageFormat : std::uint8_t { Png, Jpeg, Tiff };

// Decoded images larger than this (width × height × 4) are refused before any pixel buffer is allocated.
inline constexpr std::uint64_t MAX_DECODED_IMAGE_BYTES = 512ull * 1024 * 1024;

// The format named by the leading bytes: 89 50 4E 47 0D 0A 1A 0A (PNG), FF D8 FF (JPEG),
// 4D 4D 00 2A or 49 49 2A 00 (TIFF); nullopt for anything else or too few bytes.
std::optional<ImageFormat> sniff_image_format(std::span<const std::uint8_t>);

// Decodes one image whose format is sniffed from its leading bytes. Grey fills R, G and B; an image without
// alpha gets A = 255; wider samples are reduced to 8 bits. Fails (AppError::Other) for an unknown format, a
// decoding error or an image above MAX_DECODED_IMAGE_BYTES.
Result<RgbaImage> decode_image(std::span<const std::uint8_t>);
// Decodes data as the given format, whatever its leading bytes say (watermark files go by their extension).
Result<RgbaImage> decode_image(ImageFormat, std::span<const std::uint8_t>);

// The format a file name's extension selects, compared without regard to case: png and apng, jpg, jpeg and
// jfif, tif and tiff; nullopt for any other.
std::optional<ImageFormat> image_format_from_extension(std::string_view extension);

// Encodes a non-empty image. PNG keeps alpha; JPEG drops it, quality 1 to 100.
Result<std::vector<std::uint8_t>> encode_png(const RgbaImage&);
Result<std::vector<std::uint8_t>> encode_jpeg(const RgbaImage&, int quality);
// TIFF: 8-bit RGBA with unassociated alpha, uncompressed strips (libtiff's defaults).
Result<std::vector<std::uint8_t>> encode_tiff(const RgbaImage&);

} // namespace vantrel::media
