#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "core/result.h"
#include "engine/swf/swf_types.h"

namespace vantrel::swf {

struct InflateResult {
    Bytes bytes;
    bool complete { false }; // the stream ended properly (else it broke off or hit `max_output`)
};

// Inflates one zlib stream (RFC 1950) held in memory, producing at most `max_output` bytes; inflating stops
// there. Input that ends before the stream does gives the bytes inflated so far with `complete` false.
// Fails only on damaged data ("invalid zlib stream: ..."), an empty input, or an allocation failure.
Result<InflateResult> inflate_zlib(std::span<const std::uint8_t> input, std::size_t max_output);

} // namespace vantrel::swf
