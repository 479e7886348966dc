#pragma once

// Where one incoming call begins and ends: the program's one rule for it, kept
// here, below both the line (whose status line names the call's caller) and the
// call history, so that the two always agree. Pure and header-only: each event
// carries its time, in milliseconds on a clock that never goes back (a wall
// clock set back or forward moves no call).

#include <QtGlobal>
#include <optional>

namespace lineko {

class CallFraming {
public:
    // Rings of one call come every 4 to 6 s; a gap of this much ends the call, and
    // the next ring starts another.
    static constexpr qint64 kRingGapMs = 8000;
    // A caller report this long before a ring belongs to the call that ring starts.
    static constexpr qint64 kReportAheadMs = 8000;

    // What time passing has done, before an event or on its own.
    struct Passed {
        bool callEnded = false;        // the call in progress is over
        bool reportForgotten = false;  // a report whose ring never came belongs to no call
    };
    struct RingStep : Passed {
        bool startsCall = false;  // this ring starts a new call
        // The call it starts is the one the reports just ahead of it announced.
        bool takesReportAhead = false;
    };
    struct ReportStep : Passed {
        bool inCall = false;  // it belongs to the call in progress
        // Else it waits ahead of the ring of the call it announces; true when it is
        // the first report of that call, whose caller then starts empty.
        bool startsReportAhead = false;
    };

    // Ends the call in progress kRingGapMs after its last ring, and forgets a
    // report kReportAheadMs after it when no ring has come.
    Passed advance(qint64 nowMs) {
        Passed passed;
        if (lastRingMs_ && nowMs - *lastRingMs_ >= kRingGapMs) {
            lastRingMs_.reset();
            passed.callEnded = true;
        }
        if (reportAheadMs_ && nowMs - *reportAheadMs_ > kReportAheadMs) {
            reportAheadMs_.reset();
            passed.reportForgotten = true;
        }
        return passed;
    }

    RingStep ring(qint64 atMs) {
        RingStep step;
        static_cast<Passed&>(step) = advance(atMs);
        if (!lastRingMs_) {
            step.startsCall = true;
            step.takesReportAhead = reportAheadMs_.has_value();
            reportAheadMs_.reset();
        }
        lastRingMs_ = atMs;
        return step;
    }

    ReportStep report(qint64 atMs) {
        ReportStep step;
        static_cast<Passed&>(step) = advance(atMs);
        if (lastRingMs_) {
            step.inCall = true;
        } else {
            step.startsReportAhead = !reportAheadMs_;
            reportAheadMs_ = atMs;
        }
        return step;
    }

    // When advance() next has something to do; none when nothing waits.
    std::optional<qint64> deadline() const {
        std::optional<qint64> next;
        if (lastRingMs_) next = *lastRingMs_ + kRingGapMs;
        if (reportAheadMs_) {
            const qint64 forget = *reportAheadMs_ + kReportAheadMs + 1;
            if (!next || forget < *next) next = forget;
        }
        return next;
    }

    bool inCall() const { return lastRingMs_.has_value(); }
    bool hasReportAhead() const { return reportAheadMs_.has_value(); }

private:
    std::optional<qint64> lastRingMs_;     // while a call is in progress
    std::optional<qint64> reportAheadMs_;  // the newest report waiting for its ring
};

}  // namespace lineko
