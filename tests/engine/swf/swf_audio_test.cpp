/*
 * Builds small Flash movies in memory and checks the sound taken out of them along two paths:
 * collect_swf_sound_stream, which returns samples, and extract_swf_audio_ffmpeg, which has ffmpeg
 * write a WAV file. extract_swf_audio tries ffmpeg first and falls back on the collected samples,
 * so the fixture with a failing fake ffmpeg also counts how often it was started. PCM is compared
 * byte for byte; resampled or lossy sound is judged by its length, and in one test also by pitch
 * and loudness.
 */
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/swf/swf_audio.h"
#include "support/fake_tool.h"
#include "support/media_fixtures.h"
#include "support/media_tools.h"
#include "support/swf_writer.h"
#include "support/temp_home.h"

namespace vantrel::swf {
namespace {

using test::Bytes;
using test::SwfCompression;

// SoundStreamHead format bytes: compression << 4 | rate << 2 | 16-bit << 1 | stereo.
constexpr std::uint8_t PCM_LE_44K_16_STEREO = 0x3F;
// 0x3A is 0011 1010: compression 3, rate 2 (22,050 Hz), 16-bit set, stereo clear.
constexpr std::uint8_t PCM_LE_22K_16_MONO = 0x3A;
constexpr std::uint8_t PCM_LE_11K_8_MONO = 0x34;
constexpr std::uint8_t MP3_44K_16_STEREO = 0x2F;
constexpr std::uint8_t ADPCM_22K_16_MONO = 0x1A;
// The rate bits here are 1, which would read as 11,025 Hz; the 16 kHz comes from compression code
// 4 itself.
constexpr std::uint8_t NELLYMOSER_16K_MONO = 0x46;
constexpr std::uint8_t SPEEX_22K_MONO = 0xBA;

constexpr SwfCompression ALL_FORMS[] = { SwfCompression::None, SwfCompression::Zlib, SwfCompression::Lzma };

const char* form_name(SwfCompression compression)
{
    return compression == SwfCompression::None ? "FWS" : compression == SwfCompression::Zlib ? "CWS" : "ZWS";
}

// Interleaved 16-bit little-endian stereo samples: a ramp on the left, its negation on the right.
Bytes pcm_block(int first, int frames)
{
    // The ramp leaves the 16-bit range from frame 1697 on and wraps there, which is fine because
    // the bytes are only compared with themselves. Frame 0 is -30000 and 30000, stored as D0 8A 30
    // 75.
    Bytes block;
    for (int i = 0; i < frames; ++i) {
        for (const int value : { (first + i) * 37 - 30000, 30000 - (first + i) * 37 }) {
            const auto sample = static_cast<std::uint16_t>(static_cast<std::int16_t>(value));
            block.push_back(static_cast<std::uint8_t>(sample));
            block.push_back(static_cast<std::uint8_t>(sample >> 8));
        }
    }
    return block;
}

// A movie with 2 s of stereo 44.1 kHz PCM stream sound, one block per frame at 24 fps.
struct PcmMovie {
    // Both members are filled together: pcm must stay the exact concatenation of the blocks put
    // into swf, since the tests compare a WAV file's samples with it.
    test::SwfWriter swf;
    Bytes pcm;
    PcmMovie()
    {
        // 44,100 / 24 is 1837.5, so 1837 whole frames go into a block. 48 blocks make 88,176
        // sample frames, 1.9995 s or 352,704 bytes.
        constexpr int FRAMES_PER_BLOCK = 1837;
        swf.sound_stream_head(1, PCM_LE_44K_16_STEREO, FRAMES_PER_BLOCK);
        for (int i = 0; i < 48; ++i) {
            // Each block carries the ramp on from where the last one stopped, so a lost, repeated
            // or swapped block changes the bytes and not only their number.
            const auto block = pcm_block(i * FRAMES_PER_BLOCK, FRAMES_PER_BLOCK);
            pcm.insert(pcm.end(), block.begin(), block.end());
            swf.sound_stream_block(block).show_frame();
        }
    }
};

// Reads the four bytes from the highest down. The cast to an unsigned byte keeps a char of 0x80 or
// more from being sign-extended over the bytes already shifted in. Nothing checks the range, so
// callers make sure that at + 4 bytes exist.
std::uint32_t le32(const std::string& bytes, std::size_t at)
{
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i)
        value = (value << 8) | static_cast<std::uint8_t>(bytes[at + i]);
    return value;
}

// The size of a WAV file's data chunk (ffmpeg writes a LIST chunk before it).
std::uint32_t wav_data_size(const std::string& bytes)
{
    // Chunks start at byte 12, after "RIFF", the size and "WAVE". Each has a 4-byte name and a
    // 4-byte size, so a chunk at 12 with 26 bytes of content puts the next one at 12 + 8 + 26 =
    // 46.
    for (std::size_t at = 12; at + 8 <= bytes.size(); at += 8 + le32(bytes, at + 4)) {
        if (bytes.compare(at, 4, "data") == 0)
            return le32(bytes, at + 4);
    }
    // Without a data chunk the size is 0, which the callers' checks on the duration then report as
    // 0 seconds.
    return 0;
}

TEST(SwfSoundStream, NativePathIsByteExactInEveryForm)
{
    // One movie serves all three forms, because finish() leaves the writer as it was.
    const PcmMovie movie;
    for (const auto form : ALL_FORMS) {
        SCOPED_TRACE(form_name(form));
        const test::TempDir dir;
        const auto file = movie.swf.finish(form);
        const auto audio = collect_swf_sound_stream({}, file);
        ASSERT_TRUE(audio) << audio.error().to_string();
        EXPECT_EQ(audio->sample_rate, 44100u);
        EXPECT_EQ(audio->channels, 2);
        const auto wav = dir.path() / "native.wav";
        ASSERT_TRUE(media::write_wav(*audio, wav));
        const auto bytes = test::read_text(wav);
        // 44 bytes is the plain WAV header with no extra chunks, so the samples must start right
        // behind it. The samples pass through floats on the way, and the comparison below holds
        // only if that round trip gives back every 16-bit value.
        ASSERT_EQ(bytes.size(), 44 + movie.pcm.size());
        // Byte 24 of a WAV file is the sample rate in its format chunk; the channel count is at
        // byte 22.
        EXPECT_EQ(le32(bytes, 24), 44100u);
        EXPECT_TRUE(Bytes(bytes.begin() + 44, bytes.end()) == movie.pcm);
    }
}

TEST(SwfSoundStream, FfmpegGetsAnUncompressedCopyOfEveryForm)
{
    // ffmpeg cannot read ZWS and loses frames of CWS movies; it is handed an FWS copy of each.
    const PcmMovie movie;
    for (const auto form : ALL_FORMS) {
        SCOPED_TRACE(form_name(form));
        const test::TempDir dir;
        const auto wav = dir.path() / "ffmpeg.wav";
        const auto result = extract_swf_audio_ffmpeg({}, movie.swf.finish(form), wav);
        ASSERT_TRUE(result) << result.error().to_string();
        const auto bytes = test::read_text(wav);
        ASSERT_GT(bytes.size(), 44u);
        // The movie's sound is 44.1 kHz, so 48,000 here shows that ffmpeg was told to resample.
        EXPECT_EQ(le32(bytes, 24), 48000u);
        EXPECT_EQ(static_cast<std::uint8_t>(bytes[22]), 2);
        // 2 s of sound, resampled to 48 kHz stereo: about 384,000 bytes of samples.
        const double seconds = double(wav_data_size(bytes)) / (48000 * 4);
        // 48,000 frames of 4 bytes make one second, so the tolerance allows 9,600 bytes either way
        // for the resampler.
        EXPECT_NEAR(seconds, 2.0, 0.05);
    }
}

TEST(SwfSoundStream, NativeReaderCases)
{
    struct Case {
        const char* name;
        test::SwfWriter swf;
        // Counts single values over all channels, not frames: 250 stereo frames are 500 samples.
        std::optional<std::size_t> samples; // nullopt: fails with `error`
        std::string error;
        // The rate and channels are compared only when samples is set, so failing cases leave them
        // at 0.
        std::uint32_t rate { 0 };
        std::uint16_t channels { 0 };
    };
    std::vector<Case> cases;
    {
        // Two blocks of 1000 bytes hold 500 samples each at 2 bytes a sample, and both are joined
        // to 1000.
        Case c { "mono 22 kHz blocks of 1000 bytes", {}, 1000, {}, 22050, 1 };
        c.swf.sound_stream_head(2, PCM_LE_22K_16_MONO, 500)
            .sound_stream_block(Bytes(1000))
            .sound_stream_block(Bytes(1000));
        cases.push_back(std::move(c));
    }
    {
        // A stereo 16-bit frame is 4 bytes, so 1001 bytes hold 250 whole frames, or 500 samples.
        // Carrying the odd byte over to the next block would make another frame out of 1 + 3
        // bytes, giving 502.
        Case c { "stereo block of 1001 bytes drops its last byte, 3 bytes are ignored", {}, 500, {}, 44100, 2 };
        c.swf.sound_stream_head(1, PCM_LE_44K_16_STEREO, 250)
            .sound_stream_block(Bytes(1001))
            .sound_stream_block(Bytes(3));
        cases.push_back(std::move(c));
    }
    {
        // The format is unknown until a head is seen. Had the first 100 bytes been kept, there
        // would be 50 more samples.
        Case c { "blocks before the head count for nothing", {}, 10, {}, 22050, 1 };
        c.swf.sound_stream_block(Bytes(100)).sound_stream_head(1, PCM_LE_22K_16_MONO, 10).sound_stream_block(Bytes(20));
        cases.push_back(std::move(c));
    }
    {
        // 8-bit PCM is unsigned with its middle at 128, so a byte b becomes (b - 128) / 128. The
        // loop below checks these four values.
        Case c { "8-bit samples are widened", {}, 4, {}, 11025, 1 };
        c.swf.sound_stream_head(1, PCM_LE_11K_8_MONO, 4).sound_stream_block(Bytes { 0, 128, 255, 129 });
        cases.push_back(std::move(c));
    }
    {
        Case c { "no head", {}, std::nullopt, "No audio data found in SWF" };
        c.swf.sound_stream_block(Bytes(100));
        cases.push_back(std::move(c));
    }
    {
        // Taken for 16-bit PCM, the 400 bytes would pass as 200 samples of noise; the error names
        // the format instead.
        Case c { "Nellymoser 16 kHz is left out, not read as PCM", {}, std::nullopt,
            "Unsupported stream sound format: Nellymoser 16 kHz" };
        c.swf.sound_stream_head(1, NELLYMOSER_16K_MONO, 256).sound_stream_block(Bytes(400, 0x55));
        cases.push_back(std::move(c));
    }
    {
        // An unsupported format is an error only when nothing else is left, as in the case before;
        // here the later PCM makes the call succeed.
        Case c { "Speex is left out, the PCM after it stays", {}, 10, {}, 22050, 1 };
        c.swf.sound_stream_head(1, SPEEX_22K_MONO, 320)
            .sound_stream_block(Bytes(400, 0x55))
            .sound_stream_head(1, PCM_LE_22K_16_MONO, 10)
            .sound_stream_block(Bytes(20));
        cases.push_back(std::move(c));
    }
    {
        // One result has one rate and channel count, and the last head sets them. The 400 stereo
        // bytes would otherwise add 200 samples that play at the wrong speed.
        Case c { "blocks in another rate than the last head's are left out", {}, 10, {}, 22050, 1 };
        c.swf.sound_stream_head(1, PCM_LE_44K_16_STEREO, 10)
            .sound_stream_block(Bytes(400))
            .sound_stream_head(1, PCM_LE_22K_16_MONO, 10)
            .sound_stream_block(Bytes(20));
        cases.push_back(std::move(c));
    }
    {
        // A sound that is defined and started by itself is not stream sound, so the collecting
        // reader finds nothing, though swf_has_sound counts it.
        Case c { "event sounds only", {}, std::nullopt, "No audio data found in SWF" };
        c.swf.sound(1, PCM_LE_22K_16_MONO, 50, Bytes(100)).start_sound(1).show_frame();
        cases.push_back(std::move(c));
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto audio = collect_swf_sound_stream({}, c.swf.finish());
        if (!c.samples) {
            ASSERT_FALSE(audio);
            EXPECT_EQ(audio.error().kind(), ErrorKind::Audio);
            EXPECT_EQ(audio.error().message(), c.error);
            continue;
        }
        ASSERT_TRUE(audio) << audio.error().to_string();
        EXPECT_EQ(audio->samples.size(), *c.samples);
        EXPECT_EQ(audio->sample_rate, c.rate);
        EXPECT_EQ(audio->channels, c.channels);
        // The values are checked only for the case whose name starts with "8-bit", so that prefix
        // has to stay if the case is renamed.
        if (std::string_view(c.name).starts_with("8-bit")) {
            EXPECT_EQ(audio->samples, (std::vector<float> { -1.0f, 0.0f, 127.0f / 128, 1.0f / 128 }));
        }
    }
}

TEST(SwfSoundStream, DamagedMovie)
{
    // The signature starts with X instead of F, C or Z, so the movie is refused before its tags
    // are looked at.
    const Bytes not_swf = { 'X', 'W', 'S', 10, 30, 0, 0, 0, 1, 2, 3 };
    EXPECT_FALSE(swf_has_sound(not_swf));
    const auto audio = collect_swf_sound_stream({}, not_swf);
    ASSERT_FALSE(audio);
    EXPECT_TRUE(audio.error().message().starts_with("Failed to decompress SWF: ")) << audio.error().message();

    // A tag whose length runs past the end of the file.
    test::SwfWriter swf;
    swf.sound_stream_head(1, PCM_LE_22K_16_MONO, 10);
    auto file = swf.finish(SwfCompression::None, false);
    // The low six bits of the first two bytes are all set, which means that a 32-bit length
    // follows. It is 65,535, but the file ends right there.
    for (const std::uint8_t byte : { 0x3F, 0x03, 0xFF, 0xFF, 0x00, 0x00 }) // SoundStreamBlock claiming 65,535 bytes
        file.push_back(byte);
    const std::uint32_t length = static_cast<std::uint32_t>(file.size());
    for (int i = 0; i < 4; ++i)
        file[4 + i] = static_cast<std::uint8_t>(length >> (8 * i));
    const auto parsed = collect_swf_sound_stream({}, file);
    ASSERT_FALSE(parsed);
    EXPECT_TRUE(parsed.error().message().starts_with("Failed to parse SWF for audio: ")) << parsed.error().message();
    // swf_has_sound reports no error of its own: a movie that cannot be parsed counts as silent,
    // even with a stream head in it.
    EXPECT_FALSE(swf_has_sound(file));
}

class SwfSoundWithFakeFfmpeg : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Counts its runs and fails like an ffmpeg that cannot read the movie.
        test::write_fake_ffmpeg(m_tools.ffmpeg.parent_path(), "echo 'Invalid data' >&2\nexit 1");
    }
    // The log has one line for each start. Every test gets a new fixture and with it a new
    // directory, so the count begins at 0.
    std::size_t runs() const { return test::count_lines(m_tools.ffmpeg.parent_path() / "runs.log"); }
    // Must be declared before m_tools, whose initializers take their paths from it.
    test::TempDir m_dir;
    const media::MediaTools m_tools { .ffmpeg = m_dir.path() / "tools/ffmpeg",
        .ffprobe = m_dir.path() / "tools/ffprobe" };
};

TEST_F(SwfSoundWithFakeFfmpeg, SilentMovieNeverStartsFfmpeg)
{
    test::SwfWriter swf;
    // A shape and a frame, but no sound tag of any kind.
    swf.rect_shape(1, 200, 200, { 255, 0, 0, 255 }).place({ .depth = 1, .character_id = 1 }).show_frame();
    const auto wav = m_dir.path() / "out.wav";
    const auto direct = extract_swf_audio_ffmpeg(m_tools, swf.finish(), wav);
    ASSERT_FALSE(direct);
    EXPECT_EQ(direct.error().message(), "No audio stream in SWF");
    const auto full = extract_swf_audio(m_tools, swf.finish(), wav);
    ASSERT_FALSE(full);
    EXPECT_EQ(full.error().message(), "No audio data found in SWF");
    // Covers both calls above: the movie's tags alone decide that there is nothing for ffmpeg to
    // do.
    EXPECT_EQ(runs(), 0u);
}

TEST_F(SwfSoundWithFakeFfmpeg, FailedFfmpegFallsBackToTheNativeReader)
{
    const PcmMovie movie;
    const auto wav = m_dir.path() / "out.wav";
    const auto direct = extract_swf_audio_ffmpeg(m_tools, movie.swf.finish(SwfCompression::Zlib), wav);
    ASSERT_FALSE(direct);
    EXPECT_EQ(direct.error().message(), "ffmpeg audio extraction failed: Invalid data");
    ASSERT_TRUE(extract_swf_audio(m_tools, movie.swf.finish(SwfCompression::Zlib), wav));
    // One start from the direct call and one from extract_swf_audio, which tries ffmpeg before it
    // falls back.
    EXPECT_EQ(runs(), 2u);
    const auto bytes = test::read_text(wav);
    // The length proves who wrote the file: 44 header bytes and the untouched 44.1 kHz samples.
    ASSERT_EQ(bytes.size(), 44 + movie.pcm.size());
    EXPECT_TRUE(Bytes(bytes.begin() + 44, bytes.end()) == movie.pcm);
}

TEST_F(SwfSoundWithFakeFfmpeg, EventSoundStartsFfmpegButGivesNoNativeSamples)
{
    test::SwfWriter swf;
    swf.sound(1, PCM_LE_22K_16_MONO, 50, Bytes(100)).start_sound(1).show_frame();
    const auto result = extract_swf_audio(m_tools, swf.finish(), m_dir.path() / "out.wav");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), "No audio data found in SWF");
    // The event sound is reason enough to start ffmpeg once. After its failure the native reader
    // has no stream blocks to offer, so its error is the one returned.
    EXPECT_EQ(runs(), 1u);
}

TEST(SwfSoundFromFfmpeg, Mp3SoundOfAnFfmpegMovie)
{
    const test::TempDir dir;
    const auto movie = dir.path() / "movie.swf";
    test::run_ffmpeg({ "-f", "lavfi", "-i", "testsrc2=size=160x120:rate=10", "-f", "lavfi", "-i",
        "sine=frequency=300:sample_rate=22050", "-t", "2", "-c:v", "flv1", "-c:a", "libmp3lame", "-ar", "22050", "-ac",
        "1", "-f", "swf", movie.string() });
    const auto file = test::to_bytes(test::read_text(movie));
    ASSERT_TRUE(swf_has_sound(file));
    const auto wav = dir.path() / "out.wav";
    const auto result = extract_swf_audio({}, file, wav);
    ASSERT_TRUE(result) << result.error().to_string();
    const auto bytes = test::read_text(wav);
    ASSERT_GT(bytes.size(), 44u);
    EXPECT_EQ(le32(bytes, 24), 48000u);
    EXPECT_EQ(static_cast<std::uint8_t>(bytes[22]), 2);
    // The tolerance is twice that of the PCM test, since MP3 comes in whole frames with encoder
    // padding.
    EXPECT_NEAR(double(wav_data_size(bytes)) / (48000 * 4), 2.0, 0.1);
}

// How a decoded sound reads: seconds, the frequency its zero crossings give and its RMS level.
struct Tone {
    double seconds { 0 };
    double frequency { 0 };
    double rms { 0 };
};

// Measures the first channel only. The channel count and sample rate must not be 0. A 440 Hz tone
// of 2 s crosses zero about 1760 times, and 1760 / 2 / 2 gives 440 again.
Tone tone_of(const media::AudioData& audio)
{
    const std::size_t frames = audio.samples.size() / audio.channels;
    // Crossings with some hysteresis, so coding noise around zero does not count.
    std::size_t crossings = 0;
    double squares = 0;
    int sign = 0;
    for (std::size_t i = 0; i < frames; ++i) {
        const float sample = audio.samples[i * audio.channels];
        squares += double(sample) * sample;
        // A sample within 0.02 of zero keeps the sign before it, so a crossing counts only once
        // the wave is clearly on the other side.
        const int now = sample > 0.02F ? 1 : sample < -0.02F ? -1 : sign;
        // The sign is 0 until the first clear sample, which therefore sets the sign without
        // counting as a crossing.
        crossings += sign != 0 && now != sign ? 1 : 0;
        sign = now;
    }
    const double seconds = double(frames) / audio.sample_rate;
    return { seconds, crossings / 2.0 / seconds, frames ? std::sqrt(squares / double(frames)) : 0 };
}

// ADPCM and MP3 stream sound, which only ffmpeg decodes, comes out as the tone it holds, never as noise.
TEST(SwfSoundFromFfmpeg, CompressedStreamSoundIsDecoded)
{
    const test::TempDir dir;
    // ADPCM packets as ffmpeg writes them into an FLV file; a SWF stream block holds the same packets.
    const auto flv = dir.path() / "adpcm.flv";
    VANTREL_NEED_MEDIA(test::make_media(flv,
                           { "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=22050", "-t", "2", "-c:a",
                               "adpcm_swf", "-ac", "1", "-f", "flv" }),
        "an ADPCM FLV");
    test::SwfWriter adpcm;
    adpcm.sound_stream_head(1, ADPCM_22K_16_MONO, 4096);
    // Each packet becomes one stream block in a movie frame of its own, with its bytes unchanged.
    for (const auto& packet : test::flv_audio_packets(test::to_bytes(test::read_text(flv))))
        adpcm.sound_stream_block(packet.data).show_frame();
    // MP3 stream sound as ffmpeg's SWF muxer writes it.
    const auto mp3 = dir.path() / "mp3.swf";
    // MP3 stream blocks have a sample count and a seek value ahead of the MP3 data, so bare
    // packets would not do here as they did for ADPCM.
    VANTREL_NEED_MEDIA(test::make_media(mp3,
                           { "-f", "lavfi", "-i", "testsrc2=size=160x120:rate=10", "-f", "lavfi", "-i",
                               "sine=frequency=300:sample_rate=22050", "-t", "2", "-c:v", "flv1", "-c:a", "libmp3lame",
                               "-ar", "22050", "-ac", "1", "-f", "swf" }),
        "a SWF with MP3 stream sound");
    struct Case {
        const char* name;
        Bytes movie;
        double frequency;
    };
    const Case cases[] = {
        { "ADPCM in a CWS movie", adpcm.finish(SwfCompression::Zlib), 440 },
        { "MP3 of ffmpeg's muxer", test::to_bytes(test::read_text(mp3)), 300 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto audio = collect_swf_sound_stream({}, c.movie);
        ASSERT_TRUE(audio) << audio.error().to_string();
        // The movie's own rate and channel count are kept, unlike in the 48 kHz stereo files of
        // extract_swf_audio_ffmpeg.
        EXPECT_EQ(audio->sample_rate, 22050u);
        EXPECT_EQ(audio->channels, 1);
        const Tone tone = tone_of(*audio);
        EXPECT_NEAR(tone.seconds, 2.0, 0.15);
        // 3 percent is 13 Hz at 440 and 9 Hz at 300. Compressed bytes taken for samples would
        // cross zero far more often.
        EXPECT_NEAR(tone.frequency, c.frequency, c.frequency * 0.03);
        // A sine's RMS is its peak divided by the square root of 2, here about 0.088, so both near
        // silence and loud noise fall outside the tolerance.
        EXPECT_NEAR(tone.rms, 0.125 / std::sqrt(2.0), 0.02); // ffmpeg's sine source peaks at 1/8
    }
}

} // namespace
} // namespace vantrel::swf
