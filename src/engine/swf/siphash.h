#pragma once

#include <cstdint>
#include <span>

namespace vantrel::swf {

// SipHash-1-3 (one compression round, three finalization rounds) of `message` under the 128-bit key
// (key0, key1). A fast keyed hash for cache keys, not a security boundary.
std::uint64_t siphash_1_3(std::span<const std::uint8_t> message, std::uint64_t key0 = 0, std::uint64_t key1 = 0);

} // namespace vantrel::swf
