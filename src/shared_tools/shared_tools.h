#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/http_client.h"
#include "platform/web_shell.h"

// The upscaler shared by the maker's applications: found at start-up, and when missing offered to the user,
// downloaded, checked against its SHA-256 digest, unpacked, linked into this program's data folder and
// registered. On Linux the shared folder is $XDG_DATA_HOME/Orbenta/Common/realesrgan-ncnn-vulkan, its
// registration the JSON file realesrgan-ncnn-vulkan.json beside it (the Windows registry key), and the link a
// symbolic link $XDG_DATA_HOME/vantrel/realesrgan-ncnn-vulkan (a directory junction on Windows), where the AI
// component search looks. A complete shared copy that another program of the maker installed is linked too.
namespace vantrel::shared_tools {

inline constexpr std::string_view UPSCALER_NAME = "realesrgan-ncnn-vulkan";
inline constexpr std::string_view TEST_CONSENT_VARIABLE = "VANTREL_TEST_INSTALL_CONSENT";

struct InstallerSettings {
    std::string archive_name { "realesrgan-ncnn-vulkan-20220424-ubuntu.zip" };
    // The maker's download host; the digest is published beside it as "<archive>.sha256".
    std::string primary_url;
    // The upscaler project's own release.
    std::string fallback_url;
    // Shown in the consent text.
    std::string web_domain { "www.orbenta.com" };
    // When set, the archive must have this digest and no published one is fetched.
    std::optional<std::string> pinned_sha256;
    std::chrono::seconds timeout { 240 };
    // Smaller archives are taken for error pages.
    std::uint64_t min_archive_bytes { 1024 * 1024 };
    std::uint64_t max_archive_bytes { 512ULL * 1024 * 1024 };

    // The release hosts, or in test mode with VANTREL_TEST_SITE_BASE set, that base for both downloads
    // ("/products/<archive>" and "/fallback/<archive>").
    static InstallerSettings for_run(bool test_mode);
};

// Where the installer looks and writes; current() reads the known folders, the shell adds the language files.
struct InstallerPlaces {
    // $XDG_DATA_HOME/Orbenta/Common/realesrgan-ncnn-vulkan, the maker's shared folder as ffmpeg uses it.
    std::optional<std::filesystem::path> shared_dir;
    // The lower-case spelling earlier versions installed to; a complete copy there is used where it is.
    std::optional<std::filesystem::path> legacy_shared_dir;
    // The folder that holds the link.
    std::optional<std::filesystem::path> app_dir;
    std::optional<std::filesystem::path> ui_locale_pending;
    std::optional<std::filesystem::path> ui_locale;
    std::string system_locale { "en" };

    static InstallerPlaces current();
};

// The user's answer to the download question.
struct Consent {
    enum class Answer : std::uint8_t { Accepted, Declined, NobodyAsked };
    Answer answer { Answer::NobodyAsked };
    // Why nobody could be asked (no display, say).
    std::string why {};
};

// The dialogs of the installer. Both block the calling thread (never the event loop) until answered.
class InstallerDialogs {
public:
    virtual ~InstallerDialogs() = default;
    virtual Consent ask(const std::string& title, const std::string& text, const std::string& accept_label,
        const std::string& decline_label)
        = 0;
    virtual void tell(const std::string& title, const std::string& text, platform::MessageKind) = 0;
};

// The shell's message dialogs on the event loop; a question that cannot be shown (no display) was asked of
// nobody. In test mode nothing is shown: VANTREL_TEST_INSTALL_CONSENT "accept" or "decline" answers, and
// without it nobody is asked.
std::shared_ptr<InstallerDialogs> shell_dialogs(platform::AppHandle);

struct InstallRequest {
    std::string app_name;
    std::string dialog_title;
    InstallerSettings settings;
    InstallerPlaces places;
    std::shared_ptr<InstallerDialogs> dialogs;
};

enum class Run { Detached, Inline };

// The start-up check: links and registers a present upscaler and ends, else asks and installs on the task
// runtime's blocking pool (Detached) or on the caller's thread (Inline, for tests).
void ensure_realesrgan_installed(InstallRequest, Run = Run::Detached);

// "zh" or "en": the first of the pending and the saved language file that holds exactly one of them, else the
// system's.
std::string installer_language(const InstallerPlaces&);

// The executable is a regular file (no link) and the models folder exists.
bool shared_tool_present(const std::filesystem::path& shared_dir);
// Writes InstallPath and adds the client to the registration file; failures are logged only.
void register_shared_tool(std::string_view app_name, const std::filesystem::path& shared_dir);
// True when the executable is reachable through <app_dir>/realesrgan-ncnn-vulkan. A link or an empty folder
// in the way is replaced; a folder with content is left alone (false).
bool link_into_app_folder(const std::filesystem::path& app_dir, const std::filesystem::path& shared_dir);
// The first regular file named like the executable, depth first in listing order, never through a link.
std::optional<std::filesystem::path> find_exe_recursive(const std::filesystem::path& folder);
// Copies files and folders; links are skipped. The first error ends the copy.
Result<void> copy_dir_recursive(const std::filesystem::path& source, const std::filesystem::path& destination);

// Fetches one archive into `destination`; true when it is large enough and, when a digest is expected, has that
// digest (compared without regard to case).
bool download_upscaler_zip(const platform::HttpClient&, const std::string& url,
    const std::optional<std::string>& expected_sha256, const std::filesystem::path& destination,
    const InstallerSettings&);

// The installer thread's body: the question, the download, the installation and the closing message.
void install_shared_upscaler(const InstallRequest&);

} // namespace vantrel::shared_tools
