/*
 * Follows chosen top-level windows on an X display and acts on them as a user or window manager
 * would. connect() comes first, since the calls that talk to the server need its connection, root
 * window and atoms. watch() records what to look for; dispatch() then makes new windows
 * candidates, identify() ties one to a watch by pid and title, and recheck() stamps when it is
 * shown or hidden. Answers to ping() also arrive through dispatch() and wait for takePongs().
 */
#include "bench/xwatch.h"

#include <sys/uio.h>
#include <time.h>
#include <xcb/xcbext.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>

namespace bench {

namespace {

// libxcb allocates replies with malloc and leaves them to the caller, hence free as the deleter,
// which unique_ptr skips for null.
template <typename T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

template <typename T>
Reply<T> reply(T* r) {
    return Reply<T>(r, &std::free);
}

// A property that is not set comes back with format 0 and gives an empty string. The value has no
// terminating zero, so its length is passed along.
std::string propertyText(xcb_get_property_reply_t* r) {
    if (r == nullptr || r->format != 8) return {};
    const auto* data = static_cast<const char*>(xcb_get_property_value(r));
    return std::string(data, size_t(xcb_get_property_value_length(r)));
}

}  // namespace

// Seconds and nanoseconds both become microseconds: 2 s and 500000 ns give 2000500.
int64_t nowUs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

// xcb_connect() returns a connection object even on failure, and that one must be disconnected
// too; null means connect() was not called.
XWatch::~XWatch() {
    if (c_ != nullptr) xcb_disconnect(c_);
}

bool XWatch::connect(std::string* error) {
    c_ = xcb_connect(nullptr, &screenNumber_);
    if (xcb_connection_has_error(c_)) {
        *error = "cannot open the display (is DISPLAY set?)";
        return false;
    }
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c_));
    for (int i = 0; i < screenNumber_ && it.rem > 0; ++i) xcb_screen_next(&it);
    root_ = it.data->root;

    // Windows created on the root, frames included, and their maps and unmaps;
    // and the answers to pings, which Qt sends to the root for StructureNotify.
    const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    xcb_change_window_attributes(c_, root_, XCB_CW_EVENT_MASK, &mask);

    netWmPid_ = atom("_NET_WM_PID");
    netWmName_ = atom("_NET_WM_NAME");
    utf8String_ = atom("UTF8_STRING");
    wmChangeState_ = atom("WM_CHANGE_STATE");
    wmProtocols_ = atom("WM_PROTOCOLS");
    netActiveWindow_ = atom("_NET_ACTIVE_WINDOW");
    wmDeleteWindow_ = atom("WM_DELETE_WINDOW");
    netWmPing_ = atom("_NET_WM_PING");
    supportingWmCheck_ = atom("_NET_SUPPORTING_WM_CHECK");
    traySelection_ = atom(("_NET_SYSTEM_TRAY_S" + std::to_string(screenNumber_)).c_str());
    xcb_flush(c_);
    return true;
}

// For waiting in poll(). Events read while a reply was awaited sit in libxcb's queue and no longer
// make the descriptor readable, so dispatch() has to run before each wait.
int XWatch::fd() const { return xcb_get_file_descriptor(c_); }

// Waits for the server's answer. The 0 has the server create a name it does not know yet, so later
// comparisons work whoever uses it first.
xcb_atom_t XWatch::atom(const char* name) {
    auto r = reply(xcb_intern_atom_reply(
        c_, xcb_intern_atom(c_, 0, uint16_t(std::strlen(name)), name), nullptr));
    return r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
}

bool XWatch::looking() const {
    for (const auto& [key, w] : watched_)
        if (w.id == 0) return true;
    return false;
}

// Watching the same pid and title again starts over. The reference holds until forget() drops this
// pid, as map nodes do not move. Call it before dispatch() meets the window's creation: while
// nothing is looked for, new windows are passed over.
WatchedWindow& XWatch::watch(int pid, const std::string& title) {
    WatchedWindow& w = watched_[{pid, title}];
    w = WatchedWindow{};
    w.pid = pid;
    w.title = title;
    return w;
}

void XWatch::forget(int pid) {
    for (auto it = watched_.begin(); it != watched_.end();)
        it = it->first.first == pid ? watched_.erase(it) : std::next(it);
}

void XWatch::dispatch() {
    while (xcb_generic_event_t* ev = xcb_poll_for_event(c_)) {
        // Stamped as it is taken, never before it arrived: an event that waited
        // in the queue while a reply was awaited counts from when it is seen.
        const int64_t stamp = nowUs();
        bool mapsChanged = false;
        // The top bit marks an event sent by another client, as answers to pings are; it is masked
        // off so that both kinds reach the same case.
        switch (ev->response_type & ~0x80) {
            case XCB_CREATE_NOTIFY: {
                const auto* e = reinterpret_cast<xcb_create_notify_event_t*>(ev);
                if (e->parent == root_ && !e->override_redirect && looking()) candidate(e->window);
                break;
            }
            case XCB_PROPERTY_NOTIFY: {
                const auto* e = reinterpret_cast<xcb_property_notify_event_t*>(ev);
                // A program may set its pid or title after creating the window, so each such
                // change is another chance to identify it.
                if (looking() && candidates_.count(e->window) &&
                    (e->atom == netWmPid_ || e->atom == netWmName_ || e->atom == XCB_ATOM_WM_NAME))
                    identify(e->window);
                break;
            }
            case XCB_REPARENT_NOTIFY: {
                const auto* e = reinterpret_cast<xcb_reparent_notify_event_t*>(ev);
                for (auto& [key, w] : watched_)
                    if (w.id != 0 && w.id == e->window) w.parent = e->parent;
                mapsChanged = true;
                break;
            }
            case XCB_MAP_NOTIFY:
            case XCB_UNMAP_NOTIFY:
                mapsChanged = true;
                break;
            case XCB_CLIENT_MESSAGE: {
                // A program answers a ping by sending it back to the root window.
                const auto* e = reinterpret_cast<xcb_client_message_event_t*>(ev);
                // emplace keeps the first stamp for a serial, so one should not be used again
                // before takePongs() has emptied the map.
                if (e->window == root_ && e->type == wmProtocols_ && e->format == 32 &&
                    e->data.data32[0] == netWmPing_)
                    pongs_.emplace(e->data.data32[3], stamp);
                break;
            }
            case XCB_DESTROY_NOTIFY: {
                const auto* e = reinterpret_cast<xcb_destroy_notify_event_t*>(ev);
                candidates_.erase(e->window);
                for (auto& [key, w] : watched_) {
                    // The same destruction can be reported twice, through the window's own mask
                    // and through the root's; the id is 0 by then, so replaced rises once.
                    if (w.id == 0 || w.id != e->window) continue;
                    // A program that makes its window anew is looked for again.
                    if (w.viewable) w.hiddenAt = stamp;
                    w.id = 0;
                    w.viewable = false;
                    ++w.replaced;
                }
                break;
            }
            default:
                // Errors about windows that went away meanwhile: nothing to do.
                break;
        }
        std::free(ev);
        // A map or unmap of a frame also changes whether the window inside it is viewable, so all
        // found windows are asked again.
        if (mapsChanged) recheck(stamp);
    }
    if (!looking()) candidates_.clear();
}

void XWatch::candidate(xcb_window_t window) {
    // The events are selected before the properties are read: a title set in between raises a
    // PropertyNotify, where the other order could miss it.
    const uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_change_window_attributes(c_, window, XCB_CW_EVENT_MASK, &mask);
    candidates_.insert(window);
    identify(window);
}

void XWatch::identify(xcb_window_t window) {
    // All four requests go out before the first reply is awaited, which costs one round trip
    // instead of four. Lengths count 4-byte units, so 256 allows 1024 bytes of title.
    const auto pidCookie = xcb_get_property(c_, 0, window, netWmPid_, XCB_ATOM_CARDINAL, 0, 1);
    const auto netNameCookie = xcb_get_property(c_, 0, window, netWmName_, utf8String_, 0, 256);
    const auto nameCookie =
        xcb_get_property(c_, 0, window, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, 0, 256);
    const auto treeCookie = xcb_query_tree(c_, window);
    auto pidReply = reply(xcb_get_property_reply(c_, pidCookie, nullptr));
    auto netNameReply = reply(xcb_get_property_reply(c_, netNameCookie, nullptr));
    auto nameReply = reply(xcb_get_property_reply(c_, nameCookie, nullptr));
    auto treeReply = reply(xcb_query_tree_reply(c_, treeCookie, nullptr));
    if (!pidReply || pidReply->format != 32 || xcb_get_property_value_length(pidReply.get()) < 4)
        return;
    const int pid = int(*static_cast<const uint32_t*>(xcb_get_property_value(pidReply.get())));
    const std::string netName = propertyText(netNameReply.get());
    const std::string name = propertyText(nameReply.get());

    auto it = watched_.find({pid, netName});
    if (it == watched_.end()) it = watched_.find({pid, name});
    // A watch that already has its window keeps it; a second window with the same pid and title is
    // passed over.
    if (it == watched_.end() || it->second.id != 0) return;
    WatchedWindow& w = it->second;
    w.id = window;
    w.parent = treeReply ? treeReply->parent : root_;
    candidates_.erase(window);
    // Found after it was mapped, it counts as shown from now.
    recheck(nowUs());
}

void XWatch::recheck(int64_t stamp) {
    for (auto& [key, w] : watched_) {
        if (w.id == 0) continue;
        auto r = reply(
            xcb_get_window_attributes_reply(c_, xcb_get_window_attributes(c_, w.id), nullptr));
        // A window that is gone gives no reply and counts as hidden. Stamps move only on a change,
        // so repeated map events leave shownAt alone.
        const bool viewable = r && r->map_state == XCB_MAP_STATE_VIEWABLE;
        if (viewable && !w.viewable) w.shownAt = stamp;
        if (!viewable && w.viewable) w.hiddenAt = stamp;
        w.viewable = viewable;
    }
}

void XWatch::iconify(const WatchedWindow& window) {
    xcb_client_message_event_t ev{};
    ev.response_type = XCB_CLIENT_MESSAGE;
    ev.format = 32;
    ev.window = window.id;
    ev.type = wmChangeState_;
    ev.data.data32[0] = 3;  // IconicState
    // Sent to the root, with the masks a window manager selects there; the window meant is named
    // in the event.
    xcb_send_event(c_, 0, root_,
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&ev));
    xcb_flush(c_);
}

void XWatch::close(const WatchedWindow& window) {
    xcb_client_message_event_t ev{};
    ev.response_type = XCB_CLIENT_MESSAGE;
    ev.format = 32;
    ev.window = window.id;
    ev.type = wmProtocols_;
    ev.data.data32[0] = wmDeleteWindow_;
    ev.data.data32[1] = XCB_CURRENT_TIME;
    // An empty mask delivers the event to the client that created the window. The window must have
    // been found, since a destination of 0 means the one under the pointer.
    xcb_send_event(c_, 0, window.id, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&ev));
    xcb_flush(c_);
}

void XWatch::ping(const WatchedWindow& window, uint32_t serial) {
    xcb_client_message_event_t ev{};
    ev.response_type = XCB_CLIENT_MESSAGE;
    ev.format = 32;
    ev.window = window.id;
    ev.type = wmProtocols_;
    ev.data.data32[0] = netWmPing_;
    // No time of ours: the program must not take it for the user's last action.
    ev.data.data32[1] = XCB_CURRENT_TIME;
    ev.data.data32[2] = window.id;
    ev.data.data32[3] = serial;
    xcb_send_event(c_, 0, window.id, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&ev));
    xcb_flush(c_);
}

std::map<uint32_t, int64_t> XWatch::takePongs() { return std::exchange(pongs_, {}); }

// Asked once and remembered; a failed query counts as absent from then on.
bool XWatch::hasTestInput() {
    if (xtestOpcode_ < 0) {
        auto r = reply(xcb_query_extension_reply(c_, xcb_query_extension(c_, 5, "XTEST"), nullptr));
        xtestOpcode_ = r && r->present ? r->major_opcode : 0;
    }
    return xtestOpcode_ > 0;
}

// XTEST's FakeInput, written out: the request is small, and the driver needs
// no library beyond libxcb for it.
void XWatch::fakeInput(uint8_t type, uint8_t detail, int x, int y) {
    struct {
        uint8_t major, minor;
        uint16_t length;
        uint8_t type, detail;
        uint16_t pad0;
        uint32_t time, root;
        uint32_t pad1[2];
        int16_t rootX, rootY;
        uint8_t pad2[7];
        uint8_t deviceId;
    } request{};
    static_assert(sizeof request == 36, "FakeInput is 36 bytes");
    request.minor = 2;  // X_XTestFakeInput
    request.type = type;
    request.detail = detail;
    request.time = XCB_CURRENT_TIME;
    request.root = root_;
    request.rootX = int16_t(x);
    request.rootY = int16_t(y);
    // libxcb takes two slots in front of the request's own for its header.
    iovec parts[4] = {{}, {}, {&request, sizeof request}, {nullptr, 0}};
    // Without an extension record, libxcb sends `opcode` as the major opcode; the
    // minor one is the request's second byte.
    xcb_protocol_request_t header{2, nullptr, uint8_t(xtestOpcode_), 1};
    // Two parts are counted, the request and its padding, which is empty because 36 is a multiple
    // of four. hasTestInput() must have returned true before, or the opcode is not valid.
    xcb_send_request(c_, 0, parts + 2, &header);
}

void XWatch::activate(const WatchedWindow& window) {
    xcb_client_message_event_t ev{};
    ev.response_type = XCB_CLIENT_MESSAGE;
    ev.format = 32;
    ev.window = window.id;
    ev.type = netActiveWindow_;
    ev.data.data32[0] = 2;  // from a pager: the window manager does as asked
    ev.data.data32[1] = XCB_CURRENT_TIME;
    xcb_send_event(c_, 0, root_,
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&ev));
    xcb_flush(c_);
}

// The reply is a table with one row per keycode: if the first is 8, row 30 is keycode 38. A match
// in any column counts, so the caller adds the modifier a shifted keysym needs. X keycodes start
// at 8, which leaves 0 free for not found.
uint8_t XWatch::keycode(uint32_t keysym) {
    const xcb_setup_t* setup = xcb_get_setup(c_);
    const uint8_t first = setup->min_keycode;
    const int count = setup->max_keycode - first + 1;
    auto r = reply(xcb_get_keyboard_mapping_reply(
        c_, xcb_get_keyboard_mapping(c_, first, uint8_t(count)), nullptr));
    if (!r) return 0;
    const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(r.get());
    for (int k = 0; k < count; ++k)
        for (int i = 0; i < r->keysyms_per_keycode; ++i)
            if (syms[k * r->keysyms_per_keycode + i] == keysym) return uint8_t(first + k);
    return 0;
}

bool XWatch::key(uint32_t keysym, uint32_t modifierKeysym) {
    if (!hasTestInput()) return false;
    const uint8_t code = keycode(keysym);
    // Both keys are resolved before anything is sent, so a failed lookup leaves no key held down.
    // The modifier goes down first and comes up last.
    const uint8_t modifier = modifierKeysym ? keycode(modifierKeysym) : 0;
    if (code == 0 || (modifierKeysym && modifier == 0)) return false;
    if (modifier) fakeInput(XCB_KEY_PRESS, modifier, 0, 0);
    fakeInput(XCB_KEY_PRESS, code, 0, 0);
    fakeInput(XCB_KEY_RELEASE, code, 0, 0);
    if (modifier) fakeInput(XCB_KEY_RELEASE, modifier, 0, 0);
    xcb_flush(c_);
    return true;
}

bool XWatch::windowManagerRunning() {
    auto r = reply(xcb_get_property_reply(
        c_, xcb_get_property(c_, 0, root_, supportingWmCheck_, XCB_ATOM_WINDOW, 0, 1), nullptr));
    return r && xcb_get_property_value_length(r.get()) >= 4;
}

bool XWatch::trayHostRunning() {
    auto r = reply(
        xcb_get_selection_owner_reply(c_, xcb_get_selection_owner(c_, traySelection_), nullptr));
    // A tray host owns this selection while it runs.
    return r && r->owner != XCB_WINDOW_NONE;
}

}  // namespace bench
