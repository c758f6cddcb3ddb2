#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// What every run of the outside upscaler (realesrgan-ncnn-vulkan) shares: its file name and the way it reads
// its device switch.
namespace vantrel::ai {

// The upscaler's file name in an AI root (realesrgan-ncnn-vulkan.exe on Windows).
inline constexpr std::string_view UPSCALER_FILE_NAME = "realesrgan-ncnn-vulkan";

// The device switch for one run: nothing when the upscaler is to choose, else "-g" and the id as two
// arguments (-1 asks for the CPU). The program reads the text after "-g" as the id, so the one-argument form
// "-g=-1" would select device 0.
void append_device_args(std::vector<std::string>& args, std::optional<std::int32_t> gpu_id);

// The path without a leading extended-length prefix (\\?\), which the upscaler does not understand.
std::filesystem::path strip_verbatim_prefix(const std::filesystem::path&);

} // namespace vantrel::ai
