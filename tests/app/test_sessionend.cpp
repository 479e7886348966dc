// The session's end as desks tell it on the bus: a session manager that was on
// the session bus at start leaving it. Runs on a session bus of its own, where
// the test plays the desk's session manager on a connection of its own.
#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QSignalSpy>
#include <QTest>

#include "app/signalwatcher.h"

namespace {

using lineko::SessionEndWatcher;

// A desk's session manager: its own connection to the bus, holding the name.
class SessionManager {
public:
    explicit SessionManager(const QString& name)
        : name_(name), bus_(QDBusConnection::connectToBus(QDBusConnection::SessionBus, name)) {
        EXPECT_TRUE(bus_.registerService(name_)) << name_.toStdString();
    }
    ~SessionManager() { leave(); }
    // The manager ends: its connection and its name go.
    void leave() {
        if (!bus_.isConnected()) return;
        QDBusConnection::disconnectFromBus(name_);
        bus_ = QDBusConnection(QString());
    }

private:
    QString name_;
    QDBusConnection bus_;
};

class SessionEndTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!QDBusConnection::sessionBus().isConnected())
            GTEST_SKIP() << "no session bus (run under dbus-run-session)";
    }
};

TEST_F(SessionEndTest, EachDesksSessionManagerLeavingTheBusIsTheSessionsEnd) {
    for (const QString& name : SessionEndWatcher::sessionManagerNames()) {
        SessionManager manager(name);
        SessionEndWatcher watcher;
        EXPECT_EQ(watcher.watched(), QStringList{name});
        QSignalSpy ending(&watcher, &SessionEndWatcher::sessionEnding);
        QTest::qWait(100);
        EXPECT_EQ(ending.count(), 0) << name.toStdString() << ": ended while still there";
        manager.leave();
        EXPECT_TRUE(ending.wait(5000)) << name.toStdString();
        QTest::qWait(100);
        EXPECT_EQ(ending.count(), 1) << name.toStdString() << ": told more than once";
    }
}

TEST_F(SessionEndTest, AManagerThatWasNeverThereOrAnotherNameEndsNothing) {
    SessionEndWatcher watcher;
    EXPECT_TRUE(watcher.watched().isEmpty());
    QSignalSpy ending(&watcher, &SessionEndWatcher::sessionEnding);
    {
        // A manager that comes after start and goes, and another program's name.
        SessionManager late(QStringLiteral("org.lxqt.session"));
        SessionManager other(QStringLiteral("org.example.Editor"));
        QTest::qWait(100);
    }
    QTest::qWait(300);
    EXPECT_EQ(ending.count(), 0);
}

TEST(SessionEndWithoutBus, NoBusAtAllIsNoTrouble) {
    const QDBusConnection none(QStringLiteral("lineko-no-bus"));
    SessionEndWatcher watcher(none, none);
    EXPECT_TRUE(watcher.watched().isEmpty());
}

}  // namespace
