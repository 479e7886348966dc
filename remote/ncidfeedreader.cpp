/*
 * Turns parsed server lines into results while tracking one live call at a time. inCall_, rings_,
 * callerKnown_ and lastLine_ decide whether a line continues that call or starts another through
 * startCall(). Logged calls bypass this state and gather in log_ until takeLog() empties it.
 */
#include "remote/ncidfeedreader.h"

namespace lineko::remote {

NcidFeedReader::Result NcidFeedReader::line(QByteArrayView bytes, const QDateTime& now) {
    return line(parseNcidLine(bytes), now);
}

NcidFeedReader::Result NcidFeedReader::line(const NcidLine& parsed, const QDateTime& now) {
    Result result;
    // A gap of exactly 10000 ms still belongs to the call, 10001 ms does not. A clock set back
    // also ends it, since the gap can no longer be measured. No Ended event is made here.
    if (inCall_ &&
        (!lastLine_.isValid() || lastLine_.msecsTo(now) > kCallGapMs || lastLine_.msecsTo(now) < 0))
        inCall_ = false;

    const auto add = [&](CallEvent event) {
        // Live events carry the arrival time, replacing the one ncidCall() read from the line;
        // logged calls keep the line's own.
        event.rings = rings_;
        event.time = now;
        event.fromFeed = true;
        result.events.append(event);
    };

    switch (parsed.kind) {
        case NcidLine::Kind::Api:
            api_ = parsed.api;
            result.apiSeen = true;
            break;
        case NcidLine::Kind::LogEnd:
        case NcidLine::Kind::LogNotSent:
        case NcidLine::Kind::LogEmpty:
        case NcidLine::Kind::NoLog:
            result.logEnded = true;
            break;
        case NcidLine::Kind::StartupEnd:
            startupComplete_ = true;
            result.startupEnded = true;
            break;
        case NcidLine::Kind::CidLog:
        case NcidLine::Kind::HupLog:
            if (auto call = ncidCall(parsed)) {
                call->fromFeed = true;
                log_.append(*call);
            }
            break;
        case NcidLine::Kind::CidInfo: {
            const auto count = ncidRingCount(parsed);
            if (!count) break;
            if (*count <= 0) {
                // A repeated count of 0 is silent, because the first one cleared inCall_.
                if (inCall_) {
                    CallEvent ended;
                    ended.type = CallEvent::Type::Ended;
                    add(ended);
                    inCall_ = false;
                }
                break;
            }
            // A count lower than the call's starts another call.
            if (!inCall_ || *count < rings_) startCall(now);
            // Counts 1, 2, 2, 1 give a ring, a ring, nothing, then a ring of a new call. A first
            // count of 3 gives one ring event with rings at 3, not three events.
            if (*count > rings_) {
                rings_ = *count;
                add(CallEvent{});
            }
            lastLine_ = now;
            break;
        }
        case NcidLine::Kind::Cid:
        case NcidLine::Kind::Hup: {
            auto call = ncidCall(parsed);
            if (!call) break;
            // A second caller in one call is another call.
            if (!inCall_ || callerKnown_) {
                startCall(now);
                // Counted as the first ring, so a CIDINFO with count 1 that follows within the gap
                // makes no second ring.
                rings_ = 1;
                add(CallEvent{});
            }
            callerKnown_ = true;
            add(*call);
            lastLine_ = now;
            break;
        }
        default:
            break;
    }
    return result;
}

void NcidFeedReader::startCall(const QDateTime& now) {
    inCall_ = true;
    callerKnown_ = false;
    rings_ = 0;
    lastLine_ = now;
}

QList<CallEvent> NcidFeedReader::takeLog() {
    QList<CallEvent> log;
    log.swap(log_);
    return log;
}

void NcidFeedReader::reset() {
    log_.clear();
    api_.clear();
    startupComplete_ = false;
    inCall_ = false;
    callerKnown_ = false;
    rings_ = 0;
    lastLine_ = QDateTime();
}

}  // namespace lineko::remote
