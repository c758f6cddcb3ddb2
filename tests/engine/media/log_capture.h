/*
 * Installs itself as the log sink on construction and removes itself on destruction, so a test
 * reads back what was logged in between.
 */
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "core/log.h"

namespace vantrel::test {

// Collects log records for the lifetime of the object.
class LogCapture final : public log::Sink {
public:
    struct Record {
        log::Level level;
        std::string target;
        std::string message;
    };

    LogCapture() { log::replace_for_testing(this); }
    ~LogCapture() override { log::replace_for_testing(nullptr); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // Takes the lock because code under test may log from several threads, and copies both texts
    // because the views need not outlive the call.
    void write(log::Level level, std::string_view target, std::string_view message) override
    {
        std::lock_guard lock(m_mutex);
        m_records.push_back({ level, std::string(target), std::string(message) });
    }

    std::vector<Record> records() const
    {
        // Returns a copy made under the lock, so callers can walk it while logging goes on.
        std::lock_guard lock(m_mutex);
        return m_records;
    }

    // Messages containing `part`, in order.
    std::vector<std::string> matching(std::string_view part) const
    {
        std::vector<std::string> out;
        for (const Record& record : records())
            if (record.message.find(part) != std::string::npos)
                out.push_back(record.message);
        return out;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<Record> m_records;
};

} // namespace vantrel::test
