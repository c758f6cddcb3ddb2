/*
 * Runs the application's windows on GTK 3 with one WebKitGTK view each, and carries messages
 * between their pages and the core. build() creates the windows and connects the callbacks, then
 * run() holds the main loop until a quit. Pages load from a custom URI scheme and call the core
 * through a script message or a POST to that scheme; answers and events go back as tasks on the
 * loop. The public window and dialog methods work the same way, through post(), so GTK is touched
 * on the loop's thread. The window map belongs to that thread, while a separate set of labels
 * behind a mutex answers has_window().
 */
#include "platform/gtk/gtk_host.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include <fmt/format.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include "core/log.h"
#include "platform/default_handler.h"

namespace vantrel::platform {

namespace {

constexpr std::string_view LOG_TARGET = "vantrel_lib::platform::gtk_host";
constexpr std::string_view SCHEME = "vantrel";
constexpr std::string_view ORIGIN = "vantrel://app/";
// The page reaches this handler as window.webkit.messageHandlers.vantrel, so page scripts depend
// on the name.
constexpr const char* MESSAGE_HANDLER = "vantrel";
constexpr const char* URI_LIST = "text/uri-list";
constexpr std::string_view BYTES_ROUTE = "ipc-bytes";
// Upper bound of a byte-door body, 1,048,576 bytes; the reader stops as soon as the next chunk
// would pass it.
constexpr std::size_t MAX_BYTES_REQUEST = 1024 * 1024;

template<typename T>
struct GObjectDeleter {
    void operator()(T* object) const
    {
        if (object)
            g_object_unref(object);
    }
};

std::string_view page_path_of(std::string_view uri)
{
    auto path = uri.substr(ORIGIN.size());
    return path.substr(0, path.find_first_of("?#"));
}

// "*.[mM][pP]4": file filters match extensions in any case.
std::string any_case_pattern(std::string_view extension)
{
    std::string pattern = "*.";
    for (char c : extension) {
        if (g_ascii_isalpha(c))
            pattern += fmt::format("[{}{}]", g_ascii_tolower(c), g_ascii_toupper(c));
        else
            pattern += c;
    }
    return pattern;
}

// Tells a drag of files or links from one of plain text or page content. Atoms are interned, so
// comparing the pointers compares the names.
bool offers_uri_list(GdkDragContext* context)
{
    GdkAtom uri_list = gdk_atom_intern_static_string(URI_LIST);
    for (GList* target = gdk_drag_context_list_targets(context); target; target = target->next)
        if (GDK_POINTER_TO_ATOM(target->data) == uri_list)
            return true;
    return false;
}

// Turns the dropped URIs into file names. g_filename_from_uri gives null for anything but a local
// file URI, so a dragged web link is left out and the result may be empty.
std::vector<std::string> local_paths(GtkSelectionData* data)
{
    std::vector<std::string> paths;
    gchar** uris = gtk_selection_data_get_uris(data);
    for (gchar** uri = uris; uri && *uri; ++uri) {
        if (gchar* path = g_filename_from_uri(*uri, nullptr, nullptr)) {
            paths.emplace_back(path);
            g_free(path);
        }
    }
    g_strfreev(uris);
    return paths;
}

// Two dropped files become {"paths":["/a.mp4","/b.mp4"]}; no files give an empty array rather than
// a missing key.
std::string paths_payload(const std::vector<std::string>& paths)
{
    json::OrderedJson payload;
    payload["paths"] = paths;
    return json::dump(payload);
}

// Pixels along the edges of a frameless resizable window where a press resizes it instead of reaching the page.
constexpr int RESIZE_BORDER = 6;

// Sizes in pixels; a minimum of 0 sets no lower bound in that direction.
struct WindowSizes {
    int width { 0 };
    int height { 0 };
    int min_width { 0 };
    int min_height { 0 };
};

// The configured sizes, each kept within the work area of the monitor the window opens on, so a window never
// opens larger than the screen or asks for a minimum the screen cannot give.
WindowSizes fit_to_work_area(const WindowConfig& config)
{
    WindowSizes sizes { config.width, config.height, config.min_width, config.min_height };
    GdkDisplay* display = gdk_display_get_default();
    // A display need not name a primary monitor, so the first one listed stands in. With no
    // monitor at all, or an empty work area, the configured sizes are used as they are.
    GdkMonitor* monitor = display ? gdk_display_get_primary_monitor(display) : nullptr;
    if (!monitor && display && gdk_display_get_n_monitors(display) > 0)
        monitor = gdk_display_get_monitor(display, 0);
    if (!monitor)
        return sizes;
    GdkRectangle area {};
    gdk_monitor_get_workarea(monitor, &area);
    if (area.width <= 0 || area.height <= 0)
        return sizes;
    sizes.width = std::min(sizes.width, area.width);
    sizes.height = std::min(sizes.height, area.height);
    // Limited by the sizes just computed, not by the work area, so the order matters and a minimum
    // never exceeds its size. A 1600x1000 window with minimum 1200x900 on a 1366x728 work area
    // becomes 1366x728 with minimum 1200x728.
    sizes.min_width = std::min(sizes.min_width, sizes.width);
    sizes.min_height = std::min(sizes.min_height, sizes.height);
    return sizes;
}

// The window edge (or corner) under a point of the window, if it lies within the resize border.
std::optional<GdkWindowEdge> edge_at(int x, int y, int width, int height)
{
    // In a window 800 wide, x 0 to 5 is the left border and 794 to 799 the right one. Top and
    // bottom are tested before the sides so that the corners are found, and left wins over right
    // in a window too narrow for both.
    bool left = x < RESIZE_BORDER;
    bool right = x >= width - RESIZE_BORDER;
    bool top = y < RESIZE_BORDER;
    bool bottom = y >= height - RESIZE_BORDER;
    if (top)
        return left ? GDK_WINDOW_EDGE_NORTH_WEST : right ? GDK_WINDOW_EDGE_NORTH_EAST : GDK_WINDOW_EDGE_NORTH;
    if (bottom)
        return left ? GDK_WINDOW_EDGE_SOUTH_WEST : right ? GDK_WINDOW_EDGE_SOUTH_EAST : GDK_WINDOW_EDGE_SOUTH;
    if (left)
        return GDK_WINDOW_EDGE_WEST;
    if (right)
        return GDK_WINDOW_EDGE_EAST;
    return std::nullopt;
}

// Gives the CSS cursor name for an edge; the final return only serves values outside the
// enumeration.
const char* edge_cursor_name(GdkWindowEdge edge)
{
    switch (edge) {
    case GDK_WINDOW_EDGE_NORTH_WEST:
        return "nw-resize";
    case GDK_WINDOW_EDGE_NORTH:
        return "n-resize";
    case GDK_WINDOW_EDGE_NORTH_EAST:
        return "ne-resize";
    case GDK_WINDOW_EDGE_WEST:
        return "w-resize";
    case GDK_WINDOW_EDGE_EAST:
        return "e-resize";
    case GDK_WINDOW_EDGE_SOUTH_WEST:
        return "sw-resize";
    case GDK_WINDOW_EDGE_SOUTH:
        return "s-resize";
    case GDK_WINDOW_EDGE_SOUTH_EAST:
        return "se-resize";
    }
    return "default";
}

} // namespace

// State of one window, and the user data of its signal handlers. It lives on the heap so that its
// address stays the same when its owning pointer moves between containers.
struct GtkHost::Window {
    GtkHost* host { nullptr };
    // Borrowed from the core's configuration, which has to stay in place as long as the window's
    // handlers can run.
    const WindowConfig* config { nullptr };
    std::string label;
    // Null until build() has finished the window and again once it is being destroyed; the resize
    // code tests it for that reason.
    GtkWidget* window { nullptr };
    WebKitWebView* view { nullptr };
    bool edge_cursor { false }; // the view shows a resize cursor of ours
    // Set while a file drag is over the view and its data has been asked for, so that one visit
    // makes one request.
    bool drag_inside { false };
    // Set between the drop and the arrival of its data; it tells the data of a drop from the data
    // asked for on entry.
    bool drop_pending { false };
};

// The C callbacks, with access to the host's insides.
struct GtkCallbacks {
    // Runs once: G_SOURCE_REMOVE takes the source off the loop, after which GLib calls
    // delete_posted to free the task. Freeing it here as well would delete it twice.
    static gboolean run_posted(gpointer data)
    {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
    }

    static void delete_posted(gpointer data) { delete static_cast<std::function<void()>*>(data); }

    // Finishes a scheme request with a body; takes the bytes.
    static void finish_request(WebKitURISchemeRequest* request, std::string body, const char* mime)
    {
        // The string moves to the heap and the byte block refers to its buffer without a copy. The
        // free function deletes it when the last reference goes, which may be long after this
        // function returns, since the stream is still to be read.
        auto* owned = new std::string(std::move(body));
        GBytes* bytes = g_bytes_new_with_free_func(
            owned->data(), owned->size(), [](gpointer text) { delete static_cast<std::string*>(text); }, owned);
        GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
        WebKitURISchemeResponse* response
            = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
        g_bytes_unref(bytes);
        webkit_uri_scheme_response_set_content_type(response, mime);
        SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
        soup_message_headers_append(headers, "Content-Type", mime);
        // These answers belong to a single call, so they must not come from a cache the next time.
        soup_message_headers_append(headers, "Cache-Control", "no-store");
        soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
        webkit_uri_scheme_response_set_http_headers(response, headers); // takes the headers
        webkit_uri_scheme_request_finish_with_response(request, response);
        // The request holds what it needs by now; these drop the references created here.
        g_object_unref(response);
        g_object_unref(stream);
    }

    // Ends the request with a "not found" error, the same answer an unknown page path gets, so the
    // caller learns no other reason. The length is passed along because a string view need not end
    // in a null.
    static void refuse_request(WebKitURISchemeRequest* request, std::string_view uri)
    {
        GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found: %.*s", int(uri.size()), uri.data());
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
    }

    // The body of a byte-door request, read without blocking the loop: the web process may still be sending it.
    struct BytesRequest {
        // The request and the body are held by reference until the call is handed on. The view is
        // not: it is only compared with the views of open windows, never used, so it may be gone
        // by then.
        GtkHost* host;
        WebKitURISchemeRequest* request;
        GInputStream* body;
        WebKitWebView* view;
        std::string text;
    };

    // The byte door: POST <origin>ipc-bytes with the IPC message as its body, from the app's own page only.
    static void on_bytes_request(GtkHost* host, WebKitURISchemeRequest* request, std::string_view uri)
    {
        WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
        const char* page_uri = view ? webkit_web_view_get_uri(view) : nullptr;
        GInputStream* body = webkit_uri_scheme_request_get_http_body(request);
        // Three conditions must hold: the request comes from a view, that view shows a page of the
        // app's origin, and there is a body. The body getter hands over a reference, which is
        // dropped here on refusal.
        if (!page_uri || !std::string_view(page_uri).starts_with(ORIGIN) || !body) {
            if (body)
                g_object_unref(body);
            return refuse_request(request, uri);
        }
        // WebKit's own reference may end when the scheme callback returns, while the body and the
        // answer come later. This one is dropped when the call has been answered.
        g_object_ref(request);
        auto* state = new BytesRequest { host, request, body, view, {} };
        read_bytes_body(state);
    }

    // Reads at most 64 KiB, and the callback starts the next read until the body ends. State
    // passes from one read to the next as a raw pointer, and the last callback takes ownership of
    // it.
    static void read_bytes_body(BytesRequest* state)
    {
        g_input_stream_read_bytes_async(
            state->body, 64 * 1024, G_PRIORITY_DEFAULT, nullptr,
            [](GObject* stream, GAsyncResult* result, gpointer data) {
                auto* state = static_cast<BytesRequest*>(data);
                GBytes* chunk = g_input_stream_read_bytes_finish(G_INPUT_STREAM(stream), result, nullptr);
                gsize size = 0;
                const char* bytes = chunk ? static_cast<const char*>(g_bytes_get_data(chunk, &size)) : nullptr;
                // With 1,000,000 bytes held, a chunk of 65,536 would make 1,065,536 and pass the
                // limit of 1,048,576, so reading stops without adding it.
                if (size > 0 && state->text.size() + size <= MAX_BYTES_REQUEST) {
                    state->text.append(bytes, size);
                    g_bytes_unref(chunk);
                    return read_bytes_body(state);
                }
                if (chunk)
                    g_bytes_unref(chunk);
                std::unique_ptr<BytesRequest> done(state);
                // Only an empty chunk means the end of the body. A null chunk is a read error and
                // a chunk with data here is one over the limit; both count as incomplete, so a
                // cut-off message is never run.
                dispatch_bytes_call(*done, chunk != nullptr && size == 0);
            },
            state);
    }

    // Hands the collected message to the core, or answers at once if it is incomplete or cannot be
    // parsed. Such a failure goes back as an ordinary JSON envelope with "ok" false, so the page
    // handles it like any failed command.
    static void dispatch_bytes_call(BytesRequest& state, bool complete)
    {
        GtkHost* host = state.host;
        WebKitURISchemeRequest* request = state.request;
        g_object_unref(state.body);
        auto message = parse_ipc_message(state.text);
        if (!complete || !message) {
            json::OrderedJson envelope { { "ok", false }, { "error", "malformed IPC message" } };
            finish_request(request, json::dump(envelope), "application/json");
            g_object_unref(request);
            return;
        }
        // The label is looked up only now, because the window may have closed while the body
        // arrived; the call then carries an empty label.
        std::string label;
        for (auto& [window_label, window] : host->m_windows)
            if (window->view == state.view)
                label = window_label;
        // Exactly one of the two transports runs; the call drops the other.
        auto owner = std::shared_ptr<WebKitURISchemeRequest>(
            request, [host](WebKitURISchemeRequest* held) { host->post([held] { g_object_unref(held); }); });
        IpcCall call(std::move(message->command), std::move(message->args), std::move(label), host->m_core->handle(),
            [host, owner](std::string envelope) {
                host->post([owner, envelope = std::move(envelope)]() mutable {
                    finish_request(owner.get(), std::move(envelope), "application/json");
                });
            });
        // The page tells the two kinds of answer apart by content type: raw bytes come as
        // application/octet-stream, an envelope as application/json.
        call.accept_bytes([host, owner](std::string bytes) {
            host->post([owner, bytes = std::move(bytes)]() mutable {
                finish_request(owner.get(), std::move(bytes), "application/octet-stream");
            });
        });
        host->m_core->dispatch(std::move(call));
    }

    // Serves everything under the scheme. A POST to the byte route goes to the IPC path, a GET
    // looks up an embedded asset, and anything else, another host or method included, ends as not
    // found.
    static void on_scheme_request(WebKitURISchemeRequest* request, gpointer data)
    {
        auto* host = static_cast<GtkHost*>(data);
        std::string_view uri = webkit_uri_scheme_request_get_uri(request);
        if (uri.starts_with(ORIGIN) && page_path_of(uri) == BYTES_ROUTE
            && std::string_view(webkit_uri_scheme_request_get_http_method(request)) == "POST")
            return on_bytes_request(host, request, uri);
        const EmbeddedAsset* asset = nullptr;
        if (uri.starts_with(ORIGIN) && std::string_view(webkit_uri_scheme_request_get_http_method(request)) == "GET") {
            auto path = page_path_of(uri);
            // The bare origin stands for the page of the first configured window.
            if (path.empty() && !host->m_core->config().windows.empty())
                path = host->m_core->config().windows.front().page;
            asset = find_asset(host->m_core->config().assets, path);
        }
        if (!asset) {
            GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found: %s", uri.data());
            webkit_uri_scheme_request_finish_error(request, error);
            g_error_free(error);
            return;
        }
        // The stream reads the asset in place, without a copy or a free function, so the asset's
        // bytes must outlive the response.
        GInputStream* stream = g_memory_input_stream_new_from_data(
            asset->bytes.data(), static_cast<gssize>(asset->bytes.size()), nullptr);
        WebKitURISchemeResponse* response
            = webkit_uri_scheme_response_new(stream, static_cast<gint64>(asset->bytes.size()));
        std::string mime(asset->mime);
        webkit_uri_scheme_response_set_content_type(response, mime.c_str());
        SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
        // The policy travels with each asset, so it is in force for whichever of them is loaded as
        // a page.
        soup_message_headers_append(
            headers, "Content-Security-Policy", host->m_core->config().content_security_policy.c_str());
        soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
        soup_message_headers_append(headers, "Content-Type", mime.c_str());
        webkit_uri_scheme_response_set_http_headers(response, headers); // takes the headers
        webkit_uri_scheme_request_finish_with_response(request, response);
        g_object_unref(response);
        g_object_unref(stream);
    }

    // Keeps the views on the app's own pages. Navigation within the origin goes ahead; other
    // navigation and any request for a new window, even to the app's own address, is ignored and
    // logged. FALSE leaves the remaining decision types, such as those about responses, to
    // WebKit's default.
    static gboolean on_decide_policy(
        WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer)
    {
        if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION
            && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
            return FALSE;
        auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
        WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
        std::string_view uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && uri.starts_with(ORIGIN)) {
            webkit_policy_decision_use(decision);
        } else {
            log::warn(LOG_TARGET, "[Shell] Navigation refused: {}", uri);
            webkit_policy_decision_ignore(decision);
        }
        return TRUE;
    }

    // The script-message door. TRUE tells WebKit that the reply is taken care of, either given
    // here on refusal or kept for later, and the page's promise settles when it is returned.
    static gboolean on_script_message(
        WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data)
    {
        auto* window = static_cast<GtkHost::Window*>(data);
        JSCContext* context = jsc_value_get_context(value);
        // Refusals settle the promise with the same "ok" and "error" envelope as a failed command,
        // instead of rejecting it.
        auto reject_now = [&](std::string_view text) {
            json::OrderedJson envelope { { "ok", false }, { "error", std::string(text) } };
            JSCValue* answer = jsc_value_new_string(context, json::dump(envelope).c_str());
            webkit_script_message_reply_return_value(reply, answer);
            g_object_unref(answer);
        };
        // Only the app's own page may call; navigation elsewhere is refused, this guards the rest.
        const char* page_uri = webkit_web_view_get_uri(window->view);
        if (!page_uri || !std::string_view(page_uri).starts_with(ORIGIN) || !jsc_value_is_string(value)) {
            reject_now("IPC refused");
            return TRUE;
        }
        gchar* text = jsc_value_to_string(value);
        auto message = parse_ipc_message(text);
        g_free(text);
        if (!message) {
            reject_now("malformed IPC message");
            return TRUE;
        }
        // The answer comes after this handler has returned, so the reply and the script context
        // need references of their own.
        webkit_script_message_reply_ref(reply);
        g_object_ref(context);
        GtkHost* host = window->host;
        // May be called away from the loop's thread, so it only posts. The task that answers also
        // drops both references, which is why the transport is to run once per call: without a run
        // they stay held, and a second run would drop them again.
        auto transport = [host, reply, context](std::string envelope) {
            host->post([reply, context, envelope = std::move(envelope)] {
                JSCValue* answer = jsc_value_new_string(context, envelope.c_str());
                webkit_script_message_reply_return_value(reply, answer);
                g_object_unref(answer);
                webkit_script_message_reply_unref(reply);
                g_object_unref(context);
            });
        };
        host->m_core->dispatch(IpcCall(std::move(message->command), std::move(message->args), window->label,
            host->m_core->handle(), std::move(transport)));
        return TRUE;
    }

    // Null refuses the new view, so window.open() in a page gets no window.
    static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

    static gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer)
    {
        return TRUE; // no browser menu (Reload, Back, …) in the app's window
    }

    // Only logs the end of the page's process; the window stays open and the page is not loaded
    // again.
    static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer)
    {
        log::error(LOG_TARGET, "[Shell] Web process ended ({})", static_cast<int>(reason));
    }

    // Returning FALSE leaves the drag to WebKit, which happens when the window takes no files or
    // the drag offers none. Otherwise the drag is accepted as a copy, and the page hears of it
    // once the paths have arrived.
    static gboolean on_drag_motion(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time, gpointer data)
    {
        auto* window = static_cast<GtkHost::Window*>(data);
        if (!window->config->file_drop || !offers_uri_list(context))
            return FALSE;
        // Motion is signalled again for each movement of the pointer. Without the flag each one
        // would ask for the data and send the page another enter event.
        if (!window->drag_inside) {
            window->drag_inside = true;
            gtk_drag_get_data(widget, context, gdk_atom_intern_static_string(URI_LIST), time);
        }
        gdk_drag_status(context, GDK_ACTION_COPY, time);
        return TRUE;
    }

    static void on_drag_leave(GtkWidget* widget, GdkDragContext* context, guint, gpointer data)
    {
        auto* window = static_cast<GtkHost::Window*>(data);
        if (!window->config->file_drop || !offers_uri_list(context))
            return;
        // Stops the view's own handling, which runs after this handler, from treating a drag it
        // was never shown as leaving.
        g_signal_stop_emission_by_name(widget, "drag-leave");
        if (window->drag_inside) {
            window->drag_inside = false;
            window->host->emit(DRAG_LEAVE_EVENT, "null");
        }
    }

    // A drop carries no data itself. The flag is set before the request because
    // on_drag_data_received reads it to decide between the enter and the drop event.
    static gboolean on_drag_drop(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time, gpointer data)
    {
        auto* window = static_cast<GtkHost::Window*>(data);
        if (!window->config->file_drop || !offers_uri_list(context))
            return FALSE;
        window->drop_pending = true;
        gtk_drag_get_data(widget, context, gdk_atom_intern_static_string(URI_LIST), time);
        return TRUE;
    }

    static void on_drag_data_received(GtkWidget* widget, GdkDragContext* context, gint, gint,
        GtkSelectionData* selection, guint, guint time, gpointer data)
    {
        auto* window = static_cast<GtkHost::Window*>(data);
        if (!window->config->file_drop
            || gtk_selection_data_get_target(selection) != gdk_atom_intern_static_string(URI_LIST))
            return;
        g_signal_stop_emission_by_name(widget, "drag-data-received");
        auto paths = local_paths(selection);
        if (window->drop_pending) {
            window->drop_pending = false;
            window->drag_inside = false;
            // Closes the drag with its source: it succeeded if at least one local path came out,
            // and FALSE tells the source not to delete its files. The drop event is sent even when
            // the list is empty, so the page can end its drag state.
            gtk_drag_finish(context, !paths.empty(), FALSE, time);
            window->host->emit(DRAG_DROP_EVENT, paths_payload(paths));
        } else {
            window->host->emit(DRAG_ENTER_EVENT, paths_payload(paths));
        }
    }

    // Tells the core that a close was asked for; nothing the core does with the event stops the
    // close. GTK then destroys the window, which leads to on_destroy and the Destroyed event.
    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data)
    {
        auto* window = static_cast<GtkHost::Window*>(data);
        window->host->m_core->window_event(window->label, WindowEvent::CloseRequested);
        return FALSE; // let it close
    }

    // A frameless window has no border for the window manager to grab: the view's outermost pixels resize it.
    static bool resizes_at_edges(const GtkHost::Window& window)
    {
        return window.window && window.config->resizable && !window.config->decorations
            && !gtk_window_is_maximized(GTK_WINDOW(window.window));
    }

    // Gives no edge for a window that has a frame, has a fixed size or is maximized, so the
    // pointer handlers then leave everything to the page.
    static std::optional<GdkWindowEdge> edge_of(const GtkHost::Window& window, double x, double y)
    {
        if (!resizes_at_edges(window))
            return std::nullopt;
        // The window's own size: the view's allocation trails a resize until the next layout.
        GdkWindow* toplevel = gtk_widget_get_window(window.window);
        if (!toplevel)
            return std::nullopt;
        return edge_at(
            static_cast<int>(x), static_cast<int>(y), gdk_window_get_width(toplevel), gdk_window_get_height(toplevel));
    }

    static gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer data)
    {
        auto* window = static_cast<GtkHost::Window*>(data);
        // GTK also signals double and triple clicks as button presses of their own type; only a
        // plain press of the primary button starts a resize.
        if (event->type != GDK_BUTTON_PRESS || event->button != GDK_BUTTON_PRIMARY)
            return FALSE;
        auto edge = edge_of(*window, event->x, event->y);
        if (!edge)
            return FALSE;
        // The window manager takes over from here and needs screen coordinates, unlike the edge
        // test, which uses those within the view. TRUE keeps the press from the page.
        gtk_window_begin_resize_drag(GTK_WINDOW(window->window), *edge, static_cast<gint>(event->button),
            static_cast<gint>(event->x_root), static_cast<gint>(event->y_root), event->time);
        return TRUE;
    }

    static gboolean on_motion(GtkWidget* widget, GdkEventMotion* event, gpointer data)
    {
        auto* window = static_cast<GtkHost::Window*>(data);
        auto edge = edge_of(*window, event->x, event->y);
        GdkWindow* target = gtk_widget_get_window(widget);
        if (edge && target) {
            GdkCursor* cursor = gdk_cursor_new_from_name(gdk_window_get_display(target), edge_cursor_name(*edge));
            gdk_window_set_cursor(target, cursor);
            if (cursor)
                g_object_unref(cursor);
            window->edge_cursor = true;
            return TRUE; // the page keeps its own cursor away from the edge
        }
        // Clears the cursor once, when the pointer leaves the border. Doing it on each motion
        // would overwrite the cursor the page has chosen.
        if (window->edge_cursor && target) {
            gdk_window_set_cursor(target, nullptr);
            window->edge_cursor = false;
        }
        return FALSE;
    }

    // Runs for each way a window can end, whether closed by the user, by the core or by GTK
    // itself.
    static void on_destroy(GtkWidget*, gpointer data)
    {
        auto* window = static_cast<GtkHost::Window*>(data);
        window->host->window_destroyed(window->label);
    }
};

GtkHost::GtkHost(GtkHostOptions options)
    : m_options(std::move(options))
{
}

// Releases the web context made by build(); it is null if build() never got that far.
GtkHost::~GtkHost()
{
    if (m_context)
        g_object_unref(m_context);
}

// Sets up GTK, the web context and the configured windows, and fails only if no display can be
// opened. The core is stored first because the callbacks use it; core and host both have to
// outlive the windows.
Result<void> GtkHost::build(ShellCore& core)
{
    m_core = &core;
    if (!gtk_init_check(nullptr, nullptr))
        return AppError::system("cannot open the display");
    g_set_prgname(core.config().identifier.c_str());
    g_set_application_name(core.config().product_name.c_str());

    WebKitWebsiteDataManager* data_manager = nullptr;
    // With a data folder, site data and cache persist in two subfolders of it; without one they
    // are kept in memory and end with the process.
    if (m_options.data_dir) {
        auto data = (*m_options.data_dir / "data").native();
        auto cache = (*m_options.data_dir / "cache").native();
        data_manager = webkit_website_data_manager_new(
            "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
    } else {
        data_manager = webkit_website_data_manager_new_ephemeral();
    }
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data_manager);
    g_object_unref(data_manager);
    m_context = context;
    std::string scheme(SCHEME);
    // Must precede the first page load, which already uses the scheme. The host is passed as a
    // plain pointer, so it has to stay alive while requests can arrive.
    webkit_web_context_register_uri_scheme(context, scheme.c_str(), GtkCallbacks::on_scheme_request, this, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    // Marks the pages as a secure context, without which WebKit withholds some web features from
    // them.
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());

    for (const auto& config : core.config().windows) {
        auto window = std::make_unique<Window>();
        window->host = this;
        // Points into the core's list, so that list must not change while windows exist.
        window->config = &config;
        window->label = config.label;

        GtkWidget* toplevel = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        GtkWindow* gtk_window = GTK_WINDOW(toplevel);
        gtk_window_set_title(gtk_window, config.title.c_str());
        gtk_window_set_decorated(gtk_window, config.decorations);
        gtk_window_set_resizable(gtk_window, config.resizable);
        gtk_window_set_keep_above(gtk_window, config.always_on_top);
        gtk_window_set_accept_focus(gtk_window, config.focus);
        gtk_window_set_deletable(gtk_window, config.closable);
        auto sizes = fit_to_work_area(config);
        gtk_window_set_default_size(gtk_window, sizes.width, sizes.height);
        // The hint is set if either minimum is given; the other stays 0 and limits nothing.
        if (sizes.min_width > 0 || sizes.min_height > 0) {
            GdkGeometry geometry {};
            geometry.min_width = sizes.min_width;
            geometry.min_height = sizes.min_height;
            gtk_window_set_geometry_hints(gtk_window, nullptr, &geometry, GDK_HINT_MIN_SIZE);
        }

        WebKitUserContentManager* content = webkit_user_content_manager_new();
        webkit_user_content_manager_register_script_message_handler_with_reply(content, MESSAGE_HANDLER, nullptr);
        // The handler's name is the signal's detail, so this connection receives messages of that
        // one handler only.
        g_signal_connect(content, (std::string("script-message-with-reply-received::") + MESSAGE_HANDLER).c_str(),
            G_CALLBACK(GtkCallbacks::on_script_message), window.get());
        // The page is the program's own: its preview may start sound without waiting for a click.
        WebKitWebsitePolicies* policies
            = webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr);
        auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
            content, "website-policies", policies, nullptr));
        // The view has its own references to both objects, so the ones made here can go.
        g_object_unref(policies);
        g_object_unref(content);
        window->view = view;
        WebKitSettings* settings = webkit_web_view_get_settings(view);
        // Developer tools and console output are available in test mode only.
        webkit_settings_set_enable_developer_extras(settings, core.config().test_mode);
        webkit_settings_set_enable_write_console_messages_to_stdout(settings, core.config().test_mode);
        webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
        webkit_settings_set_javascript_can_access_clipboard(settings, FALSE);
        webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
        webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
        webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
        webkit_settings_set_media_playback_requires_user_gesture(settings, FALSE);
        // GTK sizes a window that cannot be resized by what its content asks for, not by the
        // default size, so the view has to ask for the configured one.
        if (!config.resizable)
            gtk_widget_set_size_request(GTK_WIDGET(view), sizes.width, sizes.height);

        g_signal_connect(view, "decide-policy", G_CALLBACK(GtkCallbacks::on_decide_policy), window.get());
        g_signal_connect(view, "create", G_CALLBACK(GtkCallbacks::on_create), window.get());
        g_signal_connect(view, "context-menu", G_CALLBACK(GtkCallbacks::on_context_menu), window.get());
        g_signal_connect(
            view, "web-process-terminated", G_CALLBACK(GtkCallbacks::on_web_process_terminated), window.get());
        g_signal_connect(view, "button-press-event", G_CALLBACK(GtkCallbacks::on_button_press), window.get());
        g_signal_connect(view, "motion-notify-event", G_CALLBACK(GtkCallbacks::on_motion), window.get());
        g_signal_connect(view, "drag-motion", G_CALLBACK(GtkCallbacks::on_drag_motion), window.get());
        g_signal_connect(view, "drag-leave", G_CALLBACK(GtkCallbacks::on_drag_leave), window.get());
        g_signal_connect(view, "drag-drop", G_CALLBACK(GtkCallbacks::on_drag_drop), window.get());
        g_signal_connect(view, "drag-data-received", G_CALLBACK(GtkCallbacks::on_drag_data_received), window.get());
        g_signal_connect(toplevel, "delete-event", G_CALLBACK(GtkCallbacks::on_delete), window.get());
        g_signal_connect(toplevel, "destroy", G_CALLBACK(GtkCallbacks::on_destroy), window.get());

        gtk_container_add(GTK_CONTAINER(toplevel), GTK_WIDGET(view));
        gtk_widget_show(GTK_WIDGET(view));
        // Creates the window's GdkWindow without showing it, so that the window manager functions
        // can be set before it appears.
        gtk_widget_realize(toplevel);
        if (GdkWindow* gdk_window = gtk_widget_get_window(toplevel)) {
            int functions = GDK_FUNC_MOVE;
            if (config.minimizable)
                functions |= GDK_FUNC_MINIMIZE;
            if (config.closable)
                functions |= GDK_FUNC_CLOSE;
            if (config.resizable)
                functions |= GDK_FUNC_RESIZE;
            // Maximizing changes the size, so it is offered only for a window that may also be
            // resized.
            if (config.maximizable && config.resizable)
                functions |= GDK_FUNC_MAXIMIZE;
            gdk_window_set_functions(gdk_window, static_cast<GdkWMFunction>(functions));
        }
        if (config.maximized)
            gtk_window_maximize(gtk_window);
        if (config.fullscreen)
            gtk_window_fullscreen(gtk_window);

        auto uri = fmt::format("{}{}", ORIGIN, config.page);
        webkit_web_view_load_uri(view, uri.c_str());
        // Set last, so the edge handling stays off while the window is being put together.
        window->window = toplevel;
        if (config.visible)
            gtk_widget_show(toplevel);
        {
            std::lock_guard lock(m_labels_mutex);
            m_labels.insert(config.label);
        }
        // Labels have to be unique: emplace keeps the first record under a label, while the
        // handlers above refer to the record made in this pass.
        m_windows.emplace(config.label, std::move(window));
    }
    return {};
}

// If an exit code is already known, for example because the last window was destroyed before the
// loop began, the loop is not entered: the quit that would end it has already been passed over.
int GtkHost::run()
{
    if (m_exit_code)
        return *m_exit_code;
    m_running = true;
    gtk_main();
    m_running = false;
    return m_exit_code.value_or(0);
}

// The one way onto the loop's thread, and GLib allows it from any thread. The task is deferred
// even when called on that thread. Default priority, higher than that of idle work, keeps tasks
// from waiting behind redraws, and tasks of equal priority run in the order they were posted.
void GtkHost::post(std::function<void()> task)
{
    g_idle_add_full(G_PRIORITY_DEFAULT, GtkCallbacks::run_posted, new std::function<void()>(std::move(task)),
        GtkCallbacks::delete_posted);
}

// For the loop's thread only, since the map has no lock. Null means the window never existed or is
// already destroyed, which posted tasks must expect because time passes before they run.
GtkHost::Window* GtkHost::find(std::string_view label)
{
    auto found = m_windows.find(label);
    return found == m_windows.end() ? nullptr : found->second.get();
}

// Takes a window out of the books in a fixed order: pointers, map, label set, then the event, so
// the core already finds has_window() false when it hears of it. The label belongs to the window's
// own record, which is why that record must live to the end of this function.
void GtkHost::window_destroyed(const std::string& label)
{
    auto found = m_windows.find(label);
    if (found == m_windows.end())
        return;
    // The widgets are going away: drop the pointers first.
    found->second->window = nullptr;
    found->second->view = nullptr;
    auto window = std::move(found->second);
    m_windows.erase(found);
    {
        std::lock_guard lock(m_labels_mutex);
        m_labels.erase(label);
    }
    m_core->window_event(label, WindowEvent::Destroyed);
    // The end of the last window ends the program with code 0, unless exit() has set another code
    // before. Quitting is only valid inside a running loop, hence the test of m_running.
    if (m_windows.empty()) {
        if (!m_exit_code)
            m_exit_code = 0;
        if (m_running)
            gtk_main_quit();
    }
    // Signal handlers of the destroyed widgets may still run with this pointer until the emission ends.
    m_closed_windows.push_back(std::move(window));
}

// Answers directly, without the loop, from the set that build() and window_destroyed() keep in
// step with the map; the lock makes it usable from other threads.
bool GtkHost::has_window(std::string_view label)
{
    std::lock_guard lock(m_labels_mutex);
    return m_labels.find(label) != m_labels.end();
}

// The label is copied into the task, because the caller's view may be gone when it runs. An
// unknown or closed window is passed over in silence, here and in the methods that follow.
void GtkHost::show_window(std::string_view label)
{
    post([this, label = std::string(label)] {
        if (auto* window = find(label))
            gtk_widget_show(window->window);
    });
}

void GtkHost::focus_window(std::string_view label)
{
    post([this, label = std::string(label)] {
        if (auto* window = find(label))
            gtk_window_present_with_time(GTK_WINDOW(window->window), GDK_CURRENT_TIME);
    });
}

void GtkHost::minimize_window(std::string_view label)
{
    post([this, label = std::string(label)] {
        if (auto* window = find(label))
            gtk_window_iconify(GTK_WINDOW(window->window));
    });
}

void GtkHost::close_window(std::string_view label)
{
    post([this, label = std::string(label)] {
        if (auto* window = find(label))
            gtk_window_close(GTK_WINDOW(window->window)); // delivers delete-event as a window manager would
    });
}

// Lets the window manager move the window, as for a title bar drawn by the page. The pointer's
// position is asked for because the task has no button event to take it from; 1 is the primary
// button.
void GtkHost::start_dragging(std::string_view label)
{
    post([this, label = std::string(label)] {
        auto* window = find(label);
        if (!window)
            return;
        GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
        GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
        if (!pointer)
            return;
        int x = 0;
        int y = 0;
        gdk_device_get_position(pointer, nullptr, &x, &y);
        gtk_window_begin_move_drag(GTK_WINDOW(window->window), 1, x, y, gtk_get_current_event_time());
    });
}

void GtkHost::set_title(std::string_view label, std::string title)
{
    post([this, label = std::string(label), title = std::move(title)] {
        if (auto* window = find(label))
            gtk_window_set_title(GTK_WINDOW(window->window), title.c_str());
    });
}

void GtkHost::set_icon(std::string_view label, std::span<const std::uint8_t> rgba, int width, int height)
{
    // The buffer must be exactly four bytes per pixel, so 32x32 needs 4,096; anything else is
    // ignored. The product is formed in size_t, where large dimensions do not overflow an int.
    if (width <= 0 || height <= 0 || rgba.size() != static_cast<std::size_t>(width) * height * 4)
        return;
    // The span is only borrowed from the caller, so the task needs its own copy.
    std::vector<std::uint8_t> pixels(rgba.begin(), rgba.end());
    post([this, label = std::string(label), pixels = std::move(pixels), width, height] {
        auto* window = find(label);
        if (!window)
            return;
        GBytes* bytes = g_bytes_new(pixels.data(), pixels.size());
        // Eight bits per channel with alpha, and rows of width * 4 bytes without padding. The
        // pixbuf keeps the byte block alive by itself.
        GdkPixbuf* icon = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, width, height, width * 4);
        g_bytes_unref(bytes);
        gtk_window_set_icon(GTK_WINDOW(window->window), icon);
        g_object_unref(icon);
    });
}

// Sends an event to the pages of all open windows by running a short script in each. The payload
// goes into the script as it stands, so it must be valid JSON; the event name is dumped as JSON to
// be quoted and escaped.
void GtkHost::emit(std::string_view event, std::string payload_json)
{
    // The test before the call makes a page without the receiver skip the event; it is not kept
    // for later.
    auto script = fmt::format("window.__vantrelDeliver && window.__vantrelDeliver({}, {});",
        json::dump(json::Json(std::string(event))), payload_json);
    post([this, script = std::move(script)] {
        for (auto& [label, window] : m_windows)
            webkit_web_view_evaluate_javascript(
                window->view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
    });
}

// The first code wins: a later exit(), or the closing of the last window, does not replace it.
// Windows are not closed here; the loop just ends and run() returns the code.
void GtkHost::exit(int code)
{
    post([this, code] {
        if (!m_exit_code)
            m_exit_code = code;
        if (m_running)
            gtk_main_quit();
    });
}

namespace {

// Lives from showing the dialog to its response, and holds the reference to the chooser. A native
// chooser is not a widget, so no parent would free it.
struct FileDialogState {
    GtkFileChooserNative* chooser;
    FileDialogDone done;
};

// Each response ends the dialog and calls the callback once. Any response but accept, such as
// cancel, passes on the answer as it was constructed, without paths.
void on_file_dialog_response(GtkNativeDialog* dialog, gint response, gpointer data)
{
    std::unique_ptr<FileDialogState> state(static_cast<FileDialogState*>(data));
    FileDialogAnswer answer;
    if (response == GTK_RESPONSE_ACCEPT) {
        std::vector<std::string> paths;
        GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
        for (GSList* item = files; item; item = item->next) {
            paths.emplace_back(static_cast<char*>(item->data));
            // GTK hands over both the list and its strings, so each name is freed here and the
            // list after the loop.
            g_free(item->data);
        }
        g_slist_free(files);
        answer = std::move(paths);
    }
    state->done(std::move(answer));
    // Released only after the callback, as the dialog is still the source of the running signal.
    g_object_unref(state->chooser);
}

struct MessageDialogState {
    MessageDialogDone done;
};

// Only the OK button counts as consent: cancel and closing the dialog both report false. The
// dialog is gone before the callback runs, so a callback that opens another dialog does not stack
// the two.
void on_message_dialog_response(GtkDialog* dialog, gint response, gpointer data)
{
    std::unique_ptr<MessageDialogState> state(static_cast<MessageDialogState*>(data));
    gtk_widget_destroy(GTK_WIDGET(dialog));
    state->done(response == GTK_RESPONSE_OK);
}

} // namespace

// Builds the chooser on the loop and returns at once; the answer reaches the callback later.
// Without a matching window the dialog opens with no parent.
void GtkHost::show_file_dialog(FileDialogRequest request, FileDialogDone done)
{
    post([this, request = std::move(request), done = std::move(done)]() mutable {
        auto* window = find(request.window_label);
        GtkWindow* parent = window ? GTK_WINDOW(window->window) : nullptr;
        bool save = request.kind == FileDialogKind::Save;
        // Saving takes precedence over the directory flag, and saving also ignores a request for
        // several files.
        GtkFileChooserAction action = save ? GTK_FILE_CHOOSER_ACTION_SAVE
            : request.directory            ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                           : GTK_FILE_CHOOSER_ACTION_OPEN;
        GtkFileChooserNative* chooser
            = gtk_file_chooser_native_new(request.title.empty() ? nullptr : request.title.c_str(), parent, action,
                save ? "_Save" : "_Open", "_Cancel");
        auto* file_chooser = GTK_FILE_CHOOSER(chooser);
        gtk_file_chooser_set_select_multiple(file_chooser, request.multiple && !save);
        if (save)
            gtk_file_chooser_set_do_overwrite_confirmation(file_chooser, TRUE);
        for (const auto& filter : request.filters) {
            GtkFileFilter* gtk_filter = gtk_file_filter_new();
            gtk_file_filter_set_name(gtk_filter, filter.name.c_str());
            for (const auto& extension : filter.extensions)
                gtk_file_filter_add_pattern(gtk_filter, any_case_pattern(extension).c_str());
            gtk_file_chooser_add_filter(file_chooser, gtk_filter); // takes the filter
        }
        if (request.default_path) {
            std::error_code error;
            std::filesystem::path start(*request.default_path);
            // The overload with an error code does not throw; a path that is missing or unreadable
            // counts as a file, not a folder.
            if (std::filesystem::is_directory(start, error)) {
                gtk_file_chooser_set_current_folder(file_chooser, start.c_str());
            } else {
                // For "/home/me/out.mp4" the dialog opens in "/home/me", and when saving it also
                // suggests "out.mp4". A bare file name has no parent, so the starting folder is
                // left to GTK.
                if (start.has_parent_path())
                    gtk_file_chooser_set_current_folder(file_chooser, start.parent_path().c_str());
                if (save && start.has_filename())
                    gtk_file_chooser_set_current_name(file_chooser, start.filename().c_str());
            }
        }
        auto* state = new FileDialogState { chooser, std::move(done) };
        g_signal_connect(chooser, "response", G_CALLBACK(on_file_dialog_response), state);
        gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
        gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
    });
}

void GtkHost::show_message_dialog(MessageDialogRequest request, MessageDialogDone done)
{
    post([this, request = std::move(request), done = std::move(done)]() mutable {
        auto* window = find(request.window_label);
        GtkWindow* parent = window ? GTK_WINDOW(window->window) : nullptr;
        // Error and warning come first; otherwise a second button makes the message a question and
        // its absence makes it plain information.
        GtkMessageType type = request.kind == MessageKind::Error ? GTK_MESSAGE_ERROR
            : request.kind == MessageKind::Warning               ? GTK_MESSAGE_WARNING
            : request.cancel_label                               ? GTK_MESSAGE_QUESTION
                                                                 : GTK_MESSAGE_INFO;
        auto flags = request.modal ? GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT : GTK_DIALOG_DESTROY_WITH_PARENT;
        // The message is passed as an argument to "%s", so a percent sign in it is shown rather
        // than read as a format. GTK's stock buttons are left out because the labels come from the
        // request.
        GtkWidget* dialog = gtk_message_dialog_new(
            parent, static_cast<GtkDialogFlags>(flags), type, GTK_BUTTONS_NONE, "%s", request.message.c_str());
        gtk_window_set_title(GTK_WINDOW(dialog), request.title.c_str());
        if (request.cancel_label)
            gtk_dialog_add_button(GTK_DIALOG(dialog), request.cancel_label->c_str(), GTK_RESPONSE_CANCEL);
        gtk_dialog_add_button(GTK_DIALOG(dialog), request.ok_label.c_str(), GTK_RESPONSE_OK);
        // Enter confirms the dialog.
        gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
        auto* state = new MessageDialogState { std::move(done) };
        g_signal_connect(dialog, "response", G_CALLBACK(on_message_dialog_response), state);
        gtk_widget_show(dialog);
    });
}

Result<void> GtkHost::open_with_default_handler(std::string_view target)
{
    // The qualified name picks the free function; without it the method would call itself. Unlike
    // its neighbours this runs directly on the caller's thread, so it can return the result.
    return platform::open_with_default_handler(target);
}

} // namespace vantrel::platform
