#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/log.h"

namespace vantrel::test {

// Collects every log record ("LEVEL target message") while it lives; restores "no sink" when it goes.
class LogCapture final : public log::Sink {
public:
    LogCapture() { log::replace_for_testing(this); }
    ~LogCapture() override { log::replace_for_testing(nullptr); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    void write(log::Level level, std::string_view target, std::string_view message) override
    {
        std::lock_guard lock(m_mutex);
        m_lines.push_back(std::string(log::level_name(level)) + " " + std::string(target) + " " + std::string(message));
    }
    std::vector<std::string> lines() const
    {
        std::lock_guard lock(m_mutex);
        return m_lines;
    }
    // The lines that contain `text`.
    std::vector<std::string> matching(std::string_view text) const
    {
        std::vector<std::string> found;
        for (const auto& line : lines()) {
            if (line.find(text) != std::string::npos)
                found.push_back(line);
        }
        return found;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_lines;
};

} // namespace vantrel::test
