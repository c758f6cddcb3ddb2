/*
 * Runs ffmpeg and ffprobe for tests, splits FLV data into its audio or video packets and measures
 * how closely two pictures match. Tool problems are recorded as test failures and yield an empty
 * string, so the calling test keeps running.
 */
#include "support/media_tools.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "platform/child_process.h"

namespace vantrel::test {

namespace {

std::string run_tool(const char* tool, const std::vector<std::string>& args)
{
    std::vector<std::string> full = { "-hide_banner", "-loglevel", "error" };
    full.insert(full.end(), args.begin(), args.end());
    auto output = platform::run_to_completion(tool, full);
    if (!output) {
        ADD_FAILURE() << tool << " did not start: " << output.error().to_string();
        return {};
    }
    if (!output->status.success()) {
        ADD_FAILURE() << tool << " failed (" << output->status.to_string() << "): " << output->stderr_bytes;
        return {};
    }
    return std::move(output->stdout_bytes);
}

// Reads three bytes, highest first: 01 02 03 gives 0x010203. The caller must make sure that at + 2
// is in range.
std::uint32_t be24(std::span<const std::uint8_t> bytes, std::size_t at)
{
    return (std::uint32_t(bytes[at]) << 16) | (std::uint32_t(bytes[at + 1]) << 8) | bytes[at + 2];
}

} // namespace

std::string run_ffmpeg(const std::vector<std::string>& args)
{
    return run_tool("ffmpeg", args);
}

std::string run_ffprobe(const std::vector<std::string>& args)
{
    return run_tool("ffprobe", args);
}

std::string run_ffmpeg_banner(const std::filesystem::path& file)
{
    const std::vector<std::string> args { "-i", file.native(), "-hide_banner" };
    auto output = platform::run_to_completion("ffmpeg", args, { .stdout_mode = platform::Stdio::Null });
    if (!output) {
        ADD_FAILURE() << "ffmpeg did not start: " << output.error().to_string();
        return {};
    }
    // The exit status is not checked, since ffmpeg fails without an output file even when it has
    // described the input.
    return std::move(output->stderr_bytes);
}

namespace {

constexpr std::uint8_t FLV_AUDIO_TAG = 8;
constexpr std::uint8_t FLV_VIDEO_TAG = 9;

std::vector<FlvPacket> flv_packets(std::span<const std::uint8_t> flv, std::uint8_t tag_type)
{
    std::vector<FlvPacket> packets;
    // 13 bytes are the 9-byte FLV header and the 4-byte size field before the first tag.
    if (flv.size() < 13)
        return packets;
    // Bytes 5 to 8 hold the header's own length; the usual 9 puts the first tag at 13.
    std::size_t at = (std::size_t(flv[5]) << 24 | std::size_t(flv[6]) << 16 | std::size_t(flv[7]) << 8 | flv[8]) + 4;
    while (at + 11 <= flv.size()) {
        const std::uint8_t type = flv[at];
        const std::size_t size = be24(flv, at + 1);
        // A tag cut off by the end of the data ends the walk; the packets before it are kept.
        if (at + 11 + size > flv.size())
            break;
        const auto body = flv.subspan(at + 11, size);
        if (type == tag_type && !body.empty())
            packets.push_back({ body[0], std::vector<std::uint8_t>(body.begin() + 1, body.end()) });
        // Steps over the 11-byte tag header, the body and the 4-byte size after it: a 100-byte
        // body at 13 leads to 128.
        at += 11 + size + 4;
    }
    return packets;
}

} // namespace

std::vector<FlvPacket> flv_video_packets(std::span<const std::uint8_t> flv)
{
    return flv_packets(flv, FLV_VIDEO_TAG);
}

std::vector<FlvPacket> flv_audio_packets(std::span<const std::uint8_t> flv)
{
    return flv_packets(flv, FLV_AUDIO_TAG);
}

double rgb_psnr(std::span<const std::uint8_t> rgba, std::span<const std::uint8_t> reference)
{
    // Pictures of different sizes, or empty ones, score 0, the same as a very bad match.
    if (rgba.size() != reference.size() || rgba.empty())
        return 0;
    double squared = 0;
    std::size_t count = 0;
    for (std::size_t i = 0; i < rgba.size(); i += 4) {
        // The fourth byte of each pixel, alpha, is left out.
        for (std::size_t c = 0; c < 3; ++c) {
            const double d = double(rgba[i + c]) - double(reference[i + c]);
            squared += d * d;
            ++count;
        }
    }
    // Equal pictures would otherwise divide by zero below.
    if (squared == 0)
        return std::numeric_limits<double>::infinity();
    // A difference of 1 in each channel gives a mean square of 1 and so about 48.1 dB.
    return 10 * std::log10(255.0 * 255.0 / (squared / double(count)));
}

std::vector<std::uint8_t> to_bytes(const std::string& text)
{
    return { text.begin(), text.end() };
}

} // namespace vantrel::test
