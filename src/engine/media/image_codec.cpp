#include "engine/media/image_codec.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <string>

#include <fmt/format.h>
// clang-format off: jpeglib.h needs stdio's declarations first
#include <jpeglib.h>
// clang-format on
#include <png.h>
#include <tiffio.h>

#include "core/text.h"

namespace vantrel::media {

namespace {

AppError codec_error(std::string message)
{
    return AppError::other(std::move(message));
}

Result<void> check_pixel_limit(std::uint64_t width, std::uint64_t height)
{
    if (width == 0 || height == 0)
        return codec_error(fmt::format("image has no pixels ({}x{})", width, height));
    if (width * height > MAX_DECODED_PIXELS)
        return codec_error(fmt::format(
            "image of {}x{} pixels exceeds the limit of {} megapixels", width, height, MAX_DECODED_PIXELS / 1'000'000));
    return {};
}

Result<void> check_input_size(std::size_t size, std::uint32_t width, std::uint32_t height, std::uint32_t channels)
{
    const std::uint64_t expected = static_cast<std::uint64_t>(width) * height * channels;
    if (width == 0 || height == 0)
        return codec_error(fmt::format("image has no pixels ({}x{})", width, height));
    if (size != expected)
        return codec_error(fmt::format("pixel buffer holds {} bytes, expected {}", size, expected));
    return {};
}

// ---- JPEG (libjpeg reports errors by longjmp) ----

struct JpegErrorManager {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

void jpeg_error_exit(j_common_ptr info)
{
    auto* error = reinterpret_cast<JpegErrorManager*>(info->err);
    info->err->format_message(info, error->message);
    std::longjmp(error->jump, 1);
}

void jpeg_silent(j_common_ptr)
{
}

void install_jpeg_errors(JpegErrorManager& error)
{
    std::memset(&error, 0, sizeof error);
    jpeg_std_error(&error.manager);
    error.manager.error_exit = jpeg_error_exit;
    error.manager.output_message = jpeg_silent;
}

struct JpegDecodeState {
    jpeg_decompress_struct info;
    JpegErrorManager error;
    const std::uint8_t* data;
    std::size_t size;
    DecodedImage* out;
};

// Only trivially destructible locals live in this frame, because libjpeg's errors longjmp back into it.
bool run_jpeg_decode(JpegDecodeState& state)
{
    state.info.err = &state.error.manager;
    if (setjmp(state.error.jump)) {
        jpeg_destroy_decompress(&state.info);
        return false;
    }
    jpeg_create_decompress(&state.info);
    jpeg_mem_src(&state.info, state.data, static_cast<unsigned long>(state.size));
    jpeg_read_header(&state.info, TRUE);
    const std::uint64_t pixels = static_cast<std::uint64_t>(state.info.image_width) * state.info.image_height;
    if (pixels > MAX_DECODED_PIXELS) {
        std::snprintf(state.error.message, sizeof state.error.message,
            "image of %ux%u pixels exceeds the limit of %u megapixels", state.info.image_width, state.info.image_height,
            static_cast<unsigned>(MAX_DECODED_PIXELS / 1'000'000));
        jpeg_destroy_decompress(&state.info);
        return false;
    }
    switch (state.info.jpeg_color_space) {
    case JCS_GRAYSCALE:
        state.info.out_color_space = JCS_GRAYSCALE;
        break;
    case JCS_CMYK:
    case JCS_YCCK:
        state.info.out_color_space = JCS_CMYK;
        break;
    default:
        state.info.out_color_space = JCS_RGB;
        break;
    }
    jpeg_start_decompress(&state.info);
    const std::size_t stride = static_cast<std::size_t>(state.info.output_width) * state.info.output_components;
    state.out->width = state.info.output_width;
    state.out->height = state.info.output_height;
    state.out->channels = static_cast<std::uint8_t>(state.info.output_components);
    state.out->pixels.resize(stride * state.info.output_height);
    while (state.info.output_scanline < state.info.output_height) {
        JSAMPROW row = state.out->pixels.data() + stride * state.info.output_scanline;
        jpeg_read_scanlines(&state.info, &row, 1);
    }
    jpeg_finish_decompress(&state.info);
    jpeg_destroy_decompress(&state.info);
    return true;
}

// Adobe writes CMYK inverted; this gives the usual RGB of such files.
void cmyk_to_rgb(DecodedImage& image)
{
    const std::size_t count = static_cast<std::size_t>(image.width) * image.height;
    std::vector<std::uint8_t> rgb(count * 3);
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t* p = &image.pixels[i * 4];
        for (std::size_t c = 0; c < 3; ++c)
            rgb[i * 3 + c] = static_cast<std::uint8_t>((p[c] * p[3] + 127) / 255);
    }
    image.pixels = std::move(rgb);
    image.channels = 3;
}

struct JpegEncodeState {
    jpeg_compress_struct info;
    JpegErrorManager error;
    const std::uint8_t* rgb;
    std::uint32_t width;
    std::uint32_t height;
    int quality;
    unsigned char* buffer;
    unsigned long size;
};

bool run_jpeg_encode(JpegEncodeState& state)
{
    state.info.err = &state.error.manager;
    if (setjmp(state.error.jump)) {
        jpeg_destroy_compress(&state.info);
        return false;
    }
    jpeg_create_compress(&state.info);
    jpeg_mem_dest(&state.info, &state.buffer, &state.size);
    state.info.image_width = state.width;
    state.info.image_height = state.height;
    state.info.input_components = 3;
    state.info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&state.info);
    jpeg_set_quality(&state.info, state.quality, TRUE);
    jpeg_start_compress(&state.info, TRUE);
    const std::size_t stride = static_cast<std::size_t>(state.width) * 3;
    while (state.info.next_scanline < state.info.image_height) {
        // libjpeg only reads the rows it is given.
        JSAMPROW row = const_cast<JSAMPROW>(state.rgb + stride * state.info.next_scanline);
        jpeg_write_scanlines(&state.info, &row, 1);
    }
    jpeg_finish_compress(&state.info);
    jpeg_destroy_compress(&state.info);
    return true;
}

// ---- TIFF over a memory buffer ----

struct TiffMemory {
    std::span<const std::uint8_t> input {};
    std::vector<std::uint8_t>* output { nullptr };
    std::uint64_t position { 0 };
    std::string error {};

    std::uint64_t size() const { return output ? output->size() : input.size(); }
};

TiffMemory& memory_of(thandle_t handle)
{
    return *static_cast<TiffMemory*>(handle);
}

tmsize_t tiff_read(thandle_t handle, void* buffer, tmsize_t count)
{
    TiffMemory& memory = memory_of(handle);
    const std::uint8_t* bytes = memory.output ? memory.output->data() : memory.input.data();
    if (count < 0 || memory.position >= memory.size())
        return 0;
    std::uint64_t available
        = std::min<std::uint64_t>(static_cast<std::uint64_t>(count), memory.size() - memory.position);
    std::memcpy(buffer, bytes + memory.position, available);
    memory.position += available;
    return static_cast<tmsize_t>(available);
}

tmsize_t tiff_write(thandle_t handle, void* buffer, tmsize_t count)
{
    TiffMemory& memory = memory_of(handle);
    if (!memory.output || count < 0)
        return -1;
    const std::uint64_t end = memory.position + static_cast<std::uint64_t>(count);
    if (end > memory.output->size())
        memory.output->resize(end);
    std::memcpy(memory.output->data() + memory.position, buffer, static_cast<std::size_t>(count));
    memory.position = end;
    return count;
}

toff_t tiff_seek(thandle_t handle, toff_t offset, int whence)
{
    TiffMemory& memory = memory_of(handle);
    std::uint64_t base = whence == SEEK_CUR ? memory.position : whence == SEEK_END ? memory.size() : 0;
    memory.position = base + offset;
    return memory.position;
}

int tiff_close(thandle_t)
{
    return 0;
}

toff_t tiff_size(thandle_t handle)
{
    return memory_of(handle).size();
}

int tiff_map(thandle_t, void**, toff_t*)
{
    return 0;
}

void tiff_unmap(thandle_t, void*, toff_t)
{
}

int tiff_error_handler(TIFF*, void* user_data, const char* module, const char* format, va_list arguments)
{
    auto* memory = static_cast<TiffMemory*>(user_data);
    char message[512];
    std::vsnprintf(message, sizeof message, format, arguments);
    if (memory->error.empty())
        memory->error = module && *module ? fmt::format("{}: {}", module, message) : std::string(message);
    return 1; // handled: libtiff prints nothing
}

int tiff_warning_handler(TIFF*, void*, const char*, const char*, va_list)
{
    return 1;
}

struct TiffCloser {
    void operator()(TIFF* tiff) const { TIFFClose(tiff); }
};
using TiffHandle = std::unique_ptr<TIFF, TiffCloser>;

TiffHandle open_tiff(TiffMemory& memory, const char* mode)
{
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    TIFFOpenOptionsSetErrorHandlerExtR(options, tiff_error_handler, &memory);
    TIFFOpenOptionsSetWarningHandlerExtR(options, tiff_warning_handler, &memory);
    TIFF* tiff = TIFFClientOpenExt("memory", mode, &memory, tiff_read, tiff_write, tiff_seek, tiff_close, tiff_size,
        tiff_map, tiff_unmap, options);
    TIFFOpenOptionsFree(options);
    return TiffHandle(tiff);
}

std::string tiff_failure(const TiffMemory& memory, std::string_view fallback)
{
    return memory.error.empty() ? std::string(fallback) : memory.error;
}

} // namespace

std::optional<ImageCodec> image_codec_from_extension(std::string_view extension)
{
    const std::string lower = text::ascii_lower(extension);
    if (lower == "png" || lower == "apng")
        return ImageCodec::Png;
    if (lower == "jpg" || lower == "jpeg" || lower == "jfif")
        return ImageCodec::Jpeg;
    if (lower == "tif" || lower == "tiff")
        return ImageCodec::Tiff;
    return std::nullopt;
}

Result<DecodedImage> decode_image(ImageCodec codec, std::span<const std::uint8_t> data)
{
    switch (codec) {
    case ImageCodec::Png:
        return decode_png(data);
    case ImageCodec::Jpeg:
        return decode_jpeg(data);
    case ImageCodec::Tiff:
        return decode_tiff(data);
    }
    return codec_error("unknown image codec");
}

Result<DecodedImage> decode_png(std::span<const std::uint8_t> data)
{
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, data.data(), data.size()))
        return codec_error(image.message);
    if (auto limit = check_pixel_limit(image.width, image.height); !limit) {
        png_image_free(&image);
        return limit.take_error();
    }
    const bool color = image.format & PNG_FORMAT_FLAG_COLOR;
    const bool alpha = image.format & PNG_FORMAT_FLAG_ALPHA;
    image.format = (color ? PNG_FORMAT_FLAG_COLOR : 0) | (alpha ? PNG_FORMAT_FLAG_ALPHA : 0);
    DecodedImage decoded;
    decoded.width = image.width;
    decoded.height = image.height;
    decoded.channels = static_cast<std::uint8_t>((color ? 3 : 1) + (alpha ? 1 : 0));
    decoded.pixels.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, decoded.pixels.data(), 0, nullptr))
        return codec_error(image.message);
    return decoded;
}

Result<DecodedImage> decode_jpeg(std::span<const std::uint8_t> data)
{
    DecodedImage decoded;
    auto state = std::make_unique<JpegDecodeState>();
    install_jpeg_errors(state->error);
    state->data = data.data();
    state->size = data.size();
    state->out = &decoded;
    if (data.empty())
        return codec_error("empty JPEG data");
    if (!run_jpeg_decode(*state))
        return codec_error(state->error.message);
    if (decoded.channels == 4)
        cmyk_to_rgb(decoded);
    return decoded;
}

Result<DecodedImage> decode_tiff(std::span<const std::uint8_t> data)
{
    TiffMemory memory { .input = data };
    TiffHandle tiff = open_tiff(memory, "rm");
    if (!tiff)
        return codec_error(tiff_failure(memory, "not a TIFF file"));
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    TIFFGetField(tiff.get(), TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tiff.get(), TIFFTAG_IMAGELENGTH, &height);
    TRY(check_pixel_limit(width, height));
    char message[1024] = {};
    if (!TIFFRGBAImageOK(tiff.get(), message))
        return codec_error(message);

    std::uint16_t extra_count = 0;
    std::uint16_t* extra_types = nullptr;
    TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_EXTRASAMPLES, &extra_count, &extra_types);
    const bool alpha = extra_count > 0 && extra_types
        && (extra_types[0] == EXTRASAMPLE_ASSOCALPHA || extra_types[0] == EXTRASAMPLE_UNASSALPHA);

    std::vector<std::uint32_t> raster(static_cast<std::size_t>(width) * height);
    if (!TIFFReadRGBAImageOriented(tiff.get(), width, height, raster.data(), ORIENTATION_TOPLEFT, 0))
        return codec_error(tiff_failure(memory, "TIFF decode failed"));

    DecodedImage decoded { {}, width, height, static_cast<std::uint8_t>(alpha ? 4 : 3) };
    decoded.pixels.resize(raster.size() * decoded.channels);
    std::uint8_t* out = decoded.pixels.data();
    for (std::uint32_t pixel : raster) {
        std::uint32_t r = TIFFGetR(pixel), g = TIFFGetG(pixel), b = TIFFGetB(pixel), a = TIFFGetA(pixel);
        if (alpha && a != 255) {
            // libtiff hands out premultiplied colour; straight alpha is wanted.
            r = a ? std::min<std::uint32_t>(255, (r * 255 + a / 2) / a) : 0;
            g = a ? std::min<std::uint32_t>(255, (g * 255 + a / 2) / a) : 0;
            b = a ? std::min<std::uint32_t>(255, (b * 255 + a / 2) / a) : 0;
        }
        *out++ = static_cast<std::uint8_t>(r);
        *out++ = static_cast<std::uint8_t>(g);
        *out++ = static_cast<std::uint8_t>(b);
        if (alpha)
            *out++ = static_cast<std::uint8_t>(a);
    }
    return decoded;
}

std::vector<std::uint8_t> to_rgba(const DecodedImage& image)
{
    const std::size_t count = static_cast<std::size_t>(image.width) * image.height;
    if (image.channels == 4)
        return image.pixels;
    std::vector<std::uint8_t> rgba(count * 4);
    const std::uint8_t* in = image.pixels.data();
    std::uint8_t* out = rgba.data();
    for (std::size_t i = 0; i < count; ++i, out += 4, in += image.channels) {
        switch (image.channels) {
        case 1:
            out[0] = out[1] = out[2] = in[0], out[3] = 255;
            break;
        case 2:
            out[0] = out[1] = out[2] = in[0], out[3] = in[1];
            break;
        default:
            out[0] = in[0], out[1] = in[1], out[2] = in[2], out[3] = 255;
            break;
        }
    }
    return rgba;
}

Result<std::vector<std::uint8_t>> encode_png(
    std::span<const std::uint8_t> rgba, std::uint32_t width, std::uint32_t height)
{
    TRY(check_input_size(rgba.size(), width, height, 4));
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = width;
    image.height = height;
    image.format = PNG_FORMAT_RGBA;
    png_alloc_size_t size = 0;
    if (!png_image_write_to_memory(&image, nullptr, &size, 0, rgba.data(), 0, nullptr))
        return codec_error(image.message);
    std::vector<std::uint8_t> bytes(size);
    if (!png_image_write_to_memory(&image, bytes.data(), &size, 0, rgba.data(), 0, nullptr))
        return codec_error(image.message);
    bytes.resize(size);
    return bytes;
}

Result<std::vector<std::uint8_t>> encode_tiff(
    std::span<const std::uint8_t> rgba, std::uint32_t width, std::uint32_t height)
{
    TRY(check_input_size(rgba.size(), width, height, 4));
    std::vector<std::uint8_t> bytes;
    TiffMemory memory { .output = &bytes };
    {
        TiffHandle tiff = open_tiff(memory, "w");
        if (!tiff)
            return codec_error(tiff_failure(memory, "cannot start a TIFF file"));
        const std::uint16_t extra[] = { EXTRASAMPLE_UNASSALPHA };
        TIFFSetField(tiff.get(), TIFFTAG_IMAGEWIDTH, width);
        TIFFSetField(tiff.get(), TIFFTAG_IMAGELENGTH, height);
        TIFFSetField(tiff.get(), TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(tiff.get(), TIFFTAG_SAMPLESPERPIXEL, 4);
        TIFFSetField(tiff.get(), TIFFTAG_EXTRASAMPLES, 1, extra);
        TIFFSetField(tiff.get(), TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
        TIFFSetField(tiff.get(), TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(tiff.get(), TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
        TIFFSetField(tiff.get(), TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tiff.get(), 0));
        const std::size_t stride = static_cast<std::size_t>(width) * 4;
        std::vector<std::uint8_t> row(stride);
        for (std::uint32_t y = 0; y < height; ++y) {
            std::copy_n(rgba.begin() + static_cast<std::ptrdiff_t>(stride * y), stride, row.begin());
            if (TIFFWriteScanline(tiff.get(), row.data(), y, 0) < 0)
                return codec_error(tiff_failure(memory, "TIFF scanline write failed"));
        }
        if (!TIFFWriteDirectory(tiff.get()))
            return codec_error(tiff_failure(memory, "TIFF directory write failed"));
    }
    if (!memory.error.empty())
        return codec_error(memory.error);
    return bytes;
}

Result<std::vector<std::uint8_t>> encode_jpeg(
    std::span<const std::uint8_t> rgb, std::uint32_t width, std::uint32_t height, int quality)
{
    TRY(check_input_size(rgb.size(), width, height, 3));
    auto state = std::make_unique<JpegEncodeState>();
    install_jpeg_errors(state->error);
    state->rgb = rgb.data();
    state->width = width;
    state->height = height;
    state->quality = std::clamp(quality, 1, 100);
    state->buffer = nullptr;
    state->size = 0;
    const bool encoded = run_jpeg_encode(*state);
    std::vector<std::uint8_t> bytes;
    if (encoded && state->buffer)
        bytes.assign(state->buffer, state->buffer + state->size);
    std::free(state->buffer);
    if (!encoded)
        return codec_error(state->error.message);
    return bytes;
}

} // namespace vantrel::media
