/*
 * Checks what two readers report about a movie: load_swf_summary works from a path,
 * probe_swf_header from bytes in memory. Movies are built with SwfWriter, damaged by hand where
 * needed, and saved to a temporary folder for the summary. The two agree on width and frame rate
 * but differ at the edges: the summary stops looking for sound after 2000 tags and accepts a body
 * that ends inside a tag, while the probe looks further and fails on such a body. One test also
 * holds analyze_swf_file to the same refusals of unsuitable files.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "engine/swf/swf_analyzer.h"
#include "engine/swf/swf_file.h"
#include "engine/swf/swf_runtime.h"
#include "support/swf_writer.h"
#include "support/temp_home.h"

namespace vantrel::swf {
namespace {

using test::Bytes;
using test::SwfWriter;

// The view gets an explicit length because a movie contains zero bytes, which would end a plain C
// string early.
void write_bytes(const std::filesystem::path& path, const Bytes& bytes)
{
    test::write_text(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

TEST(SwfSummary, FillsEveryField)
{
    test::TempDir dir;
    // Stage edges are in twips, 20 to a pixel: 11000 / 20 = 550 and 8000 / 20 = 400. The frame
    // rate is 8.8 fixed point: 0x1800 / 256 = 24. The body shows a single frame, so total_frames
    // and the 48 / 24 = 2 s duration must come from the header's count.
    SwfWriter swf({ .version = 8, .stage = { 0, 11000, 0, 8000 }, .frame_rate = 0x1800, .frame_count = 48 });
    swf.sound(1, 0x3E, 100, Bytes(16, 0)).show_frame();
    auto path = dir.path() / "movie.swf";
    write_bytes(path, swf.finish(test::SwfCompression::Zlib));
    auto info = load_swf_summary(path);
    ASSERT_TRUE(info) << info.error().message();
    // 36 characters is the length of a UUID in hyphenated text. Only the length can be checked, as
    // the second load below gets a different id.
    EXPECT_EQ(info->id.size(), 36u);
    EXPECT_EQ(info->file_path, path);
    EXPECT_EQ(info->file_name, "movie.swf");
    EXPECT_EQ(info->file_size, std::filesystem::file_size(path));
    EXPECT_EQ(info->width, 550u);
    EXPECT_EQ(info->height, 400u);
    EXPECT_EQ(info->fps, 24.0);
    EXPECT_EQ(info->total_frames, 48u);
    EXPECT_EQ(info->version, 8);
    EXPECT_TRUE(info->has_audio);
    EXPECT_EQ(info->duration_secs, 2.0);

    auto again = load_swf_summary(path);
    ASSERT_TRUE(again);
    EXPECT_NE(again->id, info->id);
    // The id is the one field expected to differ between loads; copying it lets the whole-struct
    // comparison cover the rest.
    again->id = info->id;
    EXPECT_EQ(*again, *info);
}

TEST(SwfSummary, HeaderEdgeCases)
{
    struct Case {
        const char* name;
        SwfWriter::Header header;
        std::uint32_t width;
        double fps;
        double duration;
    };
    // 0x8000 is read as signed 8.8 fixed point, -32768 / 256 = -128, and a rate of zero or less
    // gives duration 0 instead of a division. 0x0C80 / 256 = 12.5, so 25 frames last 2 s. The
    // reversed stage computes 0 - 200 in unsigned 32 bits, 4294967096 twips, which makes 214748354
    // pixels.
    const Case cases[] = {
        { "frame rate 0", { .frame_rate = 0, .frame_count = 10 }, 550, 0.0, 0.0 },
        { "negative frame rate", { .frame_rate = 0x8000, .frame_count = 10 }, 550, -128.0, 0.0 },
        { "12.5 fps", { .frame_rate = 0x0C80, .frame_count = 25 }, 550, 12.5, 2.0 },
        { "reversed stage wraps", { .stage = { 200, 0, 0, 8000 }, .frame_count = 1 }, (0x100000000ull - 200) / 20, 24.0,
            1.0 / 24 },
    };
    test::TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SwfWriter swf(c.header);
        auto path = dir.path() / "case.swf";
        auto bytes = swf.finish();
        write_bytes(path, bytes);
        auto info = load_swf_summary(path);
        ASSERT_TRUE(info);
        EXPECT_EQ(info->width, c.width);
        EXPECT_EQ(info->fps, c.fps);
        EXPECT_DOUBLE_EQ(info->duration_secs, c.duration);
        // The probe gets the same bytes without a file and has to derive the same width and rate.
        auto header = probe_swf_header(bytes);
        ASSERT_TRUE(header);
        EXPECT_EQ(header->width, c.width);
        EXPECT_EQ(header->fps, c.fps);
    }
    // The readers report the wrapped width as it is; this check is what refuses it before a
    // picture of that size is allocated.
    EXPECT_FALSE(allocatable_stage_size((0x100000000ull - 200) / 20, 400));
    EXPECT_EQ(allocatable_stage_size(550, 400), (std::pair<std::uint32_t, std::uint32_t> { 550, 400 }));
}

TEST(SwfSummary, ErrorTexts)
{
    test::TempDir dir;
    auto small = dir.path() / "small.swf";
    // One byte short of the eight that hold signature, version and length.
    write_bytes(small, Bytes(7, 'F'));
    auto not_swf = dir.path() / "not.swf";
    write_bytes(not_swf, Bytes { 'G', 'I', 'F', '8', '9', 'a', 0, 0 });
    struct Case {
        const char* name;
        std::filesystem::path path;
        std::string summary_error;
    };
    const Case cases[] = {
        { "missing file", dir.path() / "absent.swf", "Failed to read file: " },
        { "7 bytes", small, "File too small to be a valid SWF" },
        { "8 bytes, no signature", not_swf, "Failed to decompress SWF: Invalid SWF signature" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto info = load_swf_summary(c.path);
        ASSERT_FALSE(info);
        // Even a missing file is reported as SwfParse, so callers cannot tell it from a damaged
        // movie by kind.
        EXPECT_EQ(info.error().kind(), ErrorKind::SwfParse);
        // Only the start is compared, which leaves open what follows "Failed to read file: ".
        EXPECT_EQ(info.error().message().substr(0, c.summary_error.size()), c.summary_error);
    }
    EXPECT_EQ(probe_swf_header(Bytes(7, 'F')).error().message(), "File too small to be a valid SWF");
    // The probe gives the signature error bare, where the summary puts "Failed to decompress SWF:
    // " in front.
    EXPECT_EQ(
        probe_swf_header(Bytes { 'G', 'I', 'F', '8', '9', 'a', 0, 0 }).error().message(), "Invalid SWF signature");
    // The signature is valid and the stated length of 8 is true, but nothing is left for the stage
    // rectangle.
    EXPECT_EQ(probe_swf_header(Bytes { 'F', 'W', 'S', 10, 8, 0, 0, 0 }).error().message(),
        "Failed to decompress SWF: header cut short");

    // A tag that claims more bytes than the body holds fails the probe but not the summary.
    SwfWriter broken;
    // The last tag has a ten-byte body; dropping five bytes from the end leaves its stated length
    // larger than what remains.
    broken.show_frame().raw(2, Bytes(10, 0));
    auto bytes = broken.finish(test::SwfCompression::None, false);
    bytes.resize(bytes.size() - 5);
    // Offset 4 starts the little-endian file length. It is corrected so that the cut tag is the
    // only fault; setting the low byte is enough while the file stays below 256 bytes.
    bytes[4] = static_cast<std::uint8_t>(bytes.size());
    auto probe = probe_swf_header(bytes);
    ASSERT_FALSE(probe);
    EXPECT_EQ(probe.error().message().rfind("Failed to parse SWF: ", 0), 0u) << probe.error().message();
    auto path = dir.path() / "broken.swf";
    write_bytes(path, bytes);
    EXPECT_TRUE(load_swf_summary(path));
}

// A file of `size` bytes that holds only `head`, the rest a hole: it costs no disk.
void write_sparse(const std::filesystem::path& path, const Bytes& head, std::uint64_t size)
{
    write_bytes(path, head);
    std::filesystem::resize_file(path, size);
}

// Linux gives ru_maxrss in KiB. It is the high-water mark of the whole process and does not fall
// when memory is freed, so only growth between two calls says something.
long peak_rss_kib()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

TEST(SwfReaders, RefuseWhatIsNoRegularFileOrTooLargeWithoutReadingIt)
{
    using namespace std::chrono_literals;
    test::TempDir dir;
    // With no writer, a plain blocking open of the FIFO for reading would wait forever.
    auto fifo = dir.path() / "fifo.swf";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    auto zero = dir.path() / "zero.swf";
    // Reading /dev/zero never reaches an end, so the file type has to be checked behind the link.
    std::filesystem::create_symlink("/dev/zero", zero);
    auto folder = dir.path() / "folder.swf";
    std::filesystem::create_directory(folder);
    auto holes = dir.path() / "holes.swf";
    write_sparse(holes, {}, 512ull * 1024 * 1024); // under the size limit
    auto huge = dir.path() / "huge.swf";
    // The head has a valid signature and a stated length of 0x1FFFFFFF, so the refusal has to come
    // from the real size of 10 GiB.
    write_sparse(huge, { 'F', 'W', 'S', 10, 0xFF, 0xFF, 0xFF, 0x1F }, 10ull * 1024 * 1024 * 1024);
    struct Case {
        const char* name;
        std::filesystem::path path;
        std::string summary_error;
        std::string analysis_error;
    };
    const std::string too_large = fmt::format(
        "file too large: {} bytes, more than the {} read here", 10ull * 1024 * 1024 * 1024, MAX_SWF_FILE_BYTES);
    const Case cases[] = {
        { "FIFO", fifo, "Failed to read file: not a regular file", "Failed to read file: not a regular file" },
        { "link to a device", zero, "Failed to read file: not a regular file",
            "Failed to read file: not a regular file" },
        { "folder", folder, "Failed to read file: not a regular file", "Failed to read file: not a regular file" },
        { "512 MB of nothing", holes, "Failed to decompress SWF: Invalid SWF signature",
            "SWF decompression failed: Invalid SWF signature" },
        { "10 GB", huge, "Failed to read file: " + too_large, "Failed to read file: " + too_large },
    };
    auto peak_before = peak_rss_kib();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (bool summary : { true, false }) {
            // Each read runs on its own thread, so one that blocks shows up as a timeout instead
            // of hanging the test. The lambda borrows c and summary, which is fine because get()
            // below finishes the read within the same iteration.
            auto read = std::async(std::launch::async, [&] {
                return summary ? load_swf_summary(c.path).error().message()
                               : analyze_swf_file(c.path).error().message();
            });
            if (read.wait_for(10s) != std::future_status::ready) {
                ADD_FAILURE() << "the read still waits";
                ::close(::open(c.path.c_str(), O_WRONLY | O_NONBLOCK)); // a writer that closes at once ends it
            }
            EXPECT_EQ(read.get(), summary ? c.summary_error : c.analysis_error);
        }
    }
    // The limit is 256 MiB, half the size of the file of holes: loading that file whole would
    // exceed it.
    EXPECT_LT(peak_rss_kib() - peak_before, 256 * 1024) << "the readers read what they refuse";
}

TEST(SwfSummary, SoundScanStopsAfter2000Tags)
{
    struct Case {
        const char* name;
        std::size_t tags_before;
        bool summary;
        bool probe;
    };
    // The limit is tested from both sides: 1999 fillers leave the sound within the first 2000
    // tags, 2000 fillers push it just past them. The probe has to find it both times.
    const Case cases[] = {
        { "sound as the 2000th tag", 1999, true, true },
        { "sound as the 2001st tag", 2000, false, true },
    };
    test::TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SwfWriter swf;
        for (std::size_t i = 0; i < c.tags_before; ++i)
            swf.raw(77, Bytes { 'x', 0 });
        swf.sound_stream_head(1, 0x2E, 100).show_frame();
        auto bytes = swf.finish();
        auto path = dir.path() / "sound.swf";
        write_bytes(path, bytes);
        EXPECT_EQ(load_swf_summary(path)->has_audio, c.summary);
        EXPECT_EQ(probe_swf_header(bytes)->has_audio, c.probe);
    }
}

TEST(SwfSummary, LongHeaderCutByTheBodyEndsTheScan)
{
    SwfWriter swf;
    swf.show_frame();
    auto bytes = swf.finish(test::SwfCompression::None, false);
    // A long tag header of DefineSound whose length field is cut off: the code is never reached.
    bytes.push_back(0xBF);
    // 0xBF 0x03 is little-endian 0x03BF: the upper ten bits give tag code 14, the lower six are
    // 63, which announces a 32-bit length. Only one of its four bytes follows.
    bytes.push_back(0x03);
    bytes.push_back(0x01);
    bytes[4] = static_cast<std::uint8_t>(bytes.size());
    test::TempDir dir;
    auto path = dir.path() / "cut.swf";
    write_bytes(path, bytes);
    auto info = load_swf_summary(path);
    // The cut header ends the scan quietly: the summary succeeds and reports no sound.
    ASSERT_TRUE(info);
    EXPECT_FALSE(info->has_audio);
}

TEST(ProbeSwfHeader, CopiesTheInputAndReadsProjectors)
{
    SwfWriter swf({ .version = 7, .frame_count = 3 });
    swf.rect_shape(1, 100, 100, { 0, 0, 0 }).show_frame();
    auto file = swf.finish(test::SwfCompression::Lzma);
    auto header = probe_swf_header(file);
    ASSERT_TRUE(header) << header.error().message();
    // The result keeps the input as given, still LZMA-compressed, not the unpacked movie.
    EXPECT_EQ(header->data, file);
    EXPECT_EQ(header->frame_count, 3u);
    EXPECT_EQ(header->version, 7);
    EXPECT_FALSE(header->has_audio);

    auto exe = test::wrap_in_projector(file);
    auto from_exe = probe_swf_header(exe);
    ASSERT_TRUE(from_exe) << from_exe.error().message();
    // For a projector, too, data is the whole executable and not the movie found inside it.
    EXPECT_EQ(from_exe->data, exe);
    EXPECT_EQ(from_exe->frame_count, 3u);
}

} // namespace
} // namespace vantrel::swf
