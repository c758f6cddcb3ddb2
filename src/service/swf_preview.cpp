/*
 * Loads a SWF movie into a render engine and steps through it by time, with its sound decoded from
 * a WAV file extracted at load. load_swf_preview prepares frame 0 and builds the session, then
 * attach_sound adds the sound if there is any. From then on next_frame moves the clock, the frame
 * index and the sound stream forward together, while a seek or the loop at the end sets all three
 * anew through jump_to. The engine's prepare_cursor holds the next frame to prepare and must
 * follow each preparation.
 */
#include "service/swf_preview.h"

#include <cmath>
#include <optional>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "core/log.h"
#include "engine/swf/swf_audio.h"
#include "engine/swf/swf_file.h"
#include "engine/swf/swf_render_engine.h"
#include "platform/known_folders.h"
#include "service/preview_streams.h"

namespace vantrel::service {

namespace {

class SwfPreview final : public PreviewSession {
public:
    SwfPreview(std::unique_ptr<swf::RenderEngine> engine, double movie_fps, media::MediaTools tools)
        : m_engine(std::move(engine))
        , m_tools(std::move(tools))
        , m_clock(preview_frame_rate(movie_fps))
        // A movie without a usable rate plays one frame per step.
        , m_movie_rate(std::isfinite(movie_fps) && movie_fps > 0 ? movie_fps : m_clock.fps())
    {
    }

    // A path without a stream is valid: jump_to tries to start one again at the next seek or loop,
    // and unload still removes the file.
    void set_sound(std::optional<std::filesystem::path> path, std::optional<PreviewAudioStream> stream)
    {
        m_audio_path = std::move(path);
        m_audio = std::move(stream);
    }

    Result<PreviewFrame> current_frame() override
    {
        auto rendered = TRY(m_engine->render_frame(m_index));
        return PreviewFrame { .image = fit_preview_frame(rendered.image), .frame = rendered.frame_index };
    }

    // Steps by time, as the media preview does: each step is 1 / preview fps seconds, shows the movie frame at
    // that time and carries that time's sound, so picture and sound stay together at any movie rate. Every frame
    // up to the shown one is prepared, since a display list is built frame by frame.
    Result<PreviewFrame> next_frame() override
    {
        std::uint32_t total = m_engine->total_frames();
        // Without frames there is nothing to step to, so the clock stays where it is.
        if (total == 0)
            return current_frame();
        double time = m_clock.next();
        // A 60 fps movie steps at 24 fps, so step 4 falls at 1/6 s and shows frame 10. A 0.5 fps
        // movie steps once a second, and steps 1 and 2 both show frame 1.
        std::uint32_t frame = frame_at(m_movie_rate, time);
        if (frame < total) {
            // The cursor moves only after a success. If a frame fails, clock and index keep their
            // old values and the next call starts again at that frame.
            for (; m_engine->prepare_cursor <= frame; ++m_engine->prepare_cursor)
                TRY(m_engine->prepare_frame(m_engine->prepare_cursor));
            m_clock.advance();
            m_index = frame;
        } else {
            // No advance here: jump_to has already put the clock at 0 s.
            TRY(jump_to(0));
        }
        auto rendered = TRY(m_engine->render_frame(m_index));
        PreviewFrame answer { .image = fit_preview_frame(rendered.image),
            .frame = rendered.frame_index,
            .audio_sample_rate = PREVIEW_SAMPLE_RATE,
            .audio_channels = PREVIEW_CHANNELS };
        if (m_audio) {
            // A read error costs only this step's sound; the picture is still returned.
            if (auto samples = m_audio->read_chunk(m_clock.fps()))
                answer.audio_pcm = samples.take_value();
            else
                log::warn(PREVIEW_TARGET, "[Preview] SWF audio chunk unavailable: {}", samples.error().to_string());
        }
        return answer;
    }

    Result<void> seek(std::uint32_t frame) override
    {
        std::uint32_t total = m_engine->total_frames();
        // With no frames, total - 1 would wrap round to the largest u32. In a movie of 100 frames,
        // 500 becomes 99.
        return jump_to(total == 0 ? 0 : std::min(frame, total - 1));
    }

    void unload() override
    {
        // Every load uses the same path, so this must run before the next load writes its sound
        // there; later it would remove the new file.
        if (m_audio_path) {
            std::error_code ignored;
            std::filesystem::remove(*m_audio_path, ignored);
        }
    }

    std::uint32_t frame_index() const override { return m_index; }

private:
    // Prepares the frame from a reset engine and restarts the sound at the frame's time. A failed preparation
    // changes nothing but the engine's prepared state.
    Result<void> jump_to(std::uint32_t frame)
    {
        // Prepared state only builds forward, so going back means starting over.
        m_engine->reset();
        TRY(m_engine->prepare_frame(frame));
        m_engine->prepare_cursor = frame + 1;
        m_index = frame;
        // Uses the movie's rate, not the preview's: frame 90 at 30 fps is 3 s, which frame_at
        // turns back into 90.
        double seconds = double(frame) / m_movie_rate;
        m_clock.restart_at(seconds);
        std::optional<PreviewAudioStream> audio;
        if (m_audio_path)
            if (auto started = PreviewAudioStream::spawn(m_tools, *m_audio_path, seconds, m_clock.fps()))
                audio = started.take_value();
        // Replaced even when the start failed, because the old stream would go on with the sound
        // of the time left behind.
        m_audio = std::move(audio);
        return {};
    }

    std::unique_ptr<swf::RenderEngine> m_engine;
    media::MediaTools m_tools;
    StepClock m_clock;
    // Declared after m_clock, whose fps its initializer may read. Finite and above 0, so jump_to
    // can divide by it.
    double m_movie_rate;
    std::optional<std::filesystem::path> m_audio_path;
    std::optional<PreviewAudioStream> m_audio;
    std::uint32_t m_index { 0 };
};

// Sound never fails a load: without it the preview is silent.
void attach_sound(SwfPreview& preview, std::span<const std::uint8_t> bytes, double fps, const media::MediaTools& tools)
{
    auto path = preview_audio_path();
    std::error_code ignored;
    std::filesystem::create_directories(path.parent_path(), ignored);
    // An old file left here would pass the existence check below as this movie's sound.
    std::filesystem::remove(path, ignored);
    auto extracted = swf::extract_swf_audio(tools, bytes, path);
    if (!extracted) {
        log::info(PREVIEW_TARGET, "[Preview] No SWF audio for preview: {}", extracted.error().to_string());
        return;
    }
    if (!std::filesystem::exists(path, ignored)) {
        log::info(PREVIEW_TARGET, "[Preview] SWF audio extract OK but file missing");
        return;
    }
    log::info(PREVIEW_TARGET, "[Preview] SWF audio extracted for playback: {}", path.string());
    std::optional<PreviewAudioStream> stream;
    // The same rate as the session's clock, so the chunk dropped at the start is exactly one step
    // long.
    if (auto started = PreviewAudioStream::spawn(tools, path, 0, preview_frame_rate(fps)))
        stream = started.take_value();
    preview.set_sound(path, std::move(stream));
}

} // namespace

// Reduces by nearest neighbour: each target pixel copies one source pixel, its position scaled and
// rounded down. From 1920 to 1280 wide, columns 0, 1, 2 and 3 read source columns 0, 1, 3 and 4.
RgbaImage fit_preview_frame(const RgbaImage& image)
{
    auto target = preview_size(image.width(), image.height());
    // preview_size raises a side of 0 to 1, so an empty image must return here or the loop would
    // read a pixel that does not exist.
    if (target == image.size() || image.empty())
        return image;
    // The target is never larger than the source, so its byte count fits.
    auto fitted = MUST(RgbaImage::create(target));
    auto source = image.bytes();
    auto out = fitted.bytes();
    for (std::uint32_t row = 0; row < target.height; ++row) {
        std::size_t source_row = std::size_t(std::uint64_t(image.height()) * row / target.height);
        for (std::uint32_t column = 0; column < target.width; ++column) {
            std::size_t source_column = std::size_t(std::uint64_t(image.width()) * column / target.width);
            std::copy_n(source.begin() + std::ptrdiff_t((source_row * image.width() + source_column) * 4), 4,
                out.begin() + std::ptrdiff_t((std::size_t(row) * target.width + column) * 4));
        }
    }
    return fitted;
}

std::filesystem::path preview_audio_path()
{
    // Falls back to the working directory when there is no local data folder.
    auto base = platform::local_app_data_dir().value_or(std::filesystem::path("."));
    return base / "vantrel" / "preview" / "preview_audio.wav";
}

Result<LoadedPreview> load_swf_preview(const std::filesystem::path& path, const media::MediaTools& tools)
{
    auto read = swf::read_swf_file(path);
    if (!read)
        return AppError::swf_parse(fmt::format("Failed to read preview file: {}", read.error().message()));
    std::vector<std::uint8_t> bytes = read.take_value();
    auto header = TRY(swf::probe_swf_header(bytes));
    auto info = swf::swf_info_from_header(header, path, bytes.size());
    auto engine = swf::RenderEngine::create(header.width, header.height, tools);
    if (!engine)
        return AppError::render(fmt::format("Preview render engine failed: {}", engine.error().to_string()));
    TRY((*engine)->load_swf(bytes));
    // The first answer shows frame 0 itself, not an empty stage.
    if ((*engine)->total_frames() > 0) {
        // With the cursor then at 1, the first step does not prepare frame 0 again.
        TRY((*engine)->prepare_frame(0));
        (*engine)->prepare_cursor = 1;
    }
    auto session = std::make_unique<SwfPreview>(engine.take_value(), header.fps, tools);
    attach_sound(*session, bytes, header.fps, tools);
    return LoadedPreview { std::move(info), std::move(session) };
}

} // namespace vantrel::service
