#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/enhance_records.h"
#include "core/enums.h"
#include "core/result.h"

// Automatic configuration of one AI job: which present model, which scale, which device, tile and segment
// length, from what the user asked for, the content, the quality tier, the source size and what the component
// search found. Pure functions; the one side effect is a Warn line when a requested model lacks the requested
// scale.
namespace vantrel::ai {

// The inputs of one configuration; every request is optional.
struct AutoConfigRequest {
    bool anime { false };
    std::uint32_t width { 0 };
    std::uint32_t height { 0 };
    std::optional<std::string> model_id {};
    std::optional<std::uint8_t> scale {};
    std::optional<std::int32_t> gpu_id {};
    std::optional<double> segment_secs {};
    QualityTier tier { QualityTier::Balanced };
};

// The configuration, or an AppError::Job whose message is one of "No AI models installed", "No installed
// model supports {}x enhance (have: {})" and "Model not available: {}".
Result<AutoConfig> auto_configure(const AiComponentStatus& status, const AutoConfigRequest& request);

// The preferred model of the list for the content and tier; nullptr only for an empty list.
const AiModelInfo* pick_model(std::span<const AiModelInfo> models, bool anime, QualityTier tier);

// "anime", "cartoon" and "animation", blanks around and ASCII case aside.
bool is_anime_content(std::string_view preset);
// "fast"; "high" or "high_quality"; anything else is balanced.
QualityTier parse_quality_tier(std::string_view tier);

} // namespace vantrel::ai
