#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/convert_settings.h"
#include "core/enums.h"
#include "core/swf_info.h"
#include "engine/pipeline/job_control.h"

namespace vantrel::service {

inline constexpr std::string_view JOB_MANAGER_TARGET = "vantrel_lib::service::job_manager";
// The error text of a job the user cancelled.
inline constexpr std::string_view CANCELLED_BY_USER = "Cancelled by user";

// One imported file in the job queue.
struct ConversionJob {
    std::string id {}; // the id of its SwfInfo
    SwfInfo swf_info {};
    ConvertSettings settings {};
    std::filesystem::path output_path {}; // planned; after success the path the pipeline reported
    JobStatus status { JobStatus::Pending };
    std::uint32_t progress { 0 }; // at most 99 until Completed
    std::uint32_t current_frame { 0 };
    std::uint32_t total_frames { 0 };
    std::optional<std::string> error {};
    std::optional<std::string> started_at {}; // RFC 3339, local time with offset
    std::optional<std::string> completed_at {};
    std::uint8_t compat_score { 0 };
    bool is_convertible { false };
    std::string content_type {};
    std::string compat_summary {};
    std::vector<std::string> notices {}; // what the last run could not do as asked, and why

    bool operator==(const ConversionJob&) const = default;
};

// The worker-table entry of one job: the control block of its last run, kept after the run has ended.
struct WorkerHandle {
    enum class Kind : std::uint8_t { None, Swf, Media, Enhance };
    Kind kind { Kind::None };
    std::shared_ptr<pipeline::JobControl> control {}; // Swf, Media
    std::shared_ptr<pipeline::EnhanceControl> enhance {}; // Enhance

    // Asks the worker to stop: cancel, then clear pause so a paused worker wakes up and sees it.
    void request_cancel() const;
};

// The job table. Its lock guards every record; in the manager's lock order it comes after the worker table
// and before the settings.
struct JobTable {
    std::mutex mutex;
    std::vector<ConversionJob> jobs;

    // Under the lock.
    ConversionJob* find(std::string_view id);
    std::optional<std::size_t> index_of(std::string_view id) const;
};

// Index-parallel to the job table's list at all times.
struct WorkerTable {
    std::mutex mutex;
    std::vector<WorkerHandle> workers;
};

// The current local time in RFC 3339 form.
std::string now_rfc3339();

} // namespace vantrel::service
