/*
 * Turns the progress reports of workers into the numbers a job shows, and derives speed and
 * remaining time from those numbers. The two report functions take the table lock, look the job up
 * by id and hand its record to the matching apply function, which does the arithmetic. The speed
 * estimate only reads a job, so it needs a copy or a held table lock.
 */
#include "service/job_progress.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

namespace vantrel::service {

namespace {

// Nothing here writes a progress of 100, so a job on its last frame still reads as unfinished.
constexpr std::uint32_t MAX_RUNNING_PROGRESS = 99;

// The total must not be 0. Working in double avoids a 32-bit overflow of current x 99; 50 of 200
// gives 24.75, cut to 24.
std::uint32_t scaled_percent(std::uint32_t current, std::uint32_t total)
{
    return static_cast<std::uint32_t>(static_cast<double>(current) / static_cast<double>(total) * 99.0);
}

} // namespace

void apply_frame_progress(ConversionJob& job, std::uint32_t current, std::uint32_t total)
{
    job.current_frame = current;
    // The division needs a total, so this returns early; total_frames keeps the value of an
    // earlier report.
    if (total == 0) {
        job.progress = 0;
        return;
    }
    job.total_frames = total;
    job.progress = current >= total ? MAX_RUNNING_PROGRESS : scaled_percent(current, total);
}

// The percent passes through the frame scale as well: 50 shows as 49, and 99 or more as 98.
void apply_ai_progress(ConversionJob& job, std::uint32_t percent)
{
    std::uint32_t shown = std::min(percent, MAX_RUNNING_PROGRESS);
    job.current_frame = shown;
    job.total_frames = 100;
    job.progress = scaled_percent(shown, 100);
}

void report_frame_progress(JobTable& table, const std::string& job_id, std::uint32_t current, std::uint32_t total)
{
    std::lock_guard lock(table.mutex);
    if (auto* record = table.find(job_id); record && is_active(record->job.status))
        apply_frame_progress(record->job, current, total);
}

void report_ai_progress(
    JobTable& table, const std::string& job_id, pipeline::EnhanceControl& control, const EnhanceJobStatus& status)
{
    // The control block gets the percent before the lock and whatever the job's status; only the
    // job record depends on the run still being active.
    std::uint32_t shown = std::min(status.percent, MAX_RUNNING_PROGRESS);
    control.percent.store(shown);
    std::lock_guard lock(table.mutex);
    if (auto* record = table.find(job_id); record && is_active(record->job.status))
        apply_ai_progress(record->job, shown);
}

SpeedAndEta job_speed_and_eta(const ConversionJob& job, platform::SystemTime now)
{
    if (!is_active(job.status) || !job.started_at)
        return {};
    auto started = platform::parse_rfc3339(*job.started_at);
    if (!started)
        return {};
    // A wall clock set back after the start would give a negative time; it counts as 0 and so
    // yields no estimate.
    auto elapsed_ms
        = std::max<long long>(0, std::chrono::duration_cast<std::chrono::milliseconds>(now - *started).count());
    double elapsed = static_cast<double>(elapsed_ms) / 1000.0;
    if (elapsed < 0.5)
        return {};
    SpeedAndEta result;
    if (job.current_frame != 0)
        result.speed_fps = static_cast<double>(job.current_frame) / elapsed;
    // Progress is preferred from 3 percent on: 25 percent after 10 s gives 10 x 75 / 25 = 30 s.
    // Below that the truncated percent is too coarse, so the frames left are divided by the speed.
    std::optional<double> eta;
    if (job.progress >= 3 && job.progress <= 99)
        eta = std::ceil(elapsed * (100.0 - job.progress) / job.progress);
    else if (result.speed_fps > 0.1 && job.current_frame < job.total_frames)
        eta = std::ceil(static_cast<double>(job.total_frames - job.current_frame) / result.speed_fps);
    // Converting a double outside the target's range is undefined, hence the clamp before the
    // cast.
    if (eta)
        result.eta_secs = static_cast<std::uint32_t>(
            std::clamp(*eta, 0.0, static_cast<double>(std::numeric_limits<std::uint32_t>::max())));
    return result;
}

SpeedAndEta job_speed_and_eta(const ConversionJob& job)
{
    return job_speed_and_eta(job, std::chrono::system_clock::now());
}

} // namespace vantrel::service
