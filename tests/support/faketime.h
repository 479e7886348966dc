#pragma once

// The time as a test sets it: the steady clock and the wall clock, moved on
// together by advance(), or the wall clock alone (set back or forward, as a user
// or a time server does). Whatever takes a Clock (the line, the call log, the
// burst framing) reads this one in a test.

#include <QDateTime>

#include "core/clock.h"

namespace lineko::testing {

class FakeTime final : public Clock {
public:
    // Without a start the wall clock reads invalid: for what only frames or times.
    explicit FakeTime(QDateTime start = {}) : wall(std::move(start)) {}
    FakeTime(const FakeTime&) = delete;
    FakeTime& operator=(const FakeTime&) = delete;

    QDateTime wall;
    qint64 steady = 1000000;

    void advance(qint64 ms) {
        wall = wall.addMSecs(ms);
        steady += ms;
    }

    qint64 steadyMs() const override { return steady; }
    QDateTime wallTime() const override { return wall; }
};

}  // namespace lineko::testing
