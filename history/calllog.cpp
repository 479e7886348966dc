#include "history/calllog.h"

#include <algorithm>
#include <atomic>
#include <utility>

#include "history/historystore.h"

namespace lineko::history {

namespace {

// Each log numbers its calls from 1; the store tells them apart by log as well.
quint32 nextLogNumber() {
    static std::atomic<quint32> counter{0};
    return ++counter;
}

}  // namespace

CallLog::CallLog(HistoryStore* store, const Clock& clock, QObject* parent)
    : QObject(parent), store_(store), logNumber_(nextLogNumber()), clock_(clock) {
    endTimer_.setSingleShot(true);
    connect(&endTimer_, &QTimer::timeout, this, &CallLog::checkEnd);
}

// A clean exit ends no call: the one in progress is kept as it stands, with the
// rings counted so far, and the store makes its last try to write it.
CallLog::~CallLog() {
    if (const auto& call = tracker_.current()) write(*call, true);
}

// Framed on the steady clock; the wall clock only dates the call.
void CallLog::ring() { apply(tracker_.ring(clock_.steadyMs(), clock_.wallTime())); }

void CallLog::report(const CallerData& caller) {
    apply(tracker_.report(caller, clock_.steadyMs()));
}

void CallLog::checkEnd() { apply(tracker_.advance(clock_.steadyMs())); }

Call CallLog::marked(Call call) const {
    call.marks.bookName = namer_ ? namer_(call.caller) : QString();
    call.marks.blocked = blocked_.contains(call.serial);
    return call;
}

bool CallLog::markBlocked(bool blocked) {
    const auto& current = tracker_.current();
    if (!current) {
        blockedAhead_ = blocked;
        return false;
    }
    if (blocked)
        blocked_.insert(current->serial);
    else
        blocked_.remove(current->serial);
    const Call call = marked(*current);
    emit callMarked(call);
    write(call);
    return true;
}

void CallLog::apply(const CallChanges& changes) {
    for (const CallChange& change : changes) {
        if (change.kind == CallChange::Started) {
            // The call the report ahead of it announced.
            if (std::exchange(blockedAhead_, false) && change.call.reported)
                blocked_.insert(change.call.serial);
        }
        const Call call = marked(change.call);
        switch (change.kind) {
            case CallChange::Started:
                emit callStarted(call);
                write(call);
                break;
            case CallChange::Reported:
                emit callReported(call);
                write(call);
                break;
            case CallChange::Rang:
                emit callRang(call);
                break;  // the count is written with the call's end
            case CallChange::Ended:
                emit callEnded(call);
                write(call, true);
                blocked_.remove(call.serial);
                break;
        }
    }
    rearm();
}

// The store writes it from the event loop, so a ring's write comes after the
// window has come back on the screen; a call the file refuses waits there and
// is written whole once the file takes it.
void CallLog::write(const Call& call, bool final) {
    if (!store_) return;
    store_->keepCall(quint64(logNumber_) << 32 | quint32(call.serial), call.firstRing, call.caller,
                     call.rings, final, call.marks);
}

void CallLog::rearm() {
    const auto deadline = tracker_.deadline();
    if (!deadline) {
        endTimer_.stop();
        return;
    }
    endTimer_.start(int(std::clamp<qint64>(*deadline - clock_.steadyMs(), 0, 60000)));
}

}  // namespace lineko::history
