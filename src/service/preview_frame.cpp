/*
 * Writes a PreviewFrame out in two independent forms, an ordered JSON object and a packed byte
 * string. Both put the image bytes before the samples, keep storage order and leave the frame
 * unchanged.
 */
#include "service/preview_frame.h"

namespace vantrel::service {

json::OrderedJson serialize_preview_frame(const PreviewFrame& frame)
{
    json::OrderedJson out = json::OrderedJson::object();
    out["width"] = frame.image.width();
    out["height"] = frame.image.height();
    out["frame"] = frame.frame;
    // Built in place: a 1280 × 720 frame is 3.7 million elements.
    auto& rgba = out["rgba"] = json::OrderedJson::array();
    // A new key can move the values of an insertion-ordered object, so this reference is finished
    // with before the next key is written.
    auto& bytes = rgba.get_ref<json::OrderedJson::array_t&>();
    bytes.reserve(frame.image.byte_count());
    for (std::uint8_t byte : frame.image.bytes())
        bytes.emplace_back(byte);
    if (!frame.audio_pcm.empty()) {
        auto& pcm = out["audio_pcm"] = json::OrderedJson::array();
        auto& samples = pcm.get_ref<json::OrderedJson::array_t&>();
        samples.reserve(frame.audio_pcm.size());
        for (std::int16_t sample : frame.audio_pcm)
            samples.emplace_back(sample);
    }
    out["audio_sample_rate"] = frame.audio_sample_rate;
    out["audio_channels"] = frame.audio_channels;
    return out;
}

std::string encode_preview_frame(const PreviewFrame& frame)
{
    auto rgba = frame.image.bytes();
    std::string out;
    out.reserve(PREVIEW_FRAME_HEADER_BYTES + rgba.size() + frame.audio_pcm.size() * 2);
    // Lowest byte first whatever the host's byte order: 1280 in 4 bytes is 00 05 00 00.
    auto put = [&out](std::uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i)
            out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
    };
    // The last field counts single samples, not stereo pairs: 2000 pairs give 4000.
    for (std::uint32_t field : { frame.image.width(), frame.image.height(), frame.frame, frame.audio_sample_rate,
             std::uint32_t(frame.audio_channels), std::uint32_t(frame.audio_pcm.size()) })
        put(field, 4);
    out.append(reinterpret_cast<const char*>(rgba.data()), rgba.size());
    // -2 passes as 0xFFFE and is written FE FF.
    for (std::int16_t sample : frame.audio_pcm)
        put(static_cast<std::uint16_t>(sample), 2);
    return out;
}

} // namespace vantrel::service
