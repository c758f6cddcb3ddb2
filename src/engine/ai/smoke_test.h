#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "core/enhance_records.h"
#include "core/json.h"
#include "core/result.h"

// The upscaler smoke test: one small image through the installed upscaler with one model and one scale,
// reported with everything the tool printed. It never changes the installation; its files go to a work
// folder of its own ($XDG_CACHE_HOME/vantrel/ai-smoke) and stay there. Blocks while the upscaler runs.
namespace vantrel::ai {

using namespace std::chrono_literals;

// The page's request; every key may be missing or null.
struct SmokeUpscaleRequest {
    std::optional<std::filesystem::path> input_path {};
    std::optional<std::string> model_id {};
    std::optional<std::uint8_t> scale {};
    std::optional<std::int32_t> gpu_id {};

    static Result<SmokeUpscaleRequest> from_json(const json::Json&);
    bool operator==(const SmokeUpscaleRequest&) const = default;
};

struct SmokeResult {
    bool ok { false };
    std::filesystem::path input_path;
    std::optional<std::filesystem::path> output_path;
    std::optional<std::string> model_id;
    std::optional<std::uint8_t> scale;
    std::uint64_t duration_ms { 0 };
    std::string stdout_text;
    std::string stderr_text;
    std::optional<std::string> error;

    // Fails only when a path is not valid UTF-8.
    Result<json::OrderedJson> to_json() const;
    bool operator==(const SmokeResult&) const = default;
};

struct SmokeOptions {
    // The upscaler is killed when it runs longer and the test fails.
    std::chrono::milliseconds time_limit { 120s };
};

// The built-in test image: a 64 × 64 RGB PNG, every pixel grey 180.
std::span<const std::uint8_t> smoke_test_image();

// <cache>/vantrel/ai-smoke, or vantrel/cache/ai-smoke under the working folder when the system reports no
// cache folder.
std::filesystem::path smoke_work_dir();

// One test run with the given status; every failure is a result with ok false and its error.
SmokeResult smoke_upscale(const AiComponentStatus& status, const SmokeUpscaleRequest& request,
    const std::filesystem::path& work_dir, const SmokeOptions& options = {});

// The command's body: makes the work folder, searches the components and runs the test.
SmokeResult run_smoke_test(const SmokeUpscaleRequest& request);

} // namespace vantrel::ai
