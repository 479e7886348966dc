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
    if (kept == 0) return lost;

    const qint64 now = clock_.nowMs();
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
    return clock_.nowMs() - chunks_.front().lastByteAt >= quietMs_;
}

bool BurstFramer::hasReadyChunk(qsizetype maxBytes) const {
    if (chunks_.empty() || maxBytes <= 0) return false;
    return frontFinished() || chunks_.front().bytes.size() >= maxBytes;
}

QByteArray BurstFramer::take(qsizetype maxBytes) {
    if (!hasReadyChunk(maxBytes)) return {};

    Chunk& front = chunks_.front();
    QByteArray out;
    if (front.bytes.size() <= maxBytes) {
        out = std::move(front.bytes);
        chunks_.pop_front();
    } else {
        out = front.bytes.first(maxBytes);
        front.bytes.remove(0, maxBytes);
    }
    pending_ -= out.size();
    return out;
}

void BurstFramer::clear() {
    chunks_.clear();
    pending_ = 0;
}

}  // namespace lineko
