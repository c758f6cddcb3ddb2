#include "service/conversion_job.h"

#include <chrono>

#include "platform/clock.h"

namespace vantrel::service {

void WorkerHandle::request_cancel() const
{
    switch (kind) {
    case Kind::None:
        break;
    case Kind::Swf:
    case Kind::Media:
        control->request_cancel();
        break;
    case Kind::Enhance:
        enhance->cancel.store(true);
        break;
    }
}

ConversionJob* JobTable::find(std::string_view id)
{
    for (auto& job : jobs)
        if (job.id == id)
            return &job;
    return nullptr;
}

std::optional<std::size_t> JobTable::index_of(std::string_view id) const
{
    for (std::size_t i = 0; i < jobs.size(); ++i)
        if (jobs[i].id == id)
            return i;
    return std::nullopt;
}

std::string now_rfc3339()
{
    return platform::format_local_rfc3339(std::chrono::system_clock::now());
}

} // namespace vantrel::service
