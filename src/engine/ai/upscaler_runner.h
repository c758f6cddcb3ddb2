#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/enhance_records.h"
#include "core/result.h"
#include "engine/media/ai_child_set.h"

// One folder of PNG frames enlarged into another by the outside upscaler, trying a ladder of devices and tile
// sizes until one attempt works. The attempt that worked is kept, so the next folder of the same job starts
// there instead of climbing the ladder again, and a device the upscaler refused ("Invalid GPU Device": this
// upscaler has no CPU mode and refuses -1) is not tried again. A failure names the attempt that said most:
// the last one that was not a refused device, with the tool's exit status or signal and its own error lines. Belongs to
// one job's pipeline thread; blocks while the upscaler runs, and kills it within AI_CANCEL_POLL once the cancel flag is
// set.
namespace vantrel::ai {

inline constexpr std::string_view SEGMENT_LOG_TARGET = "vantrel_lib::engine::ai::segment";

// What a failed attempt's text says about the next one.
enum class NextAttempt : std::uint8_t { NextTile, NextDevice };

// [tile], then 400, 256, 128 and 64 where not yet listed.
std::vector<std::uint32_t> tile_ladder(std::uint32_t tile);
// The devices in order: a chosen GPU by number, then the upscaler's default device, then the CPU when allowed;
// nullopt stands for no device argument.
std::vector<std::optional<std::int32_t>> upscaler_devices(std::optional<std::int32_t> gpu_id, bool allow_cpu_fallback);
// Classifies a failed attempt's output text (any case); `tile` is the attempt's tile.
NextAttempt classify_upscaler_failure(std::string_view text, std::uint32_t tile);
// Files directly in the folder whose extension is png, jpg, jpeg or webp (any case); 0 for a folder that
// cannot be listed.
std::uint64_t count_image_files(const std::filesystem::path& folder);
// "Some(0)", "Some(-1)", "None".
std::string device_text(std::optional<std::int32_t> gpu_id);

struct UpscalerOptions {
    AiComponentStatus status {};
    std::string model_id {};
    std::optional<std::int32_t> gpu_id {};
    std::uint32_t tile_size { 0 };
    bool allow_cpu_fallback { false };
    std::uint8_t scale { 2 };
};

class UpscalerRunner {
public:
    explicit UpscalerRunner(UpscalerOptions options)
        : m_options(std::move(options))
    {
    }

    // Enlarges every frame of `input` into `output` (emptied of files before each attempt). Errors: Job "NCNN
    // executable not found", "Model not present: {}", "Cancelled"; System "Failed to spawn NCNN: {}"; Pipeline
    // "NCNN upscale failed: {}" with the reported attempt's text ("signal 11 (SIGSEGV): ModelBin read ...").
    // `children` lists the upscaler while it runs.
    Result<void> run(media::AiChildSet& children, const std::filesystem::path& input,
        const std::filesystem::path& output, const std::atomic<bool>& cancel);

    const UpscalerOptions& options() const { return m_options; }

private:
    UpscalerOptions m_options;
    std::optional<std::size_t> m_working; // the attempt, in ladder order, that last succeeded
    std::map<std::optional<std::int32_t>, std::string> m_refused; // devices refused, with what was said
};

} // namespace vantrel::ai
