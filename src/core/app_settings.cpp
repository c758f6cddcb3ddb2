/*
 * Converts AppSettings to and from JSON and picks the default output folder. Reading, writing and
 * the key lookup share the FIELDS table, so a row added there reaches all three.
 */
#include "core/app_settings.h"

namespace vantrel {

using json::Required;

namespace {

using S = AppSettings;
// A row's position is the number visit_app_settings_field returns: output_dir is 0 and
// force_software_encode is 8. Moving a row changes those numbers.
constexpr std::array FIELDS = {
    JSON_FIELD(S, output_dir, Required::Yes),
    JSON_FIELD(S, default_format, Required::Yes),
    JSON_FIELD(S, default_quality, Required::Yes),
    JSON_FIELD(S, max_concurrent_jobs, Required::Yes),
    JSON_FIELD(S, ffmpeg_path, Required::No),
    JSON_FIELD(S, recent_files, Required::Yes),
    JSON_FIELD(S, last_import_dir, Required::No),
    JSON_FIELD(S, open_output_on_complete, Required::No),
    JSON_FIELD(S, force_software_encode, Required::No),
};

} // namespace

std::optional<std::size_t> visit_app_settings_field(std::string_view key)
{
    for (std::size_t i = 0; i < FIELDS.size(); ++i)
        if (FIELDS[i].key == key)
            return i;
    return std::nullopt;
}

Result<AppSettings> AppSettings::from_json(const json::Json& value)
{
    return json::read_record(value, "AppSettings", FIELDS, 5);
}

Result<json::OrderedJson> AppSettings::to_json() const
{
    return json::write_record(*this, FIELDS);
}

std::filesystem::path default_output_dir(
    const std::optional<std::filesystem::path>& videos, const std::optional<std::filesystem::path>& documents)
{
    // The videos folder wins when both are given. This only builds the path; it neither checks nor
    // creates the folder.
    if (videos)
        return *videos / "Vantrel_Output";
    if (documents)
        return *documents / "Vantrel_Output";
    return std::filesystem::path(".") / "Vantrel_Output";
}

} // namespace vantrel
