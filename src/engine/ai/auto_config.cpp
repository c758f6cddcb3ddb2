/*
 * Chooses model, scale, device, tile size and segment length for one job. auto_configure first
 * narrows the models to those present and then to those that serve a requested scale, and picks
 * one by id or through pick_model. The scale, device and segment length follow in that order, as
 * the segment length depends on the scale. Requested values for scale and segment length replace
 * the automatic ones. The reason string sums up the outcome.
 */
#include "engine/ai/auto_config.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/log.h"
#include "core/text.h"
#include "engine/ai/ai_components.h"

namespace vantrel::ai {

namespace {

constexpr std::string_view LOG_TARGET = "vantrel_lib::engine::ai::auto_config";

constexpr std::uint8_t ANIME = 0;
// Both codes must match those the catalogue in ai_components.cpp puts into content_types.
constexpr std::uint8_t GENERAL = 2;

// These ids must equal the catalogue's. A preference whose id matches no model is passed over
// without any message.
constexpr std::string_view ANIMEVIDEO = "realesr-animevideov3";
constexpr std::string_view X4PLUS = "realesrgan-x4plus";
constexpr std::string_view X4PLUS_ANIME = "realesrgan-x4plus-anime";

// Model preferences by content and tier, first to last.
constexpr std::array PREFER_ANIME_HIGH = { X4PLUS_ANIME, ANIMEVIDEO, X4PLUS };
constexpr std::array PREFER_ANIME = { ANIMEVIDEO, X4PLUS_ANIME, X4PLUS };
constexpr std::array PREFER_GENERAL_HIGH = { X4PLUS, X4PLUS_ANIME, ANIMEVIDEO };
constexpr std::array PREFER_GENERAL = { ANIMEVIDEO, X4PLUS, X4PLUS_ANIME };

// Adapter names that mark a graphics card worth naming in the device label.
constexpr std::array GPU_WORDS = { "nvidia", "geforce", "radeon", "arc" };

struct SegmentStep {
    std::uint64_t min_pixels;
    double seconds;
};
// Largest threshold first, because the lookup takes the first row the pixel count reaches: 1920 ×
// 1080 gives 5 seconds, 1280 × 720 gives 6 and anything smaller 8. The closing row with 0 matches
// every size; without it the lookup could run past the end and be dereferenced there.
constexpr std::array SEGMENT_STEPS = {
    SegmentStep { 3840ull * 2160, 4 },
    SegmentStep { 1920ull * 1080, 5 },
    SegmentStep { 1280ull * 720, 6 },
    SegmentStep { 0, 8 },
};

bool names_gpu(const GpuInfo& gpu)
{
    // Words are matched anywhere in the lowered name. This test alone picks the card named in the
    // device label; is_strong narrows it for the choice of scale.
    auto name = text::ascii_lower(gpu.name);
    return std::ranges::any_of(GPU_WORDS, [&](const char* word) { return name.find(word) != std::string::npos; });
}

// A card named by the words above that is no remote or basic display stand-in.
bool is_strong(const GpuInfo& gpu)
{
    auto name = text::ascii_lower(gpu.name);
    return names_gpu(gpu) && name.find("microsoft") == std::string::npos && name.find("basic") == std::string::npos;
}

// One of the model's own scales (the automatic choice stays among these).
bool supports(const AiModelInfo& model, std::uint8_t scale)
{
    return std::ranges::find(model.supported_scales, scale) != model.supported_scales.end();
}

std::uint8_t automatic_scale(
    const AiModelInfo& model, const AiComponentStatus& status, const AutoConfigRequest& request)
{
    const auto& scales = model.supported_scales;
    if (scales.empty())
        return model.native_scale;
    // The smaller side makes portrait and landscape equal: 720 × 1280 counts as 720. An unset size
    // of 0 counts as a small source.
    auto smaller_side = std::min(request.width, request.height);
    switch (request.tier) {
    case QualityTier::Fast:
        return supports(model, 2) ? 2 : scales.front();
    case QualityTier::Balanced:
        if (supports(model, 2))
            return 2;
        // Reached only by a model without 2x of its own. A model with no memory estimate counts as
        // 0 and passes the limit.
        if (smaller_side < 720 && std::ranges::any_of(status.gpus, is_strong) && supports(model, 4)
            && model.estimated_vram_mb.value_or(0) <= 2048)
            return 4;
        return scales.front();
    case QualityTier::High:
        // Small sources get the larger scale: the video model gives 4 for 640 × 480 but 2 for 1920
        // × 1080.
        if (smaller_side < 720)
            return supports(model, 4) ? 4 : supports(model, 3) ? 3 : scales.back();
        return supports(model, 2) ? 2 : scales.front();
    }
    return scales.front();
}

double automatic_segment_secs(const AutoConfigRequest& request, std::uint8_t scale, bool vulkan)
{
    // Widened before the multiplication, which could overflow in 32 bits.
    auto pixels = std::uint64_t(request.width) * request.height;
    double seconds
        = std::ranges::find_if(SEGMENT_STEPS, [&](const auto& step) { return pixels >= step.min_pixels; })->seconds;
    // Larger output means shorter segments: 6 seconds become 4.5, and the 4 seconds of a 2160p
    // source become 3, which is also the floor.
    if (scale >= 4)
        seconds = std::max(seconds * 0.75, 3.0);
    // Applied after the scale step, so it can only shorten: 1280 × 720 at 4x goes from 4.5 to 4,
    // while a value of 3 stays.
    if (!vulkan)
        seconds = std::min(seconds, 4.0);
    return seconds;
}

// Whole seconds, a half going to the even neighbour.
std::string whole_seconds(double seconds)
{
    // A requested segment length is passed on as given, so values that are not finite can arrive
    // here and get a fixed spelling.
    if (std::isnan(seconds))
        return "NaN";
    if (std::isinf(seconds))
        return seconds > 0 ? "inf" : "-inf";
    // Under the default rounding mode 4.5 is shown as 4 and 3.75 as 4. Only the text is rounded;
    // the configuration keeps the fraction.
    return fmt::format("{:.0f}", std::nearbyint(seconds));
}

std::string describe_scales(const std::vector<const AiModelInfo*>& models)
{
    std::vector<std::string> described;
    for (const auto* model : models) {
        // Lists the scales that serves_scale tests against, so the error message agrees with the
        // filter: realesrgan-x4plus[2, 3, 4].
        auto served = output_scales(*model);
        std::vector<unsigned> scales(served.begin(), served.end());
        described.push_back(fmt::format("{}[{}]", model->id, fmt::join(scales, ", ")));
    }
    return fmt::format("{}", fmt::join(described, ", "));
}

} // namespace

bool is_anime_content(std::string_view preset)
{
    auto lowered = text::ascii_lower(text::trim_unicode(preset));
    return lowered == "anime" || lowered == "cartoon" || lowered == "animation";
}

QualityTier parse_quality_tier(std::string_view tier)
{
    auto lowered = text::ascii_lower(text::trim_unicode(tier));
    if (lowered == "fast")
        return QualityTier::Fast;
    if (lowered == "high" || lowered == "high_quality")
        return QualityTier::High;
    return QualityTier::Balanced;
}

const AiModelInfo* pick_model(std::span<const AiModelInfo> models, bool anime, QualityTier tier)
{
    bool high = tier == QualityTier::High;
    std::span<const std::string_view> preference
        = anime ? (high ? PREFER_ANIME_HIGH : PREFER_ANIME) : (high ? PREFER_GENERAL_HIGH : PREFER_GENERAL);
    // The preference is the outer loop, so its rank beats the position in the list. The result
    // points into the caller's list and is valid only as long as that is.
    for (auto id : preference)
        for (const auto& model : models)
            if (model.id == id)
                return &model;
    // Each preference list names the three catalogue models, so this is reached only when none of
    // them is in the list.
    std::uint8_t wanted = anime ? ANIME : GENERAL;
    for (const auto& model : models)
        if (std::ranges::find(model.content_types, wanted) != model.content_types.end())
            return &model;
    return models.empty() ? nullptr : &models.front();
}

Result<AutoConfig> auto_configure(const AiComponentStatus& status, const AutoConfigRequest& request)
{
    // Kept beside the narrower candidates list so that a model that is installed but lacks the
    // scale can be told from one that is not there.
    std::vector<const AiModelInfo*> present;
    for (const auto& model : status.models)
        if (model.present)
            present.push_back(&model);
    if (present.empty())
        return AppError::job("No AI models installed");

    // Holds copies, and chosen will point into it, so it must not change once a model is chosen.
    std::vector<AiModelInfo> candidates;
    for (const auto* model : present)
        if (!request.scale || serves_scale(*model, *request.scale))
            candidates.push_back(*model);
    // Without a requested scale each present model is a candidate, so an empty list means that
    // request.scale is set and may be dereferenced.
    if (candidates.empty())
        return AppError::job(fmt::format(
            "No installed model supports {}x enhance (have: {})", *request.scale, describe_scales(present)));

    const AiModelInfo* chosen = nullptr;
    if (request.model_id) {
        auto exact = std::ranges::find(candidates, *request.model_id, &AiModelInfo::id);
        if (exact != candidates.end()) {
            chosen = &*exact;
        } else if (std::ranges::any_of(present, [&](const auto* model) { return model->id == *request.model_id; })) {
            // Cannot be null, as candidates is not empty here.
            chosen = pick_model(candidates, request.anime, request.tier);
            log::warn(LOG_TARGET, "[AI] {} does not support {}x; using {} instead", *request.model_id,
                request.scale.value_or(0), chosen->id);
        } else {
            return AppError::job(fmt::format("Model not available: {}", *request.model_id));
        }
    } else {
        chosen = pick_model(candidates, request.anime, request.tier);
    }

    AutoConfig config;
    config.model_id = chosen->id;
    // The two paths differ: a requested scale may be one the upscaler resizes to, while the
    // automatic one comes from the model's own list if it has any.
    config.scale = request.scale.value_or(automatic_scale(*chosen, status, request));

    bool vulkan = status.vulkan.runtime_found;
    if (request.gpu_id == -1) {
        config.device_label = "CPU";
        config.gpu_id = -1;
    } else if (request.gpu_id && *request.gpu_id >= 0) {
        // The requested number goes into the label only; config.gpu_id keeps its default. Numbers
        // below -1 match neither branch and are handled as if none was given.
        config.device_label = fmt::format("GPU preferred (ignore sysfs id {}, use Vulkan auto)", *request.gpu_id);
    } else if (!vulkan) {
        config.device_label = "CPU (no Vulkan GPU)";
        config.gpu_id = -1;
    } else {
        auto named = std::ranges::find_if(status.gpus, names_gpu);
        config.device_label = fmt::format("GPU ({})", named != status.gpus.end() ? named->name : "Vulkan auto");
    }

    // Needs config.scale, so it must follow the choice of scale.
    config.segment_secs = request.segment_secs.value_or(automatic_segment_secs(request, config.scale, vulkan));
    config.tile_size = vulkan ? 0 : 128;
    std::string_view tile_text = vulkan ? "auto" : "128";
    std::string_view note = vulkan ? "GPU preferred, CPU fallback" : "no Vulkan GPU — CPU";
    config.allow_cpu_fallback = true;
    // For a 1280 × 720 source without Vulkan, the video model reads: model=realesr-animevideov3
    // scale=2x device=CPU (no Vulkan GPU) tile=128 segment=4s, then the note in brackets.
    config.reason = fmt::format("model={} scale={}x device={} tile={} segment={}s ({})", config.model_id, config.scale,
        config.device_label, tile_text, whole_seconds(config.segment_secs), note);
    return config;
}

} // namespace vantrel::ai
