#pragma once

#include <QObject>
#include <QTimer>
#include <memory>

#include "core/clock.h"
#include "screening/rejection.h"

namespace lineko::screening {

// A RejectionSequence on the event loop: the steady clock and a single-shot
// timer for its pause and its wait for ATH0's answer. The line hands it every
// line the modem sends while running(); what it takes is swallowed.
class RejectionDriver : public QObject {
    Q_OBJECT
public:
    // The clock must outlive the driver.
    RejectionDriver(RejectionSequence::Write write, OffHookMode mode, qint64 pauseMs,
                    const Clock& clock = systemClock(), QObject* parent = nullptr);

    // Writes the first command; finished() may come before it returns (a write
    // that fails), so connect first.
    void start();
    // One line from the modem, without its line ends; true when it is the
    // sequence's and must not be shown.
    bool takeLine(QStringView line);
    bool running() const { return sequence_.running(); }
    const RejectionSequence::Report& report() const { return sequence_.report(); }

signals:
    void finished(const lineko::screening::RejectionSequence::Report& report);

private:
    void afterStep();

    RejectionSequence sequence_;
    const Clock& clock_;
    QTimer timer_;
    bool reported_ = false;
};

}  // namespace lineko::screening
