/*
 * Signals a run through the control block its kind selects, and looks up records by id.
 */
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

// Points into the vector, so adding or removing records can invalidate it; null when no id
// matches.
JobRecord* JobTable::find(std::string_view id)
{
    for (auto& record : records)
        if (record.job.id == id)
            return &record;
    return nullptr;
}

std::string now_rfc3339()
{
    return platform::format_local_rfc3339(std::chrono::system_clock::now());
}

} // namespace vantrel::service
