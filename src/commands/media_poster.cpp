/*
 * Makes a small JPEG of a media file and packs it into a data URL. get_media_poster resolves the
 * tools from the current settings and calls make_media_poster, which checks the path, builds an
 * ffmpeg command line, runs it to completion and takes the picture from its standard output. No
 * temporary file is written here.
 */
#include "commands/media_poster.h"

#include <array>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "core/text.h"
#include "engine/media/process_registry.h"

namespace vantrel::commands {

namespace {

namespace fs = std::filesystem;

constexpr std::array<std::string_view, 8> IMAGE_EXTENSIONS
    = { "png", "jpg", "jpeg", "bmp", "gif", "tif", "tiff", "webp" };
constexpr std::size_t ERROR_TEXT_CHARS = 200;

std::string extract_failure(std::string_view stderr_bytes)
{
    // Made valid UTF-8 before the cut, so the limit counts whole characters and cannot split one.
    auto text = text::to_valid_utf8(stderr_bytes);
    return fmt::format("Poster extract failed: {}", text::first_scalars(text, ERROR_TEXT_CHARS));
}

} // namespace

bool is_poster_image_path(const fs::path& path)
{
    std::string name = path.filename().native();
    auto dot = name.rfind('.');
    // A leading dot is accepted here, unlike in path_extension, so a file named ".png" counts as
    // an image.
    if (dot == std::string::npos)
        return false;
    auto extension = text::ascii_lower(std::string_view(name).substr(dot + 1));
    return std::find(IMAGE_EXTENSIONS.begin(), IMAGE_EXTENSIONS.end(), extension) != IMAGE_EXTENSIONS.end();
}

std::string jpeg_data_url(std::string_view jpeg)
{
    static constexpr std::string_view ALPHABET = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out = "data:image/jpeg;base64,";
    // Four characters for each started group of three bytes: 4 bytes need (4 + 2) / 3 * 4 = 8.
    out.reserve(out.size() + (jpeg.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= jpeg.size(); i += 3) {
        // The casts to uint8_t keep a negative char from spreading its sign over the other bytes.
        // FF D8 FF joins to 0xFFD8FF, whose six-bit parts 63, 61, 35, 63 give "/9j/".
        std::uint32_t group = std::uint32_t(std::uint8_t(jpeg[i])) << 16 | std::uint32_t(std::uint8_t(jpeg[i + 1])) << 8
            | std::uint8_t(jpeg[i + 2]);
        for (int shift = 18; shift >= 0; shift -= 6)
            out += ALPHABET[(group >> shift) & 0x3F];
    }
    if (std::size_t rest = jpeg.size() - i; rest > 0) {
        // One byte left over gives two characters and "==", two give three and "="; the absent low
        // bits stay zero.
        std::uint32_t group = std::uint32_t(std::uint8_t(jpeg[i])) << 16;
        if (rest == 2)
            group |= std::uint32_t(std::uint8_t(jpeg[i + 1])) << 8;
        out += ALPHABET[(group >> 18) & 0x3F];
        out += ALPHABET[(group >> 12) & 0x3F];
        out += rest == 2 ? ALPHABET[(group >> 6) & 0x3F] : '=';
        out += '=';
    }
    return out;
}

Result<std::string> make_media_poster(
    const fs::path& path, const media::MediaTools& tools, const PosterOptions& options)
{
    std::error_code error;
    auto status = fs::status(path, error);
    if (error || !fs::exists(status) || fs::is_directory(status))
        return AppError::job(fmt::format("File not found: {}", path.string()));
    // ffmpeg would wait on a FIFO's writer or read a device without end.
    if (!fs::is_regular_file(status))
        return AppError::job(fmt::format("Not a regular file: {}", path.string()));
    std::vector<std::string> args { "-hide_banner", "-loglevel", "error" };
    // An image has no later moment to seek to, so it is read from its start. The seek must be
    // added before -i, because ffmpeg applies options to the file that follows them.
    if (!is_poster_image_path(path)) {
        args.emplace_back("-ss"); // a seek in the input, before it is opened
        args.emplace_back("0.3");
    }
    args.emplace_back("-i");
    args.emplace_back(media::ffmpeg_file_arg(path));
    // The -2 picks an even height that keeps the proportions: a 16:9 picture would be 135 high at
    // width 240, which is odd.
    for (std::string_view arg :
        { "-frames:v", "1", "-vf", "scale=240:-2", "-f", "image2pipe", "-vcodec", "mjpeg", "pipe:1" })
        args.emplace_back(arg);
    auto run = media::run_registered_to_completion(
        tools.runtime->processes, tools.ffmpeg, args, { .timeout = options.timeout });
    if (!run)
        return AppError::system(fmt::format("ffmpeg poster failed: {}", run.error().message()));
    // Tested before the exit status, so that a child stopped for time is reported as such and not
    // by whatever it had written to stderr.
    if (run->timed_out)
        return AppError::pipeline(
            extract_failure(fmt::format("ffmpeg gave no picture within {} s", options.timeout.count() / 1000.0)));
    // ffmpeg can exit with success without having written a frame, so empty output counts as a
    // failure too.
    if (!run->status.success() || run->stdout_bytes.empty())
        return AppError::pipeline(extract_failure(run->stderr_bytes));
    return jpeg_data_url(run->stdout_bytes);
}

Result<json::OrderedJson> get_media_poster(const CommandContext& context)
{
    auto path = TRY(context.args().required<std::string>("path"));
    const auto& state = context.state();
    auto tools = media::resolve_media_tools(state.settings->copy(), state.runtime);
    return json::OrderedJson(TRY(make_media_poster(path, tools)));
}

} // namespace vantrel::commands
