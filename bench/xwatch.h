#pragma once

#include <xcb/xcb.h>

#include <cstdint>
#include <map>
#include <set>
#include <string>

namespace bench {

// Microseconds on CLOCK_MONOTONIC, the clock LINEKO_TRACE stamps its lines with.
int64_t nowUs();

// A program's top-level window as the X server sees it, found by the process id
// and the title the program gives it.
struct WatchedWindow {
    int pid = 0;
    std::string title;
    xcb_window_t id = 0;  // 0 until found
    bool viewable = false;
    int64_t shownAt = 0;   // when it last became viewable
    int64_t hiddenAt = 0;  // when it last stopped being viewable
    xcb_window_t parent = 0;
    int replaced = 0;  // how often the program destroyed it and made another
};

// Watches the display from outside the programs: a window counts as shown from
// the moment the server makes it viewable (it and every ancestor mapped), taken
// when the map event reaches us, not when a program asks for it.
class XWatch {
public:
    XWatch() = default;
    ~XWatch();
    XWatch(const XWatch&) = delete;
    XWatch& operator=(const XWatch&) = delete;

    bool connect(std::string* error);
    int fd() const;
    xcb_window_t root() const { return root_; }

    // Handles every event that has arrived.
    void dispatch();

    // Starts looking for the window of process `pid` titled `title`.
    WatchedWindow& watch(int pid, const std::string& title);
    void forget(int pid);

    // Asks the window manager to iconify the window, as its minimise button does.
    void iconify(const WatchedWindow& window);

    bool windowManagerRunning();
    bool trayHostRunning();

private:
    xcb_atom_t atom(const char* name);
    void candidate(xcb_window_t window);
    void identify(xcb_window_t window);
    void recheck(int64_t stamp);

    bool looking() const;

    xcb_connection_t* c_ = nullptr;
    int screenNumber_ = 0;
    xcb_window_t root_ = 0;
    xcb_atom_t netWmPid_ = 0, netWmName_ = 0, utf8String_ = 0, wmChangeState_ = 0,
               supportingWmCheck_ = 0, traySelection_ = 0;
    std::map<int, WatchedWindow> watched_;
    std::set<xcb_window_t> candidates_;
};

}  // namespace bench
