#pragma once

// This desk as an NCID server (API 1.5, feature set 1) for the house's NCID
// clients: phones, desks and small displays.
//
// At connect a client gets 200 and 210, then a short pause in which it may send
// HELLO lines (before or after the greeting: both are read), then the call log
// between 254 and 250 (252 when it is empty, 251 after HELLO: CMD: no_log), then
// 300; live lines for each call event follow. Live events that come during the
// start-up wait for its end. Empty lines (a client's keep-alive) and every other
// client line are ignored. At most 16 clients: one more is closed at once. A
// client whose unread lines pile up (it stopped reading) is dropped; nobody is
// ever waited for. Events from an NCID feed are not served again.

#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QTcpServer>
#include <memory>
#include <vector>

#include "remote/callevent.h"

class QTcpSocket;

namespace lineko::remote {

class NcidServer : public QObject, public CallEventSink {
    Q_OBJECT
public:
    struct Options {
        int maxClients = 16;
        int helloWindowMs = 200;  // how long after 210 HELLO lines are waited for
        int logCalls = 200;       // calls in the start-up log
        // Bytes a client may leave unread beyond what the system buffers for it.
        qint64 maxBacklog = 64 * 1024;
        QString version = QStringLiteral(LINEKO_VERSION);
    };

    explicit NcidServer(const CallHistorySource* history, QObject* parent = nullptr);
    NcidServer(const CallHistorySource* history, Options options, QObject* parent = nullptr);
    ~NcidServer() override;

    // Listens on the address ("localhost" or an IP address; 0.0.0.0 or :: for
    // every interface) and port (0: any free one). False, with errorString(), when
    // it cannot.
    bool listen(const QString& address, quint16 port);
    void close();
    bool isListening() const { return server_.isListening(); }
    QHostAddress address() const { return server_.serverAddress(); }
    quint16 port() const { return server_.serverPort(); }
    QString errorString() const { return error_; }
    int clientCount() const;

    void callEvent(const CallEvent& event) override;

signals:
    void clientCountChanged(int count);

private:
    struct Client;

    Client* find(quint64 id) const;
    void accept();
    void read(Client* client);
    void finishStartup(Client* client);
    void send(Client* client, const QByteArray& bytes);
    void drop(Client* client);

    const CallHistorySource* history_;
    Options options_;
    QTcpServer server_;
    QString error_;
    std::vector<std::unique_ptr<Client>> clients_;
    quint64 lastId_ = 0;
};

}  // namespace lineko::remote
