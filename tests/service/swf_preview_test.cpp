/*
 * Runs the preview service on small SWF movies built in memory, where the colour of each frame
 * encodes its index, so a picture proves which frame was drawn. The handle passes each call to the
 * preview thread, which keeps the loaded movie and its position between calls. The tests follow
 * that state through loads, steps, seeks, loops and unloads, and check that a failed load leaves
 * it alone. Movies with sound also have it extracted to a file that lives as long as the preview.
 * The first test covers the life of the thread itself.
 */
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/json.h"
#include "platform/files.h"
#include "service/preview.h"
#include "service/swf_preview.h"
#include "support/child_processes.h"
#include "support/swf_writer.h"
#include "support/temp_home.h"

namespace vantrel::service {
namespace {

using test::Bytes;

// In bits 0011 1111: codec 3, rate index 3, then the 16-bit and stereo flags.
constexpr std::uint8_t PCM_LE_44K_16_STEREO = 0x3F;

// The colour of movie frame f: red carries the frame index, so a picture tells which frame it shows.
swf::Rgba frame_colour(std::uint32_t frame)
{
    // Neighbouring frames differ by 2, more than the tolerance of 1 in expect_shows. The value
    // wraps from frame 128 on, so longer movies would repeat colours; the longest here has 120
    // frames.
    return { std::uint8_t(frame * 2), 40, 200, 255 };
}

struct MovieSpec {
    std::uint32_t frames { 3 };
    // 0x1800 / 256 = 24 frames a second.
    std::uint16_t frame_rate { 0x1800 }; // 8.8 fixed point
    bool sound { false };
};

// A 160 × 120 stage filled by one rectangle per frame in frame_colour, with optional 44.1 kHz stereo stream
// sound of the movie's length (one block per frame).
Bytes make_movie(const MovieSpec& spec)
{
    // Stage and shape sizes are in twips, 20 to a pixel.
    test::SwfWriter swf({ .stage = { 0, 160 * 20, 0, 120 * 20 }, .frame_rate = spec.frame_rate });
    double fps = spec.frame_rate / 256.0;
    // Sample frames per movie frame: 44,100 / 24 = 1837 rounded down, or 735 at 60 fps. A rate of
    // 0 would divide by zero, so such a movie gets half a second of sound per frame.
    auto block_frames = std::uint16_t(fps > 0 ? 44100 / fps : 22050);
    if (spec.sound)
        swf.sound_stream_head(1, PCM_LE_44K_16_STEREO, block_frames);
    for (std::uint32_t frame = 0; frame < spec.frames; ++frame) {
        auto id = std::uint16_t(frame + 1);
        swf.rect_shape(id, 160 * 20, 120 * 20, frame_colour(frame));
        // The previous rectangle has to leave depth 1 before the next one is placed there.
        if (frame > 0)
            swf.remove(1);
        swf.place({ .depth = 1, .character_id = id });
        if (spec.sound) {
            Bytes block(std::size_t(block_frames) * 4);
            for (std::size_t i = 0; i < block.size(); i += 2) {
                // A sawtooth from -10000 to 9900 that repeats every 400 bytes. The subtraction is
                // unsigned and wraps for small i; narrowing to 16 bits brings the negative value
                // back.
                auto value = std::uint16_t(std::int16_t((i % 400) * 50 - 10000));
                // Low byte first, as the format byte promises little-endian samples.
                block[i] = std::uint8_t(value);
                block[i + 1] = std::uint8_t(value >> 8);
            }
            swf.sound_stream_block(block);
        }
        swf.show_frame();
    }
    return swf.finish();
}

class SwfPreviewTest : public ::testing::Test {
protected:
    std::filesystem::path write_movie(const std::string& name, const MovieSpec& spec)
    {
        auto path = m_home.path() / name;
        auto bytes = make_movie(spec);
        // EXPECT instead of ASSERT, because ASSERT can only be used in functions that return void.
        EXPECT_TRUE(platform::write_file_atomic(path, std::string(bytes.begin(), bytes.end())));
        return path;
    }
    static std::uint8_t red_at_centre(const PreviewFrame& frame)
    {
        const auto& image = frame.image;
        // Row times width plus column, times 4 for RGBA: on a 160 × 120 picture that is (60 × 160
        // + 80) × 4 = 38,720, the red byte.
        return image.bytes()[(std::size_t(image.height() / 2) * image.width() + image.width() / 2) * 4];
    }
    // Checks the reported number and the drawn picture separately, so a right label on a wrong
    // picture still fails.
    static void expect_shows(const PreviewFrame& frame, std::uint32_t index)
    {
        EXPECT_EQ(frame.frame, index);
        EXPECT_NEAR(red_at_centre(frame), frame_colour(index).r, 1) << "frame " << index;
    }

    // Declared before the preview so that the folder outlives the preview thread.
    test::TempHome m_home;
    PreviewHandle m_preview = spawn_preview_service({}).take_value();
};

TEST(PreviewService, TheLastHandleToGoJoinsThePreviewThread)
{
    // Later counts are compared with this one, not with zero, so preview threads that already
    // exist do not disturb the test.
    int before = test::threads_named("swf-preview");
    {
        auto handle = spawn_preview_service({});
        ASSERT_TRUE(handle) << handle.error().to_string();
        auto copy = *handle;
        EXPECT_EQ(test::threads_named("swf-preview"), before + 1);
        // Assigning an error destroys the handle held in the result and leaves copy as the last
        // one.
        handle = AppError::other("dropped"); // one copy goes: the thread serves the other
        EXPECT_TRUE(copy.unload());
        EXPECT_EQ(test::threads_named("swf-preview"), before + 1);
    }
    // Checked at once, without waiting: the count is only sure to be back if the last handle's
    // destructor joined the thread.
    EXPECT_EQ(test::threads_named("swf-preview"), before);
}

TEST_F(SwfPreviewTest, NothingLoaded)
{
    // Unloading with nothing loaded succeeds, unlike the other requests below.
    EXPECT_TRUE(m_preview.unload());
    const std::string none = "SWF runtime error: No file loaded for preview";
    EXPECT_EQ(m_preview.current_frame().error().to_string(), none);
    EXPECT_EQ(m_preview.next_frame().error().to_string(), none);
    EXPECT_EQ(m_preview.seek(0).error().to_string(), none);
    EXPECT_TRUE(m_preview.unload());
}

// Each step shows the frame it names (a seek's next step moves on instead of repeating), seeks clamp to the last
// frame and stepping past it loops to frame 0.
TEST_F(SwfPreviewTest, StepsSeeksAndLoops)
{
    auto path = write_movie("three.swf", {});
    auto info = load_preview_task(m_preview, path);
    ASSERT_TRUE(info) << info.error().to_string();
    EXPECT_EQ(info->file_name, "three.swf");
    EXPECT_EQ(info->total_frames, 3u);
    EXPECT_EQ(info->width, 160u);
    // 3 frames / 24 fps.
    EXPECT_DOUBLE_EQ(info->duration_secs, 0.125);
    // The length of a UUID in text form with its hyphens.
    EXPECT_EQ(info->id.size(), 36u);

    auto current = m_preview.current_frame().take_value();
    expect_shows(current, 0);
    // Asking for the current frame carries no sound and reports the format as 0; only a step
    // reports 48,000 Hz stereo.
    EXPECT_EQ(current.audio_sample_rate, 0u);
    EXPECT_EQ(current.audio_channels, 0u);
    auto step = m_preview.next_frame().take_value();
    expect_shows(step, 1);
    EXPECT_EQ(step.audio_sample_rate, 48000u);
    EXPECT_EQ(step.audio_channels, 2u);
    EXPECT_FALSE(serialize_preview_frame(step).contains("audio_pcm"));

    ASSERT_TRUE(m_preview.seek(1));
    expect_shows(m_preview.next_frame().take_value(), 2);
    // The clamped seek leaves the movie on its last frame, 2, so the next step wraps to 0.
    ASSERT_TRUE(m_preview.seek(99));
    expect_shows(m_preview.current_frame().take_value(), 2);
    expect_shows(m_preview.next_frame().take_value(), 0);
    expect_shows(m_preview.next_frame().take_value(), 1);
}

TEST_F(SwfPreviewTest, FailedLoadKeepsThePreviousPreview)
{
    ASSERT_TRUE(m_preview.load_swf(write_movie("three.swf", {})));
    // Moves off frame 0 first, so that a preview reloaded from the start would not pass for one
    // left untouched.
    expect_shows(m_preview.next_frame().take_value(), 1);
    auto missing = m_preview.load_swf(m_home.path() / "missing.swf");
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().to_string().starts_with("SWF parse error: Failed to read preview file: "))
        << missing.error().to_string();
    auto not_a_movie = m_home.path() / "text.swf";
    ASSERT_TRUE(platform::write_file_atomic(not_a_movie, "hello, this is not a movie"));
    EXPECT_FALSE(m_preview.load_swf(not_a_movie));
    EXPECT_FALSE(m_preview.load_media(m_home.path() / "missing.mp4"));
    // The old movie is not just still shown, it also steps on from where it was.
    expect_shows(m_preview.current_frame().take_value(), 1);
    expect_shows(m_preview.next_frame().take_value(), 2);
}

TEST_F(SwfPreviewTest, OneFrameMovieLoopsEveryStep)
{
    ASSERT_TRUE(m_preview.load_swf(write_movie("one.swf", { .frames = 1 })));
    // Frame 0 is also the last frame, so each step wraps.
    for (int i = 0; i < 3; ++i)
        expect_shows(m_preview.next_frame().take_value(), 0);
}

TEST_F(SwfPreviewTest, EmptyMovieAnswersStepsLikeTheCurrentFrame)
{
    ASSERT_TRUE(m_preview.load_swf(write_movie("empty.swf", { .frames = 0 })));
    // With no frame to move to, a step succeeds but reports no sound format, just as current_frame
    // does.
    auto step = m_preview.next_frame().take_value();
    EXPECT_EQ(step.frame, 0u);
    EXPECT_EQ(step.audio_sample_rate, 0u);
    EXPECT_EQ(step.audio_channels, 0u);
    ASSERT_TRUE(m_preview.seek(5));
    EXPECT_EQ(m_preview.current_frame().take_value().frame, 0u);
}

// A movie without a frame rate previews at 12 steps a second: chunks of 4000 sample frames.
TEST_F(SwfPreviewTest, NoFrameRatePreviewsAtTwelve)
{
    auto info = m_preview.load_swf(write_movie("still.swf", { .frames = 4, .frame_rate = 0, .sound = true }));
    ASSERT_TRUE(info) << info.error().to_string();
    // The movie's own rate is reported, not the fallback of 12, and without a rate there is no
    // duration.
    EXPECT_EQ(info->fps, 0);
    EXPECT_EQ(info->duration_secs, 0);
    ASSERT_TRUE(std::filesystem::exists(preview_audio_path()));
    auto step = m_preview.next_frame().take_value();
    // One step moves one frame here, since the fallback rate serves both the movie and the steps.
    expect_shows(step, 1);
    // 48,000 / 12 = 4000 sample frames in two channels.
    EXPECT_EQ(step.audio_pcm.size(), 4000u * 2);
    EXPECT_TRUE(serialize_preview_frame(step).contains("audio_pcm"));
    ASSERT_TRUE(m_preview.unload());
    // The extracted sound file belongs to the loaded preview and is deleted with it.
    EXPECT_FALSE(std::filesystem::exists(preview_audio_path()));
}

// A 60 fps movie previews at 24 steps a second; each step moves 1/24 s through the movie, so one second of
// steps shows frame 60 and has carried one second of sound.
TEST_F(SwfPreviewTest, FastMovieKeepsPictureAndSoundTogether)
{
    // 60 << 8 is 60 in 8.8 fixed point; 120 frames make two seconds, so the 24 steps below never
    // reach the loop.
    ASSERT_TRUE(m_preview.load_swf(write_movie("fast.swf", { .frames = 120, .frame_rate = 60 << 8, .sound = true })));
    std::size_t sample_frames = 0;
    std::vector<std::uint32_t> shown;
    for (int step = 0; step < 24; ++step) {
        auto frame = m_preview.next_frame().take_value();
        shown.push_back(frame.frame);
        // Samples of both channels are interleaved, so two make one sample frame.
        sample_frames += frame.audio_pcm.size() / 2;
        if (step < 4 || step == 23)
            expect_shows(frame, frame.frame);
    }
    EXPECT_EQ(shown.front(), 3u); // round(60 / 24) = round(2.5)
    EXPECT_EQ(shown[1], 5u);
    EXPECT_EQ(shown.back(), 60u);
    // 24 steps × 2000 sample frames, give or take one chunk.
    EXPECT_NEAR(double(sample_frames), 48000.0, 2000.0);
    // A seek lands on the frame's time: the next step is 1/24 s later.
    ASSERT_TRUE(m_preview.seek(30));
    // Frame 30 lies at 0.5 s; 0.5 + 1/24 s is frame 32.5, rounded to 33.
    EXPECT_EQ(m_preview.next_frame().take_value().frame, 33u);
}

} // namespace
} // namespace vantrel::service
