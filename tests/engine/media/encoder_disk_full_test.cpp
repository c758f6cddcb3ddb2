/*
 * Encodes fifty noisy frames with the real ffmpeg onto a tmpfs that is too small for the video,
 * and checks that the encoder's error names the full disk. A first encode into an ordinary
 * temporary folder gives the size of the finished file, from which the second mount size is
 * derived. Each case then mounts, encodes, compares log, error text and hint, and unmounts before
 * the next case uses the same mount point.
 */
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/mount.h>

#include "core/error_hint.h"
#include "engine/media/encoder.h"
#include "support/log_capture.h"
#include "support/temp_home.h"

namespace vantrel::media {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t WIDTH = 320;
constexpr std::uint32_t HEIGHT = 240;
constexpr int FRAMES = 50;
constexpr std::uint64_t PAGE = 4096;

// Noise-like frames, so that the video needs some hundred kilobytes.
Bytes busy_frame(int index)
{
    Bytes rgba(static_cast<std::size_t>(WIDTH) * HEIGHT * 4);
    // The index changes the seed, so no frame repeats the one before and the codec cannot save
    // space on a still picture. Xorshift would stay at zero forever from a zero state, which these
    // seeds never have.
    std::uint32_t state = 2463534242u + static_cast<std::uint32_t>(index);
    for (std::size_t i = 0; i < rgba.size(); ++i) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        rgba[i] = i % 4 == 3 ? 255 : static_cast<std::uint8_t>(state);
    }
    return rgba;
}

Result<void> encode(const fs::path& output)
{
    EncoderConfig config { .output_path = output, .width = WIDTH, .height = HEIGHT, .fps = 25 };
    auto encoder = TRY(Encoder::create(config, EncoderTools { .ffmpeg = "ffmpeg" }));
    for (int i = 0; i < FRAMES; ++i)
        TRY(encoder.write_frame(busy_frame(i)));
    return encoder.finish();
}

// A tmpfs of a given size, unmounted when the object goes. Mounting needs root (CAP_SYS_ADMIN).
class SmallFileSystem {
public:
    SmallFileSystem(const fs::path& at, std::uint64_t bytes)
        : m_at(at)
    {
        fs::create_directories(at);
        const std::string options = "size=" + std::to_string(bytes);
        m_mounted = ::mount("tmpfs", at.c_str(), "tmpfs", 0, options.c_str()) == 0;
        // errno is read right after mount, before another call can overwrite it, and kept for the
        // skip message.
        m_error = m_mounted ? 0 : errno;
    }
    ~SmallFileSystem()
    {
        // A lazy detach succeeds even while a file on the mount is still open.
        if (m_mounted)
            ::umount2(m_at.c_str(), MNT_DETACH);
    }
    SmallFileSystem(const SmallFileSystem&) = delete;
    SmallFileSystem& operator=(const SmallFileSystem&) = delete;
    bool mounted() const { return m_mounted; }
    std::string error() const { return std::strerror(m_error); }

private:
    fs::path m_at;
    bool m_mounted { false };
    int m_error { 0 };
};

TEST(EncoderDiskFull, ReportsNoSpaceLeftOnDevice)
{
    test::TempDir dir;
    const fs::path reference = dir.path() / "reference.mp4";
    ASSERT_TRUE(encode(reference));
    const std::uint64_t needed = fs::file_size(reference);
    ASSERT_GT(needed, 8 * PAGE);

    struct Case {
        const char* name;
        std::uint64_t size;
        const char* logged; // how ffmpeg ended
    };
    // Rounding up to whole pages and taking one page off leaves at least one byte too few: 300000
    // bytes round up to 303104, and the mount gets 299008.
    const Case cases[] = {
        { "space runs out amid the frames", 4 * PAGE, "FFmpeg failed with status exit code: 1" },
        // The frames fit, the index at the end does not: ffmpeg logs the failed trailer and still exits with 0.
        { "space runs out at the index", (needed + PAGE - 1) / PAGE * PAGE - PAGE,
            "FFmpeg could not write its output" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path mount_point = dir.path() / "small";
        SmallFileSystem small(mount_point, c.size);
        if (!small.mounted())
            GTEST_SKIP() << "cannot mount a small tmpfs to fill (" << small.error() << "); needs root";
        const fs::path output = mount_point / "out.mp4";
        test::LogCapture log;
        auto result = encode(output);
        EXPECT_EQ(log.messages(c.logged).size(), 1u);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().to_string(), "Encoder error: No space left on device: " + output.native());
        EXPECT_EQ(job_error_hint(result.error().to_string()).code, "disk_full");
    }
}

} // namespace
} // namespace vantrel::media
