#pragma once

// Where one incoming call begins and ends, from the rings and caller reports the
// modem sends. Pure: every event carries its own time, nothing here reads a clock.

#include <QDateTime>
#include <optional>
#include <vector>

#include "history/callerdata.h"

namespace lineko::history {

struct Call {
    int serial = 0;       // counts the calls this tracker has seen, from 1
    QDateTime firstRing;  // local date and time of the first ring
    CallerData caller;
    bool reported = false;  // a caller report came for this call
    int rings = 0;
};

struct CallChange {
    enum Kind { Started, Reported, Rang, Ended };
    Kind kind;
    Call call;

    friend bool operator==(const CallChange& a, const CallChange& b) {
        return a.kind == b.kind && a.call.serial == b.call.serial &&
               a.call.firstRing == b.call.firstRing && a.call.caller == b.call.caller &&
               a.call.reported == b.call.reported && a.call.rings == b.call.rings;
    }
};
using CallChanges = std::vector<CallChange>;

class CallTracker {
public:
    // Rings of one call come every 4 to 6 s; a gap of this much starts a new call.
    static constexpr qint64 kRingGapMs = 8000;
    // A report this long before a ring belongs to the call that ring starts.
    static constexpr qint64 kReportAheadMs = 8000;

    // A ring at `at`. Ends the call in progress when the previous ring is at
    // least kRingGapMs before, and starts a new call then.
    CallChanges ring(const QDateTime& at);
    // A caller report at `at`: the call in progress gets it, or, when no call is
    // in progress, it waits for the ring that starts the call it announces.
    CallChanges report(const CallerData& caller, const QDateTime& at);
    // Time passing: ends the call in progress kRingGapMs after its last ring, and
    // forgets a report whose ring never came.
    CallChanges advance(const QDateTime& now);

    // When advance() next has something to do; none when nothing waits.
    std::optional<QDateTime> deadline() const;
    const std::optional<Call>& current() const { return current_; }

private:
    std::optional<Call> current_;
    QDateTime lastRing_;
    std::optional<CallerData> pending_;
    QDateTime pendingAt_;
    int serial_ = 0;
};

}  // namespace lineko::history
