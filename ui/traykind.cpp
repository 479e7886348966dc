/*
 * Finds out which kind of system tray the desktop offers and watches for its host to go away.
 * Detection asks D-Bus and falls back to XEmbed; the watcher then follows either the D-Bus service
 * or, over XCB, the window that owns the tray selection. Both ways end in reportGone, which emits
 * hostGone at most once. Each sets up its watch first and then checks that the host is still
 * there, so that one leaving in between is not missed.
 */
#include "ui/traykind.h"

#include <QAbstractNativeEventFilter>
#include <QByteArray>
#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <QDBusInterface>
#include <QDBusServiceWatcher>
#include <QGuiApplication>
#include <QVariant>
#include <functional>

#if defined(LINEKO_HAVE_XCB)
#include <QtGui/qguiapplication_platform.h>
#include <xcb/xcb.h>

#include <cstdlib>
#endif

namespace lineko {

// StatusNotifier needs both the watcher service and a host registered with it, since a watcher
// without a host shows no icons. A property that cannot be read converts to false and so gives
// XEmbed too.
TrayKind detectTrayKind(const QDBusConnection& bus) {
    if (!bus.isConnected() || !bus.interface()) return TrayKind::XEmbed;
    const QString service = QString::fromLatin1(kStatusNotifierWatcherService);
    if (!bus.interface()->isServiceRegistered(service).value()) return TrayKind::XEmbed;
    QDBusInterface watcher(service, QString::fromLatin1(kStatusNotifierWatcherPath), service, bus);
    if (!watcher.isValid()) return TrayKind::XEmbed;
    return watcher.property("IsStatusNotifierHostRegistered").toBool() ? TrayKind::StatusNotifier
                                                                       : TrayKind::XEmbed;
}

namespace {

#if defined(LINEKO_HAVE_XCB)
// Hears, among the X events Qt dispatches, the destruction of one window.
class WindowDestroyedFilter : public QAbstractNativeEventFilter {
public:
    WindowDestroyedFilter(xcb_window_t window, std::function<void()> onDestroyed)
        : window_(window), onDestroyed_(std::move(onDestroyed)) {}

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) override {
        if (eventType != "xcb_generic_event_t") return false;
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        // The top bit of response_type marks an event sent by another client and is masked off:
        // 0x91 becomes 0x11, which is 17, XCB_DESTROY_NOTIFY.
        if ((event->response_type & 0x7f) == XCB_DESTROY_NOTIFY &&
            reinterpret_cast<const xcb_destroy_notify_event_t*>(event)->window == window_)
            onDestroyed_();
        return false;  // Qt goes on with the event as usual
    }

private:
    xcb_window_t window_;
    std::function<void()> onDestroyed_;
};

// A failed request and a selection without an owner both give XCB_WINDOW_NONE. XCB allocates the
// reply with malloc, so the caller frees it; freeing null does nothing.
xcb_window_t trayOwner(xcb_connection_t* connection, xcb_atom_t selection) {
    xcb_get_selection_owner_reply_t* reply = xcb_get_selection_owner_reply(
        connection, xcb_get_selection_owner(connection, selection), nullptr);
    const xcb_window_t owner = reply ? reply->owner : xcb_window_t(XCB_WINDOW_NONE);
    std::free(reply);
    return owner;
}
#endif

}  // namespace

TrayHostWatcher::TrayHostWatcher(TrayKind kind, const QDBusConnection& bus, QObject* parent)
    : QObject(parent) {
    if (kind == TrayKind::StatusNotifier)
        watchStatusNotifierHost(bus);
    else
        watchXEmbedHost();
}

TrayHostWatcher::~TrayHostWatcher() {
    // The filter is no QObject and has no parent to delete it, unlike serviceWatcher_. The
    // application may already be gone, and then there is nothing to remove it from.
    if (xFilter_) {
        if (QCoreApplication* app = QCoreApplication::instance())
            app->removeNativeEventFilter(xFilter_);
        delete xFilter_;
    }
}

void TrayHostWatcher::watchStatusNotifierHost(const QDBusConnection& bus) {
    const QString service = QString::fromLatin1(kStatusNotifierWatcherService);
    if (!bus.isConnected() || !bus.interface() ||
        !bus.interface()->isServiceRegistered(service).value())
        return;
    serviceWatcher_ =
        new QDBusServiceWatcher(service, bus, QDBusServiceWatcher::WatchForUnregistration, this);
    connect(serviceWatcher_, &QDBusServiceWatcher::serviceUnregistered, this,
            &TrayHostWatcher::reportGone);
    // Stays false on the early return above: with no service to watch, hostGone is never emitted.
    watching_ = true;
    // Gone between the question and the watch: nothing would say so later.
    if (!bus.interface()->isServiceRegistered(service).value())
        QMetaObject::invokeMethod(this, &TrayHostWatcher::reportGone, Qt::QueuedConnection);
}

void TrayHostWatcher::watchXEmbedHost() {
#if defined(LINEKO_HAVE_XCB)
    auto* gui = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    auto* x11 = gui ? gui->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
    if (!connection) return;

    // The tray of the first screen, the one Qt embeds its icons in.
    static const char name[] = "_NET_SYSTEM_TRAY_S0";
    // The length leaves out the closing zero: sizeof name is 20, and 19 characters are sent. The 0
    // before it has the server create the atom if it does not exist yet.
    xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, sizeof name - 1, name), nullptr);
    if (!atom) return;
    const xcb_atom_t selection = atom->atom;
    std::free(atom);
    const xcb_window_t owner = trayOwner(connection, selection);
    if (owner == XCB_WINDOW_NONE) return;

    // Each client has its own event mask on a window: asking for the owner's
    // structure events takes nothing from the tray host.
    const uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    // The checked request waits for the server's answer, so an owner destroyed meanwhile shows up
    // here as an error.
    xcb_generic_error_t* error = xcb_request_check(
        connection,
        xcb_change_window_attributes_checked(connection, owner, XCB_CW_EVENT_MASK, &mask));
    watching_ = true;
    // The owner is asked for again only after the event mask is set: a host that left before shows
    // up here, and one that leaves later sends its event. The report is queued so that hostGone
    // comes after the constructor has returned and its user could connect to it.
    if (error || trayOwner(connection, selection) != owner) {
        // The host went while the watch was being set up.
        std::free(error);
        QMetaObject::invokeMethod(this, &TrayHostWatcher::reportGone, Qt::QueuedConnection);
        return;
    }
    xFilter_ = new WindowDestroyedFilter(owner, [this] {
        // Out of Qt's X event dispatch before anyone acts on it.
        QMetaObject::invokeMethod(this, &TrayHostWatcher::reportGone, Qt::QueuedConnection);
    });
    gui->installNativeEventFilter(xFilter_);
#endif
}

void TrayHostWatcher::reportGone() {
    // The check after the watch is set up and the watch itself can both report the same departure;
    // only the first counts.
    if (gone_) return;
    gone_ = true;
    emit hostGone();
}

}  // namespace lineko
