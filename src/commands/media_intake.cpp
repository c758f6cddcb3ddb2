/*
 * Turns paths chosen by the user into queued conversion jobs. add_files filters a list of paths
 * and add_folder walks a tree; both hand the result to add_probed_jobs, which probes the files in
 * parallel and then adds the jobs one by one on the calling thread. Files that drop out on the way
 * are gathered as SkippedFile entries and sent to the page in one event after the jobs exist. A
 * file that fails its probe costs only itself, whereas a folder entry that cannot be read ends
 * add_folder before any job is added.
 */
#include "commands/media_intake.h"

#include <algorithm>
#include <atomic>
#include <new>
#include <optional>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "commands/settings_commands.h"
#include "core/convert_settings.h"
#include "core/log.h"
#include "core/text.h"
#include "engine/media/media_probe.h"
#include "engine/media/media_runtime.h"
#include "engine/media/tool_locator.h"
#include "engine/swf/swf_runtime.h"
#include "platform/thread.h"
#include "service/job_manager.h"
#include "service/media_preview.h"

namespace vantrel::commands {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view LOG_TARGET = "vantrel_lib::commands::media_intake";
// Each probe thread gets 512 KiB of stack, so probe_media_file and all it calls must fit in that.
constexpr std::size_t PROBE_THREAD_STACK_BYTES = 512 * 1024;

// A result with its position in the input: workers finish in no fixed order, and
// probe_files_parallel sorts by index to restore it.
struct IndexedOutcome {
    std::size_t index { 0 };
    ProbeOutcome outcome;
};

// Takes the next unclaimed path until none is left.
std::vector<IndexedOutcome> probe_worker(
    const std::vector<fs::path>& paths, std::atomic<std::size_t>& next, const media::MediaTools& tools)
{
    std::vector<IndexedOutcome> own;
    // The atomic increment gives each index to exactly one thread. Every worker overshoots once
    // before it stops: with 3 paths, 2 workers and the caller's own last call the counter ends at
    // 6, and the bound check turns the extra values away.
    for (std::size_t index = next++; index < paths.size(); index = next++) {
        // Remains the result when the probe throws bad_alloc, so the path still gets an outcome.
        Result<SwfInfo> probed = AppError::io("out of memory");
        try {
            probed = probe_media_file(paths[index], tools);
        } catch (const std::bad_alloc&) {
            // One file past what memory holds fails alone; the rest of the import goes on.
        }
        own.push_back({ index, { paths[index], std::move(probed) } });
    }
    return own;
}

bool names_folder(const fs::path& path)
{
    std::error_code error;
    return fs::is_directory(path, error); // links followed; unreadable metadata is no folder
}

AppError io_error(const std::error_code& error)
{
    return AppError::io(error.message());
}

// `scanning` holds the resolved folders from the scan's root down to `folder`.
Result<void> collect_into(const fs::path& folder, std::vector<fs::path>& scanning, std::vector<fs::path>& out)
{
    std::error_code error;
    fs::directory_iterator entries(folder, error);
    if (error)
        return io_error(error);
    // A failed increment sets `error` and makes the iterator equal to the end, so the loop can
    // stop without reaching the check inside it. The check after the loop catches that case.
    for (auto end = fs::directory_iterator(); entries != end; entries.increment(error)) {
        if (error)
            return io_error(error);
        // Built on the folder as it was given, so files keep the names of the links they were
        // reached through; resolved paths serve only the loop test.
        fs::path path = folder / entries->path().filename();
        // The folder test comes first, so a folder named clips.mp4 is walked and not listed as a
        // file.
        if (names_folder(path)) {
            auto resolved = fs::canonical(path, error);
            if (error)
                return io_error(error);
            // Only folders on the current branch are compared. With root /a, a link /a/b/up to /a
            // is found in [/a, /a/b] and skipped, while two sibling links to one outside folder
            // are both entered and list its files once per link.
            if (std::find(scanning.begin(), scanning.end(), resolved) != scanning.end()) {
                log::warn(LOG_TARGET, "[Import] Skipped a link back to a folder being scanned: {}", path.string());
                continue;
            }
            scanning.push_back(std::move(resolved));
            auto scanned = collect_into(path, scanning, out);
            // Popped before the result is tested, so `scanning` is left as it was found on success
            // and on failure.
            scanning.pop_back();
            TRY(scanned);
        } else if (is_supported_media_path(path)) {
            out.push_back(std::move(path));
        }
    }
    if (error)
        return io_error(error);
    return {};
}

// Why a file that failed its probe is left out, for the page: the tools' cause, the file named by its name.
std::string skip_reason(const fs::path& path, const AppError& error)
{
    std::error_code size_error;
    // An empty regular file gets its own text in place of the probe's error. A file that has
    // vanished meanwhile fails this test and keeps the probe's error.
    if (fs::is_regular_file(path, size_error) && fs::file_size(path, size_error) == 0 && !size_error)
        return "The file is empty (0 bytes)";
    std::string reason = error.message().empty() ? error.to_string() : error.message();
    const std::string full = text::to_valid_utf8(path.native());
    const std::string name = text::to_valid_utf8(path.filename().native());
    // For /v/a.mp4, "/v/a.mp4: bad" becomes "a.mp4: bad". The search resumes one byte past the
    // start of each replacement, so the loop ends even when name and full path are the same, as
    // for a bare file name.
    for (auto at = reason.find(full); !full.empty() && at != std::string::npos; at = reason.find(full, at + 1))
        reason.replace(at, full.size(), name);
    return reason;
}

// Adds a job for each probed file in order and answers their records; failed probes are logged and left out,
// with their reason in `skipped`.
Result<json::OrderedJson> add_probed_jobs(
    AppState& state, const std::vector<fs::path>& paths, std::vector<SkippedFile>& skipped)
{
    // All probes finish before the first job is added, and they share tools resolved from one copy
    // of the settings.
    auto outcomes = probe_files_parallel(paths, media::resolve_media_tools(state.settings->copy(), state.runtime));
    auto answer = json::OrderedJson::array();
    for (auto& outcome : outcomes) {
        if (!outcome.result) {
            log::warn(LOG_TARGET, "Failed to probe {}: {}", outcome.path.string(), outcome.result.error().to_string());
            skipped.push_back({ outcome.path, skip_reason(outcome.path, outcome.result.error()) });
            continue;
        }
        // The record must be serialised before take_value moves it into the job.
        answer.push_back(TRY(outcome.result->to_json()));
        state.job_manager->add_job(outcome.path, outcome.result.take_value(), ConvertSettings {});
    }
    return answer;
}

void tell_skipped(const CommandContext& context, const std::vector<SkippedFile>& skipped)
{
    if (!skipped.empty())
        context.app.emit(IMPORT_SKIPPED_EVENT, skipped_files_payload(skipped));
}

} // namespace

std::optional<std::string> path_extension(const fs::path& path)
{
    fs::path name = path.filename();
    if (name.empty() && path.has_parent_path())
        name = path.parent_path().filename(); // "dir/clips.mp4/"
    const std::string& text = name.native();
    auto dot = text.rfind('.');
    // In ".." the last dot is at index 1, so the first-character test alone would let it through
    // with an empty extension. "a.tar.GZ" gives "gz" and ".profile" gives none.
    if (text == ".." || dot == std::string::npos || dot == 0)
        return std::nullopt;
    return text::ascii_lower(text::to_valid_utf8(std::string_view(text).substr(dot + 1)));
}

bool is_supported_media_path(const fs::path& path)
{
    auto extension = path_extension(path);
    return extension
        && std::find(SUPPORTED_EXTENSIONS.begin(), SUPPORTED_EXTENSIONS.end(), *extension)
        != SUPPORTED_EXTENSIONS.end();
}

std::vector<fs::path> filter_media_paths(const std::vector<std::string>& paths, std::vector<SkippedFile>* skipped)
{
    std::vector<fs::path> kept;
    for (const auto& text : paths) {
        fs::path path(text);
        std::error_code error;
        // Links are followed, so a dangling one counts as not found, as does a path whose status
        // cannot be read.
        bool exists = fs::exists(fs::status(path, error)) && !error;
        if (exists && is_supported_media_path(path))
            kept.push_back(std::move(path));
        else if (skipped)
            skipped->push_back({ std::move(path), exists ? "Not a supported media file" : "The file was not found" });
    }
    return kept;
}

json::OrderedJson skipped_files_payload(const std::vector<SkippedFile>& skipped)
{
    auto files = json::OrderedJson::array();
    for (const auto& file : skipped) {
        json::OrderedJson entry = json::OrderedJson::object();
        // A path is raw bytes, but JSON text must be valid UTF-8, so the path shown to the page
        // can differ from the real name.
        entry["path"] = text::to_valid_utf8(file.path.native());
        entry["reason"] = text::to_valid_utf8(file.reason);
        files.push_back(std::move(entry));
    }
    json::OrderedJson payload = json::OrderedJson::object();
    payload["files"] = std::move(files);
    return payload;
}

Result<void> collect_media_files(const fs::path& folder, std::vector<fs::path>& out)
{
    std::error_code error;
    std::vector<fs::path> scanning;
    auto root = fs::canonical(folder, error);
    if (error)
        return io_error(error);
    // The resolved root starts the branch list, so a link that leads back to the root itself is
    // recognised. If the scan fails later, `out` keeps what was found before the error.
    scanning.push_back(std::move(root));
    return collect_into(folder, scanning, out);
}

Result<SwfInfo> probe_media_file(const fs::path& path, const media::MediaTools& tools)
{
    auto extension = path_extension(path);
    // A missing extension equals neither text, so such a path goes on to ffprobe, which needs
    // tools that carry a runtime.
    if (extension == "swf" || extension == "exe")
        return swf::load_swf_summary(path);
    auto info = TRY(tools.runtime->probes.probe(path, tools));
    return service::swf_info_from_probe(info);
}

std::vector<ProbeOutcome> probe_files_parallel(
    const std::vector<fs::path>& paths, const media::MediaTools& tools, std::size_t threads)
{
    if (paths.empty())
        return {};
    std::atomic<std::size_t> next { 0 };
    // 10 paths with the default 4 threads give 4 workers, and 2 paths give 2. The empty list has
    // to return earlier, because clamp requires an upper bound no lower than 1.
    std::size_t count = std::clamp<std::size_t>(threads, 1, paths.size());
    // One list per worker, sized before the first thread starts and not resized afterwards, so the
    // references held by the lambdas stay valid and no two threads write to the same list.
    std::vector<std::vector<IndexedOutcome>> lists(count);
    std::vector<platform::JoinableThread> workers;
    for (std::size_t i = 0; i < count; ++i) {
        auto started = platform::spawn_thread("media probe", PROBE_THREAD_STACK_BYTES,
            [&paths, &next, &tools, &list = lists[i]] { list = probe_worker(paths, next, tools); });
        if (!started) {
            // A failed start does not fail the import: workers already running take the remaining
            // paths, and with none running the calling thread does.
            log::warn(LOG_TARGET, "[Import] Probe thread not started: {}", started.error().to_string());
            break;
        }
        workers.push_back(started.take_value());
    }
    // The joins must come before `lists` is read, and before the function returns, since the
    // threads refer to its locals.
    for (auto& worker : workers)
        worker.join();
    // Whatever no thread took (none could start) is probed here.
    std::vector<IndexedOutcome> joined = probe_worker(paths, next, tools);
    for (auto& list : lists)
        std::move(list.begin(), list.end(), std::back_inserter(joined));
    // Indices are unique, so an unstable sort still gives one exact order.
    std::sort(joined.begin(), joined.end(), [](const auto& a, const auto& b) { return a.index < b.index; });
    std::vector<ProbeOutcome> outcomes;
    outcomes.reserve(joined.size());
    for (auto& item : joined)
        outcomes.push_back(std::move(item.outcome));
    return outcomes;
}

Result<json::OrderedJson> add_files(const CommandContext& context)
{
    auto paths = TRY(context.args().required<std::vector<std::string>>("paths"));
    auto& state = context.state();
    std::vector<SkippedFile> skipped;
    // `skipped` receives the paths refused by the filter first and those with failed probes after
    // them, which is why it is sorted below.
    auto answer = TRY(add_probed_jobs(state, filter_media_paths(paths, &skipped), skipped));
    // The first chosen path decides the remembered folder, even when that file was itself left
    // out.
    if (!paths.empty())
        save_last_import_dir(state, paths.front());
    // In the order they were chosen.
    auto position = [&](const SkippedFile& file) {
        return std::find(paths.begin(), paths.end(), file.path.native()) - paths.begin();
    };
    // If a.txt, b.mp4 and c.txt are chosen and b.mp4 fails its probe, they are collected as a, c,
    // b with positions 0, 2, 1 and sent as a, b, c. A path chosen twice takes the position of its
    // first occurrence.
    std::stable_sort(skipped.begin(), skipped.end(),
        [&](const SkippedFile& a, const SkippedFile& b) { return position(a) < position(b); });
    tell_skipped(context, skipped);
    return answer;
}

Result<json::OrderedJson> add_folder(const CommandContext& context)
{
    auto folder = TRY(context.args().required<std::string>("path"));
    auto& state = context.state();
    if (!names_folder(folder))
        return AppError::job(fmt::format("Not a directory: {}", folder));
    std::vector<fs::path> files;
    TRY(collect_media_files(folder, files));
    // Component by component, each by its bytes: upper case first, a sub-folder sorts by its own name.
    std::sort(files.begin(), files.end());
    // The walk drops unsupported files without a word, so here the list holds failed probes only.
    std::vector<SkippedFile> skipped;
    auto answer = TRY(add_probed_jobs(state, files, skipped));
    save_last_import_dir(state, folder);
    tell_skipped(context, skipped);
    return answer;
}

} // namespace vantrel::commands
