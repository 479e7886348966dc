#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QtGlobal>
#include <deque>

#include "core/clock.h"

namespace lineko {

// Cuts what the modem sends into pieces the line can act on. Bytes that follow
// each other with gaps shorter than the quiet time belong to one chunk; a chunk
// is finished once the line has been quiet that long. The whole lines of a chunk
// (up to its last carriage return or line feed) are ready as soon as they have
// come; only an unfinished last line waits for the quiet time, so that a report
// split over two packets still arrives whole. Chunks wait in order until taken.
class BurstFramer {
public:
    // Long enough to bridge the gaps between the USB packets of one report. A
    // slow port needs more: see quietMsFor() (modem/qtserialline.h).
    static constexpr qint64 kDefaultQuietMs = 30;
    // Far more than a modem sends between two polls; only a runaway line gets there.
    static constexpr qsizetype kDefaultPendingLimit = 1024 * 1024;

    explicit BurstFramer(const Clock& clock, qint64 quietMs = kDefaultQuietMs,
                         qsizetype pendingLimit = kDefaultPendingLimit);

    // Bytes that have just arrived, stamped with the clock's time. Returns how
    // many of them were dropped because the pending limit was reached.
    qsizetype feed(QByteArrayView bytes);

    // What is ready of the first chunk, at most maxBytes: the whole chunk once it
    // is finished, else its whole lines. A piece cut short by maxBytes ends at a
    // line end when one lies within it. A chunk still growing with no line end is
    // given out only in pieces of maxBytes, once it has that many: it could never
    // fit whole anyway. Empty when nothing is ready.
    QByteArray take(qsizetype maxBytes);

    // Whether take() would give something now.
    bool hasReadyChunk(qsizetype maxBytes) const;
    // Whether the newest chunk ends in a line that has not ended yet and the
    // quiet time has not run out: it is given out once the time is up.
    bool hasUnfinishedTail() const;

    qsizetype pendingBytes() const { return pending_; }
    qint64 droppedBytes() const { return dropped_; }
    qint64 quietMs() const { return quietMs_; }
    // From the next byte on.
    void setQuietMs(qint64 quietMs);

    void clear();

private:
    struct Chunk {
        QByteArray bytes;
        qint64 lastByteAt = 0;
    };

    bool frontFinished() const;
    // How many bytes of the first chunk take(maxBytes) would give.
    qsizetype readyLength(qsizetype maxBytes) const;

    const Clock& clock_;
    qint64 quietMs_;
    qsizetype pendingLimit_;
    std::deque<Chunk> chunks_;
    qsizetype pending_ = 0;
    qint64 dropped_ = 0;
};

}  // namespace lineko
