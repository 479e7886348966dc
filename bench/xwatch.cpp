#include "bench/xwatch.h"

#include <time.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace bench {

namespace {

template <typename T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

template <typename T>
Reply<T> reply(T* r) {
    return Reply<T>(r, &std::free);
}

std::string propertyText(xcb_get_property_reply_t* r) {
    if (r == nullptr || r->format != 8) return {};
    const auto* data = static_cast<const char*>(xcb_get_property_value(r));
    return std::string(data, size_t(xcb_get_property_value_length(r)));
}

}  // namespace

int64_t nowUs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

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

    // Windows created on the root, frames included, and their maps and unmaps.
    const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(c_, root_, XCB_CW_EVENT_MASK, &mask);

    netWmPid_ = atom("_NET_WM_PID");
    netWmName_ = atom("_NET_WM_NAME");
    utf8String_ = atom("UTF8_STRING");
    wmChangeState_ = atom("WM_CHANGE_STATE");
    supportingWmCheck_ = atom("_NET_SUPPORTING_WM_CHECK");
    traySelection_ = atom(("_NET_SYSTEM_TRAY_S" + std::to_string(screenNumber_)).c_str());
    xcb_flush(c_);
    return true;
}

int XWatch::fd() const { return xcb_get_file_descriptor(c_); }

xcb_atom_t XWatch::atom(const char* name) {
    auto r = reply(xcb_intern_atom_reply(
        c_, xcb_intern_atom(c_, 0, uint16_t(std::strlen(name)), name), nullptr));
    return r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
}

bool XWatch::looking() const {
    for (const auto& [pid, w] : watched_)
        if (w.id == 0) return true;
    return false;
}

WatchedWindow& XWatch::watch(int pid, const std::string& title) {
    WatchedWindow& w = watched_[pid];
    w = WatchedWindow{};
    w.pid = pid;
    w.title = title;
    return w;
}

void XWatch::forget(int pid) { watched_.erase(pid); }

void XWatch::dispatch() {
    while (xcb_generic_event_t* ev = xcb_poll_for_event(c_)) {
        // Stamped as it is taken, never before it arrived: an event that waited
        // in the queue while a reply was awaited counts from when it is seen.
        const int64_t stamp = nowUs();
        bool mapsChanged = false;
        switch (ev->response_type & ~0x80) {
            case XCB_CREATE_NOTIFY: {
                const auto* e = reinterpret_cast<xcb_create_notify_event_t*>(ev);
                if (e->parent == root_ && !e->override_redirect && looking()) candidate(e->window);
                break;
            }
            case XCB_PROPERTY_NOTIFY: {
                const auto* e = reinterpret_cast<xcb_property_notify_event_t*>(ev);
                if (looking() && candidates_.count(e->window) &&
                    (e->atom == netWmPid_ || e->atom == netWmName_ || e->atom == XCB_ATOM_WM_NAME))
                    identify(e->window);
                break;
            }
            case XCB_REPARENT_NOTIFY: {
                const auto* e = reinterpret_cast<xcb_reparent_notify_event_t*>(ev);
                for (auto& [pid, w] : watched_)
                    if (w.id != 0 && w.id == e->window) w.parent = e->parent;
                mapsChanged = true;
                break;
            }
            case XCB_MAP_NOTIFY:
            case XCB_UNMAP_NOTIFY:
                mapsChanged = true;
                break;
            case XCB_DESTROY_NOTIFY: {
                const auto* e = reinterpret_cast<xcb_destroy_notify_event_t*>(ev);
                candidates_.erase(e->window);
                for (auto& [pid, w] : watched_) {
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
        if (mapsChanged) recheck(stamp);
    }
    if (!looking()) candidates_.clear();
}

void XWatch::candidate(xcb_window_t window) {
    const uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_change_window_attributes(c_, window, XCB_CW_EVENT_MASK, &mask);
    candidates_.insert(window);
    identify(window);
}

void XWatch::identify(xcb_window_t window) {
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

    const auto it = watched_.find(pid);
    if (it == watched_.end() || it->second.id != 0) return;
    WatchedWindow& w = it->second;
    if (netName != w.title && name != w.title) return;
    w.id = window;
    w.parent = treeReply ? treeReply->parent : root_;
    candidates_.erase(window);
    // Found after it was mapped, it counts as shown from now.
    recheck(nowUs());
}

void XWatch::recheck(int64_t stamp) {
    for (auto& [pid, w] : watched_) {
        if (w.id == 0) continue;
        auto r = reply(
            xcb_get_window_attributes_reply(c_, xcb_get_window_attributes(c_, w.id), nullptr));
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
    xcb_send_event(c_, 0, root_,
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&ev));
    xcb_flush(c_);
}

bool XWatch::windowManagerRunning() {
    auto r = reply(xcb_get_property_reply(
        c_, xcb_get_property(c_, 0, root_, supportingWmCheck_, XCB_ATOM_WINDOW, 0, 1), nullptr));
    return r && xcb_get_property_value_length(r.get()) >= 4;
}

bool XWatch::trayHostRunning() {
    auto r = reply(
        xcb_get_selection_owner_reply(c_, xcb_get_selection_owner(c_, traySelection_), nullptr));
    return r && r->owner != XCB_WINDOW_NONE;
}

}  // namespace bench
