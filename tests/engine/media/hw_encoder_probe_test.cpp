/*
 * Runs the hardware encoder probe against fake ffmpeg shell scripts, so the outcome depends on
 * text files rather than on a GPU. A test writes the lists of listed, working and hanging
 * encoders, calls the probe with a chosen set of vendor runtimes, and then checks three things:
 * the returned flags, the number of times the script ran, and the captured log lines. One run is
 * the listing and each tested encoder adds one more, which is how the expected counts are made.
 * The last test puts the machine's real ffmpeg behind a counting wrapper.
 */
#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engine/media/hw_encoder_probe.h"
#include "platform/child_process.h"
#include "support/fake_tool.h"
#include "support/log_capture.h"
#include "support/media_fixtures.h"
#include "support/temp_home.h"

namespace vantrel::media {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Compared as a whole line, so the probe's wording must match it exactly. It is expected whenever
// no H.264 encoder works, even if an HEVC, VP9 or MPEG-2 one does.
constexpr const char* NO_HW_LINE = "[Encoder] No usable HW encoder, using CPU (libx264)";
// A machine with every vendor's runtime, so the fake's listing decides what is tested.
constexpr platform::HwVideoRuntimes EVERY_RUNTIME { .cuda_driver = true, .render_node = true };

// A fake ffmpeg: "-encoders" prints the listed names in ffmpeg's table form; a test run exits 0 for a working
// encoder, sleeps for a hanging one and fails with a message otherwise.
struct FakeFfmpeg : test::FakeFfmpeg {
    // The script finds the encoder under test as the word that follows "-c:v", then looks it up
    // with grep -x, which matches whole lines only. For a hanging name, exec replaces the shell
    // with sleep, so killing the started process ends the sleeper itself and leaves no child
    // behind.
    FakeFfmpeg(std::vector<std::string> listed, std::vector<std::string> working, std::vector<std::string> hanging = {})
        : test::FakeFfmpeg("if [ \"$1\" = -encoders ]; then cat \"$here/listed\"; exit 0; fi\n"
                           "enc=; prev=\n"
                           "for a in \"$@\"; do [ \"$prev\" = -c:v ] && enc=$a; prev=$a; done\n"
                           "grep -qx \"$enc\" \"$here/working\" && exit 0\n"
                           "grep -qx \"$enc\" \"$here/hanging\" && exec sleep 30\n"
                           "printf '  [%s] Cannot load the driver\\n\\n' \"$enc\" >&2\n"
                           "exit 1")
    {
        // The software encoder is in the table even when a case lists nothing. It must not lead to
        // a test run: "nothing listed" expects one run, the listing alone.
        std::string table = " V....D libx264              libx264 H.264 / AVC (codec h264)\n";
        for (const auto& name : listed)
            table += " V....D " + name + "           hardware " + name + "\n";
        // The script opens its lists when it runs, not when it is written, so it is enough that
        // they exist before the first probe.
        test::write_text(folder() / "listed", table);
        // Puts each name on its own line, as grep -x needs. An empty list gives an empty file,
        // which matches no encoder.
        auto lines = [](const std::vector<std::string>& names) {
            std::string text;
            for (const auto& name : names)
                text += name + "\n";
            return text;
        };
        test::write_text(folder() / "working", lines(working));
        test::write_text(folder() / "hanging", lines(hanging));
    }
    // Base classes are built before members, so path() can already be called in this initialiser.
    fs::path program = path();
};

// The table varies what is listed and what works while the runtimes stay fixed. Flags, run count
// and log text are checked together because a wrong test order may show in only one of them.
TEST(HwEncoderProbe, Cases)
{
    struct Case {
        const char* name;
        std::vector<std::string> listed;
        std::vector<std::string> working;
        HwEncoderSupport expected;
        // The listing plus one run for each listed candidate. Tests do not stop at the first
        // success: three listed H.264 encoders give 1 + 3 = 4 runs although NVENC alone is
        // reported.
        std::size_t runs;
        // The whole expected log in order. Left empty, it makes the loop count the failure lines
        // instead.
        std::vector<std::string> lines;
    };
    // In the "first H.264 success" case the working list names QSV first, to show that its order
    // has no influence. NVENC wins the family, h264_qsv stays false although its run exits 0, and
    // the failing h264_amf leaves no line because the winner comes before it.
    const Case cases[] = {
        { "nothing listed", {}, {}, {}, 1, { NO_HW_LINE } },
        { "nvenc listed but failing, qsv working", { "h264_nvenc", "h264_qsv" }, { "h264_qsv" }, { .h264_qsv = true },
            3,
            { "[Encoder] h264_nvenc probe failed \u2014 will not use this session: [h264_nvenc] Cannot load the driver",
                "[Encoder] QSV (h264_qsv) probed OK \u2014 using GPU acceleration" } },
        { "first H.264 success in order wins the family", { "h264_nvenc", "h264_qsv", "h264_amf" },
            { "h264_qsv", "h264_nvenc" }, { .h264_nvenc = true }, 4,
            { "[Encoder] NVENC (h264_nvenc) probed OK \u2014 using GPU acceleration" } },
        { "AMF line has a plain hyphen", { "h264_amf" }, { "h264_amf" }, { .h264_amf = true }, 2,
            { "[Encoder] AMF (h264_amf) probed OK - using GPU acceleration" } },
        { "HEVC without H.264 logs both lines, HEVC first", { "hevc_qsv", "hevc_amf" }, { "hevc_amf" },
            { .hevc_amf = true }, 3,
            { "[Encoder] hevc_qsv probe failed \u2014 will not use this session: [hevc_qsv] Cannot load the driver",
                "[Encoder] HEVC hardware encoding is available for 8K MP4 output", NO_HW_LINE } },
        { "VP9 and MPEG-2 are tested without lines", { "vp9_qsv", "mpeg2_qsv" }, { "vp9_qsv", "mpeg2_qsv" },
            { .vp9_qsv = true, .mpeg2_qsv = true }, 3, { NO_HW_LINE } },
        { "every candidate listed and failing: the listing and eight tests",
            { "h264_nvenc", "h264_qsv", "h264_amf", "hevc_nvenc", "hevc_qsv", "hevc_amf", "vp9_qsv", "mpeg2_qsv" }, {},
            {}, 9, {} },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new fake for each case starts the run count at zero again.
        FakeFfmpeg ffmpeg(c.listed, c.working);
        test::LogCapture log;
        // Flags that a case does not name keep their default in the designated initialiser, so an
        // extra encoder reported by the probe fails the comparison too.
        EXPECT_EQ(probe_hw_encoders(ffmpeg.program, HW_ENCODER_TEST_TIMEOUT, EVERY_RUNTIME), c.expected);
        EXPECT_EQ(ffmpeg.runs(), c.runs) << ffmpeg.runs_text();
        if (!c.lines.empty()) {
            EXPECT_EQ(log.messages(), c.lines);
        } else {
            // Holds only where all tested encoders fail: 9 runs less the listing leave 8 failure
            // lines, and the summary comes after them.
            EXPECT_EQ(log.messages("probe failed").size(), c.runs - 1);
            EXPECT_EQ(log.messages().back(), NO_HW_LINE);
        }
        for (const auto& record : log.records())
            EXPECT_EQ(record.target, "vantrel_lib::engine::encoder");
    }
}

// Both encoders fail here, which does not matter: only the arguments that the fake recorded are
// compared. They show that "-gpu 0" is passed to NVENC and not to QSV.
TEST(HwEncoderProbe, CommandLines)
{
    FakeFfmpeg ffmpeg({ "h264_nvenc", "h264_qsv" }, {});
    (void)probe_hw_encoders(ffmpeg.program, HW_ENCODER_TEST_TIMEOUT, EVERY_RUNTIME);
    auto runs = test::lines_of(ffmpeg.runs_text());
    // Stops the test before front() and begin() + 1, which would be invalid on an empty list.
    ASSERT_FALSE(runs.empty());
    EXPECT_EQ(runs.front(), "-encoders"); // the tests run side by side, in any order, after the listing
    // The two command lines are equal up to the encoder name, so sorting puts h264_nvenc before
    // h264_qsv whichever started first.
    std::sort(runs.begin() + 1, runs.end());
    EXPECT_EQ(runs,
        (std::vector<std::string> { "-encoders",
            "-hide_banner -loglevel error -f lavfi -i color=c=black:s=256x256:d=0.04 -frames:v 1 -c:v h264_nvenc -gpu "
            "0 "
            "-f null -",
            "-hide_banner -loglevel error -f lavfi -i color=c=black:s=256x256:d=0.04 -frames:v 1 -c:v h264_qsv -f null "
            "-" }));
}

// One hanging encoder must cost its own result only: QSV, tested in the same probe, is still
// reported.
TEST(HwEncoderProbe, HungTestIsKilledAndCountsAsFailed)
{
    FakeFfmpeg ffmpeg({ "h264_nvenc", "h264_qsv" }, { "h264_qsv" }, { "h264_nvenc" });
    test::LogCapture log;
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(probe_hw_encoders(ffmpeg.program, 300ms, EVERY_RUNTIME), HwEncoderSupport { .h264_qsv = true });
    // The fake would sleep for 30 s, so finishing within 10 s shows that it was killed. The gap
    // above the 300 ms limit leaves room for a slow machine.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    EXPECT_EQ(log.messages("h264_nvenc").size(), 1u);
    EXPECT_NE(log.messages("h264_nvenc").at(0).find("timed out"), std::string::npos);
}

TEST(HwEncoderProbe, MissingFfmpeg)
{
    test::TempDir dir;
    test::LogCapture log;
    // One probe object serves both support() calls below, since the kept result belongs to the
    // object.
    HwEncoderProbe probe(HW_ENCODER_TEST_TIMEOUT, EVERY_RUNTIME);
    EXPECT_EQ(probe.support(dir.path() / "ffmpeg"), HwEncoderSupport {});
    // A listing that cannot be started gives empty support without any line, not even the usual
    // CPU summary.
    EXPECT_TRUE(log.messages().empty());
    // The first caller's result stays, whatever path later callers pass.
    FakeFfmpeg working({ "h264_qsv" }, { "h264_qsv" });
    EXPECT_EQ(probe.support(working.program), HwEncoderSupport {});
    // No run at all shows that the second path was never tried, although it would have given
    // h264_qsv.
    EXPECT_EQ(working.runs(), 0u);

    // Testing a single encoder directly does log the start failure, unlike the listing above.
    EXPECT_FALSE(test_hw_encoder(dir.path() / "ffmpeg", "h264_nvenc"));
    // One line in total, so the two support() calls have added none. The check also guards the
    // index below.
    ASSERT_EQ(log.messages().size(), 1u);
    EXPECT_TRUE(log.messages()[0].starts_with("[Encoder] h264_nvenc probe error: No such file or directory"));
}

TEST(HwEncoderProbe, RunsOnceForConcurrentCallers)
{
    FakeFfmpeg ffmpeg({ "h264_qsv" }, { "h264_qsv" });
    HwEncoderProbe probe(HW_ENCODER_TEST_TIMEOUT, EVERY_RUNTIME);
    std::vector<std::thread> callers;
    // Sized before the threads start, so each one writes its own element and the vector never
    // moves.
    std::vector<HwEncoderSupport> seen(4);
    // The index is captured by value, because the loop changes it while the threads are running.
    for (std::size_t i = 0; i < seen.size(); ++i)
        callers.emplace_back([&, i] { seen[i] = probe.support(ffmpeg.program); });
    // The results may be read only after all writers have ended.
    for (auto& caller : callers)
        caller.join();
    for (const auto& support : seen)
        EXPECT_EQ(support, HwEncoderSupport { .h264_qsv = true });
    // One listing and one encoder test for four callers. Separate probes would have made 4 x 2 = 8
    // runs.
    EXPECT_EQ(ffmpeg.runs(), 2u);
}

// A vendor whose runtime is absent is answered without a test run.
TEST(HwEncoderProbe, AbsentRuntimesAreAnsweredAtOnce)
{
    // Listed and working alike, so only the runtimes can keep an encoder out of the result.
    const std::vector<std::string> every { "h264_nvenc", "h264_qsv", "h264_amf", "hevc_nvenc", "hevc_qsv", "hevc_amf",
        "vp9_qsv", "mpeg2_qsv" };
    struct Case {
        const char* name;
        platform::HwVideoRuntimes runtimes;
        HwEncoderSupport expected;
        std::size_t runs;
    };
    // With CUDA alone, the listing and the two NVENC tests make 3 runs. With a render node alone,
    // four QSV and two AMF tests and the listing make 7. The AMF flags stay false there because
    // QSV comes first in both families.
    const Case cases[] = {
        { "neither runtime: not even the listing", {}, {}, 0 },
        { "the CUDA driver only", { .cuda_driver = true }, { .h264_nvenc = true, .hevc_nvenc = true }, 3 },
        { "a render node only", { .render_node = true },
            { .h264_qsv = true, .hevc_qsv = true, .vp9_qsv = true, .mpeg2_qsv = true }, 7 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeFfmpeg ffmpeg(every, every);
        EXPECT_EQ(probe_hw_encoders(ffmpeg.program, HW_ENCODER_TEST_TIMEOUT, c.runtimes), c.expected);
        EXPECT_EQ(ffmpeg.runs(), c.runs) << ffmpeg.runs_text();
    }
}

// Each fake test works only once the other has started too, so tests run one after another would time out.
TEST(HwEncoderProbe, TestsRunSideBySide)
{
    FakeFfmpeg ffmpeg({ "h264_nvenc", "h264_qsv" }, {});
    auto d = ffmpeg.folder().native();
    // Replaces the script made above. $$ is the shell's process number, so each test run leaves a
    // file of its own, and a run ends only when two such files exist.
    test::write_script(ffmpeg.program,
        "if [ \"$1\" = -encoders ]; then cat '" + d
            + "/listed'; exit 0; fi\n"
              "touch '"
            + d + "'/started.$$\nwhile [ $(ls '" + d + "' | grep -c '^started\\.') -lt 2 ]; do sleep 0.05; done");
    // Both runs exit 0 once they have met, so NVENC wins by order. A lone run would wait until the
    // time limit and count as failed.
    EXPECT_EQ(probe_hw_encoders(ffmpeg.program, HW_ENCODER_TEST_TIMEOUT, EVERY_RUNTIME),
        HwEncoderSupport { .h264_nvenc = true });
}

// Names are grouped by vendor, NVENC before QSV before AMF, with vp9_qsv last. That is why
// hevc_nvenc precedes h264_qsv. MPEG-2 support alone gives an empty list.
TEST(HwEncoderProbe, ListOrder)
{
    EXPECT_EQ(hw_encoder_names({ .h264_qsv = true, .hevc_nvenc = true }),
        (std::vector<std::string> { "hevc_nvenc", "h264_qsv" }));
    EXPECT_TRUE(hw_encoder_names({ .mpeg2_qsv = true }).empty());
    EXPECT_EQ(
        hw_encoder_names({ .h264_nvenc = true, .h264_amf = true, .hevc_qsv = true, .hevc_amf = true, .vp9_qsv = true }),
        (std::vector<std::string> { "h264_nvenc", "hevc_qsv", "h264_amf", "hevc_amf", "vp9_qsv" }));
}

// An encoder's name stands for its whole vendor, so a failure in one codec takes the vendor's
// other codecs out as well.
TEST(HwEncoderSessionFlags, DisableOncePerVendor)
{
    test::LogCapture log;
    HwEncoderSessionFlags flags;
    // A software encoder belongs to no vendor, so the call changes nothing and stays silent.
    flags.disable_for_session("libx264");
    EXPECT_TRUE(log.messages().empty());
    flags.disable_for_session("hevc_amf");
    flags.disable_for_session("h264_amf");
    EXPECT_EQ(log.messages(),
        std::vector<std::string> { "[Encoder] Disabling AMF for this session; falling back to software" });
    EXPECT_TRUE(flags.amf_disabled());
    EXPECT_TRUE(flags.is_disabled("h264_amf"));
    EXPECT_TRUE(flags.is_disabled("hevc_amf"));
    EXPECT_FALSE(flags.is_disabled("h264_nvenc"));
    flags.disable_for_session("vp9_qsv");
    // MPEG-2 was never named; the VP9 failure disabled it along with the rest of QSV.
    EXPECT_TRUE(flags.is_disabled("mpeg2_qsv"));
    EXPECT_FALSE(flags.nvenc_disabled());
}

// The real Debian ffmpeg on this machine: the listed encoders whose runtime is present are tested and fail (no
// GPU); the others are not tested at all, and without any runtime ffmpeg is not even asked for its list.
TEST(HwEncoderProbe, RealFfmpegFindsNothingHere)
{
    auto listing = platform::run_to_completion("ffmpeg", std::vector<std::string> { "-encoders" });
    VANTREL_NEED_MEDIA(listing.has_value(), "its encoder listing");
    std::size_t listed = 0;
    auto runtimes = platform::hw_video_runtimes();
    // Adds one for each encoder that is both in the listing and backed by a present runtime, the
    // same two conditions that decide whether the probe tests it.
    for (const char* name :
        { "h264_nvenc", "h264_qsv", "h264_amf", "hevc_nvenc", "hevc_qsv", "hevc_amf", "vp9_qsv", "mpeg2_qsv" })
        listed += listing->stdout_bytes.find(name) != std::string::npos && hw_runtime_present(name, runtimes);

    // Hands the arguments on to the real program, so the results are genuine while the runs can
    // still be counted.
    test::FakeFfmpeg ffmpeg("exec ffmpeg \"$@\"");
    auto wrapper = ffmpeg.path();
    test::LogCapture log;
    // The counts below agree only if this probe sees the same runtimes that were read above.
    HwEncoderProbe probe;
    EXPECT_TRUE(hw_encoder_names(probe.support(wrapper)).empty());
    bool any_runtime = runtimes.cuda_driver || runtimes.render_node;
    EXPECT_EQ(ffmpeg.runs(), any_runtime ? 1 + listed : 0);
    EXPECT_EQ(log.messages("probe failed").size(), listed);
    EXPECT_EQ(log.messages("No usable HW encoder").size(), 1u);
    EXPECT_EQ(log.messages().back(), NO_HW_LINE);
}

} // namespace
} // namespace vantrel::media
