/*
 * Turns the image payloads of SWF tags into RGBA bitmaps along two separate paths. The JPEG path
 * rebuilds one clean stream from tables and image, hands it to the image codec and then overlays
 * the alpha plane. The lossless path works out how many bytes the format needs, inflates up to
 * that amount and converts palette, 15-bit or 32-bit pixels. Both inflate through the same helper
 * and turn an allocation failure into a render error.
 */
#include "engine/swf/decoded_bitmap.h"

#include <algorithm>
#include <new>

#include <fmt/format.h>

#include "engine/media/image_codec.h"
#include "engine/media/zlib_inflate.h"

namespace vantrel::swf {

namespace {

bool is_jpeg_start(std::span<const std::uint8_t> data)
{
    return data.size() >= 2 && data[0] == 0xFF && (data[1] == 0xD8 || data[1] == 0xD9);
}

// Appends the marker segments of `data` before its scan (SOI and EOI dropped); returns true once the scan
// (SOS and everything after it) has been appended.
bool append_segments(Bytes& out, std::span<const std::uint8_t> data)
{
    std::size_t i = 0;
    while (i + 1 < data.size()) {
        // No marker where one is due: the segments cannot be walked any further, so the rest is
        // passed on as it is.
        if (data[i] != 0xFF) {
            out.insert(out.end(), data.begin() + static_cast<std::ptrdiff_t>(i), data.end());
            return true;
        }
        std::uint8_t marker = data[i + 1];
        // Extra FF bytes may pad the space before a marker; drop one and look again.
        if (marker == 0xFF) {
            ++i;
            continue;
        }
        // An end marker kept from the tables would end the image before its own segments.
        if (marker == 0xD8 || marker == 0xD9) {
            i += 2;
            continue;
        }
        // These markers carry no length field, so just their two bytes are copied.
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
            out.insert(out.end(), data.begin() + static_cast<std::ptrdiff_t>(i),
                data.begin() + static_cast<std::ptrdiff_t>(i + 2));
            i += 2;
            continue;
        }
        if (marker == 0xDA || i + 3 >= data.size()) {
            out.insert(out.end(), data.begin() + static_cast<std::ptrdiff_t>(i), data.end());
            return true;
        }
        // The big-endian length counts its own two bytes but not the marker: FF DB 00 43 spans 2 +
        // 67 = 69 bytes. The added 2 also guarantees progress when the length is 0.
        std::size_t segment = 2 + ((static_cast<std::size_t>(data[i + 2]) << 8) | data[i + 3]);
        std::size_t end = std::min(i + segment, data.size());
        out.insert(
            out.end(), data.begin() + static_cast<std::ptrdiff_t>(i), data.begin() + static_cast<std::ptrdiff_t>(end));
        i = end;
    }
    return false;
}

std::optional<Bytes> inflate_up_to(std::span<const std::uint8_t> data, std::size_t needed)
{
    if (data.empty())
        return Bytes {};
    auto inflated = media::inflate_zlib(data, needed);
    if (!inflated)
        return std::nullopt;
    return inflated.take_value().bytes;
}

std::uint8_t unpremultiply(std::uint8_t channel, std::uint8_t alpha)
{
    if (alpha == 0 || alpha == 255)
        return alpha == 0 ? 0 : channel;
    // Adding alpha / 2 rounds to nearest: 64 at alpha 128 gives (16320 + 64) / 128 = 128. A
    // channel above its alpha, such as 200 at 100, would give 510 and is capped.
    return static_cast<std::uint8_t>(std::min<unsigned>(255, (channel * 255u + alpha / 2) / alpha));
}

} // namespace

Bytes normalize_jpeg(std::span<const std::uint8_t> data, std::span<const std::uint8_t> tables)
{
    if (!is_jpeg_start(data))
        return Bytes(data.begin(), data.end());
    Bytes out { 0xFF, 0xD8 };
    out.reserve(data.size() + tables.size() + 2);
    if (is_jpeg_start(tables))
        append_segments(out, tables);
    append_segments(out, data);
    return out;
}

Result<RgbaImage> decode_swf_bitmap(std::span<const std::uint8_t> jpeg_data, std::span<const std::uint8_t> alpha_data,
    std::span<const std::uint8_t> jpeg_tables)
{
    if (jpeg_data.empty())
        return AppError::render("no image data");
    try {
        Bytes stream = normalize_jpeg(jpeg_data, jpeg_tables);
        auto image = media::decode_image(stream);
        if (!image)
            return AppError::render(image.error().message());
        RgbaImage bitmap = image.take_value();
        if (!alpha_data.empty()) {
            // The count comes from the decoded image, as the alpha plane carries no size of its
            // own; one plane byte per pixel replaces the codec's alpha.
            const std::size_t pixels = bitmap.byte_count() / 4;
            auto plane = inflate_up_to(alpha_data, pixels);
            if (pixels > 0 && plane && plane->size() >= pixels)
                for (std::size_t i = 0; i < pixels; ++i)
                    bitmap.data()[i * 4 + 3] = (*plane)[i];
        }
        return bitmap;
    } catch (const std::bad_alloc&) {
        return AppError::render("out of memory decoding the image");
    }
}

Result<RgbaImage> decode_lossless_bitmap(std::uint8_t version, LosslessFormat format, std::uint8_t color_table_size,
    std::uint16_t width, std::uint16_t height, std::span<const std::uint8_t> data)
{
    // Widened before multiplying: 65535 * 65535 does not fit the int to which both sides would be
    // promoted.
    const std::uint64_t pixel_count = static_cast<std::uint64_t>(width) * height;
    if (pixel_count * 4 > media::MAX_DECODED_IMAGE_BYTES)
        return AppError::render(fmt::format("{}x{} exceeds the decoded image limit", width, height));
    try {
        // Inflate only as much as the conversion can read.
        const std::size_t entry_size = version == 2 ? 4 : 3;
        // The stored size is one less than the entry count, so 255 means 256 entries.
        const std::size_t table_entries = static_cast<std::size_t>(color_table_size) + 1;
        std::size_t stride = 0, needed = 0;
        // Rows are padded to a multiple of 4 bytes: 5 colour-mapped pixels take 8, and 3 Rgb15
        // pixels take 6, padded to 8.
        switch (format) {
        case LosslessFormat::ColorMapped:
            stride = (static_cast<std::size_t>(width) + 3) & ~std::size_t { 3 };
            needed = table_entries * entry_size + stride * height;
            break;
        case LosslessFormat::Rgb15:
            stride = (static_cast<std::size_t>(width) * 2 + 3) & ~std::size_t { 3 };
            needed = stride * height;
            break;
        case LosslessFormat::Rgb32:
            stride = static_cast<std::size_t>(width) * 4;
            needed = stride * height;
            break;
        }
        // A stream that does not inflate counts as empty.
        Bytes inflated = inflate_up_to(data, std::max<std::size_t>(needed, 1)).value_or(Bytes {});
        const std::size_t length = inflated.size();
        // Even a bitmap without pixels asks for one byte above, so a length of 0 means an empty or
        // broken stream, not that nothing was needed.
        if (version == 1 && length == 0)
            return AppError::render("the pixel data inflates to nothing");

        // Only now, with the data known to define a bitmap, is the declared size allocated.
        RgbaImage bitmap = MUST(RgbaImage::create({ width, height })); // 16-bit sides
        std::uint8_t* const pixels = bitmap.data();
        // One row, then copies of it: the declared size may be far larger than the tag.
        auto fill = [&](std::uint8_t grey) {
            const std::size_t row_bytes = std::min(static_cast<std::size_t>(width) * 4, bitmap.byte_count());
            for (std::size_t i = 0; i < row_bytes; i += 4)
                pixels[i] = pixels[i + 1] = pixels[i + 2] = grey, pixels[i + 3] = 255;
            // Starting at row_bytes also ends the loop for an empty bitmap, where a step of 0
            // would never advance.
            for (std::size_t at = row_bytes; at < bitmap.byte_count(); at += row_bytes)
                std::copy_n(pixels, row_bytes, pixels + at);
        };

        switch (format) {
        case LosslessFormat::ColorMapped: {
            const std::size_t table_bytes = table_entries * entry_size;
            // Without a whole colour table the indices cannot be looked up reliably, so the bitmap
            // becomes opaque grey.
            if (length < table_bytes) {
                fill(200);
                return bitmap;
            }
            // Rows past the end of the data stay transparent black.
            const std::size_t rows
                = stride == 0 ? 0 : std::min<std::size_t>(height, (length - table_bytes + stride - 1) / stride);
            // The row count includes a partial last row: stride 8 with 20 bytes after the table
            // gives (20 + 7) / 8 = 3.
            for (std::size_t y = 0; y < rows; ++y)
                for (std::size_t x = 0; x < width; ++x) {
                    std::size_t at = table_bytes + y * stride + x;
                    // Catches the missing end of that partial row and an index beyond the table;
                    // both leave the pixel transparent.
                    if (at >= length || inflated[at] >= table_entries)
                        continue;
                    const std::uint8_t* entry = inflated.data() + inflated[at] * entry_size;
                    std::uint8_t* pixel = pixels + (y * width + x) * 4;
                    std::uint8_t alpha = version == 2 ? entry[3] : 255;
                    pixel[0] = version == 2 ? unpremultiply(entry[0], alpha) : entry[0];
                    pixel[1] = version == 2 ? unpremultiply(entry[1], alpha) : entry[1];
                    pixel[2] = version == 2 ? unpremultiply(entry[2], alpha) : entry[2];
                    pixel[3] = alpha;
                }
            break;
        }
        case LosslessFormat::Rgb15:
            for (std::size_t y = 0; y < height; ++y)
                for (std::size_t x = 0; x < width; ++x) {
                    std::size_t at = y * stride + x * 2;
                    // Offsets only grow, so the first pixel without both its bytes ends the data
                    // for all later ones.
                    if (at + 1 >= length)
                        return bitmap;
                    // High byte first, unlike the little-endian integers of SWF records.
                    unsigned value = (inflated[at] << 8) | inflated[at + 1];
                    // Repeats the top bits in the low ones so that 31 becomes 255, not 248; 16
                    // becomes 132.
                    auto widen = [](unsigned c) { return static_cast<std::uint8_t>((c << 3) | (c >> 2)); };
                    std::uint8_t* pixel = pixels + (y * width + x) * 4;
                    pixel[0] = widen((value >> 10) & 0x1F);
                    pixel[1] = widen((value >> 5) & 0x1F);
                    pixel[2] = widen(value & 0x1F);
                    pixel[3] = 255;
                }
            break;
        case LosslessFormat::Rgb32: {
            // Version 1 stores a reserved byte then R, G, B; version 2 premultiplied A, R, G, B.
            std::size_t count = std::min<std::size_t>(static_cast<std::size_t>(pixel_count), length / 4);
            // Rows of 4-byte pixels have no padding, so the pixels are walked as one run; length /
            // 4 leaves out an incomplete last pixel.
            for (std::size_t k = 0; k < count; ++k) {
                const std::uint8_t* source = inflated.data() + k * 4;
                std::uint8_t* pixel = pixels + k * 4;
                std::uint8_t alpha = version == 2 ? source[0] : 255;
                pixel[0] = version == 2 ? unpremultiply(source[1], alpha) : source[1];
                pixel[1] = version == 2 ? unpremultiply(source[2], alpha) : source[2];
                pixel[2] = version == 2 ? unpremultiply(source[3], alpha) : source[3];
                pixel[3] = alpha;
            }
            break;
        }
        }
        return bitmap;
    } catch (const std::bad_alloc&) {
        return AppError::render("out of memory decoding the image");
    }
}

} // namespace vantrel::swf
