#pragma once

// This desk as an NCID client: a line that reads its calls from an NCID server
// instead of a modem (a "[Ports] ComN=ncid://HOST:PORT" entry).
//
// It connects, says HELLO after the server's 210, and turns what the server
// sends into call events (see NcidFeedReader). A server that is not there, goes
// away or stays silent through the start-up is tried again after a pause that
// grows from 1 s to 60 s; the pause starts again at 1 s once a start-up has been
// completed. After 15 minutes without a line from the server it sends an empty
// line, as the protocol suggests, so that a link that died is noticed.

#include <QObject>
#include <QTcpSocket>
#include <QTimer>

#include "remote/callevent.h"
#include "remote/growingpause.h"
#include "remote/ncidfeedreader.h"
#include "remote/ncidlines.h"

namespace lineko::remote {

class NcidFeed : public QObject {
    Q_OBJECT
public:
    struct Options {
        bool wantLog = true;  // false: HELLO: CMD: no_log, the server keeps its log
        int firstPauseMs = 1000;
        int maxPauseMs = 60000;
        int startupTimeoutMs = 30000;  // connected, but no 300 by then: try again
        int keepAliveMs = 15 * 60 * 1000;
        QString version = QStringLiteral(LINEKO_VERSION);
    };

    NcidFeed(QString host, quint16 port, QObject* parent = nullptr);
    NcidFeed(QString host, quint16 port, Options options, QObject* parent = nullptr);
    ~NcidFeed() override;

    void start();
    void stop();
    // Connected, and the server's start-up is complete.
    bool isConnected() const { return connected_; }
    QString serverApi() const { return reader_.serverApi(); }

signals:
    void callEvent(const lineko::remote::CallEvent& event);
    // The server's start-up log, oldest first, once per connection that sent one.
    void logReceived(const QList<lineko::remote::CallEvent>& calls);
    void connectedChanged(bool connected);
    // An attempt to connect came to nothing (refused, unreachable, or no
    // start-up in time); the next is on its way.
    void attemptFailed();

private:
    void connectNow();
    void read();
    void lost();
    void setConnected(bool connected);

    QString host_;
    quint16 port_;
    Options options_;
    QTcpSocket socket_;
    NcidLineFramer framer_;
    NcidFeedReader reader_;
    GrowingPause pause_;
    QTimer retry_;
    QTimer startup_;
    QTimer keepAlive_;
    bool running_ = false;
    bool connected_ = false;
};

}  // namespace lineko::remote
