#pragma once

#include <memory>

#include "engine/media/ai_child_set.h"
#include "engine/media/hw_accel.h"
#include "engine/media/hw_encoder_probe.h"
#include "engine/media/media_probe.h"
#include "engine/media/process_registry.h"
#include "engine/media/tool_locator.h"

// What every child and hardware probe of one program run shares: the start-up makes one and hands it down with
// the tools (MediaTools::runtime) to every job, preview and command; a test makes its own. Its parts guard
// themselves, so any thread may use it.
namespace vantrel::media {

struct MediaRuntime {
    ProcessRegistry processes; // the ffmpeg children that Clear All and the window close kill
    AiChildSet ai_children; // the AI runs' children, which only the window close kills
    HwEncoderProbe encoder_probe; // runs once, on the first encoder's start
    HwEncoderSessionFlags encoder_flags; // vendors switched off after a failure in a real job
    HwDecodeCache decode_cache; // the hardware-decode choice per codec and size class
    ProbeCache probes; // the import's probes, which the job's start reuses while the file is unchanged
};

// The hardware encoders the machine offers, probed once per runtime with `tools.ffmpeg`, whatever the disable
// flags and the force-software switch say.
std::vector<std::string> available_hw_encoders(const MediaTools& tools);

} // namespace vantrel::media
