#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace vantrel::test {

// Runs the system's ffmpeg as "ffmpeg -hide_banner -loglevel error -y <args...> <output>" to make a test input
// from lavfi sources; true when it succeeded. Tests skip when it fails (no ffmpeg or no such encoder).
bool make_media(const std::filesystem::path& output, const std::vector<std::string>& args);

// Common inputs, each made on demand into `folder` and returned (empty path when ffmpeg could not make it).
std::filesystem::path make_h264_aac_mp4(const std::filesystem::path& folder, const std::string& name = "clip.mp4");

} // namespace vantrel::test
