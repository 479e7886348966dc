#pragma once

// The far ends of NCID connections, scripted by a test: a client that connects
// to a server and reads its lines, a server that a feed connects to, and a
// history of calls.

#include <QList>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <memory>

#include "remote/callevent.h"
#include "remote/ncidlines.h"

namespace lineko::remote::testing {

class FakeHistory : public CallHistorySource {
public:
    QList<CallEvent> lastCalls(int count) const override {
        asked = count;
        return calls.mid(qMax(0, int(calls.size()) - count));
    }
    QList<CallEvent> calls;
    mutable int asked = -1;
};

// Lines as they come, and all the bytes, on one connection.
class LineCollector {
public:
    void take(const QByteArray& bytes) {
        raw += bytes;
        lines += framer.feed(bytes);
    }
    QByteArray raw;
    QList<QByteArray> lines;
    NcidLineFramer framer;
};

class ScriptedClient {
public:
    explicit ScriptedClient(quint16 port) {
        QObject::connect(&socket, &QTcpSocket::readyRead,
                         [this] { collected.take(socket.readAll()); });
        socket.connectToHost(QHostAddress::LocalHost, port);
    }
    bool waitConnected(int ms = 5000) {
        return QTest::qWaitFor([&] { return socket.state() == QAbstractSocket::ConnectedState; },
                               ms);
    }
    void send(const QByteArray& bytes) {
        socket.write(bytes);
        socket.flush();
    }
    bool waitLines(int count, int ms = 5000) {
        return QTest::qWaitFor([&] { return collected.lines.size() >= count; }, ms);
    }
    // Until the line that ends the start-up, or the time is up.
    bool waitStartup(int ms = 5000) {
        return QTest::qWaitFor([&] { return lines().contains("300 End of connection startup"); },
                               ms);
    }
    bool waitClosed(int ms = 5000) {
        return QTest::qWaitFor([&] { return socket.state() == QAbstractSocket::UnconnectedState; },
                               ms);
    }
    const QList<QByteArray>& lines() const { return collected.lines; }
    // The lines after the start-up's end.
    QList<QByteArray> liveLines() const {
        const qsizetype end = lines().indexOf("300 End of connection startup");
        return end < 0 ? QList<QByteArray>() : lines().mid(end + 1);
    }

    QTcpSocket socket;
    LineCollector collected;
};

// One listening port; the last connection to it is the one scripted.
class ScriptedServer {
public:
    ScriptedServer() {
        QObject::connect(&server, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* s = server.nextPendingConnection()) {
                ++connections;
                s->setParent(nullptr);
                socket.reset(s);
                received = LineCollector();
                QObject::connect(s, &QTcpSocket::readyRead, [this, s] {
                    if (socket.get() == s) received.take(s->readAll());
                });
            }
        });
    }
    bool listen(quint16 port = 0) { return server.listen(QHostAddress::LocalHost, port); }
    quint16 port() const { return server.serverPort(); }
    bool waitConnection(int count, int ms = 5000) {
        return QTest::qWaitFor([&] { return connections >= count && socket; }, ms);
    }
    void send(const QByteArray& bytes) {
        socket->write(bytes);
        socket->flush();
    }
    // Bytes a few at a time, each piece in a read of its own, as a slow link
    // brings them.
    void sendPaced(const QByteArray& bytes, int piece = 3) {
        for (qsizetype i = 0; i < bytes.size(); i += piece) {
            send(bytes.mid(i, piece));
            QTest::qWait(2);
        }
    }
    void dropConnection() {
        if (socket) socket->abort();
        socket.reset();
    }

    QTcpServer server;
    std::unique_ptr<QTcpSocket> socket;
    LineCollector received;
    int connections = 0;
};

}  // namespace lineko::remote::testing
