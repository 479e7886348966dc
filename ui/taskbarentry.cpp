#include "ui/taskbarentry.h"

#include <QAbstractNativeEventFilter>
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

enum Atom { NetWmState, Above, CurrentDesktop, WmDesktop, ActiveWindow, AtomCount };

xcb_connection_t* connection() {
    const auto* x11 =
        qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

// Interned once, together: the restore pays no round trip for them.
const std::array<xcb_atom_t, AtomCount>& atoms(xcb_connection_t* c) {
    static const std::array<xcb_atom_t, AtomCount> interned = [c] {
        static const char* const names[AtomCount] = {"_NET_WM_STATE", "_NET_WM_STATE_ABOVE",
                                                     "_NET_CURRENT_DESKTOP", "_NET_WM_DESKTOP",
                                                     "_NET_ACTIVE_WINDOW"};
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

xcb_get_property_cookie_t askCardinal(xcb_connection_t* c, xcb_window_t window, xcb_atom_t property,
                                      xcb_atom_t type) {
    return xcb_get_property(c, 0, window, property, type, 0, 1);
}

// The first 32-bit value of a window's property, if it has one of that type.
bool readCardinal(xcb_connection_t* c, xcb_get_property_cookie_t cookie, xcb_atom_t type,
                  uint32_t* value) {
    xcb_get_property_reply_t* reply = xcb_get_property_reply(c, cookie, nullptr);
    if (reply == nullptr) return false;
    const bool found = reply->type == type && reply->format == 32 &&
                       xcb_get_property_value_length(reply) >= int(sizeof(uint32_t));
    if (found) *value = *static_cast<const uint32_t*>(xcb_get_property_value(reply));
    std::free(reply);
    return found;
}

// A request to the window manager about one of its windows, as the EWMH sends them.
void askWindowManager(xcb_connection_t* c, xcb_window_t window, xcb_atom_t type,
                      std::array<uint32_t, 4> data) {
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = type;
    for (int i = 0; i < 4; ++i) event.data.data32[i] = data[i];
    xcb_send_event(c, 0, rootOf(c),
                   XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                   reinterpret_cast<const char*>(&event));
}

xcb_window_t windowOf(QWidget* window) {
    if (window == nullptr || window->windowHandle() == nullptr) return XCB_WINDOW_NONE;
    return xcb_window_t(window->winId());
}

// Hears the root window's _NET_ACTIVE_WINDOW change among the X events Qt dispatches.
class ActiveWindowFilter : public QAbstractNativeEventFilter {
public:
    ActiveWindowFilter(xcb_connection_t* c, ActiveWindowWatch* watch)
        : c_(c), root_(rootOf(c)), atom_(atoms(c)[ActiveWindow]), watch_(watch) {}

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) override {
        if (eventType != "xcb_generic_event_t") return false;
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        if ((event->response_type & 0x7f) != XCB_PROPERTY_NOTIFY) return false;
        const auto* notify = reinterpret_cast<const xcb_property_notify_event_t*>(event);
        if (notify->window != root_ || notify->atom != atom_) return false;
        uint32_t active = 0;
        readCardinal(c_, askCardinal(c_, root_, atom_, XCB_ATOM_WINDOW), XCB_ATOM_WINDOW, &active);
        // Out of Qt's X event dispatch before anyone acts on it.
        QMetaObject::invokeMethod(
            watch_, [watch = watch_, active] { emit watch->activeWindowChanged(active); },
            Qt::QueuedConnection);
        return false;  // Qt goes on with the event as usual
    }

private:
    xcb_connection_t* c_;
    xcb_window_t root_;
    xcb_atom_t atom_;
    ActiveWindowWatch* watch_;
};

}  // namespace

void prepareShowWithoutFocus(QWidget* window) {
    xcb_connection_t* c = connection();
    const xcb_window_t w = windowOf(window);
    if (c == nullptr || w == XCB_WINDOW_NONE) return;
    const auto& a = atoms(c);
    // The one question a ring waits for.
    uint32_t desktop = 0;
    if (readCardinal(c, askCardinal(c, rootOf(c), a[CurrentDesktop], XCB_ATOM_CARDINAL),
                     XCB_ATOM_CARDINAL, &desktop)) {
        // A window the window manager keeps moves on request; one it does not
        // (withdrawn) is placed as its property says when it is mapped.
        if (window->isVisible())
            askWindowManager(c, w, a[WmDesktop], {desktop, 1, 0, 0});
        else
            xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, a[WmDesktop], XCB_ATOM_CARDINAL, 32, 1,
                                &desktop);
    }
    // The user time of 0 is Qt's to write, on the window it keeps for it, as it
    // maps a window that is to show without activating (see Terminal::restore).
    xcb_flush(c);
}

void setKeptAbove(QWidget* window, bool above) {
    xcb_connection_t* c = connection();
    const xcb_window_t w = windowOf(window);
    if (c == nullptr || w == XCB_WINDOW_NONE) return;
    const auto& a = atoms(c);
    if (window->isVisible()) {
        askWindowManager(c, w, a[NetWmState], {above ? 1u : 0u, a[Above], 0, 1});
    } else if (above) {
        // Not mapped: the state the window manager takes it on with, so that it
        // is mapped above the others at once. Qt adds its own states to it as it
        // maps the window.
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, a[NetWmState], XCB_ATOM_ATOM, 32, 1,
                            &a[Above]);
    } else {
        xcb_delete_property(c, w, a[NetWmState]);
    }
    xcb_flush(c);
}

bool activateForUser(QWidget* window) {
    xcb_connection_t* c = connection();
    const xcb_window_t w = windowOf(window);
    if (c == nullptr || w == XCB_WINDOW_NONE) return false;
    const auto& a = atoms(c);
    askWindowManager(c, w, a[ActiveWindow], {2, XCB_CURRENT_TIME, 0, 0});
    xcb_flush(c);
    return true;
}

quint32 activeWindow() {
    xcb_connection_t* c = connection();
    if (c == nullptr) return 0;
    uint32_t active = 0;
    const xcb_atom_t property = atoms(c)[ActiveWindow];
    readCardinal(c, askCardinal(c, rootOf(c), property, XCB_ATOM_WINDOW), XCB_ATOM_WINDOW, &active);
    return active;
}

ActiveWindowWatch::ActiveWindowWatch(QObject* parent) : QObject(parent) {
    xcb_connection_t* c = connection();
    if (c == nullptr) return;
    // Each client has its own event mask on the root window: this one's gains
    // the property changes, whatever Qt asked for already.
    const xcb_window_t root = rootOf(c);
    xcb_get_window_attributes_reply_t* attributes =
        xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, root), nullptr);
    const uint32_t mask =
        (attributes ? attributes->your_event_mask : 0) | XCB_EVENT_MASK_PROPERTY_CHANGE;
    std::free(attributes);
    xcb_change_window_attributes(c, root, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(c);
    filter_ = new ActiveWindowFilter(c, this);
    qGuiApp->installNativeEventFilter(filter_);
}

ActiveWindowWatch::~ActiveWindowWatch() {
    if (filter_ == nullptr) return;
    if (qGuiApp) qGuiApp->removeNativeEventFilter(filter_);
    delete filter_;
}

#else

void prepareShowWithoutFocus(QWidget*) {}
void setKeptAbove(QWidget*, bool) {}
bool activateForUser(QWidget*) { return false; }
quint32 activeWindow() { return 0; }
ActiveWindowWatch::ActiveWindowWatch(QObject* parent) : QObject(parent) {}
ActiveWindowWatch::~ActiveWindowWatch() = default;

#endif

}  // namespace lineko
