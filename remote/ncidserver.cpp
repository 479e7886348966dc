/*
 * Sends call lines to connected NCID clients over TCP, taking each client through a start-up phase
 * and then a live phase. accept() registers the socket and starts a timer; until it fires, read()
 * gathers HELLO lines and callEvent() parks its lines in the client. finishStartup() then writes
 * the log, the end mark and the parked lines in one go, and later events are written at once.
 * Output goes through send(), which may drop the client, so its callers do not touch that Client
 * afterwards.
 */
#include "remote/ncidserver.h"

#include <QTcpSocket>
#include <QTimer>
#include <algorithm>

#include "remote/ncidlines.h"

namespace lineko::remote {

struct NcidServer::Client {
    // Counts up from 1 and is not reused, so a late timer or signal cannot reach a newer client.
    quint64 id = 0;
    QTcpSocket* socket = nullptr;
    NcidLineFramer framer;
    bool live = false;  // the start-up is over
    bool noLog = false;
    QString ident;
    QByteArray waiting;  // live lines that came during the start-up
};

NcidServer::NcidServer(const CallHistorySource* history, QObject* parent)
    : NcidServer(history, Options(), parent) {}

NcidServer::NcidServer(const CallHistorySource* history, Options options, QObject* parent)
    : QObject(parent), history_(history), options_(std::move(options)) {
    connect(&server_, &QTcpServer::newConnection, this, &NcidServer::accept);
}

NcidServer::~NcidServer() {
    // Keeps close() from emitting clientCountChanged out of an object that is being destroyed.
    blockSignals(true);
    close();
}

bool NcidServer::listen(const QString& address, quint16 port) {
    // Runs before the address is checked, so a call that fails has also ended the old listening
    // and its clients.
    close();
    QHostAddress host;
    if (address.trimmed().compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        host = QHostAddress(QHostAddress::LocalHost);
    else if (!host.setAddress(address.trimmed())) {
        error_ = QStringLiteral("\"%1\" is not an IP address").arg(address);
        return false;
    }
    if (!server_.listen(host, port)) {
        error_ = server_.errorString();
        return false;
    }
    error_.clear();
    return true;
}

void NcidServer::close() {
    server_.close();
    const bool had = !clients_.empty();
    for (auto& client : clients_) {
        // abort() can emit disconnected, whose handler calls drop() and would erase from clients_
        // during this loop.
        client->socket->disconnect(this);
        client->socket->abort();
        client->socket->deleteLater();
    }
    clients_.clear();
    if (had) emit clientCountChanged(0);
}

int NcidServer::clientCount() const { return int(clients_.size()); }

NcidServer::Client* NcidServer::find(quint64 id) const {
    for (const auto& client : clients_)
        if (client->id == id) return client.get();
    return nullptr;
}

void NcidServer::accept() {
    while (QTcpSocket* socket = server_.nextPendingConnection()) {
        if (int(clients_.size()) >= options_.maxClients) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        auto owned = std::make_unique<Client>();
        Client* client = owned.get();
        client->id = ++lastId_;
        client->socket = socket;
        clients_.push_back(std::move(owned));
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        // The client is looked up by its id: it may be gone by the time these run.
        const quint64 id = client->id;
        connect(socket, &QTcpSocket::readyRead, this, [this, id] {
            if (Client* c = find(id)) read(c);
        });
        connect(socket, &QTcpSocket::disconnected, this, [this, id] {
            if (Client* c = find(id)) drop(c);
        });
        // The whole window passes even when a HELLO comes early; a client gone by then is not
        // found and nothing happens.
        QTimer::singleShot(options_.helloWindowMs, this, [this, id] {
            if (Client* c = find(id)) finishStartup(c);
        });
        emit clientCountChanged(clientCount());
        send(client, ncidGreetingLine(options_.version) + ncidApiLine());
    }
}

void NcidServer::read(Client* client) {
    // Bytes are taken in the live phase too, so ignored lines do not pile up in the socket's
    // buffer.
    const QByteArray bytes = client->socket->readAll();
    for (const QByteArray& line : client->framer.feed(bytes)) {
        // HELLO counts until the log goes out; after that it is a line like any other.
        if (client->live) continue;
        const NcidClientLine parsed = parseNcidClientLine(line);
        if (parsed.kind == NcidClientLine::Kind::HelloCommand &&
            parsed.value.compare(QLatin1String("no_log"), Qt::CaseInsensitive) == 0)
            client->noLog = true;
        else if (parsed.kind == NcidClientLine::Kind::HelloIdent)
            client->ident = parsed.value;
    }
}

void NcidServer::finishStartup(Client* client) {
    QByteArray startup;
    if (client->noLog) {
        startup = ncidLogNotSentLine();
    } else {
        const QList<CallEvent> calls =
            history_ ? history_->lastCalls(options_.logCalls) : QList<CallEvent>();
        if (calls.isEmpty()) {
            startup = ncidLogEmptyLine();
        } else {
            startup = ncidLogStartLine();
            // Holds the limit even if the source returns more than asked: 250 calls with a limit
            // of 200 start at index 50, 30 calls at 0.
            for (const CallEvent& call : calls.mid(qMax(0, int(calls.size()) - options_.logCalls)))
                startup += ncidLogLine(call);
            startup += ncidLogEndLine();
        }
    }
    startup += ncidStartupEndLine();
    startup += client->waiting;
    client->waiting.clear();
    // Set before send(), which may free the client.
    client->live = true;
    send(client, startup);
}

void NcidServer::callEvent(const CallEvent& event) {
    if (event.fromFeed || clients_.empty()) return;
    const QByteArray line = ncidLiveLine(event);
    // send() may drop a client, so go over a copy of the list.
    std::vector<Client*> clients;
    for (auto& client : clients_) clients.push_back(client.get());
    for (Client* client : clients) {
        if (client->live)
            send(client, line);
        else
            client->waiting += line;
    }
}

void NcidServer::send(Client* client, const QByteArray& bytes) {
    QTcpSocket* socket = client->socket;
    socket->write(bytes);
    // What the system takes now leaves Qt's buffer; what stays there is unread.
    socket->flush();
    // Measured after flush(): with the default limit, 65536 waiting bytes are still accepted and
    // 65537 end the connection.
    if (socket->bytesToWrite() > options_.maxBacklog) drop(client);
}

void NcidServer::drop(Client* client) {
    // Compares addresses only, so a client already removed is not dereferenced.
    const auto it = std::find_if(clients_.begin(), clients_.end(),
                                 [client](const auto& c) { return c.get() == client; });
    if (it == clients_.end()) return;
    // Keeps the Client alive past the erase, as its socket is still needed below.
    std::unique_ptr<Client> gone = std::move(*it);
    clients_.erase(it);
    gone->socket->disconnect(this);
    gone->socket->abort();
    // Deferred because this can run inside the socket's own disconnected signal.
    gone->socket->deleteLater();
    emit clientCountChanged(clientCount());
}

}  // namespace lineko::remote
