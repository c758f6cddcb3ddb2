#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "core/enums.h"
#include "core/json.h"
#include "core/result.h"
#include "platform/clock.h"
#include "service/conversion_job.h"

// What the page sees of the job queue: one summary per job for the list, and the full record of one job.
namespace vantrel::commands {

// One element of the job list; member order is the JSON key order.
struct JobSummary {
    std::string job_id;
    std::string file_name;
    std::filesystem::path file_path;
    std::uint64_t file_size { 0 };
    std::uint32_t width { 0 };
    std::uint32_t height { 0 };
    double fps { 0 };
    JobStatus status { JobStatus::Pending };
    std::uint32_t progress { 0 }; // 100 for a Completed job, whatever it stored
    std::uint32_t current_frame { 0 };
    std::uint32_t total_frames { 0 }; // of the current run
    double duration_secs { 0 };
    std::optional<std::string> error;
    std::optional<std::filesystem::path> output_path; // only for Completed and Failed jobs
    std::uint8_t compat_score { 0 };
    bool is_convertible { false };
    std::string content_type;
    std::string compat_summary;
    OutputFormat output_format { OutputFormat::Mp4 };
    double speed_fps { 0 };
    std::optional<std::uint32_t> eta_secs;

    // Speed and remaining time as of `now`.
    static JobSummary of(const service::ConversionJob&, platform::SystemTime now);
    static Result<JobSummary> from_json(const json::Json&);
    // Fails with "path contains invalid UTF-8 characters".
    Result<json::OrderedJson> to_json() const;
    bool operator==(const JobSummary&) const = default;
};

// The full record of one job: its SwfInfo and all 32 settings, the stored progress and the planned output
// path whatever the status. Fails with "path contains invalid UTF-8 characters".
Result<json::OrderedJson> job_detail_json(const service::ConversionJob&);

} // namespace vantrel::commands
