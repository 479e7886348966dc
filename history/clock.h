#pragma once

#include <QDateTime>

namespace lineko::history {

// The time the call log reads, behind a seam so that tests can set it.
class Clock {
public:
    virtual ~Clock() = default;
    virtual QDateTime now() const = 0;
};

class SystemClock : public Clock {
public:
    QDateTime now() const override { return QDateTime::currentDateTime(); }
};

}  // namespace lineko::history
