#pragma once

#include <cstddef>
#include <span>
#include <string>

namespace vantrel::platform {

// Fills the buffer from the system's cryptographic random source; aborts when that source fails.
void fill_random(std::span<std::byte>);
// `bytes` random bytes as lower-case hexadecimal text.
std::string random_hex(std::size_t bytes);

} // namespace vantrel::platform
