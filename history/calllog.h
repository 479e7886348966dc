#pragma once

// The calls of the line, as they happen: rings and caller reports in, calls out,
// kept in the history store. Writing never holds up the caller: each change is
// written from the event loop after the event that caused it has been handled.

#include <QObject>
#include <QTimer>
#include <memory>

#include "history/calltracker.h"
#include "history/clock.h"

namespace lineko::history {

class HistoryStore;

class CallLog : public QObject {
    Q_OBJECT
public:
    // `store` may be null (no history kept); `clock` defaults to the system's.
    explicit CallLog(HistoryStore* store, std::unique_ptr<Clock> clock = nullptr,
                     QObject* parent = nullptr);
    ~CallLog() override;

    // Ends the call in progress once its time is up; the log's own timer calls it.
    void checkEnd();

public slots:
    // The modem reported a ring.
    void ring();
    // The modem reported the caller.
    void report(const lineko::history::CallerData& caller);

signals:
    // `call` as known so far. Started comes first; Reported when the report
    // comes, Rang at each ring after the first.
    void callStarted(const lineko::history::Call& call);
    void callReported(const lineko::history::Call& call);
    void callRang(const lineko::history::Call& call);
    void callEnded(const lineko::history::Call& call);

private:
    void apply(const CallChanges& changes);
    void write(const Call& call);
    void rearm();

    HistoryStore* store_;
    std::unique_ptr<Clock> clock_;
    CallTracker tracker_;
    QTimer endTimer_;
    // The row of each call not yet ended, by its serial; -1 while not stored.
    QHash<int, qint64> rows_;
};

}  // namespace lineko::history
