/*
 * Finds out which hardware encoders work by encoding one frame with each, and remembers vendors
 * switched off later. probe_hw_encoders asks ffmpeg for its encoder list, test_candidates runs the
 * tests in parallel, and only then are winners picked and logged, on the calling thread and in
 * table order. HwEncoderProbe keeps the result of one such probe, while HwEncoderSessionFlags is
 * separate state that the probe neither reads nor changes. Vendors are recognised throughout by a
 * tag inside the codec name.
 */
#include "engine/media/hw_encoder_probe.h"

#include <array>
#include <fmt/format.h>
#include <future>
#include <map>
#include <optional>

#include "core/log.h"
#include "core/text.h"
#include "platform/child_process.h"

namespace vantrel::media {

namespace {

using Field = bool HwEncoderSupport::*;

// What each vendor's encoders and decoders need from the system.
struct HwVendor {
    std::string_view tag; // in the codec's name
    bool platform::HwVideoRuntimes::*runtime;
};
// The first tag found in a name decides: h264_nvenc and h264_cuvid both depend on the CUDA driver,
// while qsv and amf names depend on a render node.
constexpr std::array HW_VENDORS = {
    HwVendor { "nvenc", &platform::HwVideoRuntimes::cuda_driver },
    HwVendor { "cuvid", &platform::HwVideoRuntimes::cuda_driver },
    HwVendor { "qsv", &platform::HwVideoRuntimes::render_node },
    HwVendor { "amf", &platform::HwVideoRuntimes::render_node },
};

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
// The vendors share one success line, so that line does not tell which HEVC encoder won.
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
// Kept apart from the candidate tables because the order differs: there by family, here mostly by
// vendor. hw_encoder_names reports a field only if it has an entry here.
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

// Each candidate's failure line, or none for one that works; a candidate not tested (not listed, or its
// vendor's runtime absent) has no entry.
using Outcomes = std::map<std::string_view, std::optional<std::string>>;

// The candidates ffmpeg lists whose vendor can run here, tested side by side.
Outcomes test_candidates(std::string_view listing, const std::filesystem::path& ffmpeg,
    std::chrono::milliseconds timeout, const platform::HwVideoRuntimes& runtimes)
{
    // These views point into the constant candidate tables, not into the listing, so the keys of
    // the returned map stay valid after the listing text is gone.
    std::vector<std::string_view> names;
    auto consider = [&](const auto& candidates) {
        for (const auto& candidate : candidates)
            if (contains(listing, candidate.name) && hw_runtime_present(candidate.name, runtimes))
                names.push_back(candidate.name);
    };
    consider(H264_CANDIDATES);
    consider(HEVC_CANDIDATES);
    consider(SINGLE_CANDIDATES);
    std::vector<std::future<std::optional<std::string>>> runs;
    // name is copied because the loop variable ends with each pass; ffmpeg and timeout can be
    // captured by reference because the results are collected before this function returns.
    for (auto name : names)
        runs.push_back(std::async(std::launch::async, [&, name] { return hw_encoder_failure(ffmpeg, name, timeout); }));
    Outcomes outcomes;
    // Waits for the tests in list order; as they run in parallel, the total wait follows the
    // slowest one, not the sum.
    for (std::size_t i = 0; i < names.size(); ++i)
        outcomes[names[i]] = runs[i].get();
    return outcomes;
}

// The family's first working candidate wins; the failures before it are logged as a run in order would have.
template<std::size_t N>
bool pick_family(const std::array<Candidate, N>& family, const Outcomes& outcomes, HwEncoderSupport& support)
{
    // If NVENC failed while Quick Sync and AMF passed, the NVENC failure is logged, the Quick Sync
    // field is set and the loop ends. AMF's result goes unused, which keeps it to one true field
    // per family.
    for (const auto& candidate : family) {
        auto tested = outcomes.find(candidate.name);
        if (tested == outcomes.end())
            continue;
        // A value here is a failure text; an empty optional means the encoder worked.
        if (tested->second) {
            log::warn(ENCODER_TARGET, "{}", *tested->second);
            continue;
        }
        support.*candidate.field = true;
        log::info(ENCODER_TARGET, "{}", candidate.success_line);
        return true;
    }
    return false;
}

} // namespace

bool hw_runtime_present(std::string_view codec_name, const platform::HwVideoRuntimes& runtimes)
{
    for (const auto& vendor : HW_VENDORS)
        if (contains(codec_name, vendor.tag))
            return runtimes.*vendor.runtime;
    return true;
}

// Encodes one generated black frame and discards the output, so the test needs no input file. Mind
// the inverted sense of the result: a value is bad news, nullopt is success.
std::optional<std::string> hw_encoder_failure(
    const std::filesystem::path& ffmpeg, std::string_view encoder, std::chrono::milliseconds timeout)
{
    std::vector<std::string> args { "-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
        "color=c=black:s=256x256:d=0.04", "-frames:v", "1", "-c:v", std::string(encoder) };
    // -gpu is an option of the NVENC encoders, hence the name check; 0 selects the first GPU.
    if (contains(encoder, "nvenc")) {
        args.push_back("-gpu");
        args.push_back("0");
    }
    for (const char* arg : { "-f", "null", "-" })
        args.push_back(arg);
    // stderr is captured because, at log level error, it carries the reason quoted in the failure
    // line.
    auto run = platform::run_to_completion(ffmpeg, args,
        { .stdout_mode = platform::Stdio::Null, .stderr_mode = platform::Stdio::Pipe, .timeout = timeout });
    if (!run)
        return fmt::format("[Encoder] {} probe error: {}", encoder, run.error().message());
    // Checked before the exit status so that a killed run is reported as a timeout. The cast drops
    // fractions: 1500 ms is shown as 1 s.
    if (run->timed_out)
        return fmt::format("[Encoder] {} probe failed \u2014 will not use this session: timed out after {} s", encoder,
            std::chrono::duration_cast<std::chrono::seconds>(timeout).count());
    if (run->status.success())
        return std::nullopt;
    // The bytes come from another process and may not be valid UTF-8, so they are converted before
    // being put into a log line.
    return fmt::format("[Encoder] {} probe failed \u2014 will not use this session: {}", encoder,
        text::trim_ascii(text::to_valid_utf8(run->stderr_bytes)));
}

bool test_hw_encoder(const std::filesystem::path& ffmpeg, std::string_view encoder, std::chrono::milliseconds timeout)
{
    auto failure = hw_encoder_failure(ffmpeg, encoder, timeout);
    if (failure)
        log::warn(ENCODER_TARGET, "{}", *failure);
    return !failure;
}

HwEncoderSupport probe_hw_encoders(const std::filesystem::path& ffmpeg, std::chrono::milliseconds test_timeout,
    const platform::HwVideoRuntimes& runtimes)
{
    HwEncoderSupport support;
    if (!runtimes.cuda_driver && !runtimes.render_node) {
        // No vendor can run here: not even the listing is needed.
        log::info(ENCODER_TARGET, "[Encoder] No usable HW encoder, using CPU (libx264)");
        return support;
    }
    static const std::vector<std::string> listing_args { "-encoders" };
    auto listing = platform::run_to_completion(ffmpeg, listing_args,
        { .stdout_mode = platform::Stdio::Pipe, .stderr_mode = platform::Stdio::Null, .timeout = test_timeout });
    if (!listing)
        return support; // ffmpeg cannot be started: all false, silently
    auto outcomes = test_candidates(text::to_valid_utf8(listing->stdout_bytes), ffmpeg, test_timeout, runtimes);

    // Only the H.264 result decides on the closing software line; a working HEVC encoder does not
    // hold it back.
    bool h264_found = pick_family(H264_CANDIDATES, outcomes, support);
    pick_family(HEVC_CANDIDATES, outcomes, support);
    for (const auto& candidate : SINGLE_CANDIDATES) {
        auto tested = outcomes.find(candidate.name);
        if (tested == outcomes.end())
            continue;
        if (tested->second)
            log::warn(ENCODER_TARGET, "{}", *tested->second);
        // These do not compete as a family does: vp9_qsv and mpeg2_qsv can both end up true.
        support.*candidate.field = !tested->second;
    }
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
    // call_once also synchronises the threads: m_support is written only inside it, so the
    // returned reference can be read without a lock for as long as this object lives. If the probe
    // throws, the flag stays unset and the next caller probes again.
    std::call_once(m_once, [&] {
        m_support = probe_hw_encoders(ffmpeg, m_test_timeout, m_runtimes.value_or(platform::hw_video_runtimes()));
    });
    return m_support;
}

void HwEncoderSessionFlags::disable_for_session(std::string_view encoder)
{
    struct Vendor {
        std::string_view marker;
        // A reference to the member, so the exchange below changes the object's own switch and not
        // a copy.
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
        // exchange sets the switch and returns the old value in one atomic step, so when several
        // jobs fail at once exactly one of them logs.
        if (!vendor.flag.exchange(true))
            log::warn(ENCODER_TARGET, "{}", vendor.disabled_line);
        return;
    }
}

// Checks the same markers in the same order as disable_for_session. A new vendor has to be added
// in both places, or switching it off would not show here.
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
