/*
 * Finds the upscaler at start-up or installs it with the user's consent.
 * ensure_realesrgan_installed links and registers the first complete copy it meets; without one it
 * passes its request to install_shared_upscaler, which asks through InstallerDialogs and then runs
 * install. There the order counts: the expected digest is settled first, the archive is fetched
 * and unpacked in a work folder, and only then is the shared folder replaced, linked and
 * registered. A failed step gives a short reason as text, which ends up in the log and in the
 * closing dialog.
 */
#include "shared_tools/shared_tools.h"

#include <array>
#include <cstdlib>
#include <future>
#include <system_error>

#include <fmt/format.h>

#include "core/json.h"
#include "core/log.h"
#include "core/text.h"
#include "platform/files.h"
#include "platform/known_folders.h"
#include "platform/private_dir.h"
#include "platform/sha256.h"
#include "platform/task_runtime.h"
#include "platform/zip_reader.h"

namespace vantrel::shared_tools {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view LOG_TARGET = "vantrel_lib::shared_tools";
// Sent with the archive downloads only; the client of the digest lookup is made without one.
constexpr std::string_view USER_AGENT = "Orbenta-ComponentInstaller/1.2";
constexpr std::string_view MODELS_FOLDER = "models";
// Ends with a slash because for_run appends the archive name directly.
constexpr std::string_view FALLBACK_RELEASE = "https://github.com/xinntao/Real-ESRGAN/releases/download/v0.2.5.0/";

// One row of dialog wording for a language. consent_second is formatted at run time, so a
// malformed pattern passes the build and throws only when the question is put together.
struct InstallerTexts {
    std::string_view language;
    std::string_view consent_first;
    std::string_view consent_second; // {} is the web domain
    std::string_view accept;
    std::string_view decline;
    std::string_view success;
    std::string_view failure_first;
    std::string_view failure_reason; // the reason follows
};

// texts_for picks rows by position: English has to stay at index 0 and Chinese at index 1.
constexpr std::array INSTALLER_TEXTS = {
    InstallerTexts { "en", "Real-ESRGAN is not installed. AI upscaling is unavailable (~43 MB).",
        "Download it now from {}?", "Download", "Later", "Real-ESRGAN is installed. AI upscaling is now available.",
        "Could not install Real-ESRGAN. The app will keep working and retry next time.", "Reason: " },
    InstallerTexts { "zh", "Real-ESRGAN 尚未安装，AI 超分功能暂不可用（约 43 MB）。", "是否现在从 {} 下载并安装？",
        "立即下载", "以后再说", "Real-ESRGAN 已安装，AI 超分功能现在可用。",
        "Real-ESRGAN 下载失败，主程序可正常使用，下次启动会再试。", "失败原因：" },
};

// Whatever is not exactly "zh" gets the English row, so an unexpected value still yields a full
// set of texts.
const InstallerTexts& texts_for(std::string_view language)
{
    return language == "zh" ? INSTALLER_TEXTS[1] : INSTALLER_TEXTS[0];
}

// The executable has the same name as its folder: for .../realesrgan-ncnn-vulkan this gives
// .../realesrgan-ncnn-vulkan/realesrgan-ncnn-vulkan.
fs::path exe_in(const fs::path& folder)
{
    return folder / UPSCALER_NAME;
}

// Reports a link as a link, not as what it points to. A missing path gives not_found and a failed
// query gives a type that matches none of the callers' tests for a file, folder or link, so the
// error code needs no look.
fs::file_type type_without_following(const fs::path& path)
{
    std::error_code error;
    return fs::symlink_status(path, error).type();
}

bool is_folder(const fs::path& path)
{
    std::error_code error;
    return fs::is_directory(path, error);
}

// Follows links, unlike type_without_following: link_into_app_folder needs it to see the
// executable behind the application folder's link. An error counts as false.
bool names_regular_file(const fs::path& path)
{
    std::error_code error;
    return fs::is_regular_file(path, error);
}

// An unset path, an unreadable file and any other content all give nullopt, so installer_language
// moves on to its next source. White space around the word is dropped first: "zh\n" counts as zh,
// "zh-CN" does not.
std::optional<std::string> read_language_file(const std::optional<fs::path>& path)
{
    if (!path)
        return std::nullopt;
    auto content = platform::read_file(*path);
    if (!content)
        return std::nullopt;
    auto trimmed = text::trim_unicode(*content);
    if (trimmed == "zh" || trimmed == "en")
        return std::string(trimmed);
    return std::nullopt;
}

// "www.orbenta.com" of "https://www.orbenta.com/products/x.zip".
std::string_view host_of(std::string_view url)
{
    // A URL without a scheme is read from its start. When no slash follows the host, find gives
    // npos and substr keeps all that is left; a port stays part of the result.
    if (auto scheme = url.find("://"); scheme != std::string_view::npos)
        url.remove_prefix(scheme + 3);
    return url.substr(0, url.find('/'));
}

// What expected_digest found. Without a digest the installation stops, and the unreachable list
// then decides how no_digest_reason words the cause.
struct DigestLookup {
    std::optional<std::string> digest;
    std::vector<std::string> unreachable; // "<host> (<error>)" for each host that did not answer
};

// The digest the archive must have: the pinned one, else the one published beside the primary download, else
// the one beside the fallback download (the primary host may be out of reach).
DigestLookup expected_digest(const InstallerSettings& settings)
{
    // A pinned value decides alone: when it cannot be parsed the digest stays empty, and no
    // published one takes its place.
    if (settings.pinned_sha256)
        return { platform::parse_published_sha256(*settings.pinned_sha256), {} };
    platform::HttpClient client({ .timeout = settings.timeout, .user_agent = std::nullopt });
    DigestLookup lookup;
    // The first digest found ends the loop. Whichever host it came from, install holds the
    // archives of both hosts to it.
    for (const auto& url : { settings.primary_url, settings.fallback_url }) {
        auto published = platform::fetch_published_sha256(client, url);
        if (published.digest) {
            lookup.digest = std::move(published.digest);
            break;
        }
        // Only a failure in the Request stage lists the host as unreachable. A lookup that failed
        // later leaves no entry, which changes the reason given to the user.
        if (published.outcome.stage == platform::HttpStage::Request)
            lookup.unreachable.push_back(fmt::format("{} ({})", host_of(url), published.outcome.error));
    }
    return lookup;
}

// Words an empty lookup for the user. The pinned case comes first because it never fills the
// unreachable list. After that the count decides: two entries name both hosts, one names that host
// and says that the other publishes no checksum, none leaves only the general sentence.
std::string no_digest_reason(const InstallerSettings& settings, const DigestLookup& lookup)
{
    if (settings.pinned_sha256)
        return "the pinned checksum is not a SHA-256 digest";
    if (lookup.unreachable.size() == 2)
        return fmt::format("could not reach {} or {}", lookup.unreachable[0], lookup.unreachable[1]);
    if (lookup.unreachable.size() == 1)
        return fmt::format(
            "could not reach {}, and no other host publishes a checksum for the download", lookup.unreachable[0]);
    return "no published checksum for the download";
}

// The installation after consent; gives the failure reason.
std::optional<std::string> install(const InstallRequest& request)
{
    const auto& settings = request.settings;
    if (!request.places.shared_dir)
        return "cannot locate shared tools folder";
    const fs::path& shared = *request.places.shared_dir;
    // Only the parent is made here; it also holds the registration file. The shared folder itself
    // is created by the copy further down. A path without a parent part stands for itself.
    auto parent = shared.has_parent_path() ? shared.parent_path() : shared;
    if (auto created = platform::create_dirs(parent); !created)
        return created.error().message();

    // Settled before an archive is fetched: without a digest the installation ends here, so both
    // downloads below have one to be compared with.
    auto lookup = expected_digest(settings);
    if (!lookup.digest)
        return no_digest_reason(settings, lookup);
    const auto& digest = lookup.digest;

    // Download and unpacking take place in a folder of their own, so a failure up to the end of
    // unpacking leaves an existing shared folder as it was.
    auto work = platform::PrivateDir::create("vantrel-upscaler-");
    if (!work)
        return work.error().message();
    auto archive = work->path() / settings.archive_name;
    platform::HttpClient client({ .timeout = settings.timeout, .user_agent = std::string(USER_AGENT) });
    // The fallback is tried after any failure of the primary, a wrong digest included, and writes
    // to the same path. Each attempt logs its own cause, while the returned reason stays general.
    if (!download_upscaler_zip(client, settings.primary_url, digest, archive, settings)
        && !download_upscaler_zip(client, settings.fallback_url, digest, archive, settings))
        return "download failed";

    auto unpack = work->path() / "unpack";
    std::error_code unpack_error;
    // create_directory gives false for a folder that already exists as well as on an error, so
    // unpacking begins in a newly made, empty folder.
    if (!fs::create_directory(unpack, unpack_error))
        return "archive could not be extracted";
    if (auto extracted = platform::extract_zip(archive, unpack); !extracted) {
        log::warn(LOG_TARGET, "[SharedTools] Archive refused: {}", extracted.error().message());
        return "archive could not be extracted";
    }
    // The executable may lie at any depth. For unpack/tool/realesrgan-ncnn-vulkan the folder
    // unpack/tool is copied, so the models folder has to lie beside the executable.
    auto exe = find_exe_recursive(unpack);
    if (!exe || !exe->has_parent_path())
        return "archive could not be extracted";

    // The old copy goes first so that its files do not mix with the new ones. An error is ignored
    // because the copy and the presence check below decide the outcome. The earlier installation
    // is gone from here on, which is why the steps likeliest to fail come before.
    std::error_code ignored;
    fs::remove_all(shared, ignored);
    if (!copy_dir_recursive(exe->parent_path(), shared))
        return "archive could not be extracted";
    // The archive does not carry the execute bit.
    std::error_code made_runnable;
    // Replaces the whole mode with 755: everything for the owner, read and execute for group and
    // others.
    fs::permissions(exe_in(shared),
        fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read
            | fs::perms::others_exec,
        fs::perm_options::replace, made_runnable);
    // Checks the result rather than trusting the copy, which skips some entries: an archive
    // without a models folder ends here and is not linked.
    if (made_runnable || !shared_tool_present(shared))
        return "archive could not be extracted";

    // The shared copy is complete by now. If linking fails the installation is reported as failed,
    // but the next start finds the copy and repeats only the linking and the registration.
    if (!request.places.app_dir)
        return "cannot locate application folder";
    if (!link_into_app_folder(*request.places.app_dir, shared))
        return "could not link the installed component";
    register_shared_tool(request.app_name, shared);
    return std::nullopt;
}

// Shows the installer's questions as message dialogs, or takes the answer from the environment in
// test mode. ask and tell both go through show, which turns the dialog's callback into a blocking
// call.
class ShellDialogs final : public InstallerDialogs {
public:
    explicit ShellDialogs(platform::AppHandle app)
        : m_app(std::move(app))
        , m_test_mode(m_app.core().config().test_mode)
    {
    }

    Consent ask(const std::string& title, const std::string& text, const std::string& accept_label,
        const std::string& decline_label) override
    {
        using enum Consent::Answer;
        if (m_test_mode) {
            // A string_view does not promise a terminating zero, so the name is copied into a
            // std::string for getenv. An unset variable, an empty one and an unknown word all end
            // in NobodyAsked.
            const char* consent = std::getenv(std::string(TEST_CONSENT_VARIABLE).c_str());
            std::string_view given = consent ? consent : "";
            if (given == "accept" || given == "decline")
                return { given == "accept" ? Accepted : Declined };
            return { NobodyAsked, fmt::format("test mode without {}", TEST_CONSENT_VARIABLE) };
        }
        platform::MessageDialogRequest request;
        request.title = title;
        request.message = text;
        request.ok_label = accept_label;
        request.cancel_label = decline_label;
        auto pressed = show(std::move(request));
        // A dialog that could not be shown is kept apart from a refusal: the error becomes
        // NobodyAsked with its text, while a false answer becomes Declined.
        if (!pressed)
            return { NobodyAsked, pressed.error().message() };
        return { *pressed ? Accepted : Declined };
    }

    void tell(const std::string& title, const std::string& text, platform::MessageKind kind) override
    {
        if (m_test_mode)
            return;
        platform::MessageDialogRequest request;
        request.title = title;
        request.message = text;
        request.kind = kind;
        request.ok_label = "OK";
        (void)show(std::move(request));
    }

private:
    // The pressed button, or why no dialog could be shown.
    Result<bool> show(platform::MessageDialogRequest request)
    {
        request.window_label = "main";
        // The window stays usable, and closable, while the question waits.
        request.modal = false;
        // Shared so that the callback stays copyable and the promise lives as long as the callback
        // does.
        auto answer = std::make_shared<std::promise<Result<bool>>>();
        auto answered = answer->get_future();
        m_app.show_message_dialog(
            std::move(request), [answer](Result<bool> pressed) { answer->set_value(std::move(pressed)); });
        // Waits without a time limit. Called on the thread that has to run the callback, it would
        // wait for ever.
        return answered.get();
    }

    // Declared before m_test_mode, whose initialiser reads the configuration through it.
    platform::AppHandle m_app;
    bool m_test_mode;
};

} // namespace

// Only the release base selects the upscaler project's release as fallback; with another base both
// downloads stay on that base. pinned_sha256 is left unset, so the digest is looked up beside the
// archives.
InstallerSettings InstallerSettings::for_run(bool test_mode)
{
    InstallerSettings settings;
    auto base = platform::site_base(test_mode);
    settings.primary_url = fmt::format("{}/products/{}", base, settings.archive_name);
    settings.fallback_url = base == platform::RELEASE_SITE_BASE
        ? fmt::format("{}{}", FALLBACK_RELEASE, settings.archive_name)
        : fmt::format("{}/fallback/{}", base, settings.archive_name);
    return settings;
}

// Without a local data folder the three paths stay unset: no copy is found then, and an accepted
// installation ends with "cannot locate shared tools folder".
InstallerPlaces InstallerPlaces::current()
{
    InstallerPlaces places;
    if (auto local = platform::local_app_data_dir()) {
        places.shared_dir = *local / "Orbenta" / "Common" / UPSCALER_NAME;
        // Differs from shared_dir in letter case only, which makes it a separate folder on a
        // case-sensitive file system.
        places.legacy_shared_dir = *local / "orbenta" / "common" / UPSCALER_NAME;
        places.app_dir = *local / "vantrel";
    }
    return places;
}

std::shared_ptr<InstallerDialogs> shell_dialogs(platform::AppHandle app)
{
    return std::make_shared<ShellDialogs>(std::move(app));
}

std::string installer_language(const InstallerPlaces& places)
{
    if (auto pending = read_language_file(places.ui_locale_pending))
        return *pending;
    if (auto saved = read_language_file(places.ui_locale))
        return *saved;
    return places.system_locale == "zh" ? "zh" : "en";
}

bool shared_tool_present(const fs::path& shared_dir)
{
    // A link named like the executable is refused, while a models folder reached through a link is
    // accepted.
    return type_without_following(exe_in(shared_dir)) == fs::file_type::regular
        && is_folder(shared_dir / MODELS_FOLDER);
}

// Reads the registration, changes two entries and writes the whole back, so clients and keys
// entered by other programs survive. A file that is missing, unreadable or not a JSON object is
// replaced by a new one.
void register_shared_tool(std::string_view app_name, const fs::path& shared_dir)
{
    auto file = shared_dir.parent_path() / fmt::format("{}.json", UPSCALER_NAME);
    json::Json registration = json::Json::object();
    if (auto content = platform::read_file(file))
        if (auto parsed = json::parse(*content); parsed && parsed->is_object())
            registration = parsed.take_value();
    registration["InstallPath"] = shared_dir.native();
    // Covers a missing Clients entry and one of the wrong type. An existing object keeps its
    // members, and registering the same name twice leaves a single entry "1".
    if (!registration["Clients"].is_object())
        registration["Clients"] = json::Json::object();
    registration["Clients"][std::string(app_name)] = "1";
    if (auto written = platform::write_file_atomic(file, json::dump(registration) + "\n"); !written)
        log::warn(LOG_TARGET, "[SharedTools] Could not write {}: {}", file.native(), written.error().message());
}

bool link_into_app_folder(const fs::path& app_dir, const fs::path& shared_dir)
{
    auto link = app_dir / UPSCALER_NAME;
    // Whatever already leads to an executable is kept, even a link to a folder other than
    // shared_dir or a real folder.
    if (names_regular_file(exe_in(link)))
        return true;
    // Looks at the entry itself. A dangling link shows up as a link and is removed; following it
    // would report not_found, and creating the new link would then fail on the taken name.
    auto existing = type_without_following(link);
    std::error_code error;
    // fs::remove takes a link itself or an empty folder only; a folder with content stays and the link fails.
    if (existing == fs::file_type::symlink || existing == fs::file_type::directory)
        fs::remove(link, error);
    else if (existing != fs::file_type::not_found)
        return false;
    if (error)
        return false;
    if (!platform::create_dirs(app_dir))
        return false;
    fs::create_directory_symlink(shared_dir, link, error);
    // A link can be created although its target is missing, so the executable is looked up through
    // it before success is reported.
    return !error && names_regular_file(exe_in(link));
}

// A subfolder is searched as soon as it is met, so a deeper match can win over a file listed later
// at this level. A subfolder that cannot be opened counts as holding no match, and the search goes
// on with the next entry.
std::optional<fs::path> find_exe_recursive(const fs::path& folder)
{
    std::error_code error;
    fs::directory_iterator it(folder, error);
    if (error)
        return std::nullopt;
    for (fs::directory_iterator end; it != end; it.increment(error)) {
        if (error)
            return std::nullopt;
        // Links match neither test below, so a link that points back up the tree cannot trap the
        // recursion.
        auto type = type_without_following(it->path());
        if (type == fs::file_type::regular && it->path().filename() == UPSCALER_NAME)
            return it->path();
        if (type == fs::file_type::directory)
            if (auto found = find_exe_recursive(it->path()))
                return found;
    }
    return std::nullopt;
}

// Makes each destination folder before its content and calls itself for subfolders. Files of the
// same name are overwritten, and what was copied before an error stays in place.
Result<void> copy_dir_recursive(const fs::path& source, const fs::path& destination)
{
    TRY(platform::create_dirs(destination));
    std::error_code error;
    fs::directory_iterator it(source, error);
    if (error)
        return AppError::io_errno(error.value());
    for (fs::directory_iterator end; it != end; it.increment(error)) {
        if (error)
            return AppError::io_errno(error.value());
        auto target = destination / it->path().filename();
        auto type = type_without_following(it->path());
        if (type == fs::file_type::directory)
            TRY(copy_dir_recursive(it->path(), target));
        else if (type == fs::file_type::regular) {
            fs::copy_file(it->path(), target, fs::copy_options::overwrite_existing, error);
            if (error)
                return AppError::io_errno(error.value());
        }
    }
    return {};
}

// The tests run from cheap to costly: the transfer, the size, then a hash over the whole file. A
// refused file is not deleted here; the next attempt is given the same destination.
bool download_upscaler_zip(const platform::HttpClient& client, const std::string& url,
    const std::optional<std::string>& expected_sha256, const fs::path& destination, const InstallerSettings& settings)
{
    auto outcome = client.get_to_file(url, destination, settings.max_archive_bytes);
    if (!outcome.success()) {
        // A transfer that reached Done failed by its HTTP status, so that is logged; an earlier
        // stage has only its error text.
        log::warn(LOG_TARGET, "[SharedTools] Download of {} failed: {}", url,
            outcome.stage == platform::HttpStage::Done ? platform::http_status_text(outcome.status) : outcome.error);
        return false;
    }
    // With the default of 1048576 bytes, a body of 1048575 is refused and one of 1048576 goes on
    // to the digest.
    if (outcome.body_bytes < settings.min_archive_bytes) {
        log::warn(LOG_TARGET, "[SharedTools] Download of {} is too small ({} bytes)", url, outcome.body_bytes);
        return false;
    }
    if (!expected_sha256)
        return true;
    // A file that cannot be hashed gives no value and is refused like a mismatch; the log then
    // says None.
    auto actual = platform::sha256_file_hex(destination);
    if (actual && text::ascii_lower(*actual) == text::ascii_lower(*expected_sha256))
        return true;
    log::warn(LOG_TARGET, "Real-ESRGAN checksum mismatch or unavailable: {}",
        actual ? fmt::format("Some({})", text::debug_quoted(*actual)) : std::string("None"));
    return false;
}

// Only an accepted question reaches install. The two other answers return without a download and
// are not stored, so the question comes back at the next start while no complete copy exists.
void install_shared_upscaler(const InstallRequest& request)
{
    // Chosen once, so the question and the closing message are in the same language even if the
    // setting changes during the download.
    const auto& texts = texts_for(installer_language(request.places));
    auto consent = fmt::format(
        "{}\n{}", texts.consent_first, fmt::format(fmt::runtime(texts.consent_second), request.settings.web_domain));
    auto answer
        = request.dialogs->ask(request.dialog_title, consent, std::string(texts.accept), std::string(texts.decline));
    if (answer.answer == Consent::Answer::NobodyAsked) {
        log::info(LOG_TARGET, "[SharedTools] Real-ESRGAN download not offered: nobody could be asked ({})", answer.why);
        return;
    }
    if (answer.answer == Consent::Answer::Declined) {
        log::info(LOG_TARGET, "[SharedTools] Real-ESRGAN download deferred by user");
        return;
    }
    // A returned reason means failure; an empty optional is success.
    if (auto reason = install(request)) {
        log::warn(LOG_TARGET, "[SharedTools] Real-ESRGAN install failed: {}", *reason);
        request.dialogs->tell(request.dialog_title,
            fmt::format("{}\n{}{}", texts.failure_first, texts.failure_reason, *reason), platform::MessageKind::Error);
        return;
    }
    log::info(LOG_TARGET, "[SharedTools] Real-ESRGAN installed successfully");
    request.dialogs->tell(request.dialog_title, std::string(texts.success), platform::MessageKind::Info);
}

void ensure_realesrgan_installed(InstallRequest request, Run run)
{
    const auto& places = request.places;
    // The first complete copy ends the check, and the other place is then not looked at. A folder
    // lacking its executable or its models counts as absent.
    for (const auto& shared : { places.shared_dir, places.legacy_shared_dir }) {
        if (!shared || !shared_tool_present(*shared))
            continue;
        // Another program of the maker may have installed it: the component search finds it through the link.
        if (places.app_dir && !link_into_app_folder(*places.app_dir, *shared))
            log::warn(
                LOG_TARGET, "[SharedTools] Could not link {} into {}", shared->native(), places.app_dir->native());
        // Done even when the link failed: the copy exists, and downloading it again would not
        // clear what blocks the link.
        register_shared_tool(request.app_name, *shared);
        return;
    }
    if (run == Run::Inline)
        return install_shared_upscaler(request);
    try {
        // places refers into request, so neither may be read once request has moved into the task.
        platform::TaskRuntime::instance().spawn_blocking(
            [request = std::move(request)] { install_shared_upscaler(request); });
    } catch (const std::system_error& error) {
        log::warn(LOG_TARGET, "[SharedTools] Real-ESRGAN install failed: {}", error.what());
    }
}

} // namespace vantrel::shared_tools
