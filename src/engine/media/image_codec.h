#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/result.h"

// PNG, JPEG and TIFF decoding and encoding over libpng, libjpeg-turbo and libtiff. Decoding checks the declared
// size against MAX_DECODED_PIXELS before allocating. Thread-safe: no state is shared between calls. Failures are
// AppError::Other carrying the codec's own error text.
namespace vantrel::media {

enum class ImageCodec : std::uint8_t { Png, Jpeg, Tiff };

// Images above this many pixels are refused before their pixels are allocated (400 MB as RGBA).
inline constexpr std::uint64_t MAX_DECODED_PIXELS = 100'000'000;

// 8-bit samples, rows top to bottom without padding, `channels` per pixel: 1 grey, 2 grey + alpha, 3 RGB, 4 RGBA
// (straight alpha).
struct DecodedImage {
    std::vector<std::uint8_t> pixels;
    std::uint32_t width { 0 };
    std::uint32_t height { 0 };
    std::uint8_t channels { 4 };

    bool has_alpha() const { return channels == 2 || channels == 4; }
    bool operator==(const DecodedImage&) const = default;
};

// The codec a file name's extension selects, compared without regard to case: png/apng, jpg/jpeg/jfif, tif/tiff.
std::optional<ImageCodec> image_codec_from_extension(std::string_view extension);

Result<DecodedImage> decode_image(ImageCodec, std::span<const std::uint8_t> data);
Result<DecodedImage> decode_png(std::span<const std::uint8_t> data);
Result<DecodedImage> decode_jpeg(std::span<const std::uint8_t> data);
Result<DecodedImage> decode_tiff(std::span<const std::uint8_t> data);

// Any channel layout to 8-bit RGBA; a source without alpha becomes opaque.
std::vector<std::uint8_t> to_rgba(const DecodedImage&);

// Encoders take exactly width × height × channels bytes (checked) and give the file's bytes.
// PNG and TIFF: 8-bit RGBA with the codec's default settings.
Result<std::vector<std::uint8_t>> encode_png(
    std::span<const std::uint8_t> rgba, std::uint32_t width, std::uint32_t height);
Result<std::vector<std::uint8_t>> encode_tiff(
    std::span<const std::uint8_t> rgba, std::uint32_t width, std::uint32_t height);
// Baseline JPEG of 8-bit RGB at quality 1-100.
Result<std::vector<std::uint8_t>> encode_jpeg(
    std::span<const std::uint8_t> rgb, std::uint32_t width, std::uint32_t height, int quality);

} // namespace vantrel::media
