#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QElapsedTimer>
#include <QtGlobal>
#include <deque>

namespace lineko {

// Milliseconds on a clock that never goes back; only differences matter.
class Clock {
public:
    virtual ~Clock() = default;
    virtual qint64 nowMs() const = 0;
};

class SteadyClock final : public Clock {
public:
    SteadyClock() { timer_.start(); }
    qint64 nowMs() const override { return timer_.elapsed(); }

private:
    QElapsedTimer timer_;
};

// Cuts what the modem sends into bursts. Bytes that follow each other with gaps
// shorter than the quiet time belong to one chunk; a chunk is finished once the
// line has been quiet that long. Finished chunks wait in order until they are
// taken, each on its own, so a report that straddles two polls of the window
// still arrives whole.
class BurstFramer {
public:
    // Long enough to bridge the gaps between the USB packets of one report, short
    // enough to stay well under the window's poll interval.
    static constexpr qint64 kDefaultQuietMs = 30;
    // Far more than a modem sends between two polls; only a runaway line gets there.
    static constexpr qsizetype kDefaultPendingLimit = 1024 * 1024;

    explicit BurstFramer(const Clock& clock, qint64 quietMs = kDefaultQuietMs,
                         qsizetype pendingLimit = kDefaultPendingLimit);

    // Bytes that have just arrived, stamped with the clock's time. Returns how
    // many of them were dropped because the pending limit was reached.
    qsizetype feed(QByteArrayView bytes);

    // The next finished chunk, or its first maxBytes when it is longer (the rest
    // stays first in line). A chunk still growing is given out only in pieces of
    // maxBytes, once it has that many: it could never fit whole anyway. Empty when
    // nothing is ready.
    QByteArray take(qsizetype maxBytes);

    // Whether take() would give something now.
    bool hasReadyChunk(qsizetype maxBytes) const;

    qsizetype pendingBytes() const { return pending_; }
    qint64 droppedBytes() const { return dropped_; }
    qint64 quietMs() const { return quietMs_; }

    void clear();

private:
    struct Chunk {
        QByteArray bytes;
        qint64 lastByteAt = 0;
    };

    bool frontFinished() const;

    const Clock& clock_;
    qint64 quietMs_;
    qsizetype pendingLimit_;
    std::deque<Chunk> chunks_;
    qsizetype pending_ = 0;
    qint64 dropped_ = 0;
};

}  // namespace lineko
