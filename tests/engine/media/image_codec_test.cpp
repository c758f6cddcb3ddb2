#include <cstring>

#include <gtest/gtest.h>
#include <png.h>

#include "engine/media/image_codec.h"

using namespace vantrel;
using namespace vantrel::media;

namespace {

using Bytes = std::vector<std::uint8_t>;

std::uint32_t crc32_of(const std::uint8_t* data, std::size_t size)
{
    std::uint32_t crc = 0xFFFFFFFFU;
    for (std::size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320U & (0U - (crc & 1U)));
    }
    return ~crc;
}

void put_be32(std::uint8_t* at, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        at[i] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
}

// A PNG whose IHDR claims another size (CRC fixed up, so only the size is wrong).
Bytes png_claiming(std::uint32_t width, std::uint32_t height)
{
    Bytes png = MUST(encode_png(Bytes(4 * 4 * 4, 1), 4, 4));
    put_be32(&png[16], width);
    put_be32(&png[20], height);
    put_be32(&png[29], crc32_of(&png[12], 17));
    return png;
}

Bytes jpeg_claiming(std::uint16_t width, std::uint16_t height)
{
    Bytes jpeg = MUST(encode_jpeg(Bytes(8 * 8 * 3, 100), 8, 8, 90));
    for (std::size_t i = 2; i + 9 < jpeg.size(); ++i) {
        if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) { // SOF0: length, precision, height, width
            jpeg[i + 5] = static_cast<std::uint8_t>(height >> 8), jpeg[i + 6] = static_cast<std::uint8_t>(height);
            jpeg[i + 7] = static_cast<std::uint8_t>(width >> 8), jpeg[i + 8] = static_cast<std::uint8_t>(width);
            break;
        }
    }
    return jpeg;
}

// A little-endian TIFF whose first IFD claims another size.
Bytes tiff_claiming(std::uint32_t width, std::uint32_t height)
{
    Bytes tiff = MUST(encode_tiff(Bytes(4 * 4 * 4, 1), 4, 4));
    auto u16 = [&](std::size_t at) { return static_cast<std::uint32_t>(tiff[at] | tiff[at + 1] << 8); };
    auto u32 = [&](std::size_t at) { return u16(at) | u16(at + 2) << 16; };
    std::size_t ifd = u32(4);
    for (std::uint32_t entry = 0; entry < u16(ifd); ++entry) {
        std::size_t at = ifd + 2 + entry * 12;
        std::uint32_t tag = u16(at);
        if (tag != 256 && tag != 257)
            continue;
        std::uint32_t value = tag == 256 ? width : height;
        tiff[at + 2] = 4, tiff[at + 3] = 0; // LONG
        for (int i = 0; i < 4; ++i)
            tiff[at + 8 + i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
    return tiff;
}

Bytes png_of_format(std::uint32_t format, const Bytes& pixels, std::uint32_t width, std::uint32_t height)
{
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = width;
    image.height = height;
    image.format = format;
    png_alloc_size_t size = 1 << 16;
    Bytes out(size);
    EXPECT_TRUE(png_image_write_to_memory(&image, out.data(), &size, 0, pixels.data(), 0, nullptr)) << image.message;
    out.resize(size);
    return out;
}

} // namespace

TEST(ImageCodecFromExtension, MatchesWithoutRegardToCase)
{
    struct Case {
        const char* extension;
        std::optional<ImageCodec> codec;
    };
    const Case cases[] = {
        { "png", ImageCodec::Png },
        { "PNG", ImageCodec::Png },
        { "apng", ImageCodec::Png },
        { "jpg", ImageCodec::Jpeg },
        { "JPEG", ImageCodec::Jpeg },
        { "jfif", ImageCodec::Jpeg },
        { "tif", ImageCodec::Tiff },
        { "TiFf", ImageCodec::Tiff },
        { "gif", std::nullopt },
        { "", std::nullopt },
        { "webp", std::nullopt },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.extension);
        EXPECT_EQ(image_codec_from_extension(c.extension), c.codec);
    }
}

TEST(DecodeImage, RefusesDamagedAndOversizedData)
{
    const Bytes small_png = png_claiming(4, 4);
    const Bytes garbage { 'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e' };
    struct Case {
        const char* name;
        ImageCodec codec;
        Bytes data;
        std::string message_part;
    };
    const Case cases[] = {
        { "png garbage", ImageCodec::Png, garbage, "" },
        { "jpeg garbage", ImageCodec::Jpeg, garbage, "" },
        { "tiff garbage", ImageCodec::Tiff, garbage, "" },
        { "empty jpeg", ImageCodec::Jpeg, {}, "" },
        { "empty png", ImageCodec::Png, {}, "" },
        { "png of 20000 x 20000", ImageCodec::Png, png_claiming(20000, 20000), "exceeds the limit of 100 megapixels" },
        { "jpeg of 60000 x 60000", ImageCodec::Jpeg, jpeg_claiming(60000, 60000),
            "exceeds the limit of 100 megapixels" },
        { "tiff of 100000 x 100000", ImageCodec::Tiff, tiff_claiming(100000, 100000),
            "exceeds the limit of 100 megapixels" },
        { "truncated png", ImageCodec::Png, Bytes(small_png.begin(), small_png.begin() + 40), "" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto decoded = decode_image(c.codec, c.data);
        ASSERT_FALSE(decoded.has_value());
        EXPECT_FALSE(decoded.error().message().empty());
        EXPECT_NE(decoded.error().message().find(c.message_part), std::string::npos) << decoded.error().message();
    }
}

TEST(DecodeImage, KeepsTheChannelLayout)
{
    const Bytes grey { 0, 128, 255, 64 };
    auto decoded = decode_png(png_of_format(PNG_FORMAT_GRAY, grey, 2, 2));
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(*decoded, (DecodedImage { grey, 2, 2, 1 }));
    EXPECT_EQ(to_rgba(*decoded), (Bytes { 0, 0, 0, 255, 128, 128, 128, 255, 255, 255, 255, 255, 64, 64, 64, 255 }));

    const Bytes grey_alpha { 10, 20, 30, 40 };
    decoded = decode_png(png_of_format(PNG_FORMAT_GA, grey_alpha, 2, 1));
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded->channels, 2);
    EXPECT_EQ(to_rgba(*decoded), (Bytes { 10, 10, 10, 20, 30, 30, 30, 40 }));

    const Bytes rgb { 1, 2, 3, 4, 5, 6 };
    decoded = decode_png(png_of_format(PNG_FORMAT_RGB, rgb, 2, 1));
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(*decoded, (DecodedImage { rgb, 2, 1, 3 }));
    EXPECT_EQ(to_rgba(*decoded), (Bytes { 1, 2, 3, 255, 4, 5, 6, 255 }));
}

TEST(EncodeImage, ChecksTheBufferLength)
{
    EXPECT_FALSE(encode_png(Bytes(15), 2, 2).has_value());
    EXPECT_FALSE(encode_tiff(Bytes(17), 2, 2).has_value());
    EXPECT_FALSE(encode_jpeg(Bytes(11), 2, 2, 90).has_value());
    EXPECT_FALSE(encode_png({}, 0, 0).has_value());
    auto too_wide = encode_jpeg(Bytes(70000 * 3), 70000, 1, 90);
    ASSERT_FALSE(too_wide.has_value()); // libjpeg's own limit, reported as an error
    EXPECT_NE(too_wide.error().message().find("65500"), std::string::npos) << too_wide.error().message();
}
