#pragma once

// Each incoming call in the desktop's own notification list, over the
// freedesktop.org notification service on the session bus. One notification per
// call, updated in place when the caller's report comes. Every bus call is
// asynchronous, so a slow or hung notification server never holds up the line;
// without a server nothing happens.

#include <QDBusConnection>
#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>

#include "history/calltracker.h"

class QDBusPendingCallWatcher;

namespace lineko::history {

// What the notification shows for a call.
struct NotificationText {
    QString summary;
    QString body;
};
NotificationText notificationText(const CallerData& caller, bool markup);

class DesktopNotifier : public QObject {
    Q_OBJECT
public:
    static inline const QString kService = QStringLiteral("org.freedesktop.Notifications");
    static inline const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
    static inline const QString kAppName = QStringLiteral("Lineko");
    static inline const QString kIcon = QStringLiteral("lineko");
    static inline const QString kCallBackAction = QStringLiteral("devolver");

    explicit DesktopNotifier(const QDBusConnection& bus = QDBusConnection::sessionBus(),
                             QObject* parent = nullptr);

    // The server's capabilities have been asked for and have come back.
    bool knowsCapabilities() const { return capabilitiesKnown_; }

public slots:
    // Shows `call`, or updates the notification shown for it.
    void notify(const lineko::history::Call& call);

signals:
    // The user chose "Devolver Llamada" on the notification of a call with `number`.
    void callBackRequested(const QString& number);

private slots:
    void onActionInvoked(uint id, const QString& key);
    void onNotificationClosed(uint id, uint reason);

private:
    struct Shown {
        uint id = 0;  // the server's id, once it has answered
        bool waiting = false;
        bool hasQueued = false;  // the newest state waits, to be sent once the id is back
        Call queued;
    };
    void send(int serial, const Call& call);
    void askCapabilities();

    QDBusConnection bus_;
    bool capabilitiesKnown_ = false;
    bool actions_ = false;
    bool markup_ = false;
    QHash<int, Shown> shown_;       // by call serial
    QHash<uint, QString> numbers_;  // by notification id, for "Devolver Llamada"
    QList<int> order_;              // serials, oldest first, to forget old calls
};

}  // namespace lineko::history
