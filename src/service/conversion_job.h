#pragma once

#include <condition_variable>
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

// The worker entry of one job: the control block of its last run, kept after the run has ended.
struct WorkerHandle {
    enum class Kind : std::uint8_t { None, Swf, Media, Enhance };
    Kind kind { Kind::None };
    std::shared_ptr<pipeline::JobControl> control {}; // Swf, Media
    std::shared_ptr<pipeline::EnhanceControl> enhance {}; // Enhance

    // Asks the worker to stop: cancel, then clear pause so a paused worker wakes up and sees it.
    void request_cancel() const;
};

// One job of the queue with the bookkeeping of its runs.
struct JobRecord {
    ConversionJob job {};
    WorkerHandle worker {};
    std::uint64_t generation { 0 }; // counts the runs and the cancels that made a run's outcome stale
    bool run_awaited { false }; // a run was started whose watcher has not let go yet
    std::uint64_t serial { 0 }; // tells the job from an earlier one of the same id that left the queue
};

// The job table: one record per job, in queue order, and the one lock that guards every record. In the
// manager's lock order it comes before the settings.
struct JobTable {
    std::mutex mutex;
    std::condition_variable run_released; // a run's watcher let go
    std::vector<JobRecord> records;
    std::uint64_t last_serial { 0 };

    // Under the lock.
    JobRecord* find(std::string_view id);
};

// The current local time in RFC 3339 form.
std::string now_rfc3339();

} // namespace vantrel::service
