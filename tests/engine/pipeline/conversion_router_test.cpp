#include <gtest/gtest.h>

#include "engine/media/media_runtime.h"
#include "engine/pipeline/conversion_router.h"
#include "engine/pipeline/swf_pipeline.h"
#include "support/fake_tool.h"
#include "support/log_capture.h"
#include "support/media_fixtures.h"
#include "support/temp_home.h"

namespace vantrel::test {
namespace {

namespace fs = std::filesystem;
using pipeline::ConversionRoad;
using pipeline::ConversionRouter;
using pipeline::RouteRequest;

class ReadyAi final : public pipeline::AiService {
public:
    EnhanceEnvironment detect_environment(const std::optional<fs::path>& folder) override
    {
        // Kept so that a test can check which folder the router searched for the AI component.
        asked_folder = folder;
        EnhanceEnvironment environment;
        environment.ready_for_smoke = true;
        return environment;
    }
    Result<fs::path> run_enhance(const std::string&, const EnhanceJobRequest&, const media::MediaTools&,
        const fs::path&, const std::atomic<bool>&, const pipeline::EnhanceProgressFn&) override
    {
        return fs::path("upscaled.mp4");
    }
    std::optional<fs::path> asked_folder;
};

// The input need not exist, which lets refusals be tested with made-up paths. The folder of the
// output path, /videos/out, is what an AI request falls back to when the settings name no output
// folder.
RouteRequest request_for(const fs::path& input, ConvertSettings settings = {})
{
    return RouteRequest { .job_id = "job",
        .input_path = input,
        .settings = std::move(settings),
        .app_settings = {},
        .output_path = "/videos/out/clip.mp4" };
}

ConvertSettings ai_settings()
{
    ConvertSettings settings;
    settings.ai_enhance = true;
    return settings;
}

TEST(ConversionRouter, Refusals)
{
    TempHome home;
    auto router = ConversionRouter::standard();
    struct Case {
        const char* name;
        fs::path input;
        ConvertSettings settings;
        std::string error;
    };
    // The rows also fix the order of the checks. No file exists at these paths, yet the AI rows
    // report the AI problem and not a missing file, so those checks come before the input is read.
    // A name such as .clip counts as a stem without an extension, as std::filesystem defines it.
    const Case cases[] = {
        { "unknown extension", "/in/clip.xyz", {}, "Job error: Unsupported input format: xyz" },
        { "extension kept as written", "/in/clip.XyZ", {}, "Job error: Unsupported input format: XyZ" },
        { "no extension", "/in/clip", {}, "Job error: Unsupported input format: unknown" },
        { "only a leading dot", "/in/.clip", {}, "Job error: Unsupported input format: unknown" },
        { "AI for a SWF", "/in/movie.swf", ai_settings(),
            "Job error: AI Enhance works with video files (MP4, MOV, MKV\u2026). SWF is not supported." },
        { "AI component not ready", "/in/clip.mp4", ai_settings(),
            "Job error: AI component not ready. Install Real-ESRGAN models (see Settings / third_party)." },
        { "unreadable SWF", "/in/missing.swf", {}, "IO error: No such file or directory (os error 2)" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto routed = router->route(request_for(c.input, c.settings));
        ASSERT_FALSE(routed);
        EXPECT_EQ(routed.error().to_string(), c.error);
    }
}

TEST(ConversionRouter, SwfRoadCarriesTheBytesAndTheStem)
{
    TempHome home;
    LogCapture log;
    // Only the last extension is dropped for the output stem, so Intro.Movie keeps its inner dot.
    // The file ends in .exe and still has to take the SWF road.
    write_text(home.path() / "Intro.Movie.exe", "FWS-bytes");
    auto routed = ConversionRouter::standard()->route(request_for(home.path() / "Intro.Movie.exe"));
    ASSERT_TRUE(routed);
    EXPECT_EQ(routed->road, ConversionRoad::Swf);
    // std::get throws if the job holds another kind of input, so this line also checks that the
    // input matches the road.
    const auto& input = std::get<pipeline::SwfInput>(routed->job.input);
    EXPECT_EQ(std::string(input.bytes.begin(), input.bytes.end()), "FWS-bytes");
    EXPECT_EQ(input.output_stem, "Intro.Movie");
    EXPECT_EQ(input.input_path, home.path() / "Intro.Movie.exe");
    ASSERT_TRUE(routed->job.control);
    // Routing only prepares the job: its control exists, but nothing has been started.
    EXPECT_EQ(routed->job.control->state(), pipeline::RunState::NotStarted);
    EXPECT_EQ(routed->job.output_path, "/videos/out/clip.mp4");
    EXPECT_EQ(
        log.messages("[Router] SWF file detected, using SWF pipeline: " + (home.path() / "Intro.Movie.exe").string())
            .size(),
        1U);
}

TEST(ConversionRouter, MediaRoadProbesTheInput)
{
    TempHome home;
    LogCapture log;
    auto clip = make_h264_aac_mp4(home.path());
    VANTREL_NEED_MEDIA(!clip.empty(), "the test clip");
    auto routed = ConversionRouter::standard()->route(request_for(clip));
    ASSERT_TRUE(routed) << routed.error().to_string();
    EXPECT_EQ(routed->road, ConversionRoad::Media);
    const auto& input = std::get<pipeline::MediaInput>(routed->job.input);
    EXPECT_EQ(input.path, clip);
    EXPECT_GT(input.info.width, 0U);
    EXPECT_EQ(log.messages("[Router] Mp4 file detected, using generic pipeline: " + clip.string()).size(), 1U);

    // A supported extension is not enough: the probe of a missing file fails, and the routing
    // fails with it.
    auto missing = ConversionRouter::standard()->route(request_for(home.path() / "missing.mkv"));
    EXPECT_FALSE(missing);
}

// The import's probe serves the start while the file is unchanged: ffprobe runs once for both.
TEST(ConversionRouter, MediaRoadReusesTheImportsProbe)
{
    TempHome home;
    auto clip = make_h264_aac_mp4(home.path());
    VANTREL_NEED_MEDIA(!clip.empty(), "the test clip");
    auto counting = home.path() / "ffprobe";
    // Stands in for ffprobe: it adds a line to a .runs file and then hands over to the real
    // program from the PATH with the same arguments, so the number of lines is the number of runs.
    write_script(counting, "echo run >> '" + counting.native() + ".runs'\nexec ffprobe \"$@\"");
    auto request = request_for(clip);
    request.tools.ffprobe = counting;
    // Import and routing must share the same tools: the probe results are kept in their runtime,
    // so a request with another runtime would probe again.
    ASSERT_TRUE(request.tools.runtime->probes.probe(clip, request.tools)); // the import
    auto routed = ConversionRouter::standard()->route(request);
    ASSERT_TRUE(routed) << routed.error().to_string();
    EXPECT_GT(std::get<pipeline::MediaInput>(routed->job.input).info.width, 0U);
    EXPECT_EQ(count_lines(counting.native() + ".runs"), 1U);
}

TEST(ConversionRouter, AiRequest)
{
    TempHome home;
    auto clip = make_h264_aac_mp4(home.path());
    struct Case {
        const char* name;
        fs::path input;
        std::optional<std::uint32_t> width, height;
        std::optional<std::string> output_dir;
        std::string preset;
        std::optional<std::uint32_t> target_width, target_height;
        std::optional<fs::path> request_dir;
        std::string request_preset;
    };
    // A width of 10 discards the height of 1080 as well, and both are taken from the probe: 320 x
    // 240 for the clip. If that probe fails, the target size stays empty but routing still
    // succeeds. A blank preset becomes "general", and an output folder from the settings wins over
    // the folder of the output path.
    const Case cases[] = {
        { "size from the settings", home.path() / "none.mp4", 1920, 1080, std::nullopt, "anime", 1920, 1080,
            "/videos/out", "anime" },
        { "too small falls back to a failing probe", home.path() / "none.mp4", 10, 1080, "/mine", "  ", std::nullopt,
            std::nullopt, "/mine", "general" },
        { "too small falls back to the probe", clip, 10, 1080, std::nullopt, "", 320, 240, "/videos/out", "general" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.input.empty())
            continue; // ffmpeg could not make the clip
        auto ai = std::make_shared<ReadyAi>();
        // The same service goes to the pipelines and to the router, so the folder recorded while
        // routing and the result of the run below come from one object.
        ConversionRouter router(pipeline::standard_pipelines(ai), ai);
        auto settings = ai_settings();
        settings.width = c.width;
        settings.height = c.height;
        settings.output_dir = c.output_dir;
        settings.ai_content_preset = c.preset;
        settings.ai_quality_tier = QualityTier::High;
        auto routed = router.route(request_for(c.input, settings));
        ASSERT_TRUE(routed) << routed.error().to_string();
        EXPECT_EQ(routed->road, ConversionRoad::Ai);
        EXPECT_EQ(ai->asked_folder, home.config() / "vantrel");
        const auto& input = std::get<pipeline::AiInput>(routed->job.input);
        EXPECT_EQ(input.app_data_dir, home.config() / "vantrel");
        const auto& request = input.request;
        EXPECT_EQ(request.input_path, c.input);
        EXPECT_EQ(request.output_dir, c.request_dir);
        EXPECT_EQ(request.scale, 2);
        EXPECT_EQ(request.quality_tier, "high");
        EXPECT_EQ(request.content_preset, c.request_preset);
        EXPECT_EQ(request.target_width, c.target_width);
        EXPECT_EQ(request.target_height, c.target_height);
        // These choices are not in the settings, so they have to stay unset rather than be filled
        // with a default.
        EXPECT_FALSE(request.model_id || request.segment_secs || request.gpu_id);
        ASSERT_TRUE(routed->job.enhance_control);
        EXPECT_EQ(router.pipeline(ConversionRoad::Ai).run(std::move(routed->job)).value(), "upscaled.mp4");
    }
}

TEST(ConversionRouter, TheSwfRoadIsTheSwfPipeline)
{
    auto router = ConversionRouter::standard();
    // A pointer cast gives null for another type instead of throwing. The router is held in a
    // variable because the pipeline is only borrowed from it.
    EXPECT_NE(dynamic_cast<pipeline::SwfPipeline*>(&router->pipeline(ConversionRoad::Swf)), nullptr);
}

} // namespace
} // namespace vantrel::test
