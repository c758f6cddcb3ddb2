/*
 * Tests the two decoders that turn SWF bitmap data into RGBA pixels: one for embedded JPEG and PNG
 * images with an optional alpha plane, the other for the zlib-compressed lossless formats. The
 * inputs are built in memory, mostly as tables of cases in which a missing size or pixel list
 * means that decoding must be refused. The damaged and short inputs matter most, because some are
 * refused while others still give a bitmap with a fixed filler.
 */
#include <gtest/gtest.h>

#include "engine/media/image_codec.h"
#include "engine/swf/decoded_bitmap.h"
#include "support/swf_writer.h"
#include "swf_test_util.h"

namespace vantrel::swf {
namespace {

using test::Bytes;
using test::zlib_compress;

// The index counts pixels row by row, so (x, y) is y * width + x. It must be below byte_count() /
// 4.
Rgba pixel(const RgbaImage& bitmap, std::size_t index)
{
    const auto* p = bitmap.data() + index * 4;
    return { p[0], p[1], p[2], p[3] };
}

// True for a bitmap without pixels, as there is none to differ.
bool all_pixels(const RgbaImage& bitmap, Rgba color)
{
    for (std::size_t i = 0; i < bitmap.byte_count() / 4; ++i)
        if (pixel(bitmap, i) != color)
            return false;
    return true;
}

TEST(DecodeSwfBitmap, ImageFormatsAndPrefixes)
{
    auto jpeg = testing::jpeg_of(6, 4, { 0, 200, 0, 255 });
    // An end and a start marker placed before the JPEG's own start marker; removing these four
    // bytes leaves the ordinary file.
    Bytes prefixed { 0xFF, 0xD9, 0xFF, 0xD8 };
    prefixed.insert(prefixed.end(), jpeg.begin(), jpeg.end());
    auto png
        = media::encode_png(MUST(RgbaImage::from_bytes({ 3, 2 }, testing::solid_rgba(3, 2, { 1, 2, 3, 100 })))).value();
    Bytes gif { 'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0 };
    auto [tables, image] = testing::split_jpeg_tables(jpeg);
    // JPEG2 data that carries its own tables ahead of the image, with the EOI/SOI pair between them.
    Bytes inline_tables = tables;
    inline_tables.insert(inline_tables.end(), image.begin(), image.end());

    struct Case {
        const char* name;
        Bytes data;
        Bytes tables;
        std::optional<std::pair<std::uint32_t, std::uint32_t>> size;
    };
    // The image without its tables uses the same bytes as the JPEGTables case, which shows that
    // the third argument is what makes it decodable.
    const Case cases[] = {
        { "plain JPEG", jpeg, {}, std::pair { 6u, 4u } },
        { "FF D9 FF D8 prefix is stripped", prefixed, {}, std::pair { 6u, 4u } },
        { "tables from JPEGTables", image, tables, std::pair { 6u, 4u } },
        { "tables inline before the image", inline_tables, {}, std::pair { 6u, 4u } },
        { "image without its tables", image, {}, std::nullopt },
        { "PNG", png, {}, std::pair { 3u, 2u } },
        { "GIF is not decoded", gif, {}, std::nullopt },
        { "empty payload", {}, {}, std::nullopt },
        { "signature only", { 0x89, 'P', 'N' }, {}, std::nullopt },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto bitmap = decode_swf_bitmap(c.data, {}, c.tables);
        // An ASSERT, because the lines below dereference both optionals.
        ASSERT_EQ(bitmap.has_value(), c.size.has_value());
        if (!bitmap)
            continue;
        EXPECT_EQ(bitmap->width(), c.size->first);
        EXPECT_EQ(bitmap->height(), c.size->second);
        EXPECT_EQ(bitmap->byte_count(), std::size_t { c.size->first } * c.size->second * 4);
    }
    auto from_png = decode_swf_bitmap(png, {});
    // PNG colours are taken as they are. Dividing by the alpha would change red from 1 to more
    // than 2, since 1 * 255 / 100 = 2.55.
    EXPECT_EQ(pixel(*from_png, 0), (Rgba { 1, 2, 3, 100 }));
}

TEST(DecodeSwfBitmap, AlphaPlane)
{
    auto jpeg = testing::jpeg_of(4, 2, { 250, 250, 250, 255 });
    // One alpha byte for each of the 4 x 2 pixels.
    Bytes plane { 0, 32, 64, 96, 128, 160, 192, 255 };
    auto full = decode_swf_bitmap(jpeg, zlib_compress(plane));
    auto opaque = decode_swf_bitmap(jpeg, {});
    ASSERT_TRUE(full && opaque);
    for (std::size_t i = 0; i < 8; ++i) {
        EXPECT_EQ(pixel(*full, i).a, plane[i]);
        EXPECT_EQ(pixel(*full, i).r, pixel(*opaque, i).r); // colours untouched
    }
    // With 7 of 8 values the plane is ignored as a whole. Using the part that exists would give
    // the first pixel an alpha of 0.
    auto short_plane = decode_swf_bitmap(jpeg, zlib_compress(Bytes(plane.begin(), plane.end() - 1)));
    EXPECT_TRUE(all_pixels(*short_plane, pixel(*opaque, 0)));
    // These bytes are not a zlib stream. The image is still decoded and stays opaque.
    auto bad_plane = decode_swf_bitmap(jpeg, Bytes { 1, 2, 3 });
    ASSERT_TRUE(bad_plane);
    EXPECT_EQ(pixel(*bad_plane, 0).a, 255);
}

TEST(DecodeLosslessBitmap, Formats)
{
    // Entry i has red i, so the red of a decoded pixel tells which index was read.
    Bytes table256;
    for (int i = 0; i < 256; ++i)
        table256.insert(table256.end(), { static_cast<std::uint8_t>(i), 0, 0 });
    Bytes mapped_full = table256;
    mapped_full.insert(mapped_full.end(), { 0, 128, 255, 0 }); // width 3 + 1 padding byte
    // The table size field holds the entry count minus one, so 0 stands for this single entry.
    // Rows of indices are padded to 4 bytes.
    Bytes one_entry { 9, 8, 7, 0, 1, 0, 0 }; // one entry, indices 0, 1, 0 + padding
    // The padding bytes are 7, outside the two-entry table, so reading one as an index would give
    // a wrong pixel in the second row.
    Bytes mapped_padding { 10, 0, 0, 20, 0, 0, 0, 1, 0, 7, 1, 0, 1, 7 }; // 2 entries, 2 rows of width 3
    // Big-endian words with 5 bits per channel: 0x7FFF is 31 in each and becomes 255, 0x0421 is 1
    // in each and becomes 8, and 0x001F is blue alone.
    Bytes rgb15 { 0x7F, 0xFF, 0x04, 0x21, 0x00, 0x1F, 0xEE, 0xEE }; // width 3: 2 padding bytes
    // Alpha comes first. Colours are divided by it and rounded: 100 * 255 / 128 = 199.2 gives 199,
    // and 50 * 255 / 128 = 99.6 gives 100.
    Bytes argb { 128, 100, 50, 0, 255, 1, 2, 3 }; // premultiplied
    // In a colour table alpha comes last, unlike in the 32-bit pixels above: 64 * 255 / 128 =
    // 127.5 becomes 128.
    Bytes argb_mapped { 128, 64, 0, 128 }; // one premultiplied entry
    argb_mapped.insert(argb_mapped.end(), { 0, 0, 0, 0 });

    struct Case {
        const char* name;
        std::uint8_t version;
        LosslessFormat format;
        std::uint8_t table_size;
        std::uint16_t width, height;
        Bytes data; // uncompressed; empty means no data at all
        std::optional<std::vector<Rgba>> expected;
    };
    const Rgba clear { 0, 0, 0, 0 };
    // A table size of 9 asks for 10 entries or 30 bytes; with only 3 present the whole bitmap
    // becomes grey 200. Data that ends after a complete table leaves the remaining pixels clear.
    // In 32-bit version 1 the first byte of a pixel is ignored, so 0 and 99 both give alpha 255,
    // and an incomplete last pixel in version 2 is dropped. Without any data version 1 is refused,
    // but version 2 gives a transparent bitmap.
    const Case cases[] = {
        { "256-entry table, every index valid", 1, LosslessFormat::ColorMapped, 255, 3, 1, mapped_full,
            std::vector<Rgba> { { 0, 0, 0, 255 }, { 128, 0, 0, 255 }, { 255, 0, 0, 255 } } },
        { "one entry: index 1 is transparent", 1, LosslessFormat::ColorMapped, 0, 3, 1, one_entry,
            std::vector<Rgba> { { 9, 8, 7, 255 }, clear, { 9, 8, 7, 255 } } },
        { "row padding skipped", 1, LosslessFormat::ColorMapped, 1, 3, 2, mapped_padding,
            std::vector<Rgba> { { 10, 0, 0, 255 }, { 20, 0, 0, 255 }, { 10, 0, 0, 255 }, { 20, 0, 0, 255 },
                { 10, 0, 0, 255 }, { 20, 0, 0, 255 } } },
        { "table longer than the data", 1, LosslessFormat::ColorMapped, 9, 2, 1, Bytes { 1, 2, 3 },
            std::vector<Rgba> { { 200, 200, 200, 255 }, { 200, 200, 200, 255 } } },
        { "table longer than the data fills every row", 1, LosslessFormat::ColorMapped, 9, 1, 3, Bytes { 1, 2, 3 },
            std::vector<Rgba>(3, Rgba { 200, 200, 200, 255 }) },
        { "table longer than the data, zero height", 1, LosslessFormat::ColorMapped, 9, 2, 0, Bytes { 1, 2, 3 },
            std::vector<Rgba> {} },
        { "indices ending inside the first row", 1, LosslessFormat::ColorMapped, 0, 3, 2, Bytes { 9, 8, 7, 0, 0 },
            std::vector<Rgba> { { 9, 8, 7, 255 }, { 9, 8, 7, 255 }, clear, clear, clear, clear } },
        { "15-bit values and padding", 1, LosslessFormat::Rgb15, 0, 3, 1, rgb15,
            std::vector<Rgba> { { 255, 255, 255, 255 }, { 8, 8, 8, 255 }, { 0, 0, 255, 255 } } },
        { "32-bit version 1 is decoded", 1, LosslessFormat::Rgb32, 0, 2, 1, Bytes { 0, 10, 20, 30, 99, 40, 50, 60 },
            std::vector<Rgba> { { 10, 20, 30, 255 }, { 40, 50, 60, 255 } } },
        { "32-bit version 2 is un-premultiplied", 2, LosslessFormat::Rgb32, 0, 2, 1, argb,
            std::vector<Rgba> { { 199, 100, 0, 128 }, { 1, 2, 3, 255 } } },
        { "short version 2 data leaves the rest clear", 2, LosslessFormat::Rgb32, 0, 3, 1, Bytes { 255, 1, 2, 3, 9 },
            std::vector<Rgba> { { 1, 2, 3, 255 }, clear, clear } },
        { "colour-mapped version 2 is un-premultiplied", 2, LosslessFormat::ColorMapped, 0, 1, 1, argb_mapped,
            std::vector<Rgba> { { 255, 128, 0, 128 } } },
        { "version 1 without data", 1, LosslessFormat::Rgb32, 0, 2, 2, Bytes {}, std::nullopt },
        { "version 2 without data is transparent", 2, LosslessFormat::Rgb32, 0, 2, 1, Bytes {},
            std::vector<Rgba> { clear, clear } },
        { "zero width keeps an empty buffer", 1, LosslessFormat::Rgb32, 0, 0, 5, Bytes { 1, 2, 3, 4 },
            std::vector<Rgba> {} },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // An empty case passes no bytes, which differs from a valid zlib stream that unpacks to
        // nothing.
        auto data = c.data.empty() ? Bytes {} : zlib_compress(c.data);
        auto bitmap = decode_lossless_bitmap(c.version, c.format, c.table_size, c.width, c.height, data);
        ASSERT_EQ(bitmap.has_value(), c.expected.has_value());
        if (!bitmap)
            continue;
        EXPECT_EQ(bitmap->width(), c.width);
        EXPECT_EQ(bitmap->height(), c.height);
        // Stops before the pixel loop if the sizes differ, since pixel() does not check its index.
        ASSERT_EQ(bitmap->byte_count(), c.expected->size() * 4);
        for (std::size_t i = 0; i < c.expected->size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(pixel(*bitmap, i), (*c.expected)[i]);
        }
    }
}

TEST(DecodeLosslessBitmap, HugeDeclaredSizeIsRefusedWithoutAllocating)
{
    auto data = zlib_compress(Bytes(64, 0xFF));
    // 65535 x 65535 pixels would need about 16 GiB, although the data unpacks to only 64 bytes.
    EXPECT_FALSE(decode_lossless_bitmap(2, LosslessFormat::Rgb32, 0, 65535, 65535, data));
    EXPECT_TRUE(decode_lossless_bitmap(2, LosslessFormat::Rgb32, 0, 4096, 4096, data)); // 64 MiB: allowed
}

TEST(DecodeLosslessBitmap, DamagedStreamCountsAsEmpty)
{
    // A valid zlib header followed by a broken block. Version 1 refuses it just as it refuses
    // missing data.
    EXPECT_FALSE(decode_lossless_bitmap(1, LosslessFormat::Rgb15, 0, 2, 2, Bytes { 0x78, 0x9C, 0xFF, 0xFF }));
    // Here the zlib header itself is invalid, and version 2 answers with four transparent pixels.
    auto transparent = decode_lossless_bitmap(2, LosslessFormat::Rgb32, 0, 2, 2, Bytes { 0x12, 0x34 });
    ASSERT_TRUE(transparent);
    EXPECT_TRUE(all_pixels(*transparent, { 0, 0, 0, 0 }));
}

} // namespace
} // namespace vantrel::swf
