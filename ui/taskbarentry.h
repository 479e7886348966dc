#pragma once

#include <QWidget>

namespace lineko {

// The window's entry on the task bar and the pager, as the window manager keeps
// it (the EWMH skip states, on X11). An iconified window that is kept off both
// is out of the user's way like a hidden one, yet stays managed: bringing it
// back is a plain deiconify, not a new window for the window manager to take on.

// Whether this desktop can keep an iconified window off the task bar: an X11
// window manager that iconifies windows and honours the skip states. False on
// other platforms and without a window manager.
bool canKeepIconicOffTaskBar();

// Takes the window's entries away (`off`) or puts them back.
void setOffTaskBar(QWidget* window, bool off);

}  // namespace lineko
