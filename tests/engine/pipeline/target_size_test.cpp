#include <gtest/gtest.h>

#include "engine/pipeline/target_size.h"

namespace vantrel::pipeline {
namespace {

TEST(PassthroughCodec, Table)
{
    struct Case {
        InputFormat input;
        const char* codec;
        bool expected;
    };
    const Case cases[] = {
        { InputFormat::Mp4, "h264", true },
        { InputFormat::Mp4, "AVC1", true },
        { InputFormat::Mov, "HeVc", true },
        { InputFormat::Mov, "h265", true },
        { InputFormat::Mp4, "mpeg4", true },
        { InputFormat::Mp4, "", true }, // unknown codec of an MP4 counts as copyable
        { InputFormat::Mp4, " h264", false }, // no trimming
        { InputFormat::Mp4, "vp9", false },
        { InputFormat::Mov, "prores", false },
        { InputFormat::Mkv, "h264", false },
        { InputFormat::WebM, "", false },
        { InputFormat::ThreeGp, "h264", false },
        { InputFormat::Audio, "", false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(debug_name(c.input)) + " " + c.codec);
        EXPECT_EQ(is_passthrough_codec(c.input, c.codec), c.expected);
    }
}

TEST(Mp4AudioCodec, Table)
{
    const std::pair<const char*, bool> cases[] = {
        { "aac", true },
        { "MP3", true },
        { "mp2", true },
        { "ac3", true },
        { "eac3", true },
        { "alac", true },
        { "opus", true },
        { "pcm_s16le", false }, // "Could not find tag for codec pcm_s16le"
        { "flac", false }, // experimental in the MP4 muxer
        { "vorbis", false },
        { "", false },
    };
    for (const auto& [codec, expected] : cases) {
        SCOPED_TRACE(codec);
        EXPECT_EQ(is_mp4_audio_codec(codec), expected);
    }
}

} // namespace
} // namespace vantrel::pipeline
