// The desktop's notification for each call, against a recording notification
// server on a private session bus, and with no server at all.

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <memory>

#include "history/desktopnotifier.h"
#include "tests/support/eventually.h"

namespace {

using namespace lineko::history;

Call call(int serial, const CallerData& caller, bool reported) {
    Call c;
    c.serial = serial;
    c.firstRing = QDateTime(QDate(2024, 3, 9), QTime(20, 38));
    c.caller = caller;
    c.reported = reported;
    c.rings = 1;
    return c;
}

void stop(QProcess* p) {
    if (!p) return;
    p->terminate();
    if (!p->waitForFinished(3000)) {
        p->kill();
        p->waitForFinished();
    }
}

// A session bus of the test's own, and the recorder on it when asked.
class NotifierTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        if (QStandardPaths::findExecutable("dbus-daemon").isEmpty())
            GTEST_SKIP() << "no dbus-daemon (Debian: dbus-daemon)";
        daemon_ = std::make_unique<QProcess>();
        daemon_->start("dbus-daemon", {"--session", "--nofork", "--print-address"});
        ASSERT_TRUE(daemon_->waitForStarted());
        QByteArray line;
        while (!line.contains('\n') && daemon_->waitForReadyRead(5000))
            line += daemon_->readAllStandardOutput();
        address_ = QString::fromUtf8(line.trimmed());
        ASSERT_FALSE(address_.isEmpty());
        bus_ = std::make_unique<QDBusConnection>(
            QDBusConnection::connectToBus(address_, QStringLiteral("test-bus")));
        ASSERT_TRUE(bus_->isConnected());
    }
    void TearDown() override {
        stop(recorder_.get());
        if (bus_) {
            bus_.reset();
            QDBusConnection::disconnectFromBus(QStringLiteral("test-bus"));
        }
        stop(daemon_.get());
    }

    void startRecorder(const QStringList& options = {}) {
        recorder_ = std::make_unique<QProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("DBUS_SESSION_BUS_ADDRESS", address_);
        recorder_->setProcessEnvironment(env);
        recorder_->setProcessChannelMode(QProcess::ForwardedChannels);
        recorder_->start("/usr/bin/python3",
                         QStringList{LINEKO_NOTIFICATION_RECORDER, log()} + options);
        ASSERT_TRUE(recorder_->waitForStarted());
        ASSERT_EVENTUALLY_TRUE(
            bus_->interface()->isServiceRegistered(DesktopNotifier::kService).value(), 10000);
    }
    QString log() const { return dir_.filePath("notifications.jsonl"); }
    QList<QJsonObject> records() const {
        QList<QJsonObject> out;
        QFile f(log());
        if (!f.open(QIODevice::ReadOnly)) return out;
        for (const QByteArray& line : f.readAll().split('\n'))
            if (!line.isEmpty()) out << QJsonDocument::fromJson(line).object();
        return out;
    }
    void invokeAction(uint id, const QString& key) {
        QDBusMessage m =
            QDBusMessage::createMethodCall(DesktopNotifier::kService, DesktopNotifier::kPath,
                                           "org.lineko.test.Recorder", "InvokeAction");
        m << id << key;
        bus_->call(m);
    }

    QTemporaryDir dir_;
    std::unique_ptr<QProcess> daemon_;
    std::unique_ptr<QProcess> recorder_;
    std::unique_ptr<QDBusConnection> bus_;
    QString address_;
};

const CallerData kAna{"8475550001", NoNumberReason::None, "ANA & GÓMEZ"};

TEST_F(NotifierTest, OneNotificationPerCallUpdatedInPlaceWhenTheReportComes) {
    startRecorder();
    DesktopNotifier notifier(*bus_);
    ASSERT_EVENTUALLY_TRUE(notifier.knowsCapabilities(), 5000);

    notifier.notify(call(1, {}, false));
    ASSERT_EVENTUALLY_TRUE(records().size() == 1, 5000);
    QTest::qWait(50);  // the id comes back
    notifier.notify(call(1, kAna, true));
    ASSERT_EVENTUALLY_TRUE(records().size() == 2, 5000);
    notifier.notify(call(2, {"", NoNumberReason::Private, ""}, true));
    ASSERT_EVENTUALLY_TRUE(records().size() == 3, 5000);

    const QList<QJsonObject> r = records();
    for (const QJsonObject& o : r) {
        EXPECT_EQ(o["app_name"].toString(), "Lineko");
        EXPECT_EQ(o["app_icon"].toString(), "lineko");
        EXPECT_EQ(o["summary"].toString(), "Llamada Entrante");
    }
    EXPECT_EQ(r[0]["replaces_id"].toInt(), 0);
    EXPECT_EQ(r[0]["body"].toString(), "NO Enviado");
    EXPECT_EQ(r[1]["replaces_id"].toInt(), r[0]["id"].toInt());
    EXPECT_EQ(r[1]["body"].toString(), "8475550001\nANA & GÓMEZ");
    EXPECT_EQ(r[1]["actions"].toVariant().toStringList(),
              QStringList({"devolver", "Devolver Llamada"}));
    EXPECT_EQ(r[2]["replaces_id"].toInt(), 0);
    EXPECT_NE(r[2]["id"].toInt(), r[0]["id"].toInt());
    EXPECT_EQ(r[2]["body"].toString(), "Privado");
    EXPECT_TRUE(r[2]["actions"].toArray().isEmpty()) << "no number, nothing to call back";

    // "Devolver Llamada" on the first call's notification, and on one not ours.
    QSignalSpy callBack(&notifier, &DesktopNotifier::callBackRequested);
    invokeAction(uint(r[1]["id"].toInt()), "devolver");
    invokeAction(999, "devolver");
    invokeAction(uint(r[1]["id"].toInt()), "other");
    ASSERT_EVENTUALLY_TRUE(callBack.count() >= 1, 5000);
    QTest::qWait(100);
    ASSERT_EQ(callBack.count(), 1);
    EXPECT_EQ(callBack.at(0).at(0).toString(), "8475550001");
}

// Only a number made of dial digits gets "Devolver Llamada"; the body shows
// every number as it came.
TEST_F(NotifierTest, OnlyANumberOfDialDigitsCanBeCalledBack) {
    startRecorder();
    DesktopNotifier notifier(*bus_);
    ASSERT_EVENTUALLY_TRUE(notifier.knowsCapabilities(), 5000);
    notifier.notify(call(1, {"5;S0=1", {}, ""}, true));
    notifier.notify(call(2, {"(555) 012-34", {}, ""}, true));
    ASSERT_EVENTUALLY_TRUE(records().size() == 2, 5000);
    const QList<QJsonObject> r = records();
    EXPECT_EQ(r[0]["body"].toString(), "5;S0=1");
    EXPECT_TRUE(r[0]["actions"].toArray().isEmpty());
    EXPECT_EQ(r[1]["body"].toString(), "(555) 012-34");
    EXPECT_EQ(r[1]["actions"].toVariant().toStringList(),
              QStringList({"devolver", "Devolver Llamada"}));
}

TEST_F(NotifierTest, ASlowServerHoldsNothingUpAndTheUpdateWaitsForItsId) {
    startRecorder({"--delay-ms", "1500"});
    DesktopNotifier notifier(*bus_);
    QElapsedTimer t;
    t.start();
    notifier.notify(call(1, {}, false));
    notifier.notify(call(1, {"5550123", {}, "x"}, true));
    notifier.notify(call(1, kAna, true));
    EXPECT_LT(t.elapsed(), 1000) << "a Notify call waited for the server";
    ASSERT_EVENTUALLY_TRUE(records().size() == 2, 10000);
    QTest::qWait(300);
    const QList<QJsonObject> r = records();
    ASSERT_EQ(r.size(), 2) << "only the newest state goes out once the id is back";
    EXPECT_EQ(r[1]["replaces_id"].toInt(), r[0]["id"].toInt());
    EXPECT_EQ(r[1]["body"].toString(), "8475550001\nANA & GÓMEZ");
}

TEST_F(NotifierTest, AServerWithoutActionsGetsNone) {
    startRecorder({"--no-actions"});
    DesktopNotifier notifier(*bus_);
    ASSERT_EVENTUALLY_TRUE(notifier.knowsCapabilities(), 5000);
    notifier.notify(call(1, kAna, true));
    ASSERT_EVENTUALLY_TRUE(records().size() == 1, 5000);
    EXPECT_TRUE(records()[0]["actions"].toArray().isEmpty());
}

TEST_F(NotifierTest, WithoutAServerNothingHappens) {
    DesktopNotifier notifier(*bus_);
    QSignalSpy callBack(&notifier, &DesktopNotifier::callBackRequested);
    notifier.notify(call(1, {}, false));
    notifier.notify(call(1, kAna, true));
    QTest::qWait(300);
    EXPECT_FALSE(notifier.knowsCapabilities());
    EXPECT_EQ(callBack.count(), 0);
    // A server that comes later gets the next call.
    startRecorder();
    notifier.notify(call(2, kAna, true));
    ASSERT_EVENTUALLY_TRUE(records().size() == 1, 5000);
    EXPECT_EQ(records()[0]["replaces_id"].toInt(), 0);
}

TEST(NotifierWithoutBus, NoSessionBusAtAllIsNoTrouble) {
    const QDBusConnection none =
        QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/bus"), "no-bus");
    ASSERT_FALSE(none.isConnected());
    DesktopNotifier notifier(none);
    notifier.notify(call(1, kAna, true));
    QTest::qWait(50);
    EXPECT_FALSE(notifier.knowsCapabilities());
    QDBusConnection::disconnectFromBus("no-bus");
}

}  // namespace
