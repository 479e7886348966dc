#include "ui/taskbarentry.h"

#include <QGuiApplication>

#if defined(LINEKO_HAVE_XCB)
#include <QtGui/qguiapplication_platform.h>
#include <xcb/xcb.h>

#include <array>
#include <cstdlib>
#include <cstring>
#endif

namespace lineko {

#if defined(LINEKO_HAVE_XCB)

namespace {

enum Atom { NetSupported, NetWmState, SkipTaskbar, SkipPager, Hidden, AtomCount };

xcb_connection_t* connection() {
    const auto* x11 =
        qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

// Interned once, together: the restore pays no round trip for them.
const std::array<xcb_atom_t, AtomCount>& atoms(xcb_connection_t* c) {
    static const std::array<xcb_atom_t, AtomCount> interned = [c] {
        static const char* const names[AtomCount] = {
            "_NET_SUPPORTED", "_NET_WM_STATE", "_NET_WM_STATE_SKIP_TASKBAR",
            "_NET_WM_STATE_SKIP_PAGER", "_NET_WM_STATE_HIDDEN"};
        std::array<xcb_intern_atom_cookie_t, AtomCount> cookies{};
        for (int i = 0; i < AtomCount; ++i)
            cookies[i] = xcb_intern_atom(c, 0, uint16_t(std::strlen(names[i])), names[i]);
        std::array<xcb_atom_t, AtomCount> result{};
        for (int i = 0; i < AtomCount; ++i) {
            xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(c, cookies[i], nullptr);
            result[i] = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
            std::free(reply);
        }
        return result;
    }();
    return interned;
}

xcb_window_t rootOf(xcb_connection_t* c) {
    return xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
}

}  // namespace

bool canKeepIconicOffTaskBar() {
    xcb_connection_t* c = connection();
    if (c == nullptr) return false;
    const auto& a = atoms(c);
    // What the running window manager says it supports, asked anew each time: the
    // window manager may have changed since the last trip to the tray.
    xcb_get_property_reply_t* reply = xcb_get_property_reply(
        c, xcb_get_property(c, 0, rootOf(c), a[NetSupported], XCB_ATOM_ATOM, 0, 4096), nullptr);
    if (reply == nullptr) return false;
    bool skipTaskbar = false, skipPager = false, hidden = false;
    if (reply->type == XCB_ATOM_ATOM && reply->format == 32) {
        const auto* supported = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply));
        const int count = xcb_get_property_value_length(reply) / int(sizeof(xcb_atom_t));
        for (int i = 0; i < count; ++i) {
            skipTaskbar = skipTaskbar || supported[i] == a[SkipTaskbar];
            skipPager = skipPager || supported[i] == a[SkipPager];
            hidden = hidden || supported[i] == a[Hidden];
        }
    }
    std::free(reply);
    // _NET_WM_STATE_HIDDEN is how a window manager says it keeps iconified windows.
    return skipTaskbar && skipPager && hidden;
}

void setOffTaskBar(QWidget* window, bool off) {
    xcb_connection_t* c = connection();
    if (c == nullptr || window == nullptr || window->windowHandle() == nullptr) return;
    const auto& a = atoms(c);
    // A managed window's state is changed by asking the window manager.
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = xcb_window_t(window->winId());
    event.type = a[NetWmState];
    event.data.data32[0] = off ? 1 : 0;  // _NET_WM_STATE_ADD or _REMOVE
    event.data.data32[1] = a[SkipTaskbar];
    event.data.data32[2] = a[SkipPager];
    event.data.data32[3] = 1;  // asked by an application
    xcb_send_event(c, 0, rootOf(c),
                   XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                   reinterpret_cast<const char*>(&event));
    xcb_flush(c);
}

#else

bool canKeepIconicOffTaskBar() { return false; }
void setOffTaskBar(QWidget*, bool) {}

#endif

}  // namespace lineko
