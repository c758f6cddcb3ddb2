/*
 * Starts a batch of jobs in steps on the runtime's blocking pool. The first step unloads the
 * preview and, for AllPending, requeues the finished jobs and collects the ids; each step then
 * starts jobs from m_next on. When no slot is free, the step gives its thread back and a timer
 * schedules another, which resumes at the same id. A step schedules at most one successor, as its
 * last act, so steps do not overlap and the members need no lock.
 */
#include "commands/start_loop.h"

#include <algorithm>
#include <exception>
#include <string_view>
#include <utility>

#include "core/log.h"
#include "platform/task_runtime.h"
#include "service/job_manager.h"
#include "service/preview.h"

namespace vantrel::commands {

namespace {

constexpr std::string_view LOG_TARGET = "vantrel_lib::commands";

bool has_job(service::JobManager& manager, const std::string& id)
{
    return manager.with_jobs([&](const std::vector<service::JobRecord>& records) {
        return std::any_of(
            records.begin(), records.end(), [&](const service::JobRecord& record) { return record.job.id == id; });
    });
}

// Completed, Failed and Cancelled jobs become Pending again; the ids of all Pending jobs, in table order.
std::vector<std::string> requeue_and_collect(service::JobManager& manager)
{
    // The reset and the collection are separate with_jobs calls, so a job whose status changes
    // between them is judged by its status at the second.
    manager.with_jobs([](std::vector<service::JobRecord>& records) {
        for (auto& record : records) {
            auto& job = record.job;
            if (!is_finished(job.status))
                continue;
            job.status = JobStatus::Pending;
            job.progress = 0;
            job.error.reset();
            job.completed_at.reset();
        }
    });
    return manager.with_jobs([](const std::vector<service::JobRecord>& records) {
        std::vector<std::string> ids;
        for (const auto& record : records)
            if (record.job.status == JobStatus::Pending)
                ids.push_back(record.job.id);
        return ids;
    });
}

class StartLoop : public std::enable_shared_from_this<StartLoop> {
public:
    // The stop epoch is read here, before the first step is queued, so a cancel of all jobs that
    // comes while that step still waits for a thread also ends the loop.
    StartLoop(StartLoopServices services, StartScope scope, std::vector<std::string> ids, StartDone done)
        : m_services(std::move(services))
        , m_scope(scope)
        , m_ids(std::move(ids))
        , m_done(std::move(done))
        , m_epoch(m_services.jobs->stop_epoch())
    {
    }

    // Hands one step to the blocking pool.
    void schedule_step(bool first)
    {
        // shared_from_this needs an object already owned by a shared_ptr; the captured copy keeps
        // it alive until the step has run.
        platform::TaskRuntime::instance().spawn_blocking([self = shared_from_this(), first] { self->step(first); });
    }

private:
    void step(bool first)
    {
        // A std::exception from either half ends the loop: it is logged and reported to m_done as
        // a System error.
        try {
            if (first)
                begin();
            advance();
        } catch (const std::exception& failure) {
            log::error(LOG_TARGET, "[JobManager] Starting jobs failed: {}", failure.what());
            m_done(AppError::system(failure.what()));
        }
    }

    void begin()
    {
        unload_preview_before_start(m_services.preview.get());
        if (m_scope == StartScope::AllPending)
            m_ids = requeue_and_collect(*m_services.jobs);
    }

    // Starts jobs until the list ends or every slot is taken.
    void advance()
    {
        auto& manager = *m_services.jobs;
        bool listed = m_scope == StartScope::Listed;
        // A return leaves m_next where it is, so the job that found no slot comes first in the
        // next step. With ids a, b, c and two free slots, a and b start, m_next stays at 2 and the
        // next step begins with c.
        for (; m_next < m_ids.size(); ++m_next) {
            if (stopped())
                return;
            const auto& id = m_ids[m_next];
            if (listed && !has_job(manager, id))
                continue;
            if (!manager.has_free_slot()) {
                wait_for_slot();
                return;
            }
            if (stopped())
                return;
            // Removed while it waited: nothing to start.
            if (listed && !has_job(manager, id))
                continue;
            auto started = manager.start_job(id);
            if (started)
                continue;
            if (service::is_limit_refusal(started.error())) {
                // Another start took the slot between the count and this start.
                wait_for_slot();
                return;
            }
            log::error(LOG_TARGET, "[JobManager] Failed to start job {} (continuing batch): {}", id,
                started.error().to_string());
        }
        m_done({});
    }

    // A cancel of all jobs since the call ends the loop: the rest stay Pending.
    bool stopped()
    {
        // When this returns true it has already called m_done, so the caller must return without
        // calling it again.
        if (m_services.jobs->stop_epoch() == m_epoch)
            return false;
        log::info(LOG_TARGET, "[JobManager] Starting jobs stopped: all jobs were cancelled");
        m_done({});
        return true;
    }

    void wait_for_slot()
    {
        // The timer callback only passes the step on to the blocking pool, because a start may
        // block. Passing false skips begin(), which would collect the ids anew.
        platform::TaskRuntime::instance().spawn_after(
            m_services.recheck_delay, [self = shared_from_this()] { self->schedule_step(false); });
    }

    StartLoopServices m_services;
    StartScope m_scope;
    // For AllPending, begin() replaces the ids that were passed in.
    std::vector<std::string> m_ids;
    std::size_t m_next { 0 };
    StartDone m_done;
    std::uint64_t m_epoch;
};

} // namespace

void run_start_loop(StartLoopServices services, StartScope scope, std::vector<std::string> ids, StartDone done)
{
    std::make_shared<StartLoop>(std::move(services), scope, std::move(ids), std::move(done))->schedule_step(true);
}

void unload_preview_before_start(const service::PreviewHandle* preview)
{
    if (!preview)
        return;
    if (auto unloaded = preview->unload(); !unloaded)
        log::warn(LOG_TARGET, "[Preview] Unload before starting jobs failed, starting anyway: {}",
            unloaded.error().to_string());
}

} // namespace vantrel::commands
