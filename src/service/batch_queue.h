#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/app_settings.h"
#include "core/convert_settings.h"
#include "core/enums.h"

// The batch list of the batch commands: entries are added, listed, counted and cleared; nothing converts
// them (all conversion goes through the JobManager). Thread-safe: every call takes the queue's own lock.
namespace vantrel::service {

struct BatchJob {
    std::string id; // "batch_<n>"
    std::filesystem::path swf_path;
    ConvertSettings settings;
    BatchJobStatus status {};
    std::uint32_t progress { 0 };
    std::optional<std::filesystem::path> output_path {};

    bool operator==(const BatchJob&) const = default;
};

// The counts of the batch list, read in one hold.
struct BatchCounts {
    std::uint32_t completed_jobs { 0 };
    std::uint32_t failed_jobs { 0 };
    bool is_running { false };
    std::size_t pending_jobs { 0 };
    std::size_t total_jobs { 0 };

    bool operator==(const BatchCounts&) const = default;
};

class BatchQueue {
public:
    // A limit of 0 is stored as 1.
    BatchQueue(AppSettings settings, std::size_t max_concurrent);

    std::string add_job(const std::filesystem::path& path, ConvertSettings settings);
    // Drops the Completed entries and lists the remaining Pending ones, in order, as the pending queue.
    void clear_completed();

    std::vector<BatchJob> jobs() const;
    BatchCounts counts() const;
    // Indices into jobs(), oldest first.
    std::deque<std::size_t> pending() const;
    const AppSettings& settings() const { return m_settings; }
    std::size_t max_concurrent() const { return m_max_concurrent; }
    void set_cancel(bool cancel) { m_cancel->store(cancel); }
    bool cancel_requested() const { return m_cancel->load(); }
    bool is_running() const { return m_running->load(); }
    std::uint32_t completed_jobs() const { return m_completed->load(); }
    std::uint32_t failed_jobs() const { return m_failed->load(); }

private:
    mutable std::mutex m_mutex;
    std::vector<BatchJob> m_jobs;
    std::deque<std::size_t> m_pending;
    std::uint32_t m_next_id { 0 };
    AppSettings m_settings;
    std::shared_ptr<std::atomic<bool>> m_cancel { std::make_shared<std::atomic<bool>>(false) };
    std::shared_ptr<std::atomic<bool>> m_running { std::make_shared<std::atomic<bool>>(false) };
    std::shared_ptr<std::atomic<std::uint32_t>> m_completed { std::make_shared<std::atomic<std::uint32_t>>(0) };
    std::shared_ptr<std::atomic<std::uint32_t>> m_failed { std::make_shared<std::atomic<std::uint32_t>>(0) };
    std::size_t m_max_concurrent;
};

} // namespace vantrel::service
