/*
 * Asks an X11 window manager, through EWMH, to keep a window on every workspace and out of the
 * task bar and pager, and reports whether a compositing manager owns the screen's selection. Both
 * functions get the connection from Qt's X11 native interface and do nothing when the platform is
 * not xcb. keepOnEveryWorkspace writes the window's own properties before mapping and sends client
 * messages to the root window after mapping. compositorRunning checks who owns the _NET_WM_CM_S
 * selection for the screen named in DISPLAY.
 */
#include "X11Window.h"

#include <QGuiApplication>
#include <QWindow>

#include <xcb/xcb.h>

#include <array>
#include <cstdlib>
#include <string>

namespace ondine::x11 {

namespace {

// Null on any platform other than xcb, and when Qt exposes no X11 interface. Every caller treats
// null as "not X11".
xcb_connection_t* connectionFor() {
    if (QGuiApplication::platformName() != QLatin1String("xcb")) return nullptr;
    auto* native = qApp->nativeInterface<QNativeInterface::QX11Application>();
    return native ? native->connection() : nullptr;
}

// With only_if_exists set to 0 the server creates the atom if it is missing, so XCB_ATOM_NONE
// comes back only when the reply itself fails. The reply is malloc'ed by xcb and must be freed
// here.
xcb_atom_t atom(xcb_connection_t* connection, const std::string& name) {
    const auto cookie = xcb_intern_atom(connection, 0, static_cast<uint16_t>(name.size()), name.c_str());
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection, cookie, nullptr);
    if (!reply) return XCB_ATOM_NONE;
    const xcb_atom_t found = reply->atom;
    std::free(reply);
    return found;
}

// The root is read from a query-tree reply rather than from the screen list. XCB_WINDOW_NONE means
// the query failed.
xcb_window_t rootOf(xcb_connection_t* connection, xcb_window_t window) {
    xcb_query_tree_reply_t* tree = xcb_query_tree_reply(connection, xcb_query_tree(connection, window), nullptr);
    if (!tree) return XCB_WINDOW_NONE;
    const xcb_window_t root = tree->root;
    std::free(tree);
    return root;
}

// A request to the window manager about a mapped window (EWMH client message).
void sendToRoot(xcb_connection_t* connection, xcb_window_t root, xcb_window_t window, xcb_atom_t type,
                std::array<uint32_t, 5> data) {
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    // EWMH client messages carry five 32-bit values, so the format must be 32 for data32 to be
    // read as sent.
    event.format = 32;
    event.window = window;
    event.type = type;
    for (std::size_t i = 0; i < data.size(); ++i) event.data.data32[i] = data[i];
    // EWMH requires the message to go to the root with both substructure masks, which is where the
    // window manager listens. Propagate is 0.
    xcb_send_event(connection, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&event));
}

constexpr uint32_t kAllDesktops = 0xFFFFFFFF;
// EWMH _NET_WM_STATE action 1 adds the listed states. Source indication 1 marks the request as
// coming from a normal application.
constexpr uint32_t kStateAdd = 1;
constexpr uint32_t kSourceApplication = 1;

}  // namespace

void keepOnEveryWorkspace(QWindow& window, bool mapped) {
    xcb_connection_t* connection = connectionFor();
    if (!connection) return;
    const auto id = static_cast<xcb_window_t>(window.winId());
    const xcb_atom_t desktop = atom(connection, "_NET_WM_DESKTOP");
    const xcb_atom_t state = atom(connection, "_NET_WM_STATE");
    const std::array<xcb_atom_t, 3> states{atom(connection, "_NET_WM_STATE_STICKY"),
                                           atom(connection, "_NET_WM_STATE_SKIP_TASKBAR"),
                                           atom(connection, "_NET_WM_STATE_SKIP_PAGER")};
    if (!mapped) {
        // Before mapping the window's own properties are the request. Qt
        // keeps states it does not manage when it writes _NET_WM_STATE.
        xcb_change_property(connection, XCB_PROP_MODE_REPLACE, id, desktop, XCB_ATOM_CARDINAL, 32, 1, &kAllDesktops);
        // Appending keeps states already on the window, such as those Qt wrote, instead of
        // replacing them.
        xcb_change_property(connection, XCB_PROP_MODE_APPEND, id, state, XCB_ATOM_ATOM, 32,
                            static_cast<uint32_t>(states.size()), states.data());
    } else {
        const xcb_window_t root = rootOf(connection, id);
        if (root == XCB_WINDOW_NONE) return;
        sendToRoot(connection, root, id, desktop, {kAllDesktops, kSourceApplication, 0, 0, 0});
        // One _NET_WM_STATE message names at most two properties. Sticky goes alone here, and the
        // two skip states share the next message.
        sendToRoot(connection, root, id, state, {kStateAdd, states[0], 0, kSourceApplication, 0});
        sendToRoot(connection, root, id, state, {kStateAdd, states[1], states[2], kSourceApplication, 0});
    }
    // xcb buffers requests, so without the flush nothing may reach the server until later traffic.
    xcb_flush(connection);
}

bool compositorRunning() {
    xcb_connection_t* connection = connectionFor();
    if (!connection) return true;
    // The screen number of the window's X screen: with one X screen (and
    // Xinerama or RandR monitors on it) that is 0.
    int screen = 0;
    if (const char* display = std::getenv("DISPLAY")) {
        const std::string name(display);
        const auto dot = name.rfind('.');
        const auto colon = name.rfind(':');
        // The screen is taken from DISPLAY only when a dot follows the last colon. For example
        // ":0.1" gives screen 1, while ":0" or a host name with dots before the colon leaves 0.
        if (dot != std::string::npos && colon != std::string::npos && dot > colon) screen = std::atoi(name.c_str() + dot + 1);
    }
    const xcb_atom_t selection = atom(connection, "_NET_WM_CM_S" + std::to_string(screen));
    // Failure to intern the name or to read the owner counts as no compositor.
    if (selection == XCB_ATOM_NONE) return false;
    xcb_get_selection_owner_reply_t* owner =
        xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, selection), nullptr);
    if (!owner) return false;
    const bool running = owner->owner != XCB_WINDOW_NONE;
    std::free(owner);
    return running;
}

}  // namespace ondine::x11
