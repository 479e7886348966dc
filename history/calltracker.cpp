/*
 * Turns rings and caller reports into lists of call changes: framing_ judges the times, and
 * endCall() applies its verdict first, so a ring that ends one call and starts the next returns
 * Ended before Started.
 */
#include "history/calltracker.h"

#include "history/keptcaller.h"

namespace lineko::history {

void CallTracker::endCall(CallChanges& changes, const CallFraming::Passed& passed) {
    if (passed.callEnded && current_) {
        // Copied before the reset, so Ended carries the final caller and ring count.
        changes.push_back({CallChange::Ended, *current_});
        current_.reset();
    }
    if (passed.reportForgotten) pending_.reset();
}

CallChanges CallTracker::ring(qint64 atMs, const QDateTime& wallTime) {
    CallChanges changes;
    const CallFraming::RingStep step = framing_.ring(atMs);
    endCall(changes, step);
    // With no current_ a ring starts a call whatever the step says.
    if (!step.startsCall && current_) {
        ++current_->rings;
        changes.push_back({CallChange::Rang, *current_});
        return changes;
    }
    Call call;
    call.serial = ++serial_;
    call.firstRing = wallTime;
    call.rings = 1;
    if (step.takesReportAhead && pending_) {
        call.caller = *pending_;
        call.reported = true;
    }
    // Dropped even when not taken, so an old report cannot reach a later call.
    pending_.reset();
    current_ = call;
    changes.push_back({CallChange::Started, call});
    return changes;
}

CallChanges CallTracker::report(const CallerData& caller, qint64 atMs) {
    CallChanges changes;
    const CallFraming::ReportStep step = framing_.report(atMs);
    endCall(changes, step);
    if (!step.inCall || !current_) {
        // A second early report replaces the first, and no Reported change is returned.
        pending_ = caller;
        return changes;
    }
    // Some modems repeat the report at every ring: only news is a change.
    if (current_->reported && keptAlike(current_->caller, caller)) return changes;
    current_->caller = caller;
    current_->reported = true;
    changes.push_back({CallChange::Reported, *current_});
    return changes;
}

CallChanges CallTracker::advance(qint64 nowMs) {
    CallChanges changes;
    endCall(changes, framing_.advance(nowMs));
    return changes;
}

}  // namespace lineko::history
