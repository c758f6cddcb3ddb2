#pragma once

#include <filesystem>

#include "core/result.h"

// Temporary folders of one running instance. Several instances of the program share the user's private
// temporary folder (temp_dir); each keeps its own files in a folder of its own there,
// "<temp_dir>/instance-<pid>-XXXXXX", which it holds locked (flock on the folder's ".lock") for as long as it
// runs. The lock goes with the process, however it ends, so a folder whose lock is free is a dead instance's.
namespace vantrel::platform {

// This instance's folder, made on first use (and made again when temp_dir moved or the folder was removed).
// Thread-safe. Fails as temp_dir does, or with AppError::Io when the folder cannot be made.
Result<std::filesystem::path> instance_temp_dir();

// Removes, with their content, the instance folders in temp_dir whose instance has ended; never one that is
// locked, and nothing else. Errors are ignored.
void sweep_ended_instance_dirs();

} // namespace vantrel::platform
