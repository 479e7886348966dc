#pragma once

#include <xcb/xcb.h>

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>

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

    // Starts looking for the window of process `pid` titled `title`; a process
    // may have several windows watched, one for each title.
    WatchedWindow& watch(int pid, const std::string& title);
    // Stops watching every window of `pid`.
    void forget(int pid);

    // Asks the window manager to iconify the window, as its minimise button does.
    void iconify(const WatchedWindow& window);
    // Asks the window to close, as the window manager's close button does.
    void close(const WatchedWindow& window);

    // A key pressed and released through XTEST, as the keyboard gives it, with
    // `modifierKeysym` held (0: none); false without XTEST or the key.
    bool key(uint32_t keysym, uint32_t modifierKeysym = 0);
    // Asks the window manager to activate the window: it gets the keyboard.
    void activate(const WatchedWindow& window);
    // Sends the window's program a _NET_WM_PING carrying `serial`: its event
    // loop answers as soon as it is free, so the answer's delay is how long the
    // loop was held up. Answers are collected by dispatch().
    void ping(const WatchedWindow& window, uint32_t serial);
    // When the answer to each ping came, by serial, since the last call.
    std::map<uint32_t, int64_t> takePongs();

    bool windowManagerRunning();
    bool trayHostRunning();

private:
    xcb_atom_t atom(const char* name);
    void candidate(xcb_window_t window);
    void identify(xcb_window_t window);
    void recheck(int64_t stamp);

    bool looking() const;
    bool hasTestInput();
    uint8_t keycode(uint32_t keysym);
    void fakeInput(uint8_t type, uint8_t detail, int x, int y);

    xcb_connection_t* c_ = nullptr;
    int screenNumber_ = 0;
    xcb_window_t root_ = 0;
    xcb_atom_t netWmPid_ = 0, netWmName_ = 0, utf8String_ = 0, wmChangeState_ = 0,
               supportingWmCheck_ = 0, traySelection_ = 0, wmProtocols_ = 0, wmDeleteWindow_ = 0,
               netActiveWindow_ = 0, netWmPing_ = 0;
    int xtestOpcode_ = -1;  // -1 not asked yet, 0 absent
    // By process id and title.
    std::map<std::pair<int, std::string>, WatchedWindow> watched_;
    std::set<xcb_window_t> candidates_;
    std::map<uint32_t, int64_t> pongs_;
};

}  // namespace bench
