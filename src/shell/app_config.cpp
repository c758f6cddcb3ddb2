#include "shell/app_config.h"

#include <fmt/format.h>

#include "ui/ui_assets.h"

namespace vantrel::shell {

namespace {

// Only the embedded page's own files; images, sound and video may also come from data: and blob: URLs the
// page makes itself (posters, preview frames).
constexpr std::string_view CONTENT_SECURITY_POLICY
    = "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data: blob:; "
      "media-src 'self' data: blob:; font-src 'self' data:; connect-src 'self'; worker-src 'self' blob:; "
      "object-src 'none'; base-uri 'none'; form-action 'none'; frame-src 'none'; frame-ancestors 'none'";

platform::WindowConfig main_window()
{
    platform::WindowConfig window;
    window.label = MAIN_WINDOW;
    window.title = PRODUCT_NAME;
    window.page = "index.html";
    window.width = 1200;
    window.height = 780;
    window.min_width = 1000;
    window.min_height = 650;
    window.visible = false; // the set-up hook's show thread shows it
    window.decorations = false; // the page draws its own title bar
    window.resizable = true; // down to the minimum; the host keeps both sizes within the screen
    window.maximizable = false;
    window.minimizable = true;
    window.closable = true;
    window.fullscreen = false;
    window.maximized = false;
    window.always_on_top = false;
    window.transparent = false;
    window.focus = true;
    window.shadow = true;
    window.file_drop = true;
    return window;
}

// "default" for window "main": the window operations the page's title bar needs and the two plugins. The
// shell plugin may only open existing files, folders and http(s) links; it never starts a program.
platform::Capability default_capability()
{
    using platform::Permission;
    return platform::Capability {
        .name = "default",
        .windows = { std::string(MAIN_WINDOW) },
        .permissions = {
            Permission::WindowMinimize,
            Permission::WindowClose,
            Permission::WindowStartDragging,
            Permission::WindowSetTitle,
            Permission::DialogOpen,
            Permission::DialogSave,
            Permission::DialogMessage,
            Permission::DialogConfirm,
            Permission::ShellOpen,
        },
    };
}

} // namespace

Result<platform::ShellConfig> generated_app_config()
{
    platform::ShellConfig config;
    config.product_name = PRODUCT_NAME;
    config.version = "1.2.3";
    config.identifier = "com.orbenta.vantrel";
    config.windows = { main_window() };
    config.capabilities = { default_capability() };
    config.assets = ui::ui_assets();
    config.content_security_policy = CONTENT_SECURITY_POLICY;
    for (const auto& window : config.windows)
        if (!platform::find_asset(config.assets, window.page))
            return AppError::config(
                fmt::format("window {} shows {}, which is not embedded", window.label, window.page));
    return config;
}

} // namespace vantrel::shell
