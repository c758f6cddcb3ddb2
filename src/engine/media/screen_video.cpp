/*
 * Decodes a screen-video payload into a whole RGBA picture, one block at a time over the picture
 * before it. The decoder parses the header, walks the block grid from the bottom left, inflates
 * each block and writes its pixels through a canvas that turns bottom-up rows into top-down
 * memory. ScreenVideoHistory carries state between calls: the last picture, and for version 2 the
 * last key frame with its blocks' uncompressed bytes, so a stream's frames must be decoded in
 * order with one history. Errors are returned before the history changes, while damaged blocks
 * only leave older pixels standing.
 */
#include "engine/media/screen_video.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "core/log.h"
#include "engine/media/zlib_inflate.h"

namespace vantrel::media {

namespace {

// Version 2's fixed palette for the 7-bit entries of hybrid blocks, 0xRRGGBB.
constexpr std::array<std::uint32_t, 128> SCREEN_VIDEO_V2_PALETTE = {
    0x000000,
    0x333333,
    0x666666,
    0x999999,
    0xCCCCCC,
    0xFFFFFF,
    0x330000,
    0x660000,
    0x990000,
    0xCC0000,
    0xFF0000,
    0x003300,
    0x006600,
    0x009900,
    0x00CC00,
    0x00FF00,
    0x000033,
    0x000066,
    0x000099,
    0x0000CC,
    0x0000FF,
    0x333300,
    0x666600,
    0x999900,
    0xCCCC00,
    0xFFFF00,
    0x003333,
    0x006666,
    0x009999,
    0x00CCCC,
    0x00FFFF,
    0x330033,
    0x660066,
    0x990099,
    0xCC00CC,
    0xFF00FF,
    0xFFFF33,
    0xFFFF66,
    0xFFFF99,
    0xFFFFCC,
    0xFF33FF,
    0xFF66FF,
    0xFF99FF,
    0xFFCCFF,
    0x33FFFF,
    0x66FFFF,
    0x99FFFF,
    0xCCFFFF,
    0xCCCC33,
    0xCCCC66,
    0xCCCC99,
    0xCCCCFF,
    0xCC33CC,
    0xCC66CC,
    0xCC99CC,
    0xCCFFCC,
    0x33CCCC,
    0x66CCCC,
    0x99CCCC,
    0xFFCCCC,
    0x999933,
    0x999966,
    0x9999CC,
    0x9999FF,
    0x993399,
    0x996699,
    0x99CC99,
    0x99FF99,
    0x339999,
    0x669999,
    0xCC9999,
    0xFF9999,
    0x666633,
    0x666699,
    0x6666CC,
    0x6666FF,
    0x663366,
    0x669966,
    0x66CC66,
    0x66FF66,
    0x336666,
    0x996666,
    0xCC6666,
    0xFF6666,
    0x333366,
    0x333399,
    0x3333CC,
    0x3333FF,
    0x336633,
    0x339933,
    0x33CC33,
    0x33FF33,
    0x663333,
    0x993333,
    0xCC3333,
    0xFF3333,
    0x003366,
    0x336600,
    0x660033,
    0x006633,
    0x330066,
    0x663300,
    0x336699,
    0x669933,
    0x993366,
    0x339966,
    0x663399,
    0x996633,
    0x6699CC,
    0x99CC66,
    0xCC6699,
    0x66CC99,
    0x9966CC,
    0xCC9966,
    0x99CCFF,
    0xCCFF99,
    0xFF99CC,
    0x99FFCC,
    0xCC99FF,
    0xFFCC99,
    0x111111,
    0x222222,
    0x444444,
    0x555555,
    0xAAAAAA,
    0xBBBBBB,
    0xDDDDDD,
    0xEEEEEE,
};

// Version 2 block flags.
constexpr std::uint8_t BLOCK_HAS_DIFF = 0x04;
// Refused by decode_v2_block; a block with this flag leaves its pixels as they were.
constexpr std::uint8_t BLOCK_PRIME_CURRENT = 0x02;
// The key frame's uncompressed bytes for the same block serve as the inflate dictionary.
constexpr std::uint8_t BLOCK_PRIME_PREVIOUS = 0x01;
// Values of the two-bit field in bits 3 and 4 of the block flags: flags 0x14 give (0x14 >> 3) & 3
// = 2, hybrid, with 0x04 marking diff rows. Depths 1 and 3 are refused.
constexpr unsigned COLOR_DEPTH_BGR24 = 0;
constexpr unsigned COLOR_DEPTH_HYBRID = 2;
// Version 2 frame flags that announce data this decoder does not read.
constexpr std::uint8_t FRAME_HAS_IFRAME_IMAGE = 0x02;
constexpr std::uint8_t FRAME_HAS_PALETTE_INFO = 0x01;

// Repeats the top three bits in the low ones so the range ends stay exact: 0 gives 0, 16 gives 128
// | 4 = 132, 31 gives 248 | 7 = 255. The channel must not exceed 31.
std::uint8_t expand5(unsigned channel)
{
    return static_cast<std::uint8_t>((channel << 3) | (channel >> 2));
}

// A block's rectangle; rows count from the bottom of the picture.
struct BlockRect {
    std::uint32_t x0 { 0 };
    std::uint32_t bottom_row { 0 };
    std::uint32_t width { 0 };
    std::uint32_t height { 0 };
};

// Byte offset of a pixel whose `row` counts from the bottom of the picture.
std::size_t pixel_offset(const RgbaImage& frame, std::uint32_t x, std::uint32_t row)
{
    // Row 0 is the last line in memory: in a 320x240 frame it maps to y = 239, byte offset 239 ×
    // 320 × 4 = 305920. A row at or past the height would wrap around, so callers clip their
    // rectangles first.
    const std::size_t y = frame.height() - 1 - row;
    return (y * frame.width() + x) * 4;
}

// Writes opaque pixels by bottom-up row, without a bounds check. It keeps a reference, so the
// frame must outlive it.
class Canvas {
public:
    explicit Canvas(RgbaImage& frame)
        : m_frame(frame)
    {
    }
    void put(std::uint32_t x, std::uint32_t row, std::uint8_t r, std::uint8_t g, std::uint8_t b)
    {
        auto* out = m_frame.data() + pixel_offset(m_frame, x, row);
        out[0] = r;
        out[1] = g;
        out[2] = b;
        out[3] = 255;
    }

private:
    RgbaImage& m_frame;
};

// Inflates one block. With a dictionary the data is the tail of a zlib stream whose start (header and the
// dictionary bytes) the encoder left out, so it is read as raw deflate over a window preset to the dictionary.
// Gives the bytes produced (at most `limit`), or nothing when the data is broken before the first byte.
std::optional<std::vector<std::uint8_t>> inflate_block(
    std::span<const std::uint8_t> compressed, std::span<const std::uint8_t> dictionary, std::size_t limit)
{
    // No data is a success without pixels, not a failure. A self-contained version 2 block holding
    // only its flag byte therefore still counts towards a key frame, but its stored bytes are
    // empty and no later block can be primed from them.
    if (compressed.empty())
        return std::vector<std::uint8_t> {};
    auto inflated = inflate_zlib(compressed, limit, { dictionary, DamagedStream::KeepsBytes });
    if (!inflated)
        return std::nullopt;
    return std::move(inflated.take_value().bytes);
}

// Writes `row_count` rows of a block from `first_row` (rows from the block's bottom) out of uncompressed bytes;
// stops where the bytes run out.
void write_block_pixels(Canvas& canvas, const BlockRect& rect, std::uint32_t first_row, std::uint32_t row_count,
    std::span<const std::uint8_t> raw, unsigned color_depth)
{
    std::size_t at = 0;
    for (std::uint32_t k = first_row; k < first_row + row_count; ++k) {
        const std::uint32_t row = rect.bottom_row + k;
        for (std::uint32_t i = 0; i < rect.width; ++i) {
            const std::uint32_t x = rect.x0 + i;
            if (color_depth == COLOR_DEPTH_BGR24) {
                // `at` never passes the end, so the subtraction cannot wrap. A pixel cut in half
                // is not drawn.
                if (raw.size() - at < 3)
                    return;
                canvas.put(x, row, raw[at + 2], raw[at + 1], raw[at]);
                at += 3;
                continue;
            }
            if (at >= raw.size())
                return;
            // The top bit tells the two hybrid forms apart. Set, it starts a big-endian two-byte
            // pixel of five bits per channel: FC 00 gives 0x7C00 after the mask, channels 31, 0,
            // 0, hence 255, 0, 0. Clear, the byte is itself a palette index, at most 127 and so
            // inside the table.
            if (raw[at] & 0x80) {
                if (raw.size() - at < 2)
                    return;
                const unsigned value = ((raw[at] << 8) | raw[at + 1]) & 0x7FFF;
                canvas.put(x, row, expand5(value >> 10), expand5((value >> 5) & 31), expand5(value & 31));
                at += 2;
            } else {
                const std::uint32_t color = SCREEN_VIDEO_V2_PALETTE[raw[at]];
                canvas.put(x, row, static_cast<std::uint8_t>(color >> 16), static_cast<std::uint8_t>(color >> 8),
                    static_cast<std::uint8_t>(color));
                at += 1;
            }
        }
    }
}

// One offset serves both images, so they must have the same size; decode_v2_block ensures this
// through key_matches.
void copy_block(const RgbaImage& from, RgbaImage& to, const BlockRect& rect)
{
    for (std::uint32_t k = 0; k < rect.height; ++k) {
        const std::size_t offset = pixel_offset(to, rect.x0, rect.bottom_row + k);
        std::memcpy(to.data() + offset, from.data() + offset, std::size_t(rect.width) * 4);
    }
}

// Sizes in pixels, and the grid in blocks. Blocks in the last column and the top row may be cut
// short by the picture's edge.
struct FrameLayout {
    std::uint32_t width { 0 };
    std::uint32_t height { 0 };
    std::uint32_t block_width { 0 };
    std::uint32_t block_height { 0 };
    std::uint32_t columns { 0 };
    std::uint32_t rows { 0 };
};

// Decodes one version-2 block body (after its size). True when it was a self-contained block that a key frame
// is made of (no diff rows, no priming) and decoded.
bool decode_v2_block(std::span<const std::uint8_t> block, std::size_t index, const BlockRect& rect,
    const FrameLayout& layout, const ScreenVideoHistory& history, RgbaImage& frame, std::vector<std::uint8_t>& raw_out)
{
    // Reading the flags needs at least one byte; the caller skips blocks of size zero.
    const std::uint8_t flags = block[0];
    const unsigned color_depth = (flags >> 3) & 3;
    std::size_t at = 1;
    std::uint32_t first_row = 0;
    std::uint32_t row_count = rect.height;
    if (flags & BLOCK_HAS_DIFF) {
        if (block.size() < at + 2)
            return false;
        first_row = block[at];
        row_count = block[at + 1];
        at += 2;
        // Both values come from single bytes, so the sum cannot overflow. The check keeps the
        // writes inside a block that the picture's edge has shortened.
        if (first_row + row_count > rect.height)
            return false;
    }
    if (flags & BLOCK_PRIME_CURRENT) {
        log::debug(VIDEO_DECODER_LOG_TARGET,
            "[VideoDecoder] ScreenVideoV2 block {} primed from the current frame "
            "is not supported",
            index);
        return false;
    }
    if (color_depth != COLOR_DEPTH_BGR24 && color_depth != COLOR_DEPTH_HYBRID)
        return false;

    // A block index means the same rectangle only when picture size and block size both equal the
    // key frame's. The last test keeps the lookup in bounds and fails while no key frame is
    // stored.
    const bool key_matches = history.key_frame.size() == ImageSize { layout.width, layout.height }
        && history.key_block_width == layout.block_width && history.key_block_height == layout.block_height
        && index < history.key_blocks.size();
    std::span<const std::uint8_t> dictionary;
    if (flags & BLOCK_PRIME_PREVIOUS) {
        if (!key_matches || history.key_blocks[index].empty())
            return false;
        // A view into the history, valid here because the key blocks are replaced only after the
        // whole frame is done.
        dictionary = history.key_blocks[index];
    }
    // Rows outside the diff range are those of the key frame.
    if ((flags & BLOCK_HAS_DIFF) && key_matches)
        copy_block(history.key_frame, frame, rect);

    // Three bytes per pixel is exact for BGR and more than enough for hybrid, which takes at most
    // two. A full 64x48 block gives 9216.
    const std::size_t limit = std::size_t(row_count) * rect.width * 3;
    auto raw = inflate_block(block.subspan(at), dictionary, limit);
    if (!raw)
        return false;
    Canvas canvas(frame);
    write_block_pixels(canvas, rect, first_row, row_count, *raw, color_depth);
    const bool self_contained = !(flags & (BLOCK_HAS_DIFF | BLOCK_PRIME_PREVIOUS));
    // The bytes are moved out only after the pixels are drawn from them. They stay in their
    // encoded colour form, since that is what a later block's dictionary has to match.
    if (self_contained)
        raw_out = std::move(*raw);
    return self_contained;
}

} // namespace

Result<RgbaImage> decode_screen_video(
    std::span<const std::uint8_t> payload, const VideoStreamInfo& stream, ScreenVideoHistory& history)
{
    const bool v2 = stream.codec == SWF_VIDEO_SCREEN_V2;
    const std::size_t header_size = v2 ? 5 : 4;
    if (payload.size() < header_size)
        return AppError::render(fmt::format("ScreenVideo data too short: {} bytes", payload.size()));
    FrameLayout layout;
    // Each side packs a 4-bit block size and a 12-bit length. Bytes 31 40 give blocks of 16 × (3 +
    // 1) = 64 and a width of 0x140 = 320; block sides thus run from 16 to 256 in steps of 16.
    layout.block_width = 16 * ((payload[0] >> 4) + 1u);
    layout.width = ((payload[0] & 0x0Fu) << 8) | payload[1];
    layout.block_height = 16 * ((payload[2] >> 4) + 1u);
    layout.height = ((payload[2] & 0x0Fu) << 8) | payload[3];
    if (layout.width == 0 || layout.height == 0)
        return AppError::render(fmt::format("Invalid video dimensions: {}x{}", layout.width, layout.height));
    if (layout.width > stream.width || layout.height > stream.height)
        return AppError::render(fmt::format("ScreenVideo frame {}x{} exceeds the stream's size {}x{} (stream id={})",
            layout.width, layout.height, stream.width, stream.height, stream.id));
    if (v2 && (payload[4] & (FRAME_HAS_IFRAME_IMAGE | FRAME_HAS_PALETTE_INFO)))
        return AppError::render(
            fmt::format("ScreenVideoV2 frame flags 0x{:02X} (image or palette data) not supported", payload[4]));
    // Rounds up so a partial block gets its own column: width 330 with 64-pixel blocks gives 393 /
    // 64 = 6 columns, the last one 10 pixels wide.
    layout.columns = (layout.width + layout.block_width - 1) / layout.block_width;
    layout.rows = (layout.height + layout.block_height - 1) / layout.block_height;
    log::info(VIDEO_DECODER_LOG_TARGET, "[VideoDecoder] ScreenVideo V{}: {}x{}, block={}x{}, grid={}x{}, data={} bytes",
        v2 ? 2 : 1, layout.width, layout.height, layout.block_width, layout.block_height, layout.columns, layout.rows,
        payload.size());

    const ImageSize size { layout.width, layout.height };
    RgbaImage frame;
    // Blocks that are unchanged, damaged or cut off keep the pixels of this copy. After a size
    // change there is nothing to carry over, so a new image is used, made opaque for version 2.
    if (history.previous.size() == size) {
        frame = history.previous;
    } else {
        frame = MUST(RgbaImage::create(size)); // 12-bit sides
        if (v2) {
            for (std::size_t i = 3; i < frame.byte_count(); i += 4)
                frame.data()[i] = 255;
        }
    }

    Canvas canvas(frame);
    // One slot per block, filled only by self-contained version 2 blocks; version 1 never indexes
    // it.
    std::vector<std::vector<std::uint8_t>> raw_blocks(v2 ? std::size_t(layout.columns) * layout.rows : 0);
    bool complete = true; // every block present, self-contained and decoded: a key frame
    bool truncated = false;
    std::size_t at = header_size;
    for (std::uint32_t r = 0; r < layout.rows && !truncated; ++r) {
        for (std::uint32_t c = 0; c < layout.columns; ++c) {
            // The header check and the size check below keep `at` within the payload, so this
            // difference cannot wrap.
            if (payload.size() - at < 2) {
                truncated = true;
                break;
            }
            const std::size_t size = (std::size_t(payload[at]) << 8) | payload[at + 1];
            at += 2;
            if (size == 0) {
                complete = false; // unchanged block
                continue;
            }
            if (payload.size() - at < size) {
                // Ends both loops. Blocks already drawn stay, the picture is still returned, and
                // it cannot become a key frame.
                truncated = true;
                break;
            }
            const auto block = payload.subspan(at, size);
            at += size;
            BlockRect rect;
            rect.x0 = c * layout.block_width;
            rect.bottom_row = r * layout.block_height;
            rect.width = std::min(layout.block_width, layout.width - rect.x0);
            rect.height = std::min(layout.block_height, layout.height - rect.bottom_row);
            const std::size_t index = std::size_t(r) * layout.columns + c;
            if (v2) {
                // False also covers diff and primed blocks that were drawn correctly: they depend
                // on an earlier key frame and so cannot form a new one.
                if (!decode_v2_block(block, index, rect, layout, history, frame, raw_blocks[index]))
                    complete = false;
                continue;
            }
            auto raw = inflate_block(block, {}, std::size_t(rect.width) * rect.height * 3);
            if (!raw) {
                complete = false;
                continue;
            }
            write_block_pixels(canvas, rect, 0, rect.height, *raw, COLOR_DEPTH_BGR24);
        }
    }

    // Picture, block bytes and block size are replaced together, so they always describe the same
    // key frame. A frame that falls short leaves the old one in place for later blocks.
    if (v2 && complete && !truncated) {
        history.key_frame = frame;
        history.key_blocks = std::move(raw_blocks);
        history.key_block_width = layout.block_width;
        history.key_block_height = layout.block_height;
    }
    // Done for both versions and for incomplete pictures too, as the next frame builds on what was
    // last returned.
    history.previous = frame;
    return frame;
}

// Entry point that picks the decoder by codec. Codecs other than the two screen-video ones get an
// error and leave the history untouched.
Result<RgbaImage> decode_video_stream(
    std::span<const std::uint8_t> payload, const VideoStreamInfo& stream, ScreenVideoHistory& history)
{
    if (payload.empty())
        return AppError::render(fmt::format("empty VideoFrame payload (stream id={})", stream.id));
    if (stream.codec == SWF_VIDEO_SCREEN || stream.codec == SWF_VIDEO_SCREEN_V2)
        return decode_screen_video(payload, stream, history);
    return AppError::render(
        fmt::format("codec {} for stream id={} needs ffmpeg (streaming/bulk), not per-tag native decode",
            video_codec_name(stream.codec), stream.id));
}

} // namespace vantrel::media
