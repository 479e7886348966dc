#pragma once

// The call events published to an MQTT broker, through libmosquitto, on Qt's
// event loop: the library's socket is watched with QSocketNotifier and served
// with its read and write calls; one timer stands for its housekeeping: the
// keep-alive while connected, the answer awaited while connecting, the pause
// before the next try while the broker is away. The library starts no thread of
// its own.
//
// On connect the desk says "online" on its status topic (its last will says
// "offline"), publishes Home Assistant's discovery and its line state, both
// retained, and then what waited. Discovery goes out again whenever Home
// Assistant says "online" on homeassistant/status. Call messages wait in a queue
// of the last 100 while the broker is away and go out, in order, once it is
// back; a message leaves the queue when the broker has it (QoS 1). A broker that
// is down, refuses the login, never answers or drops the link holds nothing up:
// the desk tries again after a pause that grows from 1 s to 60 s, and says it is
// away (awayText()) until it is back.
//
// The name lookup and the start of the connection run on a short-lived thread
// of their own, so that a slow name server cannot hold the line either; the
// library's connection is used on the event loop's thread only after that.

#include <QObject>
#include <QSocketNotifier>
#include <QTimer>
#include <deque>
#include <memory>

#include "remote/callevent.h"
#include "remote/growingpause.h"
#include "remote/mqttmessages.h"
#include "remote/remotesettings.h"

struct mosquitto;
struct mosquitto_message;

namespace lineko::remote {

class MqttPublisher : public QObject, public CallEventSink {
    Q_OBJECT
public:
    enum class State {
        Off,         // not started, or stopped
        Connecting,  // the first try is under way
        Online,
        Away,  // a try failed or the link dropped; another follows after a pause
    };
    Q_ENUM(State)

    struct Options {
        int connectTimeoutMs = 10000;  // from the start of a try to the broker's answer
        int firstPauseMs = 1000;
        int maxPauseMs = 60000;
        int keepAliveSeconds = 60;
        int queueLimit = 100;
        QString version = QStringLiteral(LINEKO_VERSION);
        QString hostName;  // empty: this machine's, for the default Id
    };

    // The line the history window shows while the broker is away.
    static QString awayText();

    explicit MqttPublisher(QObject* parent = nullptr);
    explicit MqttPublisher(Options options, QObject* parent = nullptr);
    // Says "offline" and disconnects, without waiting for the broker.
    ~MqttPublisher() override;

    // Connects to the broker the settings name (a relative CA file is found in
    // `folder`, the folder of "Lineko.INI"), and stays connected until stop().
    // Settings that are not enabled() stop it.
    void start(const MqttSettings& settings, const QString& password, const QString& folder = {});
    void stop();

    void callEvent(const CallEvent& event) override;

    State state() const { return state_; }
    // Why the last try failed or the link dropped, in the library's words; never
    // holds the password.
    QString lastError() const { return lastError_; }
    int queuedCount() const { return int(queue_.size()); }
    MqttTopics topics() const { return topics_; }

signals:
    void stateChanged(lineko::remote::MqttPublisher::State state);

private:
    struct Pending {
        QByteArray topic;
        QByteArray payload;
        int mid = -1;  // the library's id while the broker has not confirmed it
    };
    struct Attempt;

    void beginAttempt();
    void attached(quint64 attempt, mosquitto* mosq, const QString& error);
    void failAttempt(const QString& error);
    void service(bool readable, bool writable);
    void afterLoop(int rc);
    void onTimer();
    void armKeepAlive();
    void dropLink();
    void setState(State state);

    void connected(int rc);
    void linkDown(int rc);
    void published(int mid);
    void message(const mosquitto_message* message);

    void publishNow(const QString& topic, const QByteArray& payload, bool retain);
    void publishDiscovery();
    void sendPending();
    void updateWriteWatch();

    static void onConnect(mosquitto*, void* self, int rc);
    static void onDisconnect(mosquitto*, void* self, int rc);
    static void onPublish(mosquitto*, void* self, int mid);
    static void onMessage(mosquitto*, void* self, const mosquitto_message* message);
    static void onLog(mosquitto*, void* self, int level, const char* text);

    enum class Phase { Idle, Starting, Connecting, Online, Waiting };

    Options options_;
    MqttSettings settings_;
    QString password_;
    QString caFile_;
    QString nodeId_;
    MqttTopics topics_;
    State state_ = State::Off;
    Phase phase_ = Phase::Idle;
    QString lastError_;
    QString libraryLog_;  // the library's last error line in this try
    quint64 attempt_ = 0;
    mosquitto* mosq_ = nullptr;
    QSocketNotifier* readWatch_ = nullptr;
    QSocketNotifier* writeWatch_ = nullptr;
    bool linkLost_ = false;
    bool refused_ = false;  // the broker answered the connect with a refusal
    QTimer timer_;
    GrowingPause pause_;
    std::deque<Pending> queue_;
    LineState line_ = LineState::Idle;
};

}  // namespace lineko::remote
