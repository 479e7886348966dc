#pragma once

// What the rest of the house hears of a call: one plain record per event, the
// sink the program hands each event to, and the history's last calls for the
// NCID start-up log. Nothing here knows of the modem, the store or the window.

#include <QDateTime>
#include <QList>
#include <QString>

namespace lineko::remote {

struct CallEvent {
    enum class Type {
        Ring,      // the line rang; `rings` counts this call's rings so far
        CallerId,  // the caller's number (or why there is none) is known
        Blocked,   // as CallerId, for a call the address book rejects; comes in its place
        Ended,     // the ringing stopped
    };
    // Why a call has no number. None with an empty number: none was sent.
    enum class Reason { None, Private, Unavailable };

    Type type = Type::Ring;
    QString number;  // empty when there is none
    QString name;    // empty when none came
    Reason reason = Reason::None;
    int rings = 0;
    // The wall time of the event with its offset from UTC (a local time does:
    // offsetFromUtc() gives it). Invalid when unknown.
    QDateTime time;
    // The call came from an NCID server this desk reads, not from its own modem.
    bool fromFeed = false;

    friend bool operator==(const CallEvent& a, const CallEvent& b) {
        return a.type == b.type && a.number == b.number && a.name == b.name &&
               a.reason == b.reason && a.rings == b.rings && a.time == b.time &&
               a.fromFeed == b.fromFeed;
    }
    friend bool operator!=(const CallEvent& a, const CallEvent& b) { return !(a == b); }
};

// Where the program sends each event of each call, as it happens.
class CallEventSink {
public:
    virtual ~CallEventSink() = default;
    virtual void callEvent(const CallEvent& event) = 0;
};

// The call history as the NCID start-up log sends it.
class CallHistorySource {
public:
    virtual ~CallHistorySource() = default;
    // At most `count` of the newest calls, oldest first: CallerId for an ordinary
    // call, Blocked for one the address book rejected, with its first ring's time
    // and its number, name and reason as the history keeps them.
    virtual QList<CallEvent> lastCalls(int count) const = 0;
};

}  // namespace lineko::remote
