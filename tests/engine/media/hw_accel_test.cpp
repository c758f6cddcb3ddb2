/*
 * Tests how a hardware decoder is chosen for a codec: arguments are proposed, tried on the input
 * by running ffmpeg, and the outcome is kept in a cache under codec and size class. Most tests
 * replace ffmpeg with a shell script that records its runs and succeeds for one chosen method, so
 * no GPU is needed. An empty argument list means software decoding. Each scenario starts with its
 * own cache, because a stored choice stops further runs.
 */
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/media/hw_accel.h"
#include "platform/child_process.h"
#include "support/fake_tool.h"
#include "support/log_capture.h"
#include "support/media_fixtures.h"
#include "support/temp_home.h"

namespace vantrel::media {
namespace {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;
// Passing the runtimes in makes the tests independent of the drivers on the machine: both vendors
// count as present, so both candidates are tried.
constexpr platform::HwVideoRuntimes EVERY_RUNTIME { .cuda_driver = true, .render_node = true };

// A fake ffmpeg that succeeds only for the "-hwaccel" method written to "working".
struct FakeFfmpeg : test::FakeFfmpeg {
    // The loop remembers the argument that follows -hwaccel, and the last command compares it with
    // the content of the working file; its result is the exit status of the script. The default
    // "none" matches neither cuda nor qsv, so both candidates fail.
    explicit FakeFfmpeg(std::string working = "none")
        : test::FakeFfmpeg("prev=\nfor a in \"$@\"; do [ \"$prev\" = -hwaccel ] && method=$a; prev=$a; done\n"
                           "[ \"$method\" = \"$(cat \"$here/working\")\" ]")
    {
        // The script reads this file when it runs, so writing it after the base class has made the
        // script is early enough.
        test::write_text(folder() / "working", working);
    }
    fs::path program = path();
};

TEST(HwDecode, KeysAndCandidates)
{
    // The codec is trimmed and put in lower case before it goes into the key. The size class
    // changes above 4096 on either side: 4096 is still normal, 4097 is 8k. h265 and hevc keep
    // separate keys although they share decoders.
    EXPECT_EQ(hw_decode_cache_key("  H264 \t", 1920, 1080), "h264:normal");
    EXPECT_EQ(hw_decode_cache_key("hevc", 4096, 2160), "hevc:normal");
    EXPECT_EQ(hw_decode_cache_key("hevc", 4097, 2160), "hevc:8k");
    EXPECT_EQ(hw_decode_cache_key("hevc", 1920, 4097), "hevc:8k");
    EXPECT_NE(hw_decode_cache_key("h265", 1920, 1080), hw_decode_cache_key("hevc", 1920, 1080));

    struct Case {
        const char* codec;
        std::uint32_t width;
        std::vector<Args> expected;
    };
    // The order in each list is the order of preference, with cuda before qsv. Sizes above the
    // 4096 limit add -surfaces 12 to the cuda candidate alone. The height is 1080 in all these
    // cases, so the width decides.
    const Case cases[] = {
        { " H264 ", 1920, { { "-hwaccel", "cuda", "-c:v", "h264_cuvid" }, { "-hwaccel", "qsv", "-c:v", "h264_qsv" } } },
        { "h265", 1920, { { "-hwaccel", "cuda", "-c:v", "hevc_cuvid" }, { "-hwaccel", "qsv", "-c:v", "hevc_qsv" } } },
        { "hevc", 4097,
            { { "-hwaccel", "cuda", "-c:v", "hevc_cuvid", "-surfaces", "12" },
                { "-hwaccel", "qsv", "-c:v", "hevc_qsv" } } },
        { "mpeg2video", 720,
            { { "-hwaccel", "cuda", "-c:v", "mpeg2_cuvid" }, { "-hwaccel", "qsv", "-c:v", "mpeg2_qsv" } } },
        { "vp9", 640, { { "-hwaccel", "cuda", "-c:v", "vp9_cuvid" }, { "-hwaccel", "qsv", "-c:v", "vp9_qsv" } } },
        { "av1", 640, { { "-hwaccel", "cuda", "-c:v", "av1_cuvid" }, { "-hwaccel", "qsv", "-c:v", "av1_qsv" } } },
        { "vc1", 640, { { "-hwaccel", "cuda", "-c:v", "vc1_cuvid" }, { "-hwaccel", "qsv", "-c:v", "vc1_qsv" } } },
        { "mpeg4", 640, {} }, // only Direct3D 11 on Windows
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.codec);
        EXPECT_EQ(hw_decode_candidates(c.codec, c.width, 1080), c.expected);
    }
}

TEST(HwDecode, TriesCandidatesAndCachesTheChoice)
{
    FakeFfmpeg ffmpeg;
    HwDecodeCache cache;
    test::LogCapture log;
    EXPECT_TRUE(select_hw_decode(
        cache, ffmpeg.program, "-in put.mp4", " H264 ", 1920, 1080, HW_DECODE_TEST_TIMEOUT, EVERY_RUNTIME)
                    .empty());
    // The name starts with a dash and holds a space. Made absolute, it can no longer be read as an
    // option, and it must reach ffmpeg as one argument.
    auto input = (fs::current_path() / "-in put.mp4").native();
    auto runs = test::lines_of(ffmpeg.runs_text());
    std::sort(runs.begin(), runs.end()); // side by side, in any order
    EXPECT_EQ(runs,
        (Args { "-hide_banner -loglevel error -hwaccel cuda -c:v h264_cuvid -i " + input
                + " -map 0:v:0 -frames:v 1 -f null -",
            "-hide_banner -loglevel error -hwaccel qsv -c:v h264_qsv -i " + input
                + " -map 0:v:0 -frames:v 1 -f null -" }));
    EXPECT_EQ(log.messages(), Args { "[HW Decode] h264 uses software decoding" });
    EXPECT_EQ(log.records().at(0).target, "vantrel_lib::engine::hw_accel");

    // Same key, another file and another ffmpeg: no run, no line.
    FakeFfmpeg other("cuda");
    // This ffmpeg would accept cuda, so an empty result can only come from the cache. 1280x720
    // shares the key h264:normal with the earlier 1920x1080 call, even though the file differs.
    EXPECT_TRUE(
        select_hw_decode(cache, other.program, "/b.mp4", "h264", 1280, 720, HW_DECODE_TEST_TIMEOUT, EVERY_RUNTIME)
            .empty());
    EXPECT_EQ(other.runs(), 0u);
    EXPECT_EQ(log.messages().size(), 1u);
    // Another size class is another key.
    EXPECT_EQ(
        select_hw_decode(cache, other.program, "/b.mp4", "h264", 7680, 4320, HW_DECODE_TEST_TIMEOUT, EVERY_RUNTIME),
        (Args { "-hwaccel", "cuda", "-c:v", "h264_cuvid", "-surfaces", "12" }));
    // Both candidates were started although cuda, the preferred one, works: the tests run together
    // and not one after the other.
    EXPECT_EQ(other.runs(), 2u);
    EXPECT_EQ(log.messages().back(), "[HW Decode] h264 selected: -hwaccel cuda -c:v h264_cuvid -surfaces 12");
}

TEST(HwDecode, Cases)
{
    struct Case {
        const char* name;
        const char* working;
        const char* codec;
        Args expected;
        // Number of ffmpeg starts expected. It is 2 when the codec has candidates, even if the
        // first one works, and 0 when there is nothing to try.
        std::size_t runs;
        Args lines;
    };
    const Case cases[] = {
        { "quick sync after a failed cuda", "qsv", "hevc", { "-hwaccel", "qsv", "-c:v", "hevc_qsv" }, 2,
            { "[HW Decode] hevc selected: -hwaccel qsv -c:v hevc_qsv" } },
        { "h265 has its own key but the hevc decoders", "cuda", "H265", { "-hwaccel", "cuda", "-c:v", "hevc_cuvid" }, 2,
            { "[HW Decode] h265 selected: -hwaccel cuda -c:v hevc_cuvid" } },
        { "a codec without candidates decodes in software", "cuda", "mpeg4", {}, 0,
            { "[HW Decode] mpeg4 uses software decoding" } },
        { "blank codec: nothing at all", "cuda", " \t", {}, 0, {} },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeFfmpeg ffmpeg(c.working);
        // A new cache per case keeps an earlier choice from answering and hiding the runs that are
        // counted below.
        HwDecodeCache cache;
        test::LogCapture log;
        EXPECT_EQ(select_hw_decode(
                      cache, ffmpeg.program, "/in.mkv", c.codec, 1920, 1080, HW_DECODE_TEST_TIMEOUT, EVERY_RUNTIME),
            c.expected);
        EXPECT_EQ(ffmpeg.runs(), c.runs);
        EXPECT_EQ(log.messages(), c.lines);
    }
    // A blank codec stores nothing.
    HwDecodeCache cache;
    FakeFfmpeg ffmpeg("cuda");
    (void)select_hw_decode(cache, ffmpeg.program, "/in.mkv", "", 1920, 1080, HW_DECODE_TEST_TIMEOUT, EVERY_RUNTIME);
    // A blank codec would form the key ":normal". Finding nothing there differs from finding an
    // empty list, which would be a stored choice of software decoding.
    EXPECT_EQ(cache.find(":normal"), std::nullopt);
}

TEST(HwDecode, MissingFfmpegMeansSoftware)
{
    test::TempDir dir;
    HwDecodeCache cache;
    test::LogCapture log;
    // The folder holds no ffmpeg, so both candidates fail to start. That is treated like a failed
    // decode and does not end in an error.
    EXPECT_TRUE(select_hw_decode(
        cache, dir.path() / "ffmpeg", "/in.mp4", "h264", 640, 480, HW_DECODE_TEST_TIMEOUT, EVERY_RUNTIME)
                    .empty());
    EXPECT_EQ(log.messages(), Args { "[HW Decode] h264 uses software decoding" });
    // The failure is stored as an empty list, so later calls with this key do not try again.
    EXPECT_EQ(cache.find("h264:normal"), Args {});
}

TEST(HwDecode, HungTestMovesOn)
{
    test::TempDir dir;
    auto program = dir.path() / "ffmpeg";
    // The exec replaces the shell with sleep, so stopping the started process also stops the sleep
    // and leaves no child behind for 30 s.
    test::write_script(program, "case \"$*\" in *cuda*) exec sleep 30;; *qsv*) exit 0;; esac\nexit 1");
    HwDecodeCache cache;
    // cuda is preferred, so qsv can be chosen only once the cuda run has passed its 300 ms limit,
    // even though qsv succeeds at once.
    EXPECT_EQ(
        select_hw_decode(cache, program, "/in.mp4", "h264", 640, 480, std::chrono::milliseconds(300), EVERY_RUNTIME),
        (Args { "-hwaccel", "qsv", "-c:v", "h264_qsv" }));
}

// A vendor whose runtime is absent is not tried; the candidates left are tried side by side (each fake decode
// works only once the other has started too, so one after another the first would time out).
TEST(HwDecode, AbsentRuntimesAreSkippedAndTheRestRunSideBySide)
{
    struct Case {
        const char* name;
        platform::HwVideoRuntimes runtimes;
        std::size_t runs;
    };
    // With one runtime present a single candidate remains, so one run is expected, and with
    // neither there are none.
    const Case cases[] = { { "neither runtime", {}, 0 }, { "the CUDA driver only", { .cuda_driver = true }, 1 },
        { "a render node only", { .render_node = true }, 1 } };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeFfmpeg ffmpeg("cuda");
        HwDecodeCache cache;
        (void)select_hw_decode(cache, ffmpeg.program, "/in.mp4", "h264", 640, 480, HW_DECODE_TEST_TIMEOUT, c.runtimes);
        EXPECT_EQ(ffmpeg.runs(), c.runs);
    }
    test::TempDir dir;
    auto program = dir.path() / "ffmpeg";
    auto d = dir.path().native();
    // $$ is the process ID of the shell, so the two runs create different files. Each then waits
    // until two such files exist, which happens only if the other run starts while this one is
    // still waiting.
    test::write_script(program,
        "touch '" + d + "'/started.$$\nwhile [ $(ls '" + d + "' | grep -c '^started\\.') -lt 2 ]; do sleep 0.05; done");
    HwDecodeCache cache;
    // Both runs succeed here, so the result also shows that preference decides and not which run
    // ends first.
    EXPECT_EQ(select_hw_decode(cache, program, "/in.mp4", "h264", 640, 480, HW_DECODE_TEST_TIMEOUT, EVERY_RUNTIME),
        (Args { "-hwaccel", "cuda", "-c:v", "h264_cuvid" }));
}

// The real ffmpeg on a real H.264 file, on a machine without a GPU decoder.
TEST(HwDecode, RealFfmpegFallsBackToSoftware)
{
    test::TempDir dir;
    auto input = dir.path() / "in.mp4";
    // Makes 0.2 s at 25 fps, that is 5 frames, which is enough because a decode test reads a
    // single frame.
    auto made = platform::run_to_completion("ffmpeg",
        Args { "-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=0.2",
            "-c:v", "libx264", "-pix_fmt", "yuv420p", input.native() });
    VANTREL_NEED_MEDIA(made && made->status.success(), "an H.264 MP4");
    HwDecodeCache cache;
    // Both runtimes are claimed to be present, so the real ffmpeg is asked to use both methods.
    // Their failure on a machine without a GPU decoder has to lead to software decoding.
    EXPECT_TRUE(
        select_hw_decode(cache, "ffmpeg", input, "h264", 320, 240, HW_DECODE_TEST_TIMEOUT, EVERY_RUNTIME).empty());
}

} // namespace
} // namespace vantrel::media
