#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/enums.h"
#include "core/json.h"

namespace vantrel {

// The user's persistent preferences. Member order is the JSON key order.
// A plain `AppSettings {}` has every default but an empty output_dir; `default_app_settings()` (shell) fills it
// from the user's folders. Code that only needs ffmpeg's location without the user's settings may use `{}`.
struct AppSettings {
    std::filesystem::path output_dir;
    OutputFormat default_format { OutputFormat::Mp4 };
    std::uint8_t default_quality { 75 };
    std::size_t max_concurrent_jobs { 2 };
    std::optional<std::filesystem::path> ffmpeg_path;
    std::vector<std::string> recent_files;
    std::optional<std::filesystem::path> last_import_dir;
    bool open_output_on_complete { false };
    bool force_software_encode { false };

    static Result<AppSettings> from_json(const json::Json&);
    // Fails (AppError::Other) when a path is not valid UTF-8.
    Result<json::OrderedJson> to_json() const;
    bool operator==(const AppSettings&) const = default;
};

// The field number (0 to 8) of a settings key, matched exactly; none for any other key.
std::optional<std::size_t> visit_app_settings_field(std::string_view key);

// The default output folder: <videos>/Vantrel_Output, else <documents>/Vantrel_Output, else ./Vantrel_Output.
std::filesystem::path default_output_dir(
    const std::optional<std::filesystem::path>& videos, const std::optional<std::filesystem::path>& documents);

} // namespace vantrel
