#pragma once

#include <QDateTime>
#include <QtGlobal>

namespace lineko {

// The two readings of time the program needs, behind one seam so that tests
// can set them (tests/support/faketime.h). Everything that frames or times goes
// by the steady one, which no change of the system's time moves; the wall clock
// only dates what is shown.
class Clock {
public:
    virtual ~Clock() = default;
    // Milliseconds on a clock that never goes back; only differences matter.
    virtual qint64 steadyMs() const = 0;
    // The local date and time.
    virtual QDateTime wallTime() const = 0;
};

// The system's. Where the system has one (Linux), the steady reading is the
// clock that also counts the time the machine slept, so that a call before a
// suspend and a ring after it are never taken for one call.
class SystemClock final : public Clock {
public:
    qint64 steadyMs() const override;
    QDateTime wallTime() const override;
};

// The one the program runs on, for as long as it runs.
const Clock& systemClock();

}  // namespace lineko
