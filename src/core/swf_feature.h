#pragma once

#include <cstdint>
#include <string>

#include "core/json.h"

namespace vantrel {

// One byte: 0 Supported, 1 Partial, 2 Warning, 3 Unsupported; any other value is written as "Supported".
using SwfFeatureLevel = std::uint8_t;

// One entry of the SWF analysis report's feature lists. Its JSON object has sorted keys.
struct SwfFeature {
    std::string name;
    SwfFeatureLevel level { 0 };
    std::uint64_t count { 0 };
    std::string description;

    json::Json to_json() const;
    bool operator==(const SwfFeature&) const = default;
};

std::string_view swf_feature_level_name(SwfFeatureLevel);

} // namespace vantrel
