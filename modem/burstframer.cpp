/*
 * Groups incoming bytes into chunks by the time between arrivals and hands them out from the front
 * of a queue. feed() adds to the newest chunk or starts another, while readyLength() alone decides
 * how much of the oldest may leave, so hasReadyChunk() and take() follow the same rule. The
 * pending count must equal the bytes held in all chunks, since feed() works out the free room from
 * it.
 */
#include "modem/burstframer.h"

#include <algorithm>

namespace lineko {

BurstFramer::BurstFramer(const Clock& clock, qint64 quietMs, qsizetype pendingLimit)
    : clock_(clock),
      quietMs_(std::max<qint64>(quietMs, 0)),
      pendingLimit_(std::max<qsizetype>(pendingLimit, 0)) {}

qsizetype BurstFramer::feed(QByteArrayView bytes) {
    if (bytes.isEmpty()) return 0;

    // Past the limit the newest bytes go: what came first is what the window is
    // waiting to see, and memory stays bounded if the line runs away.
    const qsizetype room = pendingLimit_ - pending_;
    const qsizetype kept = std::min(room, bytes.size());
    const qsizetype lost = bytes.size() - kept;
    dropped_ += lost;
    // Returns before the time is stamped, so bytes dropped whole don't keep the last chunk open.
    if (kept == 0) return lost;

    const qint64 now = clock_.steadyMs();
    if (chunks_.empty() || now - chunks_.back().lastByteAt >= quietMs_) {
        chunks_.push_back(Chunk{});
    }
    Chunk& chunk = chunks_.back();
    chunk.bytes.append(bytes.first(kept));
    chunk.lastByteAt = now;
    pending_ += kept;
    return lost;
}

// A later chunk only begins after a quiet gap, so the first one is finished by then too.
bool BurstFramer::frontFinished() const {
    return clock_.steadyMs() - chunks_.front().lastByteAt >= quietMs_;
}

qsizetype BurstFramer::readyLength(qsizetype maxBytes) const {
    if (chunks_.empty() || maxBytes <= 0) return 0;
    const QByteArray& bytes = chunks_.front().bytes;
    const bool finished = chunks_.size() > 1 || frontFinished();
    if (finished && bytes.size() <= maxBytes) return bytes.size();
    const qsizetype limit = std::min(bytes.size(), maxBytes);
    // With "AB\r\nCD" still growing, a large maxBytes gives 4, the letters and their line end;
    // "CD" waits until the chunk is finished.
    for (qsizetype i = limit; i > 0; --i) {
        const char c = bytes[i - 1];
        if (c == '\r' || c == '\n') return i;
    }
    return finished || bytes.size() >= maxBytes ? limit : 0;
}

bool BurstFramer::hasReadyChunk(qsizetype maxBytes) const { return readyLength(maxBytes) > 0; }

bool BurstFramer::hasUnfinishedTail() const {
    if (chunks_.empty()) return false;
    const Chunk& back = chunks_.back();
    if (clock_.steadyMs() - back.lastByteAt >= quietMs_) return false;
    const QByteArray& bytes = back.bytes;
    return !bytes.endsWith('\r') && !bytes.endsWith('\n');
}

QByteArray BurstFramer::take(qsizetype maxBytes) {
    const qsizetype length = readyLength(maxBytes);
    if (length == 0) return {};

    Chunk& front = chunks_.front();
    QByteArray out;
    if (front.bytes.size() == length) {
        out = std::move(front.bytes);
        chunks_.pop_front();
    } else {
        // The rest keeps its lastByteAt, so taking whole lines doesn't restart the tail's wait.
        out = front.bytes.first(length);
        front.bytes.remove(0, length);
    }
    pending_ -= out.size();
    return out;
}

void BurstFramer::setQuietMs(qint64 quietMs) { quietMs_ = std::max<qint64>(quietMs, 0); }

// droppedBytes() keeps its count across a clear.
void BurstFramer::clear() {
    chunks_.clear();
    pending_ = 0;
}

}  // namespace lineko
