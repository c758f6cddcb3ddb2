#pragma once

#include <string>
#include <string_view>

#include "core/json.h"

namespace vantrel {

// The category of an error text, its text cut to 400 characters and a fixed suggestion.
struct JobErrorHint {
    std::string code;
    std::string message;
    std::string suggestion;

    json::OrderedJson to_json() const;
    bool operator==(const JobErrorHint&) const = default;
};

// One of "disk_full", "permission", "source_corrupt", "ffmpeg_missing", "encoder", "cancelled", "path", "unknown".
std::string_view classify_error_text(std::string_view text);
JobErrorHint job_error_hint(std::string_view text);

} // namespace vantrel
