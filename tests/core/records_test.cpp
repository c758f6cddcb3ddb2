#include <limits>

#include <gtest/gtest.h>

#include "core/enhance_records.h"
#include "core/swf_feature.h"
#include "core/swf_info.h"

namespace vantrel {
namespace {

TEST(SwfInfo, JsonForm)
{
    SwfInfo info { "0f8fad5b-d9cb-469f-a165-70867728950e", "/m/clip.mp4", "clip.mp4", 1234, 320, 240, 25.0, 50, 0, true,
        2.0 };
    EXPECT_EQ(json::dump(info.to_json().value()),
        R"({"id":"0f8fad5b-d9cb-469f-a165-70867728950e","file_path":"/m/clip.mp4","file_name":"clip.mp4",)"
        R"("file_size":1234,"width":320,"height":240,"fps":25.0,"total_frames":50,"version":0,"has_audio":true,)"
        R"("duration_secs":2.0})");
    info.file_path = std::string("/m/\xfe.swf");
    EXPECT_EQ(info.to_json().error().to_string(), "path contains invalid UTF-8 characters");
}

TEST(SwfFeature, SortedKeysAndLevelNames)
{
    SwfFeature feature { "Sound", 2, 3, "Event sounds" };
    EXPECT_EQ(
        json::dump(feature.to_json()), R"({"count":3,"description":"Event sounds","level":"Warning","name":"Sound"})");
    const std::pair<SwfFeatureLevel, const char*> levels[] = { { 0, "Supported" }, { 1, "Partial" }, { 2, "Warning" },
        { 3, "Unsupported" }, { 4, "Supported" }, { 255, "Supported" } };
    for (auto [level, name] : levels)
        EXPECT_EQ(swf_feature_level_name(level), name);
}

TEST(EnhanceRecords, JsonForms)
{
    EnhanceJobStatus status { "job-1", EnhancePhase::Upscaling, 40, 2, 5, "Upscaling segment 2/5", {}, {}, {} };
    EXPECT_EQ(json::dump(status.to_json()),
        R"({"jobId":"job-1","phase":"upscaling","percent":40,"segmentIndex":2,"segmentTotal":5,)"
        R"("message":"Upscaling segment 2/5","outputPath":null,"error":null,"warnings":[]})");

    GpuInfo gpu { 3, "llvmpipe", {}, {}, "cpu" };
    EXPECT_EQ(json::dump(gpu.to_json()),
        R"({"deviceId":3,"name":"llvmpipe","vendor":null,"driverVersion":null,"deviceType":"cpu"})");

    AutoConfig config { "realesr-animevideov3", 2, {}, 256, std::numeric_limits<double>::quiet_NaN(), true, "CPU",
        "no GPU" };
    EXPECT_EQ(json::dump(config.to_json()),
        R"({"modelId":"realesr-animevideov3","scale":2,"gpuId":null,"tileSize":256,"segmentSecs":null,)"
        R"("allowCpuFallback":true,"deviceLabel":"CPU","reason":"no GPU"})");

    AiModelInfo model { "x4plus", "RealESRGAN x4plus", "realesrgan-x4plus", 4, { 4 }, { 0, 1, 7 }, 1500,
        { "a.param", "a.bin" }, true };
    EXPECT_EQ(json::dump(model.to_json()),
        R"({"id":"x4plus","displayName":"RealESRGAN x4plus","ncnnModelName":"realesrgan-x4plus","nativeScale":4,)"
        R"("supportedScales":[4],"contentTypes":["anime","photo","general"],"estimatedVramMb":1500,)"
        R"("requiredFiles":["a.param","a.bin"],"present":true})");

    EnhanceEnvironment environment;
    environment.backend_id = "realesrgan";
    auto written = json::dump(environment.to_json());
    EXPECT_TRUE(written.ends_with(R"("recommended":null})")) << written;
    EXPECT_NE(written.find(R"("realesrgan":{"backendId":"","installed":false,"exePath":null,"modelsDir":null,)"
                           R"("models":[],"vulkan":{"runtimeFound":false,"runtimePath":null,"gpus":[],"notes":[]},)"
                           R"("gpus":[],"readyForSmoke":false,"messages":[]})"),
        std::string::npos)
        << written;
}

} // namespace
} // namespace vantrel
