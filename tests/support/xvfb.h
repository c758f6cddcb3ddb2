#pragma once

#include <string>

#include "platform/child_process.h"
#include "support/temp_home.h"

namespace vantrel::test {

// A private X server for tests that open windows: Xvfb on a free display, with DISPLAY pointing at it (and
// WAYLAND_DISPLAY unset) for the object's lifetime. Throws when Xvfb cannot be started.
class XvfbServer {
public:
    explicit XvfbServer(int width = 1400, int height = 900);
    ~XvfbServer();
    XvfbServer(const XvfbServer&) = delete;
    XvfbServer& operator=(const XvfbServer&) = delete;
    // ":N"
    const std::string& display() const { return m_display; }

private:
    platform::ChildProcess m_server;
    std::string m_display;
    ScopedEnv m_env;
};

} // namespace vantrel::test
