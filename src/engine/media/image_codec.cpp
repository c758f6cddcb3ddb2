/*
 * Converts between compressed image bytes and RgbaImage pixels in memory, with a decoder and an
 * encoder for each of PNG, JPEG and TIFF. The decoders check the declared size against the cap
 * before they create the pixel buffer, then bring the pixels to RGBA. Where libpng and libjpeg
 * report errors by longjmp, their calls sit in the _raw functions, which return a bool and fill
 * the caller's message buffer; the function around each one turns that into a Result. libtiff
 * reaches memory through callbacks instead, on a TiffSource when reading and a TiffSink when
 * writing, and TiffHandle closes it.
 */
#include "engine/media/image_codec.h"

#include <algorithm>
#include <bit>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include <fmt/format.h>
#include <jpeglib.h>
#include <png.h>
#include <tiffio.h>

namespace vantrel::media {

namespace {

// Four bytes per pixel are counted, whatever the file's own sample format. The limit is inclusive:
// 16384x8192 is 134217728 pixels or exactly 512 MiB and passes, one more row fails. A zero side is
// refused as well, so the RgbaImage::create calls behind this check get a non-empty size.
bool fits_cap(std::uint64_t width, std::uint64_t height)
{
    return width > 0 && height > 0 && width * height * 4 <= MAX_DECODED_IMAGE_BYTES;
}

AppError too_large(std::uint64_t width, std::uint64_t height)
{
    return AppError::other(fmt::format("Image of {}x{} pixels exceeds the decoding limit", width, height));
}

// ---- PNG ----

struct PngSource {
    std::span<const std::uint8_t> data;
    std::size_t position { 0 };
};

// Read callback for libpng, which expects exactly count bytes or an error; a short read has no way
// to be reported. The check subtracts rather than adds, so a huge count cannot wrap, and position
// stays within the data. png_error does not return: it ends in png_fail and the longjmp.
void png_read_memory(png_structp png, png_bytep out, png_size_t count)
{
    auto* source = static_cast<PngSource*>(png_get_io_ptr(png));
    if (count > source->data.size() - source->position)
        png_error(png, "read past the end of the data");
    std::memcpy(out, source->data.data() + source->position, count);
    source->position += count;
}

// Replaces libpng's default warning handler, which would print to stderr. Decoding carries on
// after a warning.
void png_quiet(png_structp, png_const_charp)
{
}

// libpng requires that an error handler does not return, hence the jump to the setjmp in
// decode_png_raw. The error pointer is the message buffer given to png_create_read_struct; the 200
// here has to match the size of that array in decode_png.
[[noreturn]] void png_fail(png_structp png, png_const_charp message)
{
    auto* text = static_cast<char*>(png_get_error_ptr(png));
    std::snprintf(text, 200, "%s", message);
    png_longjmp(png, 1);
}

// The classic interface reduces 16-bit samples by plain scaling; the simplified one would treat them as linear
// light and change every value. Nothing with a destructor lives across the setjmp.
bool decode_png_raw(
    std::span<const std::uint8_t> data, RgbaImage& out, ImageSize& declared, char* message, bool& refused)
{
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, message, png_fail, png_quiet);
    if (png == nullptr)
        return false;
    png_infop info = png_create_info_struct(png);
    if (info == nullptr) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return false;
    }
    PngSource source { data };
    // libpng errors after this point come back here with a non-zero value. It has to be set before
    // the first call that reads data, and the function must not have returned when a jump arrives.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_set_read_fn(png, &source, png_read_memory);
    png_read_info(png, info);
    png_uint_32 width = png_get_image_width(png, info), height = png_get_image_height(png, info);
    // Handed out before the cap is checked, so that decode_png can name the refused size in its
    // message.
    declared = { width, height };
    if (!fits_cap(width, height)) {
        refused = true;
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    int color_type = png_get_color_type(png, info);
    // The transformations from here on turn each PNG colour type into four 8-bit channels. They
    // have to be requested after png_read_info, which supplies the colour type, and before
    // png_read_update_info, which fixes the row layout; the row loop relies on rows of exactly
    // width * 4 bytes.
    png_set_scale_16(png);
    png_set_packing(png);
    if (color_type == PNG_COLOR_TYPE_PALETTE)
        png_set_palette_to_rgb(png);
    if (color_type == PNG_COLOR_TYPE_GRAY || color_type == PNG_COLOR_TYPE_GRAY_ALPHA) {
        png_set_expand_gray_1_2_4_to_8(png);
        png_set_gray_to_rgb(png);
    }
    // A tRNS chunk marks a transparent colour or gives alpha per palette entry. It becomes a real
    // alpha channel, so the filler below does not apply to such an image.
    if (png_get_valid(png, info, PNG_INFO_tRNS))
        png_set_tRNS_to_alpha(png);
    // Adds an opaque fourth byte to pixels that have no alpha; libpng leaves pixels that already
    // have an alpha channel as they are.
    png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    out = MUST(RgbaImage::create(declared)); // within the cap, so the size is valid
    // The call returns the number of passes: 7 for an Adam7 image, 1 otherwise. Each pass goes
    // over the same rows of out, because a later pass fills in pixels between those already there;
    // a fresh buffer per pass would lose them.
    for (int pass = png_set_interlace_handling(png); pass > 0; --pass)
        for (png_uint_32 y = 0; y < height; ++y)
            png_read_row(png, out.data() + static_cast<std::size_t>(y) * width * 4, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

// Holds the objects with destructors outside the function that calls setjmp, and sorts its
// failures: a refused size, a libpng message, or running out of memory.
Result<RgbaImage> decode_png(std::span<const std::uint8_t> data)
{
    RgbaImage image;
    ImageSize declared;
    // This text stands when decode_png_raw fails without png_fail having run, for example when
    // libpng cannot create its structures.
    char message[200] = "damaged data";
    bool refused = false;
    try {
        if (decode_png_raw(data, image, declared, message, refused))
            return image;
    } catch (const std::bad_alloc&) {
        return AppError::other("PNG decoding failed: out of memory");
    }
    if (refused)
        return AppError::other(
            fmt::format("Image of {}x{} pixels exceeds the decoding limit", declared.width, declared.height));
    return AppError::other(fmt::format("PNG decoding failed: {}", message));
}

// ---- JPEG ----

struct JpegError {
    // Must stay the first member: libjpeg knows only the jpeg_error_mgr pointer, and
    // jpeg_error_exit casts that back to JpegError.
    jpeg_error_mgr manager;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

// libjpeg's default error_exit ends the process, so this one has to replace it. The text is
// formatted before the jump because the codec object is destroyed on the other side. Decoding and
// encoding share this handler, each with its own setjmp.
void jpeg_error_exit(j_common_ptr info)
{
    auto* error = reinterpret_cast<JpegError*>(info->err);
    (*info->err->format_message)(info, error->message);
    std::longjmp(error->jump, 1);
}

// Drops warnings and trace messages. Data that libjpeg merely warns about therefore still decodes,
// with whatever pixels the library fills in.
void jpeg_quiet(j_common_ptr, int)
{
}

// Plain C-style body: nothing with a destructor lives across setjmp.
bool decode_jpeg_raw(std::span<const std::uint8_t> data, RgbaImage& out, char* message, bool& refused)
{
    jpeg_decompress_struct info;
    JpegError error;
    info.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = jpeg_error_exit;
    error.manager.emit_message = jpeg_quiet;
    error.message[0] = '\0';
    // Set before jpeg_create_decompress, since that call can already raise an error. The message
    // is copied out first because error lives on this function's stack.
    if (setjmp(error.jump)) {
        std::strcpy(message, error.message);
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, data.data(), static_cast<unsigned long>(data.size()));
    jpeg_read_header(&info, TRUE);
    bool cmyk = info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK;
    // libjpeg converts YCCK to CMYK itself but offers no conversion from CMYK to RGB, so those
    // files come out as CMYK and are converted below. Other images are written as RGBA directly,
    // with libjpeg-turbo setting A to 255. Either way a pixel takes four bytes, so one stride
    // serves both.
    info.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_RGBA;
    // Fills in output_width and output_height without starting decompression, so the cap can be
    // checked before libjpeg allocates its working buffers.
    jpeg_calc_output_dimensions(&info);
    if (!fits_cap(info.output_width, info.output_height)) {
        refused = true;
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_start_decompress(&info);
    std::size_t width = info.output_width;
    std::size_t stride = width * 4;
    out = MUST(RgbaImage::create({ info.output_width, info.output_height })); // within the cap
    // Files with an Adobe marker store ink inverted, with 255 meaning no ink; without the marker
    // 255 is full ink. Must be read before the info object is destroyed.
    bool inverted = cmyk && info.saw_Adobe_marker;
    // libjpeg advances output_scanline by the rows it delivered, so the destination row follows
    // from it and no counter of its own is needed.
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = out.data() + stride * info.output_scanline;
        jpeg_read_scanlines(&info, &row, 1);
    }
    if (cmyk) {
        std::uint8_t* const pixels = out.data();
        for (std::size_t i = 0; i < out.byte_count(); i += 4) {
            unsigned c = pixels[i], m = pixels[i + 1], y = pixels[i + 2], k = pixels[i + 3];
            // Brings both conventions to "255 means no ink", after which R = C * K / 255, and G
            // and B likewise from M and Y. A file without the marker holding C = 0 and K = 55
            // gives c = 255, k = 200 and so R = 200. The conversion runs in place, so the four
            // inputs are read before the first byte is overwritten.
            if (!inverted)
                c = 255 - c, m = 255 - m, y = 255 - y, k = 255 - k;
            pixels[i] = static_cast<std::uint8_t>(c * k / 255);
            pixels[i + 1] = static_cast<std::uint8_t>(m * k / 255);
            pixels[i + 2] = static_cast<std::uint8_t>(y * k / 255);
            pixels[i + 3] = 255;
        }
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return true;
}

Result<RgbaImage> decode_jpeg(std::span<const std::uint8_t> data)
{
    RgbaImage image;
    char message[JMSG_LENGTH_MAX] = {};
    bool refused = false;
    try {
        if (decode_jpeg_raw(data, image, message, refused))
            return image;
    } catch (const std::bad_alloc&) {
        return AppError::other("JPEG decoding failed: out of memory");
    }
    if (refused)
        return AppError::other("JPEG decoding failed: image exceeds the decoding limit");
    return AppError::other(fmt::format("JPEG decoding failed: {}", message));
}

// ---- TIFF ----

struct TiffSource {
    std::span<const std::uint8_t> data;
    std::uint64_t position { 0 };
};

// Unlike the PNG callback, a short count is a valid answer here: libtiff compares it with what it
// asked for and reports the error itself. A position at or past the end, which tiff_seek permits,
// reads as 0 bytes, and that check keeps the subtraction below from wrapping.
tsize_t tiff_read(thandle_t handle, tdata_t buffer, tsize_t size)
{
    auto* source = static_cast<TiffSource*>(handle);
    if (size <= 0 || source->position >= source->data.size())
        return 0;
    auto count = std::min<std::uint64_t>(static_cast<std::uint64_t>(size), source->data.size() - source->position);
    std::memcpy(buffer, source->data.data() + source->position, count);
    source->position += count;
    return static_cast<tsize_t>(count);
}

tsize_t tiff_write(thandle_t, tdata_t, tsize_t)
{
    return 0;
}

// Values of whence other than SEEK_CUR and SEEK_END count from the start. The offset type is
// unsigned, so a step backwards arrives as a large number and the wrapping addition gives the
// right position.
toff_t tiff_seek(thandle_t handle, toff_t offset, int whence)
{
    auto* source = static_cast<TiffSource*>(handle);
    std::uint64_t base = whence == SEEK_CUR ? source->position : whence == SEEK_END ? source->data.size() : 0;
    source->position = base + offset;
    return source->position;
}

int tiff_close(thandle_t)
{
    return 0;
}
toff_t tiff_size(thandle_t handle)
{
    return static_cast<TiffSource*>(handle)->data.size();
}
// Returning 0 tells libtiff that the data cannot be mapped, so it goes through the read callback.
int tiff_map(thandle_t, tdata_t*, toff_t*)
{
    return 0;
}
void tiff_unmap(thandle_t, tdata_t, toff_t)
{
}

// Owns an open TIFF and closes it on whichever path leaves the scope. A null pointer is allowed,
// so the result of a failed open can be wrapped first and tested afterwards. Copying is disabled
// because two owners would close the same TIFF twice.
class TiffHandle {
public:
    explicit TiffHandle(TIFF* tiff)
        : m_tiff(tiff)
    {
    }
    ~TiffHandle()
    {
        if (m_tiff != nullptr)
            TIFFClose(m_tiff);
    }
    TiffHandle(const TiffHandle&) = delete;
    TiffHandle& operator=(const TiffHandle&) = delete;
    TIFF* get() const { return m_tiff; }

private:
    TIFF* m_tiff;
};

Result<RgbaImage> decode_tiff(std::span<const std::uint8_t> data)
{
    // The handlers being cleared belong to the whole process, so this runs once, on the first
    // decode, and the static's initialisation keeps concurrent first calls apart. encode_tiff
    // still gets its messages, because it installs handlers on its own TIFF handle.
    static const bool quiet = [] {
        TIFFSetErrorHandler(nullptr);
        TIFFSetWarningHandler(nullptr);
        return true;
    }();
    (void)quiet;
    // Declared before the handle so that it is destroyed after it: TIFFClose may still call back
    // into the source. The "m" in the open mode turns memory mapping off.
    TiffSource source { data };
    TiffHandle tiff(TIFFClientOpen(
        "memory", "rm", &source, tiff_read, tiff_write, tiff_seek, tiff_close, tiff_size, tiff_map, tiff_unmap));
    if (tiff.get() == nullptr)
        return AppError::other("TIFF decoding failed: not a readable TIFF");
    // TIFFGetField leaves the variable alone when the tag is absent, so a missing size stays 0 and
    // fits_cap refuses it.
    std::uint32_t width = 0, height = 0;
    TIFFGetField(tiff.get(), TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tiff.get(), TIFFTAG_IMAGELENGTH, &height);
    if (!fits_cap(width, height))
        return too_large(width, height);
    RgbaImage image;
    try {
        image = MUST(RgbaImage::create({ width, height })); // within the cap
    } catch (const std::bad_alloc&) {
        return AppError::other("TIFF decoding failed: out of memory");
    }
    // The raster holds A B G R words, i.e. R G B A bytes on a little-endian machine.
    static_assert(std::endian::native == std::endian::little);
    // The oriented variant puts the top row first; plain TIFFReadRGBAImage starts at the bottom
    // left. The final 0 asks libtiff to go on after a read error where it can.
    if (!TIFFReadRGBAImageOriented(
            tiff.get(), width, height, reinterpret_cast<std::uint32_t*>(image.data()), ORIENTATION_TOPLEFT, 0))
        return AppError::other("TIFF decoding failed: unsupported or damaged image");
    // libtiff's RGBA reader hands out colour premultiplied by alpha; straight alpha is wanted.
    std::uint8_t* const pixels = image.data();
    for (std::size_t i = 0; i < image.byte_count(); i += 4) {
        const unsigned a = pixels[i + 3];
        if (a == 255)
            continue;
        // Divides by alpha with rounding: a stored 64 at a = 128 gives (64 * 255 + 64) / 128 =
        // 128. The cap at 255 covers a colour larger than its alpha, which valid premultiplied
        // data does not have. Alpha 0 has no colour to recover and would divide by zero, so it
        // becomes black.
        for (std::size_t c = 0; c < 3; ++c)
            pixels[i + c] = a == 0 ? 0 : static_cast<std::uint8_t>(std::min(255U, (pixels[i + c] * 255U + a / 2) / a));
    }
    return image;
}

// A growable memory file for writing a TIFF; libtiff reads back and seeks while it writes the directory.
struct TiffSink {
    std::vector<std::uint8_t> bytes;
    std::uint64_t position { 0 };
    std::string error {};
};

tsize_t tiff_sink_read(thandle_t handle, tdata_t buffer, tsize_t size)
{
    auto* sink = static_cast<TiffSink*>(handle);
    if (size <= 0 || sink->position >= sink->bytes.size())
        return 0;
    auto count = std::min<std::uint64_t>(static_cast<std::uint64_t>(size), sink->bytes.size() - sink->position);
    std::memcpy(buffer, sink->bytes.data() + sink->position, count);
    sink->position += count;
    return static_cast<tsize_t>(count);
}

// Overwrites in place and grows the vector just for the part beyond its end: with 100 bytes held,
// writing 20 at position 90 resizes to 110. After a seek past the end, resize fills the gap with
// zeros, as a sparse file would read.
tsize_t tiff_sink_write(thandle_t handle, tdata_t buffer, tsize_t size)
{
    auto* sink = static_cast<TiffSink*>(handle);
    if (size < 0)
        return -1;
    const std::uint64_t end = sink->position + static_cast<std::uint64_t>(size);
    if (end > sink->bytes.size())
        sink->bytes.resize(end);
    std::memcpy(sink->bytes.data() + sink->position, buffer, static_cast<std::size_t>(size));
    sink->position = end;
    return size;
}

toff_t tiff_sink_seek(thandle_t handle, toff_t offset, int whence)
{
    auto* sink = static_cast<TiffSink*>(handle);
    std::uint64_t base = whence == SEEK_CUR ? sink->position : whence == SEEK_END ? sink->bytes.size() : 0;
    sink->position = base + offset;
    return sink->position;
}

toff_t tiff_sink_size(thandle_t handle)
{
    return static_cast<TiffSink*>(handle)->bytes.size();
}

// Keeps the first message, since later ones tend to be consequences of it, and cuts it to 511
// characters. Returning 1 marks the error as handled, so libtiff does not go on to the
// process-wide handler.
int tiff_sink_error(TIFF*, void* user_data, const char* module, const char* format, va_list arguments)
{
    auto* sink = static_cast<TiffSink*>(user_data);
    char message[512];
    std::vsnprintf(message, sizeof message, format, arguments);
    if (sink->error.empty())
        sink->error = module && *module ? fmt::format("{}: {}", module, message) : std::string(message);
    return 1;
}

int tiff_sink_warning(TIFF*, void*, const char*, const char*, va_list)
{
    return 1;
}

} // namespace

std::optional<ImageFormat> sniff_image_format(std::span<const std::uint8_t> data)
{
    // The length is compared first, so data shorter than a signature simply does not match.
    auto starts = [&](std::initializer_list<std::uint8_t> signature) {
        return data.size() >= signature.size() && std::equal(signature.begin(), signature.end(), data.begin());
    };
    if (starts({ 0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A }))
        return ImageFormat::Png;
    if (starts({ 0xFF, 0xD8, 0xFF }))
        return ImageFormat::Jpeg;
    if (starts({ 0x4D, 0x4D, 0x00, 0x2A }) || starts({ 0x49, 0x49, 0x2A, 0x00 }))
        return ImageFormat::Tiff;
    return std::nullopt;
}

Result<RgbaImage> decode_image(std::span<const std::uint8_t> data)
{
    auto format = sniff_image_format(data);
    if (!format)
        return AppError::other("Unrecognised image format");
    return decode_image(*format, data);
}

// Expects the extension without its dot: ".png" matches nothing. Lowering is done by hand for A to
// Z, so the result does not depend on the locale.
std::optional<ImageFormat> image_format_from_extension(std::string_view extension)
{
    std::string lower(extension);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    if (lower == "png" || lower == "apng")
        return ImageFormat::Png;
    if (lower == "jpg" || lower == "jpeg" || lower == "jfif")
        return ImageFormat::Jpeg;
    if (lower == "tif" || lower == "tiff")
        return ImageFormat::Tiff;
    return std::nullopt;
}

Result<RgbaImage> decode_image(ImageFormat format, std::span<const std::uint8_t> data)
{
    switch (format) {
    case ImageFormat::Png:
        return decode_png(data);
    case ImageFormat::Jpeg:
        return decode_jpeg(data);
    case ImageFormat::Tiff:
        return decode_tiff(data);
    }
    // Reached when format holds a value outside the enumerators, as a cast could produce.
    return AppError::other("Unrecognised image format");
}

namespace {

// Shared guard of the three encoders. An empty image has no pixels to hand to the libraries, so it
// becomes an error that names the format and both sides.
Result<void> check_encodable(std::string_view label, const RgbaImage& image)
{
    if (image.empty())
        return AppError::other(fmt::format("{} encoding failed: {}x{} pixels", label, image.width(), image.height()));
    return {};
}

} // namespace

Result<std::vector<std::uint8_t>> encode_png(const RgbaImage& image)
{
    TRY(check_encodable("PNG", image));
    const auto [width, height] = image.size();
    png_image png {};
    png.version = PNG_IMAGE_VERSION;
    png.width = width;
    png.height = height;
    png.format = PNG_FORMAT_RGBA;
    // Compressed once into a buffer of the largest size the image can take (asking for the size first would
    // compress it twice).
    std::vector<std::uint8_t> out(PNG_IMAGE_PNG_SIZE_MAX(png));
    // In and out: the capacity of the buffer before the call, the number of bytes written after
    // it. The resize below cuts off the unused rest.
    png_alloc_size_t size = out.size();
    if (!png_image_write_to_memory(&png, out.data(), &size, 0, image.data(), 0, nullptr))
        return AppError::other(fmt::format("PNG encoding failed: {}", png.message));
    out.resize(size);
    return out;
}

namespace {

bool encode_jpeg_raw(std::span<const std::uint8_t> rgba, std::uint32_t width, std::uint32_t height, int quality,
    unsigned char** buffer, unsigned long* size, char* message)
{
    jpeg_compress_struct info;
    JpegError error;
    info.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = jpeg_error_exit;
    error.manager.emit_message = jpeg_quiet;
    if (setjmp(error.jump)) {
        std::strcpy(message, error.message);
        jpeg_destroy_compress(&info);
        return false;
    }
    jpeg_create_compress(&info);
    jpeg_mem_dest(&info, buffer, size);
    info.image_width = width;
    info.image_height = height;
    // The component count and the colour space have to be set before jpeg_set_defaults, which
    // derives the file's own colour space from them. The fourth byte of each pixel is skipped, so
    // transparent pixels keep their stored colour.
    info.input_components = 4;
    info.in_color_space = JCS_EXT_RGBA;
    jpeg_set_defaults(&info);
    // Out-of-range qualities are moved to the nearest end, 0 to 1 and 150 to 100, rather than
    // refused.
    jpeg_set_quality(&info, std::clamp(quality, 1, 100), TRUE);
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height) {
        auto* row = const_cast<JSAMPLE*>(rgba.data() + static_cast<std::size_t>(info.next_scanline) * width * 4);
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    return true;
}

} // namespace

Result<std::vector<std::uint8_t>> encode_jpeg(const RgbaImage& image, int quality)
{
    TRY(check_encodable("JPEG", image));
    const auto [width, height] = image.size();
    // A null buffer with size 0 makes jpeg_mem_dest allocate with malloc and enlarge as needed.
    // The memory then belongs to the caller, hence std::free and not delete.
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    char message[JMSG_LENGTH_MAX] = {};
    bool ok = encode_jpeg_raw(image.bytes(), width, height, quality, &buffer, &size, message);
    std::vector<std::uint8_t> out;
    if (ok)
        out.assign(buffer, buffer + size);
    std::free(buffer);
    if (!ok)
        return AppError::other(fmt::format("JPEG encoding failed: {}", message));
    return out;
}

Result<std::vector<std::uint8_t>> encode_tiff(const RgbaImage& image)
{
    TRY(check_encodable("TIFF", image));
    const auto [width, height] = image.size();
    // Has to outlive the block below, where the TIFF handle keeps a pointer to it for its
    // callbacks and its error handlers.
    TiffSink sink;
    {
        TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
        TIFFOpenOptionsSetErrorHandlerExtR(options, tiff_sink_error, &sink);
        TIFFOpenOptionsSetWarningHandlerExtR(options, tiff_sink_warning, &sink);
        TiffHandle tiff(TIFFClientOpenExt("memory", "w", &sink, tiff_sink_read, tiff_sink_write, tiff_sink_seek,
            tiff_close, tiff_sink_size, tiff_map, tiff_unmap, options));
        // libtiff copies the handlers while opening, so the options can go at once, before the
        // null check, and the failing path frees them too.
        TIFFOpenOptionsFree(options);
        if (tiff.get() == nullptr)
            return AppError::other(fmt::format("TIFF encoding failed: {}", sink.error));
        const std::uint16_t extra[] = { EXTRASAMPLE_UNASSALPHA };
        TIFFSetField(tiff.get(), TIFFTAG_IMAGEWIDTH, width);
        TIFFSetField(tiff.get(), TIFFTAG_IMAGELENGTH, height);
        TIFFSetField(tiff.get(), TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(tiff.get(), TIFFTAG_SAMPLESPERPIXEL, 4);
        TIFFSetField(tiff.get(), TIFFTAG_EXTRASAMPLES, 1, extra);
        TIFFSetField(tiff.get(), TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
        TIFFSetField(tiff.get(), TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(tiff.get(), TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
        // The default strip size is worked out from the length of a scanline, so width, bits and
        // samples per pixel must be set before this line.
        TIFFSetField(tiff.get(), TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tiff.get(), 0));
        const std::size_t stride = static_cast<std::size_t>(width) * 4;
        std::vector<std::uint8_t> row(stride);
        for (std::uint32_t y = 0; y < height; ++y) {
            // TIFFWriteScanline takes a mutable buffer, so each row goes through a scratch copy
            // and the const image stays untouched.
            std::copy_n(image.data() + stride * y, stride, row.begin());
            if (TIFFWriteScanline(tiff.get(), row.data(), y, 0) < 0)
                return AppError::other(fmt::format("TIFF encoding failed: {}", sink.error));
        }
        if (!TIFFWriteDirectory(tiff.get()))
            return AppError::other(fmt::format("TIFF encoding failed: {}", sink.error));
    }
    // The block above has ended, so TIFFClose has flushed what was left and its errors are
    // recorded too. Checking inside the block would miss them, and the bytes might not be complete
    // yet.
    if (!sink.error.empty())
        return AppError::other(fmt::format("TIFF encoding failed: {}", sink.error));
    return std::move(sink.bytes);
}

} // namespace vantrel::media
