/*
 * Turns the payloads of a SWF video stream into RGBA frames by up to three roads.
 * decode_video_via_ffmpeg bounds the work, then tries ffmpeg on the whole SWF if one is given;
 * when that yields nothing, screen video is decoded payload by payload and the other codecs are
 * wrapped in an FLV for ffmpeg. Both ffmpeg roads run through capture_ffmpeg, which limits time
 * and output, and slice_rgba_frames, which cuts the raw bytes. An empty result means that no frame
 * was decoded; fewer frames than requested still count as success.
 */
#include "engine/media/bulk_video_decode.h"

#include <cmath>
#include <thread>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/log.h"
#include "core/text.h"
#include "engine/media/screen_video.h"
#include "engine/media/temp_file.h"
#include "engine/media/tool_locator.h"
#include "platform/child_process.h"
#include "platform/thread.h"

namespace vantrel::media {

namespace {

// Bounds the warnings of one run; after a bad exit the whole text is logged once more as an error.
constexpr std::size_t STDERR_LINES_LOGGED = 20;
// The first byte of an FLV video tag has the frame type in its high half and the codec id in its
// low half, so a key frame of codec 4 is 0x14.
constexpr std::uint8_t FLV_KEY_FRAME = 0x10;
constexpr std::uint8_t FLV_INTER_FRAME = 0x20;

// ran_to_end without output means that ffmpeg itself gave up, so other arguments may still work.
// When it is false, the start or the wait failed or the time ran out.
struct Capture {
    std::optional<std::string> output;
    bool ran_to_end { false }; // ffmpeg exited by itself (with whatever code)
};

// The span borrows the string's bytes, so the string has to outlive it.
std::span<const std::uint8_t> byte_span(const std::string& bytes)
{
    return { reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size() };
}

// The VP6 bitstream of a payload: VP6-alpha payloads open with a 3-byte offset to their alpha plane.
std::span<const std::uint8_t> vp6_data(std::uint8_t codec, std::span<const std::uint8_t> payload)
{
    // The min keeps subspan within bounds: a payload of 2 bytes gives an empty span.
    return codec == SWF_VIDEO_VP6_ALPHA ? payload.subspan(std::min<std::size_t>(3, payload.size())) : payload;
}

std::string hex_list(std::span<const std::uint8_t> bytes, std::size_t count)
{
    std::vector<std::string> parts;
    for (std::size_t i = 0; i < std::min(count, bytes.size()); ++i)
        parts.push_back(fmt::format("{:02X}", bytes[i]));
    return fmt::format("[{}]", fmt::join(parts, ", "));
}

void log_stderr_lines(std::string_view text)
{
    std::size_t logged = 0;
    while (!text.empty() && logged < STDERR_LINES_LOGGED) {
        const auto end = text.find('\n');
        auto line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        log::warn(VIDEO_DECODER_LOG_TARGET, "[VideoDecoder] ffmpeg: {}", line);
        ++logged;
        // The last line may lack its newline; without this break, npos + 1 would wrap to 0 and the
        // same line would be logged again.
        if (end == std::string_view::npos)
            break;
        text.remove_prefix(end + 1);
    }
}

// Empties both pipes on other threads while this one waits for the exit, and hands the output over
// only when ffmpeg reports success. Whatever happens after the start, the child is reaped and the
// output reader joined before this returns.
Capture capture_ffmpeg(const std::filesystem::path& ffmpeg, const std::vector<std::string>& args,
    std::chrono::milliseconds time_limit, std::uint64_t max_output_bytes)
{
    log::info(VIDEO_DECODER_LOG_TARGET, "[VideoDecoder] Using ffmpeg at: {}", ffmpeg.string());
    platform::SpawnOptions spawn_options;
    spawn_options.stdout_mode = platform::Stdio::Pipe;
    spawn_options.stderr_mode = platform::Stdio::Pipe;
    auto child = platform::ChildProcess::spawn(ffmpeg, args, spawn_options);
    if (!child) {
        log::error(VIDEO_DECODER_LOG_TARGET, "[VideoDecoder] Failed to start ffmpeg: {}", child.error().message());
        return {};
    }

    // Standard output is read to its end, keeping at most max_output_bytes, so neither pipe can stall ffmpeg.
    std::string output;
    // Until the join, output belongs to this thread, so nothing else may touch it before then.
    std::thread stdout_reader([&output, pipe = std::move(*child->take_stdout()), max_output_bytes]() mutable {
        platform::name_current_thread("decode reader");
        std::vector<std::byte> buffer(256 * 1024);
        while (true) {
            auto count = pipe.read(buffer);
            // A read error ends the loop like the end of the stream; the bytes read so far stay.
            if (!count || *count == 0)
                break;
            // Past the limit room is 0, so bytes are still read but dropped. With a limit of 1000
            // and 900 held, a read of 256 appends 100.
            const auto room = max_output_bytes - std::min<std::uint64_t>(max_output_bytes, output.size());
            output.append(reinterpret_cast<const char*>(buffer.data()), std::min<std::uint64_t>(room, *count));
        }
    });
    auto stderr_reader = platform::PipeDrain::start(std::move(*child->take_stderr()));

    Capture capture;
    std::optional<platform::ExitStatus> status;
    auto waited = child->wait_for(time_limit);
    // The result has two layers: the outer one fails when the wait itself fails, the inner one is
    // empty when the time ran out.
    if (!waited) {
        log::error(VIDEO_DECODER_LOG_TARGET, "[VideoDecoder] Error waiting for ffmpeg: {}", waited.error().message());
    } else if (!*waited) {
        log::error(VIDEO_DECODER_LOG_TARGET, "[VideoDecoder] ffmpeg timed out after {} seconds, killing process",
            std::chrono::duration<double>(time_limit).count());
    } else {
        status = **waited;
    }
    // The child has to be ended before the join below, because the reader stops only when the pipe
    // closes or fails, and an ffmpeg that still runs holds it open. The wait then reaps it.
    if (!status) {
        (void)child->kill();
        (void)child->wait();
    }
    stdout_reader.join();
    const std::string error_output = stderr_reader ? stderr_reader->join() : std::string();

    const auto error_text = text::to_valid_utf8(error_output);
    if (!error_text.empty())
        log_stderr_lines(error_text);
    if (!status)
        return capture;
    capture.ran_to_end = true;
    if (status->success()) {
        capture.output = std::move(output);
        return capture;
    }
    log::error(VIDEO_DECODER_LOG_TARGET, "[VideoDecoder] ffmpeg exited with status: {}", status->to_string());
    if (!error_text.empty())
        log::error(VIDEO_DECODER_LOG_TARGET, "[VideoDecoder] ffmpeg stderr: {}", error_text);
    return capture;
}

// Asks for bare RGBA bytes on standard output with no header between frames, the layout
// slice_rgba_frames counts on. The frame cap lets ffmpeg stop by itself.
std::vector<std::string> raw_output_args(const std::string& filter, std::size_t frames)
{
    return { "-vf", filter, "-frames:v", std::to_string(frames), "-f", "rawvideo", "-pix_fmt", "rgba", "-vcodec",
        "rawvideo", "-loglevel", "warning", "pipe:1" };
}

// Road 1: ffmpeg on the SWF copy, the stream chosen by its character id (or as ffmpeg's only video stream).
std::optional<std::vector<RgbaImage>> decode_from_swf(const MediaTools& tools, const VideoStreamInfo& stream,
    const SwfVideoSource& source, ImageSize size, std::size_t frames, std::size_t payload_count,
    const BulkDecodeOptions& options)
{
    auto temp = TempFile::write("", "swf", *source.uncompressed_swf);
    if (!temp) {
        log::error(VIDEO_DECODER_LOG_TARGET, "[VideoDecoder] Failed to write temp SWF: {}", temp.error().message());
        return std::nullopt;
    }
    log::info(VIDEO_DECODER_LOG_TARGET,
        "[VideoDecoder] Decoding {} frames from SWF via ffmpeg (stream id={}, {}x{}, codec={})", payload_count,
        stream.id, stream.width, stream.height, video_codec_name(stream.codec));
    const auto filter = video_filter_chain(stream.codec, size);
    log::info(VIDEO_DECODER_LOG_TARGET, "[VideoDecoder] SWF decode vf='{}' (stream {}x{} → {}x{})", filter,
        stream.width, stream.height, size.width, size.height);
    const std::uint64_t frame_bytes = std::uint64_t(size.width) * size.height * 4;
    // The id comes first because a SWF may hold several streams. 0:v:0 takes the first video
    // stream, which is sure to be the wanted one only when there is just one.
    for (const bool by_id : { true, false }) {
        if (!by_id && source.video_stream_count != 1)
            break;
        std::vector<std::string> args
            = { "-y", "-i", ffmpeg_file_arg(temp->path()), "-map", by_id ? fmt::format("0:i:{}", stream.id) : "0:v:0" };
        const auto tail = raw_output_args(filter, frames);
        args.insert(args.end(), tail.begin(), tail.end());
        // Each try gets the full time limit, so two of them can take almost twice as long.
        auto capture = capture_ffmpeg(tools.ffmpeg, args, options.time_limit, frames * frame_bytes);
        if (capture.output) {
            // Output too short for a single frame falls through to the second try, just as a bad
            // exit does.
            if (auto sliced = slice_rgba_frames(byte_span(*capture.output), size.width, size.height, frames))
                return sliced;
        }
        if (!capture.ran_to_end)
            break; // a run that hit the time limit is not tried again
    }
    return std::nullopt;
}

// Road 2: screen video, payload by payload; one that does not decode is skipped.
std::optional<std::vector<RgbaImage>> decode_screen_video_payloads(const VideoStreamInfo& stream,
    std::span<const std::span<const std::uint8_t>> payloads, const BulkDecodeOptions& options)
{
    std::vector<RgbaImage> frames;
    // One history serves the whole loop, so the payloads have to be passed in stream order.
    ScreenVideoHistory history;
    std::uint64_t held = 0;
    for (const auto payload : payloads) {
        // Skipped payloads leave no gap in the result: if the second of three is empty, the third
        // becomes frame 1. A frame's index is therefore not always its payload's.
        if (payload.empty())
            continue; // a frame without a picture
        auto frame = decode_video_stream(payload, stream, history);
        if (!frame) {
            log::warn(VIDEO_DECODER_LOG_TARGET, "[VideoDecoder] Skipping a frame of stream id={}: {}", stream.id,
                frame.error().message());
            continue;
        }
        // The size is added before the frame is kept, so the kept frames never exceed the limit
        // together. A first frame over the limit leaves nothing to return.
        held += frame->byte_count();
        if (held > options.max_total_bytes) {
            log::warn(VIDEO_DECODER_LOG_TARGET,
                "[VideoDecoder] Stream id={}: decoded frames exceed {} bytes, keeping the first {}", stream.id,
                options.max_total_bytes, frames.size());
            break;
        }
        frames.push_back(std::move(*frame));
    }
    if (frames.empty())
        return std::nullopt;
    return frames;
}

// FLV's VP6 crop adjustment: how far the coded size (whole macroblocks, from a key frame's header) exceeds the
// stream's size, right and bottom, 0 to 15 each.
std::uint8_t vp6_adjustment(const VideoStreamInfo& stream, std::span<const std::uint8_t> vp6)
{
    if (vp6.size() < 6 || (vp6[0] & 0x80) != 0) // inter frames carry no size
        return 0;
    const bool separated_coefficients = vp6[0] & 1;
    const unsigned profile = (vp6[1] >> 1) & 3;
    // With separated coefficients or profile 0, a 2-byte coefficient offset stands before the size
    // and moves it from byte 2 to byte 4.
    const std::size_t at = (separated_coefficients || profile == 0) ? 4 : 2;
    if (vp6.size() < at + 2)
        return 0;
    // The height comes first, and both are counted in macroblocks of 16 pixels.
    const unsigned coded_height = vp6[at] * 16u;
    const unsigned coded_width = vp6[at + 1] * 16u;
    // A difference of 16 or more would not fit its half of the byte, and a coded size below the
    // shown one leaves nothing to crop; both give 0.
    const auto adjust
        = [](unsigned coded, unsigned shown) { return coded >= shown && coded - shown < 16 ? coded - shown : 0u; };
    // The width takes the high half: a 330x240 stream coded as 336x240 gives 0x60.
    return static_cast<std::uint8_t>((adjust(coded_width, stream.width) << 4) | adjust(coded_height, stream.height));
}

bool is_vp6(std::uint8_t codec)
{
    return codec == SWF_VIDEO_VP6 || codec == SWF_VIDEO_VP6_ALPHA;
}

// Road 3: ffmpeg on an FLV rebuilt from the payloads.
std::optional<std::vector<RgbaImage>> decode_from_flv(const MediaTools& tools, const VideoStreamInfo& stream,
    std::span<const std::span<const std::uint8_t>> payloads, ImageSize size, std::size_t frames, double fps,
    const BulkDecodeOptions& options)
{
    // Fails when each payload is empty or the codec has no FLV mapping, before a file is written.
    auto flv = build_flv(stream, payloads, fps);
    if (!flv)
        return std::nullopt;
    auto temp = TempFile::write("", "flv", *flv);
    if (!temp) {
        log::error(VIDEO_DECODER_LOG_TARGET, "[VideoDecoder] Failed to write temp FLV: {}", temp.error().message());
        return std::nullopt;
    }
    const auto filter = video_filter_chain(stream.codec, size);
    log::info(VIDEO_DECODER_LOG_TARGET, "[VideoDecoder] FLV fallback vf='{}' ({} bytes)", filter, flv->size());
    std::vector<std::string> args = { "-y", "-i", ffmpeg_file_arg(temp->path()) };
    const auto tail = raw_output_args(filter, frames);
    args.insert(args.end(), tail.begin(), tail.end());
    auto capture
        = capture_ffmpeg(tools.ffmpeg, args, options.time_limit, frames * std::uint64_t(size.width) * size.height * 4);
    if (!capture.output)
        return std::nullopt;
    return slice_rgba_frames(byte_span(*capture.output), size.width, size.height, frames);
}

} // namespace

// Drops the reason for a missing output: a failed start, the time limit and a bad exit look the
// same to the caller.
std::optional<std::string> run_ffmpeg_capture(const std::filesystem::path& ffmpeg, const std::vector<std::string>& args,
    std::chrono::milliseconds time_limit, std::uint64_t max_output_bytes)
{
    return capture_ffmpeg(ffmpeg, args, time_limit, max_output_bytes).output;
}

// Frame i starts at i * frame_size, and a partial frame at the end is dropped. With 2x2 frames of
// 16 bytes, 40 bytes give two frames when three were expected, since only 8 are left for the
// third.
std::optional<std::vector<RgbaImage>> slice_rgba_frames(
    std::span<const std::uint8_t> raw, std::uint32_t width, std::uint32_t height, std::size_t expected)
{
    const std::uint64_t frame_size = std::uint64_t(width) * height * 4;
    log::info(VIDEO_DECODER_LOG_TARGET,
        "[VideoDecoder] ffmpeg output: {} bytes, expected {} frames of {} bytes each ({}x{} RGBA)", raw.size(),
        expected, frame_size, width, height);
    // Without this stop the length test below could never fail, and each expected frame would be
    // pushed as an empty image.
    if (frame_size == 0) {
        log::error(VIDEO_DECODER_LOG_TARGET, "[VideoDecoder] frame_size is 0 ({}x{})", width, height);
        return std::nullopt;
    }
    std::vector<RgbaImage> frames;
    for (std::size_t i = 0; i < expected; ++i) {
        const std::uint64_t start = i * frame_size;
        // The comparison keeps the unsigned subtraction from wrapping when start lies beyond the
        // data.
        const std::uint64_t left = raw.size() > start ? raw.size() - start : 0;
        if (left < frame_size) {
            log::warn(VIDEO_DECODER_LOG_TARGET,
                "[VideoDecoder] Not enough data for frame {}/{} (have {} bytes, need {})", i, expected, left,
                frame_size);
            break;
        }
        // The test above leaves exactly width * height * 4 bytes for the image, so no error is
        // expected here.
        frames.push_back(MUST(RgbaImage::from_bytes({ width, height }, raw.subspan(start, frame_size))));
    }
    if (frames.empty()) {
        log::warn(VIDEO_DECODER_LOG_TARGET,
            "[VideoDecoder] ffmpeg produced no decodable frames (output {} bytes, frame_size {})", raw.size(),
            frame_size);
        return std::nullopt;
    }
    log::info(VIDEO_DECODER_LOG_TARGET, "[VideoDecoder] Decoded {} frames via ffmpeg", frames.size());
    return frames;
}

std::uint32_t flv_frame_duration_ms(double fps)
{
    // NaN, infinity, negative rates and rates up to 0.1 get this fixed duration.
    if (!std::isfinite(fps) || !(fps > 0.1))
        return 83;
    // 24 fps gives 41.67, so 42 ms. At 5000 fps the rounded value is 0, and the clamp raises it to
    // 1 so that successive frames do not share one timestamp.
    const double duration = std::round(1000.0 / fps); // std::round takes halves away from zero
    return static_cast<std::uint32_t>(std::clamp(duration, 1.0, 4294967295.0));
}

// Writes the file header, then one video tag for each payload that is not empty. The header-byte
// mode and the VP6 adjustment are settled once, from the first such payload, and hold for the
// whole file.
std::optional<std::vector<std::uint8_t>> build_flv(
    const VideoStreamInfo& stream, std::span<const std::span<const std::uint8_t>> payloads, double fps)
{
    // The first non-empty payload decides the header-byte mode.
    std::span<const std::uint8_t> first;
    for (const auto payload : payloads) {
        if (!payload.empty()) {
            first = payload;
            break;
        }
    }
    if (first.empty())
        return std::nullopt;
    log::info(VIDEO_DECODER_LOG_TARGET, "[VideoDecoder] First SWF VideoFrame: {} bytes, header: {}", first.size(),
        hex_list(first, 16));
    const std::uint8_t b = first[0];
    log::info(VIDEO_DECODER_LOG_TARGET, "[VideoDecoder] First byte analysis: 0x{:02X} -> frame_type={}, codec_id={}", b,
        b >> 4, b & 0x0F);
    const std::uint32_t duration = flv_frame_duration_ms(fps);
    if (stream.codec == SWF_VIDEO_NONE) {
        log::warn(VIDEO_DECODER_LOG_TARGET, "[VideoDecoder] No FLV mapping for codec {}, skipping FLV rebuild",
            video_codec_name(stream.codec));
        return std::nullopt;
    }
    // A VP6 frame's first byte is its own header (key flag and quantizer), whose low bits may equal the codec id
    // by chance; SWF never stores FLV's tag header, so VP6 payloads always get one.
    const bool has_header_byte = !is_vp6(stream.codec) && (b & 0x0F) == stream.codec;
    if (has_header_byte)
        log::info(VIDEO_DECODER_LOG_TARGET, "[VideoDecoder] SWF data includes FLV header byte (0x{:02X}, codec_id={})",
            b, stream.codec);
    else
        log::info(VIDEO_DECODER_LOG_TARGET, "[VideoDecoder] Prepending FLV header byte (first=0x{:02X}, codec_id={})",
            b, stream.codec);
    std::uint8_t adjustment = 0;
    // The adjustment is read from the first payload's VP6 header; an inter frame there gives 0.
    if (is_vp6(stream.codec))
        adjustment = vp6_adjustment(stream, vp6_data(stream.codec, first));

    // The signature is followed by version 1, the flag for video without audio and the header
    // length 9. The last four zeros are the size of the tag before the first one, which does not
    // exist.
    std::vector<std::uint8_t> flv = { 'F', 'L', 'V', 1, 0x01, 0, 0, 0, 9, 0, 0, 0, 0 };
    // FLV numbers are big-endian, so the highest byte goes first.
    const auto put24 = [&flv](std::uint32_t value) {
        flv.insert(flv.end(),
            { static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 8),
                static_cast<std::uint8_t>(value) });
    };
    const auto put32 = [&flv](std::uint32_t value) {
        flv.insert(flv.end(),
            { static_cast<std::uint8_t>(value >> 24), static_cast<std::uint8_t>(value >> 16),
                static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value) });
    };
    // The index counts empty payloads too, so later frames keep their place in time: at 42 ms a
    // frame, payload 2 is stamped 84 even if payload 1 was empty.
    for (std::size_t i = 0; i < payloads.size(); ++i) {
        const auto payload = payloads[i];
        if (payload.empty())
            continue;
        std::uint8_t header = 0;
        std::span<const std::uint8_t> body = payload;
        // The byte is taken off the body because the header is pushed separately below; otherwise
        // it would be written twice.
        if (has_header_byte) {
            header = payload[0];
            body = payload.subspan(1);
        } else {
            bool key = i == 0;
            // In FLV's AVC packets a leading 0 marks the sequence header, which is flagged as a
            // key frame.
            if (stream.codec == SWF_VIDEO_H264)
                key = i == 0 || payload[0] == 0;
            else if (is_vp6(stream.codec)) {
                // The key flag is the top bit of the VP6 data, clear for a key frame. In VP6-alpha
                // that byte comes after the 3-byte offset, so the payload's own first byte would
                // mislead.
                const auto vp6 = vp6_data(stream.codec, payload);
                key = !vp6.empty() && (vp6[0] & 0x80) == 0;
            }
            header = static_cast<std::uint8_t>((key ? FLV_KEY_FRAME : FLV_INTER_FRAME) | stream.codec);
        }
        const std::size_t extra = is_vp6(stream.codec) ? 1 : 0; // the adjustment byte
        // The product is taken in 64 bits and capped, so a very long stream does not wrap back to
        // time 0.
        const std::uint64_t timestamp64 = std::uint64_t(i) * duration;
        const auto timestamp = static_cast<std::uint32_t>(std::min<std::uint64_t>(timestamp64, 0xFFFF'FFFFu));
        // Counts the header byte, the adjustment if there is one, and the body: 100 bytes of VP6
        // give 102.
        const auto data_size = static_cast<std::uint32_t>(body.size() + extra + 1);
        // Tag type 9 is video.
        flv.push_back(9);
        put24(data_size);
        // FLV stores the low 24 bits of the time first and the top 8 in a byte of their own:
        // 0x01020304 is written as 02 03 04 01.
        put24(timestamp & 0xFF'FFFF);
        flv.push_back(static_cast<std::uint8_t>(timestamp >> 24));
        // The stream id of an FLV tag is always 0.
        put24(0);
        flv.push_back(header);
        if (extra)
            flv.push_back(adjustment);
        flv.insert(flv.end(), body.begin(), body.end());
        // The size after a tag includes its 11 header bytes, so a data size of 102 is followed by
        // 113.
        put32(data_size + 11);
    }
    log::info(VIDEO_DECODER_LOG_TARGET, "[VideoDecoder] Created FLV data: {} bytes for {} frames, {}x{}", flv.size(),
        payloads.size(), stream.width, stream.height);
    if (flv.size() > 19)
        log::info(VIDEO_DECODER_LOG_TARGET, "[VideoDecoder] FLV header bytes: {}", hex_list(flv, 20));
    return flv;
}

// The SWF road comes first, and its failure leads on to the codec's own road. A frame over the
// size limit ends the call before any road is tried.
std::optional<std::vector<RgbaImage>> decode_video_via_ffmpeg(const MediaTools& tools, const VideoStreamInfo& stream,
    std::span<const std::span<const std::uint8_t>> payloads, const SwfVideoSource* source,
    std::optional<ImageSize> target, double fps, const BulkDecodeOptions& options)
{
    const auto size = video_output_size(stream, target);
    const std::uint64_t frame_bytes = std::uint64_t(size.width) * size.height * 4;
    if (frame_bytes > MAX_VIDEO_FRAME_BYTES) {
        log::warn(VIDEO_DECODER_LOG_TARGET, "[VideoDecoder] Frames of {}x{} are too large to decode (stream id={})",
            size.width, size.height, stream.id);
        return std::nullopt;
    }
    std::size_t frames = payloads.size();
    // With 100 frames of 1000000 bytes and a limit of 30000000, 30 frames remain. A frame size of
    // 0 exceeds no limit, so it never reaches the division.
    if (frames * frame_bytes > options.max_total_bytes) {
        frames = static_cast<std::size_t>(options.max_total_bytes / frame_bytes);
        log::warn(VIDEO_DECODER_LOG_TARGET,
            "[VideoDecoder] Stream id={}: {} frames of {} bytes exceed {} bytes, decoding the first {}", stream.id,
            payloads.size(), frame_bytes, options.max_total_bytes, frames);
    }

    const bool screen_video = stream.codec == SWF_VIDEO_SCREEN || stream.codec == SWF_VIDEO_SCREEN_V2;
    if (source && source->uncompressed_swf && is_uncompressed_swf(*source->uncompressed_swf)) {
        // The count is 0 when there are no payloads or when a single frame is already over the
        // total limit.
        if (frames > 0) {
            if (auto decoded = decode_from_swf(tools, stream, *source, size, frames, payloads.size(), options))
                return decoded;
        }
        log::debug(VIDEO_DECODER_LOG_TARGET,
            "[VideoDecoder] Direct SWF decode unavailable for stream id={}, trying codec-specific path", stream.id);
    }
    // Screen video gets neither the reduced count nor the target size; its decoder applies the
    // byte limit to the frames it really produced. That is why this stands before the test for 0
    // frames.
    if (screen_video)
        return decode_screen_video_payloads(stream, payloads, options);
    if (frames == 0)
        return std::nullopt;
    return decode_from_flv(tools, stream, payloads, size, frames, fps, options);
}

} // namespace vantrel::media
