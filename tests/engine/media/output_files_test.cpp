/*
 * These GoogleTest cases pin down how encoder output is handled on disk: trimming encoder stderr,
 * deleting tiny leftovers, claiming a folder for an image sequence, naming and writing its frames,
 * and finding those frames again. Tests that touch files work in a TempDir, and expectations are
 * checked against real files and bytes as well as return values. The helpers at the top create
 * files of a known size, read files back whole, and build a pixel pattern for codec round trips.
 * Table-driven tests name each row through SCOPED_TRACE, so a failure says which case broke.
 */
#include <fstream>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "engine/media/image_codec.h"
#include "engine/media/output_files.h"
#include "support/log_capture.h"
#include "support/temp_home.h"
#include "support/test_images.h"

using namespace vantrel;
using namespace vantrel::media;
namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<std::uint8_t>;
using test::image_of;

// Binary mode keeps the byte count exact, and the temporary stream closes at the end of the
// statement, so the full size is on disk before the caller continues. The parent folder must
// already exist, because a failed open is silent here.
void write_size(const fs::path& path, std::size_t size)
{
    std::ofstream(path, std::ios::binary) << std::string(size, 'x');
}

// A file that can't be opened yields an empty vector, not an error, so two missing files would
// compare equal. Callers first assert that the write succeeded.
Bytes read_bytes(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Builds RGBA pixels in which all four channels vary, so swapped channels, flipped rows or lost
// alpha show up after decoding. Red and green span 0 to 255, with the max() guarding against
// division by zero for a width or height of 1. Blue wraps modulo 256: at x=36, y=20 it is
// 56*7=392, stored as 136. At width 37, alpha runs from 255 down to 219.
Bytes gradient(std::uint32_t width, std::uint32_t height)
{
    Bytes rgba(static_cast<std::size_t>(width) * height * 4);
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x) {
            std::uint8_t* p = &rgba[(y * width + x) * 4];
            p[0] = static_cast<std::uint8_t>(x * 255 / std::max(width - 1, 1U));
            p[1] = static_cast<std::uint8_t>(y * 255 / std::max(height - 1, 1U));
            p[2] = static_cast<std::uint8_t>((x + y) * 7);
            p[3] = static_cast<std::uint8_t>(255 - x);
        }
    return rgba;
}

} // namespace

TEST(StderrTail, KeepsTheLastTwelveNonBlankLines)
{
    std::string forty;
    // Each numbered line ends in CRLF and is followed by a line of spaces, giving 80 physical
    // lines. The expected tail has neither the carriage returns nor the blank lines.
    for (int i = 1; i <= 40; ++i)
        forty += fmt::format("line {}\r\n  \n", i);
    // Twelve lines out of forty are numbers 29 to 40, joined by a bare newline with none at the
    // end.
    std::string expected;
    for (int i = 29; i <= 40; ++i)
        expected += fmt::format("{}line {}", i == 29 ? "" : "\n", i);

    struct Case {
        const char* name;
        std::string text;
        std::string expected;
    };
    // The two length rows separate characters from bytes: 1999 letters plus one three-byte Chinese
    // character make 2000 characters but 2002 bytes, and the second Chinese character is cut.
    // Whitespace-only lines vanish while indentation inside kept lines survives, and a carriage
    // return counts as part of a line ending only directly before a newline.
    const Case cases[] = {
        { "forty lines with blanks between", forty, expected },
        { "one long line is cut to 2000 characters", std::string(5000, 'e'), std::string(2000, 'e') },
        { "characters, not bytes", std::string(1999, 'a') + "\u4e2d\u6587", std::string(1999, 'a') + "\u4e2d" },
        { "lines stay untrimmed", "  indented  \n\t\nlast", "  indented  \nlast" },
        { "a lone carriage return stays", "a\rb\r", "a\rb\r" },
        { "empty", "", "" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(stderr_tail(c.text), c.expected);
    }
}

TEST(RemoveIncompleteOutput, DeletesOnlyFilesBelowOneKibibyte)
{
    test::TempDir dir;
    test::LogCapture logs;
    // 1024 and 1023 bytes sit on either side of the limit, so an off-by-one in the comparison
    // fails one of the two checks.
    write_size(dir.path() / "kept.mp4", 1024);
    write_size(dir.path() / "small.mp4", 1023);
    fs::create_directory(dir.path() / "folder.mp4");

    remove_incomplete_output(dir.path() / "kept.mp4");
    remove_incomplete_output(dir.path() / "small.mp4");
    // A missing path and a directory must both be tolerated quietly; the log check below would
    // catch a removal message for either.
    remove_incomplete_output(dir.path() / "missing.mp4");
    remove_incomplete_output(dir.path() / "folder.mp4");

    EXPECT_TRUE(fs::exists(dir.path() / "kept.mp4"));
    EXPECT_FALSE(fs::exists(dir.path() / "small.mp4"));
    EXPECT_TRUE(fs::is_directory(dir.path() / "folder.mp4"));
    // Comparing the whole list, not searching it, proves that exactly one removal was reported,
    // with the size the file had before deletion.
    EXPECT_EQ(logs.messages("Removed incomplete output"),
        std::vector<std::string> {
            fmt::format("[Encoder] Removed incomplete output {} (1023 bytes)", (dir.path() / "small.mp4").string()) });
}

TEST(CreateImageSequenceFolder, ChoosesAndClaimsTheFolder)
{
    struct Case {
        const char* name;
        std::vector<std::string> existing_folders;
        std::vector<std::string> existing_files;
        std::optional<std::string> planned; // relative to the temp folder unless it starts with '!'
        OutputFormat format;
        std::string expected;
    };
    // The rows cover two steps: deriving a base name, then adding _1, _2 and so on while that name
    // is taken by a file or a folder. With clip_png and clip_png_1 both present, clip.png ends up
    // as clip_png_2. A planned path that already exists as a folder keeps its full name as the
    // base, so frames.old becomes frames.old_1 and not frames_jpg.
    const Case cases[] = {
        { "planned file becomes <stem>_<ext>", {}, {}, "out/clip.png", OutputFormat::PngSeq, "out/clip_png" },
        { "taken by a folder", { "out/clip_png" }, {}, "out/clip.png", OutputFormat::PngSeq, "out/clip_png_1" },
        { "taken by a file", {}, { "out/clip_png" }, "out/clip.png", OutputFormat::PngSeq, "out/clip_png_1" },
        { "first suffix taken too", { "out/clip_png", "out/clip_png_1" }, {}, "out/clip.png", OutputFormat::PngSeq,
            "out/clip_png_2" },
        { "existing folder with a dot is not split", { "out/frames.old" }, {}, "out/frames.old", OutputFormat::JpgSeq,
            "out/frames.old_1" },
        { "dot only in first position is the folder itself", {}, {}, "out/.hidden", OutputFormat::BmpSeq,
            "out/.hidden" },
        { "no planned path uses the fallback", {}, {}, std::nullopt, OutputFormat::TiffSeq, "output/movie_tiff" },
        { "planned name without a folder goes to the output folder", {}, {}, "!clip.jpg", OutputFormat::JpgSeq,
            "output/clip_jpg" },
        { "missing parents are created", {}, {}, "deep/er/clip.bmp", OutputFormat::BmpSeq, "deep/er/clip_bmp" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh folder per case is needed because several rows plan the same out/clip.png, and a
        // folder claimed by one row would push the next to a higher suffix.
        test::TempDir dir;
        for (const auto& folder : c.existing_folders)
            fs::create_directories(dir.path() / folder);
        for (const auto& file : c.existing_files) {
            fs::create_directories((dir.path() / file).parent_path());
            write_size(dir.path() / file, 1);
        }
        // Without the '!' marker the path is joined to the temp folder and so has a parent. The
        // marker passes a bare file name through, which is the only way to reach the rule that
        // sends such names to the output folder.
        std::optional<fs::path> planned;
        if (c.planned)
            planned = c.planned->starts_with('!') ? fs::path(c.planned->substr(1)) : dir.path() / *c.planned;
        auto folder = create_image_sequence_folder(dir.path() / "output", planned, "movie", c.format);
        ASSERT_TRUE(folder.has_value()) << folder.error().to_string();
        EXPECT_EQ(*folder, dir.path() / c.expected);
        // The folder must exist on return, since creating it is what reserves the name.
        EXPECT_TRUE(fs::is_directory(*folder));
    }
}

TEST(CreateImageSequenceFolder, ConcurrentJobsNeverShareAFolder)
{
    test::TempDir dir;
    constexpr int JOBS = 8;
    // Sized up front so that each thread writes only its own slot and the vector never reallocates
    // while they run. A failed call leaves its slot as an empty path.
    std::vector<fs::path> folders(JOBS);
    std::vector<std::thread> threads;
    for (int i = 0; i < JOBS; ++i)
        threads.emplace_back([&, i] {
            auto folder = create_image_sequence_folder(dir.path(), dir.path() / "clip.png", "x", OutputFormat::PngSeq);
            if (folder)
                folders[i] = *folder;
        });
    for (auto& thread : threads)
        thread.join();
    std::set<fs::path> distinct(folders.begin(), folders.end());
    EXPECT_EQ(distinct.size(), static_cast<std::size_t>(JOBS));
    // The count alone isn't enough: seven distinct folders and one failure would also give eight
    // entries, one of them the empty path.
    EXPECT_FALSE(distinct.contains(fs::path {}));
}

// The plain name and suffixes 1 to 10000 are all occupied, so the search has to end in an error
// and not loop on. One gap in that range would let the call succeed.
TEST(CreateImageSequenceFolder, GivesUpAfterTenThousandSuffixes)
{
    test::TempDir dir;
    fs::create_directory(dir.path() / "clip_png");
    for (int n = 1; n <= 10000; ++n)
        fs::create_directory(dir.path() / fmt::format("clip_png_{}", n));
    auto folder = create_image_sequence_folder(dir.path(), dir.path() / "clip.png", "x", OutputFormat::PngSeq);
    ASSERT_FALSE(folder.has_value());
    EXPECT_EQ(folder.error(), AppError::encoder("Could not allocate a unique image-sequence folder"));
}

// A regular file stands where a parent folder is needed, so creating file/sub can't work. Only the
// start of the message is compared, leaving its remaining detail free to vary.
TEST(CreateImageSequenceFolder, UncreatableParentFails)
{
    test::TempDir dir;
    write_size(dir.path() / "file", 1);
    auto folder = create_image_sequence_folder(dir.path(), dir.path() / "file/sub/clip.png", "x", OutputFormat::PngSeq);
    ASSERT_FALSE(folder.has_value());
    EXPECT_EQ(folder.error().kind(), ErrorKind::Encoder);
    EXPECT_TRUE(folder.error().message().starts_with("Failed to create image sequence folder "));
}

// Six digits is a minimum width: 1234567 is written in full, not truncated.
TEST(SequenceFrameName, PadsToSixDigits)
{
    EXPECT_EQ(sequence_frame_name(7, "jpg"), "frame_000007.jpg");
    EXPECT_EQ(sequence_frame_name(0, "png"), "frame_000000.png");
    EXPECT_EQ(sequence_frame_name(1234567, "png"), "frame_1234567.png");
}

TEST(WriteSequenceFrame, WritesTheBmpLayout)
{
    test::TempDir dir;
    // 3 x 2: top row red, green, blue; bottom row white, black, grey (alpha is dropped).
    const Bytes frame { 255, 0, 0, 9, 0, 255, 0, 9, 0, 0, 255, 9, 255, 255, 255, 0, 0, 0, 0, 0, 128, 128, 128, 0 };
    ASSERT_TRUE(write_sequence_frame(image_of(3, 2, frame), dir.path(), 5, OutputFormat::BmpSeq, 90).has_value());
    const Bytes bmp = read_bytes(dir.path() / "frame_000005.bmp");
    // Multi-byte fields are little-endian. A row of 3 pixels takes 9 bytes, padded to 12, so two
    // rows make the 24 bytes of pixel data, and 54 header bytes plus 24 give the file size of 78.
    const Bytes header {
        'B', 'M', 78, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0, // file header
        40, 0, 0, 0, 3, 0, 0, 0, 2, 0, 0, 0, 1, 0, 24, 0, 0, 0, 0, 0, 24, 0, 0, 0, //
        0x13, 0x0B, 0, 0, 0x13, 0x0B, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, //
    };
    const Bytes rows {
        255, 255, 255, 0, 0, 0, 128, 128, 128, 0, 0, 0, // bottom row first, BGR, three padding bytes
        0, 0, 255, 0, 255, 0, 255, 0, 0, 0, 0, 0, //
    };
    Bytes expected = header;
    expected.insert(expected.end(), rows.begin(), rows.end());
    EXPECT_EQ(bmp, expected);

    // Four pixels of 3 bytes fill 12 bytes, already a multiple of four. This catches a padding
    // formula that adds four bytes when none are needed.
    const Bytes four(4 * 4, 7);
    ASSERT_TRUE(write_sequence_frame(image_of(4, 1, four), dir.path(), 6, OutputFormat::BmpSeq, 90).has_value());
    const Bytes wide = read_bytes(dir.path() / "frame_000006.bmp");
    EXPECT_EQ(wide.size(), 54U + 12);
    EXPECT_EQ(Bytes(wide.begin() + 54, wide.end()), Bytes(12, 7)); // no padding
}

TEST(WriteSequenceFrame, EncodedFramesDecodeBack)
{
    test::TempDir dir;
    const Bytes frame = gradient(37, 21);
    const RgbaImage image = image_of(37, 21, frame);

    ASSERT_TRUE(write_sequence_frame(image, dir.path(), 1, OutputFormat::PngSeq, 90).has_value());
    auto png = decode_image(ImageFormat::Png, read_bytes(dir.path() / "frame_000001.png"));
    ASSERT_TRUE(png.has_value()) << png.error().to_string();
    // PNG is lossless, so the whole image, alpha included, must come back unchanged.
    EXPECT_EQ(*png, image);

    ASSERT_TRUE(write_sequence_frame(image, dir.path(), 2, OutputFormat::TiffSeq, 90).has_value());
    auto tiff = decode_image(ImageFormat::Tiff, read_bytes(dir.path() / "frame_000002.tiff"));
    ASSERT_TRUE(tiff.has_value()) << tiff.error().to_string();
    EXPECT_EQ(tiff->width(), 37U);
    // libtiff's RGBA reader premultiplies; undoing it loses at most a step per channel at low alpha.
    for (std::size_t i = 0; i < frame.size(); ++i)
        ASSERT_NEAR(tiff->bytes()[i], frame[i], frame[i - i % 4 + 3] < 128 ? 2 : 1) << "byte " << i;

    // The quality doubles as the frame index, which gives each file its own name and lets the byte
    // comparisons below find them. JPEG is lossy and has no alpha, so only the width and an opaque
    // first pixel are checked.
    for (std::uint8_t quality : { 0, 1, 100, 255 }) {
        SCOPED_TRACE(int(quality));
        ASSERT_TRUE(write_sequence_frame(image, dir.path(), quality, OutputFormat::JpgSeq, quality));
        auto jpeg = decode_image(ImageFormat::Jpeg, read_bytes(dir.path() / sequence_frame_name(quality, "jpg")));
        ASSERT_TRUE(jpeg.has_value()) << jpeg.error().to_string();
        EXPECT_EQ(jpeg->bytes()[3], 255);
        EXPECT_EQ(jpeg->width(), 37U);
    }
    // Quality 0 encodes as 1 and 255 as 100.
    EXPECT_EQ(read_bytes(dir.path() / "frame_000000.jpg"), read_bytes(dir.path() / "frame_000001.jpg"));
    EXPECT_EQ(read_bytes(dir.path() / "frame_000255.jpg"), read_bytes(dir.path() / "frame_000100.jpg"));

    // Other kinds write PNG.
    ASSERT_TRUE(write_sequence_frame(image, dir.path(), 3, OutputFormat::Mp4, 90).has_value());
    EXPECT_TRUE(fs::exists(dir.path() / "frame_000003.png"));
}

TEST(WriteSequenceFrame, FileCreationFailures)
{
    test::TempDir dir;
    const Bytes frame(4 * 4 * 4);
    // This folder is never created, so each writer fails when it opens its file; the frame only
    // has to be a valid 4 x 4 image.
    const fs::path missing = dir.path() / "missing";
    auto bmp = write_sequence_frame(image_of(4, 4, frame), missing, 0, OutputFormat::BmpSeq, 90);
    ASSERT_FALSE(bmp.has_value());
    EXPECT_EQ(bmp.error().kind(), ErrorKind::Io);
    auto jpeg = write_sequence_frame(image_of(4, 4, frame), missing, 0, OutputFormat::JpgSeq, 90);
    ASSERT_FALSE(jpeg.has_value());
    EXPECT_TRUE(jpeg.error().message().starts_with("JPEG output create failed: No such file or directory"))
        << jpeg.error().message();
    auto png = write_sequence_frame(image_of(4, 4, frame), missing, 0, OutputFormat::PngSeq, 90);
    ASSERT_FALSE(png.has_value());
    EXPECT_TRUE(png.error().message().starts_with("PNG encode failed: No such file or directory"))
        << png.error().message();
}

namespace vantrel::media {
namespace {

TEST(ExistingSequenceFiles, MatchesThePatternInFrameOrder)
{
    test::TempDir dir;
    // The files are created out of order and include near misses: a short number, a non-number,
    // another extension and another prefix.
    for (const char* name : { "clip_000002.png", "clip_000010.png", "clip_000001.png", "clip_01.png", "clip_x.png",
             "clip_000003.jpg", "other_000001.png", "clip_1234567.png" })
        test::write_text(dir.path() / name, "x");

    struct Case {
        const char* name;
        std::string pattern;
        std::vector<std::string> expected;
    };
    // Order follows the frame number, not the text: with %d, clip_01.png comes before
    // clip_000002.png, although a plain string sort would put it after clip_000010.png. The %06d
    // pattern rejects clip_01.png for having too few digits but accepts the seven digits of
    // clip_1234567.png.
    const Case cases[] = {
        { "zero-padded to six", "clip_%06d.png",
            { "clip_000001.png", "clip_000002.png", "clip_000010.png", "clip_1234567.png" } },
        { "unpadded takes any width", "clip_%d.png",
            { "clip_000001.png", "clip_01.png", "clip_000002.png", "clip_000010.png", "clip_1234567.png" } },
        { "another extension", "clip_%06d.jpg", { "clip_000003.jpg" } },
        { "nothing written", "none_%06d.png", {} },
        { "a plain name names itself", "clip_x.png", { "clip_x.png" } },
        { "a plain name not written", "clip_y.png", {} },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> names;
        for (const auto& file : existing_sequence_files(dir.path() / c.pattern))
            names.push_back(file.filename().string());
        EXPECT_EQ(names, c.expected);
    }
}

} // namespace
} // namespace vantrel::media
