#include "history/calltracker.h"

namespace lineko::history {

CallChanges CallTracker::ring(const QDateTime& at) {
    CallChanges changes = advance(at);
    if (current_) {
        ++current_->rings;
        lastRing_ = at;
        changes.push_back({CallChange::Rang, *current_});
        return changes;
    }
    Call call;
    call.serial = ++serial_;
    call.firstRing = at;
    call.rings = 1;
    if (pending_) {
        call.caller = *pending_;
        call.reported = true;
        pending_.reset();
    }
    current_ = call;
    lastRing_ = at;
    changes.push_back({CallChange::Started, call});
    return changes;
}

CallChanges CallTracker::report(const CallerData& caller, const QDateTime& at) {
    CallChanges changes = advance(at);
    if (!current_) {
        pending_ = caller;
        pendingAt_ = at;
        return changes;
    }
    // Some modems repeat the report at every ring: only news is a change.
    if (current_->reported && current_->caller == caller) return changes;
    current_->caller = caller;
    current_->reported = true;
    changes.push_back({CallChange::Reported, *current_});
    return changes;
}

CallChanges CallTracker::advance(const QDateTime& now) {
    CallChanges changes;
    if (current_ && lastRing_.msecsTo(now) >= kRingGapMs) {
        changes.push_back({CallChange::Ended, *current_});
        current_.reset();
    }
    if (pending_ && pendingAt_.msecsTo(now) > kReportAheadMs) pending_.reset();
    return changes;
}

std::optional<QDateTime> CallTracker::deadline() const {
    std::optional<QDateTime> next;
    if (current_) next = lastRing_.addMSecs(kRingGapMs);
    if (pending_) {
        const QDateTime forget = pendingAt_.addMSecs(kReportAheadMs + 1);
        if (!next || forget < *next) next = forget;
    }
    return next;
}

}  // namespace lineko::history
