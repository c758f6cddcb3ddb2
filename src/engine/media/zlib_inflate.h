#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "core/result.h"

// The one zlib inflater: SWF bodies, bitmap data and Screen Video blocks. Plain functions; any thread.
namespace vantrel::media {

struct InflateResult {
    std::vector<std::uint8_t> bytes;
    bool complete { false }; // the stream ended properly (else it broke off, was damaged or hit `max_output`)
};

enum class DamagedStream { Fails, KeepsBytes };

struct InflateOptions {
    // When not empty, the input is raw deflate continuing a stream whose header and leading bytes were left
    // out: the window starts as the last 32 KiB of these bytes.
    std::span<const std::uint8_t> dictionary {};
    // KeepsBytes: damage after the first byte ends inflating with the bytes produced so far.
    DamagedStream damaged { DamagedStream::Fails };
};

// Inflates one zlib stream (RFC 1950) held in memory, producing at most `max_output` bytes; inflating stops
// there. Input that ends before the stream does gives the bytes inflated so far with `complete` false.
// Fails (a SwfParse error, "invalid zlib stream: ...") on damaged data as `options` says, on an empty input,
// or on an allocation failure.
Result<InflateResult> inflate_zlib(
    std::span<const std::uint8_t> input, std::size_t max_output, const InflateOptions& options = {});

} // namespace vantrel::media
