#pragma once

// A StatusNotifierItem tray host as the program meets it on the session bus: the
// watcher's name and object, with the one property Qt reads through
// introspection. Needs a session bus of the test's own (dbus-run-session).

#include <QDBusConnection>
#include <QDBusServiceWatcher>
#include <QObject>
#include <QString>
#include <QTest>

#include "ui/traykind.h"

namespace lineko::testing {

class FakeStatusNotifierWatcher : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ hostRegistered)
public:
    explicit FakeStatusNotifierWatcher(bool hostRegistered = true)
        : hostRegistered_(hostRegistered) {}
    bool hostRegistered() const { return hostRegistered_; }

private:
    bool hostRegistered_;
};

// Same for a watcher whose introspection lists no such property.
class PropertylessWatcher : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
};

// Puts a watcher's object and name on the session bus; both go at the end, or
// at leave(), as when the panel that owns them ends.
class WatcherOnTheBus {
public:
    WatcherOnTheBus(QObject* object, bool ownName) : bus_(QDBusConnection::sessionBus()) {
        if (object)
            bus_.registerObject(QString::fromLatin1(kStatusNotifierWatcherPath), object,
                                QDBusConnection::ExportAllProperties);
        if (ownName)
            ownsName_ = bus_.registerService(QString::fromLatin1(kStatusNotifierWatcherService));
    }
    ~WatcherOnTheBus() { leave(); }
    WatcherOnTheBus(const WatcherOnTheBus&) = delete;
    WatcherOnTheBus& operator=(const WatcherOnTheBus&) = delete;

    // Returns once the bus has told this process that the name went, so that
    // the news cannot reach a watch begun after it.
    void leave() {
        const QString service = QString::fromLatin1(kStatusNotifierWatcherService);
        if (ownsName_) {
            QDBusServiceWatcher news(service, bus_, QDBusServiceWatcher::WatchForUnregistration);
            bool told = false;
            QObject::connect(&news, &QDBusServiceWatcher::serviceUnregistered,
                             [&told] { told = true; });
            bus_.unregisterService(service);
            ownsName_ = false;
            (void)QTest::qWaitFor([&told] { return told; }, 5000);
        }
        bus_.unregisterObject(QString::fromLatin1(kStatusNotifierWatcherPath));
    }

private:
    QDBusConnection bus_;
    bool ownsName_ = false;
};

}  // namespace lineko::testing
