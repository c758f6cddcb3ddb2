/*
 * Reports whether a graphical display is configured, judging only by non-empty X11 or Wayland
 * environment variables.
 */
#include "platform/display.h"

#include <cstdlib>
#include <initializer_list>

namespace vantrel::platform {

bool has_display()
{
    for (const char* name : { "DISPLAY", "WAYLAND_DISPLAY" })
        if (const char* value = std::getenv(name); value && *value)
            return true;
    return false;
}

} // namespace vantrel::platform
