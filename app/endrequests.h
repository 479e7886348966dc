#pragma once

#include <QObject>

#include "app/signalwatcher.h"

namespace lineko {

// Every request from outside to end the program, as one signal: SIGTERM, SIGHUP
// or SIGINT; the desk saying on the bus that the session is over, before its
// display goes; and the session manager's end. The program answers each by
// closing its window through the usual steps (placement and bookkeeping
// written, the port released).
//
// The session's question is answered yes at once and never held up, and the
// session is not asked to start the program again: it would start in another
// folder, with another settings file. On X11 the question also comes at a mere
// checkpoint of a session that goes on; the end itself is the session's "die",
// which reaches the application as a quit (which this program never makes
// itself: it ends with exit()). Windows asks only when it ends, and may end the
// process as soon as it has said so: the end is requested then.
class EndRequests : public QObject {
    Q_OBJECT
public:
    // Needs the application object.
    explicit EndRequests(QObject* parent = nullptr);
    ~EndRequests() override;

signals:
    void endRequested();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    SignalWatcher signalWatcher_;
    SessionEndWatcher sessionEnd_;
};

}  // namespace lineko
