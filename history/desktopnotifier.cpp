#include "history/desktopnotifier.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QVariantMap>

#include "modem/callbacknumber.h"

namespace lineko::history {

namespace {

constexpr int kKeptCalls = 20;

QDBusMessage method(const QString& name) {
    return QDBusMessage::createMethodCall(DesktopNotifier::kService, DesktopNotifier::kPath,
                                          DesktopNotifier::kService, name);
}

}  // namespace

NotificationText notificationText(const CallerData& caller, bool markup) {
    QString body = numberOrReason(caller);
    if (!caller.name.isEmpty()) body += QLatin1Char('\n') + caller.name;
    if (markup) body = body.toHtmlEscaped();
    return {QStringLiteral("Llamada Entrante"), body};
}

DesktopNotifier::DesktopNotifier(const QDBusConnection& bus, QObject* parent)
    : QObject(parent), bus_(bus) {
    if (!bus_.isConnected()) return;
    bus_.connect(kService, kPath, kService, QStringLiteral("ActionInvoked"), this,
                 SLOT(onActionInvoked(uint, QString)));
    bus_.connect(kService, kPath, kService, QStringLiteral("NotificationClosed"), this,
                 SLOT(onNotificationClosed(uint, uint)));
    askCapabilities();
}

void DesktopNotifier::askCapabilities() {
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(method("GetCapabilities")), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        const QDBusPendingReply<QStringList> reply = *w;
        if (reply.isError()) return;
        const QStringList caps = reply.value();
        actions_ = caps.contains(QLatin1String("actions"));
        markup_ = caps.contains(QLatin1String("body-markup"));
        capabilitiesKnown_ = true;
    });
}

void DesktopNotifier::notify(const Call& call) {
    if (!bus_.isConnected()) return;
    auto it = shown_.find(call.serial);
    if (it == shown_.end()) {
        it = shown_.insert(call.serial, Shown());
        order_.append(call.serial);
        while (order_.size() > kKeptCalls) {
            const Shown old = shown_.take(order_.takeFirst());
            numbers_.remove(old.id);
        }
    } else if (it->waiting) {
        // Notify has not answered yet: send the newest state once its id is back.
        it->queued = call;
        it->hasQueued = true;
        return;
    }
    send(call.serial, call);
}

void DesktopNotifier::send(int serial, const Call& call) {
    Shown& shown = shown_[serial];
    const NotificationText text = notificationText(call.caller, markup_);
    QStringList actions;
    // Only a number made of dial digits can be called back.
    if (actions_ && callBackNumber(call.caller.number)) {
        // No "default" action: a click that only dismisses the notice must not dial.
        actions << kCallBackAction << QStringLiteral("Devolver Llamada");
    }
    QVariantMap hints;
    hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("lineko"));
    QDBusMessage msg = method(QStringLiteral("Notify"));
    msg << kAppName << shown.id << kIcon << text.summary << text.body << actions << hints
        << qint32(-1);
    shown.waiting = true;
    shown.hasQueued = false;
    if (shown.id) numbers_.insert(shown.id, call.caller.number);
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(msg), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, serial, number = call.caller.number](QDBusPendingCallWatcher* w) {
                w->deleteLater();
                auto it = shown_.find(serial);
                if (it == shown_.end()) return;  // forgotten meanwhile
                it->waiting = false;
                const QDBusPendingReply<uint> reply = *w;
                if (!reply.isError()) {
                    it->id = reply.value();
                    numbers_.insert(it->id, number);
                }
                if (it->hasQueued) {
                    const Call next = it->queued;
                    send(serial, next);
                }
            });
}

void DesktopNotifier::onActionInvoked(uint id, const QString& key) {
    if (key != kCallBackAction) return;
    const auto it = numbers_.constFind(id);
    if (it == numbers_.constEnd() || it->isEmpty()) return;
    emit callBackRequested(*it);
}

void DesktopNotifier::onNotificationClosed(uint id, uint) {
    // A closed notification is not updated again: the next change shows a new one.
    for (auto it = shown_.begin(); it != shown_.end(); ++it) {
        if (it->id == id && !it->waiting) it->id = 0;
    }
}

}  // namespace lineko::history
