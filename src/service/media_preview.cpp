/*
 * Plays an ordinary media file as a preview, holding the last decoded picture and stepping a clock
 * that maps preview time to source frame numbers. Loading probes the file, starts the video stream
 * and reads one frame before the session exists, so a session has a picture from the start. Each
 * step reads one video frame and, if there is sound, one audio chunk; the end of the file, a
 * failed read and a seek all go through the same restart, which swaps in new streams.
 */
#include "service/media_preview.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "core/log.h"
#include "engine/media/hw_accel.h"
#include "service/preview_streams.h"

namespace vantrel::service {

namespace {

class MediaPreview final : public PreviewSession {
public:
    MediaPreview(PreviewVideoSpec spec, PreviewVideoStream video, RgbaImage frame,
        std::optional<PreviewAudioStream> audio, const media::MediaInfo& info)
        : m_spec(std::move(spec))
        , m_video(std::move(video))
        , m_audio(std::move(audio))
        , m_frame(std::move(frame))
        , m_clock(m_spec.fps)
        , m_source_fps(info.fps)
        , m_total_frames(info.total_frames)
        , m_has_audio(info.has_audio)
    {
    }

    // Answers from the stored picture without touching the streams or the clock, so it can be
    // repeated freely; the answer carries no sound.
    Result<PreviewFrame> current_frame() override { return PreviewFrame { .image = m_frame, .frame = m_index }; }

    Result<PreviewFrame> next_frame() override
    {
        // With no frame count there is no end to loop at, so the preview stays on its current
        // picture.
        if (m_total_frames == 0)
            return current_frame();
        double time = m_clock.next();
        // The source rate is raised to at least 1 here and in seek, so a probed rate of 0 neither
        // stalls the mapping nor divides by zero.
        std::uint32_t frame = frame_at(std::max(m_source_fps, 1.0), time);
        bool stepped = false;
        // Frame numbers run from 0: with 100 frames, 99 is the last one read and a time that maps
        // to 100 restarts at the beginning.
        if (frame < m_total_frames) {
            auto read = m_video.read_frame();
            if (read) {
                m_frame = read.take_value();
                // The clock and the index move only after a successful read, so they keep
                // describing the picture in m_frame.
                m_clock.advance();
                m_index = frame;
                stepped = true;
            } else {
                // The probe's frame count can promise more than the file yields: play on from the start.
                log::info(PREVIEW_TARGET, "[Preview] Stream ended before frame {} of {}, looping: {}", frame,
                    m_total_frames, read.error().to_string());
            }
        }
        if (!stepped)
            TRY(restart_at(0, 0));
        PreviewFrame answer { .image = m_frame,
            .frame = m_index,
            .audio_sample_rate = PREVIEW_SAMPLE_RATE,
            .audio_channels = PREVIEW_CHANNELS };
        // Sound is read after any restart, so the chunk comes from the same streams as the
        // picture. A failed chunk costs only the sound: the frame is still returned, with
        // audio_pcm left as it was initialised.
        if (m_audio) {
            if (auto samples = m_audio->read_chunk(m_spec.fps))
                answer.audio_pcm = samples.take_value();
            else
                log::warn(PREVIEW_TARGET, "[Preview] Audio chunk unavailable: {}", samples.error().to_string());
        }
        return answer;
    }

    Result<void> seek(std::uint32_t frame) override
    {
        // The zero test comes first because m_total_frames - 1 would wrap around for an empty
        // count. A frame past the end lands on the last one, and frame 50 at 25 fps becomes 2.0 s.
        frame = m_total_frames == 0 ? 0 : std::min(frame, m_total_frames - 1);
        return restart_at(double(frame) / std::max(m_source_fps, 1.0), frame);
    }

    // The streams are members, so they go when the session is destroyed.
    void unload() override { }
    std::uint32_t frame_index() const override { return m_index; }

private:
    // New streams at `seconds`; the old ones stay in place when the video does not start or yields no frame.
    Result<void> restart_at(double seconds, std::uint32_t frame)
    {
        auto video = TRY(PreviewVideoStream::spawn(m_spec, seconds));
        m_frame = TRY(video.read_frame());
        m_video = std::move(video);
        // A sound stream that fails to start does not fail the restart: the preview turns silent,
        // and the next restart tries again.
        std::optional<PreviewAudioStream> audio;
        if (m_has_audio)
            if (auto started = PreviewAudioStream::spawn(m_spec.tools, m_spec.input, seconds, m_spec.fps))
                audio = started.take_value();
        m_audio = std::move(audio);
        m_clock.restart_at(seconds);
        m_index = frame;
        return {};
    }

    // Must stay declared before m_clock: members are initialised in declaration order, and the
    // clock's rate is read from m_spec after the constructor argument has been moved from.
    PreviewVideoSpec m_spec;
    PreviewVideoStream m_video;
    std::optional<PreviewAudioStream> m_audio;
    RgbaImage m_frame;
    StepClock m_clock;
    double m_source_fps;
    std::uint32_t m_total_frames;
    // What the probe said, kept apart from m_audio, which may be empty although the file has
    // sound.
    bool m_has_audio;
    // The source frame number of the picture in m_frame, not a count of preview steps; it can skip
    // or repeat numbers when the two rates differ.
    std::uint32_t m_index { 0 };
};

} // namespace

SwfInfo swf_info_from_probe(const media::MediaInfo& info)
{
    return SwfInfo { .id = info.id,
        .file_path = info.file_path,
        .file_name = info.file_name,
        .file_size = info.file_size,
        .width = info.width,
        .height = info.height,
        .fps = info.fps,
        .total_frames = info.total_frames,
        .version = 0,
        .has_audio = info.has_audio,
        .duration_secs = info.duration_secs };
}

Result<LoadedPreview> load_media_preview(const std::filesystem::path& path, const media::MediaTools& tools)
{
    auto info = TRY(media::probe_media(path, tools));
    auto size = preview_size(info.width, info.height);
    PreviewVideoSpec spec { .tools = tools,
        .input = path,
        .decode_args = media::select_hw_decode(
            tools.runtime->decode_cache, tools.ffmpeg, path, info.codec_name, info.width, info.height),
        .width = size.width,
        .height = size.height,
        .fps = preview_frame_rate(info.fps) };
    // Reading a frame here makes an undecodable file fail the load rather than the first step. The
    // spec is moved into the session only after both streams have been started from it.
    auto video = TRY(PreviewVideoStream::spawn(spec, 0));
    auto frame = TRY(video.read_frame());
    std::optional<PreviewAudioStream> audio;
    if (info.has_audio) {
        if (auto started = PreviewAudioStream::spawn(tools, path, 0, spec.fps))
            audio = started.take_value();
        else
            log::warn(PREVIEW_TARGET, "[Preview] Audio preview unavailable: {}", started.error().to_string());
    }
    auto session
        = std::make_unique<MediaPreview>(std::move(spec), std::move(video), std::move(frame), std::move(audio), info);
    return LoadedPreview { swf_info_from_probe(info), std::move(session) };
}

} // namespace vantrel::service
