#include "engine/media/output_files.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "core/log.h"
#include "core/text.h"
#include "engine/media/image_codec.h"
#include "engine/media/tool_locator.h"
#include "platform/child_process.h"
#include "platform/files.h"
#include "platform/stdio_file.h"

namespace vantrel::media {

namespace {

constexpr std::string_view LOG_TARGET = "vantrel_lib::engine::encoder";

constexpr std::uint64_t INCOMPLETE_OUTPUT_BYTES = 1024;
constexpr std::size_t STDERR_TAIL_LINES = 12;
constexpr std::size_t STDERR_TAIL_CHARACTERS = 2000;
constexpr std::uint32_t SEQUENCE_FOLDER_ATTEMPTS = 10000;
constexpr std::uint32_t OUTPUT_NAME_ATTEMPTS = 10000;

std::string path_text(const std::filesystem::path& path)
{
    return text::to_valid_utf8(path.string());
}

// The file name has an extension when a '.' follows its first character ("." and ".." have none).
bool has_extension(const std::string& name)
{
    if (name == "." || name == "..")
        return false;
    auto dot = name.rfind('.');
    return dot != std::string::npos && dot > 0;
}

std::filesystem::path parent_or(const std::filesystem::path& path, const std::filesystem::path& fallback)
{
    return path.has_parent_path() ? path.parent_path() : fallback;
}

std::filesystem::path first_sequence_candidate(const std::filesystem::path& output_folder,
    const std::optional<std::filesystem::path>& planned, std::string_view fallback, std::string_view extension)
{
    if (!planned)
        return output_folder / fmt::format("{}_{}", fallback, extension);
    std::error_code error;
    if (std::filesystem::is_directory(*planned, error))
        return *planned;
    const std::string name = planned->filename().string();
    if (has_extension(name)) {
        std::string stem = text::to_valid_utf8(name.substr(0, name.rfind('.')));
        return parent_or(*planned, output_folder) / fmt::format("{}_{}", stem, extension);
    }
    return *planned;
}

enum class Claim { Taken, Claimed };

// mkdir is the claim: it fails with EEXIST whatever exists at the path (file, folder or link), so two jobs
// choosing at the same moment never share a folder.
Result<Claim> claim_folder(const std::filesystem::path& path)
{
    std::error_code error;
    bool created = std::filesystem::create_directory(path, error);
    if (created)
        return Claim::Claimed;
    if (!error || error == std::errc::file_exists)
        return Claim::Taken;
    return AppError::encoder(
        fmt::format("Failed to create image sequence folder {}: {}", path_text(path), error.message()));
}

enum class FrameKind { Png, Bmp, Jpeg, Tiff };

FrameKind frame_kind(OutputFormat format)
{
    switch (format) {
    case OutputFormat::BmpSeq:
        return FrameKind::Bmp;
    case OutputFormat::JpgSeq:
        return FrameKind::Jpeg;
    case OutputFormat::TiffSeq:
        return FrameKind::Tiff;
    default:
        return FrameKind::Png;
    }
}

std::string_view frame_extension(FrameKind kind)
{
    switch (kind) {
    case FrameKind::Bmp:
        return "bmp";
    case FrameKind::Jpeg:
        return "jpg";
    case FrameKind::Tiff:
        return "tiff";
    case FrameKind::Png:
        break;
    }
    return "png";
}

Result<void> write_bytes_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes)
{
    auto file = TRY(platform::create_file(path));
    TRY(platform::write_all(file.get(), std::as_bytes(bytes)));
    return platform::close_file(file);
}

// PNG and TIFF: encode, then create and write the file; every failure carries the given prefix.
Result<void> write_encoded_frame(std::string_view label, const RgbaImage& frame, const std::filesystem::path& path,
    Result<std::vector<std::uint8_t>> (*encode)(const RgbaImage&))
{
    auto encoded = encode(frame);
    if (!encoded)
        return AppError::encoder(fmt::format("{} encode failed: {}", label, encoded.error().message()));
    if (auto written = write_bytes_file(path, *encoded); !written)
        return AppError::encoder(fmt::format("{} encode failed: {}", label, written.error().message()));
    return {};
}

Result<void> write_jpeg_frame(const RgbaImage& frame, const std::filesystem::path& path, std::uint8_t quality)
{
    auto file = platform::create_file(path);
    if (!file)
        return AppError::encoder(fmt::format("JPEG output create failed: {}", file.error().message()));
    // The encoder takes RGBA and drops alpha (no blending over a background).
    auto encoded = encode_jpeg(frame, std::clamp<int>(quality, 1, 100));
    if (!encoded)
        return AppError::encoder(fmt::format("JPEG encode failed: {}", encoded.error().message()));
    auto written = platform::write_all(file->get(), std::as_bytes(std::span(*encoded)));
    if (written)
        written = platform::close_file(*file);
    if (!written)
        return AppError::encoder(fmt::format("JPEG encode failed: {}", written.error().message()));
    return {};
}

void put_u16(std::uint8_t* at, std::uint32_t value)
{
    at[0] = static_cast<std::uint8_t>(value);
    at[1] = static_cast<std::uint8_t>(value >> 8);
}

void put_u32(std::uint8_t* at, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        at[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

Result<void> write_bmp_frame(const RgbaImage& frame, const std::filesystem::path& path)
{
    const std::span<const std::uint8_t> rgba = frame.bytes();
    const std::uint32_t width = frame.width();
    const std::uint32_t height = frame.height();
    constexpr std::uint32_t HEADER_BYTES = 54;
    const std::uint64_t stride = (3 * static_cast<std::uint64_t>(width) + 3) & ~std::uint64_t { 3 };
    const std::uint64_t image_bytes = stride * height;
    // The header's size fields are 32-bit and width and height are signed there.
    if (HEADER_BYTES + image_bytes > UINT32_MAX || width > INT32_MAX || height > INT32_MAX)
        return AppError::encoder(fmt::format("BMP frame too large: {}x{}", width, height));

    std::array<std::uint8_t, HEADER_BYTES> header {};
    header[0] = 'B';
    header[1] = 'M';
    put_u32(&header[2], static_cast<std::uint32_t>(HEADER_BYTES + image_bytes));
    put_u32(&header[10], HEADER_BYTES);
    put_u32(&header[14], 40);
    put_u32(&header[18], width);
    put_u32(&header[22], height);
    put_u16(&header[26], 1);
    put_u16(&header[28], 24);
    put_u32(&header[34], static_cast<std::uint32_t>(image_bytes));
    put_u32(&header[38], 2835);
    put_u32(&header[42], 2835);

    auto file = TRY(platform::create_file(path));
    auto fail = [](const AppError& error) { return AppError::encoder(error.message()); };
    if (auto written = platform::write_all(file.get(), std::as_bytes(std::span(header))); !written)
        return fail(written.error());
    std::vector<std::uint8_t> row(stride);
    const std::size_t source_stride = static_cast<std::size_t>(width) * 4;
    for (std::uint32_t y = height; y-- > 0;) {
        const std::uint8_t* source = rgba.data() + source_stride * y;
        for (std::uint32_t x = 0; x < width; ++x) {
            row[x * 3] = source[x * 4 + 2];
            row[x * 3 + 1] = source[x * 4 + 1];
            row[x * 3 + 2] = source[x * 4];
        }
        if (auto written = platform::write_all(file.get(), std::as_bytes(std::span(row))); !written)
            return fail(written.error());
    }
    if (auto closed = platform::close_file(file); !closed)
        return fail(closed.error());
    return {};
}

// A file name with one printf-style integer conversion: the text before it, its zero-padded width (0 for "%d")
// and the text after it.
struct SequencePattern {
    std::string prefix;
    std::size_t width { 0 };
    std::string suffix;
};

std::optional<SequencePattern> parse_sequence_pattern(const std::string& name)
{
    const auto percent = name.find('%');
    if (percent == std::string::npos)
        return std::nullopt;
    std::size_t at = percent + 1;
    std::size_t width = 0;
    if (at < name.size() && name[at] == '0') {
        ++at;
        while (at < name.size() && name[at] >= '0' && name[at] <= '9')
            width = width * 10 + static_cast<std::size_t>(name[at++] - '0');
    }
    if (at >= name.size() || name[at] != 'd')
        return std::nullopt;
    return SequencePattern { name.substr(0, percent), width, name.substr(at + 1) };
}

// The frame number a file name carries under the pattern; nothing when the name does not fit it.
std::optional<std::uint64_t> sequence_number(const SequencePattern& pattern, std::string_view name)
{
    if (name.size() <= pattern.prefix.size() + pattern.suffix.size() || !name.starts_with(pattern.prefix)
        || !name.ends_with(pattern.suffix))
        return std::nullopt;
    const auto digits = name.substr(pattern.prefix.size(), name.size() - pattern.prefix.size() - pattern.suffix.size());
    if (digits.size() < pattern.width
        || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    return text::parse_unsigned(digits);
}

} // namespace

std::vector<std::filesystem::path> existing_sequence_files(const std::filesystem::path& pattern)
{
    std::error_code error;
    const auto parsed = parse_sequence_pattern(pattern.filename().string());
    if (!parsed) {
        if (std::filesystem::exists(pattern, error))
            return { pattern };
        return {};
    }
    const std::filesystem::path folder = parent_or(pattern, ".");
    std::vector<std::pair<std::uint64_t, std::filesystem::path>> found;
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        if (auto number = sequence_number(*parsed, it->path().filename().string()); number)
            found.emplace_back(*number, it->path());
    }
    std::sort(found.begin(), found.end());
    std::vector<std::filesystem::path> files;
    files.reserve(found.size());
    for (auto& [number, path] : found)
        files.push_back(std::move(path));
    return files;
}

Result<void> validate_output_sequence(const std::filesystem::path& ffmpeg, const std::filesystem::path& pattern)
{
    const auto files = existing_sequence_files(pattern);
    if (files.empty())
        return AppError::encoder(fmt::format("FFmpeg produced no image files: {}", path_text(pattern)));
    for (const auto& file : files) {
        std::error_code error;
        if (std::filesystem::file_size(file, error) == 0 || error)
            return AppError::encoder(fmt::format("FFmpeg produced an empty image file: {}", path_text(file)));
    }
    return validate_output_video(ffmpeg, files.front());
}

Result<void> validate_output_video(const std::filesystem::path& ffmpeg, const std::filesystem::path& output)
{
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(output, error);
    if (error || size == 0) {
        remove_incomplete_output(output);
        return AppError::encoder(fmt::format("FFmpeg produced an empty output: {}", path_text(output)));
    }
    // One decoder thread: with frame threads the decoder takes in a frame per thread before the first comes out,
    // and setting those threads up cost more than starting ffmpeg.
    const std::vector<std::string> args { "-hide_banner", "-loglevel", "error", "-threads", "1", "-i",
        ffmpeg_file_arg(output), "-map", "0:v:0", "-frames:v", "1", "-f", "null", "-" };
    auto run = platform::run_to_completion(
        ffmpeg, args, { .stdout_mode = platform::Stdio::Null, .stderr_mode = platform::Stdio::Pipe });
    if (!run)
        return AppError::encoder(fmt::format("Failed to validate output video: {}", run.error().message()));
    if (!run->status.success()) {
        const std::string text = text::to_valid_utf8(run->stderr_bytes);
        remove_incomplete_output(output);
        return AppError::encoder(fmt::format("Output video validation failed: {}", stderr_tail(text)));
    }
    return {};
}

void remove_incomplete_output(const std::filesystem::path& path)
{
    std::error_code error;
    // Only a regular file can be an incomplete output; a folder of that name is never touched.
    if (!std::filesystem::is_regular_file(path, error))
        return;
    const std::uintmax_t size = std::filesystem::file_size(path, error);
    if (error || size >= INCOMPLETE_OUTPUT_BYTES)
        return;
    if (std::filesystem::remove(path, error))
        log::info(LOG_TARGET, "[Encoder] Removed incomplete output {} ({} bytes)", path_text(path), size);
    else if (error)
        log::warn(LOG_TARGET, "[Encoder] Failed to remove incomplete output {}: {}", path_text(path), error.message());
}

std::filesystem::path output_name_candidate(
    const std::filesystem::path& folder, std::string_view stem, OutputFormat format, std::size_t number)
{
    const std::string_view extension = output_extension(format);
    std::string name;
    if (is_image_sequence(format))
        name = number == 0 ? fmt::format("{}_{}", stem, extension) : fmt::format("{}_{}_{}", stem, extension, number);
    else
        name = number == 0 ? fmt::format("{}.{}", stem, extension) : fmt::format("{}_{}.{}", stem, number, extension);
    return folder / name;
}

Result<std::filesystem::path> claim_output_file(
    const std::filesystem::path& planned, std::string_view stem, OutputFormat format)
{
    auto claim = [](const std::filesystem::path& path) -> Result<bool> {
        auto created = platform::create_file_exclusive(path);
        if (!created)
            return AppError::io(
                fmt::format("Cannot write the output {}: {}", path_text(path), created.error().message()));
        return *created;
    };
    if (TRY(claim(planned)))
        return planned;
    const std::filesystem::path folder = parent_or(planned, ".");
    const std::string name = planned.filename().string();
    std::string family(stem);
    if (family.empty() || !name.starts_with(family))
        family = has_extension(name) ? name.substr(0, name.rfind('.')) : name;
    for (std::uint32_t number = 1; number <= OUTPUT_NAME_ATTEMPTS; ++number) {
        auto candidate = output_name_candidate(folder, family, format, number);
        if (candidate != planned && TRY(claim(candidate))) {
            log::info(LOG_TARGET, "[Encoder] {} is taken; writing {}", path_text(planned), path_text(candidate));
            return candidate;
        }
    }
    return AppError::io(fmt::format("No free output name beside {}", path_text(planned)));
}

void remove_empty_output(const std::filesystem::path& path)
{
    std::error_code error;
    if (std::filesystem::is_regular_file(std::filesystem::symlink_status(path, error))
        && std::filesystem::file_size(path, error) == 0 && !error)
        std::filesystem::remove(path, error);
}

bool keep_if_playable(const std::filesystem::path& ffmpeg, const std::filesystem::path& output)
{
    std::error_code error;
    if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(output, error)))
        return false;
    // The banner states the container's duration ("Duration: N/A" for a file whose index was never written).
    const std::vector<std::string> args { "-hide_banner", "-threads", "1", "-i", ffmpeg_file_arg(output), "-map",
        "0:v:0", "-frames:v", "1", "-f", "null", "-" };
    auto run = platform::run_to_completion(
        ffmpeg, args, { .stdout_mode = platform::Stdio::Null, .stderr_mode = platform::Stdio::Pipe });
    bool playable = run && run->status.success() && run->stderr_bytes.find("Duration: ") != std::string::npos
        && run->stderr_bytes.find("Duration: N/A") == std::string::npos;
    if (!playable) {
        std::filesystem::remove(output, error);
        log::info(LOG_TARGET, "[Encoder] Removed partial output that does not play: {}", path_text(output));
    }
    return playable;
}

std::string stderr_tail(std::string_view text)
{
    std::vector<std::string_view> kept;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        std::string_view line
            = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (end != std::string_view::npos && line.ends_with('\r'))
            line.remove_suffix(1);
        if (!text::trim_unicode(line).empty())
            kept.push_back(line);
        if (end == std::string_view::npos)
            break;
        start = end + 1;
    }
    std::string joined;
    for (std::size_t i = kept.size() > STDERR_TAIL_LINES ? kept.size() - STDERR_TAIL_LINES : 0; i < kept.size(); ++i) {
        if (!joined.empty())
            joined += '\n';
        joined += kept[i];
    }
    return std::string(text::first_scalars(joined, STDERR_TAIL_CHARACTERS));
}

Result<std::filesystem::path> create_image_sequence_folder(const std::filesystem::path& output_folder,
    const std::optional<std::filesystem::path>& planned_output, std::string_view fallback_name, OutputFormat format)
{
    const std::string_view extension = output_extension(format);
    const std::filesystem::path first
        = first_sequence_candidate(output_folder, planned_output, fallback_name, extension);
    const std::filesystem::path parent = parent_or(first, output_folder);
    std::error_code error;
    std::filesystem::create_directories(parent, error);
    if (error)
        return AppError::encoder(
            fmt::format("Failed to create image sequence folder {}: {}", path_text(first), error.message()));

    std::optional<std::filesystem::path> chosen;
    if (TRY(claim_folder(first)) == Claim::Claimed) {
        chosen = first;
    } else {
        std::string base
            = first.has_filename() ? first.filename().string() : fmt::format("{}_{}", fallback_name, extension);
        for (std::uint32_t n = 1; n <= SEQUENCE_FOLDER_ATTEMPTS && !chosen; ++n) {
            std::filesystem::path candidate = parent / fmt::format("{}_{}", base, n);
            if (TRY(claim_folder(candidate)) == Claim::Claimed)
                chosen = candidate;
        }
    }
    if (!chosen)
        return AppError::encoder("Could not allocate a unique image-sequence folder");
    log::info(LOG_TARGET, "[Encoder] Image sequence folder: {}", path_text(*chosen));
    return *chosen;
}

std::string sequence_frame_name(std::uint32_t frame_number, std::string_view extension)
{
    return fmt::format("frame_{:06}.{}", frame_number, extension);
}

Result<void> write_sequence_frame(const RgbaImage& frame, const std::filesystem::path& folder,
    std::uint32_t frame_number, OutputFormat format, std::uint8_t jpeg_quality)
{
    const FrameKind kind = frame_kind(format);
    const std::filesystem::path path = folder / sequence_frame_name(frame_number, frame_extension(kind));
    switch (kind) {
    case FrameKind::Png:
        return write_encoded_frame("PNG", frame, path, encode_png);
    case FrameKind::Tiff:
        return write_encoded_frame("TIFF", frame, path, encode_tiff);
    case FrameKind::Jpeg:
        return write_jpeg_frame(frame, path, jpeg_quality);
    case FrameKind::Bmp:
        return write_bmp_frame(frame, path);
    }
    return {};
}

} // namespace vantrel::media
