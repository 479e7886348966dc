#include "history/historyjob.h"

#include <QThread>
#include <algorithm>

namespace lineko::history {

std::unique_ptr<HistoryJob> HistoryJob::start(Work work) {
    std::unique_ptr<HistoryJob> job(new HistoryJob);
    HistoryJob* self = job.get();
    job->thread_ = QThread::create([self, work = std::move(work)] {
        const Outcome outcome = work(*self);
        const qint64 done = self->latest_;
        // Dropped, with the object, if it is gone before the event loop comes to it.
        QMetaObject::invokeMethod(
            self,
            [self, outcome, done] {
                self->done_ = done;
                self->outcome_ = outcome;
                self->finished_ = true;
                emit self->finished(outcome);
            },
            Qt::QueuedConnection);
    });
    job->thread_->setObjectName(QStringLiteral("lineko-history-job"));
    job->thread_->start();
    return job;
}

HistoryJob::~HistoryJob() {
    cancel();
    thread_->wait();
    delete thread_;
}

void HistoryJob::cancel() { cancel_.store(true, std::memory_order_relaxed); }

void HistoryJob::setTotal(qint64 total) {
    total_ = total;
    reported_ = -1;
    advance(latest_);
}

void HistoryJob::advance(qint64 done) {
    latest_ = done;
    // Some two hundred reports over the whole job, and none for every call: each
    // one is an event for the window to take.
    const qint64 step = std::max<qint64>(500, total_ / 200);
    if (reported_ >= 0 && done - reported_ < step && done != total_) return;
    reported_ = done;
    QMetaObject::invokeMethod(
        this,
        [this, done, total = total_] {
            done_ = done;
            emit progressed(done, total);
        },
        Qt::QueuedConnection);
}

}  // namespace lineko::history
