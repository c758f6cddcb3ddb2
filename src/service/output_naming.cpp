/*
 * Picks where a job's output goes by counting up through candidate names until one is free. A name
 * is taken when it exists on disk or when another unfinished job plans to write it.
 */
#include "service/output_naming.h"

#include <algorithm>

#include "engine/media/output_files.h"
#include "engine/pipeline/conversion_router.h"
#include "platform/files.h"

namespace vantrel::service {

namespace {

// A finished job no longer reserves its path; whatever it left on disk is caught by the caller's
// existence test. The job being named is recognised by address, so self must point into these
// records, not to a copy.
bool planned_by_another_job(
    std::span<const JobRecord> records, const ConversionJob* self, const std::filesystem::path& candidate)
{
    return std::any_of(records.begin(), records.end(), [&](const JobRecord& record) {
        const auto& job = record.job;
        if (&job == self || job.status == JobStatus::Completed || job.status == JobStatus::Failed
            || job.status == JobStatus::Cancelled)
            return false;
        // The name decides first; the full comparison resolves folders spelled in two ways.
        return job.output_path.filename() == candidate.filename()
            && platform::same_location(job.output_path, candidate);
    });
}

} // namespace

std::filesystem::path output_folder(const ConvertSettings& settings, const std::filesystem::path& app_output_dir)
{
    // An empty folder would make the output a bare name relative to whatever the working folder is.
    if (settings.output_dir && !settings.output_dir->empty())
        return std::filesystem::path(*settings.output_dir);
    return app_output_dir;
}

std::filesystem::path output_candidate(
    const std::filesystem::path& folder, const std::string& stem, OutputFormat format, std::size_t number)
{
    return media::output_name_candidate(folder, stem, format, number);
}

// Nothing is reserved here: the name is held only once the caller stores it in a job's
// output_path. Choosing and storing belong in one hold of the job-table lock, or two jobs can get
// the same name.
std::filesystem::path free_output_path(const std::filesystem::path& folder, const std::filesystem::path& input,
    OutputFormat format, std::span<const JobRecord> records, const ConversionJob* self)
{
    std::string stem = pipeline::output_stem(input);
    // With clip.mp4 on disk and clip_1.mp4 planned by a Pending job, numbers 0 and 1 are passed
    // over and clip_2.mp4 is returned.
    for (std::size_t number = 0;; ++number) {
        auto candidate = output_candidate(folder, stem, format, number);
        if (!platform::path_exists(candidate) && !planned_by_another_job(records, self, candidate))
            return candidate;
    }
}

} // namespace vantrel::service
