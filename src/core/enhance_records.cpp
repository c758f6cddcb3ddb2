#include "core/enhance_records.h"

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

} // namespace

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
