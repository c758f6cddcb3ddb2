// The preview commands through the real command handler and preview thread, in JSON and through the byte door.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <future>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "command_harness.h"
#include "service/preview.h"
#include "service/preview_frame.h"
#include "support/media_fixtures.h"
#include "support/swf_writer.h"
#include "support/temp_home.h"

using namespace vantrel;
namespace fs = std::filesystem;

namespace {

constexpr std::uint32_t MOVIE_FRAMES = 3;

struct PreviewHarness {
    // Tests declare the home before this, so the folder outlives the preview that reads files in
    // it.
    explicit PreviewHarness(const test::TempHome& home)
        : harness(test::settings_in(home))
    {
        harness.state().preview = std::make_shared<service::PreviewHandle>(MUST(service::spawn_preview_service({})));
    }
    // Lets go of a loaded movie at the end of each test. The result is dropped, since a test may
    // have unloaded it already.
    ~PreviewHarness() { (void)harness.state().preview->unload(); }
    test::CommandHarness harness;
};

// A 40 x 30 px movie of MOVIE_FRAMES frames.
std::string movie_bytes()
{
    // The stage is given in twips, 20 to a pixel: 800 by 600 twips make 40 by 30 px.
    test::SwfWriter swf({ .stage = { 0, 40 * 20, 0, 30 * 20 } });
    swf.background({ 0, 0, 255 }).rect_shape(1, 200, 100, { 255, 0, 0 }).place({ .depth = 1, .character_id = 1 });
    // Objects stay on the stage until removed, so the single placement shows in every frame and
    // only the frame number tells them apart.
    for (std::uint32_t frame = 0; frame < MOVIE_FRAMES; ++frame)
        swf.show_frame();
    auto bytes = swf.finish();
    return { bytes.begin(), bytes.end() };
}

// Little-endian: goes from the highest byte down to the lowest. The bytes 80 BB 00 00 give 0xBB80,
// which is 48000. The cast to an unsigned byte keeps values above 0x7F from being sign-extended.
std::uint32_t read_u32(const std::string& bytes, std::size_t offset)
{
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i)
        value = value << 8 | std::uint8_t(bytes[offset + std::size_t(i)]);
    return value;
}

} // namespace

TEST(LoadPreview, ExtensionPicksTheSwfOrTheMediaPreview)
{
    test::TempHome home;
    PreviewHarness preview(home);
    auto clip = test::make_h264_aac_mp4(home.path());
    ASSERT_FALSE(clip.empty());
    struct Case {
        const char* name;
        bool swf;
    };
    // All names but clip.mp4 hold the same valid movie, so only the extension can decide. Case
    // does not matter, and .swf is a hidden name without an extension.
    const Case cases[] = {
        { "movie.SWF", true },
        { "game.Exe", true },
        { "clip.mp4", false },
        { "noext", false },
        { ".swf", false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto path = home.path() / "in" / c.name;
        if (std::string_view(c.name) == "clip.mp4") {
            fs::create_directories(path.parent_path());
            fs::copy_file(clip, path);
        } else {
            test::write_text(path, movie_bytes());
        }
        auto answer = preview.harness.call("load_preview", { { "path", path.string() } });
        // Only the SWF preview reads the movie's version; a media preview answers 0 or fails on these bytes.
        bool opened_swf = answer["ok"] == true && answer["value"]["version"] != 0;
        EXPECT_EQ(opened_swf, c.swf) << answer.dump().substr(0, 300);
        // A media preview may fail on movie bytes, but the message must not come from the SWF
        // parser, as that would mean the wrong road was taken.
        if (!c.swf && answer["ok"] == false) {
            EXPECT_FALSE(answer["error"].get<std::string>().starts_with("SWF parse error")) << answer["error"];
        }
    }
}

TEST(LoadPreview, ASwfThatIsNoRegularFileIsRefusedAtOnce)
{
    using namespace std::chrono_literals;
    test::TempHome home;
    PreviewHarness preview(home);
    auto fifo = home.path() / "fifo.swf";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    auto zero = home.path() / "zero.swf";
    fs::create_symlink("/dev/zero", zero);
    for (const auto& path : { fifo, zero }) {
        SCOPED_TRACE(path.string());
        // The call runs on its own thread so that a preview stuck on the FIFO or the endless
        // device fails the test instead of stopping it.
        auto call = std::async(std::launch::async, [&] {
            return preview.harness.call("load_preview", { { "path", path.string() } });
        });
        // Opening and closing the write end gives a blocked reader its end of file, so the get
        // below can return.
        if (call.wait_for(20s) != std::future_status::ready) {
            ADD_FAILURE() << "the preview still waits";
            ::close(::open(fifo.c_str(), O_WRONLY | O_NONBLOCK));
        }
        EXPECT_EQ(call.get()["error"], "SWF parse error: Failed to read preview file: not a regular file");
    }
    // The preview thread is free for the next movie.
    auto movie = home.path() / "movie.swf";
    // A preview thread still stuck on one of the refused files could not answer this load.
    test::write_text(movie, movie_bytes());
    EXPECT_EQ(preview.harness.call("load_preview", { { "path", movie.string() } })["ok"], true);
}

TEST(PreviewCommands, NothingLoaded)
{
    test::TempHome home;
    PreviewHarness preview(home);
    for (const char* command : { "get_preview_frame", "get_preview_info" })
        EXPECT_EQ(preview.harness.call(command)["error"], "SWF runtime error: No file loaded for preview") << command;
    EXPECT_EQ(preview.harness.call("advance_preview_frame")["ok"], false);
    // Unloading with nothing loaded is a success, not an error, so a caller need not ask first.
    EXPECT_EQ(preview.harness.call("unload_preview"), (json::Json { { "ok", true }, { "value", nullptr } }));
    // The byte door answers errors as the envelope.
    auto bytes = preview.harness.call_bytes("get_preview_frame");
    EXPECT_EQ(bytes.header("content-type"), "application/json");
    EXPECT_EQ(json::Json::parse(bytes.body)["error"], "SWF runtime error: No file loaded for preview");
}

TEST(PreviewCommands, InfoSeekAndFrames)
{
    test::TempHome home;
    PreviewHarness preview(home);
    auto movie = home.path() / "movie.swf";
    test::write_text(movie, movie_bytes());
    ASSERT_EQ(preview.harness.call("load_preview", { { "path", movie.string() } })["ok"], true);

    // Compared as raw text, so the order of the keys and the explicit nulls are fixed as well.
    auto info = preview.harness.call_text("get_preview_info");
    EXPECT_EQ(info,
        R"({"ok":true,"value":{"current_frame":0,"dimensions":[40,30],"fps":null,"loaded":true,"total_frames":null}})");

    // A negative number, a fraction, a string and 2^32, one more than 32 unsigned bits can hold.
    // Each must be refused, not rounded, converted or wrapped; 2^32 would wrap to frame 0.
    for (const auto& frame : { json::Json(-1), json::Json(1.5), json::Json("1"), json::Json(4294967296) }) {
        SCOPED_TRACE(frame.dump());
        auto refused = preview.harness.call("seek_preview", { { "frame", frame } });
        EXPECT_TRUE(
            refused["error"].get<std::string>().starts_with("invalid args `frame` for command `seek_preview`: "))
            << refused;
    }
    EXPECT_TRUE(preview.harness.call("seek_preview")["error"].get<std::string>().ends_with(
        "command seek_preview missing required key frame"));
    EXPECT_EQ(preview.harness.call("get_preview_frame")["value"]["frame"], 0); // the refusals moved nothing

    // A frame past the end is no error: the seek stops at the last one, index 2 of three frames.
    EXPECT_EQ(preview.harness.call("seek_preview", { { "frame", 1000 } }),
        (json::Json { { "ok", true }, { "value", nullptr } }));
    auto last = preview.harness.call("get_preview_frame");
    EXPECT_EQ(last["value"]["frame"], MOVIE_FRAMES - 1);
    EXPECT_EQ(last["value"]["rgba"].size(), 40u * 30 * 4);

    // The byte form carries the same frame as the JSON form.
    auto bytes = preview.harness.call_bytes("get_preview_frame");
    EXPECT_EQ(bytes.header("content-type"), "application/octet-stream");
    // Stops here on a short body, since the reads below index into it without a check. The pixels
    // take 40 * 30 * 4 = 4800 bytes.
    ASSERT_EQ(bytes.body.size(), service::PREVIEW_FRAME_HEADER_BYTES + 40 * 30 * 4);
    EXPECT_EQ(read_u32(bytes.body, 0), 40u);
    EXPECT_EQ(read_u32(bytes.body, 4), 30u);
    EXPECT_EQ(read_u32(bytes.body, 8), MOVIE_FRAMES - 1);
    // The number of samples: asking for the current frame brings no sound.
    EXPECT_EQ(read_u32(bytes.body, 20), 0u);
    std::vector<std::uint8_t> rgba(bytes.body.begin() + service::PREVIEW_FRAME_HEADER_BYTES, bytes.body.end());
    EXPECT_EQ(rgba, last["value"]["rgba"].get<std::vector<std::uint8_t>>());

    // An advance fills in the sound format at offsets 12 and 16.
    auto step = preview.harness.call_bytes("advance_preview_frame");
    ASSERT_EQ(step.header("content-type"), "application/octet-stream");
    EXPECT_EQ(read_u32(step.body, 12), service::PREVIEW_SAMPLE_RATE);
    EXPECT_EQ(read_u32(step.body, 16), service::PREVIEW_CHANNELS);

    // Commands without a byte form answer their JSON there.
    auto json_there = preview.harness.call_bytes("get_preview_info");
    EXPECT_EQ(json_there.header("content-type"), "application/json");
    EXPECT_EQ(json::Json::parse(json_there.body)["value"]["loaded"], true);

    // After an unload the state must be the same as before the first load, down to the error text.
    EXPECT_EQ(preview.harness.call("unload_preview")["ok"], true);
    EXPECT_EQ(preview.harness.call("get_preview_frame")["error"], "SWF runtime error: No file loaded for preview");
}

TEST(EncodePreviewFrame, HeaderPixelsThenLittleEndianSamples)
{
    // Two samples on two channels are a single moment of sound. The last header field is expected
    // to be 2, so it counts single values and not moments.
    service::PreviewFrame frame { .image = MUST(RgbaImage::create({ 1, 1 })),
        .frame = 7,
        .audio_pcm = { 1, -2 },
        .audio_sample_rate = 48000,
        .audio_channels = 2 };
    // Sets only the red byte; the three others are expected to be zero as created.
    frame.image.bytes()[0] = 0xAB;
    auto bytes = service::encode_preview_frame(frame);
    // The length is given because the text is full of zero bytes. It is 24 bytes of header, 4 for
    // the pixel and 4 for the samples. 48000 is 0xBB80, written 80 BB 00 00, and -2 as a 16-bit
    // value is 0xFFFE, written FE FF.
    const std::string expected(
        "\x01\0\0\0\x01\0\0\0\x07\0\0\0\x80\xBB\0\0\x02\0\0\0\x02\0\0\0\xAB\0\0\0\x01\0\xFE\xFF", 32);
    EXPECT_EQ(bytes, expected);
}
