/*
 * Checks how the kind of notification area is chosen from what is on the session bus, and how the
 * going of its host is told. A fake watcher is put on the bus, with or without its name, and
 * detectTrayKind is asked for its answer; TrayHostWatcher is then tried by taking such a fake off
 * again. Everything runs on the session bus, so the fixture skips the tests where none is
 * connected.
 */
#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QSignalSpy>

#include "tests/support/fakewatcher.h"
#include "ui/traykind.h"

namespace {

using lineko::TrayKind;

using lineko::testing::FakeStatusNotifierWatcher;
using lineko::testing::PropertylessWatcher;
using OnTheBus = lineko::testing::WatcherOnTheBus;

class TrayKindTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!QDBusConnection::sessionBus().isConnected())
            GTEST_SKIP() << "no session bus (run under dbus-run-session)";
    }
};

TEST_F(TrayKindTest, StatusNotifierOnlyWithTheNameAndAHostRegistered) {
    FakeStatusNotifierWatcher withHost(true);
    FakeStatusNotifierWatcher withoutHost(false);
    PropertylessWatcher propertyless;
    struct Case {
        const char* what;
        QObject* object;
        bool ownName;
        TrayKind expected;
    } const cases[] = {
        {"no watcher on the bus", nullptr, false, TrayKind::XEmbed},
        {"a watcher with a host", &withHost, true, TrayKind::StatusNotifier},
        {"a watcher without a host", &withoutHost, true, TrayKind::XEmbed},
        {"the object without the name", &withHost, false, TrayKind::XEmbed},
        {"the name without the object", nullptr, true, TrayKind::XEmbed},
        {"the property not in the introspection", &propertyless, true, TrayKind::XEmbed},
    };
    for (const Case& c : cases) {
        // One registration per turn: it is destroyed before the next case makes its own, so the
        // cases that share withHost do not meet.
        OnTheBus watcher(c.object, c.ownName);
        EXPECT_EQ(lineko::detectTrayKind(), c.expected) << c.what;
    }
}

TEST_F(TrayKindTest, NoBusMeansXEmbed) {
    // Naming a connection that was never made gives a disconnected object, so the session bus
    // itself is left alone.
    const QDBusConnection none(QStringLiteral("lineko-no-such-connection"));
    ASSERT_FALSE(none.isConnected());
    EXPECT_EQ(lineko::detectTrayKind(none), TrayKind::XEmbed);
}

TEST_F(TrayKindTest, TheWatcherLeavingTheBusIsTheHostGone) {
    FakeStatusNotifierWatcher host(true);
    // On the heap, so that the test can take the watcher off the bus halfway while the object
    // behind it lives on.
    auto watcher = std::make_unique<OnTheBus>(&host, true);
    lineko::TrayHostWatcher hostWatcher(TrayKind::StatusNotifier);
    ASSERT_TRUE(hostWatcher.watching());
    QSignalSpy gone(&hostWatcher, &lineko::TrayHostWatcher::hostGone);
    // wait() returns false when its time runs out, so a passing run spends the full 300 ms here.
    EXPECT_FALSE(gone.wait(300)) << "the host is still there";

    watcher.reset();  // returns once the bus has told of the name's going
    ASSERT_EQ(gone.count(), 1);
    // A host that comes back is a new start's business: nothing more is said.
    OnTheBus again(&host, true);
    EXPECT_FALSE(gone.wait(300));
    EXPECT_EQ(gone.count(), 1);
}

TEST_F(TrayKindTest, NothingToWatchWithoutAHost) {
    lineko::TrayHostWatcher statusNotifier(TrayKind::StatusNotifier);
    EXPECT_FALSE(statusNotifier.watching());
    // No X display in this test: no tray selection to follow.
    lineko::TrayHostWatcher xembed(TrayKind::XEmbed);
    EXPECT_FALSE(xembed.watching());
}

}  // namespace
