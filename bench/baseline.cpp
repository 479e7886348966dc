// lineko-bench-baseline PORT: the floor Lineko is measured against. A bare
// widgets window of the main window's size and a serial port read as its bytes
// come (readyRead), built from the same Qt libraries, and nothing else. It goes
// and comes back the way Lineko's window does between the tray and a ring: once
// iconified it is withdrawn, its window system window made anew; any byte maps
// it again on the current workspace with a user time of 0 (shown without the
// keyboard) and asks to keep it above the others. Each step the cheapest way
// plain xcb allows: the one question (the current workspace) is the one round
// trip.

#include <QtGui/qguiapplication_platform.h>
#include <signal.h>
#include <stdio.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <QApplication>
#include <QSerialPort>
#include <QSocketNotifier>
#include <QWidget>
#include <QWindow>
#include <QWindowStateChangeEvent>
#include <cstdlib>
#include <cstring>

#include "ui/dialogunits.h"

namespace {

int signalPipe[2] = {-1, -1};

void onSignal(int) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(signalPipe[1], &byte, 1);
}

xcb_atom_t intern(xcb_connection_t* c, const char* name) {
    xcb_intern_atom_reply_t* reply =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name), nullptr);
    const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return atom;
}

// The window's way back, as Lineko's on a ring.
class Return {
public:
    explicit Return(xcb_connection_t* c)
        : c_(c),
          root_(xcb_setup_roots_iterator(xcb_get_setup(c)).data->root),
          state_(intern(c, "_NET_WM_STATE")),
          above_(intern(c, "_NET_WM_STATE_ABOVE")),
          currentDesktop_(intern(c, "_NET_CURRENT_DESKTOP")),
          wmDesktop_(intern(c, "_NET_WM_DESKTOP")) {}

    // Withdrawn, and its window system window made anew, unmapped and normal.
    static void withdraw(QWidget& w) {
        w.hide();
        if (QWindow* native = w.windowHandle()) {
            native->destroy();
            native->setWindowStates(Qt::WindowNoState);
            native->create();
        }
    }

    void bringBack(QWidget& w) {
        // Qt maps a window with this wish with a user time of 0.
        w.setAttribute(Qt::WA_ShowWithoutActivating, true);
        if (QWindow* native = w.windowHandle())
            native->setProperty("_q_showWithoutActivating", true);
        const auto window = xcb_window_t(w.winId());
        xcb_get_property_reply_t* reply = xcb_get_property_reply(
            c_, xcb_get_property(c_, 0, root_, currentDesktop_, XCB_ATOM_CARDINAL, 0, 1), nullptr);
        if (reply && reply->format == 32 && xcb_get_property_value_length(reply) >= 4)
            xcb_change_property(c_, XCB_PROP_MODE_REPLACE, window, wmDesktop_, XCB_ATOM_CARDINAL,
                                32, 1, xcb_get_property_value(reply));
        std::free(reply);
        w.setWindowState(w.windowState() & ~Qt::WindowMinimized);
        w.showNormal();
        xcb_client_message_event_t event{};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = window;
        event.type = state_;
        event.data.data32[0] = 1;  // add
        event.data.data32[1] = above_;
        event.data.data32[3] = 1;  // from an application
        xcb_send_event(c_, 0, root_,
                       XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                       reinterpret_cast<const char*>(&event));
        xcb_flush(c_);
    }

private:
    xcb_connection_t* c_;
    xcb_window_t root_;
    xcb_atom_t state_, above_, currentDesktop_, wmDesktop_;
};

// Withdraws the window once the window manager has iconified it.
class ToTray : public QObject {
public:
    explicit ToTray(QWidget& w) : w_(w) { w_.installEventFilter(this); }
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == &w_ && event->type() == QEvent::WindowStateChange && w_.isMinimized() &&
            !(static_cast<QWindowStateChangeEvent*>(event)->oldState() & Qt::WindowMinimized))
            // After the change has been delivered, as Lineko does it.
            QMetaObject::invokeMethod(
                this, [this] { Return::withdraw(w_); }, Qt::QueuedConnection);
        return false;
    }

private:
    QWidget& w_;
};

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc != 2) {
        fprintf(stderr, "usage: lineko-bench-baseline PORT\n");
        return 2;
    }

    QSerialPort port(QString::fromLocal8Bit(argv[1]));
    if (!port.open(QIODevice::ReadWrite) || !port.setBaudRate(9600) ||
        !port.setDataBits(QSerialPort::Data8) || !port.setParity(QSerialPort::NoParity) ||
        !port.setStopBits(QSerialPort::OneStop)) {
        fprintf(stderr, "lineko-bench-baseline: %s: %s\n", argv[1], qPrintable(port.errorString()));
        return 1;
    }

    // A termination request closes the port, so that its lock file goes too.
    if (::pipe(signalPipe) != 0) return 1;
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    for (const int sig : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(sig, &action, nullptr);
    QSocketNotifier signalNotifier(signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&signalNotifier, &QSocketNotifier::activated, &app, &QApplication::quit);

    QWidget window;
    window.setWindowTitle(QStringLiteral("lineko-bench-baseline"));
    window.setFixedSize(lineko::DialogUnits(window.font()).size(250, 100));

    const auto* x11 = app.nativeInterface<QNativeInterface::QX11Application>();
    if (x11 == nullptr) {
        fprintf(stderr, "lineko-bench-baseline: needs X11\n");
        return 1;
    }
    Return back(x11->connection());
    ToTray toTray(window);
    QObject::connect(&port, &QSerialPort::readyRead, &window, [&port, &window, &back] {
        if (port.readAll().isEmpty() || window.isVisible()) return;
        back.bringBack(window);
    });

    window.show();
    const int code = app.exec();
    port.close();
    return code;
}
