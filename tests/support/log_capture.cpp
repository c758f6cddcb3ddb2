/*
 * Stores log records in memory while installed as the log's sink. One mutex guards the list, so
 * threads can log while a test reads it.
 */
#include "support/log_capture.h"

namespace vantrel::test {

LogCapture::LogCapture()
{
    log::replace_for_testing(this);
}

LogCapture::~LogCapture()
{
    log::replace_for_testing(nullptr);
}

void LogCapture::write(log::Level level, std::string_view target, std::string_view message)
{
    std::lock_guard lock(m_mutex);
    // The views are copied into strings, as the caller's text may not outlive the call.
    m_records.push_back({ level, std::string(target), std::string(message) });
}

std::vector<LogCapture::Record> LogCapture::records() const
{
    std::lock_guard lock(m_mutex);
    // Returns a copy, which later writes cannot change.
    return m_records;
}

std::vector<std::string> LogCapture::messages(std::string_view part) const
{
    std::lock_guard lock(m_mutex);
    std::vector<std::string> out;
    for (const auto& record : m_records)
        if (part.empty() || record.message.find(part) != std::string::npos)
            out.push_back(record.message);
    return out;
}

void LogCapture::clear()
{
    std::lock_guard lock(m_mutex);
    m_records.clear();
}

} // namespace vantrel::test
