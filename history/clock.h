#pragma once

#include <QDateTime>

#include "modem/burstframer.h"

namespace lineko::history {

// The two times the call log reads, behind one seam so that tests can set them.
// Calls are framed by the monotonic one, which no change of the system's time
// moves; the wall clock only gives the date and time a call is shown with.
class Clock {
public:
    virtual ~Clock() = default;
    // The local date and time.
    virtual QDateTime now() const = 0;
    // Milliseconds on a clock that never goes back; only differences matter.
    virtual qint64 monotonicMs() const = 0;
};

class SystemClock : public Clock {
public:
    QDateTime now() const override { return QDateTime::currentDateTime(); }
    qint64 monotonicMs() const override { return steady_.nowMs(); }

private:
    SteadyClock steady_;
};

}  // namespace lineko::history
