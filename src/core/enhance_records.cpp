#include "core/enhance_records.h"

#include <array>

namespace vantrel {

namespace {

template<typename R>
json::OrderedJson list(const std::vector<R>& records)
{
    json::OrderedJson out = json::OrderedJson::array();
    for (const auto& record : records)
        out.push_back(record.to_json());
    return out;
}

// The request as it arrives: every key optional, so null and missing read alike.
struct RequestFields {
    std::optional<std::filesystem::path> input_path;
    std::optional<std::filesystem::path> output_dir;
    std::optional<std::string> model_id;
    std::optional<std::uint8_t> scale;
    std::optional<std::string> quality_tier;
    std::optional<std::string> content_preset;
    std::optional<std::uint32_t> target_width;
    std::optional<std::uint32_t> target_height;
    std::optional<double> segment_secs;
    std::optional<std::int32_t> gpu_id;
};

} // namespace

Result<EnhanceJobRequest> EnhanceJobRequest::from_json(const json::Json& value)
{
    static constexpr std::array FIELDS = {
        json::field<&RequestFields::input_path>("inputPath", json::Required::No),
        json::field<&RequestFields::output_dir>("outputDir", json::Required::No),
        json::field<&RequestFields::model_id>("modelId", json::Required::No),
        json::field<&RequestFields::scale>("scale", json::Required::No),
        json::field<&RequestFields::quality_tier>("qualityTier", json::Required::No),
        json::field<&RequestFields::content_preset>("contentPreset", json::Required::No),
        json::field<&RequestFields::target_width>("targetWidth", json::Required::No),
        json::field<&RequestFields::target_height>("targetHeight", json::Required::No),
        json::field<&RequestFields::segment_secs>("segmentSecs", json::Required::No),
        json::field<&RequestFields::gpu_id>("gpuId", json::Required::No),
    };
    RequestFields fields;
    TRY(json::read_record(value, "EnhanceJobRequest", FIELDS, 1, fields));
    if (!fields.input_path)
        return json::missing_field("inputPath");
    return EnhanceJobRequest { .input_path = std::move(*fields.input_path),
        .output_dir = std::move(fields.output_dir),
        .model_id = std::move(fields.model_id),
        .scale = fields.scale,
        .quality_tier = fields.quality_tier.value_or("balanced"),
        .content_preset = fields.content_preset.value_or("general"),
        .target_width = fields.target_width,
        .target_height = fields.target_height,
        .segment_secs = fields.segment_secs,
        .gpu_id = fields.gpu_id };
}

std::string_view ai_content_type_name(std::uint8_t value)
{
    return value == 0 ? "anime" : value == 1 ? "photo" : "general";
}

json::OrderedJson EnhanceJobStatus::to_json() const
{
    json::OrderedJson out = json::OrderedJson::object();
    out["jobId"] = job_id;
    out["phase"] = json::write_enum(phase);
    out["percent"] = percent;
    out["segmentIndex"] = segment_index;
    out["segmentTotal"] = segment_total;
    out["message"] = message;
    out["outputPath"] = json::nullable(output_path);
    out["error"] = json::nullable(error);
    out["warnings"] = warnings;
    return out;
}

json::OrderedJson AiModelInfo::to_json() const
{
    json::OrderedJson out = json::OrderedJson::object();
    out["id"] = id;
    out["displayName"] = display_name;
    out["ncnnModelName"] = ncnn_model_name;
    out["nativeScale"] = native_scale;
    out["supportedScales"] = supported_scales;
    json::OrderedJson types = json::OrderedJson::array();
    for (auto type : content_types)
        types.push_back(ai_content_type_name(type));
    out["contentTypes"] = std::move(types);
    out["estimatedVramMb"] = json::nullable(estimated_vram_mb);
    out["requiredFiles"] = required_files;
    out["present"] = present;
    return out;
}

json::OrderedJson GpuInfo::to_json() const
{
    json::OrderedJson out = json::OrderedJson::object();
    out["deviceId"] = device_id;
    out["name"] = name;
    out["vendor"] = json::nullable(vendor);
    out["driverVersion"] = json::nullable(driver_version);
    out["deviceType"] = json::nullable(device_type);
    return out;
}

json::OrderedJson AutoConfig::to_json() const
{
    json::OrderedJson out = json::OrderedJson::object();
    out["modelId"] = model_id;
    out["scale"] = scale;
    out["gpuId"] = json::nullable(gpu_id);
    out["tileSize"] = tile_size;
    out["segmentSecs"] = json::f64(segment_secs);
    out["allowCpuFallback"] = allow_cpu_fallback;
    out["deviceLabel"] = device_label;
    out["reason"] = reason;
    return out;
}

json::OrderedJson VulkanStatus::to_json() const
{
    json::OrderedJson out = json::OrderedJson::object();
    out["runtimeFound"] = runtime_found;
    out["runtimePath"] = json::nullable(runtime_path);
    out["gpus"] = list(gpus);
    out["notes"] = notes;
    return out;
}

json::OrderedJson AiComponentStatus::to_json() const
{
    json::OrderedJson out = json::OrderedJson::object();
    out["backendId"] = backend_id;
    out["installed"] = installed;
    out["exePath"] = json::nullable(exe_path);
    out["modelsDir"] = json::nullable(models_dir);
    out["models"] = list(models);
    out["vulkan"] = vulkan.to_json();
    out["gpus"] = list(gpus);
    out["readyForSmoke"] = ready_for_smoke;
    out["messages"] = messages;
    return out;
}

json::OrderedJson EnhanceEnvironment::to_json() const
{
    json::OrderedJson out = json::OrderedJson::object();
    out["backendId"] = backend_id;
    out["installed"] = installed;
    out["readyForSmoke"] = ready_for_smoke;
    out["vulkanOk"] = vulkan_ok;
    out["exePath"] = json::nullable(exe_path);
    out["modelsDir"] = json::nullable(models_dir);
    out["models"] = list(models);
    out["gpus"] = list(gpus);
    out["messages"] = messages;
    out["realesrgan"] = realesrgan.to_json();
    out["recommended"] = recommended ? recommended->to_json() : json::OrderedJson(nullptr);
    return out;
}

} // namespace vantrel
