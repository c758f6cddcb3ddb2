/*
 * Picks ffmpeg's decoding arguments by trying them on the real file. select_hw_decode looks in the
 * cache first; on a miss it builds the candidates for the codec, drops those whose vendor runtime
 * is absent, runs the rest in parallel and stores the winner. The cache is the only shared state
 * and has its own lock, which is free while the tests run. An empty argument list stands for
 * software decoding throughout.
 */
#include "engine/media/hw_accel.h"

#include <algorithm>
#include <array>
#include <future>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/log.h"
#include "core/text.h"
#include "engine/media/hw_encoder_probe.h"
#include "engine/media/tool_locator.h"
#include "platform/child_process.h"

namespace vantrel::media {

namespace {

constexpr std::uint32_t NORMAL_SIZE_LIMIT = 4096;

struct DecoderBase {
    std::string_view codec;
    std::string_view base;
};

// h265 shares the hevc decoders, but the cache key keeps the codec's own name, so the two are
// tested and stored separately.
constexpr std::array DECODER_BASES = {
    DecoderBase { "h264", "h264" },
    DecoderBase { "hevc", "hevc" },
    DecoderBase { "h265", "hevc" },
    DecoderBase { "vp9", "vp9" },
    DecoderBase { "av1", "av1" },
    DecoderBase { "vc1", "vc1" },
    DecoderBase { "mpeg2video", "mpeg2" },
};

// One side over the limit is enough: 4096 × 2160 is normal, 4097 × 100 is 8k.
bool is_8k(std::uint32_t width, std::uint32_t height)
{
    return width > NORMAL_SIZE_LIMIT || height > NORMAL_SIZE_LIMIT;
}

std::string normalized_codec(std::string_view codec)
{
    return text::ascii_lower(text::trim_ascii(codec));
}

// Whether a one-frame decode of `input` with the candidate's arguments works within the time limit.
bool decodes(const std::filesystem::path& ffmpeg, const std::filesystem::path& input,
    const std::vector<std::string>& candidate, std::chrono::milliseconds timeout)
{
    std::vector<std::string> args { "-hide_banner", "-loglevel", "error" };
    // These go before -i because ffmpeg applies options to the next file named; after it, -c:v
    // would choose an encoder for the output.
    args.insert(args.end(), candidate.begin(), candidate.end());
    for (std::string arg : { std::string("-i"), ffmpeg_file_arg(input), std::string("-map"), std::string("0:v:0"),
             std::string("-frames:v"), std::string("1"), std::string("-f"), std::string("null"), std::string("-") })
        args.push_back(std::move(arg));
    auto run = platform::run_to_completion(ffmpeg, args,
        { .stdout_mode = platform::Stdio::Null, .stderr_mode = platform::Stdio::Null, .timeout = timeout });
    return run && !run->timed_out && run->status.success();
}

} // namespace

std::string hw_decode_cache_key(std::string_view codec, std::uint32_t width, std::uint32_t height)
{
    return fmt::format("{}:{}", normalized_codec(codec), is_8k(width, height) ? "8k" : "normal");
}

std::vector<std::vector<std::string>> hw_decode_candidates(
    std::string_view codec, std::uint32_t width, std::uint32_t height)
{
    auto name = normalized_codec(codec);
    std::vector<std::vector<std::string>> candidates;
    for (const auto& entry : DECODER_BASES) {
        if (entry.codec != name)
            continue;
        std::string base(entry.base);
        std::vector<std::string> cuda { "-hwaccel", "cuda", "-c:v", base + "_cuvid" };
        if (is_8k(width, height)) {
            cuda.push_back("-surfaces");
            cuda.push_back("12");
        }
        candidates.push_back(std::move(cuda));
        candidates.push_back({ "-hwaccel", "qsv", "-c:v", base + "_qsv" });
        break;
    }
    return candidates;
}

// No value means the key was never stored, which differs from a stored empty list. The caller gets
// its own copy, usable after the lock is released.
std::optional<std::vector<std::string>> HwDecodeCache::find(const std::string& key) const
{
    std::lock_guard lock(m_mutex);
    auto found = m_entries.find(key);
    if (found == m_entries.end())
        return std::nullopt;
    return found->second;
}

void HwDecodeCache::store(const std::string& key, std::vector<std::string> args)
{
    std::lock_guard lock(m_mutex);
    m_entries[key] = std::move(args);
}

std::vector<std::string> select_hw_decode(HwDecodeCache& cache, const std::filesystem::path& ffmpeg,
    const std::filesystem::path& input, std::string_view codec, std::uint32_t width, std::uint32_t height,
    std::chrono::milliseconds test_timeout, std::optional<platform::HwVideoRuntimes> runtimes)
{
    if (text::trim_ascii(codec).empty())
        return {};
    auto name = normalized_codec(codec);
    auto key = hw_decode_cache_key(codec, width, height);
    // This tests the optional, not the list, so a stored empty list also returns here and the
    // failed candidates are not run again.
    if (auto cached = cache.find(key))
        return *cached;

    if (!runtimes)
        runtimes = platform::hw_video_runtimes();
    auto candidates = hw_decode_candidates(codec, width, height);
    // Reads the decoder name after -c:v, such as hevc_cuvid, for the vendor check. This must
    // finish before the runs start, because they hold references into candidates.
    std::erase_if(candidates, [&](const auto& candidate) {
        auto decoder = std::find(candidate.begin(), candidate.end(), "-c:v");
        return decoder == candidate.end() || decoder + 1 == candidate.end()
            || !hw_runtime_present(*(decoder + 1), *runtimes);
    });
    std::vector<std::future<bool>> runs;
    for (const auto& candidate : candidates)
        runs.push_back(std::async(std::launch::async, [&] { return decodes(ffmpeg, input, candidate, test_timeout); }));
    std::vector<std::string> chosen;
    // get() comes first in the condition so that every run is waited for, even once a winner is
    // known. Index order, not finishing order, decides the winner.
    for (std::size_t i = 0; i < runs.size(); ++i)
        if (runs[i].get() && chosen.empty())
            chosen = candidates[i];
    if (chosen.empty())
        log::info(HW_ACCEL_TARGET, "[HW Decode] {} uses software decoding", name);
    else
        log::info(HW_ACCEL_TARGET, "[HW Decode] {} selected: {}", name, fmt::join(chosen, " "));
    // The input file is not part of the key, so this answer also serves later files of the same
    // codec and size class.
    cache.store(key, chosen);
    return chosen;
}

} // namespace vantrel::media
