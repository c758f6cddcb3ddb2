/*
 * Checks the conversions between the program's enums and text: file extensions, JSON ids, display
 * names and debug names. Reading is tested in two strengths, since paths are matched without
 * regard to case while JSON ids must be exact. The tables hold mostly borderline inputs and
 * formats whose texts differ, so a new enum member doesn't fail here by itself, apart from the
 * error text that lists the output ids.
 */
#include <gtest/gtest.h>

#include "core/enums.h"

namespace vantrel {
namespace {

TEST(InputFormat, FromPath)
{
    struct Case {
        const char* path;
        std::optional<InputFormat> expected;
    };
    // The last path component decides, after trailing separators are dropped, and both slash kinds
    // separate: movie.swf/ is a SWF, but /dir.swf/file has no extension. A leading dot belongs to
    // the name, so .swf alone gives nothing. An exe counts as SWF input. The final case is a byte
    // that is not valid UTF-8 and must simply not match.
    const Case cases[] = {
        { "INTRO.SWF", InputFormat::Swf },
        { "clip.Exe", InputFormat::Swf },
        { "a.M4V", InputFormat::Mp4 },
        { "song.AIFF", InputFormat::Audio },
        { "x.ts", InputFormat::MpegTs },
        { "/videos/x.m2ts", InputFormat::MpegTs },
        { "disc.VOB", InputFormat::Mpeg },
        { "phone.3g2", InputFormat::ThreeGp },
        { "archive.tar.swf", InputFormat::Swf },
        { "movie.swf/", InputFormat::Swf },
        { "C:\\videos\\movie.swf\\", InputFormat::Swf },
        { ".swf", std::nullopt },
        { "clip.", std::nullopt },
        { "noext", std::nullopt },
        { "C:\\dir.swf\\file", std::nullopt },
        { "/dir.swf/file", std::nullopt },
        { "C:\\", std::nullopt },
        { "/", std::nullopt },
        { "videos/..", std::nullopt },
        { "clip.txt", std::nullopt },
        { "clip.\xff", std::nullopt },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(input_format_from_path(c.path), c.expected);
    }
}

TEST(OutputFormat, ReadsOnlyExactIds)
{
    struct Case {
        const char* name;
        const char* json;
        std::optional<OutputFormat> expected;
    };
    // Besides the plain string, an object with the id as its single key and null as the value is
    // accepted. A value other than null or a second key makes it fail.
    const Case cases[] = {
        { "id", "\"mp4\"", OutputFormat::Mp4 },
        { "3gp is the last member", "\"3gp\"", OutputFormat::ThreeGp },
        { "one-key object with null", "{\"mp4\": null}", OutputFormat::Mp4 },
        { "capitals", "\"MP4\"", std::nullopt },
        { "mixed case", "\"Mp4\"", std::nullopt },
        { "leading blank", "\" mp4\"", std::nullopt },
        { "one-key object with a value", "{\"mp4\": 1}", std::nullopt },
        { "two keys", "{\"mp4\": null, \"avi\": null}", std::nullopt },
        { "empty object", "{}", std::nullopt },
        { "number", "0", std::nullopt },
        { "null", "null", std::nullopt },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OutputFormat out {};
        auto result = json::read_json(json::Json::parse(c.json), out);
        // The enum is used only after a successful read, so a failure can't be mistaken for the
        // zero-initialised member.
        EXPECT_EQ(result ? std::optional(out) : std::nullopt, c.expected);
    }
    // The message lists the ids in full, so adding or reordering an output format means updating
    // this text.
    OutputFormat out {};
    EXPECT_EQ(json::read_json(json::Json::parse("\"MP4\""), out).error().to_string(),
        "unknown variant `MP4`, expected one of `mp4`, `avi`, `avi_alpha`, `mov`, `flv`, `wmv`, `mkv`, `gif`, "
        "`webm`, `png_seq`, `bmp_seq`, `jpg_seq`, `tiff_seq`, `mp3`, `wav`, `aac`, `m4a`, `flac`, `mpeg`, `3gp`");
}

TEST(OutputFormat, IdsNamesAndAudioKinds)
{
    EXPECT_EQ(json::id_of(OutputFormat::ThreeGp), "3gp");
    EXPECT_EQ(json::id_of(InputFormat::ThreeGp), "3gp");
    EXPECT_EQ(display_name(OutputFormat::AviAlpha), "AVI with Alpha (RGBA)");
    // The two mappings must undo each other for these formats: Mp3 becomes its audio format and
    // comes back as Mp3.
    const std::pair<OutputFormat, std::string_view> audio[] = {
        { OutputFormat::Mp3, "Mp3" },
        { OutputFormat::Wav, "Wav" },
        { OutputFormat::Aac, "Aac" },
        { OutputFormat::M4a, "M4a" },
        { OutputFormat::Flac, "Flac" },
    };
    for (auto [format, name] : audio) {
        // Ends the test before the empty optional would be dereferenced.
        ASSERT_TRUE(audio_format_of(format));
        EXPECT_EQ(debug_name(*audio_format_of(format)), name);
        EXPECT_EQ(output_format_of(*audio_format_of(format)), format);
    }
    for (auto format : { OutputFormat::Mp4, OutputFormat::TiffSeq, OutputFormat::Mpeg, OutputFormat::ThreeGp })
        EXPECT_FALSE(audio_format_of(format));
}

TEST(OutputFormat, ExtensionsWhereTheIdIsNotOne)
{
    // An id can't simply be used as a file extension: avi_alpha is stored as avi, jpg_seq as jpg
    // and mpeg as mpg. The first and last rows are formats where the two agree.
    const std::pair<OutputFormat, std::string_view> cases[] = {
        { OutputFormat::Mp4, "mp4" },
        { OutputFormat::AviAlpha, "avi" },
        { OutputFormat::JpgSeq, "jpg" },
        { OutputFormat::TiffSeq, "tiff" },
        { OutputFormat::Mpeg, "mpg" },
        { OutputFormat::ThreeGp, "3gp" },
    };
    for (auto [format, extension] : cases)
        EXPECT_EQ(output_extension(format), extension) << json::id_of(format);
}

TEST(BatchJobStatus, DebugText)
{
    using State = BatchJobStatus::State;
    // The extra parentheses keep the comma inside the braces from splitting the macro argument.
    EXPECT_EQ((BatchJobStatus { State::Pending, {} }.debug_text()), "Pending");
    EXPECT_EQ((BatchJobStatus { State::Cancelled, {} }.debug_text()), "Cancelled");
    // Quotes, line breaks and backslashes in the message are escaped, so the text stays on one
    // line.
    EXPECT_EQ((BatchJobStatus { State::Failed, "bad \"file\"\nline\\2" }.debug_text()),
        "Failed(\"bad \\\"file\\\"\\nline\\\\2\")");
    EXPECT_EQ((BatchJobStatus { State::Failed, std::string("a\x01") }.debug_text()), "Failed(\"a\\u{1}\")");
}

TEST(Enums, DisplayTexts)
{
    EXPECT_EQ(display_text(SwfContentType::Courseware), "Courseware/MG Animation");
    EXPECT_EQ(display_text(RenderMode::Compatibility), "Compatibility");
    // This id is capitalised, unlike those of the formats.
    EXPECT_EQ(json::id_of(JobStatus::Running), "Running");
    // The debug name is ProRes although the enumerator is spelled Prores, so it can't be derived
    // from the code's spelling.
    EXPECT_EQ(debug_name(VideoCodec::Prores), "ProRes");
    EXPECT_EQ(debug_name(CompressTier::TargetSize), "TargetSize");
}

} // namespace
} // namespace vantrel
