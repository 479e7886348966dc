#include "history/desktopnotifier.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QVariantMap>
#include <utility>

#include "history/keptcaller.h"
#include "modem/callbacknumber.h"

namespace lineko::history {

namespace {

constexpr int kKeptCalls = 20;

QDBusMessage method(const QString& name) {
    return QDBusMessage::createMethodCall(DesktopNotifier::kService, DesktopNotifier::kPath,
                                          DesktopNotifier::kService, name);
}

}  // namespace

QString escapeMarkup(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        if (c == QLatin1Char('&'))
            out += QLatin1String("&amp;");
        else if (c == QLatin1Char('<'))
            out += QLatin1String("&lt;");
        else if (c == QLatin1Char('>'))
            out += QLatin1String("&gt;");
        else
            out += c;
    }
    return out;
}

NotificationText notificationText(const CallerData& caller, bool markup, const QString& bookName) {
    QString body = numberOrReason(caller);
    const QString name = shownName(caller, {bookName, false});
    if (!name.isEmpty()) body += QLatin1Char('\n') + name;
    if (markup) body = escapeMarkup(body);
    return {QStringLiteral("Llamada Entrante"), body};
}

NotificationForm notificationForm(const Call& call, bool ringing, const ServerCapabilities& caps,
                                  bool callBack) {
    NotificationForm form;
    if (call.marks.blocked) {
        // Nothing to act on and nothing to hear: the caller is gone.
        QString body = numberOrReason(call.caller);
        form.text = {QStringLiteral("Llamada Bloqueada"), caps.markup ? escapeMarkup(body) : body};
        form.urgency = 0;
        form.quiet = true;
        return form;
    }
    form.text = notificationText(call.caller, caps.markup, call.marks.bookName);
    if (caps.actions) {
        // The click on the notification brings the window back; it never dials.
        form.actions << DesktopNotifier::kDefaultAction << QStringLiteral("Restaurar");
        // Only a number made of dial digits can be called back.
        if (callBack && callBackNumber(call.caller.number.text))
            form.actions << DesktopNotifier::kCallBackAction << QStringLiteral("Devolver Llamada");
    }
    // A ringing call stays on the screen until the user acts on it; an ended one
    // goes on to the desktop's list as any other notification does.
    form.urgency = ringing ? 2 : 1;
    form.expireTimeout = ringing ? 0 : -1;
    return form;
}

DesktopNotifier::DesktopNotifier(const QDBusConnection& bus, QObject* parent)
    : QObject(parent), bus_(bus) {
    reportSettle_.setSingleShot(true);
    reportSettle_.setInterval(kReportSettleMs);
    connect(&reportSettle_, &QTimer::timeout, this, [this] {
        const auto it = shown_.find(std::exchange(settling_, 0));
        if (it != shown_.end()) makeDue(*it);
    });
    capsWait_.setSingleShot(true);
    capsWait_.setInterval(kCapabilitiesWaitMs);
    connect(&capsWait_, &QTimer::timeout, this, [this] {
        if (capsState_ == CapsState::Asking) assuming_ = true;
        sendDue();
    });
    if (!bus_.isConnected()) return;
    bus_.connect(kService, kPath, kService, QStringLiteral("ActionInvoked"), this,
                 SLOT(onActionInvoked(uint, QString)));
    bus_.connect(kService, kPath, kService, QStringLiteral("NotificationClosed"), this,
                 SLOT(onNotificationClosed(uint, uint)));
    // Servers come and go: started late, started on demand by the first call to
    // the name, restarted, replaced by another desktop's.
    serverWatcher_.setConnection(bus_);
    serverWatcher_.setWatchMode(QDBusServiceWatcher::WatchForOwnerChange);
    serverWatcher_.addWatchedService(kService);
    connect(&serverWatcher_, &QDBusServiceWatcher::serviceOwnerChanged, this,
            &DesktopNotifier::onOwnerChanged);
    askCapabilities();
}

void DesktopNotifier::askCapabilities() {
    if (capsState_ == CapsState::Asking) return;
    capsState_ = CapsState::Asking;
    const int generation = generation_;
    auto* watcher = new QDBusPendingCallWatcher(
        bus_.asyncCall(method(QStringLiteral("GetCapabilities")), kCapabilitiesTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, generation](QDBusPendingCallWatcher* w) {
                w->deleteLater();
                if (generation != generation_) return;  // a server that has gone since
                const QDBusPendingReply<QStringList> reply = *w;
                capabilitiesAnswered(!reply.isError(),
                                     reply.isError() ? QStringList() : reply.value());
            });
}

void DesktopNotifier::capabilitiesAnswered(bool ok, const QStringList& caps) {
    capsWait_.stop();
    assuming_ = false;
    if (!ok) {
        // No server that answers: what waits goes out as it would after the wait,
        // and the next call asks again.
        capsState_ = CapsState::Unknown;
        assuming_ = true;
        sendDue();
        assuming_ = false;
        return;
    }
    caps_.actions = caps.contains(QLatin1String("actions"));
    caps_.markup = caps.contains(QLatin1String("body-markup"));
    capsState_ = CapsState::Known;
    // What went out on the assumption is put right, "Devolver Llamada" included.
    for (Shown& shown : shown_) {
        if (!shown.guessed || (!shown.id && !shown.waiting)) continue;
        if (notificationForm(shown.call, shown.ringing, kAssumedCapabilities, callBackOffered_) !=
            notificationForm(shown.call, shown.ringing, caps_, callBackOffered_))
            shown.due = true;
    }
    sendDue();
}

void DesktopNotifier::onOwnerChanged(const QString&, const QString& oldOwner,
                                     const QString& newOwner) {
    if (!oldOwner.isEmpty()) {
        // The server has gone, and its notifications with it: its ids mean nothing
        // to the next one, which is asked anew. A call still ringing is shown again.
        ++generation_;
        capsState_ = CapsState::Unknown;
        assuming_ = false;
        numbers_.clear();
        for (Shown& shown : shown_) {
            // One still held for its report stays held.
            if (shown.ringing && shown.sent) shown.due = true;
            shown.id = 0;
            shown.guessed = false;
            shown.failed = false;
            shown.sent = false;
        }
    }
    if (newOwner.isEmpty()) return;
    // A server that has just come, perhaps started by our own call: its answer is
    // on its way if we asked already. A ringing call no server took is shown now.
    for (Shown& shown : shown_) {
        if (shown.ringing && shown.failed && !shown.waiting) {
            shown.failed = false;
            shown.sent = false;
            shown.due = true;
        }
    }
    if (capsState_ == CapsState::Unknown) askCapabilities();
    sendDue();
}

DesktopNotifier::Shown& DesktopNotifier::entry(const Call& call) {
    auto it = shown_.find(call.serial);
    if (it == shown_.end()) {
        it = shown_.insert(call.serial, Shown());
        order_.append(call.serial);
        while (order_.size() > kKeptCalls) {
            const Shown old = shown_.take(order_.takeFirst());
            numbers_.remove(old.id);
        }
        it = shown_.find(call.serial);
    }
    it->call = call;
    return *it;
}

void DesktopNotifier::makeDue(Shown& shown) {
    shown.due = true;
    sendDue();
}

void DesktopNotifier::callStarted(const Call& call) {
    Shown& shown = entry(call);
    shown.ringing = true;
    // A report that came ahead of the ring is all the first notification waits for.
    if (call.reported) makeDue(shown);
}

void DesktopNotifier::stopSettling(int serial) {
    if (settling_ != serial) return;
    settling_ = 0;
    reportSettle_.stop();
}

void DesktopNotifier::callReported(const Call& call) {
    Shown& shown = entry(call);
    if (shown.sent) {
        makeDue(shown);
        return;
    }
    // More of the report may be on its way: each line restarts the wait. Another
    // call that was waiting has been left behind by this one and goes out now.
    if (settling_ && settling_ != call.serial) {
        const auto other = shown_.find(std::exchange(settling_, 0));
        if (other != shown_.end()) makeDue(*other);
    }
    settling_ = call.serial;
    reportSettle_.start();
}

void DesktopNotifier::callRang(const Call& call) {
    stopSettling(call.serial);
    Shown& shown = entry(call);
    // The second ring without a report: the number is not coming.
    if (!shown.sent) makeDue(shown);
}

void DesktopNotifier::callMarked(const Call& call) {
    Shown& shown = entry(call);
    // One still settling goes out in its new form when it is due.
    if (shown.sent) makeDue(shown);
}

void DesktopNotifier::callEnded(const Call& call) {
    stopSettling(call.serial);
    Shown& shown = entry(call);
    shown.ringing = false;
    // Shown now if it never was (one ring, no report, or no server took it);
    // updated if still open. One the user has closed stays closed.
    if (!shown.sent || shown.failed || shown.id || shown.waiting) makeDue(shown);
}

void DesktopNotifier::sendDue() {
    if (!bus_.isConnected()) return;
    for (auto it = shown_.begin(); it != shown_.end(); ++it) {
        Shown& shown = *it;
        if (!shown.due || shown.waiting) continue;
        // The first Notify of a call waits for the capabilities, for a while;
        // later ones go out on what is known or assumed by then.
        if (capsState_ != CapsState::Known && !assuming_ && !shown.sent) {
            askCapabilities();
            if (!capsWait_.isActive()) capsWait_.start();
            continue;
        }
        send(it.key(), shown);
    }
}

void DesktopNotifier::send(int serial, Shown& shown) {
    const bool known = capsState_ == CapsState::Known;
    const NotificationForm form = notificationForm(
        shown.call, shown.ringing, known ? caps_ : kAssumedCapabilities, callBackOffered_);
    QVariantMap hints;
    hints.insert(QStringLiteral("desktop-entry"), QStringLiteral(LINEKO_APP_ID));
    hints.insert(QStringLiteral("urgency"), QVariant::fromValue(uchar(form.urgency)));
    if (form.quiet) hints.insert(QStringLiteral("suppress-sound"), true);
    QDBusMessage msg = method(QStringLiteral("Notify"));
    msg << kAppName << shown.id << kIcon << form.text.summary << form.text.body << form.actions
        << hints << form.expireTimeout;
    shown.due = false;
    shown.sent = true;
    shown.waiting = true;
    shown.guessed = !known;
    const QString number = shown.call.caller.number.text;
    if (shown.id) numbers_.insert(shown.id, number);
    const int generation = generation_;
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(msg), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, serial, number, generation](QDBusPendingCallWatcher* w) {
                w->deleteLater();
                auto it = shown_.find(serial);
                if (it == shown_.end()) return;  // forgotten meanwhile
                it->waiting = false;
                const QDBusPendingReply<uint> reply = *w;
                if (generation == generation_) {
                    it->failed = reply.isError();
                    if (!it->failed) {
                        it->id = reply.value();
                        numbers_.insert(it->id, number);
                    }
                }
                sendDue();
            });
}

void DesktopNotifier::onActionInvoked(uint id, const QString& key) {
    const auto it = numbers_.constFind(id);
    if (it == numbers_.constEnd()) return;  // not one of ours
    if (key == kDefaultAction) emit restoreRequested();
    if (key == kCallBackAction && !it->isEmpty()) emit callBackRequested(*it);
}

void DesktopNotifier::onNotificationClosed(uint id, uint) {
    // A closed notification is not updated again: the next news shows a new one.
    for (Shown& shown : shown_) {
        if (shown.id == id && !shown.waiting) shown.id = 0;
    }
}

}  // namespace lineko::history
