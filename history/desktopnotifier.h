#pragma once

// Each incoming call in the desktop's own notification list, over the
// freedesktop.org notification service on the session bus: the pop-up that
// reaches the user when the window cannot. One notification per call, updated in
// place as the call goes on. While the call rings it is critical and never
// expires; when the call ends it drops to normal and is left in the desktop's
// list, so that a missed call stays there. Clicking it asks for the window.
//
// Every bus call is asynchronous, so a slow or hung notification server never
// holds up the line; without a server nothing happens. Nothing goes out before
// the server has said whether it reads markup: a caller's name is the caller's to
// choose, and must never become a link or a picture.

#include <QDBusConnection>
#include <QDBusServiceWatcher>
#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include "history/calltracker.h"

namespace lineko::history {

// What a notification server said it can do (GetCapabilities).
struct ServerCapabilities {
    bool actions = false;
    bool markup = false;  // "body-markup": the body is read as markup
};

// The body's text with "&", "<" and ">" written as entities, so that a server that
// reads markup shows it as it is.
QString escapeMarkup(const QString& text);

// What the notification shows for a call.
struct NotificationText {
    QString summary;
    QString body;
};
// `bookName`: the address book's name for the caller, shown first.
NotificationText notificationText(const CallerData& caller, bool markup,
                                  const QString& bookName = {});

// The whole notification of a call in one state, as it goes to the server.
struct NotificationForm {
    NotificationText text;
    QStringList actions;        // key, label, key, label...
    quint8 urgency = 1;         // 0 low, 1 normal, 2 critical
    qint32 expireTimeout = -1;  // ms; 0 never, -1 the server's own
    bool quiet = false;         // the "suppress-sound" hint

    friend bool operator==(const NotificationForm& a, const NotificationForm& b) {
        return a.text.summary == b.text.summary && a.text.body == b.text.body &&
               a.actions == b.actions && a.urgency == b.urgency &&
               a.expireTimeout == b.expireTimeout && a.quiet == b.quiet;
    }
    friend bool operator!=(const NotificationForm& a, const NotificationForm& b) {
        return !(a == b);
    }
};
// `callBack`: "Devolver Llamada" is offered for a number that can be dialled.
// A call that was cut off gets a quiet one: "Llamada Bloqueada" and the number,
// low urgency, no actions, no sound.
NotificationForm notificationForm(const Call& call, bool ringing, const ServerCapabilities& caps,
                                  bool callBack = true);

class DesktopNotifier : public QObject {
    Q_OBJECT
public:
    static inline const QString kService = QStringLiteral("org.freedesktop.Notifications");
    static inline const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
    static inline const QString kAppName = QStringLiteral("Lineko");
    static inline const QString kIcon = QStringLiteral("lineko");
    // Clicking the notification itself.
    static inline const QString kDefaultAction = QStringLiteral("default");
    static inline const QString kCallBackAction = QStringLiteral("devolver");
    // The first notification of a call waits this long for the server's capabilities.
    static constexpr int kCapabilitiesWaitMs = 1000;
    // A GetCapabilities that has not answered in this time is asked again when needed.
    static constexpr int kCapabilitiesTimeoutMs = 5000;
    // A report comes a line a read, a few milliseconds apart: the first
    // notification waits this long after its last line for the rest of it, so
    // that it shows the name with the number instead of adding it a moment later.
    static constexpr int kReportSettleMs = 200;
    // What a server that has not said yet is taken to do: read markup, no actions.
    static constexpr ServerCapabilities kAssumedCapabilities{false, true};

    explicit DesktopNotifier(const QDBusConnection& bus = QDBusConnection::sessionBus(),
                             QObject* parent = nullptr);

    // False: no notification offers "Devolver Llamada" (a line that cannot dial).
    void setCallBackOffered(bool offered) { callBackOffered_ = offered; }

    // The current server's capabilities have been asked for and have come back.
    bool knowsCapabilities() const { return capsState_ == CapsState::Known; }

public slots:
    // The call's events, from the call log. The first notification of a call
    // waits for its report or its second ring, whichever comes first (or its end,
    // for a call that rang once), so that it shows the number from the start.
    void callStarted(const lineko::history::Call& call);
    void callReported(const lineko::history::Call& call);
    void callRang(const lineko::history::Call& call);
    void callEnded(const lineko::history::Call& call);
    // The call was marked (CallLog::callMarked): a call cut off gets its quiet
    // notification in place of the one it had, if it had one.
    void callMarked(const lineko::history::Call& call);

signals:
    // The user chose "Devolver Llamada" on the notification of a call with `number`.
    void callBackRequested(const QString& number);
    // The user clicked one of our notifications: the window is to come back.
    void restoreRequested();

private slots:
    void onActionInvoked(uint id, const QString& key);
    void onNotificationClosed(uint id, uint reason);
    void onOwnerChanged(const QString& name, const QString& oldOwner, const QString& newOwner);

private:
    struct Shown {
        Call call;             // its newest state
        bool ringing = true;   // not ended yet
        bool due = false;      // the newest state is still to go out
        bool sent = false;     // a Notify went out for it, to the current server
        bool waiting = false;  // that Notify has not answered yet
        bool guessed = false;  // it went out before the server's capabilities were known
        bool failed = false;   // no server took it: shown when one comes, if still ringing
        uint id = 0;           // the server's, while the notification is open
    };
    enum class CapsState { Unknown, Asking, Known };

    Shown& entry(const Call& call);
    void makeDue(Shown& shown);
    void stopSettling(int serial);
    void sendDue();
    void send(int serial, Shown& shown);
    void askCapabilities();
    void capabilitiesAnswered(bool ok, const QStringList& caps);

    QDBusConnection bus_;
    QDBusServiceWatcher serverWatcher_;
    CapsState capsState_ = CapsState::Unknown;
    bool callBackOffered_ = true;
    ServerCapabilities caps_;
    // Set once the first notification of a call has waited long enough for the
    // current question: what is due goes out on kAssumedCapabilities until it is
    // answered.
    bool assuming_ = false;
    QTimer capsWait_;
    // The call whose first notification waits for the rest of its report; 0: none.
    int settling_ = 0;
    QTimer reportSettle_;
    // Counts the servers that have gone: an answer from an earlier one is stale.
    int generation_ = 0;
    QHash<int, Shown> shown_;       // by call serial
    QHash<uint, QString> numbers_;  // by notification id, for its actions
    QList<int> order_;              // serials, oldest first, to forget old calls
};

}  // namespace lineko::history
