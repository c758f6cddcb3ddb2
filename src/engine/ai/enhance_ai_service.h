#pragma once

#include <memory>

#include "engine/pipeline/ai_service.h"

// The AI component as the conversion services see it: the environment report and the enhancement pipeline.
// Stateless; shared by every AI-flagged job.
namespace vantrel::ai {

std::shared_ptr<pipeline::AiService> make_ai_service();

} // namespace vantrel::ai
