/*
 * Runs the rejection sequence against real time. Starting, a modem line and the timer each step
 * the sequence with the clock's current time; afterStep then arms the timer for the next deadline
 * or, at the end, stops it and reports.
 */
#include "screening/rejectiondriver.h"

#include <algorithm>
#include <utility>

namespace lineko::screening {

RejectionDriver::RejectionDriver(RejectionSequence::Write write, OffHookMode mode, qint64 pauseMs,
                                 const Clock& clock, QObject* parent)
    : QObject(parent), sequence_(std::move(write), mode, pauseMs), clock_(clock) {
    timer_.setSingleShot(true);
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, this, [this] {
        sequence_.timerFired(clock_.steadyMs());
        afterStep();
    });
}

void RejectionDriver::start() {
    sequence_.start(clock_.steadyMs());
    afterStep();
}

bool RejectionDriver::takeLine(QStringView line) {
    const std::optional<LineAnswer> answer = lineAnswer(line);
    if (!answer || !sequence_.running()) return false;
    const bool taken = sequence_.take(*answer, clock_.steadyMs());
    afterStep();
    return taken;
}

void RejectionDriver::afterStep() {
    if (const std::optional<qint64> due = sequence_.deadline()) {
        // A timer that fires early (coarse clocks) only re-arms for the rest.
        timer_.start(int(std::max<qint64>(0, *due - clock_.steadyMs())));
        return;
    }
    timer_.stop();
    if (sequence_.finished() && !reported_) {
        // Set before the signal goes out, so a slot that calls back into the driver cannot cause a
        // second report.
        reported_ = true;
        emit finished(sequence_.report());
    }
}

}  // namespace lineko::screening
