#pragma once

// Long work on the history file (an export, a large delete) on a thread of its
// own, so that the line and the windows go on meanwhile. The work opens its own
// connection to the file there; it reports how far it got, in steps the event
// loop can take, and stops early when cancelled.

#include <QObject>
#include <atomic>
#include <functional>
#include <memory>

class QThread;

namespace lineko::history {

class HistoryJob : public QObject {
    Q_OBJECT
public:
    enum class Outcome {
        Done,      // all of it done
        Empty,     // nothing to do: no calls
        Failed,    // the file could not be read or written
        Canceled,  // stopped on request; what was done stays done
    };
    Q_ENUM(Outcome)

    // Runs on the job's thread. It calls setTotal() and advance() as it goes and
    // looks at canceled() between steps.
    using Work = std::function<Outcome(HistoryJob& job)>;

    // Starts `work` at once on a thread of its own.
    static std::unique_ptr<HistoryJob> start(Work work);
    // Cancels the work and waits for its thread to end.
    ~HistoryJob() override;

    void cancel();
    bool isFinished() const { return finished_; }
    // Valid once finished() has been emitted.
    Outcome outcome() const { return outcome_; }
    // How many calls were done (exported, removed): the last advance().
    qint64 done() const { return done_; }

    // For the work, on its thread.
    bool canceled() const { return cancel_.load(std::memory_order_relaxed); }
    void setTotal(qint64 total);
    void advance(qint64 done);

signals:
    // On the thread the job was started on, at most every few hundred calls.
    void progressed(qint64 done, qint64 total);
    void finished(lineko::history::HistoryJob::Outcome outcome);

private:
    HistoryJob() = default;

    QThread* thread_ = nullptr;
    std::atomic<bool> cancel_{false};
    // The job's thread only.
    qint64 total_ = 0;
    qint64 reported_ = -1;
    qint64 latest_ = 0;
    // This object's thread only.
    qint64 done_ = 0;
    bool finished_ = false;
    Outcome outcome_ = Outcome::Failed;
};

}  // namespace lineko::history
