#include "remote/mqttpublisher.h"

#include <mosquitto.h>

#include <QCoreApplication>
#include <QDir>
#include <QPointer>
#include <QSysInfo>
#include <QThread>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>

namespace lineko::remote {

namespace {

void initLibrary() {
    static std::once_flag once;
    std::call_once(once, [] { mosquitto_lib_init(); });
}

// The library's words for an error; "errno" errors in the system's.
QString libraryError(int rc) {
    if (rc == MOSQ_ERR_ERRNO) return QString::fromLocal8Bit(std::strerror(errno));
    return QString::fromUtf8(mosquitto_strerror(rc));
}

}  // namespace

// What a worker needs to open a connection: plain copies, nothing shared.
struct MqttPublisher::Attempt {
    std::string clientId, host, user, password, caFile, willTopic;
    int port = 0;
    int keepAlive = 60;
    bool tls = false;
    // The library's account of an error while the connection is begun here: a
    // TLS check can fail within the connect itself, before the connection is
    // handed to the publisher that logs the rest.
    std::string openLog;

    static void onOpenLog(mosquitto*, void* self, int level, const char* text) {
        if (self && (level & MOSQ_LOG_ERR) && text) static_cast<Attempt*>(self)->openLog = text;
    }

    // A new connection under way, or nothing with the reason in `error`.
    mosquitto* open(QString* error) {
        mosquitto* m = mosquitto_new(clientId.c_str(), true, this);
        if (!m) {
            *error = QStringLiteral("the MQTT library could not start a connection");
            return nullptr;
        }
        int rc = mosquitto_int_option(m, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
        if (rc == MOSQ_ERR_SUCCESS) rc = mosquitto_int_option(m, MOSQ_OPT_TCP_NODELAY, 1);
        if (rc == MOSQ_ERR_SUCCESS)
            rc = mosquitto_will_set(m, willTopic.c_str(), 7, "offline", 1, true);
        if (rc == MOSQ_ERR_SUCCESS && !user.empty())
            rc = mosquitto_username_pw_set(m, user.c_str(),
                                           password.empty() ? nullptr : password.c_str());
        if (rc == MOSQ_ERR_SUCCESS && tls) {
            if (!caFile.empty()) {
                rc = mosquitto_tls_set(m, caFile.c_str(), nullptr, nullptr, nullptr, nullptr);
                if (rc != MOSQ_ERR_SUCCESS) {
                    *error = QStringLiteral("the CA file \"%1\" cannot be read")
                                 .arg(QString::fromStdString(caFile));
                    mosquitto_destroy(m);
                    return nullptr;
                }
            } else {
                rc = mosquitto_int_option(m, MOSQ_OPT_TLS_USE_OS_CERTS, 1);
            }
            // The certificate must name the host we asked for: never insecure.
            if (rc == MOSQ_ERR_SUCCESS) rc = mosquitto_tls_insecure_set(m, false);
            if (rc == MOSQ_ERR_SUCCESS) rc = mosquitto_tls_opts_set(m, 1, nullptr, nullptr);
        }
        if (rc == MOSQ_ERR_SUCCESS) {
            mosquitto_connect_callback_set(m, &MqttPublisher::onConnect);
            mosquitto_disconnect_callback_set(m, &MqttPublisher::onDisconnect);
            mosquitto_publish_callback_set(m, &MqttPublisher::onPublish);
            mosquitto_message_callback_set(m, &MqttPublisher::onMessage);
            mosquitto_log_callback_set(m, &Attempt::onOpenLog);
            rc = mosquitto_connect_async(m, host.c_str(), port, keepAlive);
            // From here on the publisher hears the library, once it takes the
            // connection over (MqttPublisher::attached).
            mosquitto_user_data_set(m, nullptr);
            mosquitto_log_callback_set(m, &MqttPublisher::onLog);
        }
        // "Pending" is the library's word for a connection under way.
        if (rc > MOSQ_ERR_SUCCESS) {
            *error = libraryError(rc);
            if (rc == MOSQ_ERR_TLS && !openLog.empty())
                *error += QStringLiteral(" (") + QString::fromStdString(openLog) + u')';
            mosquitto_destroy(m);
            return nullptr;
        }
        return m;
    }
};

QString MqttPublisher::awayText() {
    return QStringLiteral("NO se puede Conectar al Servidor MQTT.");
}

MqttPublisher::MqttPublisher(QObject* parent) : MqttPublisher(Options(), parent) {}

MqttPublisher::MqttPublisher(Options options, QObject* parent)
    : QObject(parent),
      options_(std::move(options)),
      pause_(options_.firstPauseMs, options_.maxPauseMs) {
    initLibrary();
    if (options_.hostName.isEmpty()) options_.hostName = QSysInfo::machineHostName();
    timer_.setSingleShot(true);
    // The keep-alive must not come early: the library counts whole seconds.
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, this, &MqttPublisher::onTimer);
}

MqttPublisher::~MqttPublisher() {
    // Nobody hears of a publisher that is going away.
    blockSignals(true);
    stop();
}

void MqttPublisher::start(const MqttSettings& settings, const QString& password,
                          const QString& folder) {
    stop();
    if (!settings.enabled()) return;
    settings_ = settings;
    password_ = password;
    caFile_ = settings.caFile.isEmpty() ? QString()
                                        : QDir(folder.isEmpty() ? QDir::currentPath() : folder)
                                              .absoluteFilePath(settings.caFile);
    nodeId_ = mqttNodeId(settings.id, options_.hostName);
    topics_ = mqttTopics(mqttPrefix(settings.prefix), nodeId_);
    pause_.reset();
    setState(State::Connecting);
    beginAttempt();
}

void MqttPublisher::stop() {
    ++attempt_;  // a try under way is forgotten
    timer_.stop();
    if (mosq_ && phase_ == Phase::Online) {
        // A clean goodbye clears the last will, so say "offline" first; what the
        // socket does not take at once is left: the broker then sends the will.
        const QByteArray offline = QByteArrayLiteral("offline");
        mosquitto_publish(mosq_, nullptr, topics_.status.toUtf8().constData(), int(offline.size()),
                          offline.constData(), 1, true);
        mosquitto_disconnect(mosq_);
        for (int i = 0; i < 4 && mosquitto_want_write(mosq_); ++i)
            if (mosquitto_loop_write(mosq_, 1) != MOSQ_ERR_SUCCESS) break;
    }
    dropLink();
    queue_.clear();
    line_ = LineState::Idle;
    phase_ = Phase::Idle;
    setState(State::Off);
}

void MqttPublisher::callEvent(const CallEvent& event) {
    if (state_ == State::Off || !mqttPublishes(event, settings_.publishFeed)) return;
    if (int(queue_.size()) >= options_.queueLimit) queue_.pop_front();
    queue_.push_back({topics_.call.toUtf8(), mqttCallPayload(event)});
    const LineState next = lineStateAfter(line_, event);
    const bool changed = next != line_;
    line_ = next;
    if (phase_ != Phase::Online) return;
    if (changed) publishNow(topics_.state, mqttStateWord(line_), true);
    sendPending();
}

void MqttPublisher::beginAttempt() {
    const quint64 attempt = ++attempt_;
    phase_ = Phase::Starting;
    linkLost_ = false;
    refused_ = false;
    libraryLog_.clear();
    timer_.start(options_.connectTimeoutMs);

    auto job = std::make_shared<Attempt>();
    job->clientId = (QStringLiteral("lineko-") + nodeId_).toStdString();
    job->host = settings_.host.toStdString();
    job->port = settings_.effectivePort();
    job->user = settings_.user.toStdString();
    job->password = password_.toStdString();
    job->tls = settings_.tls;
    job->caFile = QFile::encodeName(caFile_).toStdString();
    job->willTopic = topics_.status.toStdString();
    job->keepAlive = options_.keepAliveSeconds;

    QPointer<MqttPublisher> self(this);
    // A thread of its own that ends with the try: nothing of it lingers to wake
    // up later, and the TLS library's state for that thread goes with it.
    QThread* worker = QThread::create([job, self, attempt] {
        QString error;
        mosquitto* m = job->open(&error);
        // Back on the event loop's thread; a publisher gone by then or onto
        // another try lets the connection go.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, attempt, m, error] {
                if (self)
                    self->attached(attempt, m, error);
                else if (m)
                    mosquitto_destroy(m);
            },
            Qt::QueuedConnection);
    });
    connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    worker->start();
}

void MqttPublisher::attached(quint64 attempt, mosquitto* mosq, const QString& error) {
    if (attempt != attempt_ || phase_ != Phase::Starting) {
        if (mosq) mosquitto_destroy(mosq);
        return;
    }
    if (!mosq) {
        failAttempt(error);
        return;
    }
    mosq_ = mosq;
    mosquitto_user_data_set(mosq_, this);
    phase_ = Phase::Connecting;
    const int fd = mosquitto_socket(mosq_);
    if (fd < 0) {
        failAttempt(QStringLiteral("no connection"));
        return;
    }
    readWatch_ = new QSocketNotifier(qintptr(fd), QSocketNotifier::Read, this);
    writeWatch_ = new QSocketNotifier(qintptr(fd), QSocketNotifier::Write, this);
    connect(readWatch_, &QSocketNotifier::activated, this, [this] { service(true, false); });
    connect(writeWatch_, &QSocketNotifier::activated, this, [this] { service(false, true); });
    updateWriteWatch();
}

void MqttPublisher::failAttempt(const QString& error) {
    if (!error.isEmpty()) lastError_ = error;
    ++attempt_;
    dropLink();
    phase_ = Phase::Waiting;
    setState(State::Away);
    timer_.start(pause_.next());
}

void MqttPublisher::service(bool readable, bool writable) {
    if (!mosq_) return;
    int rc = MOSQ_ERR_SUCCESS;
    if (readable) rc = mosquitto_loop_read(mosq_, 1);
    if (rc == MOSQ_ERR_SUCCESS && writable && !linkLost_) {
        rc = mosquitto_loop_write(mosq_, 1);
        if (phase_ == Phase::Online) armKeepAlive();
    }
    afterLoop(rc);
}

void MqttPublisher::afterLoop(int rc) {
    if (!mosq_) return;
    if (linkLost_ || rc != MOSQ_ERR_SUCCESS || mosquitto_socket(mosq_) < 0) {
        if (rc != MOSQ_ERR_SUCCESS && !refused_) lastError_ = libraryError(rc);
        // The library's own account of a TLS failure says which check failed.
        if (rc == MOSQ_ERR_TLS && !libraryLog_.isEmpty())
            lastError_ += QStringLiteral(" (") + libraryLog_ + u')';
        failAttempt({});
        return;
    }
    updateWriteWatch();
}

void MqttPublisher::onTimer() {
    switch (phase_) {
        case Phase::Starting:
        case Phase::Connecting:
            failAttempt(QStringLiteral("the broker did not answer"));
            break;
        case Phase::Online: {
            // Sends the ping when it is due, and gives up on a broker that left
            // the last one unanswered.
            int rc = mosquitto_loop_misc(mosq_);
            if (rc == MOSQ_ERR_SUCCESS && mosquitto_want_write(mosq_))
                rc = mosquitto_loop_write(mosq_, 1);
            armKeepAlive();
            afterLoop(rc);
            break;
        }
        case Phase::Waiting:
            beginAttempt();
            break;
        case Phase::Idle:
            break;
    }
}

void MqttPublisher::armKeepAlive() {
    if (phase_ == Phase::Online) timer_.start((options_.keepAliveSeconds + 1) * 1000);
}

void MqttPublisher::dropLink() {
    for (QSocketNotifier* watch : {readWatch_, writeWatch_}) {
        if (!watch) continue;
        watch->setEnabled(false);
        watch->deleteLater();  // it may be the one whose signal runs now
    }
    readWatch_ = writeWatch_ = nullptr;
    if (mosq_) {
        mosquitto_user_data_set(mosq_, nullptr);
        mosquitto_destroy(mosq_);
        mosq_ = nullptr;
    }
    for (Pending& p : queue_) p.mid = -1;
}

void MqttPublisher::setState(State state) {
    if (state_ == state) return;
    state_ = state;
    emit stateChanged(state);
}

void MqttPublisher::connected(int rc) {
    if (rc != 0) {
        // The library drops the link next; this says why.
        lastError_ = QString::fromUtf8(mosquitto_connack_string(rc));
        refused_ = true;
        return;
    }
    phase_ = Phase::Online;
    pause_.reset();
    lastError_.clear();
    setState(State::Online);
    // QoS 0: the broker's copy needs no answer, so only our own sends write.
    mosquitto_subscribe(mosq_, nullptr, kHomeAssistantStatusTopic, 0);
    publishNow(topics_.status, QByteArrayLiteral("online"), true);
    publishDiscovery();
    publishNow(topics_.state, mqttStateWord(line_), true);
    sendPending();
}

void MqttPublisher::linkDown(int rc) {
    linkLost_ = true;
    if (rc != MOSQ_ERR_SUCCESS && !refused_) {
        lastError_ = libraryError(rc);
        if (rc == MOSQ_ERR_TLS && !libraryLog_.isEmpty())
            lastError_ += QStringLiteral(" (") + libraryLog_ + u')';
    }
    // The library closes the socket after this: stop watching it now.
    for (QSocketNotifier* watch : {readWatch_, writeWatch_})
        if (watch) watch->setEnabled(false);
}

void MqttPublisher::published(int mid) {
    for (auto it = queue_.begin(); it != queue_.end(); ++it) {
        if (it->mid == mid) {
            queue_.erase(it);
            return;
        }
    }
}

void MqttPublisher::message(const mosquitto_message* message) {
    if (phase_ != Phase::Online || !message->topic) return;
    if (qstrcmp(message->topic, kHomeAssistantStatusTopic) != 0) return;
    const QByteArray payload(static_cast<const char*>(message->payload), message->payloadlen);
    if (payload.trimmed() != "online") return;
    publishDiscovery();
    publishNow(topics_.state, mqttStateWord(line_), true);
}

void MqttPublisher::publishNow(const QString& topic, const QByteArray& payload, bool retain) {
    if (!mosq_) return;
    mosquitto_publish(mosq_, nullptr, topic.toUtf8().constData(), int(payload.size()),
                      payload.constData(), 1, retain);
    updateWriteWatch();
    armKeepAlive();
}

void MqttPublisher::publishDiscovery() {
    publishNow(topics_.eventConfig, mqttEventDiscovery(topics_, nodeId_, options_.version), true);
    publishNow(topics_.sensorConfig, mqttSensorDiscovery(topics_, nodeId_, options_.version), true);
}

void MqttPublisher::sendPending() {
    if (!mosq_ || phase_ != Phase::Online) return;
    for (Pending& p : queue_) {
        if (p.mid != -1) continue;
        int mid = -1;
        const int rc = mosquitto_publish(mosq_, &mid, p.topic.constData(), int(p.payload.size()),
                                         p.payload.constData(), 1, false);
        if (rc != MOSQ_ERR_SUCCESS) break;
        p.mid = mid;
    }
    updateWriteWatch();
    armKeepAlive();
}

void MqttPublisher::updateWriteWatch() {
    if (mosq_ && writeWatch_ && !linkLost_) writeWatch_->setEnabled(mosquitto_want_write(mosq_));
}

void MqttPublisher::onConnect(mosquitto*, void* self, int rc) {
    if (self) static_cast<MqttPublisher*>(self)->connected(rc);
}
void MqttPublisher::onDisconnect(mosquitto*, void* self, int rc) {
    if (self) static_cast<MqttPublisher*>(self)->linkDown(rc);
}
void MqttPublisher::onPublish(mosquitto*, void* self, int mid) {
    if (self) static_cast<MqttPublisher*>(self)->published(mid);
}
void MqttPublisher::onMessage(mosquitto*, void* self, const mosquitto_message* message) {
    if (self) static_cast<MqttPublisher*>(self)->message(message);
}
void MqttPublisher::onLog(mosquitto*, void* self, int level, const char* text) {
    if (self && (level & MOSQ_LOG_ERR) && text)
        static_cast<MqttPublisher*>(self)->libraryLog_ = QString::fromUtf8(text);
}

}  // namespace lineko::remote
