#include "engine/media/process_registry.h"

#include <algorithm>
#include <atomic>
#include <system_error>
#include <utility>

#include "core/log.h"
#include "core/text.h"
#include "platform/instance_dir.h"
#include "platform/uuid.h"

namespace vantrel::media {

namespace {

thread_local std::uint64_t t_child_group = 0;

} // namespace

std::uint64_t new_child_group()
{
    static std::atomic<std::uint64_t> next { 1 };
    return next.fetch_add(1);
}

std::uint64_t current_child_group()
{
    return t_child_group;
}

ChildGroupScope::ChildGroupScope(std::uint64_t group)
    : m_previous(std::exchange(t_child_group, group))
{
}

ChildGroupScope::~ChildGroupScope()
{
    t_child_group = m_previous;
}

void ProcessRegistry::register_pid(std::uint32_t pid)
{
    // Opened before the lock: the caller owns the child and has not reaped it, so the id is still its own.
    auto ref = platform::ProcessRef::open(pid);
    std::lock_guard lock(m_mutex);
    m_entries.push_back({ pid, std::move(ref), t_child_group });
    log::info(PROCESS_REGISTRY_TARGET, "[ProcessRegistry] Registered FFmpeg PID: {}", pid);
}

void ProcessRegistry::unregister_pid(std::uint32_t pid)
{
    std::lock_guard lock(m_mutex);
    std::erase_if(m_entries, [pid](const Entry& entry) { return entry.pid == pid; });
    log::info(PROCESS_REGISTRY_TARGET, "[ProcessRegistry] Unregistered FFmpeg PID: {}", pid);
}

void ProcessRegistry::kill_all()
{
    // Signalling under the lock: an owner unregisters before it reaps, so while we hold the lock no listed id
    // can have been reaped and reused.
    std::lock_guard lock(m_mutex);
    auto entries = std::exchange(m_entries, {});
    for (const auto& entry : entries) {
        log::info(PROCESS_REGISTRY_TARGET, "[ProcessRegistry] Killing FFmpeg PID: {}", entry.pid);
        // No reference means the process had gone before it was registered; its id is nobody's to signal.
        if (entry.ref)
            (void)entry.ref->kill();
    }
}

std::size_t ProcessRegistry::kill_group(std::uint64_t group)
{
    if (group == 0)
        return 0;
    // Under the lock for the reason kill_all gives. SIGKILL ends a stopped process too.
    std::lock_guard lock(m_mutex);
    std::size_t count = 0;
    for (const auto& entry : m_entries) {
        if (entry.group != group || !entry.ref)
            continue;
        log::info(PROCESS_REGISTRY_TARGET, "[ProcessRegistry] Killing FFmpeg PID: {}", entry.pid);
        (void)entry.ref->kill();
        ++count;
    }
    return count;
}

std::vector<std::uint32_t> ProcessRegistry::pids() const
{
    std::lock_guard lock(m_mutex);
    std::vector<std::uint32_t> pids;
    for (const auto& entry : m_entries)
        pids.push_back(entry.pid);
    return pids;
}

void register_child(ProcessRegistry& registry, platform::ChildProcess& child)
{
    registry.register_pid(child.pid());
    child.set_before_reap([&registry](std::uint32_t pid) { registry.unregister_pid(pid); });
}

Result<platform::RunOutput> run_registered_to_completion(ProcessRegistry& registry,
    const std::filesystem::path& program, std::span<const std::string> args, platform::RunOptions options)
{
    options.on_start = [&registry](platform::ChildProcess& child) { register_child(registry, child); };
    return platform::run_to_completion(program, args, options);
}

Result<std::filesystem::path> temp_file_path(std::string_view extension)
{
    while (extension.starts_with('.'))
        extension.remove_prefix(1);
    auto folder = TRY(platform::instance_temp_dir());
    return folder / (std::string(TEMP_FILE_PREFIX) + platform::new_uuid_v4() + "." + std::string(extension));
}

void cleanup_stale_temp_files()
{
    auto folder = platform::instance_temp_dir();
    if (!folder)
        return;
    std::error_code error;
    std::filesystem::directory_iterator entries(*folder, error);
    if (error)
        return;
    for (; entries != std::filesystem::directory_iterator(); entries.increment(error)) {
        if (error)
            break;
        const auto& path = entries->path();
        // Links count as what they point to; a broken link cannot be examined and stays.
        std::error_code status_error;
        auto status = std::filesystem::status(path, status_error);
        if (status_error || !std::filesystem::exists(status) || std::filesystem::is_directory(status))
            continue;
        std::string name = path.filename().native();
        if (!text::is_valid_utf8(name) || !name.starts_with(TEMP_FILE_PREFIX))
            continue;
        log::debug(PROCESS_REGISTRY_TARGET, "[TempCleanup] Removing {}", path.native());
        std::error_code remove_error;
        std::filesystem::remove(path, remove_error); // a link goes, not its target
    }
}

void sweep_ended_instances_temp_files()
{
    platform::sweep_ended_instance_dirs();
}

void wait_child_and_unregister(ProcessRegistry& registry, platform::ChildProcess& child)
{
    auto pid = child.pid();
    bool unregistered = false;
    child.set_before_reap([&registry, &unregistered](std::uint32_t id) {
        registry.unregister_pid(id);
        unregistered = true;
    });
    (void)child.kill();
    child.close_stdin();
    (void)child.wait();
    child.set_before_reap(nullptr);
    // A child reaped earlier (or one that could not be waited for) never ran the hook.
    if (!unregistered)
        registry.unregister_pid(pid);
}

platform::BufferedReader new_stdout_reader(platform::PipeReader pipe)
{
    return platform::BufferedReader(std::move(pipe), STDOUT_READER_CAPACITY);
}

std::string drain_pipe_to_string(platform::PipeReader pipe)
{
    return pipe.drain();
}

void drain_decoder_stderr(platform::PipeReader pipe)
{
    std::string bytes;
    std::byte buffer[8192];
    while (true) {
        auto count = pipe.read(buffer);
        if (!count || *count == 0)
            break;
        bytes.append(reinterpret_cast<const char*>(buffer), *count);
    }
    pipe.close();
    if (!bytes.empty() && log::enabled(log::Level::Debug))
        log::debug(GENERIC_DECODER_TARGET, "[Decoder stderr] {}", text::to_valid_utf8(bytes));
}

} // namespace vantrel::media
