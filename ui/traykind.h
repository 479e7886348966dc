#pragma once

#include <QDBusConnection>
#include <QObject>

class QAbstractNativeEventFilter;
class QDBusServiceWatcher;

namespace lineko {

// How the desktop shows tray icons. Qt does not say which it uses.
enum class TrayKind {
    StatusNotifier,  // an item on the session bus, shown by a host such as a panel
    XEmbed,          // a window embedded in the X tray that owns _NET_SYSTEM_TRAY_S0
};

inline constexpr char kStatusNotifierWatcherService[] = "org.kde.StatusNotifierWatcher";
inline constexpr char kStatusNotifierWatcherPath[] = "/StatusNotifierWatcher";

// Decides as Qt does when it makes its first tray icon: a StatusNotifierItem
// tray when the watcher owns its name on the bus and its
// IsStatusNotifierHostRegistered reads true (through introspection, as Qt reads
// it); otherwise XEmbed. Qt keeps its choice for the whole run, so this is to be
// asked once, at that same moment.
TrayKind detectTrayKind(const QDBusConnection& bus = QDBusConnection::sessionBus());

// Says once when the tray host of the given kind goes away (the panel crashed or
// was restarted), without a timer: the watcher's name leaving the bus, or the
// window that owns the X tray selection being destroyed.
class TrayHostWatcher : public QObject {
    Q_OBJECT
public:
    explicit TrayHostWatcher(TrayKind kind,
                             const QDBusConnection& bus = QDBusConnection::sessionBus(),
                             QObject* parent = nullptr);
    ~TrayHostWatcher() override;

    // A host was there when the watch began; without one, hostGone never comes.
    bool watching() const { return watching_; }

signals:
    void hostGone();

private:
    void watchStatusNotifierHost(const QDBusConnection& bus);
    void watchXEmbedHost();
    void reportGone();

    bool watching_ = false;
    bool gone_ = false;
    QDBusServiceWatcher* serviceWatcher_ = nullptr;
    QAbstractNativeEventFilter* xFilter_ = nullptr;
};

}  // namespace lineko
