/*
 * Pins down how conversion settings are read from JSON and written back, including the nested crop
 * and watermark records. A record can arrive as an object, where absent members may take defaults,
 * or as an array, where position decides the member; it is written as an object. Most refusals
 * pass through read_error, which turns a read into one comparable string, and with() supplies a
 * valid object to which a case adds the member under test. The later tests compare complete
 * written texts, so key order and number formatting are part of what they check.
 */
#include <gtest/gtest.h>

#include "core/convert_settings.h"
#include "support/record_json.h"

namespace vantrel {
namespace {

// Holds just the three members an object can't leave out. Their values equal the defaults of
// ConvertSettings, and the first test relies on that when it compares the result with an empty
// initialiser.
const char* MINIMAL = R"({"output_format": "mp4", "quality": 75, "alpha_channel": false})";

// Success becomes the word "read", so a single string comparison covers both outcomes and a
// failure prints the actual error.
std::string read_error(const std::string& text)
{
    auto result = ConvertSettings::from_json(json::Json::parse(text));
    return result ? std::string("read") : result.error().to_string();
}

// The minimal object with one member replaced or added.
std::string with(const std::string& member)
{
    // The argument is pasted in as raw JSON, so it must be a complete key and value. It may hold
    // several members separated by commas, as the test of nested records does.
    return R"({"output_format": "mp4", "quality": 75, "alpha_channel": false, )" + member + "}";
}

TEST(ConvertSettings, MinimalObjectTakesDefaultsAndWritesAllKeys)
{
    auto settings = ConvertSettings::from_json(json::Json::parse(MINIMAL)).value();
    EXPECT_EQ(settings, ConvertSettings {});
    // Three members go in and 32 come out: unset optional members are written as null instead of
    // being left out. Keys appear in the same order that the array form uses for its positions.
    EXPECT_EQ(json::dump(settings.to_json()),
        R"({"output_format":"mp4","video_codec":null,"width":null,"height":null,"fps":null,"quality":75,)"
        R"("quality_tier":"balanced","start_frame":null,"end_frame":null,"watermark":null,"crop":null,)"
        R"("alpha_channel":false,"output_dir":null,"background_color":null,"export_audio_sidecar":false,)"
        R"("text_watermark":null,"goal":"format_convert","compress_tier":"balanced","target_size_bytes":null,)"
        R"("size_ratio":null,"allow_downscale":false,"allow_fps_drop":false,"keep_audio_quality":true,)"
        R"("rate_control":"quality","video_bitrate_kbps":null,"audio_bitrate_kbps":null,"preserve_subtitles":true,)"
        R"("audio_track_index":null,"accurate_target_size":false,"ai_enhance":false,"ai_quality_tier":"balanced",)"
        R"("ai_content_preset":"general"})");
}

TEST(ConvertSettings, ReaderRules)
{
    struct Case {
        const char* name;
        std::string json;
        const char* error; // nullptr: reads
    };
    // Integer limits are tested one step outside: 256 for u8 and 4294967296, which is 2 to the
    // power 32, for u32. A value of 75.0 is refused although it is whole, because the kind of
    // number counts. Null is accepted for optional members such as video_codec, but a member with
    // a plain default, such as quality_tier, takes it only when its key is absent. Missing members
    // are reported after faulty ones, so width -1 wins over the absent quality.
    const Case cases[] = {
        { "empty object", "{}", "missing field `output_format`" },
        { "quality and alpha missing: quality first", R"({"output_format": "gif"})", "missing field `quality`" },
        { "alpha missing", R"({"output_format": "gif", "quality": 1})", "missing field `alpha_channel`" },
        { "quality 0 is read unchanged", R"({"output_format": "mp4", "quality": 0, "alpha_channel": false})", nullptr },
        { "quality with a fraction", R"({"output_format": "mp4", "quality": 75.0, "alpha_channel": false})",
            "invalid type: floating point `75.0`, expected u8" },
        { "quality 256", R"({"output_format": "mp4", "quality": 256, "alpha_channel": false})",
            "invalid value: integer `256`, expected u8" },
        { "quality -1", R"({"output_format": "mp4", "quality": -1, "alpha_channel": false})",
            "invalid value: integer `-1`, expected u8" },
        { "width with a fraction", with(R"("width": 640.5)"), "invalid type: floating point `640.5`, expected u32" },
        { "negative width", with(R"("width": -1)"), "invalid value: integer `-1`, expected u32" },
        { "width above u32", with(R"("width": 4294967296)"), "invalid value: integer `4294967296`, expected u32" },
        { "null codec", with(R"("video_codec": null)"), nullptr },
        { "codec in capitals", with(R"("video_codec": "H264")"),
            "unknown variant `H264`, expected one of `h264`, `hevc`, `vp9`, `prores`, `xvid`" },
        { "empty codec", with(R"("video_codec": "")"),
            "unknown variant ``, expected one of `h264`, `hevc`, `vp9`, `prores`, `xvid`" },
        { "null tier is not defaulted", with(R"("quality_tier": null)"),
            "invalid type: null, expected enum QualityTier" },
        { "null preset is not defaulted", with(R"("ai_content_preset": null)"),
            "invalid type: null, expected a string" },
        { "null boolean", with(R"("ai_enhance": null)"), "invalid type: null, expected a boolean" },
        { "unknown key is ignored", with(R"("frobnicate": [1, 2])"), nullptr },
        { "null crop", with(R"("crop": null)"), nullptr },
        { "crop without height", with(R"("crop": {"x": 1, "y": 2, "width": 3})"), "missing field `height`" },
        { "crop array of three", with(R"("crop": [10, 20, 300])"),
            "invalid length 3, expected struct CropConfig with 4 elements" },
        { "crop array of five", with(R"("crop": [10, 20, 300, 200, 1])"),
            "invalid length 5, expected struct CropConfig with 4 elements" },
        { "crop as a string", with(R"("crop": "10,20")"),
            "invalid type: string \"10,20\", expected struct CropConfig" },
        { "watermark without scale",
            with(R"("watermark": {"image_path": "/a.png", "position": "center", "opacity": 0.5})"),
            "missing field `scale`" },
        { "text watermark without font size",
            with(R"("text_watermark": {"text": "hi", "position": "center", "opacity": 0.5})"),
            "missing field `font_size`" },
        // Keys are read in ascending order: "fps" fails before "quality".
        { "first faulty key in key order",
            R"({"output_format": "mp4", "quality": "x", "fps": "y", "alpha_channel": false})",
            "invalid type: string \"y\", expected f64" },
        { "faulty key before a missing one", R"({"output_format": "mp4", "width": -1})",
            "invalid value: integer `-1`, expected u32" },
        { "a string", R"("mp4")", "invalid type: string \"mp4\", expected struct ConvertSettings" },
        { "null record", "null", "invalid type: null, expected struct ConvertSettings" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A null expectation stands for success and is replaced by the word that read_error
        // returns for it.
        EXPECT_EQ(read_error(c.json), c.error ? c.error : "read");
    }
}

TEST(ConvertSettings, NumbersWidenAndNestedRecordsRead)
{
    // Mixes the two forms on purpose: crop and watermark come as arrays, text_watermark as an
    // object without its colours and font. The target size is 2 to the power 64 minus 1, which a
    // detour through a double would round.
    auto settings = ConvertSettings::from_json(json::Json::parse(with(R"("fps": 30, "size_ratio": 1,
        "crop": [10, 20, 300, 200],
        "text_watermark": {"text": "hi", "position": "top_left", "opacity": 0.5, "font_size": 24},
        "watermark": ["/w.png", "bottom_right", 0.25, 0.5], "target_size_bytes": 18446744073709551615)")))
                        .value();
    // Whole JSON numbers are accepted for floating point members, the reverse of the refusal of
    // 75.0 for an integer member.
    EXPECT_EQ(settings.fps, 30.0);
    EXPECT_EQ(settings.size_ratio, 1.0F);
    EXPECT_EQ(settings.crop, (CropConfig { 10, 20, 300, 200 }));
    // The debug text shows the optional as well as its content, hence the Some and None around the
    // record.
    EXPECT_EQ(fmt_debug(settings.crop), "Some(CropConfig { x: 10, y: 20, width: 300, height: 200 })");
    EXPECT_EQ(fmt_debug(std::nullopt), "None");
    // Stops the test if the record is absent, because the lines below dereference the optional.
    ASSERT_TRUE(settings.text_watermark);
    // Colour, outline colour and font family were not in the input and come from the defaults. The
    // font size has no such fallback when reading; leaving it out is an error in the table above.
    EXPECT_EQ(settings.text_watermark->color, "#FF3333");
    EXPECT_EQ(settings.text_watermark->outline_color, "#FFFFFF");
    EXPECT_EQ(settings.text_watermark->font_family, "auto");
    ASSERT_TRUE(settings.watermark);
    EXPECT_EQ(settings.watermark->position, WatermarkPosition::BottomRight);
    EXPECT_EQ(settings.target_size_bytes, std::numeric_limits<std::uint64_t>::max());

    auto written = json::dump(settings.to_json());
    // The input had 30 and 1, but floating point members are written with a fraction, so the text
    // differs from what was read while the value stays the same.
    EXPECT_NE(written.find(R"("fps":30.0)"), std::string::npos);
    EXPECT_NE(written.find(R"("size_ratio":1.0)"), std::string::npos);
    EXPECT_NE(written.find(R"("crop":{"x":10,"y":20,"width":300,"height":200})"), std::string::npos);
    // The watermark came in as an array and goes out as an object with named members.
    EXPECT_NE(
        written.find(R"("watermark":{"image_path":"/w.png","position":"bottom_right","opacity":0.25,"scale":0.5})"),
        std::string::npos);
    // The written form reads back to the same record.
    EXPECT_EQ(ConvertSettings::from_json(json::Json::parse(written)).value(), settings);
}

TEST(ConvertSettings, ArrayForm)
{
    // Thirteen elements reach exactly as far as output_dir, the shortest array this test accepts.
    // The members after that position keep their defaults, which the last two checks sample with
    // keep_audio_quality and ai_content_preset.
    const char* thirteen = R"(["webm", "vp9", 640, 480, 25, 80, "high", 1, 10, null, null, true, "/out"])";
    auto settings = ConvertSettings::from_json(json::Json::parse(thirteen)).value();
    EXPECT_EQ(settings.output_format, OutputFormat::Webm);
    EXPECT_EQ(settings.video_codec, VideoCodec::Vp9);
    EXPECT_EQ(settings.quality_tier, QualityTier::High);
    EXPECT_EQ(settings.output_dir, "/out");
    EXPECT_TRUE(settings.keep_audio_quality);
    EXPECT_EQ(settings.ai_content_preset, "general");

    // One element fewer is refused, even though the three members an object needs are present. In
    // an array output_dir can't be left out, although an object may omit it. The message names the
    // full 32 elements and not the 13 that suffice.
    EXPECT_EQ(read_error(R"(["webm", "vp9", 640, 480, 25, 80, "high", 1, 10, null, null, true])"),
        "invalid length 12, expected struct ConvertSettings with 32 elements");
    // Rebuilds the defaults as a full array. The key list below has to spell out the positions,
    // because a parsed object is read in ascending key order. A new member of ConvertSettings
    // needs its key here at the right place, and the counts 32 and 33 in the messages change with
    // it.
    auto all = json::Json::parse(json::dump(ConvertSettings {}.to_json()));
    json::Json array = json::Json::array();
    for (const auto& key : { "output_format", "video_codec", "width", "height", "fps", "quality", "quality_tier",
             "start_frame", "end_frame", "watermark", "crop", "alpha_channel", "output_dir", "background_color",
             "export_audio_sidecar", "text_watermark", "goal", "compress_tier", "target_size_bytes", "size_ratio",
             "allow_downscale", "allow_fps_drop", "keep_audio_quality", "rate_control", "video_bitrate_kbps",
             "audio_bitrate_kbps", "preserve_subtitles", "audio_track_index", "accurate_target_size", "ai_enhance",
             "ai_quality_tier", "ai_content_preset" })
        array.push_back(all[key]);
    EXPECT_EQ(ConvertSettings::from_json(array).value(), ConvertSettings {});
    // A surplus element is an error, whereas an unknown key in an object is ignored.
    array.push_back(1);
    EXPECT_EQ(read_error(array.dump()), "invalid length 33, expected struct ConvertSettings with 32 elements");
}

TEST(ConvertSettings, JsonRoundTrip)
{
    // Each member differs from its default, so one that the writer or reader forgets can't pass
    // unnoticed. Related numbers such as width and height also differ from each other, which
    // exposes a swap.
    ConvertSettings chosen {
        .output_format = OutputFormat::Webm,
        .video_codec = VideoCodec::Vp9,
        .width = 1280,
        .height = 720,
        .fps = 29.97,
        .quality = 90,
        .quality_tier = QualityTier::High,
        .start_frame = 5,
        .end_frame = 250,
        .watermark = WatermarkConfig { "/w.png", WatermarkPosition::TopLeft, 0.3F, 0.75F },
        .crop = CropConfig { 1, 2, 300, 200 },
        .alpha_channel = true,
        .output_dir = "/out",
        .background_color = "#000000",
        .export_audio_sidecar = true,
        .text_watermark
        = TextWatermarkConfig { "(c) me", WatermarkPosition::Center, 0.1F, 12, "#123456", "#000000", "DejaVu Sans" },
        .goal = Goal::Compress,
        .compress_tier = CompressTier::TargetSize,
        .target_size_bytes = 18446744073709551615ULL,
        .size_ratio = 0.3F,
        .allow_downscale = true,
        .allow_fps_drop = true,
        .keep_audio_quality = false,
        .rate_control = RateControl::Vbr,
        .video_bitrate_kbps = 2500,
        .audio_bitrate_kbps = 128,
        .preserve_subtitles = false,
        .audio_track_index = 2,
        .accurate_target_size = true,
        .ai_enhance = true,
        .ai_quality_tier = QualityTier::Fast,
        .ai_content_preset = "anime",
    };
    // Single precision values must be written in their shortest form: 0.3F has to appear as 0.3,
    // while widening it to double first would print 0.30000001192092896. The second case covers
    // the opposite end, with the optional members null.
    const test::JsonCase<ConvertSettings> cases[] = {
        { "every field set", chosen,
            R"({"output_format":"webm","video_codec":"vp9","width":1280,"height":720,"fps":29.97,"quality":90,)"
            R"("quality_tier":"high","start_frame":5,"end_frame":250,"watermark":{"image_path":"/w.png",)"
            R"("position":"top_left","opacity":0.3,"scale":0.75},"crop":{"x":1,"y":2,"width":300,"height":200},)"
            R"("alpha_channel":true,"output_dir":"/out","background_color":"#000000",)"
            R"("export_audio_sidecar":true,"text_watermark":{"text":"(c) me","position":"center","opacity":0.1,)"
            R"("font_size":12,"color":"#123456","outline_color":"#000000","font_family":"DejaVu Sans"},)"
            R"("goal":"compress","compress_tier":"target_size","target_size_bytes":18446744073709551615,)"
            R"("size_ratio":0.3,"allow_downscale":true,"allow_fps_drop":true,"keep_audio_quality":false,)"
            R"("rate_control":"vbr","video_bitrate_kbps":2500,"audio_bitrate_kbps":128,)"
            R"("preserve_subtitles":false,"audio_track_index":2,"accurate_target_size":true,"ai_enhance":true,)"
            R"("ai_quality_tier":"fast","ai_content_preset":"anime"})" },
        { "defaults", {},
            R"({"output_format":"mp4","video_codec":null,"width":null,"height":null,"fps":null,"quality":75,)"
            R"("quality_tier":"balanced","start_frame":null,"end_frame":null,"watermark":null,"crop":null,)"
            R"("alpha_channel":false,"output_dir":null,"background_color":null,"export_audio_sidecar":false,)"
            R"("text_watermark":null,"goal":"format_convert","compress_tier":"balanced",)"
            R"("target_size_bytes":null,"size_ratio":null,"allow_downscale":false,"allow_fps_drop":false,)"
            R"("keep_audio_quality":true,"rate_control":"quality","video_bitrate_kbps":null,)"
            R"("audio_bitrate_kbps":null,"preserve_subtitles":true,"audio_track_index":null,)"
            R"("accurate_target_size":false,"ai_enhance":false,"ai_quality_tier":"balanced",)"
            R"("ai_content_preset":"general"})" },
    };
    test::expect_json_round_trips(cases);

    // Four different numbers, so that two exchanged members would change the text.
    const test::JsonCase<CropConfig> crops[]
        = { { "a rectangle", { 7, 8, 9, 10 }, R"({"x":7,"y":8,"width":9,"height":10})" } };
    test::expect_json_round_trips(crops);
    // A default record has a scale of 1.0, yet the reader insists on the key. That default serves
    // records built in code, not incomplete JSON.
    const test::JsonCase<WatermarkConfig> watermarks[]
        = { { "defaults", {}, R"({"image_path":"","position":"bottom_right","opacity":1.0,"scale":1.0})" } };
    test::expect_json_round_trips(watermarks);
    // The font size of 36 is likewise a default for code alone, while the last three members are
    // also filled in when JSON lacks them.
    const test::JsonCase<TextWatermarkConfig> texts[] = { { "defaults", {},
        R"({"text":"","position":"bottom_right","opacity":1.0,"font_size":36,"color":"#FF3333",)"
        R"("outline_color":"#FFFFFF","font_family":"auto"})" } };
    test::expect_json_round_trips(texts);
}

TEST(OutputEstimateRequest, Reads)
{
    // The std::string is needed because two character pointers can't be joined with a plus sign.
    // The settings are nested as an object and follow the same rules as on their own.
    auto request = OutputEstimateRequest::from_json(
        json::Json::parse(std::string(R"({"path": "/a.mp4", "settings": )") + MINIMAL + "}"))
                       .value();
    EXPECT_EQ(request.path, "/a.mp4");
    // Settings are required here, even though ConvertSettings has a complete set of defaults.
    auto missing = OutputEstimateRequest::from_json(json::Json::parse(R"({"path": "/a.mp4"})"));
    EXPECT_EQ(missing.error().to_string(), "missing field `settings`");
    // The array form needs both elements; unlike the settings array, it has no tail that may be
    // left off.
    auto short_array = OutputEstimateRequest::from_json(json::Json::parse(R"(["/a.mp4"])"));
    EXPECT_EQ(
        short_array.error().to_string(), "invalid length 1, expected struct OutputEstimateRequest with 2 elements");
}

} // namespace
} // namespace vantrel
