// libFuzzer entry: a whole SWF file when the input starts with a signature, else a bare tag stream.
#include <cstddef>
#include <cstdint>
#include <span>

#include "swf_fuzz_entry.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    vantrel::swf::fuzz_swf_input(std::span<const std::uint8_t>(data, size));
    return 0;
}
