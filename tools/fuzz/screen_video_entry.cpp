/*
 * Decodes the frames of one input against a single history, so later frames can build on earlier
 * ones.
 */
#include "fuzz_entries.h"

#include "engine/media/screen_video.h"

namespace vantrel::fuzz {

void screen_video_input(std::span<const std::uint8_t> data)
{
    FuzzBytes input(data);
    media::VideoStreamInfo stream;
    stream.id = 1;
    stream.codec = input.u8() % 2 == 0 ? media::SWF_VIDEO_SCREEN : media::SWF_VIDEO_SCREEN_V2;
    stream.width = input.u16();
    stream.height = input.u16();
    media::ScreenVideoHistory history;
    // Reading the length uses up at least one byte, so the loop ends.
    while (!input.empty()) {
        const auto payload = input.take(input.u16());
        (void)media::decode_video_stream(payload, stream, history);
    }
}

} // namespace vantrel::fuzz
