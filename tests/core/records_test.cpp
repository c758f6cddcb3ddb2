/*
 * Fixes the JSON text of the records for settings, media files and upscaling, key order and null
 * handling included. One group of tests compares just the written text; the other hands tables of
 * values and texts to expect_json_round_trips. Records are built by position, so adding or moving
 * a field shifts the meaning of the initialisers here. Larger cases reuse smaller ones: a GPU goes
 * into the Vulkan status, that into the component, and the component into the environment.
 */
#include <limits>

#include <gtest/gtest.h>

#include "core/app_settings.h"
#include "core/enhance_records.h"
#include "core/swf_feature.h"
#include "core/swf_info.h"
#include "support/record_json.h"

namespace vantrel {
namespace {

TEST(SwfInfo, JsonForm)
{
    // The duration agrees with the frames: 50 / 25.0 = 2.0 seconds. Version 0 goes with the .mp4
    // path here, while the SWF case further down has 10.
    SwfInfo info { "0f8fad5b-d9cb-469f-a165-70867728950e", "/m/clip.mp4", "clip.mp4", 1234, 320, 240, 25.0, 50, 0, true,
        2.0 };
    EXPECT_EQ(json::dump(info.to_json().value()),
        R"({"id":"0f8fad5b-d9cb-469f-a165-70867728950e","file_path":"/m/clip.mp4","file_name":"clip.mp4",)"
        R"("file_size":1234,"width":320,"height":240,"fps":25.0,"total_frames":50,"version":0,"has_audio":true,)"
        R"("duration_secs":2.0})");
    // 0xFE cannot occur in UTF-8. One bad path makes to_json() fail as a whole, so callers must
    // check the result before taking the value.
    info.file_path = std::string("/m/\xfe.swf");
    EXPECT_EQ(info.to_json().error().to_string(), "path contains invalid UTF-8 characters");
}

TEST(SwfFeature, SortedKeysAndLevelNames)
{
    // The members are given as name, level, count and description, yet the keys are written in
    // alphabetical order, and level 2 becomes its name.
    SwfFeature feature { "Sound", 2, 3, "Event sounds" };
    EXPECT_EQ(
        json::dump(feature.to_json()), R"({"count":3,"description":"Event sounds","level":"Warning","name":"Sound"})");
    // Numbers above 3 fall back to "Supported"; 4 is the first such value and 255 the far end of a
    // byte.
    const std::pair<SwfFeatureLevel, const char*> levels[] = { { 0, "Supported" }, { 1, "Partial" }, { 2, "Warning" },
        { 3, "Unsupported" }, { 4, "Supported" }, { 255, "Supported" } };
    for (auto [level, name] : levels)
        EXPECT_EQ(swf_feature_level_name(level), name);
}

TEST(EnhanceRecords, JsonForms)
{
    // The three empty values are not written alike: the output path and the error become null, the
    // warnings an empty array. The keys stay present either way, so a reader can count on finding
    // them.
    EnhanceJobStatus status { "job-1", EnhancePhase::Upscaling, 40, 2, 5, "Upscaling segment 2/5", {}, {}, {} };
    EXPECT_EQ(json::dump(status.to_json()),
        R"({"jobId":"job-1","phase":"upscaling","percent":40,"segmentIndex":2,"segmentTotal":5,)"
        R"("message":"Upscaling segment 2/5","outputPath":null,"error":null,"warnings":[]})");

    GpuInfo gpu { 3, "llvmpipe", {}, {}, "cpu" };
    EXPECT_EQ(json::dump(gpu.to_json()),
        R"({"deviceId":3,"name":"llvmpipe","vendor":null,"driverVersion":null,"deviceType":"cpu"})");

    // JSON has no NaN, so segmentSecs is written as null, the same form the unset gpuId takes. A
    // reader sees null where a number is usual.
    AutoConfig config { "realesr-animevideov3", 2, {}, 256, std::numeric_limits<double>::quiet_NaN(), true, "CPU",
        "no GPU" };
    EXPECT_EQ(json::dump(config.to_json()),
        R"({"modelId":"realesr-animevideov3","scale":2,"gpuId":null,"tileSize":256,"segmentSecs":null,)"
        R"("allowCpuFallback":true,"deviceLabel":"CPU","reason":"no GPU"})");

    // Content type 7 is written as "general", which is also the text for 2. The number is lost in
    // writing, so a value such as 7 could not come back from the text.
    AiModelInfo model { "x4plus", "RealESRGAN x4plus", "realesrgan-x4plus", 4, { 4 }, { 0, 1, 7 }, 1500,
        { "a.param", "a.bin" }, true };
    EXPECT_EQ(json::dump(model.to_json()),
        R"({"id":"x4plus","displayName":"RealESRGAN x4plus","ncnnModelName":"realesrgan-x4plus","nativeScale":4,)"
        R"("supportedScales":[4],"contentTypes":["anime","photo","general"],"estimatedVramMb":1500,)"
        R"("requiredFiles":["a.param","a.bin"],"present":true})");

    EnhanceEnvironment environment;
    // Only the outer backend id is set. The nested component keeps its own empty backendId in the
    // text below, so the two fields do not follow each other.
    environment.backend_id = "realesrgan";
    auto written = json::dump(environment.to_json());
    // recommended must come last, and an absent recommendation is null rather than a left-out key.
    EXPECT_TRUE(written.ends_with(R"("recommended":null})")) << written;
    EXPECT_NE(written.find(R"("realesrgan":{"backendId":"","installed":false,"exePath":null,"modelsDir":null,)"
                           R"("models":[],"vulkan":{"runtimeFound":false,"runtimePath":null,"gpus":[],"notes":[]},)"
                           R"("gpus":[],"readyForSmoke":false,"messages":[]})"),
        std::string::npos)
        << written;
}

TEST(AppSettings, JsonRoundTrip)
{
    // Every member differs from its default, for example quality 60 against 75 and 3 jobs against
    // 2, so a field that is dropped or left at its default on reading shows up.
    AppSettings chosen { "/home/u/Videos/Vantrel_Output", OutputFormat::Gif, 60, 3, "/opt/ffmpeg",
        { "/a.swf", "/b.mp4" }, "/home/u/in", true, true };
    const test::JsonCase<AppSettings> cases[] = {
        { "every field", chosen,
            R"({"output_dir":"/home/u/Videos/Vantrel_Output","default_format":"gif","default_quality":60,)"
            R"("max_concurrent_jobs":3,"ffmpeg_path":"/opt/ffmpeg","recent_files":["/a.swf","/b.mp4"],)"
            R"("last_import_dir":"/home/u/in","open_output_on_complete":true,"force_software_encode":true})" },
        { "defaults", {},
            R"({"output_dir":"","default_format":"mp4","default_quality":75,"max_concurrent_jobs":2,)"
            R"("ffmpeg_path":null,"recent_files":[],"last_import_dir":null,"open_output_on_complete":false,)"
            R"("force_software_encode":false})" },
    };
    test::expect_json_round_trips(cases);
}

TEST(SwfInfo, JsonRoundTrip)
{
    // 2.4 seconds is 30 frames at 12.5 per second. The second case shows that fps and duration
    // keep their ".0" at zero while the integer fields do not.
    const test::JsonCase<SwfInfo> cases[] = {
        { "a SWF", { "id-1", "/m/intro.swf", "intro.swf", 99, 550, 400, 12.5, 30, 10, false, 2.4 },
            R"({"id":"id-1","file_path":"/m/intro.swf","file_name":"intro.swf","file_size":99,"width":550,)"
            R"("height":400,"fps":12.5,"total_frames":30,"version":10,"has_audio":false,"duration_secs":2.4})" },
        { "defaults", {},
            R"({"id":"","file_path":"","file_name":"","file_size":0,"width":0,"height":0,"fps":0.0,)"
            R"("total_frames":0,"version":0,"has_audio":false,"duration_secs":0.0})" },
    };
    test::expect_json_round_trips(cases);
}

// Shared by the cases below that nest a GPU. Its values are spelled out in several expected
// strings, so a change here must be made in them too.
GpuInfo lavapipe()
{
    return { 1, "llvmpipe, LLVM 15.0.6", "Mesa", "23.2.1", "cpu" };
}

TEST(EnhanceRecords, JsonRoundTrip)
{
    const test::JsonCase<EnhanceJobStatus> statuses[] = {
        { "done", { "job-2", EnhancePhase::Done, 100, 5, 5, "Done", "/out/a.mp4", {}, { "no audio" } },
            R"({"jobId":"job-2","phase":"done","percent":100,"segmentIndex":5,"segmentTotal":5,)"
            R"("message":"Done","outputPath":"/out/a.mp4","error":null,"warnings":["no audio"]})" },
        { "failed", { "job-3", EnhancePhase::Failed, 10, 1, 5, "", {}, "Upscaler exited", {} },
            R"({"jobId":"job-3","phase":"failed","percent":10,"segmentIndex":1,"segmentTotal":5,"message":"",)"
            R"("outputPath":null,"error":"Upscaler exited","warnings":[]})" },
    };
    test::expect_json_round_trips(statuses);

    // An empty initialiser does not mean zero throughout: nativeScale starts at 4. The optional
    // memory estimate is null when unset, whereas the lists are written as [].
    const test::JsonCase<AiModelInfo> models[] = {
        { "every content type",
            { "x4plus-anime", "RealESRGAN x4plus anime", "realesrgan-x4plus-anime", 4, { 2, 4 }, { 0, 1, 2 }, {}, {},
                false },
            R"({"id":"x4plus-anime","displayName":"RealESRGAN x4plus anime",)"
            R"("ncnnModelName":"realesrgan-x4plus-anime","nativeScale":4,"supportedScales":[2,4],)"
            R"("contentTypes":["anime","photo","general"],"estimatedVramMb":null,"requiredFiles":[],)"
            R"("present":false})" },
        { "defaults", {},
            R"({"id":"","displayName":"","ncnnModelName":"","nativeScale":4,"supportedScales":[],)"
            R"("contentTypes":[],"estimatedVramMb":null,"requiredFiles":[],"present":false})" },
    };
    test::expect_json_round_trips(models);

    const test::JsonCase<GpuInfo> gpus[]
        = { { "every field", lavapipe(),
                R"({"deviceId":1,"name":"llvmpipe, LLVM 15.0.6","vendor":"Mesa","driverVersion":"23.2.1",)"
                R"("deviceType":"cpu"})" },
              { "defaults", {}, R"({"deviceId":0,"name":"","vendor":null,"driverVersion":null,"deviceType":null})" } };
    test::expect_json_round_trips(gpus);

    // A gpuId of -1 is a real value and must stay apart from null, so the id has to be both signed
    // and optional. The default scale is 2, not 0.
    const test::JsonCase<AutoConfig> configs[] = {
        { "a GPU", { "realesrgan-x4plus", 4, -1, 128, 2.5, false, "GPU 0", "fits" },
            R"({"modelId":"realesrgan-x4plus","scale":4,"gpuId":-1,"tileSize":128,"segmentSecs":2.5,)"
            R"("allowCpuFallback":false,"deviceLabel":"GPU 0","reason":"fits"})" },
        { "defaults", {},
            R"({"modelId":"","scale":2,"gpuId":null,"tileSize":0,"segmentSecs":0.0,"allowCpuFallback":false,)"
            R"("deviceLabel":"","reason":""})" },
    };
    test::expect_json_round_trips(configs);

    VulkanStatus vulkan { true, "/usr/lib/libvulkan.so.1", { lavapipe() }, { "software device" } };
    const test::JsonCase<VulkanStatus> vulkans[]
        = { { "a device", vulkan,
                R"({"runtimeFound":true,"runtimePath":"/usr/lib/libvulkan.so.1","gpus":[{"deviceId":1,)"
                R"("name":"llvmpipe, LLVM 15.0.6","vendor":"Mesa","driverVersion":"23.2.1","deviceType":"cpu"}],)"
                R"("notes":["software device"]})" },
              { "defaults", {}, R"({"runtimeFound":false,"runtimePath":null,"gpus":[],"notes":[]})" } };
    test::expect_json_round_trips(vulkans);

    AiModelInfo model { "x4plus", "RealESRGAN x4plus", "realesrgan-x4plus", 4, { 4 }, { 1 }, 1500, { "a.bin" }, true };
    AiComponentStatus component { "realesrgan", true, "/ai/realesrgan-ncnn-vulkan", "/ai/models", { model }, vulkan,
        { lavapipe() }, true, { "ready" } };
    // Kept as a string of its own because the environment case embeds the same component and joins
    // this text into its expected result.
    const std::string component_text
        = R"({"backendId":"realesrgan","installed":true,"exePath":"/ai/realesrgan-ncnn-vulkan",)"
          R"("modelsDir":"/ai/models","models":[{"id":"x4plus","displayName":"RealESRGAN x4plus",)"
          R"("ncnnModelName":"realesrgan-x4plus","nativeScale":4,"supportedScales":[4],)"
          R"("contentTypes":["photo"],"estimatedVramMb":1500,"requiredFiles":["a.bin"],"present":true}],)"
          R"("vulkan":{"runtimeFound":true,"runtimePath":"/usr/lib/libvulkan.so.1","gpus":[{"deviceId":1,)"
          R"("name":"llvmpipe, LLVM 15.0.6","vendor":"Mesa","driverVersion":"23.2.1","deviceType":"cpu"}],)"
          R"("notes":["software device"]},"gpus":[{"deviceId":1,"name":"llvmpipe, LLVM 15.0.6",)"
          R"("vendor":"Mesa","driverVersion":"23.2.1","deviceType":"cpu"}],"readyForSmoke":true,)"
          R"("messages":["ready"]})";
    const test::JsonCase<AiComponentStatus> components[] = { { "installed", component, component_text } };
    test::expect_json_round_trips(components);

    // The environment holds models, GPUs and messages of its own beside the component, and both
    // sets are written in full.
    EnhanceEnvironment environment { "realesrgan", true, true, true, "/ai/realesrgan-ncnn-vulkan", "/ai/models",
        { model }, { lavapipe() }, { "ready" }, component,
        AutoConfig { "realesrgan-x4plus", 2, 1, 0, 10.0, true, "llvmpipe", "software only" } };
    // Adjacent raw literals join before the + operators apply, so the first piece ends at the
    // "realesrgan" key and the last opens with the comma that follows the component.
    const test::JsonCase<EnhanceEnvironment> environments[] = { { "recommended", environment,
        R"({"backendId":"realesrgan","installed":true,"readyForSmoke":true,"vulkanOk":true,)"
        R"("exePath":"/ai/realesrgan-ncnn-vulkan","modelsDir":"/ai/models","models":[{"id":"x4plus",)"
        R"("displayName":"RealESRGAN x4plus","ncnnModelName":"realesrgan-x4plus","nativeScale":4,)"
        R"("supportedScales":[4],"contentTypes":["photo"],"estimatedVramMb":1500,"requiredFiles":["a.bin"],)"
        R"("present":true}],"gpus":[{"deviceId":1,"name":"llvmpipe, LLVM 15.0.6","vendor":"Mesa",)"
        R"("driverVersion":"23.2.1","deviceType":"cpu"}],"messages":["ready"],"realesrgan":)"
            + component_text
            + R"(,"recommended":{"modelId":"realesrgan-x4plus","scale":2,"gpuId":1,"tileSize":0,)"
              R"("segmentSecs":10.0,"allowCpuFallback":true,"deviceLabel":"llvmpipe","reason":"software only"}})" } };
    test::expect_json_round_trips(environments);
}

} // namespace
} // namespace vantrel
