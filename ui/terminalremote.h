#pragma once

// Calls beyond this desk, beside the main window: every event of the call log
// goes to the rest of the house (remote/remotecalls.h: MQTT, the NCID server),
// the history's last calls make the NCID start-up log, and a port whose entry
// is "ncid://HOST:PORT" reads its calls from an NCID server instead of a modem.
// The window knows nothing of it: it takes the feed's calls as it takes the
// modem's.

#include <QObject>
#include <QTimer>
#include <memory>

#include "history/calltracker.h"
#include "modem/callerdata.h"
#include "remote/callevent.h"

namespace lineko {

namespace history {
class CallLog;
class HistoryStore;
}  // namespace history

namespace remote {
class NcidFeed;
class RemoteCalls;
}  // namespace remote

class HistoryDialog;
class Terminal;
class TerminalHistory;

// The history's newest calls, oldest first, as the NCID start-up log sends them.
class StoreCallHistory : public remote::CallHistorySource {
public:
    explicit StoreCallHistory(history::HistoryStore& store) : store_(store) {}
    QList<remote::CallEvent> lastCalls(int count) const override;

private:
    history::HistoryStore& store_;
};

// A call event's caller as the line keeps one: the number, or why there is none
// (none said: nothing reported), and the name.
CallerData callerOfEvent(const remote::CallEvent& event);
// The event of `type` for a call as the call log has it, at `time`.
remote::CallEvent eventOfCall(remote::CallEvent::Type type, const history::Call& call,
                              const QDateTime& time);

class TerminalRemote : public QObject {
    Q_OBJECT
public:
    // A caller whose number has come without a name waits this long for the
    // rest of its report (the name in a later read) before it goes out.
    static constexpr int kReportSettleMs = 200;

    // Any part may be missing.
    struct Parts {
        history::CallLog* log = nullptr;
        // Where the call log's events go (the RemoteCalls).
        remote::CallEventSink* sink = nullptr;
        // Whose MQTT state the history window shows.
        remote::RemoteCalls* remote = nullptr;
        TerminalHistory* history = nullptr;
    };

    // Before the window opens. `portEntry` is the chosen port's entry in
    // "[Ports]": an "ncid://" one makes the window's line that NCID feed.
    TerminalRemote(Terminal& terminal, const Parts& parts, const QString& portEntry,
                   QObject* parent = nullptr);
    ~TerminalRemote() override;

    // The feed of an "ncid://" port; null for a modem.
    remote::NcidFeed* feed() const { return feed_.get(); }
    // Connects to the feed's server, if there is one; after the window opened.
    void start();

public slots:
    // The address book rejected the call in progress, whose caller is `caller`:
    // it goes out as Blocked (MQTT's "blocked", NCID's HUP) in place of its
    // CallerId. Called before the call log reports the caller (or while a
    // number waits for its name), the CallerId never goes out; called after,
    // Blocked follows it.
    void callBlocked(const lineko::CallerData& caller);

private:
    void tell(remote::CallEvent::Type type, const history::Call& call, const QDateTime& time);
    void onReported(const history::Call& call);
    void tellCaller();
    void showMqttStatus(HistoryDialog* dialog);

    Terminal& terminal_;
    Parts parts_;
    std::unique_ptr<remote::NcidFeed> feed_;
    // The call in progress as last told, whether the address book rejected
    // it, and the caller last told for it.
    history::Call current_;
    bool blocked_ = false;
    std::optional<CallerData> told_;
    QTimer settle_;
};

}  // namespace lineko
