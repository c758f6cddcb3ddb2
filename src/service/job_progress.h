#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "core/enhance_records.h"
#include "engine/pipeline/job_control.h"
#include "platform/clock.h"
#include "service/conversion_job.h"

// How workers write progress into their job, and the speed and remaining time shown from it. The sinks run on
// worker threads and take the job-table lock for one short hold per report; they write only while the job is
// Running or Paused, so a late report never touches a finished, cancelled or requeued job.
namespace vantrel::service {

// The frame rule: current_frame = current; total_frames = total when above 0; progress 0 for a total of 0,
// 99 once current reaches total, else current / total x 99 truncated.
void apply_frame_progress(ConversionJob&, std::uint32_t current, std::uint32_t total);
// An AI percent p as the job shows it: current_frame = min(p, 99), total_frames = 100, progress = that x 0.99.
void apply_ai_progress(ConversionJob&, std::uint32_t percent);

// The frame progress sink of one run.
void report_frame_progress(JobTable&, const std::string& job_id, std::uint32_t current, std::uint32_t total);
// The AI progress sink of one run: stores the percent (at most 99) in the control block, then writes the job.
void report_ai_progress(
    JobTable&, const std::string& job_id, pipeline::EnhanceControl&, const EnhanceJobStatus& status);

struct SpeedAndEta {
    double speed_fps { 0 };
    std::optional<std::uint32_t> eta_secs;

    bool operator==(const SpeedAndEta&) const = default;
};

// Frames (or AI percent points) per second since started_at, and the seconds still to go, of a Running or
// Paused job at `now`; (0, none) for any other job, an unreadable start time or less than half a second.
SpeedAndEta job_speed_and_eta(const ConversionJob&, platform::SystemTime now);
SpeedAndEta job_speed_and_eta(const ConversionJob&);

} // namespace vantrel::service
