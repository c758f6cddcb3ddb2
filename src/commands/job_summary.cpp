/*
 * Turns job records into the JSON the page receives, driven by two constant field tables.
 * JobSummary::of flattens a ConversionJob into a summary, which to_json writes with the first
 * table; job_detail_json writes the job itself with the second. from_json reads a summary through
 * the same table that to_json writes with, so the two directions share their keys.
 */
#include "commands/job_summary.h"

#include <array>

#include "service/job_progress.h"

namespace vantrel::commands {

namespace {

using json::Required;
using S = JobSummary;
// A new JobSummary member reaches the JSON only once it is listed here, at the place its key
// should have. Required::No marks the members that are std::optional.
constexpr std::array SUMMARY_FIELDS = {
    JSON_FIELD(S, job_id, Required::Yes),
    JSON_FIELD(S, file_name, Required::Yes),
    JSON_FIELD(S, file_path, Required::Yes),
    JSON_FIELD(S, file_size, Required::Yes),
    JSON_FIELD(S, width, Required::Yes),
    JSON_FIELD(S, height, Required::Yes),
    JSON_FIELD(S, fps, Required::Yes),
    JSON_FIELD(S, status, Required::Yes),
    JSON_FIELD(S, progress, Required::Yes),
    JSON_FIELD(S, current_frame, Required::Yes),
    JSON_FIELD(S, total_frames, Required::Yes),
    JSON_FIELD(S, duration_secs, Required::Yes),
    JSON_FIELD(S, error, Required::No),
    JSON_FIELD(S, output_path, Required::No),
    JSON_FIELD(S, compat_score, Required::Yes),
    JSON_FIELD(S, is_convertible, Required::Yes),
    JSON_FIELD(S, content_type, Required::Yes),
    JSON_FIELD(S, compat_summary, Required::Yes),
    JSON_FIELD(S, output_format, Required::Yes),
    JSON_FIELD(S, speed_fps, Required::Yes),
    JSON_FIELD(S, eta_secs, Required::No),
};

// The job record as get_job_detail shows it: the id first, then the record without its worker state.
using J = service::ConversionJob;
// output_path is required here but not in the summary, because the job stores a plain path while
// the summary may leave it out.
constexpr std::array DETAIL_FIELDS = {
    JSON_FIELD(J, id, Required::Yes),
    JSON_FIELD(J, swf_info, Required::Yes),
    JSON_FIELD(J, settings, Required::Yes),
    JSON_FIELD(J, output_path, Required::Yes),
    JSON_FIELD(J, status, Required::Yes),
    JSON_FIELD(J, progress, Required::Yes),
    JSON_FIELD(J, current_frame, Required::Yes),
    JSON_FIELD(J, total_frames, Required::Yes),
    JSON_FIELD(J, error, Required::No),
    JSON_FIELD(J, started_at, Required::No),
    JSON_FIELD(J, completed_at, Required::No),
    JSON_FIELD(J, compat_score, Required::Yes),
    JSON_FIELD(J, is_convertible, Required::Yes),
    JSON_FIELD(J, content_type, Required::Yes),
    JSON_FIELD(J, compat_summary, Required::Yes),
    JSON_FIELD(J, notices, Required::Yes),
};

} // namespace

JobSummary JobSummary::of(const service::ConversionJob& job, platform::SystemTime now)
{
    const auto& info = job.swf_info;
    // In other states the stored path is only a plan, so the summary leaves it empty.
    bool shows_output = job.status == JobStatus::Completed || job.status == JobStatus::Failed;
    auto speed = service::job_speed_and_eta(job, now);
    // Designated initializers must follow the member order of JobSummary. For progress, a
    // Completed job stored at 97 is shown as 100, while a Failed one stays at 97.
    return JobSummary {
        .job_id = job.id,
        .file_name = info.file_name,
        .file_path = info.file_path,
        .file_size = info.file_size,
        .width = info.width,
        .height = info.height,
        .fps = info.fps,
        .status = job.status,
        .progress = job.status == JobStatus::Completed ? 100 : job.progress,
        .current_frame = job.current_frame,
        .total_frames = job.total_frames,
        .duration_secs = info.duration_secs,
        .error = job.error,
        .output_path = shows_output ? std::optional(job.output_path) : std::nullopt,
        .compat_score = job.compat_score,
        .is_convertible = job.is_convertible,
        .content_type = job.content_type,
        .compat_summary = job.compat_summary,
        .output_format = job.settings.output_format,
        .speed_fps = speed.speed_fps,
        .eta_secs = speed.eta_secs,
    };
}

Result<JobSummary> JobSummary::from_json(const json::Json& value)
{
    return json::read_record(value, "JobSummary", SUMMARY_FIELDS, SUMMARY_FIELDS.size());
}

Result<json::OrderedJson> JobSummary::to_json() const
{
    return json::write_record(*this, SUMMARY_FIELDS);
}

Result<json::OrderedJson> job_detail_json(const service::ConversionJob& job)
{
    // Works on the job directly, without the adjustments of JobSummary::of: a Completed job stored
    // at 97 reads 97 here and 100 in the list.
    return json::write_record(job, DETAIL_FIELDS);
}

} // namespace vantrel::commands
