// The SWF and media query commands through the real command handler.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <future>
#include <limits>

#include <sys/stat.h>

#include <fmt/format.h>

#include "command_harness.h"
#include "engine/pipeline/media_analysis.h"
#include "engine/pipeline/target_size.h"
#include "platform/task_runtime.h"
#include "support/media_fixtures.h"
#include "support/swf_writer.h"
#include "support/temp_home.h"

using namespace vantrel;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// Builds a one-frame movie: blue background and a red 200 by 100 rectangle defined as character 1,
// then placed at depth 1 by that id. No stage size is set here, so the width of 550 checked
// through get_swf_info comes from the writer's default.
std::vector<std::uint8_t> small_movie()
{
    test::SwfWriter swf;
    swf.background({ 0, 0, 255 }).rect_shape(1, 200, 100, { 255, 0, 0 }).place({ .depth = 1, .character_id = 1 });
    swf.show_frame();
    return swf.finish();
}

// Gives only three of the settings. The estimate below succeeds with them, so the other fields may
// be left out of such a request.
json::Json mp4_settings()
{
    return json::Json { { "output_format", "mp4" }, { "quality", 75 }, { "alpha_channel", false } };
}

// Parses with OrderedJson because the order of the keys is what the callers compare. Only the
// top-level keys are returned, not those of nested objects.
std::vector<std::string> keys_in_order(const std::string& object_text)
{
    auto parsed = json::OrderedJson::parse(object_text);
    std::vector<std::string> keys;
    for (auto it = parsed.begin(); it != parsed.end(); ++it)
        keys.push_back(it.key());
    return keys;
}

// The "value" of an envelope, as text with its key order kept.
std::string value_text(const std::string& envelope)
{
    // Parsing and dumping again gives both sides of a comparison the same spacing, so two results
    // are equal only when their values and their key order agree.
    return json::OrderedJson::parse(envelope)["value"].dump();
}

} // namespace

// Sends the same estimate as a named object and as a positional array, compares the two answers as
// text, then tries malformed requests and finally a well-formed one for a file that does not
// exist.
TEST(EstimateOutput, ObjectAndArrayFormsAndRefusals)
{
    test::TempHome home;
    auto clip = test::make_h264_aac_mp4(home.path());
    ASSERT_FALSE(clip.empty());
    test::CommandHarness harness(test::settings_in(home));

    // The keys stand in another order than in the array form, and the unknown key "x" is added:
    // neither may change the answer or cause a refusal.
    auto object_form = harness.call_text("estimate_output",
        { { "request", { { "settings", mp4_settings() }, { "path", clip.string() }, { "x", 1 } } } });
    // In the array form position decides: the path comes first, the settings second.
    auto array_form = harness.call_text("estimate_output", { { "request", { clip.string(), mp4_settings() } } });
    ASSERT_EQ(json::Json::parse(object_form)["ok"], true) << object_form;
    EXPECT_EQ(value_text(object_form), value_text(array_form));
    EXPECT_EQ(keys_in_order(value_text(object_form)),
        (std::vector<std::string> { "estimated_bytes", "video_bitrate_kbps", "audio_bitrate_kbps", "quality",
            "reachable", "min_reachable_bytes", "warning", "uses_remux" }));

    // In turn: an object without settings, an array one element short, a text in place of either
    // form, and arguments with no request at all. All four must be blamed on the argument
    // `request`, whichever part is absent.
    const json::Json refused[] = {
        { { "request", { { "path", clip.string() } } } },
        { { "request", { clip.string() } } },
        { { "request", "not a request" } },
        json::Json::object(),
    };
    for (const auto& args : refused) {
        SCOPED_TRACE(args.dump());
        auto answer = harness.call("estimate_output", args);
        ASSERT_EQ(answer["ok"], false);
        EXPECT_TRUE(
            answer["error"].get<std::string>().starts_with("invalid args `request` for command `estimate_output`: "))
            << answer["error"];
    }
    // Here the arguments are well formed, so the refusal has to come from the file. Only the
    // failure is checked, not its wording.
    auto missing
        = harness.call("estimate_output", { { "request", { (home.path() / "none.mp4").string(), mp4_settings() } } });
    EXPECT_EQ(missing["ok"], false);
}

// Pins the JSON of a default-constructed estimate. Values that are not known appear as null
// instead of being left out, so a reader finds the same eight keys each time. The two raw literals
// are joined into one text, which fixes the key order too.
TEST(OutputEstimate, AbsentValuesAreNull)
{
    pipeline::OutputEstimate estimate;
    EXPECT_EQ(json::dump(estimate.to_json()),
        R"({"estimated_bytes":0,"video_bitrate_kbps":null,"audio_bitrate_kbps":0,"quality":75,"reachable":true,)"
        R"("min_reachable_bytes":null,"warning":null,"uses_remux":false})");
}

// Follows the SWF commands from a missing file, through one that is too short, to a good movie and
// a damaged one. The two path commands word a missing file differently, one as a system error and
// the other as a parse error, and both wordings are pinned.
TEST(SwfQueries, MissingPathTinyFileAndReport)
{
    test::TempHome home;
    test::CommandHarness harness(test::settings_in(home));
    auto missing = (home.path() / "gone.swf").string();
    EXPECT_EQ(
        harness.call("analyze_swf", { { "path", missing } })["error"], "System error: File not found: " + missing);
    auto info = harness.call("get_swf_info", { { "path", missing } });
    EXPECT_TRUE(info["error"].get<std::string>().starts_with("SWF parse error: Failed to read file: ")) << info;

    // Three bytes hold a valid signature but no complete header, so the size check has to answer
    // before any field is read.
    auto tiny = home.path() / "tiny.swf";
    test::write_text(tiny, "FWS");
    EXPECT_EQ(harness.call("get_swf_info", { { "path", tiny.string() } })["error"],
        "SWF parse error: File too small to be a valid SWF");

    auto movie = small_movie();
    auto file = home.path() / "movie.swf";
    // The string is built from the iterator range, which keeps the zero bytes of the movie;
    // building it from a C string would stop at the first one.
    test::write_text(file, std::string(movie.begin(), movie.end()));
    auto by_path = harness.call_text("analyze_swf", { { "path", file.string() } });
    // The same movie is sent as a JSON array of numbers, so the result must not depend on whether
    // the bytes came from a file or from the caller.
    auto by_bytes = harness.call_text("analyze_swf_bytes", { { "data", movie } });
    ASSERT_EQ(json::Json::parse(by_path)["ok"], true) << by_path;
    EXPECT_EQ(value_text(by_path), value_text(by_bytes));
    EXPECT_EQ(keys_in_order(value_text(by_path)),
        (std::vector<std::string> { "content_type", "is_convertible", "recommended_mode", "score", "stats", "summary",
            "supported", "unsupported", "warnings" }));
    auto record = harness.call("get_swf_info", { { "path", file.string() } });
    EXPECT_EQ(record["value"]["file_name"], "movie.swf");
    EXPECT_EQ(record["value"]["width"], 550);

    // CWS marks a zlib-compressed body. The header is whole (signature, version 10, little-endian
    // length 50), but the three bytes after it are no zlib stream, so the failure comes from
    // decompression and not from the size check. The character literals enter the JSON array as
    // the numbers 67, 87 and 83.
    auto damaged = harness.call("analyze_swf_bytes", { { "data", { 'C', 'W', 'S', 10, 50, 0, 0, 0, 1, 2, 3 } } });
    EXPECT_TRUE(damaged["error"].get<std::string>().starts_with("SWF parse error: SWF decompression failed: "))
        << damaged;
}

// Tries values that do not fit a byte array. The error must name the argument `data`, which shows
// that the call ended while its arguments were read: a value cut down to a byte, such as 256 to 0,
// would have reached the parser and given a parse error instead.
TEST(SwfQueries, ByteOutsideZeroTo255IsRefusedBeforeAnalysis)
{
    test::TempHome home;
    test::CommandHarness harness(test::settings_in(home));
    // 256 is the first value above the range, -1 the first below it, and 1.5 is not whole. Braces
    // make arrays, while the parentheses of the last case make a plain text.
    for (const auto& data :
        { json::Json { 70, 87, 83, 256 }, json::Json { 70, -1 }, json::Json { 1.5 }, json::Json("FWS") }) {
        SCOPED_TRACE(data.dump());
        auto answer = harness.call("analyze_swf_bytes", { { "data", data } });
        EXPECT_TRUE(
            answer["error"].get<std::string>().starts_with("invalid args `data` for command `analyze_swf_bytes`: "))
            << answer;
    }
}

// JSON has no spelling for NaN or infinity, so both must be written as null for the answer to stay
// readable by a JSON parser.
TEST(MediaAnalysisJson, NonFiniteNumbersAreNull)
{
    media::MediaInfo info;
    info.fps = std::numeric_limits<double>::quiet_NaN();
    info.duration_secs = std::numeric_limits<double>::infinity();
    auto text = json::dump(MUST(pipeline::analyze_media_info(info, {}).to_json()));
    EXPECT_NE(text.find(R"("fps":null)"), std::string::npos) << text;
    EXPECT_NE(text.find(R"("duration_secs":null)"), std::string::npos) << text;
}

// Makes a real file with one video, two audio and one subtitle stream, then checks that the
// command reports each track with its language or codec.
TEST(AnalyzeMedia, MkvWithTwoAudioTracksAndSubtitles)
{
    test::TempHome home;
    auto subtitles = home.path() / "subs.srt";
    test::write_text(subtitles, "1\n00:00:00,000 --> 00:00:01,000\nHello\n\n");
    auto mkv = home.path() / "two audio.mkv";
    // The four inputs are numbered from 0 in the order of their -i options, and each -map takes
    // one stream from one of them. In -metadata:s:a:1 the index counts audio streams from 0, so
    // "deu" belongs to the second track, the one read back below as audio_tracks[1].
    ASSERT_TRUE(test::make_media(mkv,
        { "-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=2", "-f", "lavfi", "-i",
            "sine=frequency=440:duration=2", "-f", "lavfi", "-i", "sine=frequency=880:duration=2", "-i",
            subtitles.string(), "-map", "0:v", "-map", "1:a", "-map", "2:a", "-map", "3:s", "-c:v", "libx264", "-c:a",
            "aac", "-c:s", "srt", "-metadata:s:a:1", "language=deu", "-metadata:s:s:0", "language=eng" }));
    test::CommandHarness harness(test::settings_in(home));
    auto text = harness.call_text("analyze_media", { { "path", mkv.string() } });
    auto answer = json::Json::parse(text);
    ASSERT_EQ(answer["ok"], true) << text;
    EXPECT_EQ(keys_in_order(value_text(text)),
        (std::vector<std::string> {
            "media", "hw_encoders", "can_remux_to_mp4", "recommendation", "subtitle_warnings" }));
    const auto& media = answer["value"]["media"];
    EXPECT_EQ(media["input_format"], "mkv");
    EXPECT_EQ(media["width"], 320);
    ASSERT_EQ(media["audio_tracks"].size(), 2u);
    EXPECT_EQ(media["audio_tracks"][1]["language"], "deu");
    ASSERT_EQ(media["subtitle_tracks"].size(), 1u);
    // The stream was asked for as "srt", but the codec's own name in FFmpeg is "subrip", and that
    // is what the report carries.
    EXPECT_EQ(media["subtitle_tracks"][0]["codec_name"], "subrip");
    EXPECT_EQ(answer["value"]["hw_encoders"], json::Json::array());
    EXPECT_EQ(answer["value"]["subtitle_warnings"], json::Json::array());

    auto missing = harness.call("analyze_media", { { "path", (home.path() / "gone.mkv").string() } });
    EXPECT_EQ(missing["ok"], false);
}

// Opening a FIFO for reading normally blocks until a writer comes. The commands must therefore
// recognise one and refuse it without waiting, or each such call would hold a task thread.
TEST(SwfQueries, FifosAreRefusedAtOnceAndLeaveTheTaskThreadsFree)
{
    test::TempHome home;
    test::CommandHarness harness(test::settings_in(home));
    // More FIFOs than there are task threads, none with a writer: were one waited on, nothing else would be
    // answered.
    std::size_t fifos = platform::TaskRuntime::instance().task_threads() + 1;
    // Declared after the harness, so the futures are destroyed first; the calls running behind
    // them use the harness by reference.
    std::vector<std::future<json::Json>> calls;
    for (std::size_t i = 0; i < fifos; ++i) {
        auto fifo = home.path() / fmt::format("stalled{}.swf", i);
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        // Alternates the commands, even numbers to analyze_swf and odd ones to get_swf_info, so
        // both ways of reading a path are covered.
        const char* command = i % 2 ? "get_swf_info" : "analyze_swf";
        // The path is captured by value because the loop variable ends with its iteration while
        // the call still runs on its own thread.
        calls.push_back(std::async(std::launch::async, [&harness, command, fifo] {
            return harness.call(command, { { "path", fifo.string() } });
        }));
    }
    // An unrelated command has to be answered while the FIFO calls are under way. It runs on a
    // thread of its own so that the wait for it can be limited to ten seconds.
    auto other = std::async(std::launch::async, [&harness] { return harness.call("get_output_formats"); });
    ASSERT_EQ(other.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(other.get()["ok"], true);
    for (std::size_t i = 0; i < calls.size(); ++i) {
        ASSERT_EQ(calls[i].wait_for(10s), std::future_status::ready) << "a FIFO was waited on";
        auto answer = calls[i].get();
        EXPECT_EQ(answer["ok"], false);
        EXPECT_NE(answer["error"].get<std::string>().find("not a regular file"), std::string::npos) << answer.dump();
    }
}
