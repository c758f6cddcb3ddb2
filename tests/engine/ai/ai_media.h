#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "support/fake_tool.h"
#include "support/media_fixtures.h"
#include "support/media_tools.h"
#include "support/temp_home.h"

// Small clips for the AI segment and pipeline tests.
namespace vantrel::test {

// A testsrc2 clip of the given size, rate and length, with a sine tone unless `audio` is empty ("" for none,
// else the audio codec: "aac", "pcm_s16le").
inline std::filesystem::path make_clip(const std::filesystem::path& path, int width, int height,
    const std::string& rate, double seconds, const std::string& audio = "aac", const std::string& pix_fmt = "yuv420p")
{
    std::filesystem::create_directories(path.parent_path());
    std::vector<std::string> args { "-f", "lavfi", "-i",
        "testsrc2=size=" + std::to_string(width) + "x" + std::to_string(height) + ":rate=" + rate };
    if (!audio.empty())
        args.insert(args.end(), { "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100" });
    args.insert(args.end(), { "-t", std::to_string(seconds), "-c:v", "libx264", "-pix_fmt", pix_fmt });
    if (!audio.empty())
        args.insert(args.end(), { "-c:a", audio });
    return make_media(path, args) ? path : std::filesystem::path {};
}

// One field of the first stream of a kind ("v:0", "a:0"), e.g. "width,height" as "32,18"; "" when none.
inline std::string stream_entries(
    const std::filesystem::path& file, const std::string& stream, const std::string& entries)
{
    auto text = run_ffprobe({ "-v", "error", "-select_streams", stream, "-show_entries", "stream=" + entries, "-of",
        "csv=p=0", file.string() });
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return text;
}
inline std::string video_size(const std::filesystem::path& file)
{
    return stream_entries(file, "v:0", "width,height");
}
inline std::string audio_codec(const std::filesystem::path& file)
{
    return stream_entries(file, "a:0", "codec_name");
}

} // namespace vantrel::test
