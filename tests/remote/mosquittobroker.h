#pragma once

// A real MQTT broker for a test, and a reader of what reaches it.
//
// MosquittoBroker runs Debian's mosquitto on free loopback ports: one plain
// listener, and a TLS one when the test gives a certificate. It is ended with
// the object, or with the test process; stop() and start() again keep its ports. MqttReader
// subscribes to everything through libmosquitto (on the library's own thread: the reader is not the
// code under test) and keeps what comes.

#include <mosquitto.h>
#include <signal.h>
#include <sys/prctl.h>

#include <QDir>
#include <QFile>
#include <QMutex>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <atomic>
#include <functional>
#include <string>

namespace lineko::remote::testing {

inline const QString kMosquitto = QStringLiteral("/usr/sbin/mosquitto");

inline quint16 freePort() {
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0)) return 0;
    return probe.serverPort();
}

inline bool portAccepts(quint16 port) {
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    return socket.waitForConnected(200);
}

class MosquittoBroker {
public:
    struct Tls {
        QString caFile, certFile, keyFile;
    };
    struct Login {
        QString user, password;
    };

    MosquittoBroker() {
        // Ended with the test, even one that crashed.
        process_.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    }
    ~MosquittoBroker() { stop(); }

    void setTls(const Tls& tls) { tls_ = tls; }
    void setLogin(const Login& login) { login_ = login; }
    // The plain listener's port, before the first start: 0 for a free one.
    void usePort(quint16 port) { port_ = port; }

    // Starts it, on the ports it had if it ran before. False with the reason in
    // log() when it does not come up.
    bool start() {
        if (!dir_.isValid()) return false;
        if (!port_) port_ = freePort();
        if (!tls_.certFile.isEmpty() && !tlsPort_) tlsPort_ = freePort();
        QString config = QStringLiteral(
                             "user root\npersistence false\nlog_dest stderr\n"
                             "log_type error\nlog_type warning\nlistener %1 127.0.0.1\n")
                             .arg(port_);
        if (!login_.user.isEmpty()) {
            const QString passwords = dir_.filePath(QStringLiteral("passwords"));
            QFile::remove(passwords);
            QProcess tool;
            tool.start(QStringLiteral("mosquitto_passwd"),
                       {QStringLiteral("-b"), QStringLiteral("-c"), passwords, login_.user,
                        login_.password});
            if (!tool.waitForFinished(10000) || tool.exitCode() != 0) return false;
            config += QStringLiteral("allow_anonymous false\npassword_file %1\n").arg(passwords);
        } else {
            config += QStringLiteral("allow_anonymous true\n");
        }
        if (tlsPort_)
            config += QStringLiteral("listener %1 127.0.0.1\ncafile %2\ncertfile %3\nkeyfile %4\n")
                          .arg(tlsPort_)
                          .arg(tls_.caFile, tls_.certFile, tls_.keyFile);
        QFile file(dir_.filePath(QStringLiteral("mosquitto.conf")));
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
        file.write(config.toUtf8());
        file.close();

        process_.setProcessChannelMode(QProcess::MergedChannels);
        process_.start(kMosquitto, {QStringLiteral("-c"), file.fileName()});
        if (!process_.waitForStarted(5000)) return false;
        const bool up = QTest::qWaitFor(
            [&] {
                return process_.state() != QProcess::Running ||
                       (portAccepts(port_) && (!tlsPort_ || portAccepts(tlsPort_)));
            },
            10000);
        return up && process_.state() == QProcess::Running;
    }
    void stop() {
        if (process_.state() == QProcess::NotRunning) return;
        process_.terminate();
        if (!process_.waitForFinished(5000)) {
            process_.kill();
            process_.waitForFinished(5000);
        }
        log_ += process_.readAll();
    }
    QString log() { return QString::fromUtf8(log_ + process_.readAll()); }
    quint16 port() const { return port_; }
    quint16 tlsPort() const { return tlsPort_; }
    const QTemporaryDir& dir() const { return dir_; }

private:
    QTemporaryDir dir_;
    QProcess process_;
    QByteArray log_;
    Tls tls_;
    Login login_;
    quint16 port_ = 0;
    quint16 tlsPort_ = 0;
};

class MqttReader {
public:
    struct Message {
        QByteArray topic;
        QByteArray payload;
        bool retained = false;
    };

    explicit MqttReader(quint16 port, const MosquittoBroker::Login& login = {}) {
        mosquitto_lib_init();
        mosq_ = mosquitto_new(nullptr, true, this);
        if (!login.user.isEmpty())
            mosquitto_username_pw_set(mosq_, login.user.toUtf8().constData(),
                                      login.password.toUtf8().constData());
        mosquitto_connect_callback_set(mosq_, [](mosquitto* m, void* self, int rc) {
            if (rc != 0) return;
            mosquitto_subscribe(m, nullptr, "#", 1);
            static_cast<MqttReader*>(self)->subscribed_ = true;
        });
        mosquitto_message_callback_set(
            mosq_, [](mosquitto*, void* self, const mosquitto_message* m) {
                auto* reader = static_cast<MqttReader*>(self);
                QMutexLocker lock(&reader->mutex_);
                reader->messages_.append(
                    {QByteArray(m->topic),
                     QByteArray(static_cast<const char*>(m->payload), m->payloadlen), m->retain});
            });
        mosquitto_reconnect_delay_set(mosq_, 1, 1, false);
        mosquitto_connect_async(mosq_, "127.0.0.1", port, 60);
        mosquitto_loop_start(mosq_);
    }
    ~MqttReader() {
        mosquitto_disconnect(mosq_);
        mosquitto_loop_stop(mosq_, true);
        mosquitto_destroy(mosq_);
    }
    MqttReader(const MqttReader&) = delete;
    MqttReader& operator=(const MqttReader&) = delete;

    // Subscribed, and then a moment for the retained messages to come.
    bool waitReady(int ms = 5000) {
        const bool ok = QTest::qWaitFor([&] { return bool(subscribed_); }, ms);
        QTest::qWait(100);
        return ok;
    }
    void publish(const char* topic, const QByteArray& payload) {
        mosquitto_publish(mosq_, nullptr, topic, int(payload.size()), payload.constData(), 1,
                          false);
    }
    QList<Message> messages() const {
        QMutexLocker lock(&mutex_);
        return messages_;
    }
    QList<Message> on(const QByteArray& topic) const {
        QList<Message> out;
        for (const Message& m : messages())
            if (m.topic == topic) out.append(m);
        return out;
    }
    QList<QByteArray> payloads(const QByteArray& topic) const {
        QList<QByteArray> out;
        for (const Message& m : on(topic)) out.append(m.payload);
        return out;
    }
    bool waitCount(const QByteArray& topic, int count, int ms = 10000) const {
        return QTest::qWaitFor([&] { return on(topic).size() >= count; }, ms);
    }

private:
    mosquitto* mosq_ = nullptr;
    mutable QMutex mutex_;
    QList<Message> messages_;
    std::atomic<bool> subscribed_{false};
};

}  // namespace lineko::remote::testing
