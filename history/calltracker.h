#pragma once

// Where one incoming call begins and ends, from the rings and caller reports the
// modem sends. Pure: every event carries its own time, nothing here reads a clock.
// Calls are framed by the line's rule (modem/callframing.h) on a clock that never
// goes back; the wall-clock time of the first ring is only what the call shows.

#include <QDateTime>
#include <optional>
#include <vector>

#include "history/keptcaller.h"
#include "modem/callerdata.h"
#include "modem/callframing.h"

namespace lineko::history {

struct Call {
    int serial = 0;       // counts the calls this tracker has seen, from 1
    QDateTime firstRing;  // local date and time of the first ring
    CallerData caller;
    bool reported = false;  // a caller report came for this call
    int rings = 0;
    CallMarks marks;  // the log's own: the book's name, whether it was cut off
};

struct CallChange {
    enum Kind { Started, Reported, Rang, Ended };
    Kind kind;
    Call call;

    friend bool operator==(const CallChange& a, const CallChange& b) {
        return a.kind == b.kind && a.call.serial == b.call.serial &&
               a.call.firstRing == b.call.firstRing && a.call.caller == b.call.caller &&
               a.call.reported == b.call.reported && a.call.rings == b.call.rings &&
               a.call.marks == b.call.marks;
    }
};
using CallChanges = std::vector<CallChange>;

class CallTracker {
public:
    static constexpr qint64 kRingGapMs = CallFraming::kRingGapMs;
    static constexpr qint64 kReportAheadMs = CallFraming::kReportAheadMs;

    // A ring at `atMs` (monotonic), at `wallTime` on the wall clock. Ends the call
    // in progress when its last ring is at least kRingGapMs before, and starts a
    // new call then.
    CallChanges ring(qint64 atMs, const QDateTime& wallTime);
    // A caller report at `atMs`: the call in progress gets it, or, when no call is
    // in progress, it waits for the ring that starts the call it announces.
    CallChanges report(const CallerData& caller, qint64 atMs);
    // Time passing: ends the call in progress kRingGapMs after its last ring, and
    // forgets a report whose ring never came.
    CallChanges advance(qint64 nowMs);

    // When advance() next has something to do (monotonic); none when nothing waits.
    std::optional<qint64> deadline() const { return framing_.deadline(); }
    const std::optional<Call>& current() const { return current_; }

private:
    void endCall(CallChanges& changes, const CallFraming::Passed& passed);

    CallFraming framing_;
    std::optional<Call> current_;
    std::optional<CallerData> pending_;
    int serial_ = 0;
};

}  // namespace lineko::history
