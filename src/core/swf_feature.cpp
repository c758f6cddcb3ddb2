/*
 * Writes a feature entry as a JSON object, with the level byte turned into its name by table
 * index; a bounds check keeps 4 and above from reading past the table.
 */
#include "core/swf_feature.h"

#include <array>

namespace vantrel {

std::string_view swf_feature_level_name(SwfFeatureLevel level)
{
    static constexpr std::array<std::string_view, 4> NAMES = { "Supported", "Partial", "Warning", "Unsupported" };
    return level < NAMES.size() ? NAMES[level] : NAMES[0];
}

json::Json SwfFeature::to_json() const
{
    json::Json out = json::Json::object(); // keys come out sorted
    out["name"] = name;
    out["level"] = swf_feature_level_name(level);
    out["count"] = count;
    out["description"] = description;
    return out;
}

} // namespace vantrel
