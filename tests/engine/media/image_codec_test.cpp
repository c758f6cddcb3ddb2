/*
 * Checks the image codec by round trips through its own encoders, by decoding files that ffmpeg
 * wrote, and by feeding it damaged or lying headers. Pixels are handled as RGBA, four bytes each
 * with straight alpha, whatever the file format stored. Refusals matter as much as pictures: an
 * image whose header claims a huge size must fail for that reason, so those tests look for a word
 * in the error and not just for a failure. The helper functions patch real encoder output, so
 * everything except the claimed size stays valid.
 */
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <zlib.h>

#include <gtest/gtest.h>

#include "engine/media/image_codec.h"
#include "support/media_tools.h"
#include "support/temp_home.h"
#include "support/test_images.h"

namespace vantrel::media {
namespace {

using test::image_of;

using Bytes = std::vector<std::uint8_t>;

// Gives neighbouring pixels different values, so swapped channels, rows or columns show up. The
// pixel at x = 8, y = 4 is 128, 128, 77, 191. Up to 16 x 8 pixels no channel wraps, and alpha goes
// no lower than 255 - 15 * 8 = 135.
Bytes gradient(std::uint32_t width, std::uint32_t height)
{
    Bytes pixels;
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x)
            pixels.insert(pixels.end(),
                { static_cast<std::uint8_t>(x * 16), static_cast<std::uint8_t>(y * 32), 77,
                    static_cast<std::uint8_t>(255 - x * 8) });
    return pixels;
}

TEST(SniffImageFormat, LeadingBytes)
{
    struct Case {
        const char* name;
        Bytes bytes;
        std::optional<ImageFormat> expected;
    };
    // Four of the eight PNG signature bytes are not enough, while JPEG and TIFF are known from
    // four bytes. TIFF stores the number 42 in its own byte order, hence 00 2A after "MM" and 2A
    // 00 after "II".
    const Case cases[] = {
        { "PNG", { 0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0 }, ImageFormat::Png },
        { "PNG cut inside its signature", { 0x89, 0x50, 0x4E, 0x47 }, std::nullopt },
        { "JPEG", { 0xFF, 0xD8, 0xFF, 0xE0 }, ImageFormat::Jpeg },
        { "TIFF big-endian", { 0x4D, 0x4D, 0x00, 0x2A }, ImageFormat::Tiff },
        { "TIFF little-endian", { 0x49, 0x49, 0x2A, 0x00 }, ImageFormat::Tiff },
        { "GIF", { 'G', 'I', 'F', '8', '9', 'a' }, std::nullopt },
        { "empty", {}, std::nullopt },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(sniff_image_format(c.bytes), c.expected);
    }
}

// PNG is lossless, so the size and all channels, alpha included, must come back equal.
TEST(ImageCodec, PngRoundTripKeepsEveryByte)
{
    auto pixels = gradient(9, 5);
    auto png = encode_png(image_of(9, 5, pixels));
    ASSERT_TRUE(png) << png.error().message();
    auto decoded = decode_image(*png);
    ASSERT_TRUE(decoded) << decoded.error().message();
    EXPECT_EQ(*decoded, image_of(9, 5, pixels));
}

TEST(ImageCodec, JpegRoundTripIsCloseAndOpaque)
{
    Bytes pixels;
    // JPEG has no alpha, so the 10 must be dropped and read back as 255. The colours must not be
    // scaled by it either: premultiplied, the red of 200 would become about 8. A flat colour keeps
    // the compression loss within the tolerance of 4.
    for (int i = 0; i < 16 * 16; ++i)
        pixels.insert(pixels.end(), { 200, 40, 90, 10 });
    auto jpeg = encode_jpeg(image_of(16, 16, pixels), 95);
    ASSERT_TRUE(jpeg);
    auto decoded = decode_image(*jpeg);
    ASSERT_TRUE(decoded);
    ASSERT_EQ(decoded->byte_count(), pixels.size());
    for (std::size_t i = 0; i < pixels.size(); i += 4) {
        EXPECT_NEAR(decoded->bytes()[i], 200, 4);
        EXPECT_NEAR(decoded->bytes()[i + 1], 40, 4);
        EXPECT_NEAR(decoded->bytes()[i + 2], 90, 4);
        EXPECT_EQ(decoded->bytes()[i + 3], 255);
    }
}

TEST(ImageCodec, RefusesWrongInput)
{
    EXPECT_FALSE(encode_png(RgbaImage {}));
    EXPECT_FALSE(encode_jpeg(image_of(0, 4, {}), 90));
    EXPECT_FALSE(decode_image(Bytes { 'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0 }));
    auto jpeg = encode_jpeg(image_of(8, 8, Bytes(8 * 8 * 4, 128)), 90).value();
    jpeg.resize(jpeg.size() / 3);
    // Twenty bytes keep the leading marker, so the data still goes to the JPEG decoder, but they
    // end before any picture data.
    EXPECT_FALSE(decode_image(Bytes(jpeg.begin(), jpeg.begin() + 20)));

    // A PNG whose header declares 30000 x 30000 pixels is refused before anything is allocated.
    auto png = encode_png(image_of(1, 1, Bytes(4, 0))).value();
    // Writes big-endian, as PNG stores its numbers: 30000 is 0x7530 and becomes 00 00 75 30.
    auto put32 = [&](std::size_t at, std::uint32_t value) {
        for (int i = 0; i < 4; ++i)
            png[at + i] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
    };
    // The width sits after the signature (8 bytes), the chunk length (4) and the chunk type (4),
    // so at 16; the height follows at 20.
    put32(16, 30000);
    put32(20, 30000);
    // The header chunk's checksum covers its type and 13 data bytes, 17 bytes from offset 12.
    // Without a new one the decoder could refuse the file for the checksum, and the size limit
    // would go untested.
    put32(29, static_cast<std::uint32_t>(crc32(0, png.data() + 12, 17)));
    auto huge = decode_image(png);
    ASSERT_FALSE(huge);
    EXPECT_NE(huge.error().message().find("exceeds"), std::string::npos) << huge.error().message();
}

// Images written by ffmpeg in forms our own encoder never makes: TIFF, 16-bit and grey PNG, grey JPEG.
TEST(ImageCodec, DecodesFfmpegImages)
{
    test::TempDir dir;
    struct Case {
        const char* name;
        const char* file;
        const char* pix_fmt;
        int tolerance;
    };
    // The colour is 0x80, so 128 in each channel. The tolerance is widened by one in the checks,
    // which allows 1 for TIFF and 7 for the lossy JPEG.
    const Case cases[] = {
        { "TIFF", "a.tiff", "rgb24", 0 },
        { "TIFF with alpha", "b.tiff", "rgba", 0 },
        { "16-bit PNG", "c.png", "rgb48be", 1 },
        { "grey PNG", "d.png", "gray", 1 },
        { "grey JPEG", "e.jpg", "gray", 6 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto path = dir.path() / c.file;
        test::run_ffmpeg({ "-y", "-f", "lavfi", "-i", "color=c=0x808080:size=12x6", "-frames:v", "1", "-pix_fmt",
            c.pix_fmt, path.string() });
        ASSERT_TRUE(std::filesystem::exists(path)) << "ffmpeg could not write " << c.file;
        std::ifstream in(path, std::ios::binary);
        // The extra parentheses keep this from being parsed as a function declaration.
        Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        auto decoded = decode_image(bytes);
        ASSERT_TRUE(decoded) << decoded.error().message();
        EXPECT_EQ(decoded->width(), 12u);
        EXPECT_EQ(decoded->height(), 6u);
        // Grey and 16-bit sources must also arrive as four 8-bit channels, and as opaque ones.
        for (std::size_t i = 0; i < decoded->byte_count(); i += 4) {
            EXPECT_NEAR(decoded->bytes()[i], 128, c.tolerance + 1);
            EXPECT_NEAR(decoded->bytes()[i + 1], 128, c.tolerance + 1);
            EXPECT_EQ(decoded->bytes()[i + 3], 255);
        }
    }
}

// A JPEG whose SOF0 claims another size.
Bytes jpeg_claiming(std::uint16_t width, std::uint16_t height)
{
    Bytes jpeg = encode_jpeg(image_of(8, 8, Bytes(8 * 8 * 4, 100)), 90).value();
    // Starts behind the two-byte start marker. The bound keeps i + 8, the last byte written,
    // inside the data.
    for (std::size_t i = 2; i + 9 < jpeg.size(); ++i) {
        if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) { // length, precision, height, width
            // The high byte comes first: 60000 is 0xEA60, stored as EA 60. The compressed data
            // still describes 8 x 8 pixels.
            jpeg[i + 5] = static_cast<std::uint8_t>(height >> 8), jpeg[i + 6] = static_cast<std::uint8_t>(height);
            jpeg[i + 7] = static_cast<std::uint8_t>(width >> 8), jpeg[i + 8] = static_cast<std::uint8_t>(width);
            break;
        }
    }
    return jpeg;
}

// A little-endian TIFF whose first directory claims another size.
Bytes tiff_claiming(std::uint32_t width, std::uint32_t height)
{
    Bytes tiff = encode_tiff(image_of(4, 4, Bytes(4 * 4 * 4, 1))).value();
    auto u16 = [&](std::size_t at) { return static_cast<std::uint32_t>(tiff[at] | tiff[at + 1] << 8); };
    auto u32 = [&](std::size_t at) { return u16(at) | u16(at + 2) << 16; };
    // Bytes 4 to 7 of the TIFF header hold the offset of the first directory.
    const std::size_t directory = u32(4);
    for (std::uint32_t entry = 0; entry < u16(directory); ++entry) {
        // A two-byte entry count comes first, then entries of 12 bytes each, so the second one
        // starts at directory + 14.
        const std::size_t at = directory + 2 + entry * 12;
        const std::uint32_t tag = u16(at);
        // In TIFF, tag 256 is the width and tag 257 the height.
        if (tag != 256 && tag != 257)
            continue;
        const std::uint32_t value = tag == 256 ? width : height;
        // The type is forced to LONG because a SHORT ends at 65535 and could not hold 100000.
        tiff[at + 2] = 4, tiff[at + 3] = 0; // LONG
        // A single LONG fits into the entry's own value field at offset 8, least significant byte
        // first: 100000 is 0x186A0, stored as A0 86 01 00.
        for (int i = 0; i < 4; ++i)
            tiff[at + 8 + i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
    return tiff;
}

// Extensions are given without their dot. Unknown ones and the empty one give no format rather
// than a default.
TEST(ImageFormatFromExtension, MatchesWithoutRegardToCase)
{
    struct Case {
        const char* extension;
        std::optional<ImageFormat> format;
    };
    const Case cases[] = {
        { "png", ImageFormat::Png },
        { "PNG", ImageFormat::Png },
        { "apng", ImageFormat::Png },
        { "jpg", ImageFormat::Jpeg },
        { "JPEG", ImageFormat::Jpeg },
        { "jfif", ImageFormat::Jpeg },
        { "tif", ImageFormat::Tiff },
        { "TiFf", ImageFormat::Tiff },
        { "gif", std::nullopt },
        { "", std::nullopt },
        { "webp", std::nullopt },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.extension);
        EXPECT_EQ(image_format_from_extension(c.extension), c.format);
    }
}

// The same valid PNG decodes under its own format and fails under the others, so the caller's
// choice is not corrected from the content.
TEST(ImageCodec, GivenFormatIsNotSniffed)
{
    const Bytes png = encode_png(image_of(4, 4, gradient(4, 4))).value();
    EXPECT_TRUE(decode_image(ImageFormat::Png, png));
    EXPECT_FALSE(decode_image(ImageFormat::Jpeg, png));
    EXPECT_FALSE(decode_image(ImageFormat::Tiff, png));
    EXPECT_FALSE(decode_image(ImageFormat::Jpeg, Bytes {}));
}

TEST(ImageCodec, RefusesOversizedJpegAndTiff)
{
    // 60000 lies below libjpeg's own limit of 65500, so the refusal has to come from the codec's
    // size check.
    for (auto [format, data] : { std::pair { ImageFormat::Jpeg, jpeg_claiming(60000, 60000) },
             std::pair { ImageFormat::Tiff, tiff_claiming(100000, 100000) } }) {
        auto decoded = decode_image(format, data);
        ASSERT_FALSE(decoded);
        EXPECT_NE(decoded.error().message().find("exceeds"), std::string::npos) << decoded.error().message();
    }
}

TEST(ImageCodec, TiffRoundTripKeepsStraightAlpha)
{
    const Bytes pixels = gradient(16, 8);
    auto tiff = encode_tiff(image_of(16, 8, pixels));
    ASSERT_TRUE(tiff) << tiff.error().message();
    auto decoded = decode_image(*tiff);
    ASSERT_TRUE(decoded) << decoded.error().message();
    ASSERT_EQ(decoded->byte_count(), pixels.size());
    // libtiff's reader premultiplies; undoing it may lose a step where alpha is low.
    for (std::size_t i = 0; i < pixels.size(); ++i)
        ASSERT_NEAR(decoded->bytes()[i], pixels[i], pixels[i - i % 4 + 3] < 128 ? 2 : 1) << "byte " << i;
}

TEST(ImageCodec, EncodersCheckTheirInput)
{
    EXPECT_FALSE(encode_tiff(image_of(2, 0, {})));
    EXPECT_FALSE(encode_png(RgbaImage {}));
    // The buffer has the right length for 70000 x 1 pixels, which leaves the width as the only
    // reason to refuse.
    auto too_wide = encode_jpeg(image_of(70000, 1, Bytes(70000 * 4)), 90);
    ASSERT_FALSE(too_wide); // libjpeg's own limit, reported as an error
    EXPECT_NE(too_wide.error().message().find("65500"), std::string::npos) << too_wide.error().message();
}

} // namespace
} // namespace vantrel::media
