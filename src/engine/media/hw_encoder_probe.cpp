#include "engine/media/hw_encoder_probe.h"

#include <array>
#include <fmt/format.h>

#include "core/log.h"
#include "core/text.h"
#include "platform/child_process.h"

namespace vantrel::media {

namespace {

using Field = bool HwEncoderSupport::*;

struct Candidate {
    std::string_view name;
    Field field;
    std::string_view success_line; // empty: no line
};

// First success wins within each family.
constexpr std::array H264_CANDIDATES = {
    Candidate { "h264_nvenc", &HwEncoderSupport::h264_nvenc,
        "[Encoder] NVENC (h264_nvenc) probed OK \u2014 using GPU acceleration" },
    Candidate {
        "h264_qsv", &HwEncoderSupport::h264_qsv, "[Encoder] QSV (h264_qsv) probed OK \u2014 using GPU acceleration" },
    Candidate {
        "h264_amf", &HwEncoderSupport::h264_amf, "[Encoder] AMF (h264_amf) probed OK - using GPU acceleration" },
};
constexpr std::string_view HEVC_LINE = "[Encoder] HEVC hardware encoding is available for 8K MP4 output";
constexpr std::array HEVC_CANDIDATES = {
    Candidate { "hevc_nvenc", &HwEncoderSupport::hevc_nvenc, HEVC_LINE },
    Candidate { "hevc_qsv", &HwEncoderSupport::hevc_qsv, HEVC_LINE },
    Candidate { "hevc_amf", &HwEncoderSupport::hevc_amf, HEVC_LINE },
};
// Each tested on its own, without a log line.
constexpr std::array SINGLE_CANDIDATES = {
    Candidate { "vp9_qsv", &HwEncoderSupport::vp9_qsv, {} },
    Candidate { "mpeg2_qsv", &HwEncoderSupport::mpeg2_qsv, {} },
};

struct ListedName {
    std::string_view name;
    Field field;
};
constexpr std::array LISTED_ORDER = {
    ListedName { "h264_nvenc", &HwEncoderSupport::h264_nvenc },
    ListedName { "hevc_nvenc", &HwEncoderSupport::hevc_nvenc },
    ListedName { "h264_qsv", &HwEncoderSupport::h264_qsv },
    ListedName { "hevc_qsv", &HwEncoderSupport::hevc_qsv },
    ListedName { "h264_amf", &HwEncoderSupport::h264_amf },
    ListedName { "hevc_amf", &HwEncoderSupport::hevc_amf },
    ListedName { "vp9_qsv", &HwEncoderSupport::vp9_qsv },
};

bool contains(std::string_view text, std::string_view part)
{
    return text.find(part) != std::string_view::npos;
}

// Runs the family's listed candidates in order until one works; returns whether one did.
template<std::size_t N>
bool probe_family(const std::array<Candidate, N>& family, std::string_view listing, const std::filesystem::path& ffmpeg,
    std::chrono::milliseconds timeout, HwEncoderSupport& support)
{
    for (const auto& candidate : family) {
        if (!contains(listing, candidate.name) || !test_hw_encoder(ffmpeg, candidate.name, timeout))
            continue;
        support.*candidate.field = true;
        log::info(ENCODER_TARGET, "{}", candidate.success_line);
        return true;
    }
    return false;
}

} // namespace

bool test_hw_encoder(const std::filesystem::path& ffmpeg, std::string_view encoder, std::chrono::milliseconds timeout)
{
    std::vector<std::string> args { "-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
        "color=c=black:s=256x256:d=0.04", "-frames:v", "1", "-c:v", std::string(encoder) };
    if (contains(encoder, "nvenc")) {
        args.push_back("-gpu");
        args.push_back("0");
    }
    for (const char* arg : { "-f", "null", "-" })
        args.push_back(arg);
    auto run = platform::run_to_completion(ffmpeg, args,
        { .stdout_mode = platform::Stdio::Null, .stderr_mode = platform::Stdio::Pipe, .timeout = timeout });
    if (!run) {
        log::warn(ENCODER_TARGET, "[Encoder] {} probe error: {}", encoder, run.error().message());
        return false;
    }
    if (run->timed_out) {
        log::warn(ENCODER_TARGET, "[Encoder] {} probe failed \u2014 will not use this session: timed out after {} s",
            encoder, std::chrono::duration_cast<std::chrono::seconds>(timeout).count());
        return false;
    }
    if (run->status.success())
        return true;
    log::warn(ENCODER_TARGET, "[Encoder] {} probe failed \u2014 will not use this session: {}", encoder,
        text::trim_ascii(text::to_valid_utf8(run->stderr_bytes)));
    return false;
}

HwEncoderSupport probe_hw_encoders(const std::filesystem::path& ffmpeg, std::chrono::milliseconds test_timeout)
{
    HwEncoderSupport support;
    static const std::vector<std::string> listing_args { "-encoders" };
    auto listing = platform::run_to_completion(ffmpeg, listing_args,
        { .stdout_mode = platform::Stdio::Pipe, .stderr_mode = platform::Stdio::Null, .timeout = test_timeout });
    if (!listing)
        return support; // ffmpeg cannot be started: all false, silently
    auto text = text::to_valid_utf8(listing->stdout_bytes);

    bool h264_found = probe_family(H264_CANDIDATES, text, ffmpeg, test_timeout, support);
    probe_family(HEVC_CANDIDATES, text, ffmpeg, test_timeout, support);
    for (const auto& candidate : SINGLE_CANDIDATES)
        if (contains(text, candidate.name))
            support.*candidate.field = test_hw_encoder(ffmpeg, candidate.name, test_timeout);
    if (!h264_found)
        log::info(ENCODER_TARGET, "[Encoder] No usable HW encoder, using CPU (libx264)");
    return support;
}

std::vector<std::string> hw_encoder_names(const HwEncoderSupport& support)
{
    std::vector<std::string> names;
    for (const auto& listed : LISTED_ORDER)
        if (support.*listed.field)
            names.emplace_back(listed.name);
    return names;
}

const HwEncoderSupport& HwEncoderProbe::support(const std::filesystem::path& ffmpeg)
{
    std::call_once(m_once, [&] { m_support = probe_hw_encoders(ffmpeg, m_test_timeout); });
    return m_support;
}

void HwEncoderSessionFlags::disable_for_session(std::string_view encoder)
{
    struct Vendor {
        std::string_view marker;
        std::atomic<bool>& flag;
        std::string_view disabled_line;
    };
    const Vendor vendors[] = {
        { "nvenc", m_nvenc, "[Encoder] Disabling NVENC for this session; falling back to software" },
        { "qsv", m_qsv, "[Encoder] Disabling QSV for this session; falling back to software" },
        { "amf", m_amf, "[Encoder] Disabling AMF for this session; falling back to software" },
    };
    for (const auto& vendor : vendors) {
        if (!contains(encoder, vendor.marker))
            continue;
        if (!vendor.flag.exchange(true))
            log::warn(ENCODER_TARGET, "{}", vendor.disabled_line);
        return;
    }
}

bool HwEncoderSessionFlags::is_disabled(std::string_view encoder) const
{
    if (contains(encoder, "nvenc"))
        return m_nvenc.load();
    if (contains(encoder, "qsv"))
        return m_qsv.load();
    if (contains(encoder, "amf"))
        return m_amf.load();
    return false;
}

} // namespace vantrel::media
