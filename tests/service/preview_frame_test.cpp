/*
 * Compares the JSON text of a preview frame character by character, so key order and number format
 * are part of the contract. Pixels and samples are written as plain number arrays.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/json.h"
#include "service/preview_frame.h"

namespace vantrel::service {
namespace {

// The byte vector must hold width × height × 4 values, as take_value expects success: a 1 × 2
// image needs eight.
RgbaImage image(std::uint32_t width, std::uint32_t height, std::vector<std::uint8_t> bytes)
{
    return RgbaImage::from_bytes({ width, height }, std::move(bytes)).take_value();
}

TEST(PreviewFrameJson, KeysInOrderAndSoundOnlyWhenThereIsSome)
{
    struct Case {
        const char* name;
        PreviewFrame frame;
        std::string expected;
    };
    // An empty audio_pcm drops its key, while the rate and channel count stay even when they are
    // 0. The values -32768 and 32767 show that the full signed 16-bit range is written unchanged.
    const Case cases[] = {
        { "current frame: no sound", { .image = image(1, 2, { 0, 128, 255, 1, 2, 3, 4, 5 }), .frame = 7 },
            R"({"width":1,"height":2,"frame":7,"rgba":[0,128,255,1,2,3,4,5],"audio_sample_rate":0,)"
            R"("audio_channels":0})" },
        { "step without samples",
            { .image = image(1, 1, { 9, 9, 9, 255 }), .frame = 0, .audio_sample_rate = 48000, .audio_channels = 2 },
            R"({"width":1,"height":1,"frame":0,"rgba":[9,9,9,255],"audio_sample_rate":48000,"audio_channels":2})" },
        { "step with samples",
            { .image = image(1, 1, { 1, 2, 3, 4 }),
                .frame = 3,
                .audio_pcm = { -32768, 0, 32767, -1 },
                .audio_sample_rate = 48000,
                .audio_channels = 2 },
            R"({"width":1,"height":1,"frame":3,"rgba":[1,2,3,4],"audio_pcm":[-32768,0,32767,-1],)"
            R"("audio_sample_rate":48000,"audio_channels":2})" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(json::dump(serialize_preview_frame(c.frame)), c.expected);
    }
}

} // namespace
} // namespace vantrel::service
