// SWF files written by Debian's ffmpeg: fixtures made by an independent writer, at test time.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/swf/swf_file.h"
#include "engine/swf/swf_movie.h"
#include "engine/swf/swf_runtime.h"
#include "engine/swf/tag_parser.h"
#include "support/media_fixtures.h"
#include "support/media_tools.h"
#include "support/temp_home.h"

namespace vantrel::swf {
namespace {

// The output file is the test of success: when ffmpeg wrote none, the caller gets an empty result.
std::optional<std::filesystem::path> make_swf(const test::TempDir& dir, const std::string& codec)
{
    auto path = dir.path() / (codec + ".swf");
    // One second at 10 frames a second gives the ten frames counted below. MP3 sound in SWF is
    // limited to a few sample rates, 22050 among them.
    test::run_ffmpeg({ "-y", "-f", "lavfi", "-i", "testsrc=size=160x120:rate=10", "-f", "lavfi", "-i",
        "sine=frequency=440:sample_rate=22050", "-t", "1", "-c:v", codec, "-c:a", "libmp3lame", "-f", "swf",
        path.string() });
    if (!std::filesystem::exists(path))
        return std::nullopt;
    return path;
}

struct Loaded {
    SwfInfo info;
    SwfHeader header;
    SwfMovie movie;
};

// Reads the same file in three ways: the summary from the path, the header probe from the raw
// bytes, and the full movie from the decompressed tags. The movie takes its size and rate from the
// probed header.
Loaded load(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    // The extra parentheses around the first iterator keep the line from being parsed as a
    // function declaration.
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto info = load_swf_summary(path);
    EXPECT_TRUE(info) << info.error().message();
    auto header = probe_swf_header(bytes);
    EXPECT_TRUE(header) << header.error().message();
    auto swf = decompress_swf(bytes).value();
    auto tags = parse_tags(swf.tags, swf.header.version).value();
    return { *info, *header, parse_movie(tags, header->width, header->height, header->fps, header->frame_count) };
}

TEST(FfmpegSwf, SorensonVideoStream)
{
    test::TempDir dir;
    auto path = make_swf(dir, "flv1");
    VANTREL_NEED_MEDIA(path, "an flv1 SWF");
    auto [info, header, movie] = load(*path);
    EXPECT_EQ(info.width, 160u);
    EXPECT_EQ(info.height, 120u);
    EXPECT_EQ(info.fps, 10.0);
    EXPECT_TRUE(info.has_audio);
    EXPECT_TRUE(header.has_audio);
    EXPECT_TRUE(movie.is_video_swf);
    ASSERT_EQ(movie.video_frames.size(), 1u);
    const auto& [stream_id, packets] = *movie.video_frames.begin();
    EXPECT_EQ(packets.size(), 10u);
    EXPECT_EQ(movie.total_frames, 10u);
    const auto& stream = std::get<VideoStreamCharacter>(movie.dictionary.at(stream_id));
    // SWF numbers Sorenson H.263 as codec 2; ffmpeg calls the same codec flv1.
    EXPECT_EQ(stream.codec, 2);
    EXPECT_EQ(stream.width, 160);
    // Frame numbers must start at 0 and have no gaps, as one packet belongs to each movie frame.
    for (std::size_t i = 0; i < packets.size(); ++i) {
        EXPECT_EQ(packets[i].frame_num, i);
        EXPECT_FALSE(packets[i].data.empty());
    }
}

TEST(FfmpegSwf, MotionJpegFrames)
{
    test::TempDir dir;
    auto path = make_swf(dir, "mjpeg");
    VANTREL_NEED_MEDIA(path, "an mjpeg SWF");
    auto [info, header, movie] = load(*path);
    EXPECT_EQ(info.width, 160u);
    EXPECT_TRUE(info.has_audio);
    // The pictures arrive as bitmaps and not through a video stream, so the movie does not count
    // as video.
    EXPECT_FALSE(movie.is_video_swf);
    // ffmpeg redefines one bitmap id per frame, each JPEG opening with the FF D8 FF D9 FF D8 marker run.
    ASSERT_EQ(movie.redefined_jpeg_ids.size(), 1u);
    ASSERT_GE(movie.frame_bitmaps.size(), 10u);
    for (const auto& bitmap : movie.frame_bitmaps) {
        ASSERT_TRUE(bitmap);
        EXPECT_EQ(bitmap->rgba->size(), (ImageSize { 160, 120 }));
    }
    // Dereferenced to compare pixels; the pointers themselves would differ even for equal
    // pictures.
    EXPECT_NE(*movie.frame_bitmaps.front()->rgba, *movie.frame_bitmaps.back()->rgba); // the test pattern moves
}

} // namespace
} // namespace vantrel::swf
