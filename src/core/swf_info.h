#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "core/json.h"

namespace vantrel {

// The record of one imported file, made by the SWF summary or from a media probe.
struct SwfInfo {
    std::string id; // fresh v4 UUID each time the record is made
    std::filesystem::path file_path;
    std::string file_name;
    std::uint64_t file_size { 0 };
    std::uint32_t width { 0 };
    std::uint32_t height { 0 };
    double fps { 0 };
    std::uint32_t total_frames { 0 };
    std::uint8_t version { 0 }; // 0 for every file that is not a SWF
    bool has_audio { false };
    double duration_secs { 0 };

    // Every key required.
    static Result<SwfInfo> from_json(const json::Json&);
    // Fails with "path contains invalid UTF-8 characters".
    Result<json::OrderedJson> to_json() const;
    bool operator==(const SwfInfo&) const = default;
};

} // namespace vantrel
