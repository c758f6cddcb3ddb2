/*
 * Upscales a folder of frames by working through a ladder of attempts, each a device paired with a
 * tile size, device by device. A failed attempt's output is classified to decide whether the same
 * device gets another tile or the next device takes over. The runner remembers the rung that
 * worked and the devices that were refused, so one runner should serve all folders of a job. Both
 * memories rely on the options staying the same between calls.
 */
#include "engine/ai/upscaler_runner.h"

#include <algorithm>
#include <array>
#include <system_error>

#include <fmt/format.h>

#include "core/log.h"
#include "core/text.h"
#include "engine/ai/ai_child.h"
#include "engine/ai/upscaler_command.h"
#include "engine/media/media_runtime.h"

namespace vantrel::ai {

namespace {

namespace fs = std::filesystem;

// Falls step by step, since smaller tiles need less GPU memory.
constexpr std::array<std::uint32_t, 4> LADDER_TILES = { 400, 256, 128, 64 };
constexpr std::array<std::string_view, 4> IMAGE_EXTENSIONS = { "png", "jpg", "jpeg", "webp" };
// Compared with lowered text, so new entries must be lower case.
constexpr std::array<std::string_view, 3> MEMORY_MARKERS = { "out of memory", "vk_error", "failed to allocate" };
constexpr std::size_t ERROR_TEXT_CHARS = 500;

// One rung of the ladder; device_index is the place in the device list, by which run() finds where
// the next device begins.
struct Attempt {
    std::optional<std::int32_t> gpu_id;
    std::uint32_t tile;
    std::size_t device_index;
};

bool is_word_char(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// The word on its own: "OOM", "(oom)", "oom-killer", never the letters inside "room" or "zoom".
bool contains_word(std::string_view text, std::string_view word)
{
    // A hit inside a longer word does not end the search: in "room oom" the hit at 1 is rejected
    // and the one at 5 accepted.
    for (auto at = text.find(word); at != std::string_view::npos; at = text.find(word, at + 1)) {
        bool starts = at == 0 || !is_word_char(text[at - 1]);
        bool ends = at + word.size() == text.size() || !is_word_char(text[at + word.size()]);
        if (starts && ends)
            return true;
    }
    return false;
}

// Needed before an attempt because frames left by a failed one would be counted as output of the
// next. Subfolders are left alone.
void remove_files_in(const fs::path& folder)
{
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        std::error_code ignored;
        if (!entry.is_directory(ignored))
            fs::remove(entry.path(), ignored);
    }
}

// Returns a reference into the run, so the run must outlive its use.
const std::string& what_it_said(const AiChildRun& run)
{
    return run.stderr_bytes.empty() ? run.stdout_bytes : run.stderr_bytes;
}

// The failed attempt as the user reads it: how the tool ended and its own error lines.
std::string attempt_error_text(const AiChildRun& run)
{
    auto lines = upscaler_error_lines(what_it_said(run));
    // A clean exit reaches this point only when no image was found, so the status alone would
    // explain nothing.
    auto ended = run.status.success() ? std::string("wrote no frames") : exit_description(run.status);
    auto shown = lines.empty() ? ended : fmt::format("{}: {}", ended, lines);
    return std::string(text::first_scalars(shown, ERROR_TEXT_CHARS));
}

bool refuses_device(std::string_view said)
{
    return text::ascii_lower(said).find("invalid gpu device") != std::string::npos;
}

std::vector<std::string> attempt_args(const fs::path& input, const fs::path& output, const std::string& model_name,
    std::uint8_t scale, const fs::path& models_dir, const Attempt& attempt)
{
    std::vector<std::string> args { "-i", input.string(), "-o", output.string(), "-n", model_name, "-s",
        std::to_string(scale), "-m", models_dir.string(), "-t", std::to_string(attempt.tile), "-f", "png" };
    append_device_args(args, attempt.gpu_id);
    return args;
}

} // namespace

// The requested tile comes first and is not repeated: 0 gives 0, 400, 256, 128, 64, while 256
// gives 256, 400, 128, 64.
std::vector<std::uint32_t> tile_ladder(std::uint32_t tile)
{
    std::vector<std::uint32_t> tiles { tile };
    for (auto step : LADDER_TILES)
        if (std::ranges::find(tiles, step) == tiles.end())
            tiles.push_back(step);
    return tiles;
}

// With the fallback allowed, GPU 0 gives 0, nullopt, -1, and no choice gives nullopt, -1. A chosen
// -1 stays the only entry, since the CPU is not added twice.
std::vector<std::optional<std::int32_t>> upscaler_devices(std::optional<std::int32_t> gpu_id, bool allow_cpu_fallback)
{
    std::vector<std::optional<std::int32_t>> devices;
    if (!gpu_id)
        devices.emplace_back(std::nullopt);
    else if (*gpu_id == -1)
        devices.emplace_back(-1);
    else
        devices = { gpu_id, std::nullopt };
    if (allow_cpu_fallback && std::ranges::find(devices, std::optional<std::int32_t>(-1)) == devices.end())
        devices.emplace_back(-1);
    return devices;
}

NextAttempt classify_upscaler_failure(std::string_view error_text, std::uint32_t tile)
{
    auto lowered = text::ascii_lower(error_text);
    auto has = [&](std::string_view marker) { return lowered.find(marker) != std::string::npos; };
    // Must precede the plain "invalid" test below, which also matches this text and would retry a
    // refused device with further tiles.
    if (has("invalid gpu device"))
        return NextAttempt::NextDevice;
    if (std::ranges::any_of(MEMORY_MARKERS, has) || contains_word(lowered, "oom") || has("device lost"))
        return NextAttempt::NextTile;
    // At tile 0 an unrecognised failure still earns a fixed tile on the same device. The same
    // failure at 400 moves on to the next device.
    if (tile == 0 || has("invalid"))
        return NextAttempt::NextTile;
    return NextAttempt::NextDevice;
}

std::uint64_t count_image_files(const fs::path& folder)
{
    std::error_code error;
    fs::directory_iterator entries(folder, error);
    if (error)
        return 0;
    std::uint64_t count = 0;
    for (const auto& entry : entries) {
        auto name = entry.path().filename().string();
        auto dot = name.rfind('.');
        // A name without a dot, or with its only dot in front such as ".png", has no extension and
        // is not counted.
        if (dot == std::string::npos || dot == 0)
            continue;
        auto extension = text::ascii_lower(std::string_view(name).substr(dot + 1));
        if (std::ranges::find(IMAGE_EXTENSIONS, extension) != IMAGE_EXTENSIONS.end())
            ++count;
    }
    return count;
}

std::string device_text(std::optional<std::int32_t> gpu_id)
{
    return gpu_id ? fmt::format("Some({})", *gpu_id) : std::string("None");
}

Result<void> UpscalerRunner::run(
    media::AiChildSet& children, const fs::path& input, const fs::path& output, const std::atomic<bool>& cancel)
{
    const auto& status = m_options.status;
    if (!status.exe_path)
        return AppError::job("NCNN executable not found");
    fs::path exe = *status.exe_path;
    fs::path models_dir = status.models_dir ? fs::path(*status.models_dir) : exe.parent_path() / "models";
    auto model = std::ranges::find_if(
        status.models, [&](const AiModelInfo& info) { return info.id == m_options.model_id && info.present; });
    if (model == status.models.end())
        return AppError::job(fmt::format("Model not present: {}", m_options.model_id));
    exe = strip_verbatim_prefix(exe);
    models_dir = strip_verbatim_prefix(models_dir);
    auto in = strip_verbatim_prefix(input);
    auto out = strip_verbatim_prefix(output);

    // Rebuilt identically on each call, so the index in m_working keeps its meaning. GPU 0, tile 0
    // and the CPU fallback give 3 devices with 5 tiles: rungs 0-4, 5-9 and 10-14.
    std::vector<Attempt> ladder;
    auto devices = upscaler_devices(m_options.gpu_id, m_options.allow_cpu_fallback);
    auto tiles = tile_ladder(m_options.tile_size);
    for (std::size_t device = 0; device < devices.size(); ++device)
        for (auto tile : tiles)
            ladder.push_back({ devices[device], tile, device });

    // The failure reported in the end: the last one, unless it was a refused device and an earlier attempt
    // said more.
    std::string reported_error;
    // Starts true so that the first failure is recorded even if it is a refusal.
    bool reported_refusal = true;
    std::size_t next = m_working.value_or(0);
    while (next < ladder.size()) {
        const auto& attempt = ladder[next];
        if (cancel.load())
            return AppError::job("Cancelled");
        // Refusals outlast a call, so a later folder can meet one without a new attempt. Its
        // stored text is reported if nothing else has failed yet; reported_refusal stays true,
        // letting a later real failure replace it.
        if (auto refusal = m_refused.find(attempt.gpu_id); refusal != m_refused.end()) {
            if (reported_error.empty())
                reported_error = refusal->second;
            ++next;
            continue;
        }
        remove_files_in(out);
        auto args = attempt_args(in, out, model->ncnn_model_name, m_options.scale, models_dir, attempt);
        auto spawned = run_ai_child(children, exe, args, cancel);
        // Ends the run at once, as other rungs would start the same executable.
        if (!spawned)
            return AppError::system(fmt::format("Failed to spawn NCNN: {}", spawned.error().message()));
        const auto& run = *spawned;
        // Tested before the exit status, because a killed child would otherwise look like a failed
        // attempt and start the next one.
        if (run.cancelled)
            return AppError::job("Cancelled");
        // The exit status alone does not prove that frames were written, so at least one image
        // must be there.
        if (run.status.success() && count_image_files(out) > 0) {
            if (attempt.gpu_id || attempt.tile != 0)
                log::info(
                    SEGMENT_LOG_TARGET, "[AI] NCNN ok with gpu={} tile={}", device_text(attempt.gpu_id), attempt.tile);
            m_working = next;
            return {};
        }
        auto error = attempt_error_text(run);
        log::warn(SEGMENT_LOG_TARGET, "[AI] NCNN failed gpu={} tile={}: {}", device_text(attempt.gpu_id), attempt.tile,
            error);
        const auto& said = what_it_said(run);
        bool refusal = refuses_device(said);
        if (refusal)
            m_refused.insert_or_assign(attempt.gpu_id, error);
        // A refusal replaces only another refusal: after a crash on the GPU and a refused CPU, the
        // crash is reported.
        if (!refusal || reported_refusal) {
            reported_error = error;
            reported_refusal = refusal;
        }
        // Judges the full output, since the shortened error text may have lost the telling words.
        if (classify_upscaler_failure(said, attempt.tile) == NextAttempt::NextTile) {
            ++next;
            continue;
        }
        // Skips the device's remaining tiles: a failure at rung 1 of the 15 above continues at
        // rung 5.
        auto device = attempt.device_index;
        while (next < ladder.size() && ladder[next].device_index == device)
            ++next;
    }
    return AppError::pipeline(fmt::format("NCNN upscale failed: {}", reported_error));
}

} // namespace vantrel::ai
