#pragma once

#include <mutex>
#include <utility>

#include "core/app_settings.h"

namespace vantrel {

// The one AppSettings of the running program, held by AppState and the job manager alike, so a change made
// through either is seen by both. Thread-safe. Take a copy under the lock and let go of it before any
// blocking work; the lock is never held across a wait.
class SharedSettings {
public:
    explicit SharedSettings(AppSettings settings)
        : m_settings(std::move(settings))
    {
    }

    AppSettings copy() const
    {
        std::lock_guard lock(m_mutex);
        return m_settings;
    }
    void replace(AppSettings settings)
    {
        std::lock_guard lock(m_mutex);
        m_settings = std::move(settings);
    }
    // Runs `body` on the settings under the lock.
    template<typename Body>
    decltype(auto) with(Body&& body)
    {
        std::lock_guard lock(m_mutex);
        return body(m_settings);
    }

private:
    mutable std::mutex m_mutex;
    AppSettings m_settings;
};

} // namespace vantrel
