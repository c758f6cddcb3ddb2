#include "commands/job_summary.h"

#include "service/job_progress.h"

namespace vantrel::commands {

namespace {

Result<json::OrderedJson> optional_path(const std::optional<std::filesystem::path>& path)
{
    if (!path)
        return json::OrderedJson(nullptr);
    return json::path(*path);
}

} // namespace

JobSummary JobSummary::of(const service::ConversionJob& job, platform::SystemTime now)
{
    const auto& info = job.swf_info;
    bool shows_output = job.status == JobStatus::Completed || job.status == JobStatus::Failed;
    auto speed = service::job_speed_and_eta(job, now);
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

Result<json::OrderedJson> JobSummary::to_json() const
{
    json::OrderedJson out = json::OrderedJson::object();
    out["job_id"] = job_id;
    out["file_name"] = file_name;
    out["file_path"] = TRY(json::path(file_path));
    out["file_size"] = file_size;
    out["width"] = width;
    out["height"] = height;
    out["fps"] = json::f64(fps);
    out["status"] = json::write_enum(status);
    out["progress"] = progress;
    out["current_frame"] = current_frame;
    out["total_frames"] = total_frames;
    out["duration_secs"] = json::f64(duration_secs);
    out["error"] = json::nullable(error);
    out["output_path"] = TRY(optional_path(output_path));
    out["compat_score"] = compat_score;
    out["is_convertible"] = is_convertible;
    out["content_type"] = content_type;
    out["compat_summary"] = compat_summary;
    out["output_format"] = json::write_enum(output_format);
    out["speed_fps"] = json::f64(speed_fps);
    out["eta_secs"] = json::nullable(eta_secs);
    return out;
}

Result<json::OrderedJson> job_detail_json(const service::ConversionJob& job)
{
    json::OrderedJson out = json::OrderedJson::object();
    out["id"] = job.id;
    out["swf_info"] = TRY(job.swf_info.to_json());
    out["settings"] = job.settings.to_json();
    out["output_path"] = TRY(json::path(job.output_path));
    out["status"] = json::write_enum(job.status);
    out["progress"] = job.progress;
    out["current_frame"] = job.current_frame;
    out["total_frames"] = job.total_frames;
    out["error"] = json::nullable(job.error);
    out["started_at"] = json::nullable(job.started_at);
    out["completed_at"] = json::nullable(job.completed_at);
    out["compat_score"] = job.compat_score;
    out["is_convertible"] = job.is_convertible;
    out["content_type"] = job.content_type;
    out["compat_summary"] = job.compat_summary;
    out["notices"] = job.notices;
    return out;
}

} // namespace vantrel::commands
