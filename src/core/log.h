#pragma once

#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

// The process-wide logging facade. Any thread may log; records below Info are dropped before they are
// formatted. The shell installs the file output at start-up; before that (and in tests that install
// nothing) records go nowhere unless a test sink is set.
namespace vantrel::log {

enum class Level { Error, Warn, Info, Debug, Trace };

std::string_view level_name(Level);

class Sink {
public:
    virtual ~Sink() = default;
    virtual void write(Level, std::string_view target, std::string_view message) = 0;
};

// Installs the process-wide sink once; later calls are ignored (returns false). Not owned: it lives for the
// rest of the process.
bool install(Sink*);
// Test hook: replaces the sink whatever was installed (nullptr removes it).
void replace_for_testing(Sink*);

bool enabled(Level);
void write(Level, std::string_view target, std::string_view message);

template<typename... Args>
void record(Level level, std::string_view target, fmt::format_string<Args...> format, Args&&... args)
{
    if (enabled(level))
        write(level, target, fmt::format(format, std::forward<Args>(args)...));
}

template<typename... Args>
void error(std::string_view target, fmt::format_string<Args...> format, Args&&... args)
{
    record(Level::Error, target, format, std::forward<Args>(args)...);
}
template<typename... Args>
void warn(std::string_view target, fmt::format_string<Args...> format, Args&&... args)
{
    record(Level::Warn, target, format, std::forward<Args>(args)...);
}
template<typename... Args>
void info(std::string_view target, fmt::format_string<Args...> format, Args&&... args)
{
    record(Level::Info, target, format, std::forward<Args>(args)...);
}
template<typename... Args>
void debug(std::string_view target, fmt::format_string<Args...> format, Args&&... args)
{
    record(Level::Debug, target, format, std::forward<Args>(args)...);
}

} // namespace vantrel::log
