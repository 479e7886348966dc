#include "history/calllog.h"

#include <algorithm>

#include "history/historystore.h"

namespace lineko::history {

CallLog::CallLog(HistoryStore* store, std::unique_ptr<Clock> clock, QObject* parent)
    : QObject(parent),
      store_(store),
      clock_(clock ? std::move(clock) : std::make_unique<SystemClock>()) {
    endTimer_.setSingleShot(true);
    connect(&endTimer_, &QTimer::timeout, this, &CallLog::checkEnd);
}

CallLog::~CallLog() = default;

void CallLog::ring() { apply(tracker_.ring(clock_->now())); }

void CallLog::report(const CallerData& caller) { apply(tracker_.report(caller, clock_->now())); }

void CallLog::checkEnd() { apply(tracker_.advance(clock_->now())); }

void CallLog::apply(const CallChanges& changes) {
    for (const CallChange& change : changes) {
        switch (change.kind) {
            case CallChange::Started:
                rows_.insert(change.call.serial, -1);
                emit callStarted(change.call);
                write(change.call);
                break;
            case CallChange::Reported:
                emit callReported(change.call);
                write(change.call);
                break;
            case CallChange::Rang:
                emit callRang(change.call);
                break;  // the count is written with the call's end
            case CallChange::Ended:
                emit callEnded(change.call);
                write(change.call);
                break;
        }
        if (change.kind == CallChange::Ended) {
            // Queued after the write above, so the row is known when it runs.
            QMetaObject::invokeMethod(
                this, [this, serial = change.call.serial] { rows_.remove(serial); },
                Qt::QueuedConnection);
        }
    }
    rearm();
}

// Queued: a ring's write comes after the window has come back on the screen.
void CallLog::write(const Call& call) {
    if (!store_) return;
    QMetaObject::invokeMethod(
        this,
        [this, call] {
            const qint64 row = rows_.value(call.serial, -1);
            // A call whose start could not be written is written whole at its next change.
            if (row < 0)
                rows_[call.serial] = store_->addCall(call.firstRing, call.caller, call.rings);
            else
                store_->updateCall(row, call.caller, call.rings);
        },
        Qt::QueuedConnection);
}

void CallLog::rearm() {
    const auto deadline = tracker_.deadline();
    if (!deadline) {
        endTimer_.stop();
        return;
    }
    endTimer_.start(int(std::clamp<qint64>(clock_->now().msecsTo(*deadline), 0, 60000)));
}

}  // namespace lineko::history
