#pragma once

// The rules of the window's return from the tray, pure: every input carries its
// own time and the windows' ids, nothing here reads a clock or a display.

#include <QtGlobal>

namespace lineko {

// What brings the window back. A ring comes unasked, while the user is busy
// with another program: it shows the window without taking the keyboard. The
// others are the user's own gestures on the icon or its menu.
enum class RestoreCause {
    Ring,
    IconClick,     // the click or double click on the icon that restores
    Menu,          // the icon menu's "&Restore"
    Notification,  // the desktop notification's action
    HostGone,      // the tray's host went away: the window would be out of reach
};

// Whether the user asked for the window (it then becomes the active window).
constexpr bool restoreIsUsers(RestoreCause cause) {
    return cause == RestoreCause::IconClick || cause == RestoreCause::Menu ||
           cause == RestoreCause::Notification;
}

// How long after a restore begins the tray icon must still be there. After a
// click on the icon, the rest of a double click would otherwise land on
// whatever the panel puts in the icon's place: the icon stays until the
// system's double-click interval has passed. Nothing else holds it.
constexpr qint64 iconHoldMs(RestoreCause cause, int doubleClickIntervalMs) {
    return cause == RestoreCause::IconClick && doubleClickIntervalMs > 0 ? doubleClickIntervalMs
                                                                         : 0;
}

// The icon leaves only once the window is on screen, so that a desk that
// refuses to show the window leaves the user the icon to reach it by; and not
// before `holdUntilMs`.
constexpr bool iconMayLeave(bool windowOnScreen, qint64 nowMs, qint64 holdUntilMs) {
    return windowOnScreen && nowMs >= holdUntilMs;
}

// The window kept above the others after a ring drops back to an ordinary
// window once the user activates another program's window: the active window
// has changed from `before` to `now`, and `now` is not one of the program's own
// (`nowIsOurs`). No active window at all (0) is the window manager between two
// windows, not the user; `before` is the last window that was named.
constexpr bool userActivatedAnother(quint32 before, quint32 now, bool nowIsOurs) {
    return now != 0 && now != before && !nowIsOurs;
}

}  // namespace lineko
