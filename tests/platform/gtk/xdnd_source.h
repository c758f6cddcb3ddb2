/*
 * Plays the source side of an XDND drag so that a test can drop files onto a real window.
 * drop_files_on_window opens its own X connection, waits for the window by title, claims the drag
 * selection and sends enter and position messages. It then serves events in one loop: it hands
 * over the file list when asked, sends the drop once the target agrees, and returns when the
 * target reports that it is done. The call blocks, so it belongs on a different thread from the
 * target's event loop.
 */
#pragma once

// A file manager's side of a drag: drags files onto a top-level window of the current X display with the XDND
// protocol (version 5, offering text/uri-list) and drops them.

#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace vantrel::test {

namespace {

using Clock = std::chrono::steady_clock;

// Looks only at direct children of the root window, where a top-level window sits as long as no
// window manager wraps it in a frame. Small windows are passed over even if the title fits, as are
// windows not yet viewable. The first match wins; nullopt means not there yet, and the caller may
// ask again.
std::optional<Window> find_top_level(Display* display, const std::string& name)
{
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    std::optional<Window> found;
    if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count))
        return found;
    for (unsigned int i = 0; i < count && !found; ++i) {
        char* window_name = nullptr;
        XWindowAttributes attributes {};
        if (XFetchName(display, children[i], &window_name) && window_name) {
            if (name == window_name && XGetWindowAttributes(display, children[i], &attributes)
                && attributes.map_state == IsViewable && attributes.width > 100)
                found = children[i];
            // Xlib allocates the name and the child list, and both must go back through XFree.
            XFree(window_name);
        }
    }
    if (children)
        XFree(children);
    return found;
}

// Sends one message of five values, the form that all XDND messages share. Format 32 still takes C
// longs in Xlib, whatever their width.
void send_client_message(Display* display, Window target, Atom type, long l0, long l1, long l2, long l3, long l4)
{
    XEvent event {};
    event.xclient.type = ClientMessage;
    event.xclient.window = target;
    event.xclient.message_type = type;
    event.xclient.format = 32;
    event.xclient.data.l[0] = l0;
    event.xclient.data.l[1] = l1;
    event.xclient.data.l[2] = l2;
    event.xclient.data.l[3] = l3;
    event.xclient.data.l[4] = l4;
    // With an empty event mask the X server delivers the event to the client that created the
    // target window.
    XSendEvent(display, target, False, NoEventMask, &event);
    // Xlib buffers requests; without the flush the message could sit here while the caller waits
    // for its answer.
    XFlush(display);
}

} // namespace

// Blocks until the target has finished or ten seconds have passed; true when the target accepted the drop.
inline bool drop_files_on_window(const std::string& window_name, const std::vector<std::string>& paths)
{
    // A null name means the display from the DISPLAY variable. The connection is private to this
    // call, so it shares no Xlib state with the toolkit's own connection on another thread.
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return false;
    auto atom = [&](const char* name) { return XInternAtom(display, name, False); };
    Atom xdnd_enter = atom("XdndEnter");
    Atom xdnd_position = atom("XdndPosition");
    Atom xdnd_status = atom("XdndStatus");
    Atom xdnd_drop = atom("XdndDrop");
    Atom xdnd_finished = atom("XdndFinished");
    Atom xdnd_selection = atom("XdndSelection");
    Atom action_copy = atom("XdndActionCopy");
    Atom uri_list = atom("text/uri-list");

    std::optional<Window> target;
    // The window may not be mapped yet when the drag starts, so the search repeats every 20 ms for
    // up to ten seconds.
    for (auto until = Clock::now() + std::chrono::seconds(10); !target && Clock::now() < until;) {
        target = find_top_level(display, window_name);
        if (!target)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!target) {
        XCloseDisplay(display);
        return false;
    }
    // This window is never mapped. It gives the target an address for its replies and owns the
    // selection.
    Window source = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
    // Ownership comes before the enter message, because the target may ask for the data as soon as
    // it knows of the drag.
    XSetSelectionOwner(display, xdnd_selection, source, CurrentTime);
    std::string data;
    for (const auto& path : paths) {
        data += "file://";
        for (char c : path)
            data += c == ' ' ? std::string("%20") : std::string(1, c);
        data += "\r\n";
    }

    XWindowAttributes attributes {};
    XGetWindowAttributes(display, *target, &attributes);
    // The window's centre in root coordinates, x in the high 16 bits and y in the low ones. A 640
    // x 480 window at 0,0 gives 320 << 16 | 240.
    long position
        = (static_cast<long>(attributes.x + attributes.width / 2) << 16) | (attributes.y + attributes.height / 2);
    // The top byte of the second value carries the protocol version. Its lowest bit stays clear,
    // which says that the offered types, here just one, are in the message itself.
    send_client_message(
        display, *target, xdnd_enter, static_cast<long>(source), 5L << 24, static_cast<long>(uri_list), 0, 0);
    send_client_message(display, *target, xdnd_position, static_cast<long>(source), 0, position, CurrentTime,
        static_cast<long>(action_copy));

    bool dropped = false;
    bool accepted = false;
    // A fresh ten seconds, apart from the time spent looking for the window.
    auto deadline = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < deadline) {
        // XNextEvent blocks when nothing is queued and would run past the deadline, so the loop
        // asks first and sleeps briefly.
        if (!XPending(display)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            continue;
        }
        XEvent event {};
        XNextEvent(display, &event);
        if (event.type == SelectionRequest) {
            // The target asks for the dragged data; hand over the URI list.
            const auto& request = event.xselectionrequest;
            XEvent reply {};
            reply.xselection.type = SelectionNotify;
            reply.xselection.requestor = request.requestor;
            reply.xselection.selection = request.selection;
            reply.xselection.target = request.target;
            reply.xselection.time = request.time;
            // None tells the requestor that the conversion failed. It stays so for any type but
            // the URI list, and the reply is sent either way, since the requestor is waiting for
            // one.
            reply.xselection.property = None;
            if (request.target == uri_list) {
                // The data must be in the property before the notification goes out, because the
                // requestor reads it on receiving that.
                XChangeProperty(display, request.requestor, request.property, uri_list, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size()));
                reply.xselection.property = request.property;
            }
            XSendEvent(display, request.requestor, False, NoEventMask, &reply);
            XFlush(display);
        } else if (event.type == ClientMessage && event.xclient.message_type == xdnd_status && !dropped) {
            // Bit 0 says that the target would take a drop here. A status without it is passed
            // over and the wait goes on; once the drop is sent, later status messages are ignored
            // so that it is not sent twice.
            if (event.xclient.data.l[1] & 1) {
                dropped = true;
                send_client_message(display, *target, xdnd_drop, static_cast<long>(source), 0, CurrentTime, 0, 0);
            }
        } else if (event.type == ClientMessage && event.xclient.message_type == xdnd_finished) {
            // Bit 0 of the second value says whether the target accepted the drop. Without a
            // finished message accepted stays false, so a timeout counts as a refusal.
            accepted = event.xclient.data.l[1] & 1;
            break;
        }
    }
    XDestroyWindow(display, source);
    XCloseDisplay(display);
    return accepted;
}

} // namespace vantrel::test
