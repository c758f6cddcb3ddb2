/*
 * Finds out whether a newer build is published and fetches it on request. The check downloads the
 * version list, sorts the file names in it into installers and portable builds, and answers the
 * addresses built from the chosen names. The install takes such an address back, downloads the
 * package into a private folder, compares its digest, and only then makes it runnable and gives it
 * to the launcher. Both build their settings through config_for, and the install accepts only
 * addresses under the same products path that the check writes. A step that fails ends the
 * operation with an error.
 */
#include "commands/app_update.h"

#include <array>
#include <cstdlib>
#include <vector>

#include <fmt/format.h>

#include "core/log.h"
#include "core/text.h"
#include "platform/child_process.h"
#include "platform/http_client.h"
#include "platform/private_dir.h"
#include "platform/sha256.h"
#include "platform/web_shell.h"

namespace vantrel::commands {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view LOG_TARGET = "vantrel_lib::commands::app_update";
constexpr std::string_view PRODUCTS_PATH = "/products/";
constexpr std::string_view VERSION_LIST_PATH = "/products/version.json";
constexpr std::string_view DEFAULT_PORTABLE_NAME = "Vantrel.exe";

// Checked in this order; a setup prefix whose version does not read ends the classification.
constexpr std::array SETUP_PREFIXES = { "vantrel_setup_", "tessevo_setup_" };
// These tables are compared with lower-cased names, so their entries must be lower case.
constexpr std::array PORTABLE_NAMES = { "tessevo.exe", "vantrel.exe" };
constexpr std::array PORTABLE_PREFIXES = { "vantrel_", "tessevo_" };
// Tried in this order, and the first key with a usable value decides. JSON keys are
// case-sensitive, hence the two spellings.
constexpr std::array OBJECT_KEYS = { "Vantrel", "vantrel", "Orbenta Vantrel", "Tessevo" };
constexpr std::array SETUP_ARGUMENTS = { "/VERYSILENT", "/SUPPRESSMSGBOXES", "/NORESTART", "/CLOSEAPPLICATIONS" };

// Reads one number of a version. The digit check comes after a single plus is taken off, so "+3"
// reads as 3 while "++3", "-3" and " 3" do not. 4294967295 is the largest value accepted;
// 4294967296 is refused instead of wrapping to 0.
std::optional<std::uint32_t> parse_version_number(std::string_view piece)
{
    if (piece.starts_with('+'))
        piece.remove_prefix(1);
    if (piece.empty() || piece.find_first_not_of("0123456789") != std::string_view::npos)
        return std::nullopt;
    auto value = text::parse_unsigned(piece);
    if (!value || *value > 0xffffffffULL)
        return std::nullopt;
    return static_cast<std::uint32_t>(*value);
}

// The three slots filled while a list is read.
struct Slots {
    std::optional<UpdateFile> installer;
    std::optional<UpdateFile> portable_with_version;
    std::optional<UpdateFile> portable;

    void offer(UpdateFile file)
    {
        // Only a strictly newer version takes the slot, so of two equal versions the first in the
        // list stays. Versions compare as numbers: 1.10.0 replaces 1.9.0, although it would sort
        // before it as text.
        auto keep_newer = [](std::optional<UpdateFile>& slot, UpdateFile& candidate) {
            if (!slot || candidate.version > slot->version)
                slot = std::move(candidate);
        };
        switch (file.kind) {
        case UpdateFileClass::Installer:
            keep_newer(installer, file);
            break;
        case UpdateFileClass::PortableWithVersion:
            keep_newer(portable_with_version, file);
            break;
        case UpdateFileClass::PortableWithoutVersion:
            // Without a version there is nothing to compare, so the last such entry in the list
            // wins.
            portable = std::move(file);
            break;
        }
    }
};

std::string products_url(std::string_view base, std::string_view name)
{
    // The path brings its own leading slash, so the base must come without a trailing one.
    return fmt::format("{}{}{}", base, PRODUCTS_PATH, name);
}

UpdateInfo make_info(
    std::string_view base, std::string_view current, std::string latest, std::string installer, std::string portable)
{
    UpdateInfo info;
    info.current_version = std::string(current);
    auto latest_version = parse_version(latest);
    auto current_version = parse_version(current);
    // A version that does not read on either side means no update is offered; it is not an error.
    // The strings are moved into the result only after the parsing and the address building have
    // used them.
    info.update_available = latest_version && current_version && *latest_version > *current_version;
    info.latest_version = std::move(latest);
    info.download_url = products_url(base, installer);
    info.installer_name = std::move(installer);
    info.portable_download_url = products_url(base, portable);
    info.portable_name = std::move(portable);
    return info;
}

std::optional<UpdateInfo> info_from_slots(const Slots& slots, std::string_view base, std::string_view current)
{
    // The installer sets the version even when a portable build is newer: installer 1.3.0 beside
    // portable 1.4.0 answers 1.3.0. With no installer, the versioned portable build also fills the
    // installer fields. A list holding only a portable build without a version gives no answer.
    const auto& chosen = slots.installer ? slots.installer : slots.portable_with_version;
    if (!chosen)
        return std::nullopt;
    // The build without a version is preferred for the portable link, then the versioned one, then
    // the default name, which the list did not mention.
    std::string portable = slots.portable ? slots.portable->name
        : slots.portable_with_version     ? slots.portable_with_version->name
                                          : std::string(DEFAULT_PORTABLE_NAME);
    return make_info(base, current, chosen->version_text, chosen->name, std::move(portable));
}

std::optional<UpdateInfo> read_array(const json::Json& list, std::string_view base, std::string_view current)
{
    Slots slots;
    for (const auto& element : list)
        if (element.is_string())
            if (auto file = classify_update_file(element.get<std::string>()))
                slots.offer(std::move(*file));
    return info_from_slots(slots, base, current);
}

// A value may be a file name or a bare version. Entries that are neither, and portable names
// without a version, are passed over and the next key is tried.
std::optional<UpdateInfo> read_object(const json::Json& object, std::string_view base, std::string_view current)
{
    for (const char* key : OBJECT_KEYS) {
        auto found = object.find(key);
        if (found == object.end() || !found->is_string())
            continue;
        auto value = found->get<std::string>();
        if (auto file = classify_update_file(value)) {
            if (file->kind == UpdateFileClass::Installer)
                return make_info(base, current, file->version_text, file->name, std::string(DEFAULT_PORTABLE_NAME));
            if (file->kind == UpdateFileClass::PortableWithVersion)
                return make_info(base, current, file->version_text, file->name, file->name);
            continue;
        }
        // Builds the installer name from the version as written: "1.4" gives
        // "Vantrel_Setup_1.4.exe", not "1.4.0".
        if (parse_version(value))
            return make_info(
                base, current, value, fmt::format("Vantrel_Setup_{}.exe", value), std::string(DEFAULT_PORTABLE_NAME));
    }
    return std::nullopt;
}

std::optional<UpdateInfo> read_lines(std::string_view body, std::string_view base, std::string_view current)
{
    Slots slots;
    while (!body.empty()) {
        auto end = body.find('\n');
        auto line = text::trim_unicode(body.substr(0, end));
        // The last line may lack a newline; the search then finds no end, the line takes the rest
        // of the body, and the empty view ends the loop.
        body = end == std::string_view::npos ? std::string_view {} : body.substr(end + 1);
        if (line.empty())
            continue;
        if (auto file = classify_update_file(line))
            slots.offer(std::move(*file));
    }
    return info_from_slots(slots, base, current);
}

// The file name of a download address: its last segment unless that is no plain name.
std::string package_name(std::string_view url)
{
    // With no slash, rfind gives npos and adding 1 wraps to 0, so the whole text is taken. The
    // name is later joined to the private folder, so an empty name, a dot name or one with a
    // backslash or colon gives way to the default.
    auto name = url.substr(url.rfind('/') + 1);
    if (name.empty() || name == "." || name == ".." || name.find_first_of("\\:") != std::string_view::npos)
        return std::string(DEFAULT_PORTABLE_NAME);
    return std::string(name);
}

// Looks at the prefix alone, without reading a version. The answer decides whether the launcher
// gets the setup arguments.
bool is_setup_name(std::string_view name)
{
    auto lower = text::ascii_lower(name);
    for (auto prefix : SETUP_PREFIXES)
        if (lower.starts_with(prefix))
            return true;
    return false;
}

// Hashes the package as it lies on disk and compares that with the published digest. A digest that
// cannot be fetched or is absent refuses the package just as a mismatch does.
Result<void> verify_package(
    const platform::HttpClient& client, const std::string& download_url, const fs::path& package)
{
    auto published = platform::fetch_published_sha256(client, download_url);
    const auto& outcome = published.outcome;
    if (!outcome.success()) {
        // When the exchange completed, the reason is the HTTP status; otherwise it is the
        // transport error.
        auto reason
            = outcome.stage == platform::HttpStage::Done ? platform::http_status_text(outcome.status) : outcome.error;
        return AppError::other(fmt::format(
            "Update package refused: its checksum could not be fetched from {}: {}", published.url, reason));
    }
    const auto& expected = published.digest;
    if (!expected)
        return AppError::other(fmt::format("Update package refused: {} holds no SHA-256 digest", published.url));
    auto actual = platform::sha256_file_hex(package);
    if (!actual)
        return AppError::other(fmt::format("Failed to read update package: {}", actual.error().message()));
    if (*actual != *expected)
        return AppError::other(
            fmt::format("Update package refused: checksum mismatch (expected {}, got {})", *expected, *actual));
    return {};
}

// Starts the launcher on the package (not waited for).
Result<void> launch_package(const fs::path& launcher, const fs::path& package, bool setup)
{
    // The package path is the first argument. A setup package adds the four switches behind it,
    // while a portable build gets the path alone.
    std::vector<std::string> args { package.native() };
    if (setup)
        args.insert(args.end(), SETUP_ARGUMENTS.begin(), SETUP_ARGUMENTS.end());
    auto child = platform::ChildProcess::spawn(launcher, args, { .outlives_program = true });
    if (!child)
        return AppError::other(fmt::format("{}: {}",
            setup ? "Failed to start installer" : "Failed to start portable update", child.error().message()));
    // The launcher outlives the program, which ends right after this; the reaper only reaps it meanwhile.
    platform::child_reaper().adopt(child.take_value());
    return {};
}

UpdateConfig config_for(const CommandContext& context)
{
    const auto& shell = context.app.core().config();
    UpdateConfig config;
    config.site_base = platform::site_base(shell.test_mode);
    config.current_version = shell.version;
    // A variable set to empty text counts as unset, so the package is then kept and not run. The
    // temporary string is there because getenv needs a terminated name, which a string_view does
    // not promise.
    if (const char* launcher = std::getenv(std::string(UPDATE_LAUNCHER_VARIABLE).c_str()); launcher && *launcher)
        config.launcher = fs::path(launcher);
    return config;
}

} // namespace

std::optional<Version> parse_version(std::string_view text)
{
    std::array<std::string_view, 3> pieces { "", "", "0" };
    std::size_t count = 0;
    std::string_view rest = text;
    while (count < 3) {
        auto dot = rest.find('.');
        pieces[count++] = rest.substr(0, dot);
        if (dot == std::string_view::npos)
            break;
        rest = rest.substr(dot + 1);
    }
    if (count < 2)
        return std::nullopt;
    auto major = parse_version_number(pieces[0]);
    auto minor = parse_version_number(pieces[1]);
    auto patch = parse_version_number(pieces[2]);
    if (!major || !minor || !patch)
        return std::nullopt;
    return Version { *major, *minor, *patch };
}

std::optional<UpdateFile> classify_update_file(std::string_view name)
{
    constexpr std::string_view SUFFIX = ".exe";
    auto lower = text::ascii_lower(name);
    if (!lower.ends_with(SUFFIX))
        return std::nullopt;
    // Cuts the version out between prefix and suffix, using the original spelling; lengths found
    // on the lower-cased name still fit it, since ASCII lowering keeps them.
    // "Vantrel_Setup_1.3.0.exe" has 23 characters, less 14 and 4 leaves the 5 of "1.3.0". The size
    // check keeps the unsigned subtraction from wrapping.
    auto versioned = [&](std::string_view prefix, UpdateFileClass kind) -> std::optional<UpdateFile> {
        if (name.size() < prefix.size() + SUFFIX.size())
            return std::nullopt;
        auto version_text = name.substr(prefix.size(), name.size() - prefix.size() - SUFFIX.size());
        auto version = parse_version(version_text);
        if (!version)
            return std::nullopt;
        return UpdateFile { kind, std::string(name), std::string(version_text), *version };
    };
    for (auto prefix : SETUP_PREFIXES)
        if (lower.starts_with(prefix))
            return versioned(prefix, UpdateFileClass::Installer);
    for (auto portable : PORTABLE_NAMES)
        if (lower == portable)
            return UpdateFile { UpdateFileClass::PortableWithoutVersion, std::string(name), {}, {} };
    // Whatever follows the prefix must read as a version, so "vantrel_1.3.0_x64.exe" is not
    // classified: its third piece is "0_x64".
    for (auto prefix : PORTABLE_PREFIXES)
        if (lower.starts_with(prefix))
            if (auto file = versioned(prefix, UpdateFileClass::PortableWithVersion))
                return file;
    return std::nullopt;
}

json::OrderedJson UpdateInfo::to_json() const
{
    json::OrderedJson out;
    out["currentVersion"] = current_version;
    out["latestVersion"] = latest_version;
    out["updateAvailable"] = update_available;
    out["downloadUrl"] = download_url;
    out["installerName"] = installer_name;
    out["portableDownloadUrl"] = portable_download_url;
    out["portableName"] = portable_name;
    return out;
}

Result<UpdateInfo> read_version_list(std::string_view body, std::string_view site_base, std::string_view current)
{
    auto trimmed = text::trim_unicode(body);
    // The first character only suggests JSON. When parsing fails or yields no answer, the same
    // text is read line by line, so a plain list headed "[stable]" still works.
    if (trimmed.starts_with('[') || trimmed.starts_with('{')) {
        if (auto parsed = platform::parse_request_json(trimmed)) {
            std::optional<UpdateInfo> info;
            if (parsed->is_array())
                info = read_array(*parsed, site_base, current);
            else if (parsed->is_object())
                info = read_object(*parsed, site_base, current);
            if (info)
                return *info;
        }
    }
    if (auto info = read_lines(trimmed, site_base, current))
        return *info;
    return AppError::other("Vantrel version info not found");
}

Result<UpdateInfo> check_app_update(const UpdateConfig& config)
{
    platform::HttpClient client({ .timeout = config.check_timeout, .user_agent = std::nullopt });
    std::string body;
    auto outcome = client.get_text(config.site_base + std::string(VERSION_LIST_PATH), body, config.max_list_bytes);
    // The stage tells how far the transfer got, not whether the server agreed. A 404 also arrives
    // as Done, which is why the status is checked separately below.
    switch (outcome.stage) {
    case platform::HttpStage::Done:
        break;
    case platform::HttpStage::Request:
        return AppError::other(fmt::format("Failed to fetch version info: {}", outcome.error));
    case platform::HttpStage::Body:
    case platform::HttpStage::TooLarge:
    case platform::HttpStage::Sink:
        return AppError::other(fmt::format("Failed to read version info: {}", outcome.error));
    }
    if (!outcome.success())
        return AppError::other(fmt::format("Version server returned HTTP {}", outcome.status));
    return read_version_list(body, config.site_base, config.current_version);
}

Result<InstalledUpdate> install_update_package(const UpdateConfig& config, const std::string& download_url)
{
    auto products = config.site_base + std::string(PRODUCTS_PATH);
    // The address comes from the page, so it is held to the site's own folder before anything is
    // created or requested. The prefix ends in a slash, which keeps a sibling such as
    // "/products-old/" out.
    if (!download_url.starts_with(products))
        return AppError::other(
            fmt::format("Refusing to download an update from outside {}: {}", products, download_url));
    // Until release is called, leaving this function removes the folder with whatever was
    // downloaded. Every error return below relies on that.
    auto folder = platform::PrivateDir::create("vantrel-update-");
    if (!folder)
        return AppError::other(fmt::format("Failed to save update package: {}", folder.error().message()));
    auto name = package_name(download_url);
    auto package = folder->path() / name;

    // The same client fetches the digest later, so the longer install timeout applies to that
    // request too.
    platform::HttpClient client({ .timeout = config.install_timeout, .user_agent = std::nullopt });
    auto outcome = client.get_to_file(download_url, package, config.max_package_bytes);
    switch (outcome.stage) {
    case platform::HttpStage::Done:
        if (!outcome.success())
            return AppError::other(fmt::format("Download failed with HTTP {}", outcome.status));
        break;
    case platform::HttpStage::Request:
        return AppError::other(fmt::format("Failed to download update: {}", outcome.error));
    case platform::HttpStage::Body:
    case platform::HttpStage::TooLarge:
        return AppError::other(fmt::format("Failed to read update package: {}", outcome.error));
    // Here the network side worked and writing the file failed, so the message speaks of saving.
    case platform::HttpStage::Sink:
        return AppError::other(fmt::format("Failed to save update package: {}", outcome.error));
    }
    TRY(verify_package(client, download_url, package));
    // Runnable only once it is known to be the published file.
    std::error_code made_runnable;
    // Replaces the whole mode with read, write and run for the owner, which drops any rights of
    // group and others.
    fs::permissions(package, fs::perms::owner_all, fs::perm_options::replace, made_runnable);
    if (made_runnable)
        return AppError::other(
            fmt::format("Failed to save update package: {}", AppError::io_errno(made_runnable.value()).message()));
    // Having no launcher is a success: the folder is released so the package survives, and the
    // false flag keeps install_app_update from ending the program.
    if (!config.launcher) {
        log::info(LOG_TARGET, "[Update] Package {} verified; no update launcher is set, so it stays for the user",
            package.native());
        folder->release();
        return InstalledUpdate { package, false };
    }
    // The launch comes before the release, so a launcher that fails to start still leaves the
    // folder to be removed.
    TRY(launch_package(*config.launcher, package, is_setup_name(name)));
    folder->release();
    log::info(LOG_TARGET, "[Update] Package {} verified and handed over", package.native());
    return InstalledUpdate { package, true };
}

Result<json::OrderedJson> check_app_update_cmd(const CommandContext& context)
{
    auto info = TRY(check_app_update(config_for(context)));
    return info.to_json();
}

Result<json::OrderedJson> install_app_update(const CommandContext& context)
{
    auto download_url = TRY(context.args().required<std::string>("downloadUrl"));
    auto installed = TRY(install_update_package(config_for(context), download_url));
    json::OrderedJson answer;
    answer["handedOver"] = installed.handed_over;
    answer["packagePath"] = installed.package.native();
    // Only an installer that has the package may replace the program; otherwise the running jobs go on.
    if (installed.handed_over)
        context.app.exit(0);
    return answer;
}

} // namespace vantrel::commands
