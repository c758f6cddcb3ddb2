/*
 * Converts the AI enhancement records to and from JSON with tables that pair a member pointer with
 * its camelCase key. Most records pass straight through json::read_record and json::write_record.
 * Two cases need more: content types are numbers in memory but names in JSON, so AiModelInfo's
 * table carries its own reader and writer, and EnhanceJobRequest is first read into a struct of
 * optionals and then given its defaults. The tables nest as the records do, from GpuInfo up to
 * EnhanceEnvironment.
 */
#include "core/enhance_records.h"

#include <algorithm>
#include <array>

namespace vantrel {

namespace {

using json::field;
using json::Required;

// The position of a name is the number stored in memory: 0 for "anime", 1 for "photo", 2 for
// "general". Reordering changes the meaning of stored numbers in both directions. The last entry
// is also the fallback of ai_content_type_name, so a name appended after "general" would take over
// that role.
constexpr std::array<std::string_view, 3> CONTENT_TYPE_NAMES = { "anime", "photo", "general" };

// Writes names in list order and keeps duplicates. Numbers above 2 come out as "general", so 0 and
// 7 write as "anime" and "general", and reading those back gives 0 and 2.
Result<json::OrderedJson> write_content_types(const std::vector<std::uint8_t>& types)
{
    // Starting from an explicit array makes an empty list come out as an empty array and not as
    // null.
    json::OrderedJson out = json::OrderedJson::array();
    for (auto type : types)
        out.push_back(ai_content_type_name(type));
    return out;
}

// The strict counterpart of write_content_types: a name must match the table exactly, case
// included, so "Photo" is refused although "photo" is accepted. One unknown name fails the whole
// list.
Result<void> read_content_types(const json::Json& value, std::vector<std::uint8_t>& out)
{
    std::vector<std::string> names;
    TRY(json::read_json(value, names));
    // Results gather in a local vector, so an unknown name late in the list leaves the caller's
    // vector untouched.
    std::vector<std::uint8_t> types;
    for (const auto& name : names) {
        // Binding the result to a pointer relies on std::array iterators being plain pointers, as
        // they are in libstdc++ and libc++.
        const auto* found = std::find(CONTENT_TYPE_NAMES.begin(), CONTENT_TYPE_NAMES.end(), name);
        if (found == CONTENT_TYPE_NAMES.end())
            return json::unknown_variant(name, CONTENT_TYPE_NAMES);
        // The distance from the start of the table is the stored number: "photo" is one step in
        // and gives 1. The cast cannot lose anything with a table of three names.
        types.push_back(static_cast<std::uint8_t>(found - CONTENT_TYPE_NAMES.begin()));
    }
    out = std::move(types);
    return {};
}

using Status = EnhanceJobStatus;
// Only outputPath and error may be absent. The message and the warnings list are required keys,
// even when there is nothing to report.
constexpr std::array STATUS_FIELDS = {
    field<&Status::job_id>("jobId", Required::Yes),
    field<&Status::phase>("phase", Required::Yes),
    field<&Status::percent>("percent", Required::Yes),
    field<&Status::segment_index>("segmentIndex", Required::Yes),
    field<&Status::segment_total>("segmentTotal", Required::Yes),
    field<&Status::message>("message", Required::Yes),
    field<&Status::output_path>("outputPath", Required::No),
    field<&Status::error>("error", Required::No),
    field<&Status::warnings>("warnings", Required::Yes),
};

using Model = AiModelInfo;
// The contentTypes entry names its own reader and writer; without them the numbers would not be
// turned into names. The other entries leave conversion to the member's type.
constexpr std::array MODEL_FIELDS = {
    field<&Model::id>("id", Required::Yes),
    field<&Model::display_name>("displayName", Required::Yes),
    field<&Model::ncnn_model_name>("ncnnModelName", Required::Yes),
    field<&Model::native_scale>("nativeScale", Required::Yes),
    field<&Model::supported_scales>("supportedScales", Required::Yes),
    field<&Model::content_types, read_content_types, write_content_types>("contentTypes", Required::Yes),
    field<&Model::estimated_vram_mb>("estimatedVramMb", Required::No),
    field<&Model::required_files>("requiredFiles", Required::Yes),
    field<&Model::present>("present", Required::Yes),
};

constexpr std::array GPU_FIELDS = {
    field<&GpuInfo::device_id>("deviceId", Required::Yes),
    field<&GpuInfo::name>("name", Required::Yes),
    field<&GpuInfo::vendor>("vendor", Required::No),
    field<&GpuInfo::driver_version>("driverVersion", Required::No),
    field<&GpuInfo::device_type>("deviceType", Required::No),
};

// Only gpuId is optional, so a configuration can leave the device open but must still state tile
// size, segment length and reason.
constexpr std::array AUTO_CONFIG_FIELDS = {
    field<&AutoConfig::model_id>("modelId", Required::Yes),
    field<&AutoConfig::scale>("scale", Required::Yes),
    field<&AutoConfig::gpu_id>("gpuId", Required::No),
    field<&AutoConfig::tile_size>("tileSize", Required::Yes),
    field<&AutoConfig::segment_secs>("segmentSecs", Required::Yes),
    field<&AutoConfig::allow_cpu_fallback>("allowCpuFallback", Required::Yes),
    field<&AutoConfig::device_label>("deviceLabel", Required::Yes),
    field<&AutoConfig::reason>("reason", Required::Yes),
};

constexpr std::array VULKAN_FIELDS = {
    field<&VulkanStatus::runtime_found>("runtimeFound", Required::Yes),
    field<&VulkanStatus::runtime_path>("runtimePath", Required::No),
    field<&VulkanStatus::gpus>("gpus", Required::Yes),
    field<&VulkanStatus::notes>("notes", Required::Yes),
};

using Component = AiComponentStatus;
// The "vulkan" object holds a GPU list of its own beside the "gpus" list here. The two are
// separate members, and nothing in this table ties one to the other.
constexpr std::array COMPONENT_FIELDS = {
    field<&Component::backend_id>("backendId", Required::Yes),
    field<&Component::installed>("installed", Required::Yes),
    field<&Component::exe_path>("exePath", Required::No),
    field<&Component::models_dir>("modelsDir", Required::No),
    field<&Component::models>("models", Required::Yes),
    field<&Component::vulkan>("vulkan", Required::Yes),
    field<&Component::gpus>("gpus", Required::Yes),
    field<&Component::ready_for_smoke>("readyForSmoke", Required::Yes),
    field<&Component::messages>("messages", Required::Yes),
};

using Environment = EnhanceEnvironment;
// Nests a complete AiComponentStatus under "realesrgan" while repeating several of its keys at the
// top level. Both sets are read and written independently, so whoever fills the record must keep
// them consistent. Only the two paths and "recommended" may be absent.
constexpr std::array ENVIRONMENT_FIELDS = {
    field<&Environment::backend_id>("backendId", Required::Yes),
    field<&Environment::installed>("installed", Required::Yes),
    field<&Environment::ready_for_smoke>("readyForSmoke", Required::Yes),
    field<&Environment::vulkan_ok>("vulkanOk", Required::Yes),
    field<&Environment::exe_path>("exePath", Required::No),
    field<&Environment::models_dir>("modelsDir", Required::No),
    field<&Environment::models>("models", Required::Yes),
    field<&Environment::gpus>("gpus", Required::Yes),
    field<&Environment::messages>("messages", Required::Yes),
    field<&Environment::realesrgan>("realesrgan", Required::Yes),
    field<&Environment::recommended>("recommended", Required::No),
};

// The request as it arrives: every key optional, so null and missing read alike.
struct RequestFields {
    // Optional here although the finished request needs it, so that from_json can tell an absent
    // path from a given one.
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

// inputPath is marked Required::No on purpose of the later check: from_json tests it after the
// read, which covers a null value as well as a missing key.
constexpr std::array REQUEST_FIELDS = {
    field<&RequestFields::input_path>("inputPath", Required::No),
    field<&RequestFields::output_dir>("outputDir", Required::No),
    field<&RequestFields::model_id>("modelId", Required::No),
    field<&RequestFields::scale>("scale", Required::No),
    field<&RequestFields::quality_tier>("qualityTier", Required::No),
    field<&RequestFields::content_preset>("contentPreset", Required::No),
    field<&RequestFields::target_width>("targetWidth", Required::No),
    field<&RequestFields::target_height>("targetHeight", Required::No),
    field<&RequestFields::segment_secs>("segmentSecs", Required::No),
    field<&RequestFields::gpu_id>("gpuId", Required::No),
};

} // namespace

// Works in two steps: the table fills the optionals, then the path is checked and the defaults are
// applied. Failure in either step returns an error and no partial request.
Result<EnhanceJobRequest> EnhanceJobRequest::from_json(const json::Json& value)
{
    RequestFields fields;
    TRY(json::read_record(value, "EnhanceJobRequest", REQUEST_FIELDS, 1, fields));
    // This test must come before the dereference below, since reading an empty optional is
    // undefined behaviour.
    if (!fields.input_path)
        return json::missing_field("inputPath");
    // Designated initializers have to follow the declaration order of EnhanceJobRequest. Strings
    // and paths are moved out of the local struct, which is not used afterwards. value_or replaces
    // only an absent value; a tier or preset that is present passes through as written.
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
    // Clamps the index to the last name: 1 stays 1 and gives "photo", while 200 becomes 2 and
    // gives "general". The template argument is spelled out because the two operands differ in
    // type. The returned view refers to a string literal, so it stays valid for the whole run.
    return CONTENT_TYPE_NAMES[std::min<std::size_t>(value, CONTENT_TYPE_NAMES.size() - 1)];
}

Result<EnhanceJobStatus> EnhanceJobStatus::from_json(const json::Json& value)
{
    return json::read_record(value, "EnhanceJobStatus", STATUS_FIELDS, STATUS_FIELDS.size());
}

json::OrderedJson EnhanceJobStatus::to_json() const
{
    return MUST(json::write_record(*this, STATUS_FIELDS));
}

Result<AiModelInfo> AiModelInfo::from_json(const json::Json& value)
{
    // Content type names are checked during this read by read_content_types, so an unknown name
    // makes the whole model record fail.
    return json::read_record(value, "AiModelInfo", MODEL_FIELDS, MODEL_FIELDS.size());
}

json::OrderedJson AiModelInfo::to_json() const
{
    return MUST(json::write_record(*this, MODEL_FIELDS));
}

Result<GpuInfo> GpuInfo::from_json(const json::Json& value)
{
    return json::read_record(value, "GpuInfo", GPU_FIELDS, GPU_FIELDS.size());
}

json::OrderedJson GpuInfo::to_json() const
{
    return MUST(json::write_record(*this, GPU_FIELDS));
}

Result<AutoConfig> AutoConfig::from_json(const json::Json& value)
{
    return json::read_record(value, "AutoConfig", AUTO_CONFIG_FIELDS, AUTO_CONFIG_FIELDS.size());
}

json::OrderedJson AutoConfig::to_json() const
{
    return MUST(json::write_record(*this, AUTO_CONFIG_FIELDS));
}

Result<VulkanStatus> VulkanStatus::from_json(const json::Json& value)
{
    return json::read_record(value, "VulkanStatus", VULKAN_FIELDS, VULKAN_FIELDS.size());
}

json::OrderedJson VulkanStatus::to_json() const
{
    return MUST(json::write_record(*this, VULKAN_FIELDS));
}

Result<AiComponentStatus> AiComponentStatus::from_json(const json::Json& value)
{
    return json::read_record(value, "AiComponentStatus", COMPONENT_FIELDS, COMPONENT_FIELDS.size());
}

json::OrderedJson AiComponentStatus::to_json() const
{
    return MUST(json::write_record(*this, COMPONENT_FIELDS));
}

Result<EnhanceEnvironment> EnhanceEnvironment::from_json(const json::Json& value)
{
    // Reads the deepest nesting of these records: the component inside it carries a Vulkan status,
    // which has its own GPU list.
    return json::read_record(value, "EnhanceEnvironment", ENVIRONMENT_FIELDS, ENVIRONMENT_FIELDS.size());
}

json::OrderedJson EnhanceEnvironment::to_json() const
{
    return MUST(json::write_record(*this, ENVIRONMENT_FIELDS));
}

} // namespace vantrel
