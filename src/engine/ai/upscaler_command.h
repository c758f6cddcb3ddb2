#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/child_process.h"

// What every run of the outside upscaler (realesrgan-ncnn-vulkan) shares: its file name and the way it reads
// its device switch.
namespace vantrel::ai {

// The upscaler's file name in an AI root (realesrgan-ncnn-vulkan.exe on Windows).
inline constexpr std::string_view UPSCALER_FILE_NAME = "realesrgan-ncnn-vulkan";

// The device switch for one run: nothing when the upscaler is to choose, else "-g" and the id as two
// arguments (-1 asks for the CPU). The program reads the text after "-g" as the id, so the one-argument form
// "-g=-1" would select device 0.
void append_device_args(std::vector<std::string>& args, std::optional<std::int32_t> gpu_id);

// What a failed run said, as one line: the tool's own error lines (those that name an error, a failure or
// something invalid) joined by "; "; without such lines every line but the device listings and progress
// figures. `output` is the run's standard error, or its standard output when that is empty.
std::string upscaler_error_lines(std::string_view output);
// "exit code 255", "signal 11 (SIGSEGV)".
std::string exit_description(const platform::ExitStatus&);

// The path without a leading extended-length prefix (\\?\), which the upscaler does not understand.
std::filesystem::path strip_verbatim_prefix(const std::filesystem::path&);

} // namespace vantrel::ai
