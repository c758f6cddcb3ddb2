/*
 * Asks the desktop's file manager, over the D-Bus session bus, to show one item. The path becomes
 * a file URI and travels as a one-element list; the call blocks until a reply, an error or the
 * timeout. The GLib steps share one raw error pointer, and the first failure turns it into the
 * returned error.
 */
#include "platform/file_manager.h"

#include <memory>
#include <string>

#include <fmt/format.h>
#include <gio/gio.h>

namespace vantrel::platform {

namespace {

constexpr int CALL_TIMEOUT_MS = 2000;

struct ErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};
struct ObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
struct VariantUnref {
    void operator()(GVariant* variant) const { g_variant_unref(variant); }
};

// Takes ownership of `raw` and frees it on return, after its message has been copied into the
// formatted text.
AppError take_error(GError* raw, std::string_view what)
{
    std::unique_ptr<GError, ErrorFree> error(raw);
    return AppError::system(fmt::format("{}: {}", what, error ? error->message : "unknown error"));
}

} // namespace

Result<void> show_item_in_file_manager(const std::filesystem::path& item)
{
    GError* raw_error = nullptr;
    // GLib converts only absolute paths; a relative one gives null and sets the error.
    std::unique_ptr<gchar, decltype(&g_free)> uri(g_filename_to_uri(item.c_str(), nullptr, &raw_error), g_free);
    if (!uri)
        return take_error(raw_error, "Not a local path");
    std::unique_ptr<GDBusConnection, ObjectUnref> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw_error));
    if (!bus)
        return take_error(raw_error, "No session bus");

    // The variant is built from values, never parsed from text, so no name can change the call.
    GVariantBuilder uris;
    g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
    g_variant_builder_add(&uris, "s", uri.get());
    // The builder is used up by g_variant_new, and the call takes over the floating variant that
    // results, so neither is released here.
    std::unique_ptr<GVariant, VariantUnref> reply(g_dbus_connection_call_sync(bus.get(), "org.freedesktop.FileManager1",
        "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(ass)", &uris, ""),
        nullptr, G_DBUS_CALL_FLAGS_NONE, CALL_TIMEOUT_MS, nullptr, &raw_error));
    if (!reply)
        return take_error(raw_error, "The file manager did not answer");
    return {};
}

} // namespace vantrel::platform
