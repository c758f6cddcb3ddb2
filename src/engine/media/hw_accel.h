#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/graphics_adapters.h"

// The hardware-decode choice: for a source codec and size class, the ffmpeg input arguments of the first GPU
// decoder that decodes one frame of the real file, or none (software decoding). The answer is kept in the
// runtime's HwDecodeCache per codec and size class.
namespace vantrel::media {

inline constexpr std::string_view HW_ACCEL_TARGET = "vantrel_lib::engine::hw_accel";
// A test decode still running after this long is killed and counts as failed.
inline constexpr std::chrono::milliseconds HW_DECODE_TEST_TIMEOUT { 20'000 };

// "<codec>:normal" when width and height are both at most 4096, else "<codec>:8k"; the codec trimmed and
// ASCII-lowered.
std::string hw_decode_cache_key(std::string_view codec, std::uint32_t width, std::uint32_t height);

// The candidate argument lists in trial order: CUDA ("-hwaccel cuda -c:v <base>_cuvid", plus "-surfaces 12" for
// the 8k class), then Quick Sync ("-hwaccel qsv -c:v <base>_qsv"), for codecs with a decoder base (h264, hevc or
// h265, vp9, av1, vc1, mpeg2video). Windows adds "-hwaccel d3d11va" for every codec; Direct3D 11 does not exist on
// Linux, so here a codec without a decoder base has no candidate and decodes in software.
std::vector<std::vector<std::string>> hw_decode_candidates(
    std::string_view codec, std::uint32_t width, std::uint32_t height);

// A mutex-guarded map from cache key to the chosen arguments; an empty list is a stored software choice. The
// lock is held only for a lookup or a store, never while ffmpeg runs.
class HwDecodeCache {
public:
    std::optional<std::vector<std::string>> find(const std::string& key) const;
    void store(const std::string& key, std::vector<std::string> args);

private:
    mutable std::mutex m_mutex;
    std::map<std::string, std::vector<std::string>> m_entries;
};

// The arguments to put right after the log-level arguments of a decode command (before seek and input), or an
// empty list. Never fails: a candidate that fails to start, fails or hangs loses to the next. On the first call
// for a key, the candidates whose vendor's runtime is present (`runtimes`, detected when unset) are tried side
// by side, one short ffmpeg run each, and the first working one in order wins.
std::vector<std::string> select_hw_decode(HwDecodeCache& cache, const std::filesystem::path& ffmpeg,
    const std::filesystem::path& input, std::string_view codec, std::uint32_t width, std::uint32_t height,
    std::chrono::milliseconds test_timeout = HW_DECODE_TEST_TIMEOUT,
    std::optional<platform::HwVideoRuntimes> runtimes = std::nullopt);

} // namespace vantrel::media
