/*
 * Makes media inputs by running ffmpeg as a child process, and reads from the environment whether
 * a missing input should count as a failure.
 */
#include "support/media_fixtures.h"

#include <cstdlib>
#include <string_view>

#include "platform/child_process.h"

namespace vantrel::test {

bool make_media(const std::filesystem::path& output, const std::vector<std::string>& args)
{
    std::vector<std::string> full { "-hide_banner", "-loglevel", "error", "-y" };
    full.insert(full.end(), args.begin(), args.end());
    // The output goes last, so the options before it apply to it. An absolute path cannot be
    // mistaken for an option.
    full.push_back(std::filesystem::absolute(output).native());
    auto run = platform::run_to_completion("ffmpeg", full);
    // False both when ffmpeg did not start and when it failed.
    return run && run->status.success();
}

std::filesystem::path make_h264_aac_mp4(const std::filesystem::path& folder, const std::string& name)
{
    auto path = folder / name;
    bool made = make_media(path,
        { "-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=2", "-f", "lavfi", "-i",
            "sine=frequency=440:sample_rate=48000:duration=2", "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac",
            "-b:a", "128k", "-shortest" });
    return made ? path : std::filesystem::path();
}

bool media_tools_required()
{
    // Only the exact value "1" counts; unset or "true" means not required.
    const char* required = std::getenv("VANTREL_REQUIRE_MEDIA_TOOLS");
    return required != nullptr && std::string_view(required) == "1";
}

} // namespace vantrel::test
