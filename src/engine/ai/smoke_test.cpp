/*
 * Runs the installed upscaler once on one picture and turns whatever happens into a SmokeResult.
 * run_smoke_test prepares the work folder and detects the components, then hands over to
 * smoke_upscale, which settles the model, scale and input, builds the command line and runs the
 * tool. The result is filled in along the way, so a failing step returns what was already known
 * together with its error. Success takes two things: a clean exit and an output picture on disk.
 */
#include "engine/ai/smoke_test.h"

#include <array>
#include <system_error>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/text.h"
#include "engine/ai/ai_components.h"
#include "engine/ai/ai_environment.h"
#include "engine/ai/upscaler_command.h"
#include "platform/child_process.h"
#include "platform/files.h"
#include "platform/known_folders.h"

namespace vantrel::ai {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view PREFERRED_MODEL = "realesr-animevideov3";
// Bounds the excerpt quoted in an error message; stdout_text and stderr_text keep the output
// uncut.
constexpr std::size_t ERROR_OUTPUT_CHARS = 400;

// The PNG encoding of a 64 × 64 RGB picture, every pixel (180, 180, 180).
// clang-format off
constexpr std::array<std::uint8_t, 133> SMOKE_IMAGE = {
    0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52,
    0x00, 0x00, 0x00, 0x40, 0x00, 0x00, 0x00, 0x40, 0x08, 0x02, 0x00, 0x00, 0x00, 0x25, 0x0b, 0xe6,
    0x89, 0x00, 0x00, 0x00, 0x4c, 0x49, 0x44, 0x41, 0x54, 0x78, 0xda, 0xed, 0xcf, 0x31, 0x0d, 0x00,
    0x00, 0x0c, 0x03, 0xa0, 0xfa, 0xd7, 0x53, 0x81, 0x95, 0xb0, 0x7b, 0x09, 0x38, 0x20, 0x7d, 0x2e,
    0x02, 0x02, 0x02, 0x02, 0x02, 0x02, 0x02, 0x02, 0x02, 0x02, 0x02, 0x02, 0x02, 0x02, 0x02, 0x02,
    0x02, 0x02, 0x02, 0x02, 0x02, 0x02, 0x02, 0x02, 0x02, 0x02, 0x02, 0x02, 0x02, 0x02, 0x02, 0x02,
    0x02, 0x02, 0x02, 0x02, 0x02, 0x02, 0x02, 0x02, 0x02, 0x02, 0x02, 0x02, 0x02, 0x02, 0x02, 0x97,
    0x01, 0xe8, 0x49, 0xc1, 0xf0, 0xd3, 0x18, 0x0e, 0xd4, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e,
    0x44, 0xae, 0x42, 0x60, 0x82,
};
// clang-format on

class Clock {
public:
    // Whole milliseconds, rounded down; the steady clock keeps a change of the system time out of
    // the figure.
    std::uint64_t elapsed_ms() const
    {
        return std::uint64_t(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - m_start).count());
    }

private:
    // Set on construction, so declaring the Clock first in smoke_upscale makes the model choice
    // and the input preparation count too.
    std::chrono::steady_clock::time_point m_start { std::chrono::steady_clock::now() };
};

// The pointer leads into status.models, so it is valid only while the status lives and that list
// is unchanged.
const AiModelInfo* choose_model(const AiComponentStatus& status, const std::optional<std::string>& requested)
{
    auto present_with = [&](std::string_view id) -> const AiModelInfo* {
        for (const auto& model : status.models)
            if (model.present && model.id == id)
                return &model;
        return nullptr;
    };
    // A requested model that is not present gives null instead of a substitute; otherwise the test
    // would report on a model nobody asked for.
    if (requested)
        return present_with(*requested);
    if (const auto* preferred = present_with(PREFERRED_MODEL))
        return preferred;
    for (const auto& model : status.models)
        if (model.present)
            return &model;
    return nullptr;
}

// A requested scale is handed back unchecked, and smoke_upscale tests it with serves_scale.
// Without a request, supported scales {2, 3, 4} give 2, {4} gives 4, and an empty list gives the
// native scale.
std::uint8_t choose_scale(const AiModelInfo& model, std::optional<std::uint8_t> requested)
{
    if (requested)
        return *requested;
    const auto& scales = model.supported_scales;
    if (std::ranges::find(scales, 2) != scales.end())
        return 2;
    return scales.empty() ? model.native_scale : scales.front();
}

// The error_code overload makes a path that cannot be examined count as absent instead of
// throwing.
bool path_exists(const fs::path& path)
{
    std::error_code error;
    return fs::exists(path, error);
}

// The tool's own error lines, from its standard error, else its standard output.
std::string tool_error_lines(const SmokeResult& result)
{
    auto lines = upscaler_error_lines(result.stderr_text.empty() ? result.stdout_text : result.stderr_text);
    return std::string(text::first_scalars(lines, ERROR_OUTPUT_CHARS));
}

// Reads the captured texts from the result, so they must be stored there before this is called.
std::string exit_error(const platform::RunOutput& run, const SmokeResult& result, const SmokeOptions& options)
{
    auto lines = tool_error_lines(result);
    // The timeout is tested first because a killed child also has an exit status, which would hide
    // the real reason. A limit of 120000 ms is shown as "120 s", one of 1500 ms as "1.5 s".
    if (run.timed_out)
        return fmt::format("Upscaler stopped after {:g} s without finishing{}{}",
            double(options.time_limit.count()) / 1000, lines.empty() ? "" : ": ", lines);
    if (auto code = run.status.code())
        return fmt::format("Process exited Some({}): {}", *code, lines);
    return fmt::format("Process ended by {}: {}", exit_description(run.status), lines);
}

} // namespace

Result<SmokeUpscaleRequest> SmokeUpscaleRequest::from_json(const json::Json& value)
{
    static constexpr std::array FIELDS = {
        json::field<&SmokeUpscaleRequest::input_path>("inputPath", json::Required::No),
        json::field<&SmokeUpscaleRequest::model_id>("modelId", json::Required::No),
        json::field<&SmokeUpscaleRequest::scale>("scale", json::Required::No),
        json::field<&SmokeUpscaleRequest::gpu_id>("gpuId", json::Required::No),
    };
    SmokeUpscaleRequest request;
    TRY(json::read_record(value, "SmokeUpscaleRequest", FIELDS, 0, request));
    return request;
}

Result<json::OrderedJson> SmokeResult::to_json() const
{
    json::OrderedJson out = json::OrderedJson::object();
    out["ok"] = ok;
    out["inputPath"] = TRY(json::path(input_path));
    // A missing output path becomes null, so the key is present in failed results too.
    out["outputPath"] = output_path ? TRY(json::path(*output_path)) : json::OrderedJson(nullptr);
    out["modelId"] = json::nullable(model_id);
    out["scale"] = json::nullable(scale);
    out["durationMs"] = duration_ms;
    out["stdout"] = stdout_text;
    out["stderr"] = stderr_text;
    out["error"] = json::nullable(error);
    return out;
}

std::span<const std::uint8_t> smoke_test_image()
{
    return SMOKE_IMAGE;
}

fs::path smoke_work_dir()
{
    if (auto cache = platform::cache_dir())
        return *cache / "vantrel" / "ai-smoke";
    return fs::path("vantrel") / "cache" / "ai-smoke";
}

SmokeResult smoke_upscale(const AiComponentStatus& status, const SmokeUpscaleRequest& request, const fs::path& work_dir,
    const SmokeOptions& options)
{
    Clock clock;
    SmokeResult result;
    // Checked before the rest because the fallback pictures and the default models folder are
    // looked up beside the executable.
    if (!status.exe_path) {
        result.error = "NCNN executable not found";
        return result;
    }
    fs::path exe = *status.exe_path;

    const auto* model = choose_model(status, request.model_id);
    if (!model) {
        // Nothing was chosen, so the report echoes what the request asked for.
        result.model_id = request.model_id;
        result.scale = request.scale;
        result.duration_ms = clock.elapsed_ms();
        result.error = "No present model available for smoke";
        return result;
    }
    result.model_id = model->id;
    auto scale = choose_scale(*model, request.scale);
    // Stored before the check below, so that a rejected scale still appears in the report.
    result.scale = scale;
    if (!serves_scale(*model, scale)) {
        auto served = output_scales(*model);
        std::vector<unsigned> scales(served.begin(), served.end());
        result.duration_ms = clock.elapsed_ms();
        result.error
            = fmt::format("Scale {}x not supported by model {} ([{}])", scale, model->id, fmt::join(scales, ", "));
        return result;
    }

    (void)platform::create_dirs(work_dir);
    // Input order: the requested path, input.jpg beside the executable, input2.jpg there, then the
    // built-in picture. A requested path is not tested for existence here; the upscaler's own run
    // has to show whether it can be read.
    if (request.input_path) {
        result.input_path = *request.input_path;
    } else if (auto beside = exe.parent_path() / "input.jpg"; path_exists(beside)) {
        result.input_path = beside;
    } else if (auto second = exe.parent_path() / "input2.jpg"; path_exists(second)) {
        result.input_path = second;
    } else {
        result.input_path = work_dir / "smoke_input.png";
        auto image = smoke_test_image();
        // The size is passed explicitly because the PNG contains zero bytes, at which a view built
        // from a bare pointer would end.
        auto written = platform::write_file_atomic(
            result.input_path, std::string_view(reinterpret_cast<const char*>(image.data()), image.size()));
        if (!written) {
            result.duration_ms = clock.elapsed_ms();
            result.error = "Failed to write smoke input: " + written.error().message();
            return result;
        }
    }

    // The name depends only on the scale, so a later run at the same scale reuses it. The old
    // picture must go first, or it would pass the existence test after a run that wrote nothing.
    auto output = work_dir / fmt::format("smoke_out_{}x.png", scale);
    std::error_code ignored;
    fs::remove(output, ignored);
    fs::path models_dir = status.models_dir ? fs::path(*status.models_dir) : exe.parent_path() / "models";

    // The tool gets the model's ncnn name, while the result reports its id. Each switch and its
    // value are separate arguments.
    std::vector<std::string> args { "-i", strip_verbatim_prefix(result.input_path).string(), "-o",
        strip_verbatim_prefix(output).string(), "-n", model->ncnn_model_name, "-s", std::to_string(scale), "-m",
        strip_verbatim_prefix(models_dir).string() };
    append_device_args(args, request.gpu_id);
    args.insert(args.end(), { "-t", "0" });

    platform::RunOptions run_options;
    run_options.timeout = options.time_limit;
    auto run = platform::run_to_completion(strip_verbatim_prefix(exe), args, run_options);
    // No child ran, so both output texts stay empty and the message carries the system's reason.
    if (!run) {
        result.duration_ms = clock.elapsed_ms();
        result.error = "Failed to spawn NCNN: " + run.error().message();
        return result;
    }
    // The tool may print arbitrary bytes; they are made valid UTF-8 because these strings go into
    // JSON.
    result.stdout_text = text::to_valid_utf8(run->stdout_bytes);
    result.stderr_text = text::to_valid_utf8(run->stderr_bytes);
    result.duration_ms = clock.elapsed_ms();
    // An exit status of success is not enough: the output must exist as well, and only then are ok
    // and output_path set.
    if (!run->status.success() || run->timed_out)
        result.error = exit_error(*run, result, options);
    else if (!path_exists(output))
        result.error = "Process succeeded but output file missing";
    else {
        result.ok = true;
        result.output_path = output;
    }
    return result;
}

// Passes no options, so the default limit of 120 s applies.
SmokeResult run_smoke_test(const SmokeUpscaleRequest& request)
{
    auto work_dir = smoke_work_dir();
    (void)platform::create_dirs(work_dir);
    auto status = detect_ai_components(ai_app_data_dir());
    return smoke_upscale(status, request, work_dir);
}

} // namespace vantrel::ai
