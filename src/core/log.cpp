/*
 * Keeps one atomic sink pointer for the process and passes on records at Info or more severe; the
 * level tests rely on the enumerators running from Error up to Trace.
 */
#include "core/log.h"

#include <atomic>

namespace vantrel::log {

namespace {
std::atomic<Sink*> s_sink { nullptr };
}

std::string_view level_name(Level level)
{
    switch (level) {
    case Level::Error:
        return "ERROR";
    case Level::Warn:
        return "WARN";
    case Level::Info:
        return "INFO";
    case Level::Debug:
        return "DEBUG";
    case Level::Trace:
        return "TRACE";
    }
    return "INFO";
}

bool install(Sink* sink)
{
    Sink* expected = nullptr;
    // Swaps only from null, so a second install returns false and leaves the first sink in place.
    return s_sink.compare_exchange_strong(expected, sink);
}

void replace_for_testing(Sink* sink)
{
    s_sink.store(sink);
}

bool enabled(Level level)
{
    return level <= Level::Info && s_sink.load(std::memory_order_relaxed) != nullptr;
}

void write(Level level, std::string_view target, std::string_view message)
{
    if (level > Level::Info)
        return;
    // One load feeds both the test and the call, so a swap in between cannot turn the pointer
    // null.
    if (Sink* sink = s_sink.load(std::memory_order_acquire))
        sink->write(level, target, message);
}

} // namespace vantrel::log
