#pragma once

// The calls of the line, as they happen: rings and caller reports in, calls out,
// kept in the history store. Writing never holds up the caller: each change is
// written from the event loop after the event that caused it has been handled,
// and a call the file refuses waits in the store until it is written. At a
// clean exit the call in progress is kept with the rings it has had.

#include <QObject>
#include <QSet>
#include <QTimer>
#include <functional>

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

    // The address book's name for a caller (empty: none), given to every call
    // the log tells of and keeps. Null: no names.
    using Namer = std::function<QString(const CallerData&)>;
    void setNamer(Namer namer) { namer_ = std::move(namer); }
    // Marks the call in progress as cut off, or no longer so, and keeps it so;
    // callMarked() tells it. False when no call is in progress: a report that
    // came ahead of its call's first ring then marks that call when it rings.
    bool markBlocked(bool blocked);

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
    // The call in progress was marked (markBlocked()).
    void callMarked(const lineko::history::Call& call);

private:
    void apply(const CallChanges& changes);
    Call marked(Call call) const;
    // `final`: the call will not change again.
    void write(const Call& call, bool final = false);
    void rearm();

    HistoryStore* store_;
    quint32 logNumber_;
    const Clock& clock_;
    CallTracker tracker_;
    Namer namer_;
    QSet<int> blocked_;          // serials of the calls marked cut off
    bool blockedAhead_ = false;  // the report waiting for its ring was marked
    QTimer endTimer_;
};

}  // namespace lineko::history
