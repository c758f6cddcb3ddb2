#pragma once

#include <string>

namespace vantrel::platform {

// A random version-4 UUID, lower case with hyphens (36 characters).
std::string new_uuid_v4();

} // namespace vantrel::platform
