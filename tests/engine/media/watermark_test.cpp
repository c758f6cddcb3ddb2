/*
 * Checks the sizing, placing, blending, resampling and loading of watermarks against numbers
 * worked out by hand. Sizing fits the scaled image into the frame, placing turns that size into a
 * top left corner, and applying blends the pixels into an RGBA frame in place. The load tests run
 * decoding, sizing and placing together on real files in a temporary folder. Pixels are four bytes
 * with alpha last, and rows follow each other without padding.
 */
#include <fstream>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "engine/media/image_codec.h"
#include "engine/media/watermark.h"
#include "support/log_capture.h"
#include "support/temp_home.h"
#include "support/test_images.h"

using namespace vantrel;
using namespace vantrel::media;
namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<std::uint8_t>;
using test::image_of;
using test::solid_image;

void write_bytes(const fs::path& path, const Bytes& bytes)
{
    // The stream is a temporary, so it is flushed and closed at the end of this statement: the
    // file is complete before a test passes its path to the loader.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

PreparedWatermark one_pixel(Bytes rgba, float opacity, std::int32_t x = 0, std::int32_t y = 0)
{
    return { image_of(1, 1, std::move(rgba)), x, y, opacity };
}

} // namespace

TEST(PlaceWatermark, KeepsTenPixelMargins)
{
    struct Case {
        WatermarkPosition position;
        std::uint32_t fw, fh, w, h;
        Placement expected;
    };
    // The 300 x 300 rows matter because the sizes are unsigned: 100 - 300 would wrap round to a
    // huge offset, where the image has to start at 0 instead.
    const Case cases[] = {
        { WatermarkPosition::TopLeft, 1920, 1080, 200, 100, { 10, 10 } },
        { WatermarkPosition::TopRight, 1920, 1080, 200, 100, { 1710, 10 } },
        { WatermarkPosition::BottomLeft, 1920, 1080, 200, 100, { 10, 970 } },
        { WatermarkPosition::BottomRight, 1920, 1080, 200, 100, { 1710, 970 } },
        { WatermarkPosition::Center, 1920, 1080, 201, 101, { 859, 489 } },
        { WatermarkPosition::BottomRight, 24, 24, 8, 4, { 6, 10 } },
        { WatermarkPosition::BottomRight, 100, 100, 300, 300, { 0, 0 } }, // saturates
        { WatermarkPosition::Center, 100, 100, 300, 300, { 0, 0 } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << static_cast<int>(c.position) << " " << c.w << "x" << c.h);
        EXPECT_EQ(place_watermark(c.position, c.fw, c.fh, c.w, c.h), c.expected);
    }
}

// The room for the image is the frame less a 10 pixel margin on both sides, and the tighter side
// decides. A 4000 x 1000 image on a 1280 x 720 frame gets 1260 columns and so 315 rows; a 100 x
// 3000 one gets 340 rows and 100 * 340 / 3000 = 11.3, so 11 columns.
TEST(WatermarkImageSize, ScalesWithinTheFrame)
{
    struct Case {
        const char* name;
        std::uint32_t iw, ih;
        float scale;
        std::uint32_t fw, fh;
        std::pair<std::uint32_t, std::uint32_t> expected;
    };
    // The minimum width can break the proportions: 4 x 4 at half scale is 2 x 2 and becomes 8 x 2.
    // On the 24 x 24 frame the margins leave just 4 pixels, yet 8 columns are given and the height
    // follows them: 8 * 100 / 200 = 4.
    const Case cases[] = {
        { "quarter scale", 800, 400, 0.25F, 1920, 1080, { 200, 100 } },
        { "width limited, height in proportion", 4000, 1000, 1, 1280, 720, { 1260, 315 } },
        { "height limited, width truncated", 100, 3000, 1, 640, 360, { 11, 340 } },
        { "scale 2 counts as 1", 1000, 1000, 2, 640, 360, { 340, 340 } },
        { "scale 0.01 counts as 0.05", 1000, 1000, 0.01F, 640, 360, { 50, 50 } },
        { "never below 8 x 1", 4, 4, 0.5F, 1920, 1080, { 8, 2 } },
        { "tiny frame", 200, 100, 1, 24, 24, { 8, 4 } },
        { "NaN scale counts as 1", 100, 50, std::nanf(""), 1920, 1080, { 100, 50 } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(watermark_image_size(c.iw, c.ih, c.scale, c.fw, c.fh), c.expected);
    }
}

// The weight of the watermark is its alpha / 255 times the opacity, and the frame's own alpha is
// left as it was. Half opacity of 200 over 10 gives 100 + 5 = 105.
TEST(PreparedWatermarkApply, BlendsByAlphaAndOpacity)
{
    struct Case {
        const char* name;
        PreparedWatermark watermark;
        Bytes frame;
        Bytes expected;
    };
    // Rounding shows in the alpha 1 rows: 10 + 190 / 255 = 10.7 becomes 11, while 20 + 80 / 255 =
    // 20.3 stays 20. At opacity 0.2 the effective alpha is 0.2 of 255, too little to change the
    // pixel. The clipping rows put the single pixel just off the frame, so any write would show or
    // fall outside the buffer.
    const Case cases[] = {
        { "white at alpha 128 onto black", one_pixel({ 255, 255, 255, 128 }, 1), { 0, 0, 0, 255 },
            { 128, 128, 128, 255 } },
        { "opaque at half opacity", one_pixel({ 200, 100, 0, 255 }, 0.5F), { 10, 20, 30, 77 }, { 105, 60, 15, 77 } },
        { "alpha 1 at full opacity", one_pixel({ 200, 100, 0, 1 }, 1), { 10, 20, 30, 0 }, { 11, 20, 30, 0 } },
        { "alpha 1 at opacity 0.2 is skipped", one_pixel({ 200, 100, 0, 1 }, 0.2F), { 10, 20, 30, 0 },
            { 10, 20, 30, 0 } },
        { "opacity 0 leaves the frame", one_pixel({ 200, 100, 0, 255 }, 0), { 10, 20, 30, 40 }, { 10, 20, 30, 40 } },
        { "outside the frame is clipped", one_pixel({ 200, 100, 0, 255 }, 1, 1, 0), { 10, 20, 30, 40 },
            { 10, 20, 30, 40 } },
        { "negative position is clipped", one_pixel({ 200, 100, 0, 255 }, 1, -1, -1), { 10, 20, 30, 40 },
            { 10, 20, 30, 40 } },
        { "empty watermark is ignored", { RgbaImage {}, 0, 0, 1 }, { 10, 20, 30, 40 }, { 10, 20, 30, 40 } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RgbaImage frame = image_of(1, 1, c.frame);
        c.watermark.apply(frame);
        EXPECT_EQ(frame, image_of(1, 1, c.expected));
    }
    // A frame without pixels has to come back unchanged, even though the watermark's position is
    // (0, 0).
    RgbaImage empty;
    one_pixel({ 200, 100, 0, 255 }, 1).apply(empty);
    EXPECT_EQ(empty, RgbaImage {});
}

TEST(PreparedWatermarkApply, ClipsALargeWatermarkOnASmallFrame)
{
    // 8 x 2 opaque white at (6, 10) on a 10 x 11 frame: only columns 6-9 of row 10 are inside.
    PreparedWatermark watermark { solid_image(8, 2, { 255, 255, 255, 255 }), 6, 10, 1 };
    // The odd alpha of 7 makes an overwritten alpha visible, since the watermark would bring 255.
    RgbaImage frame = solid_image(10, 11, { 0, 0, 0, 7 });
    watermark.apply(frame);
    for (std::uint32_t y = 0; y < 11; ++y)
        for (std::uint32_t x = 0; x < 10; ++x) {
            // Byte offset of the pixel: rows are 10 pixels wide, so (6, 10) is at (10 * 10 + 6) *
            // 4 = 424.
            const std::uint8_t* p = frame.data() + (y * 10 + x) * 4;
            const std::uint8_t expected = (y == 10 && x >= 6) ? 255 : 0;
            ASSERT_EQ(p[0], expected) << x << "," << y;
            ASSERT_EQ(p[3], 7) << "alpha changed at " << x << "," << y;
        }
}

// Colours have to be weighted by alpha while averaging. Otherwise the red stored in invisible
// pixels would tint the columns next to the boundary, where the filter mixes both halves.
TEST(ResampleTriangle, AveragesWithoutBleedingTransparentColour)
{
    // Left half transparent red, right half opaque blue.
    Bytes bytes;
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 8; ++x) {
            Bytes pixel = x < 4 ? Bytes { 255, 0, 0, 0 } : Bytes { 0, 0, 255, 255 };
            bytes.insert(bytes.end(), pixel.begin(), pixel.end());
        }
    RgbaImage half = MUST(resample_triangle(image_of(8, 2, bytes), { 4, 1 }));
    ASSERT_EQ(half.byte_count(), 16U);
    for (int x = 0; x < 4; ++x) {
        const std::uint8_t* p = half.data() + x * 4;
        // The colour of a fully transparent result pixel can't be seen, so it is not checked. Any
        // visible pixel got its colour from the opaque half alone and must be pure blue.
        if (p[3] > 0) {
            EXPECT_EQ(p[0], 0) << "red bled into column " << x;
            EXPECT_EQ(p[2], 255);
        }
    }
    EXPECT_EQ(half.bytes()[3], 0); // far left stays transparent
    EXPECT_EQ(half.bytes()[15], 255); // far right stays opaque

    // An even colour must survive exactly for any target size, which holds only if the filter
    // weights add up to 1, at the edges too. The same size returns the same pixels, and an image
    // without pixels gives a transparent one: 2 * 3 * 4 = 24 zero bytes.
    RgbaImage grey = solid_image(10, 10, { 90, 90, 90, 255 });
    EXPECT_EQ(resample_triangle(grey, { 3, 7 }).value(), solid_image(3, 7, { 90, 90, 90, 255 }));
    EXPECT_EQ(resample_triangle(grey, { 10, 10 }).value(), grey);
    EXPECT_EQ(resample_triangle(RgbaImage {}, { 2, 3 }).value(), image_of(2, 3, Bytes(24, 0)));

    RgbaImage stripes = image_of(4, 1, { 0, 0, 0, 255, 255, 255, 255, 255, 0, 0, 0, 255, 255, 255, 255, 255 });
    RgbaImage averaged = resample_triangle(stripes, { 2, 1 }).value();
    // The tolerance of 40 leaves room for uneven weights at the edges: if the first three source
    // pixels count 3 : 3 : 1, black, white, black average to 255 * 3 / 7 = 109 rather than 128.
    // Alpha is 255 throughout and gets no tolerance.
    for (std::size_t i = 0; i < averaged.byte_count(); ++i)
        EXPECT_NEAR(averaged.bytes()[i], i % 4 == 3 ? 255 : 128, i % 4 == 3 ? 0 : 40);
}

TEST(LoadWatermarkImage, DecodesScalesAndPlaces)
{
    test::TempDir dir;
    // Capturing has to begin before the load, whose log line is compared below.
    test::LogCapture logs;
    const Bytes png = MUST(encode_png(solid_image(800, 400, { 10, 200, 30, 255 })));
    write_bytes(dir.path() / "logo.PNG", png);

    // The upper case extension must be recognised too. Opacity comes before scale in this list:
    // 0.8 is the opacity, and 0.25 shrinks 800 x 400 to 200 x 100, which the bottom right position
    // puts at (1710, 970).
    WatermarkConfig config { (dir.path() / "logo.PNG").string(), WatermarkPosition::BottomRight, 0.8F, 0.25F };
    auto watermark = load_watermark_image(config, 1920, 1080);
    ASSERT_TRUE(watermark.has_value()) << watermark.error().to_string();
    EXPECT_EQ(watermark->image.size(), (ImageSize { 200, 100 }));
    EXPECT_EQ(watermark->x, 1710);
    EXPECT_EQ(watermark->y, 970);
    EXPECT_FLOAT_EQ(watermark->opacity, 0.8F);
    EXPECT_EQ(watermark->image, solid_image(200, 100, { 10, 200, 30, 255 }));
    EXPECT_EQ(logs.messages("[Watermark]"),
        std::vector<std::string> { "[Watermark] image 200x100 at (1710, 970), opacity=80%" });
    // Goes over all captured records, so a line logged under another target during the load fails
    // the test as well.
    for (const auto& record : logs.records())
        EXPECT_EQ(record.target, "vantrel_lib::engine::watermark");

    // JPEG (no alpha: opaque) and TIFF load by their extensions.
    write_bytes(dir.path() / "photo.jfif", MUST(encode_jpeg(solid_image(16, 16, { 128, 128, 128, 255 }), 95)));
    // An opacity of 2 is passed on purpose: it has to be limited to 1, as checked below. JPEG is
    // lossy, so just the alpha of the first pixel is compared and not the colours.
    auto jpeg
        = load_watermark_image({ (dir.path() / "photo.jfif").string(), WatermarkPosition::TopLeft, 2, 1 }, 640, 360);
    ASSERT_TRUE(jpeg.has_value()) << jpeg.error().to_string();
    EXPECT_EQ(jpeg->image.bytes()[3], 255);
    EXPECT_FLOAT_EQ(jpeg->opacity, 1);
    write_bytes(dir.path() / "mark.tif", MUST(encode_tiff(solid_image(16, 8, { 1, 2, 3, 255 }))));
    // 16 x 8 fits the frame at scale 1, so no resampling takes place and the pixels can be
    // compared exactly.
    auto tiff = load_watermark_image({ (dir.path() / "mark.tif").string(), WatermarkPosition::Center, 1, 1 }, 640, 360);
    ASSERT_TRUE(tiff.has_value()) << tiff.error().to_string();
    EXPECT_EQ(tiff->image, solid_image(16, 8, { 1, 2, 3, 255 }));
}

TEST(LoadWatermarkImage, FailsWithPipelineErrors)
{
    test::TempDir dir;
    const Bytes png = MUST(encode_png(solid_image(4, 4, { 1, 2, 3, 4 })));
    // Both files hold a valid PNG, so it is the extension, unsupported or absent, that makes the
    // load fail and not the content.
    write_bytes(dir.path() / "logo.gif", png);
    write_bytes(dir.path() / "logo", png);
    write_bytes(dir.path() / "broken.png", { 1, 2, 3 });
    // Opening a FIFO for reading normally blocks until a writer appears, and /dev/zero never ends.
    // The loader therefore has to look at the file type first, and to look through the symlink, or
    // this test would hang.
    ASSERT_EQ(::mkfifo((dir.path() / "fifo.png").c_str(), 0600), 0);
    std::filesystem::create_symlink("/dev/zero", dir.path() / "zero.png");
    write_bytes(dir.path() / "huge.png", png);
    // The file still begins with a valid PNG, so only a limit on its size can refuse it.
    std::filesystem::resize_file(dir.path() / "huge.png", 1024ull * 1024 * 1024); // a hole: no disk used
    struct Case {
        const char* file;
        std::string prefix;
    };
    const Case cases[] = {
        { "missing.png", "Watermark image not found: " + (dir.path() / "missing.png").string() },
        { "logo.gif", "Failed to load watermark " + (dir.path() / "logo.gif").string() + ": " },
        { "logo", "Failed to load watermark " + (dir.path() / "logo").string() + ": " },
        { "broken.png", "Failed to load watermark " + (dir.path() / "broken.png").string() + ": " },
        { "fifo.png", "Failed to load watermark " + (dir.path() / "fifo.png").string() + ": not a regular file" },
        { "zero.png", "Failed to load watermark " + (dir.path() / "zero.png").string() + ": not a regular file" },
        { "huge.png",
            "Failed to load watermark " + (dir.path() / "huge.png").string() + ": " + (dir.path() / "huge.png").string()
                + " is larger than " },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        auto result
            = load_watermark_image({ (dir.path() / c.file).string(), WatermarkPosition::TopLeft, 1, 1 }, 640, 360);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().kind(), ErrorKind::Pipeline);
        // Only the start is compared, since what follows, such as the decoder's own message or the
        // size limit, is not fixed here.
        EXPECT_TRUE(result.error().message().starts_with(c.prefix)) << result.error().message();
    }
}
