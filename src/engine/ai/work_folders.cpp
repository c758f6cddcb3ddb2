/*
 * Builds the work paths that carry the process id and deletes those whose process has gone. The id
 * links the two halves: it names the folder a run writes to, and the sweep reads it back from the
 * folder name to ask whether the owner still lives. The sweep also deletes the folder bearing the
 * current id, so it has to come before the first run.
 */
#include "engine/ai/work_folders.h"

#include <charconv>
#include <system_error>

#include "platform/child_process.h"
#include "platform/known_folders.h"

namespace vantrel::ai {

namespace {

namespace fs = std::filesystem;

// A folder named by a process id, as ai_work_dir makes them.
std::optional<std::uint32_t> owner_of(const fs::path& folder)
{
    auto name = folder.filename().string();
    std::uint32_t pid = 0;
    auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), pid);
    // The whole name must be a number: "123" gives 123, while "12a", "0" and a value above 32 bits
    // give nothing, and the sweep leaves those folders alone.
    if (error != std::errc() || end != name.data() + name.size() || pid == 0)
        return std::nullopt;
    return pid;
}

} // namespace

fs::path ai_work_root()
{
    if (auto cache = platform::cache_dir())
        return *cache / "vantrel" / "ai-enhance";
    if (auto temp = platform::temp_dir())
        return *temp / "ai-enhance";
    return fs::path("vantrel") / "cache" / "ai-enhance";
}

fs::path ai_work_dir(const std::string& job_id)
{
    return ai_work_root() / std::to_string(platform::current_process_id()) / job_id;
}

void remove_own_ai_work()
{
    std::error_code ignored;
    fs::remove_all(ai_work_root() / std::to_string(platform::current_process_id()), ignored);
}

void sweep_stale_ai_work(const std::optional<fs::path>& legacy_app_data_dir)
{
    std::error_code error;
    auto own = platform::current_process_id();
    // A root that does not exist sets error, which ends the loop before its first pass.
    for (fs::directory_iterator it(ai_work_root(), error), end; !error && it != end; it.increment(error)) {
        std::error_code ignored;
        // symlink_status does not follow links, so a link to a folder is skipped.
        if (it->symlink_status(ignored).type() != fs::file_type::directory)
            continue;
        auto owner = owner_of(it->path());
        // A folder of this very id is from an earlier program: this one has not run anything yet.
        if (owner && (*owner == own || !platform::ProcessRef::open(*owner)))
            fs::remove_all(it->path(), ignored);
    }
    if (legacy_app_data_dir) {
        std::error_code ignored;
        fs::remove_all(*legacy_app_data_dir / "cache" / "ai-enhance", ignored);
    }
}

} // namespace vantrel::ai
