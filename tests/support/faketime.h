#pragma once

// The time as a test sets it: a wall clock and a monotonic one, moved on
// together by advance(), or apart (the wall clock set back or forward, as a user
// or a time server does). The line reads it as its clock (lineClock()), the call
// log through historyClock(); both read the same time.

#include <QDateTime>
#include <memory>

#include "history/clock.h"
#include "modem/burstframer.h"

namespace lineko::testing {

class FakeTime {
public:
    explicit FakeTime(QDateTime start) : wall(std::move(start)) {}
    FakeTime(const FakeTime&) = delete;
    FakeTime& operator=(const FakeTime&) = delete;

    QDateTime wall;
    qint64 monotonicMs = 1000000;

    void advance(qint64 ms) {
        wall = wall.addMSecs(ms);
        monotonicMs += ms;
    }

    const lineko::Clock& lineClock() const { return line_; }
    std::unique_ptr<history::Clock> historyClock() const {
        return std::make_unique<History>(*this);
    }

private:
    struct Line : lineko::Clock {
        explicit Line(const FakeTime& t) : time(t) {}
        qint64 nowMs() const override { return time.monotonicMs; }
        const FakeTime& time;
    };
    struct History : history::Clock {
        explicit History(const FakeTime& t) : time(t) {}
        QDateTime now() const override { return time.wall; }
        qint64 monotonicMs() const override { return time.monotonicMs; }
        const FakeTime& time;
    };
    Line line_{*this};
};

}  // namespace lineko::testing
