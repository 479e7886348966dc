#pragma once

#include <QObject>
#include <QWidget>

class QAbstractNativeEventFilter;

namespace lineko {

// The window's return on a ring, which must not take the keyboard from the
// program the user is typing into, nor come back on a workspace out of sight.
// Before the window is shown: it is moved to the workspace the user is looking
// at (_NET_WM_DESKTOP := _NET_CURRENT_DESKTOP). Its user time of 0, the EWMH's way
// of saying that it is not to be given the focus when mapped, Qt writes as it
// maps a window whose "_q_showWithoutActivating" property is set.
void prepareShowWithoutFocus(QWidget* window);

// Keeps the window above the ordinary ones (_NET_WM_STATE_ABOVE), or lets it back
// among them. Unlike a raise or an activation, every window manager honours the
// state without weighing it against the user's last input. Asked of a window not
// yet shown, it is the state the window is mapped with.
void setKeptAbove(QWidget* window, bool above);

// The user's own gesture on the tray asks for the window: the activation is
// asked as a pager or task bar asks it (the EWMH source indication 2), which the
// window managers carry out whatever the time of the program's last input; a
// click on a StatusNotifierItem reaches the program over the bus, with no X
// event of its own. False where there is no X window manager to ask.
bool activateForUser(QWidget* window);

// The window the window manager names active (_NET_ACTIVE_WINDOW); 0 for none or
// off X11.
quint32 activeWindow();

// Tells when the window manager names another window active, without a timer.
class ActiveWindowWatch : public QObject {
    Q_OBJECT
public:
    explicit ActiveWindowWatch(QObject* parent = nullptr);
    ~ActiveWindowWatch() override;

signals:
    void activeWindowChanged(quint32 window);

private:
    QAbstractNativeEventFilter* filter_ = nullptr;
};

}  // namespace lineko
