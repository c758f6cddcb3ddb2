/*
 * Declares plain value records for job progress, job requests, models, GPUs and the state of the
 * AI backend. They build on one another: VulkanStatus lists GpuInfo, AiComponentStatus holds a
 * VulkanStatus with models, and EnhanceEnvironment holds an AiComponentStatus and perhaps an
 * AutoConfig. All have from_json, and all but EnhanceJobRequest, which is only read, have to_json.
 */
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/enums.h"
#include "core/json.h"
#include "core/result.h"

// The AI enhancement records that cross to the page; their JSON keys are camelCase.
namespace vantrel {

// A fresh status is queued at zero percent. The output path and the error are optional, so their
// absence can be told from an empty text.
struct EnhanceJobStatus {
    std::string job_id;
    EnhancePhase phase { EnhancePhase::Queued };
    std::uint32_t percent { 0 };
    std::uint32_t segment_index { 0 };
    // Starts at 0, so code that divides segment_index by it must handle that case first.
    std::uint32_t segment_total { 0 };
    std::string message;
    std::optional<std::string> output_path;
    std::optional<std::string> error;
    std::vector<std::string> warnings;

    static Result<EnhanceJobStatus> from_json(const json::Json&);
    json::OrderedJson to_json() const;
    bool operator==(const EnhanceJobStatus&) const = default;
};

// What a job asks of the AI upscaling pipeline; unset fields leave the choice to it.
struct EnhanceJobRequest {
    std::filesystem::path input_path {};
    std::optional<std::filesystem::path> output_dir {};
    std::optional<std::string> model_id {};
    std::optional<std::uint8_t> scale {};
    // Empty in a request built in code; the word "balanced" is filled in only by from_json. The
    // same holds for content_preset and "general".
    std::string quality_tier {};
    std::string content_preset {};
    std::optional<std::uint32_t> target_width {};
    std::optional<std::uint32_t> target_height {};
    std::optional<double> segment_secs {};
    std::optional<std::int32_t> gpu_id {};

    // The page's camelCase object: "inputPath" required; the rest may be missing or null ("qualityTier"
    // then "balanced", "contentPreset" "general"); other keys are ignored.
    static Result<EnhanceJobRequest> from_json(const json::Json&);
    bool operator==(const EnhanceJobRequest&) const = default;
};

// The supported scales and content types are small numbers in memory, but only the content types
// change to names in JSON.
struct AiModelInfo {
    std::string id {};
    std::string display_name {};
    std::string ncnn_model_name {};
    std::uint8_t native_scale { 4 };
    std::vector<std::uint8_t> supported_scales {};
    // Reading JSON yields only 0, 1 or 2; higher numbers can come only from code and are written
    // as "general".
    std::vector<std::uint8_t> content_types {}; // 0 anime, 1 photo, any other general
    std::optional<std::uint64_t> estimated_vram_mb {};
    std::vector<std::string> required_files {};
    bool present { false };

    static Result<AiModelInfo> from_json(const json::Json&);
    json::OrderedJson to_json() const;
    bool operator==(const AiModelInfo&) const = default;
};

struct GpuInfo {
    std::uint32_t device_id { 0 };
    std::string name;
    std::optional<std::string> vendor;
    std::optional<std::string> driver_version;
    std::optional<std::string> device_type;

    static Result<GpuInfo> from_json(const json::Json&);
    json::OrderedJson to_json() const;
    bool operator==(const GpuInfo&) const = default;
};

struct AutoConfig {
    std::string model_id;
    std::uint8_t scale { 2 };
    // Signed, unlike GpuInfo::device_id, so a comparison between the two needs a deliberate
    // conversion. Empty means no device was named.
    std::optional<std::int32_t> gpu_id;
    std::uint32_t tile_size { 0 };
    double segment_secs { 0 };
    bool allow_cpu_fallback { false };
    std::string device_label;
    std::string reason;

    static Result<AutoConfig> from_json(const json::Json&);
    json::OrderedJson to_json() const;
    bool operator==(const AutoConfig&) const = default;
};

struct VulkanStatus {
    bool runtime_found { false };
    std::optional<std::string> runtime_path;
    std::vector<GpuInfo> gpus;
    std::vector<std::string> notes;

    static Result<VulkanStatus> from_json(const json::Json&);
    json::OrderedJson to_json() const;
    bool operator==(const VulkanStatus&) const = default;
};

struct AiComponentStatus {
    std::string backend_id;
    bool installed { false };
    std::optional<std::string> exe_path;
    std::optional<std::string> models_dir;
    std::vector<AiModelInfo> models;
    // Carries its own gpus list, separate from the member below.
    VulkanStatus vulkan;
    std::vector<GpuInfo> gpus;
    bool ready_for_smoke { false };
    std::vector<std::string> messages;

    static Result<AiComponentStatus> from_json(const json::Json&);
    json::OrderedJson to_json() const;
    bool operator==(const AiComponentStatus&) const = default;
};

struct EnhanceEnvironment {
    std::string backend_id;
    bool installed { false };
    bool ready_for_smoke { false };
    bool vulkan_ok { false };
    std::optional<std::string> exe_path;
    std::optional<std::string> models_dir;
    std::vector<AiModelInfo> models;
    std::vector<GpuInfo> gpus;
    std::vector<std::string> messages;
    AiComponentStatus realesrgan;
    // Empty when there is no configuration to recommend, so test it before use.
    std::optional<AutoConfig> recommended;

    static Result<EnhanceEnvironment> from_json(const json::Json&);
    json::OrderedJson to_json() const;
    bool operator==(const EnhanceEnvironment&) const = default;
};

// Accepts the full range of the argument: numbers beyond the table give the last name instead of
// failing.
std::string_view ai_content_type_name(std::uint8_t);

} // namespace vantrel
