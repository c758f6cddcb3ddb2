#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/log.h"

namespace vantrel::test {

// Collects every log record while it lives (it replaces the process-wide sink, then removes it).
class LogCapture : public log::Sink {
public:
    struct Record {
        log::Level level;
        std::string target;
        std::string message;
    };

    LogCapture();
    ~LogCapture() override;
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    void write(log::Level, std::string_view target, std::string_view message) override;
    std::vector<Record> records() const;
    // The messages, in order, optionally only those containing `part`.
    std::vector<std::string> messages(std::string_view part = {}) const;
    void clear();

private:
    mutable std::mutex m_mutex;
    std::vector<Record> m_records;
};

} // namespace vantrel::test
