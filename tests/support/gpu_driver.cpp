#include "support/gpu_driver.h"

#include <dlfcn.h>

namespace vantrel::test {

void keep_gpu_driver_loaded()
{
    static bool const loaded = [] {
        // Absent on machines with another driver; then there is nothing to keep.
        return dlopen("libvulkan_lvp.so", RTLD_NOW | RTLD_NODELETE) != nullptr;
    }();
    (void)loaded;
}

} // namespace vantrel::test
