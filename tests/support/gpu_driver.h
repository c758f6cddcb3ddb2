#pragma once

namespace vantrel::test {

// Keeps Mesa's lavapipe driver loaded for the rest of the process. The driver holds an allocation in a global
// that it never frees; once the Vulkan loader unloads the driver, LeakSanitizer reports it as leaked from an
// unknown module. Loaded for good, the allocation stays reachable. Call before the first Vulkan instance.
void keep_gpu_driver_loaded();

} // namespace vantrel::test
