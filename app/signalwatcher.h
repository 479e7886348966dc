#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QStringList>

class QSocketNotifier;
class QDBusServiceWatcher;

namespace lineko {

// Turns SIGTERM, SIGHUP and SIGINT into a Qt signal on the main thread, so the
// program closes down through its usual steps instead of dying mid-run.
class SignalWatcher : public QObject {
    Q_OBJECT
public:
    explicit SignalWatcher(QObject* parent = nullptr);
    ~SignalWatcher() override;

signals:
    void terminationRequested(int signal);

private:
    QSocketNotifier* notifier_ = nullptr;
};

// Tells when the desktop session ends by the ways a desk tells its programs on
// the bus, before its display goes: its session manager leaving the session
// bus (LXQt's asks nothing of its programs at logout, it just ends), or logind
// announcing the machine's shutdown. Desks that speak X11 session management
// (KDE Plasma, XFCE, GNOME) reach the program through Qt's session manager too.
class SessionEndWatcher : public QObject {
    Q_OBJECT
public:
    // The session managers' names, of the desks that have one on the session bus.
    static QStringList sessionManagerNames();

    explicit SessionEndWatcher(const QDBusConnection& session = QDBusConnection::sessionBus(),
                               const QDBusConnection& system = QDBusConnection::systemBus(),
                               QObject* parent = nullptr);

    // The session managers that were on the bus at start, and so are watched.
    const QStringList& watched() const { return watched_; }

signals:
    void sessionEnding();

private slots:
    void onPrepareForShutdown(bool starting);

private:
    void end();

    QStringList watched_;
    QDBusServiceWatcher* managers_ = nullptr;
    bool ended_ = false;
};

}  // namespace lineko
