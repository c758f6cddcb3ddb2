#pragma once

#include <filesystem>
#include <optional>
#include <string>

// Where AI runs keep their frames: <cache>/vantrel/ai-enhance/<process id>/<job id>, with <cache> the user's
// cache folder ($XDG_CACHE_HOME, else ~/.cache; the program's temporary folder when neither is known). Each
// running program has a folder of its own, so the sweep at start-up removes only what programs that have
// ended left behind.
namespace vantrel::ai {

// <cache>/vantrel/ai-enhance.
std::filesystem::path ai_work_root();
// The folder of one run of this program: <root>/<this process id>/<job id>.
std::filesystem::path ai_work_dir(const std::string& job_id);

// Removes this program's folder with every run's frames (for the window close, once the children are dead).
void remove_own_ai_work();

// Removes the folders of programs that are no longer running, and the work folders that earlier versions kept
// under the settings folder (<config>/vantrel/cache/ai-enhance). Errors are ignored. Called once at start-up,
// before any AI run.
void sweep_stale_ai_work(const std::optional<std::filesystem::path>& legacy_app_data_dir);

} // namespace vantrel::ai
