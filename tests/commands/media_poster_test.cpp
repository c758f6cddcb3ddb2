// Posters with the real ffmpeg: the picture's size, the image and audio roads, and an input that never comes.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <sys/stat.h>

#include "command_harness.h"
#include "commands/media_poster.h"
#include "engine/media/media_runtime.h"
#include "support/fake_tool.h"
#include "support/media_fixtures.h"
#include "support/temp_home.h"

using namespace vantrel;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// The most children the registry held from construction until most() is asked.
class RegistryWatch {
public:
    // Keeps a reference, so the registry must outlive the watch. The thread is the last member and
    // starts after both atomics it uses are initialised.
    explicit RegistryWatch(const media::ProcessRegistry& registry)
        : m_most(registry.pids().size())
        , m_watcher([this, &registry] {
            // Samples every 10 ms, so a child that lives for less can be missed. Only this thread
            // writes m_most after construction, so reading and storing it in two steps loses
            // nothing.
            while (!m_done) {
                m_most = std::max(m_most.load(), registry.pids().size());
                std::this_thread::sleep_for(10ms);
            }
        })
    {
    }
    // A std::thread destroyed while still joinable ends the program, so it is joined even if a
    // test returns early.
    ~RegistryWatch() { stop(); }
    std::size_t most()
    {
        // Joins first, so the value is final when it is read.
        stop();
        return m_most;
    }

private:
    // May run twice, from most() and again from the destructor; the joinable check makes the
    // second call do nothing.
    void stop()
    {
        m_done = true;
        if (m_watcher.joinable())
            m_watcher.join();
    }
    std::atomic<std::size_t> m_most;
    std::atomic<bool> m_done { false };
    std::thread m_watcher;
};

// Each character adds six bits, and a byte is taken off the top once eight are there. For Zg==, Z
// is 25 and g is 32: 25 * 64 + 32 = 1632 with 12 bits, and 1632 >> 4 = 102, the letter f. The four
// bits left at the padding are dropped. Old bits shifted out of the group do no harm, as it is
// unsigned.
std::string base64_decode(std::string_view text)
{
    static constexpr std::string_view ALPHABET = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::uint32_t group = 0;
    int bits = 0;
    for (char c : text) {
        if (c == '=')
            break;
        group = group << 6 | std::uint32_t(ALPHABET.find(c));
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(char((group >> bits) & 0xFF));
        }
    }
    return out;
}

constexpr std::string_view PREFIX = "data:image/jpeg;base64,";

// The width of the JPEG behind a data URL, from its start-of-frame segment.
std::optional<std::uint32_t> jpeg_width(const std::string& url)
{
    if (!url.starts_with(PREFIX))
        return std::nullopt;
    auto jpeg = base64_decode(std::string_view(url).substr(PREFIX.size()));
    // Starts behind the two-byte start marker. Each segment is 0xFF, a marker byte and a
    // big-endian length that counts its own two bytes but not the marker, hence the step of 2 +
    // length. In a frame header, precision is at i + 4, height at i + 5 and width at i + 7, so the
    // bytes 00 F0 there mean 240.
    for (std::size_t i = 2; i + 9 < jpeg.size();) {
        auto marker = std::uint8_t(jpeg[i + 1]);
        auto length = std::size_t(std::uint8_t(jpeg[i + 2])) << 8 | std::uint8_t(jpeg[i + 3]);
        if (marker >= 0xC0 && marker <= 0xC2)
            return std::uint32_t(std::uint8_t(jpeg[i + 7])) << 8 | std::uint8_t(jpeg[i + 8]);
        i += 2 + length;
    }
    return std::nullopt;
}

} // namespace

TEST(JpegDataUrl, PadsLikeStandardBase64)
{
    struct Case {
        std::string_view bytes;
        std::string_view encoded;
    };
    // The lengths leave remainders of zero, one and two bytes. The last case has bytes above 0x7F,
    // which would break if they were sign-extended, and needs the slash of the standard alphabet
    // instead of the underscore of the URL variant.
    const Case cases[]
        = { { "", "" }, { "f", "Zg==" }, { "fo", "Zm8=" }, { "foo", "Zm9v" }, { "\xff\xfe\xfd\xfc", "//79/A==" } };
    for (const auto& c : cases)
        EXPECT_EQ(commands::jpeg_data_url(c.bytes), std::string(PREFIX) + std::string(c.encoded));
}

TEST(MediaPoster, VideoGivesA240PixelJpegAndImagesSkipTheSeek)
{
    test::TempDir dir;
    auto video = dir.path() / "ten.mp4";
    ASSERT_TRUE(test::make_media(video, { "-f", "lavfi", "-i", "testsrc=size=640x360:rate=25:duration=10" }));
    auto poster = commands::make_media_poster(video, {});
    ASSERT_TRUE(poster) << poster.error().to_string();
    EXPECT_EQ(jpeg_width(*poster), 240u);

    // A one-frame picture has nothing at 0.3 s: only a poster without the seek finds it.
    auto image = dir.path() / "PHOTO.PNG";
    // The upper-case extension has to count as an image too.
    ASSERT_TRUE(test::make_media(image, { "-f", "lavfi", "-i", "testsrc=size=480x270", "-frames:v", "1" }));
    auto from_image = commands::make_media_poster(image, {});
    ASSERT_TRUE(from_image) << from_image.error().to_string();
    EXPECT_EQ(jpeg_width(*from_image), 240u);
}

TEST(MediaPoster, FailuresSayWhy)
{
    test::TempDir dir;
    auto audio = dir.path() / "tone.mp3";
    // Sound without a picture: ffmpeg starts but has no frame to give, so this is a pipeline error
    // and not a missing file.
    ASSERT_TRUE(test::make_media(audio, { "-f", "lavfi", "-i", "sine=duration=1" }));
    auto from_audio = commands::make_media_poster(audio, {});
    ASSERT_FALSE(from_audio);
    EXPECT_TRUE(from_audio.error().to_string().starts_with("Pipeline error: Poster extract failed: "))
        << from_audio.error().to_string();

    // A folder exists but is answered like a missing file, unlike the FIFO and the device further
    // down.
    for (const auto& path : { (dir.path() / "missing.mp4").string(), dir.path().string() }) {
        auto refused = commands::make_media_poster(path, {});
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().to_string(), "Job error: File not found: " + path);
    }

    // A long error output is cut to 200 characters.
    auto noisy = dir.path() / "noisy" / "ffmpeg";
    // Prints 500 zeros to the error stream and fails, so the message shows exactly where the text
    // is cut.
    test::write_script(noisy, "printf '%0500d' 0 >&2\nexit 1\n");
    auto cut = commands::make_media_poster(audio, { .ffmpeg = noisy });
    ASSERT_FALSE(cut);
    EXPECT_EQ(cut.error().to_string(), "Pipeline error: Poster extract failed: " + std::string(200, '0'));

    // A tool that cannot be started gives a system error; one that ran and failed gives a pipeline
    // error.
    auto not_started = commands::make_media_poster(audio, { .ffmpeg = dir.path() / "no-ffmpeg" });
    ASSERT_FALSE(not_started);
    EXPECT_TRUE(not_started.error().to_string().starts_with("System error: ffmpeg poster failed: "));
}

TEST(MediaPoster, NameThatLooksLikeAProtocolIsAFile)
{
    test::TempDir dir;
    // The concat protocol of ffmpeg uses this form for a list of inputs separated by a bar. Here
    // the whole text must stay one file name.
    auto video = dir.path() / "concat:a|b.mp4";
    ASSERT_TRUE(test::make_media(video, { "-f", "lavfi", "-i", "testsrc=size=320x180:rate=25:duration=2" }));
    auto poster = commands::make_media_poster(video, {});
    ASSERT_TRUE(poster) << poster.error().to_string();
    EXPECT_EQ(jpeg_width(*poster), 240u);
}

TEST(MediaPoster, StalledFfmpegFailsWithinTheLimitAndIsRegisteredMeanwhile)
{
    test::TempDir dir;
    auto input = dir.path() / "clip.mp4";
    test::write_text(input, "not read");
    auto stalled = dir.path() / "stalled" / "ffmpeg";
    // With exec the sleep takes over the shell's process, so ending the registered child leaves no
    // grandchild behind.
    test::write_script(stalled, "exec sleep 60\n");
    const media::MediaTools tools { .ffmpeg = stalled };
    // Has to start before the call, which blocks until the child is gone.
    RegistryWatch watch(tools.runtime->processes);
    auto started = std::chrono::steady_clock::now();
    auto poster = commands::make_media_poster(input, tools, { .timeout = 1500ms });
    auto took = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(poster);
    EXPECT_TRUE(poster.error().to_string().starts_with("Pipeline error: Poster extract failed: "));
    // Generous against the limit of 1.5 s for slow machines, yet far below the 60 s of the script,
    // so waiting for its natural end would fail.
    EXPECT_LT(took, 10s);
    EXPECT_EQ(watch.most(), 1u); // the child was in the registry while it ran
    EXPECT_TRUE(tools.runtime->processes.pids().empty());
}

TEST(MediaPoster, FifosAndDevicesAreRefusedBeforeFfmpegStarts)
{
    test::TempDir dir;
    auto fifo = dir.path() / "stalled.mp4";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    auto zero = dir.path() / "zero.mp4";
    // The link has a harmless name and type of its own; the check has to look at what it points
    // to.
    std::filesystem::create_symlink("/dev/zero", zero);
    const media::MediaTools tools;
    RegistryWatch watch(tools.runtime->processes);
    for (const auto& path : { fifo, zero }) {
        SCOPED_TRACE(path.string());
        auto poster = commands::make_media_poster(path, tools, { .timeout = 1500ms });
        ASSERT_FALSE(poster);
        EXPECT_EQ(poster.error().to_string(), "Job error: Not a regular file: " + path.string());
    }
    EXPECT_EQ(watch.most(), 0u); // no child was started
}

TEST(GetMediaPoster, AnswersTheDataUrl)
{
    test::TempHome home;
    auto video = home.path() / "clip.mp4";
    ASSERT_TRUE(test::make_media(video, { "-f", "lavfi", "-i", "testsrc=size=320x180:rate=25:duration=1" }));
    test::CommandHarness harness(test::settings_in(home));
    auto answer = harness.call("get_media_poster", { { "path", video.string() } });
    ASSERT_EQ(answer["ok"], true) << answer.dump();
    EXPECT_EQ(jpeg_width(answer["value"].get<std::string>()), 240u);
    // A relative path comes back in the message just as it was given.
    EXPECT_EQ(harness.call("get_media_poster", { { "path", "nowhere.mp4" } })["error"],
        "Job error: File not found: nowhere.mp4");
}
