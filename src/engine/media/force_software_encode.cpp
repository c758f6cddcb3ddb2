/*
 * Holds one process-wide on/off switch in an atomic, so threads can store and read it without a
 * lock; switching it on also logs.
 */
#include "engine/media/force_software_encode.h"

#include <atomic>

#include "core/log.h"
#include "engine/media/hw_encoder_probe.h"

namespace vantrel::media {

namespace {
std::atomic<bool> s_force_software_encode { false };
}

bool force_software_encode()
{
    return s_force_software_encode.load();
}

void set_force_software_encode(bool on)
{
    s_force_software_encode.store(on);
    if (on)
        log::info(ENCODER_TARGET, "[Encoder] Force software encode enabled");
}

} // namespace vantrel::media
