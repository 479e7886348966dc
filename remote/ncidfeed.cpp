/*
 * Keeps one socket to the server going through failures and passes what arrives through two
 * stages: the framer cuts bytes into lines, the reader turns each line into a result, and read()
 * acts on it. Failures from the socket's signals and from the start-up timer meet in lost(), which
 * arms the retry timer that leads back to connectNow(). Both check running_, so a stopped feed
 * neither retries nor connects.
 */
#include "remote/ncidfeed.h"

#include <QSignalBlocker>

namespace lineko::remote {

NcidFeed::NcidFeed(QString host, quint16 port, QObject* parent)
    : NcidFeed(std::move(host), port, Options(), parent) {}

NcidFeed::NcidFeed(QString host, quint16 port, Options options, QObject* parent)
    : QObject(parent),
      host_(std::move(host)),
      port_(port),
      options_(std::move(options)),
      pause_(options_.firstPauseMs, options_.maxPauseMs) {
    retry_.setSingleShot(true);
    startup_.setSingleShot(true);
    keepAlive_.setSingleShot(true);
    keepAlive_.setTimerType(Qt::VeryCoarseTimer);
    connect(&retry_, &QTimer::timeout, this, &NcidFeed::connectNow);
    connect(&startup_, &QTimer::timeout, this, [this] {
        // On a connected socket abort() already reaches lost() through disconnected; the second
        // call then finds the retry timer running and returns, so one timeout costs one pause.
        socket_.abort();
        lost();
    });
    connect(&keepAlive_, &QTimer::timeout, this, [this] {
        socket_.write(ncidKeepAliveLine());
        keepAlive_.start(options_.keepAliveMs);
    });
    connect(&socket_, &QTcpSocket::connected, this, [this] {
        socket_.setSocketOption(QAbstractSocket::LowDelayOption, 1);
        socket_.setSocketOption(QAbstractSocket::KeepAliveOption, 1);
        startup_.start(options_.startupTimeoutMs);
        keepAlive_.start(options_.keepAliveMs);
    });
    connect(&socket_, &QTcpSocket::readyRead, this, &NcidFeed::read);
    connect(&socket_, &QTcpSocket::disconnected, this, &NcidFeed::lost);
    connect(&socket_, &QTcpSocket::errorOccurred, this, [this] {
        // A refused or failed connection never got to "connected".
        if (socket_.state() != QAbstractSocket::ConnectedState) lost();
    });
}

NcidFeed::~NcidFeed() {
    // Nobody hears of a feed that is going away.
    blockSignals(true);
    stop();
}

void NcidFeed::start() {
    if (running_) return;
    running_ = true;
    pause_.reset();
    connectNow();
}

void NcidFeed::stop() {
    // Cleared before the abort, whose disconnected signal runs lost(): with running_ still set,
    // that would arm a new retry.
    running_ = false;
    retry_.stop();
    startup_.stop();
    keepAlive_.stop();
    socket_.abort();
    setConnected(false);
}

void NcidFeed::connectNow() {
    if (!running_) return;
    framer_.reset();
    reader_.reset();
    {
        // The connection given up here is not one lost: no second retry.
        const QSignalBlocker quiet(&socket_);
        socket_.abort();
    }
    socket_.connectToHost(host_, port_);
}

void NcidFeed::read() {
    // Any bytes, even half a line, put the empty line off.
    keepAlive_.start(options_.keepAliveMs);
    const QByteArray bytes = socket_.readAll();
    for (const QByteArray& line : framer_.feed(bytes)) {
        const NcidFeedReader::Result result = reader_.line(line, QDateTime::currentDateTime());
        if (result.apiSeen) {
            // The identification and the no_log request go out in one write, identification first.
            QByteArray hello = ncidHelloIdentLine(options_.version);
            if (!options_.wantLog) hello += ncidHelloNoLogLine();
            socket_.write(hello);
        }
        if (result.logEnded) {
            const QList<CallEvent> log = reader_.takeLog();
            if (!log.isEmpty()) emit logReceived(log);
        }
        if (result.startupEnded) {
            startup_.stop();
            pause_.reset();
            setConnected(true);
        }
        for (const CallEvent& event : result.events) emit callEvent(event);
    }
}

void NcidFeed::lost() {
    startup_.stop();
    keepAlive_.stop();
    // Read before setConnected() clears it: a link lost after a completed start-up is told by
    // connectedChanged alone, not as a failed attempt.
    const bool wasConnected = connected_;
    setConnected(false);
    // Checked after connectedChanged went out, so a directly connected listener that calls stop()
    // there gets no retry.
    if (!running_ || retry_.isActive()) return;
    retry_.start(pause_.next());
    if (!wasConnected) emit attemptFailed();
}

void NcidFeed::setConnected(bool connected) {
    if (connected_ == connected) return;
    connected_ = connected;
    emit connectedChanged(connected);
}

}  // namespace lineko::remote
