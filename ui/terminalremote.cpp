/*
 * Links the line to calls told over a network, both ways: with an NCID port entry a feed's events
 * drive the terminal in place of a modem, and the call log's signals become events for a sink.
 * Sending keeps state for one call at a time: current_, told_ and blocked_ begin anew when a call
 * starts, and the later steps decide from them whether a CallerId still has to go out, since a
 * name can come after its number. Construct the object first, then call start() to connect the
 * feed.
 */
#include "ui/terminalremote.h"

#include "history/calllog.h"
#include "history/historystore.h"
#include "remote/ncidfeed.h"
#include "remote/remotecalls.h"
#include "remote/remotesettings.h"
#include "ui/historydialog.h"
#include "ui/terminal.h"
#include "ui/terminalhistory.h"

namespace lineko {

using remote::CallEvent;

namespace {

// A caller with a number and one for whom nothing was sent both give None, so None alone does not
// mean that there is a number.
CallEvent::Reason reasonOf(const CallerData& caller) {
    switch (caller.whyNoNumber().value_or(CallerAbsence::NotSent)) {
        case CallerAbsence::Private:
            return CallEvent::Reason::Private;
        case CallerAbsence::Unavailable:
            return CallEvent::Reason::Unavailable;
        case CallerAbsence::NotSent:
            break;
    }
    return CallEvent::Reason::None;
}

// The number, or why there is none, is known: what a CallerId tells.
bool callerKnown(const CallerData& caller) {
    return caller.number.isPresent() || caller.whyNoNumber().has_value();
}

// The name the rest of the house hears: the address book's for a number it
// knows, else the one the exchange sent.
QString houseName(const CallerData& caller, const history::CallMarks& marks) {
    return marks.bookName.isEmpty() ? caller.name.text : marks.bookName;
}

}  // namespace

// The store gives its newest call first and the loop walks backwards: with calls 7, 8 and 9 stored
// last, a count of 3 gets 9, 8, 7 and returns 7, 8, 9.
QList<CallEvent> StoreCallHistory::lastCalls(int count) const {
    const QList<history::StoredCall> newest = store_.newest(count);
    QList<CallEvent> calls;
    calls.reserve(newest.size());
    for (auto it = newest.crbegin(); it != newest.crend(); ++it) {
        CallEvent call;
        // A call the address book cut off goes out as such (NCID's HUPLOG).
        call.type = it->marks.blocked ? CallEvent::Type::Blocked : CallEvent::Type::CallerId;
        call.number = it->caller.number.text;
        call.name = houseName(it->caller, it->marks);
        call.reason = reasonOf(it->caller);
        call.rings = it->rings;
        call.time = it->start;
        calls.append(call);
    }
    return calls;
}

// A given reason wins over the number: event.number is then dropped and only the name kept. With
// None the number is taken as it is, even when empty.
CallerData callerOfEvent(const CallEvent& event) {
    switch (event.reason) {
        case CallEvent::Reason::Private:
            return CallerData::withoutNumber(CallerAbsence::Private, event.name);
        case CallEvent::Reason::Unavailable:
            return CallerData::withoutNumber(CallerAbsence::Unavailable, event.name);
        case CallEvent::Reason::None:
            break;
    }
    return CallerData::ofNumber(event.number, event.name);
}

CallEvent eventOfCall(CallEvent::Type type, const history::Call& call, const QDateTime& time) {
    CallEvent event;
    event.type = type;
    // A Ring names the caller only once the call is reported, so a ring ahead of its report goes
    // out without number or name. The other types carry whatever the call holds.
    if (type != CallEvent::Type::Ring || call.reported) {
        event.number = call.caller.number.text;
        event.name = houseName(call.caller, call.marks);
        event.reason = reasonOf(call.caller);
    }
    event.rings = call.rings;
    event.time = time;
    return event;
}

// The two directions are set up independently: an entry that does not parse as an NCID port leaves
// feed_ null, and without both a log and a sink no signal of the log is connected.
TerminalRemote::TerminalRemote(Terminal& terminal, const Parts& parts, const QString& portEntry,
                               QObject* parent)
    : QObject(parent), terminal_(terminal), parts_(parts) {
    using history::Call, history::CallLog;
    if (const auto address = remote::parseNcidPortEntry(portEntry)) {
        // The server's start-up log is its own history, not calls of this
        // line: it is not asked for.
        remote::NcidFeed::Options options;
        options.wantLog = false;
        feed_ = std::make_unique<remote::NcidFeed>(address->host, address->port, options);
        terminal_.useFeed();
        connect(feed_.get(), &remote::NcidFeed::callEvent, &terminal_,
                [this](const CallEvent& event) {
                    // A caller the server says was blocked is taken like any other reported
                    // caller; the block itself is not passed on to the terminal.
                    switch (event.type) {
                        case CallEvent::Type::Ring:
                            terminal_.feedRang();
                            break;
                        case CallEvent::Type::CallerId:
                        case CallEvent::Type::Blocked:
                            terminal_.feedReportedCaller(callerOfEvent(event));
                            break;
                        case CallEvent::Type::Ended:
                            // The call log ends the call by the line's own rule.
                            break;
                    }
                });
        connect(
            feed_.get(), &remote::NcidFeed::connectedChanged, &terminal_,
            [this](bool connected) { connected ? terminal_.feedBack() : terminal_.feedGone(); });
        // A failed attempt is told like a lost connection, so the terminal also hears of a server
        // that was never reached.
        connect(feed_.get(), &remote::NcidFeed::attemptFailed, &terminal_, &Terminal::feedGone);
    }

    if (CallLog* log = parts_.log; log && parts_.sink) {
        settle_.setSingleShot(true);
        settle_.setInterval(kReportSettleMs);
        connect(&settle_, &QTimer::timeout, this, &TerminalRemote::tellCaller);
        // Even a call that starts already reported is copied as unreported: onReported then
        // decides, after the first Ring is out, whether the caller is told now or waits for a
        // name. Stopping the timer first keeps the wait of an earlier call from firing into this
        // one.
        connect(log, &CallLog::callStarted, this, [this](const Call& call) {
            settle_.stop();
            current_ = call;
            current_.reported = false;
            blocked_ = false;
            told_.reset();
            tell(CallEvent::Type::Ring, call, call.firstRing);
            if (call.reported) onReported(call);
        });
        connect(log, &CallLog::callRang, this, [this, log](const Call& call) {
            // A ring ends the wait for a name: the pending CallerId goes out before this Ring,
            // already with the new ring count.
            if (call.serial == current_.serial) current_.rings = call.rings;
            tellCaller();
            tell(CallEvent::Type::Ring, call, log->clock().wallTime());
        });
        connect(log, &CallLog::callReported, this, &TerminalRemote::onReported);
        connect(log, &CallLog::callEnded, this, [this, log](const Call& call) {
            // A caller still waiting for its name is told before Ended; the serial check keeps the
            // end of another call from sending it early.
            if (call.serial == current_.serial) tellCaller();
            tell(CallEvent::Type::Ended, call, log->clock().wallTime());
        });
    }
    if (parts_.history && parts_.remote)
        connect(parts_.history, &TerminalHistory::dialogCreated, this,
                &TerminalRemote::showMqttStatus);
}

TerminalRemote::~TerminalRemote() = default;

void TerminalRemote::start() {
    if (feed_) feed_->start();
}

// The wait runs from the first report and is not prolonged: with the number at 0 ms, a name at 120
// ms goes out at once, while a second report at 120 ms still without a name leaves the timer to
// fire at 200 ms.
void TerminalRemote::onReported(const history::Call& call) {
    // One CallerId per call, once the number (or why there is none) is known.
    // A report comes a line a read: a name still missing is waited for a
    // moment, up to the next ring or the end of the call.
    if (call.serial != current_.serial || blocked_ || told_ || !callerKnown(call.caller)) return;
    current_.caller = call.caller;
    current_.reported = true;
    if (call.caller.nameKnown())
        tellCaller();
    else if (!settle_.isActive())
        settle_.start();
}

// Called from the timer, a ring, the end of the call and a report with a name, so it must do
// nothing when the caller is already told, blocked or not yet reported.
void TerminalRemote::tellCaller() {
    settle_.stop();
    if (told_ || blocked_ || !current_.reported) return;
    told_ = current_.caller;
    tell(CallEvent::Type::CallerId, current_, parts_.log->clock().wallTime());
}

// Uses the caller passed in, as current_ may hold none yet. Setting blocked_ and stopping the
// timer hold back a CallerId not yet sent; told_ is not checked, so Blocked still goes out after
// one that was.
void TerminalRemote::callBlocked(const CallerData& caller) {
    if (!parts_.sink || blocked_) return;
    settle_.stop();
    blocked_ = true;
    history::Call call = current_;
    call.caller = caller;
    call.reported = true;
    tell(CallEvent::Type::Blocked, call,
         parts_.log ? parts_.log->clock().wallTime() : QDateTime::currentDateTime());
}

// Needs a sink: the log's signals are connected only when there is one, and callBlocked checks for
// itself.
void TerminalRemote::tell(CallEvent::Type type, const history::Call& call, const QDateTime& time) {
    CallEvent event = eventOfCall(type, call, time);
    event.fromFeed = terminal_.onFeed();
    parts_.sink->callEvent(event);
}

void TerminalRemote::showMqttStatus(HistoryDialog* dialog) {
    remote::RemoteCalls* remote = parts_.remote;
    // The signal says nothing until the next change, so the present state is set first. With the
    // dialog as context, the connection ends when the dialog is destroyed.
    dialog->setRemoteStatus(remote->mqttStatusLine());
    connect(remote, &remote::RemoteCalls::mqttStatusChanged, dialog,
            [dialog, remote] { dialog->setRemoteStatus(remote->mqttStatusLine()); });
}

}  // namespace lineko
