/*
 * Reads steady and wall time from the system and hands out one shared clock, built at its first
 * use.
 */
#include "core/clock.h"

#include <time.h>

#include <chrono>

namespace lineko {

qint64 SystemClock::steadyMs() const {
#ifdef CLOCK_BOOTTIME
    timespec now{};
    if (clock_gettime(CLOCK_BOOTTIME, &now) == 0)
        return qint64(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
#endif
    // Reached when CLOCK_BOOTTIME is not defined or reading it fails.
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

QDateTime SystemClock::wallTime() const { return QDateTime::currentDateTime(); }

const Clock& systemClock() {
    static const SystemClock clock;
    return clock;
}

}  // namespace lineko
