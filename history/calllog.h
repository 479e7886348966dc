#pragma once

// The calls of the line, as they happen: rings and caller reports in, calls out,
// kept in the history store. Writing never holds up the caller: each change is
// written from the event loop after the event that caused it has been handled,
// and a call the file refuses waits in the store until it is written. At a
// clean exit the call in progress is kept with the rings it has had.

#include <QObject>
#include <QTimer>

#include "core/clock.h"
#include "history/calltracker.h"
#include "modem/callerdata.h"

namespace lineko::history {

class HistoryStore;

class CallLog : public QObject {
    Q_OBJECT
public:
    // `store` may be null (no history kept). The clock must outlive the log.
    explicit CallLog(HistoryStore* store, const Clock& clock = systemClock(),
                     QObject* parent = nullptr);
    ~CallLog() override;

    // Ends the call in progress once its time is up; the log's own timer calls it.
    void checkEnd();
    // What the log frames and dates calls by.
    const Clock& clock() const { return clock_; }

public slots:
    // The modem reported a ring, just now.
    void ring();
    // The modem reported the caller, just now: everything known of it so far.
    void report(const lineko::CallerData& caller);

signals:
    // `call` as known so far. Started comes first; Reported when the report
    // comes, Rang at each ring after the first.
    void callStarted(const lineko::history::Call& call);
    void callReported(const lineko::history::Call& call);
    void callRang(const lineko::history::Call& call);
    void callEnded(const lineko::history::Call& call);

private:
    void apply(const CallChanges& changes);
    // `final`: the call will not change again.
    void write(const Call& call, bool final = false);
    void rearm();

    HistoryStore* store_;
    quint32 logNumber_;
    const Clock& clock_;
    CallTracker tracker_;
    QTimer endTimer_;
};

}  // namespace lineko::history
