#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/graphics_adapters.h"

// The once-per-runtime probe of ffmpeg's hardware encoders (NVENC, Quick Sync, AMF), and the per-vendor switches
// that turn one off for the rest of the session after it failed in a real job. Logs with the encoder's module path.
namespace vantrel::media {

inline constexpr std::string_view ENCODER_TARGET = "vantrel_lib::engine::encoder";
// A one-frame test still running after this long is killed and counts as failed, so a hung driver cannot
// block every job behind the probe.
inline constexpr std::chrono::milliseconds HW_ENCODER_TEST_TIMEOUT { 20'000 };

// What the probe found usable. At most one H.264 and at most one HEVC field is true.
struct HwEncoderSupport {
    bool h264_nvenc { false };
    bool h264_qsv { false };
    bool h264_amf { false };
    bool hevc_nvenc { false };
    bool hevc_qsv { false };
    bool hevc_amf { false };
    bool vp9_qsv { false };
    bool mpeg2_qsv { false };

    bool operator==(const HwEncoderSupport&) const = default;
};

// Runs "ffmpeg -encoders", then, side by side, the one-frame test of each listed candidate whose vendor's
// runtime is present (at most eight); within a family the first working one in order wins. Without any
// vendor's runtime nothing runs. Not cached:
// HwEncoderProbe is the once-per-runtime entry.
HwEncoderSupport probe_hw_encoders(const std::filesystem::path& ffmpeg,
    std::chrono::milliseconds test_timeout = HW_ENCODER_TEST_TIMEOUT,
    const platform::HwVideoRuntimes& runtimes = platform::hw_video_runtimes());
// True when the one-frame test of `encoder` exits with code 0 within the time limit; logs the failure.
bool test_hw_encoder(const std::filesystem::path& ffmpeg, std::string_view encoder,
    std::chrono::milliseconds timeout = HW_ENCODER_TEST_TIMEOUT);
// The failure line of the one-frame test of `encoder`, none when it works.
std::optional<std::string> hw_encoder_failure(
    const std::filesystem::path& ffmpeg, std::string_view encoder, std::chrono::milliseconds timeout);
// False when `codec_name` (an encoder or decoder such as h264_nvenc, hevc_cuvid, h264_qsv) belongs to a vendor
// whose runtime is absent; true for names of no known vendor.
bool hw_runtime_present(std::string_view codec_name, const platform::HwVideoRuntimes&);
// The names whose field is true, in the fixed order h264_nvenc, hevc_nvenc, h264_qsv, hevc_qsv, h264_amf,
// hevc_amf, vp9_qsv (mpeg2_qsv is never listed).
std::vector<std::string> hw_encoder_names(const HwEncoderSupport&);

// A one-time cell around probe_hw_encoders: the first caller probes with its ffmpeg, concurrent callers wait for
// it, every later call (with any path) returns the stored record at once.
class HwEncoderProbe {
public:
    // `runtimes`: what the machine offers, detected at the probe when unset.
    explicit HwEncoderProbe(std::chrono::milliseconds test_timeout = HW_ENCODER_TEST_TIMEOUT,
        std::optional<platform::HwVideoRuntimes> runtimes = std::nullopt)
        : m_test_timeout(test_timeout)
        , m_runtimes(runtimes)
    {
    }
    const HwEncoderSupport& support(const std::filesystem::path& ffmpeg);

private:
    std::once_flag m_once;
    HwEncoderSupport m_support;
    std::chrono::milliseconds m_test_timeout;
    std::optional<platform::HwVideoRuntimes> m_runtimes;
};

// Per-vendor switches, false at start and only ever set.
class HwEncoderSessionFlags {
public:
    // Switches off the vendor whose name `encoder` contains (nvenc, qsv, amf); logs the Warn line only on the
    // change from on to off. A software encoder's name does nothing.
    void disable_for_session(std::string_view encoder);
    // True when the vendor of `encoder` has been switched off.
    bool is_disabled(std::string_view encoder) const;
    bool nvenc_disabled() const { return m_nvenc.load(); }
    bool qsv_disabled() const { return m_qsv.load(); }
    bool amf_disabled() const { return m_amf.load(); }

private:
    std::atomic<bool> m_nvenc { false };
    std::atomic<bool> m_qsv { false };
    std::atomic<bool> m_amf { false };
};

} // namespace vantrel::media
