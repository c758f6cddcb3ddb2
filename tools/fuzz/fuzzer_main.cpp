// libFuzzer driver: VANTREL_FUZZ_ENTRY names the entry point of fuzz_entries.h that this fuzzer runs.
#include <cstddef>
#include <cstdint>
#include <span>

#include "fuzz_entries.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    vantrel::fuzz::VANTREL_FUZZ_ENTRY(std::span<const std::uint8_t>(data, size));
    return 0;
}
