#pragma once

#include <QByteArray>

namespace lineko {

// What the session's environment says, read before Qt picks its platform. A null
// value is a variable that is not set.
struct DisplayEnvironment {
    QByteArray qpaPlatform;  // QT_QPA_PLATFORM: the user's own choice of platform
    QByteArray waylandDisplay;
    QByteArray display;      // DISPLAY: the X server
    QByteArray sessionType;  // XDG_SESSION_TYPE
};

// How the program goes on to the screen.
struct DisplayPlan {
    // Set QT_QPA_PLATFORM to xcb: on a Wayland session, through XWayland, where
    // the window can come to the front by itself on a ring.
    bool useXcb = false;
    // The platform is X: its display is opened once first, so that a missing
    // one is told in one line instead of Qt's abort.
    bool checkX = false;
};

// Pure: the user's QT_QPA_PLATFORM is kept; otherwise a Wayland session that
// also offers X (DISPLAY set) runs on xcb.
DisplayPlan planDisplay(const DisplayEnvironment& environment);

// The line told on standard error when the X display does not open.
QByteArray cannotOpenDisplayLine(const QByteArray& display);

// Before QApplication: reads the environment, sets QT_QPA_PLATFORM to xcb where
// planned and opens the X display once where it will be used. False, after one
// line on standard error, when it cannot be opened: the program then ends with a
// non-zero code.
bool prepareDisplay();

}  // namespace lineko
