#pragma once

namespace vantrel::platform {

// True when a desktop session is there to show windows on: on Linux, DISPLAY or WAYLAND_DISPLAY is set.
bool has_display();

} // namespace vantrel::platform
