/*
 * Builds an SWF in which each frame shows one of ten coloured rectangles, with an optional tone
 * streamed alongside. The ten shapes are defined up front; each frame then places one of them,
 * adds its block of sound and ends with a show-frame tag. Shapes take their fill from
 * frame_colour, so a test can call it to learn which colour a frame holds.
 */
#include "support/swf_test_movies.h"

namespace vantrel::test {

namespace {

constexpr std::uint16_t COLOURS = 10;
constexpr std::uint8_t PCM_LE_44K_16_STEREO = 0x3F;

// A quiet 440 Hz tone, interleaved 16-bit little-endian stereo.
Bytes tone_block(std::uint32_t first_sample, std::uint32_t samples)
{
    Bytes block;
    block.reserve(samples * 4);
    for (std::uint32_t i = 0; i < samples; ++i) {
        // The phase comes from the absolute sample number, so the wave runs on without a jump from
        // one block to the next.
        const auto phase = (first_sample + i) % 100; // 44100 / 441: a triangle wave near 440 Hz
        // Phase 0 gives -10000 and phase 50 gives 10000. The arithmetic is unsigned and wraps
        // below zero; the cast brings the negative value back.
        const auto value = static_cast<std::int16_t>((phase < 50 ? phase : 100 - phase) * 400 - 10000);
        for (int channel = 0; channel < 2; ++channel) {
            block.push_back(static_cast<std::uint8_t>(value & 0xFF));
            block.push_back(static_cast<std::uint8_t>((value >> 8) & 0xFF));
        }
    }
    return block;
}

} // namespace

Rgba frame_colour(std::uint32_t frame)
{
    // The step runs from 0 to 225, so 250 - step cannot go below 25. Frame 3 gives { 255, 75, 175,
    // 255 }.
    const auto step = static_cast<std::uint8_t>(frame % COLOURS * 25);
    return { 255, step, static_cast<std::uint8_t>(250 - step), 255 };
}

Bytes colour_cycle_movie(const TestMovieSpec& spec)
{
    SwfWriter::Header header;
    // SWF measures in twips, 20 to a pixel: 550 pixels are 11000.
    header.stage = { 0, spec.width * 20, 0, spec.height * 20 };
    header.frame_rate = spec.frame_rate;
    header.frame_count = spec.declared_frames;
    SwfWriter swf(header);
    swf.background(spec.background);
    const std::int32_t width = spec.full_stage ? spec.width * 20 : spec.width * 10;
    const std::int32_t height = spec.full_stage ? spec.height * 20 : spec.height * 10;
    // A half-size rectangle is centred by moving it a quarter of the stage, which is 5 twips per
    // stage pixel.
    const Matrix at { .tx = spec.full_stage ? 0 : spec.width * 5, .ty = spec.full_stage ? 0 : spec.height * 5 };
    for (std::uint16_t id = 1; id <= COLOURS; ++id)
        swf.rect_shape(id, width, height, frame_colour(id - 1));
    // The rate is 8.8 fixed point, hence the 256: 0x1800 is 24 fps and gives 1837 samples. A rate
    // of 0 uses that same count, which avoids a division by zero.
    const std::uint32_t samples_per_frame = spec.frame_rate == 0 ? 1837 : 44100 * 256 / spec.frame_rate;
    if (spec.sound)
        swf.sound_stream_head(1, PCM_LE_44K_16_STEREO, static_cast<std::uint16_t>(samples_per_frame));
    for (std::uint32_t frame = 0; frame < spec.frames; ++frame) {
        // The first frame puts a shape at depth 1; later ones replace the character there. Frame
        // 12 shows shape 3.
        swf.place({ .depth = 1,
            .character_id = static_cast<std::uint16_t>(frame % COLOURS + 1),
            .move = frame != 0,
            .matrix = at });
        if (spec.sound)
            swf.sound_stream_block(tone_block(frame * samples_per_frame, samples_per_frame));
        swf.show_frame();
    }
    return swf.finish();
}

} // namespace vantrel::test
