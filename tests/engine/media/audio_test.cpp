/*
 * Checks how audio is written as WAV and exported to other formats. The first tests need no
 * outside program: they read the written bytes back, try the limits of the header and derive MP3
 * paths. The fixture tests make a short tone with ffmpeg, export it and then let ffprobe or a byte
 * comparison judge the output. Failures are checked by error kind or message, and where files
 * could be damaged or left behind, by what is on disk afterwards.
 */
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/media/audio.h"
#include "support/media_tools.h"
#include "support/temp_home.h"

namespace vantrel::media {
namespace {

// Builds the value from the highest byte down, so the bytes 44 AC 00 00 give 0x0000AC44, which is
// 44100. The cast to an unsigned byte matters where char is signed: AC would otherwise extend to a
// negative number and overwrite the higher bits. The caller must make sure that four bytes exist
// at the offset, as the index is not checked.
std::uint32_t le32(const std::string& bytes, std::size_t at)
{
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i)
        value = (value << 8) | static_cast<std::uint8_t>(bytes[at + i]);
    return value;
}

// Needs two bytes at the offset. Both are widened to int before the shift, so the high byte is not
// lost, and the cast brings the result back to 16 bits.
std::uint16_t le16(const std::string& bytes, std::size_t at)
{
    return static_cast<std::uint16_t>(
        static_cast<std::uint8_t>(bytes[at]) | (static_cast<std::uint8_t>(bytes[at + 1]) << 8));
}

TEST(WriteWav, HeaderAndSamples)
{
    const test::TempDir dir;
    AudioData audio;
    audio.sample_rate = 44100;
    audio.channels = 2;
    audio.samples.assign(2000, 0.0f); // 1000 stereo frames
    const auto path = dir.path() / "a.wav";
    ASSERT_TRUE(write_wav(audio, path));
    const auto bytes = test::read_text(path);
    // 2000 samples of 2 bytes each make 4000 bytes of data after a 44-byte header. The size must
    // hold before the fixed offsets below are read.
    ASSERT_EQ(bytes.size(), 44u + 4000);
    EXPECT_EQ(bytes.substr(0, 4), "RIFF");
    // The RIFF size leaves out its own 8-byte start: 4044 - 8 = 4036.
    EXPECT_EQ(le32(bytes, 4), 4036u);
    EXPECT_EQ(bytes.substr(8, 8), "WAVEfmt ");
    EXPECT_EQ(le32(bytes, 16), 16u);
    EXPECT_EQ(le16(bytes, 20), 1);
    EXPECT_EQ(le16(bytes, 22), 2);
    EXPECT_EQ(le32(bytes, 24), 44100u);
    // Bytes per second are 44100 frames times 2 channels times 2 bytes, and the 4 checked next is
    // the size of one stereo frame.
    EXPECT_EQ(le32(bytes, 28), 176400u);
    EXPECT_EQ(le16(bytes, 32), 4);
    EXPECT_EQ(le16(bytes, 34), 16);
    EXPECT_EQ(bytes.substr(36, 4), "data");
    EXPECT_EQ(le32(bytes, 40), 4000u);
}

TEST(WriteWav, SamplesReadFromPcmComeBackUnchanged)
{
    // Samples collected as value / 32768 are written as the same 16-bit values (a factor of 32767 would turn
    // 32767 into 32766 and 1 into 0); out-of-range and NaN samples clamp.
    const test::TempDir dir;
    const std::vector<int> pcm = { 32767, 100, 1, 0, -1, -32768 };
    AudioData audio;
    audio.channels = 1;
    for (const int value : pcm)
        audio.samples.push_back(static_cast<float>(value) / 32768.0f);
    // 1.0 scales to 32768, one above the largest 16-bit value, so even full scale has to clamp to
    // 32767. NaN has no nearest limit and is expected as 0.
    audio.samples.insert(audio.samples.end(), { 1.0f, 2.5f, -3.0f, std::numeric_limits<float>::quiet_NaN() });
    const auto path = dir.path() / "s.wav";
    ASSERT_TRUE(write_wav(audio, path));
    const auto bytes = test::read_text(path);
    std::vector<int> written;
    // Starts behind the 44-byte header and steps by one 16-bit sample. The cast to a signed type
    // brings negative samples back, so 0xFFFF reads as -1.
    for (std::size_t at = 44; at < bytes.size(); at += 2)
        written.push_back(static_cast<std::int16_t>(le16(bytes, at)));
    EXPECT_EQ(written, (std::vector<int> { 32767, 100, 1, 0, -1, -32768, 32767, 32767, -32768, 0 }));
}

// wav_header takes a sample count instead of samples, so sizes near 4 GiB can be tried without
// allocating them. Each sample takes 2 bytes, which is why half of MAX_WAV_DATA_BYTES is the
// largest count that fits. The last case fails on its rate alone: 0xFFFFFFFF times 2 channels
// times 2 bytes does not fit a 32-bit field.
TEST(WriteWav, RefusesWhatTheFormatCannotHold)
{
    struct Case {
        const char* name;
        std::uint64_t samples;
        std::uint32_t rate;
        std::uint16_t channels;
        bool fits;
    };
    const Case cases[] = {
        { "largest data", MAX_WAV_DATA_BYTES / 2, 48000, 2, true },
        { "one sample beyond 4 GiB of data", MAX_WAV_DATA_BYTES / 2 + 1, 48000, 2, false },
        { "no channel", 10, 48000, 0, false },
        { "byte rate beyond 32 bits", 10, 0xFFFF'FFFFu, 2, false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto header = wav_header(c.samples, c.rate, c.channels);
        EXPECT_EQ(header.has_value(), c.fits);
        if (!header) {
            EXPECT_EQ(header.error().kind(), ErrorKind::Audio);
        }
    }
}

// The parent folder does not exist and write_wav does not create it. The error kind is Io, which
// sets it apart from the Audio kind used for data the format cannot hold.
TEST(WriteWav, UncreatableFileIsAnIoError)
{
    const test::TempDir dir;
    const auto result = write_wav(AudioData { { 0.0f, 0.0f }, 44100, 2, 16 }, dir.path() / "missing" / "a.wav");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), ErrorKind::Io);
}

// Only the last extension is replaced, so "a.b.c" keeps its ".b". A leading dot starts a hidden
// file's name and not an extension, so ".hidden" gets ".mp3" added.
TEST(AudioExport, Mp3PathBesideTheBase)
{
    const std::pair<const char*, const char*> cases[] = {
        { "/out/clip.mp4", "/out/clip.mp3" },
        { "/out/clip", "/out/clip.mp3" },
        { "/out/.hidden", "/out/.hidden.mp3" },
        { "/out/a.b.c", "/out/a.b.mp3" },
    };
    for (const auto& [base, want] : cases) {
        SCOPED_TRACE(base);
        EXPECT_EQ(mp3_path_for(base), std::filesystem::path(want));
    }
}

// GoogleTest builds a new fixture for each test, so every test has its own folder and tone, and
// files or links made by one test cannot disturb another.
class AudioExportWithFfmpeg : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_wav = m_dir.path() / "tone.wav";
        // The sine source gives one channel, and "-ac 2" makes the two-second tone stereo.
        test::run_ffmpeg({ "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=2", "-ac", "2", "-c:a",
            "pcm_s16le", m_wav.string() });
        // A fatal failure in SetUp keeps the test body from running, so a missing ffmpeg shows up
        // here and not as a puzzling export error.
        ASSERT_TRUE(std::filesystem::exists(m_wav));
    }
    test::TempDir m_dir;
    std::filesystem::path m_wav;
};

// AAC and M4A hold the same codec, so only the container tells them apart. For M4A ffprobe prints
// the names of the whole MP4 family as one text.
TEST_F(AudioExportWithFfmpeg, EveryKindHasItsCodecAndContainer)
{
    struct Case {
        AudioFormat format;
        const char* extension;
        const char* codec;
        const char* container;
    };
    const Case cases[] = {
        { AudioFormat::Mp3, "mp3", "mp3", "mp3" },
        { AudioFormat::Wav, "wav", "pcm_s16le", "wav" },
        { AudioFormat::Aac, "aac", "aac", "aac" },
        { AudioFormat::M4a, "m4a", "aac", "mov,mp4,m4a,3gp,3g2,mj2" },
        { AudioFormat::Flac, "flac", "flac", "flac" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.extension);
        const auto output = m_dir.path() / (std::string("out.") + c.extension);
        const auto result = export_audio(m_wav, output, c.format, MediaTools {});
        ASSERT_TRUE(result) << result.error().to_string();
        // The "nw=1:nk=1" options leave out section wrappers and keys, so the output is the bare
        // value and a line feed.
        EXPECT_EQ(test::run_ffprobe({ "-select_streams", "a:0", "-show_entries", "stream=codec_name", "-of",
                      "default=nw=1:nk=1", output.string() }),
            std::string(c.codec) + "\n");
        EXPECT_EQ(
            test::run_ffprobe({ "-show_entries", "format=format_name", "-of", "default=nw=1:nk=1", output.string() }),
            std::string(c.container) + "\n");
        // The whole file decodes.
        test::run_ffmpeg({ "-i", output.string(), "-f", "null", "-" });
    }
}

// No clip.mp4 exists: the video path only supplies the folder and the base name.
TEST_F(AudioExportWithFfmpeg, Mp3BesideTheVideo)
{
    const auto mp3 = export_mp3(m_wav, m_dir.path() / "clip.mp4", MediaTools {});
    ASSERT_TRUE(mp3) << mp3.error().to_string();
    EXPECT_EQ(*mp3, m_dir.path() / "clip.mp3");
    EXPECT_GT(std::filesystem::file_size(*mp3), 0u);
}

// Validation removes the file it rejects, so a broken export does not stay behind looking like a
// finished one.
TEST_F(AudioExportWithFfmpeg, UndecodableOutputIsDeleted)
{
    const auto output = m_dir.path() / "broken.mp3";
    test::write_text(output, std::string(4096, 'x'));
    const auto result = validate_audio_output(output, MediaTools {});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), ErrorKind::Audio);
    EXPECT_TRUE(result.error().message().starts_with("Audio output validation failed: ")) << result.error().message();
    EXPECT_FALSE(std::filesystem::exists(output));
}

// The input does not exist, so the encode must fail, and the message has to carry the label of the
// requested format.
TEST_F(AudioExportWithFfmpeg, FailedEncodeNamesItsLabel)
{
    const auto result
        = export_audio(m_dir.path() / "missing.wav", m_dir.path() / "x.flac", AudioFormat::Flac, MediaTools {});
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().message().starts_with("ffmpeg FLAC encode failed: ")) << result.error().message();
}

// The input is reached under other names: links, dot components and a derived MP3 path. Comparing
// path texts would miss these, and ffmpeg or a copy could then truncate the source while it is
// being read.
TEST_F(AudioExportWithFfmpeg, NeverWritesOverItsInput)
{
    const auto& wav = m_wav;
    const std::string original = test::read_text(wav);
    // The folder must exist for "sub/../tone.wav" to resolve to the tone.
    std::filesystem::create_directory(m_dir.path() / "sub");
    std::filesystem::create_symlink(wav, m_dir.path() / "link.flac");
    std::filesystem::create_symlink(wav, m_dir.path() / "tone.mp3");
    // A hard link has no target to follow. It is a second name of equal rank, so only the identity
    // of the file gives it away.
    std::filesystem::create_hard_link(wav, m_dir.path() / "hard.m4a");

    struct Case {
        const char* name;
        std::function<Result<void>()> run;
    };
    const Case cases[] = {
        { "FLAC through a symbolic link",
            [&] { return export_audio(wav, m_dir.path() / "link.flac", AudioFormat::Flac, {}); } },
        { "M4A through a hard link",
            [&] { return export_audio(wav, m_dir.path() / "hard.m4a", AudioFormat::M4a, {}); } },
        { "WAV through a dot component",
            [&] { return export_audio(wav, m_dir.path() / "." / "tone.wav", AudioFormat::Wav, {}); } },
        { "WAV through a parent component",
            [&] { return export_audio(wav, m_dir.path() / "sub" / ".." / "tone.wav", AudioFormat::Wav, {}); } },
        { "MP3 beside a base whose MP3 is the input",
            [&]() -> Result<void> {
                // export_mp3 returns a path on success, so its error is moved into a Result<void>
                // to fit the common signature of the cases.
                auto mp3 = export_mp3(wav, m_dir.path() / "tone.mp4", {});
                if (!mp3)
                    return mp3.take_error();
                return {};
            } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = c.run();
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().kind(), ErrorKind::Audio);
        EXPECT_TRUE(result.error().message().starts_with("Output file is the input file: "))
            << result.error().message();
        // Checked after each case, since all of them use the same tone and an overwritten one
        // would spoil the cases that follow.
        EXPECT_EQ(test::read_text(wav), original);
    }
}

TEST_F(AudioExportWithFfmpeg, WavExportCopiesOnlyARealWav)
{
    // An MP3 that only its name calls a WAV.
    const auto disguised = m_dir.path() / "song.wav";
    // "-f mp3" forces the container, because ffmpeg would otherwise choose WAV from the file name.
    test::run_ffmpeg({ "-i", m_wav.string(), "-c:a", "libmp3lame", "-f", "mp3", disguised.string() });
    const auto output = m_dir.path() / "out.wav";
    const auto result = export_audio(disguised, output, AudioFormat::Wav, {});
    ASSERT_TRUE(result) << result.error().to_string();
    EXPECT_EQ(test::read_text(output).substr(0, 4), "RIFF");
    EXPECT_EQ(test::run_ffprobe({ "-show_entries", "stream=codec_name:format=format_name", "-of", "default=nw=1:nk=1",
                  output.string() }),
        "pcm_s16le\nwav\n");

    // A real WAV is copied byte for byte.
    ASSERT_TRUE(export_audio(m_wav, output, AudioFormat::Wav, {}));
    // The second export also replaces the WAV that the first one left at the same path.
    EXPECT_EQ(test::read_text(output), test::read_text(m_wav));
}

// The bytes start with the signature CWS of a zlib-compressed SWF. The call has to return an Audio
// error for such data.
TEST_F(AudioExportWithFfmpeg, ExtractionRefusesCompressedSwf)
{
    const std::vector<std::uint8_t> cws = { 'C', 'W', 'S', 10, 0, 0, 0, 0, 0x78, 0x9C };
    const auto result = extract_wav_with_ffmpeg({}, cws, m_dir.path() / "x.wav");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), ErrorKind::Audio);
}

} // namespace
} // namespace vantrel::media
