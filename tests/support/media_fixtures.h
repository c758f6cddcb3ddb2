#pragma once

#include <filesystem>

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace vantrel::test {

// Runs the system's ffmpeg as "ffmpeg -hide_banner -loglevel error -y <args...> <output>" to make a test input
// from lavfi sources; true when it succeeded. A test whose input could not be made ends through
// VANTREL_NEED_MEDIA.
bool make_media(const std::filesystem::path& output, const std::vector<std::string>& args);

// Common inputs, each made on demand into `folder` and returned (empty path when ffmpeg could not make it).
std::filesystem::path make_h264_aac_mp4(const std::filesystem::path& folder, const std::string& name = "clip.mp4");

// Whether a test input that ffmpeg could not make fails the test instead of skipping it
// (VANTREL_REQUIRE_MEDIA_TOOLS=1, as CI sets: there a missing tool or encoder is a fault of the machine's set-up).
bool media_tools_required();

} // namespace vantrel::test

// Ends the test when `present` is false: a failure when the media tools are required, else a skip.
#define VANTREL_NEED_MEDIA(present, what)                                                                              \
    do {                                                                                                               \
        if (!(present)) {                                                                                              \
            if (::vantrel::test::media_tools_required())                                                               \
                GTEST_FAIL() << "ffmpeg could not make " << what << ", and VANTREL_REQUIRE_MEDIA_TOOLS=1";             \
            GTEST_SKIP() << "ffmpeg could not make " << what;                                                          \
        }                                                                                                              \
    } while (false)
