#pragma once

#include <filesystem>
#include <span>
#include <string>

#include "core/convert_settings.h"
#include "core/enums.h"
#include "service/conversion_job.h"

// Where a job writes: the output folder, and a free file or image-folder name built from the input's stem and
// the output format. Reads the disk only to test whether a name is taken; never fails.
namespace vantrel::service {

// The job's own output_dir when it is set and not empty, else the application's output folder.
std::filesystem::path output_folder(const ConvertSettings&, const std::filesystem::path& app_output_dir);

// Candidate `number` in `folder`: "stem.ext", then "stem_1.ext", "stem_2.ext", …; for image sequences the
// folders "stem_ext", "stem_ext_1", ….
std::filesystem::path output_candidate(
    const std::filesystem::path& folder, const std::string& stem, OutputFormat, std::size_t number);

// The first candidate for `input` that nothing occupies on disk (a location that cannot be examined counts
// as free) and that no other Pending, Running or Paused job of `records` has planned. `self` (may be null) is
// the job being named, whose own old path does not count.
std::filesystem::path free_output_path(const std::filesystem::path& folder, const std::filesystem::path& input,
    OutputFormat, std::span<const JobRecord> records, const ConversionJob* self);

} // namespace vantrel::service
