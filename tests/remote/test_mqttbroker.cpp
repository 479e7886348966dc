// The MQTT client against a real broker that the test starts.

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTcpServer>
#include <QTimer>

#include "remote/mqttpublisher.h"
#include "remote/remotecalls.h"
#include "tests/remote/certificates.h"
#include "tests/remote/mosquittobroker.h"
#include "tests/remote/remoteprinters.h"
#include "tests/support/eventually.h"

using namespace lineko::remote;
using lineko::remote::testing::makeCertificates;
using lineko::remote::testing::MosquittoBroker;
using lineko::remote::testing::MqttReader;

namespace {

using T = CallEvent::Type;
using R = CallEvent::Reason;
using State = MqttPublisher::State;

// A fixed time with its own offset of 7200 s, so the JSON does not depend on the machine's time
// zone: it is written as 2024-06-01T14:05:09+02:00.
const QDateTime kAt(QDate(2024, 6, 1), QTime(14, 5, 9), Qt::OffsetFromUTC, 7200);

// Each event has the same time, so the tests tell them apart by type, rings, number or reason. A
// number or name left out stays empty, which the published JSON shows as null.
CallEvent event(T type, int rings, const QString& number = {}, const QString& name = {},
                R reason = R::None) {
    CallEvent e;
    e.type = type;
    e.rings = rings;
    e.number = number;
    e.name = name;
    e.reason = reason;
    e.time = kAt;
    return e;
}

// The id becomes part of the topics: desk1 publishes its calls on lineko/desk1/call. TLS and login
// are left at their defaults, for the tests that need them to set.
MqttSettings settingsFor(quint16 port, const QString& id = QStringLiteral("desk1")) {
    MqttSettings s;
    s.host = QStringLiteral("127.0.0.1");
    s.port = port;
    s.id = id;
    return s;
}

// Two seconds for a connection attempt fit well inside the 10 s that the tests wait for a state.
MqttPublisher::Options quick() {
    MqttPublisher::Options o;
    o.connectTimeoutMs = 2000;
    return o;
}

// A payload that is not a JSON object gives an empty object, so a check on one of its fields fails
// without a crash.
QJsonObject json(const QByteArray& payload) { return QJsonDocument::fromJson(payload).object(); }

// GoogleTest builds a new fixture for each test, and with it a new broker without persistence: no
// retained message passes from one test to the next.
class MqttBrokerTest : public ::testing::Test {
protected:
    // A fatal failure in SetUp() skips the test's body, so the tests can count on a running broker
    // and a valid port.
    void SetUp() override { ASSERT_TRUE(broker.start()) << qPrintable(broker.log()); }
    MosquittoBroker broker;
};

TEST_F(MqttBrokerTest, DiscoveryAndRetainedStateAfterConnect) {
    MqttPublisher publisher(quick());
    publisher.start(settingsFor(broker.port()), {});
    ASSERT_EVENTUALLY_TRUE(publisher.state() == State::Online, 10000);
    {
        // Once the broker has it all (the connect's answer comes before it),
        MqttReader first(broker.port());
        ASSERT_TRUE(first.waitReady());
        // Of the retained messages only the sensor's config is waited for; the checks further down
        // count on the other three being at the broker by then.
        ASSERT_TRUE(first.waitCount("homeassistant/sensor/desk1/state/config", 1));
    }

    // a reader that comes later gets it all as retained messages.
    MqttReader reader(broker.port());
    ASSERT_TRUE(reader.waitReady());
    ASSERT_TRUE(reader.waitCount("homeassistant/sensor/desk1/state/config", 1));
    for (const char* topic :
         {"lineko/desk1/status", "lineko/desk1/state", "homeassistant/event/desk1/call/config",
          "homeassistant/sensor/desk1/state/config"}) {
        SCOPED_TRACE(topic);
        ASSERT_EQ(reader.on(topic).size(), 1);
        // The broker sets this flag on a message it delivers from its store to a new subscription,
        // which shows that the message was kept and not just passed on.
        EXPECT_TRUE(reader.on(topic)[0].retained);
    }
    EXPECT_EQ(reader.payloads("lineko/desk1/status")[0], QByteArray("online"));
    EXPECT_EQ(reader.payloads("lineko/desk1/state")[0], QByteArray("idle"));

    const QJsonObject event = json(reader.payloads("homeassistant/event/desk1/call/config")[0]);
    EXPECT_EQ(event["unique_id"].toString(), QStringLiteral("lineko_desk1_call"));
    EXPECT_EQ(event["state_topic"].toString(), QStringLiteral("lineko/desk1/call"));
    EXPECT_EQ(event["availability_topic"].toString(), QStringLiteral("lineko/desk1/status"));
    EXPECT_EQ(event["event_types"].toArray(), (QJsonArray{"ring", "callerid", "blocked", "ended"}));
    // The sensor's config below carries the same identifier, which makes Home Assistant show both
    // entities under one device.
    EXPECT_EQ(event["device"]["identifiers"].toArray(), QJsonArray{"lineko_desk1"});
    const QJsonObject sensor = json(reader.payloads("homeassistant/sensor/desk1/state/config")[0]);
    EXPECT_EQ(sensor["unique_id"].toString(), QStringLiteral("lineko_desk1_state"));
    EXPECT_EQ(sensor["state_topic"].toString(), QStringLiteral("lineko/desk1/state"));
    EXPECT_EQ(sensor["availability_topic"].toString(), QStringLiteral("lineko/desk1/status"));
    EXPECT_EQ(sensor["device"]["identifiers"].toArray(), QJsonArray{"lineko_desk1"});

    // Home Assistant comes (back) up: discovery again, and only then.
    reader.publish("homeassistant/status", "offline");
    // The reader already holds one retained copy of each config, so this "online" must bring the
    // count to 2. Had "offline" set off discovery as well, there would be a third.
    reader.publish("homeassistant/status", "online");
    EXPECT_TRUE(reader.waitCount("homeassistant/event/desk1/call/config", 2));
    EXPECT_TRUE(reader.waitCount("homeassistant/sensor/desk1/state/config", 2));
    // waitCount() is content with two or more; the pause gives a surplus config time to arrive
    // before the exact count.
    QTest::qWait(200);
    EXPECT_EQ(reader.on("homeassistant/event/desk1/call/config").size(), 2);
}

TEST_F(MqttBrokerTest, OneMessagePerEventOfACall) {
    // Subscribed before the publisher starts, so the reader sees the first "idle" too and the full
    // list of states can be compared.
    MqttReader reader(broker.port());
    ASSERT_TRUE(reader.waitReady());
    MqttPublisher publisher(quick());
    publisher.start(settingsFor(broker.port()), {});
    ASSERT_EVENTUALLY_TRUE(publisher.state() == State::Online, 10000);

    publisher.callEvent(event(T::Ring, 1));
    publisher.callEvent(event(T::CallerId, 1, "5550123", "JUAN PEREZ"));
    // A second ring after the caller ID gives a call message but no new state. The five events
    // therefore lead from idle through ring, callerid and idle to callerid: four changes, not
    // five.
    publisher.callEvent(event(T::Ring, 2));
    publisher.callEvent(event(T::Ended, 2, "5550123", "JUAN PEREZ"));
    publisher.callEvent(event(T::CallerId, 1, {}, {}, R::Private));
    // A call an NCID feed brought is another desk's to publish.
    CallEvent fed = event(T::CallerId, 1, "999");
    fed.fromFeed = true;
    publisher.callEvent(fed);

    ASSERT_TRUE(reader.waitCount("lineko/desk1/call", 5));
    // Time for a wrong sixth message, the feed's, to show up before the count is taken.
    QTest::qWait(300);
    const QList<QByteArray> calls = reader.payloads("lineko/desk1/call");
    ASSERT_EQ(calls.size(), 5);
    for (const auto& m : reader.on("lineko/desk1/call")) EXPECT_FALSE(m.retained);
    // Compared as bytes, which fixes the whole format: keys in alphabetical order, null for what
    // is empty, and a time without milliseconds.
    EXPECT_EQ(calls[0],
              QByteArray(R"({"event_type":"ring","name":null,"number":null,)"
                         R"("reason":null,"rings":1,"time":"2024-06-01T14:05:09+02:00"})"));
    EXPECT_EQ(json(calls[1])["event_type"].toString(), QStringLiteral("callerid"));
    EXPECT_EQ(json(calls[1])["number"].toString(), QStringLiteral("5550123"));
    EXPECT_EQ(json(calls[1])["name"].toString(), QStringLiteral("JUAN PEREZ"));
    EXPECT_EQ(json(calls[2])["rings"].toInt(), 2);
    EXPECT_EQ(json(calls[3])["event_type"].toString(), QStringLiteral("ended"));
    EXPECT_EQ(json(calls[4])["reason"].toString(), QStringLiteral("private"));
    EXPECT_TRUE(json(calls[4])["number"].isNull());
    // The line's state as Home Assistant's modem integration names it.
    EXPECT_EQ(reader.payloads("lineko/desk1/state"),
              (QList<QByteArray>{"idle", "ring", "callerid", "idle", "callerid"}));
    EXPECT_EQ(publisher.queuedCount(), 0) << "the broker confirmed every message";

    // Asked to, the feed's calls go out too.
    MqttSettings withFeed = settingsFor(broker.port());
    // The same publisher is started again with new settings. The fed event passed over earlier is
    // not made up for, so the call sent next is the sixth message: 5 + 1.
    withFeed.publishFeed = true;
    publisher.start(withFeed, {});
    ASSERT_EVENTUALLY_TRUE(publisher.state() == State::Online, 10000);
    publisher.callEvent(fed);
    EXPECT_TRUE(reader.waitCount("lineko/desk1/call", 6));
    EXPECT_EQ(json(reader.payloads("lineko/desk1/call").last())["number"].toString(),
              QStringLiteral("999"));
}

// The desk has to be a process of its own: the broker publishes a last will when a connection
// drops without a DISCONNECT, and a publisher destroyed in this process would take its leave
// properly.
TEST_F(MqttBrokerTest, TheLastWillSaysOfflineWhenTheDeskIsKilled) {
    MqttReader reader(broker.port());
    ASSERT_TRUE(reader.waitReady());
    QProcess desk;
    // Should the test process itself die first, the kernel kills the child, so no desk is left
    // running.
    desk.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    // The program's path is a macro from the build; its arguments are the port and the id, which
    // puts its topics under lineko/killed.
    desk.start(QStringLiteral(LINEKO_MQTT_CHILD),
               {QString::number(broker.port()), QStringLiteral("killed")});
    ASSERT_TRUE(desk.waitForStarted());
    // The child prints this when its publisher reports Online and flushes it at once, so it does
    // not sit in a buffer.
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return desk.readAllStandardOutput().contains("online"); }, 10000));
    ASSERT_TRUE(reader.waitCount("lineko/killed/status", 1));
    EXPECT_EQ(reader.payloads("lineko/killed/status").last(), QByteArray("online"));

    desk.kill();  // SIGKILL: no goodbye
    desk.waitForFinished();
    // The first message was the desk's own "online"; the second can only come from the broker, as
    // the desk is dead.
    ASSERT_TRUE(reader.waitCount("lineko/killed/status", 2));
    EXPECT_EQ(reader.payloads("lineko/killed/status").last(), QByteArray("offline"));
    // And it stays so for whoever asks later.
    MqttReader later(broker.port());
    ASSERT_TRUE(later.waitReady());
    ASSERT_TRUE(later.waitCount("lineko/killed/status", 1));
    // A topic keeps one retained message, so the will has replaced "online" and a late subscriber
    // gets just this one.
    EXPECT_EQ(later.payloads("lineko/killed/status"), QList<QByteArray>{"offline"});
    EXPECT_TRUE(later.on("lineko/killed/status")[0].retained);
}

TEST_F(MqttBrokerTest, AStopSaysOfflineToo) {
    MqttReader reader(broker.port());
    ASSERT_TRUE(reader.waitReady());
    {
        // The block's end destroys the publisher, and that is the stop under test: no explicit
        // call comes before it.
        MqttPublisher publisher(quick());
        publisher.start(settingsFor(broker.port()), {});
        ASSERT_EVENTUALLY_TRUE(publisher.state() == State::Online, 10000);
    }
    ASSERT_TRUE(reader.waitCount("lineko/desk1/status", 2));
    EXPECT_EQ(reader.payloads("lineko/desk1/status"), (QList<QByteArray>{"online", "offline"}));
}

TEST_F(MqttBrokerTest, ABrokerStoppedAndStartedMidCallHoldsNothingUp) {
    MqttPublisher publisher(quick());
    QList<State> states;
    // Connected before start(), so that the first change, to Connecting, is recorded as well.
    QObject::connect(&publisher, &MqttPublisher::stateChanged, [&](State s) { states.append(s); });
    publisher.start(settingsFor(broker.port()), {});
    ASSERT_EVENTUALLY_TRUE(publisher.state() == State::Online, 10000);
    {
        // In a block of its own, so this reader is gone before the broker stops. The one made
        // after the restart then counts from zero.
        MqttReader reader(broker.port());
        ASSERT_TRUE(reader.waitReady());
        publisher.callEvent(event(T::Ring, 1));
        ASSERT_TRUE(reader.waitCount("lineko/desk1/call", 1));
    }

    broker.stop();
    ASSERT_EVENTUALLY_TRUE(publisher.state() == State::Away, 10000);
    // The call goes on while the broker is away: nothing waits for it.
    QElapsedTimer held;
    held.start();
    // Both calls must return at once, with the event only queued. A publisher that tried to
    // connect or waited for an answer here would go past the 100 ms.
    publisher.callEvent(event(T::CallerId, 1, "5550123", "ANA"));
    publisher.callEvent(event(T::Ring, 2));
    EXPECT_LT(held.elapsed(), 100);
    // The first ring is not among them: it was delivered and confirmed before the broker stopped.
    EXPECT_EQ(publisher.queuedCount(), 2);

    // The broker keeps its port over stop() and start(), so the publisher finds it again with the
    // settings it has.
    ASSERT_TRUE(broker.start()) << qPrintable(broker.log());
    // Call messages are not kept for late subscribers, so the reader has to be subscribed before
    // the publisher is back and empties its queue.
    MqttReader reader(broker.port());
    ASSERT_TRUE(reader.waitReady());
    ASSERT_EVENTUALLY_TRUE(publisher.state() == State::Online, 15000);
    ASSERT_TRUE(reader.waitCount("lineko/desk1/call", 2));
    const QList<QByteArray> waited = reader.payloads("lineko/desk1/call");
    // The queue goes out in the order it was filled: the caller ID, then the second ring.
    EXPECT_EQ(json(waited[0])["event_type"].toString(), QStringLiteral("callerid"));
    EXPECT_EQ(json(waited[1])["rings"].toInt(), 2);
    // The broker forgot its retained messages; they are there again.
    EXPECT_TRUE(reader.waitCount("lineko/desk1/status", 1));
    // The state is the one reached while the broker was away; the ring after the caller ID did not
    // change it.
    EXPECT_EQ(reader.payloads("lineko/desk1/state").last(), QByteArray("callerid"));

    // The next call is published as ever.
    publisher.callEvent(event(T::Ended, 2));
    publisher.callEvent(event(T::Ring, 1));
    EXPECT_TRUE(reader.waitCount("lineko/desk1/call", 4));
    // One Away for the whole absence, and straight from there to Online: the attempts in between
    // are not reported as Connecting.
    EXPECT_EQ(states, (QList<State>{State::Connecting, State::Online, State::Away, State::Online}));
}

TEST_F(MqttBrokerTest, ACallWaitsInABoundedQueueWhileTheBrokerIsAway) {
    MqttPublisher::Options options = quick();
    // With room for three, rings 1 to 5 push out 1 and 2 and leave 3, 4 and 5.
    options.queueLimit = 3;
    MqttPublisher publisher(options);
    // SetUp() started the broker, which gave it a port to keep. Stopped now, it leaves the
    // publisher with a first connection that fails, so the queue has to work before it was ever
    // online.
    broker.stop();
    publisher.start(settingsFor(broker.port()), {});
    ASSERT_EVENTUALLY_TRUE(publisher.state() == State::Away, 10000);
    for (int rings = 1; rings <= 5; ++rings) publisher.callEvent(event(T::Ring, rings));
    EXPECT_EQ(publisher.queuedCount(), 3);

    ASSERT_TRUE(broker.start()) << qPrintable(broker.log());
    MqttReader reader(broker.port());
    ASSERT_TRUE(reader.waitReady());
    ASSERT_EVENTUALLY_TRUE(publisher.state() == State::Online, 15000);
    ASSERT_TRUE(reader.waitCount("lineko/desk1/call", 3));
    // Leaves time for a ring that should have been dropped to turn up in the list.
    QTest::qWait(200);
    QList<int> rings;
    for (const QByteArray& p : reader.payloads("lineko/desk1/call"))
        rings.append(json(p)["rings"].toInt());
    EXPECT_EQ(rings, (QList<int>{3, 4, 5})) << "the last ones, in order";
}

// No fixture here: the login goes into the broker's configuration, so it has to be set before
// start(), which MqttBrokerTest does in SetUp().
TEST(MqttLogin, AWrongPasswordIsRefusedAndTheRightOneLetIn) {
    MosquittoBroker broker;
    broker.setLogin({QStringLiteral("casa"), QStringLiteral("s3cret")});
    ASSERT_TRUE(broker.start()) << qPrintable(broker.log());
    MqttPublisher publisher(quick());
    MqttSettings s = settingsFor(broker.port());
    s.user = QStringLiteral("casa");
    publisher.start(s, QStringLiteral("wrong-password"));
    ASSERT_EVENTUALLY_TRUE(publisher.state() == State::Away, 10000);
    EXPECT_TRUE(
        publisher.lastError().contains(QLatin1String("not authorised"), Qt::CaseInsensitive))
        << qPrintable(publisher.lastError());
    // The error text may be shown or logged, so the password must not be part of it.
    EXPECT_FALSE(publisher.lastError().contains(QLatin1String("wrong-password")));
    publisher.callEvent(event(T::Ring, 1));
    // A refused login is treated like an absent broker: the event waits.
    EXPECT_EQ(publisher.queuedCount(), 1);
    // It keeps trying, and keeps being refused.
    QTest::qWait(1500);
    EXPECT_EQ(publisher.state(), State::Away);

    // A second start() on the same publisher replaces the password; no new object is needed.
    publisher.start(s, QStringLiteral("s3cret"));
    EXPECT_EVENTUALLY_TRUE(publisher.state() == State::Online, 10000);
}

TEST(MqttLogin, TheDeskReadsItsSettingsAndPasswordFileAndSaysWhenTheBrokerIsAway) {
    MosquittoBroker broker;
    broker.setLogin({QStringLiteral("casa"), QStringLiteral("s3cret")});
    ASSERT_TRUE(broker.start()) << qPrintable(broker.log());
    QTemporaryDir folder;
    // Written where RemoteCalls looks for it: mqtt.secret in the folder passed to its constructor
    // below.
    ASSERT_TRUE(MqttPasswordStore::writeSecretFile(folder.filePath("mqtt.secret"),
                                                   QStringLiteral("s3cret"), nullptr));
    MqttReader reader(broker.port(), {QStringLiteral("casa"), QStringLiteral("s3cret")});
    ASSERT_TRUE(reader.waitReady());

    RemoteCalls remote(folder.path(), nullptr, quick(), NcidServer::Options());
    // Before apply(), which needs the password: with the keyring ruled out it comes from the file,
    // and the result does not depend on the desktop the test runs on.
    remote.passwords().setKeyringAllowed(false);
    int changes = 0;
    QObject::connect(&remote, &RemoteCalls::mqttStatusChanged, [&] { ++changes; });
    // The settings come as the text of an INI file. They do not ask for the feed's calls, so the
    // fed event below must stay unpublished.
    remote.apply(QStringLiteral("[MQTT]\nHost=127.0.0.1\nPort=%1\nUser=casa\nId=desk2\n")
                     .arg(broker.port())
                     .toUtf8());
    ASSERT_EVENTUALLY_TRUE(remote.mqtt().state() == State::Online, 10000);
    // An empty line means there is nothing to tell the user.
    EXPECT_EQ(remote.mqttStatusLine(), QString());

    remote.callEvent(event(T::Ring, 1));
    CallEvent fed = event(T::Ring, 1);
    fed.fromFeed = true;
    remote.callEvent(fed);
    EXPECT_TRUE(reader.waitCount("lineko/desk2/call", 1));
    QTest::qWait(200);
    EXPECT_EQ(reader.on("lineko/desk2/call").size(), 1) << "the feed's call is not published";

    broker.stop();
    EXPECT_EVENTUALLY_EQ(remote.mqttStatusLine(),
                         QStringLiteral("NO se puede Conectar al Servidor MQTT."), 10000);
    EXPECT_GE(changes, 2);
    // An empty Host turns MQTT off. The state is checked without a wait, so apply() has to do it
    // before it returns.
    remote.apply("[MQTT]\nHost=\n");
    EXPECT_EQ(remote.mqtt().state(), State::Off);
    EXPECT_EQ(remote.mqttStatusLine(), QString()) << "off is not away";
}

TEST(MqttSilentListener, AListenerThatNeverAnswersHoldsNothingUp) {
    // Accepts the connection and never says a word.
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));
    // Noted while the server listens: after close() serverPort() gives 0, and the broker needs
    // this number later.
    const quint16 port = silent.serverPort();
    QList<QTcpSocket*> accepted;
    QObject::connect(&silent, &QTcpServer::newConnection, [&] {
        while (QTcpSocket* s = silent.nextPendingConnection()) accepted.append(s);
    });

    MqttPublisher::Options options = quick();
    // The TCP connection succeeds, so no refusal ends the attempt; only the publisher's own time
    // limit does, here after one second.
    options.connectTimeoutMs = 1000;
    MqttPublisher publisher(options);
    publisher.start(settingsFor(port), {});
    // The event loop keeps turning through the wait.
    int ticks = 0;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] { ++ticks; });
    // A tick each 20 ms makes about 50 in the one-second limit. The test asks for more than 25,
    // which leaves room for a slow machine but not for a blocked loop.
    tick.start(20);
    ASSERT_EVENTUALLY_TRUE(!accepted.isEmpty(), 5000);
    // Sent between the TCP connection and the broker's answer, which never comes: the event must
    // be queued in that state too, and survive the timeout.
    publisher.callEvent(event(T::Ring, 1));
    EXPECT_EQ(publisher.state(), State::Connecting);
    ASSERT_EVENTUALLY_TRUE(publisher.state() == State::Away, 5000);
    EXPECT_GT(ticks, 25) << "the loop was held";
    EXPECT_TRUE(publisher.lastError().contains(QLatin1String("did not answer")))
        << qPrintable(publisher.lastError());
    EXPECT_EQ(publisher.queuedCount(), 1);

    // A broker takes the port: what waited gets there.
    publisher.callEvent(event(T::Ring, 2));
    silent.close();
    // close() only ends the listening; the accepted connections stay open until their sockets are
    // deleted.
    qDeleteAll(accepted);
    MosquittoBroker broker;
    // Set before start(), which would otherwise pick a free port where the publisher does not
    // look.
    broker.usePort(port);
    ASSERT_TRUE(broker.start()) << qPrintable(broker.log());
    MqttReader reader(broker.port());
    ASSERT_TRUE(reader.waitReady());
    ASSERT_EVENTUALLY_TRUE(publisher.state() == State::Online, 15000);
    ASSERT_TRUE(reader.waitCount("lineko/desk1/call", 2));
    // Ring 1 was queued while connecting and ring 2 while away; they arrive in that order.
    EXPECT_EQ(json(reader.payloads("lineko/desk1/call")[1])["rings"].toInt(), 2);
}

class MqttTlsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(folder.isValid());
        certs = makeCertificates(folder.path());
        ASSERT_TRUE(certs.error.isEmpty()) << qPrintable(certs.error);
    }
    // Whether the desk gets online over TLS to a broker showing this certificate.
    State connectOver(const QString& cert, const QString& key, const QString& caSetting,
                      QString* error = nullptr) {
        MosquittoBroker broker;
        // The certificate and key are what the broker shows. Set before start(), they make it open
        // a TLS listener beside the plain one.
        broker.setTls({certs.ca, cert, key});
        if (!broker.start()) {
            ADD_FAILURE() << qPrintable(broker.log());
            return State::Off;
        }
        MqttPublisher publisher(quick());
        MqttSettings s = settingsFor(broker.tlsPort());
        s.tls = true;
        s.caFile = caSetting;
        // The folder is where a relative CA file is looked up, as "ca.pem" is in one of the tests.
        publisher.start(s, {}, folder.path());
        (void)QTest::qWaitFor([&] { return publisher.state() != State::Connecting; }, 10000);
        // Read once, after the wait. If the time ran out this is Connecting, which matches neither
        // result the tests expect.
        const State reached = publisher.state();
        if (reached == State::Online) {
            // And what it sends arrives.
            MqttReader reader(broker.port());
            if (!reader.waitReady()) ADD_FAILURE() << "no reader";
            publisher.callEvent(event(T::Ring, 1));
            EXPECT_TRUE(reader.waitCount("lineko/desk1/call", 1));
        }
        // Copied out here because the publisher ends with this function.
        if (error) *error = publisher.lastError();
        return reached;
    }

    QTemporaryDir folder;
    lineko::remote::testing::Certificates certs;
};

TEST_F(MqttTlsTest, TheBrokersCertificateIsCheckedAgainstTheCaAndTheHostName) {
    EXPECT_EQ(connectOver(certs.serverCert, certs.serverKey, certs.ca), State::Online);
    // A relative CA file is found beside Lineko.INI.
    EXPECT_EQ(connectOver(certs.serverCert, certs.serverKey, QStringLiteral("ca.pem")),
              State::Online);
    // Our CA is in no system store: refused.
    QString error;
    EXPECT_EQ(connectOver(certs.serverCert, certs.serverKey, {}, &error), State::Away);
    EXPECT_TRUE(error.contains(QLatin1String("certificate verify failed"))) << qPrintable(error);
    // Signed by the right CA, but for another host: refused.
    error.clear();
    EXPECT_EQ(connectOver(certs.otherCert, certs.otherKey, certs.ca, &error), State::Away);
    EXPECT_TRUE(error.contains(QLatin1String("certificate verify failed"))) << qPrintable(error);
    // A CA file that is not there.
    EXPECT_EQ(connectOver(certs.serverCert, certs.serverKey, QStringLiteral("missing.pem"), &error),
              State::Away);
    // The error has to name the file, so that the user can tell a wrong path from a bad
    // certificate.
    EXPECT_TRUE(error.contains(QLatin1String("missing.pem"))) << qPrintable(error);
}

TEST_F(MqttTlsTest, WithoutACaFileTheSystemStoreIsUsed) {
    // OpenSSL's system store, pointed at our CA as a machine that trusts it would have it.
    qputenv("SSL_CERT_FILE", QFile::encodeName(certs.ca));
    // The same call as the refused one in the test above, with an empty CA setting; only the
    // environment variable makes the difference.
    const State reached = connectOver(certs.serverCert, certs.serverKey, {});
    // The variable holds for the whole process, so it is removed before other tests make TLS
    // connections.
    qunsetenv("SSL_CERT_FILE");
    EXPECT_EQ(reached, State::Online);
}

}  // namespace
