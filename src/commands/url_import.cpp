/*
 * Fetches a media file from a web address and makes a job of it. The body streams to a uniquely
 * named part file, its type is settled from its first bytes and the address's extension, and a
 * rename then gives it its stored name. Until that rename succeeds, PartFile deletes the part file
 * on every return. The stored file is probed before it joins the job table.
 */
#include "commands/url_import.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <system_error>

#include <fmt/format.h>

#include "commands/media_intake.h"
#include "core/convert_settings.h"
#include "core/enums.h"
#include "core/log.h"
#include "core/text.h"
#include "engine/media/tool_locator.h"
#include "platform/files.h"
#include "platform/http_client.h"
#include "platform/known_folders.h"
#include "platform/uuid.h"
#include "service/job_manager.h"

namespace vantrel::commands {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view LOG_TARGET = "vantrel_lib::commands::url_import";
constexpr std::string_view USER_AGENT = "Vantrel/1.0";
// An SWF file begins with one of these: uncompressed, zlib-compressed or LZMA-compressed.
constexpr std::array<std::string_view, 3> SWF_SIGNATURES = { "FWS", "CWS", "ZWS" };

// The text after the last "/", cut at the first "?"; none when empty.
std::optional<std::string> last_segment(std::string_view url)
{
    // "a/clip.mp4?x=1" gives "clip.mp4", and an address that ends in "/" gives none. Without a
    // "?", find returns npos and substr keeps the whole segment.
    auto slash = url.rfind('/');
    auto segment = slash == std::string_view::npos ? url : url.substr(slash + 1);
    segment = segment.substr(0, segment.find('?'));
    if (segment.empty())
        return std::nullopt;
    return std::string(segment);
}

// The text after the last dot of a file name; none for "..", a name without a dot or whose only dot leads.
std::optional<std::string> name_extension(std::string_view name)
{
    // "clip.tar.gz" gives "gz" and ".mp4" gives none, while "clip." gives an empty extension,
    // which detect_type then refuses as unsupported.
    auto dot = name.rfind('.');
    if (name == ".." || dot == std::string_view::npos || dot == 0)
        return std::nullopt;
    return text::to_valid_utf8(name.substr(dot + 1));
}

bool is_supported_extension(std::string_view extension)
{
    // Empty candidates are skipped so that the empty extension of a name such as "clip." does not
    // match one. The comparison is exact, so the caller must pass lower case.
    for (const auto& info : INPUT_FORMATS)
        for (auto candidate : info.extensions)
            if (!candidate.empty() && candidate == extension)
                return true;
    return false;
}

fs::path download_folder(const UrlImportOptions& options)
{
    if (options.download_dir)
        return *options.download_dir;
    if (auto local = platform::local_app_data_dir())
        return *local / "vantrel" / "downloads";
    if (auto temp = platform::temp_dir())
        return *temp / "vantrel" / "downloads";
    // The last resort is relative to the working directory.
    return fs::path("vantrel") / "downloads";
}

// The first three bytes of the stored body.
std::string leading_bytes(const fs::path& path)
{
    // A file that cannot be opened or is too short gives fewer bytes, down to none, because the
    // string is cut to what was read.
    std::ifstream file(path, std::ios::binary);
    std::string bytes(3, '\0');
    file.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    bytes.resize(static_cast<std::size_t>(std::max<std::streamsize>(file.gcount(), 0)));
    return bytes;
}

// The detected type (an extension, lower case) of a body that starts with `head`.
Result<std::string> detect_type(std::string_view head, const std::optional<std::string>& extension)
{
    // The content goes before the address: a body that starts with "CWS" is an swf even when the
    // address ends in ".mp4".
    for (auto signature : SWF_SIGNATURES)
        if (head.starts_with(signature))
            return std::string("swf");
    if (!extension)
        return AppError::job(
            "Could not determine media type from URL; use a link ending in a known extension (mp4, swf, \u2026)");
    if (!is_supported_extension(*extension))
        return AppError::job(fmt::format("Unsupported media type from URL (extension .{})", *extension));
    // No signature matched above, so an swf extension contradicts the content. For the other types
    // the extension alone decides here.
    if (*extension == "swf")
        return AppError::job("Downloaded content is not a valid SWF (expected FWS/CWS/ZWS header)");
    return *extension;
}

AppError transfer_error(const platform::HttpOutcome& outcome, std::uint64_t limit)
{
    // Called only for an outcome without success, so Done means that the exchange finished but its
    // HTTP status counts as a failure. A Sink failure leaves the switch and becomes an Io error
    // instead of a Job error.
    switch (outcome.stage) {
    case platform::HttpStage::Done:
        return AppError::job(fmt::format("Download failed with HTTP {}", platform::http_status_text(outcome.status)));
    case platform::HttpStage::Request:
        return AppError::job(fmt::format("Download failed: {}", outcome.error));
    case platform::HttpStage::Body:
        return AppError::job(fmt::format("Failed to read download body: {}", outcome.error));
    case platform::HttpStage::TooLarge:
        return AppError::job(fmt::format("Failed to read download body: the download is larger than {} bytes", limit));
    case platform::HttpStage::Sink:
        break;
    }
    return AppError::io(outcome.error);
}

// Deletes the part file unless it was kept.
class PartFile {
public:
    explicit PartFile(fs::path path)
        : m_path(std::move(path))
    {
    }
    // Not copyable, since a second owner would delete the same file.
    PartFile(const PartFile&) = delete;
    PartFile& operator=(const PartFile&) = delete;
    ~PartFile()
    {
        // The error_code overload keeps a failed delete from throwing out of the destructor.
        std::error_code ignored;
        if (!m_path.empty())
            fs::remove(m_path, ignored);
    }
    const fs::path& path() const { return m_path; }
    // An empty path marks the file as kept, so path() must not be used afterwards.
    void keep() { m_path.clear(); }

private:
    fs::path m_path;
};

} // namespace

std::optional<std::string> keep_url_file_name(const std::optional<std::string>& segment, std::string_view type)
{
    if (!segment)
        return std::nullopt;
    // "clip.MP4" is kept for type "mp4"; "clip.mp4" is refused for type "swf", and the download
    // then falls back to "download.swf".
    auto extension = name_extension(*segment);
    if (!extension || text::ascii_lower(*extension) != text::ascii_lower(type))
        return std::nullopt;
    return segment;
}

std::string sanitize_file_name(std::string_view name)
{
    std::string out;
    // Decoding first turns a multi-byte character into one "_" instead of one per byte.
    // "my%20clip.mp4" becomes "my_20clip.mp4", and slashes are replaced too, so the result stays a
    // single path component.
    for (char32_t c : text::decode_utf8(name)) {
        bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
        out += kept ? static_cast<char>(c) : '_';
    }
    return out;
}

Result<fs::path> download_media_from_url(const std::string& url, const UrlImportOptions& options)
{
    auto folder = download_folder(options);
    // The folder must exist before the part file can be written into it.
    TRY(platform::create_dirs(folder));
    // The body streams to a name of its own; the stored name is known only once its first bytes are.
    PartFile body(folder / fmt::format(".{}.download", platform::new_uuid_v4()));
    platform::HttpClient client({ .timeout = options.timeout, .user_agent = std::string(USER_AGENT) });
    auto outcome = client.get_to_file(url, body.path(), options.max_download_bytes);
    if (!outcome.success())
        return transfer_error(outcome, options.max_download_bytes);
    // Three bytes are the length of a signature, which leading_bytes reads below.
    if (outcome.body_bytes < 3)
        return AppError::job("Downloaded file is too small");

    auto segment = last_segment(url);
    std::optional<std::string> extension;
    if (segment)
        if (auto raw = name_extension(*segment))
            extension = text::ascii_lower(*raw);
    auto type = TRY(detect_type(leading_bytes(body.path()), extension));

    auto name = keep_url_file_name(segment, type).value_or(fmt::format("download.{}", type));
    // Eight characters of a fresh UUID keep two downloads of the same name apart, as in
    // "1a2b3c4d_clip.mp4".
    auto stored = folder / fmt::format("{}_{}", platform::new_uuid_v4().substr(0, 8), sanitize_file_name(name));
    std::error_code renamed;
    // Both names lie in the same folder, so this is a plain rename and the body is not copied.
    fs::rename(body.path(), stored, renamed);
    if (renamed)
        return AppError::io_errno(renamed.value());
    // Comes only after the rename succeeded, so a failed one still leaves the part file to the
    // destructor.
    body.keep();
    log::info(LOG_TARGET, "[URL Import] Saved {} bytes -> {}", outcome.body_bytes, stored.native());
    return stored;
}

Result<json::OrderedJson> add_media_from_url(const CommandContext& context)
{
    auto argument = TRY(context.args().required<std::string>("url"));
    std::string url(text::trim_unicode(argument));
    if (url.empty())
        return AppError::job("URL is empty");
    if (!url.starts_with("http://") && !url.starts_with("https://"))
        return AppError::job("URL must start with http:// or https://");
    auto stored = TRY(download_media_from_url(url));
    auto& state = context.state();
    // The probe comes before add_job, so a file that cannot be probed returns its error and never
    // becomes a job. The tools are resolved from a copy of the current settings.
    auto info = TRY(probe_media_file(stored, media::resolve_media_tools(state.settings->copy(), state.runtime)));
    state.job_manager->add_job(stored, info, ConvertSettings {});
    return info.to_json();
}

} // namespace vantrel::commands
