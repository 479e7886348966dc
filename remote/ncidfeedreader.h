#pragma once

// What an NCID server's lines mean to this desk, as call events: pure, fed one
// line at a time with the time it came.
//
// Live lines make events: CIDINFO's ring count a ring (a count the call already
// had is not a ring again), CIDINFO with a count of 0 or less the end of the
// ringing, CID the caller and HUP a rejected call. A CID or HUP line that comes
// with no call in progress starts one, as a ring would: a server sends CIDINFO
// only when it is set to, and then CID is all that tells of a call. The start-up
// log (CIDLOG, HUPLOG) makes no events: its calls are handed over as a list once
// the server says the log has ended. Every event is marked as from the feed.

#include <QDateTime>
#include <QList>
#include <QString>

#include "remote/callevent.h"
#include "remote/ncidlines.h"

namespace lineko::remote {

class NcidFeedReader {
public:
    // A call whose last line is this old is over, whatever its next line says.
    static constexpr qint64 kCallGapMs = 10000;

    struct Result {
        QList<CallEvent> events;
        bool apiSeen = false;       // this line was the 210: the time to say HELLO
        bool logEnded = false;      // the start-up log is complete (or was not sent)
        bool startupEnded = false;  // this line was the 300
    };

    Result line(QByteArrayView line, const QDateTime& now);
    // The same for a line already read.
    Result line(const NcidLine& parsed, const QDateTime& now);

    // The calls of the start-up log so far, oldest first, and forgets them.
    QList<CallEvent> takeLog();
    QString serverApi() const { return api_; }
    bool startupComplete() const { return startupComplete_; }
    // A new connection: nothing of the last one carries over.
    void reset();

private:
    void startCall(const QDateTime& now);

    QList<CallEvent> log_;
    QString api_;
    bool startupComplete_ = false;
    bool inCall_ = false;
    bool callerKnown_ = false;
    int rings_ = 0;
    QDateTime lastLine_;
};

}  // namespace lineko::remote
