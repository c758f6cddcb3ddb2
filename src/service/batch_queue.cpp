/*
 * Jobs live in a vector, and the waiting ones are also listed in a deque of indices into it. Both
 * change in one hold of the lock, since erasing a job shifts the indices behind it.
 */
#include "service/batch_queue.h"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

namespace vantrel::service {

BatchQueue::BatchQueue(AppSettings settings, std::size_t max_concurrent)
    : m_settings(std::move(settings))
    , m_max_concurrent(std::max<std::size_t>(1, max_concurrent))
{
}

std::string BatchQueue::add_job(const std::filesystem::path& path, ConvertSettings settings)
{
    std::lock_guard lock(m_mutex);
    // Numbering starts at batch_0 and goes on after a clear, so a removed entry's id is not handed
    // out again.
    std::string id = fmt::format("batch_{}", m_next_id++);
    m_jobs.push_back(BatchJob { .id = id, .swf_path = path, .settings = std::move(settings) });
    m_pending.push_back(m_jobs.size() - 1);
    return id;
}

void BatchQueue::clear_completed()
{
    std::lock_guard lock(m_mutex);
    std::erase_if(m_jobs, [](const BatchJob& job) { return job.status.state == BatchJobStatus::State::Completed; });
    // Rebuilt because the erase moved entries: with jobs Completed, Pending, Pending, the queue
    // {1, 2} becomes {0, 1}.
    m_pending.clear();
    for (std::size_t i = 0; i < m_jobs.size(); ++i)
        if (m_jobs[i].status.state == BatchJobStatus::State::Pending)
            m_pending.push_back(i);
}

std::vector<BatchJob> BatchQueue::jobs() const
{
    std::lock_guard lock(m_mutex);
    return m_jobs;
}

BatchCounts BatchQueue::counts() const
{
    std::lock_guard lock(m_mutex);
    return { .completed_jobs = m_completed->load(),
        .failed_jobs = m_failed->load(),
        .is_running = m_running->load(),
        .pending_jobs = m_pending.size(),
        .total_jobs = m_jobs.size() };
}

std::deque<std::size_t> BatchQueue::pending() const
{
    std::lock_guard lock(m_mutex);
    return m_pending;
}

} // namespace vantrel::service
