// The tray of each kind, through Qt's tray icon: which click restores the window,
// the menu exported to a StatusNotifierItem host, and the window coming back when
// the host goes away. Runs on a session bus of its own, where the test plays the
// panel that owns the StatusNotifierItem watcher.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDBusConnection>
#include <QMenu>
#include <QSignalSpy>
#include <QStringList>
#include <QTest>
#include <QWidget>
#include <memory>

#include "tests/support/eventually.h"
#include "tests/support/fakewatcher.h"
#include "tests/support/qtprinters.h"
#include "ui/iconobandeja.h"
#include "ui/traykind.h"
#include "ui/traysystem.h"

static void initUiResources() { Q_INIT_RESOURCE(resources); }

namespace {

using lineko::IconoBandeja;
using lineko::SystemTrayArea;
using lineko::TrayKind;
using lineko::testing::FakeStatusNotifierWatcher;
using lineko::testing::WatcherOnTheBus;

const QString kRestoreRequested = QStringLiteral("restore requested");
const QString kCloseRequested = QStringLiteral("close requested");

// One run's window and tray: Qt's tray icon (offscreen, so always available
// here) with the kind decided from the bus as the program decides it.
struct Desk {
    Desk() {
        area.attach(trayIcon);
        QObject::connect(&trayIcon, &IconoBandeja::restoreRequested, &window, [this] {
            log << kRestoreRequested;
            window.showNormal();
        });
        QObject::connect(&trayIcon, &IconoBandeja::closeRequested,
                         [this] { log << kCloseRequested; });
        window.resize(200, 100);
        window.show();
    }

    // Esc, as the main window handles it.
    void toTray() {
        window.showNormal();
        window.showMinimized();
        trayIcon.PrepararIcono();
        trayIcon.MostrarIcono();
    }

    // The icon leaves once the window is back on screen (and a click's double
    // click is over).
    bool iconLeaves() {
        return QTest::qWaitFor([this] { return trayIcon.ENBANDEJA == 0; }, 3000);
    }

    bool available = true;
    QStringList log;
    lineko::Windial window;
    SystemTrayArea area{[this] { return available; }};
    IconoBandeja trayIcon{area, &window};
};

class TrayKindsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { initUiResources(); }
    void SetUp() override {
        if (!QDBusConnection::sessionBus().isConnected())
            GTEST_SKIP() << "no session bus (run under dbus-run-session)";
    }
};

TEST_F(TrayKindsTest, OneActivationRestoresOnStatusNotifierTraysTheDoubleClickOnXEmbed) {
    FakeStatusNotifierWatcher withHost(true);
    FakeStatusNotifierWatcher withoutHost(false);
    struct Case {
        const char* what;
        QObject* watcher;
        TrayKind kind;
        bool triggerRestores;
        bool doubleClickRestores;
        QString tip;
    } const cases[] = {
        {"a StatusNotifierItem host", &withHost, TrayKind::StatusNotifier, true, false,
         QStringLiteral("Click para Restaurar...")},
        {"no watcher on the bus", nullptr, TrayKind::XEmbed, false, true,
         QStringLiteral("Doble Click para Restaurar...")},
        {"a watcher without a host", &withoutHost, TrayKind::XEmbed, false, true,
         QStringLiteral("Doble Click para Restaurar...")},
    };
    for (const Case& c : cases) {
        WatcherOnTheBus bus(c.watcher, c.watcher != nullptr);
        Desk desk;
        desk.toTray();
        ASSERT_EQ(desk.area.kind(), c.kind) << c.what;
        // The tip names the click that restores on this kind of tray.
        EXPECT_EQ(desk.area.icon()->toolTip(), c.tip) << c.what;
        const struct {
            QSystemTrayIcon::ActivationReason reason;
            bool restores;
        } clicks[] = {
            {QSystemTrayIcon::Trigger, c.triggerRestores},
            {QSystemTrayIcon::DoubleClick, c.doubleClickRestores},
            {QSystemTrayIcon::MiddleClick, false},
            {QSystemTrayIcon::Unknown, false},
        };
        for (const auto& click : clicks) {
            if (desk.trayIcon.ENBANDEJA == 0) desk.toTray();
            ASSERT_EQ(desk.trayIcon.ENBANDEJA, 1);
            desk.log.clear();
            desk.area.activate(click.reason);
            EXPECT_EQ(desk.log.contains(kRestoreRequested), click.restores)
                << c.what << ", reason " << click.reason;
            if (click.restores) {
                EXPECT_TRUE(desk.iconLeaves()) << c.what << ", reason " << click.reason;
            }
            EXPECT_EQ(desk.trayIcon.ENBANDEJA, click.restores ? 0 : 1)
                << c.what << ", reason " << click.reason;
            EXPECT_EQ(desk.area.icon()->isVisible(), !click.restores) << c.what;
        }
    }
}

TEST_F(TrayKindsTest, KindIsDecidedAtTheFirstAddAndKeptForTheRun) {
    FakeStatusNotifierWatcher host(true);
    {
        // Made before the panel came up, first shown after: the panel's kind.
        Desk desk;
        EXPECT_EQ(desk.area.kind(), std::nullopt);
        WatcherOnTheBus bus(&host, true);
        desk.toTray();
        EXPECT_EQ(desk.area.kind(), TrayKind::StatusNotifier);
    }
    {
        // The first add decides even when it finds no tray, as Qt's first
        // question does; a panel that comes up later waits for the next start.
        Desk desk;
        desk.available = false;
        desk.toTray();
        EXPECT_EQ(desk.trayIcon.ENBANDEJA, 0);
        EXPECT_EQ(desk.area.kind(), TrayKind::XEmbed);
        WatcherOnTheBus bus(&host, true);
        desk.available = true;
        desk.toTray();
        ASSERT_EQ(desk.trayIcon.ENBANDEJA, 1);
        EXPECT_EQ(desk.area.kind(), TrayKind::XEmbed);
        EXPECT_EQ(desk.area.icon()->contextMenu(), nullptr);
        desk.area.activate(QSystemTrayIcon::Trigger);
        EXPECT_EQ(desk.trayIcon.ENBANDEJA, 1) << "a single click restored on an XEmbed tray";
        desk.area.activate(QSystemTrayIcon::DoubleClick);
        EXPECT_TRUE(desk.iconLeaves());
    }
}

QAction* actionNamed(QMenu* menu, const QString& text) {
    for (QAction* a : menu->actions())
        if (a->text() == text) return a;
    return nullptr;
}

TEST_F(TrayKindsTest, StatusNotifierHostsGetTheMenuToDrawItsChoicesActAfterTheHostsCall) {
    FakeStatusNotifierWatcher host(true);
    WatcherOnTheBus bus(&host, true);
    Desk desk;
    desk.toTray();
    QMenu* menu = desk.area.icon()->contextMenu();
    ASSERT_NE(menu, nullptr);
    const QList<QAction*> actions = menu->actions();
    ASSERT_EQ(actions.size(), 3);
    EXPECT_EQ(actions[0]->text(), QStringLiteral("&Restore"));
    EXPECT_TRUE(actions[1]->isSeparator());
    EXPECT_EQ(actions[2]->text(), QStringLiteral("&Close"));
    // The tip says the one click this tray has.
    EXPECT_EQ(desk.area.icon()->toolTip(), QStringLiteral("Click para Restaurar..."));

    desk.log.clear();
    actionNamed(menu, QStringLiteral("&Restore"))->trigger();
    EXPECT_TRUE(desk.log.isEmpty()) << "acted inside the host's call";
    QCoreApplication::processEvents();
    EXPECT_EQ(desk.log, (QStringList{kRestoreRequested}));
    EXPECT_TRUE(desk.iconLeaves());
    EXPECT_FALSE(desk.area.icon()->isVisible());

    // The same menu, once more in the tray: the icon is shown again, not made anew.
    desk.toTray();
    ASSERT_EQ(desk.area.icon()->contextMenu(), menu);
    desk.log.clear();
    actionNamed(menu, QStringLiteral("&Close"))->trigger();
    QCoreApplication::processEvents();
    EXPECT_EQ(desk.log, (QStringList{kCloseRequested}));
    EXPECT_EQ(desk.trayIcon.ENBANDEJA, 0);
    EXPECT_FALSE(desk.area.icon()->isVisible());
}

TEST_F(TrayKindsTest, HostGoneWhileInTheTrayBringsTheWindowBackEachTime) {
    FakeStatusNotifierWatcher host(true);
    auto bus = std::make_unique<WatcherOnTheBus>(&host, true);
    Desk desk;
    desk.toTray();
    ASSERT_EQ(desk.area.kind(), TrayKind::StatusNotifier);
    ASSERT_NE(desk.area.hostWatcher(), nullptr);
    ASSERT_TRUE(desk.area.hostWatcher()->watching());
    QSignalSpy restores(&desk.trayIcon, &IconoBandeja::restoreRequested);

    bus->leave();  // the panel crashed
    ASSERT_EVENTUALLY_TRUE(restores.count() == 1, 5000);
    EXPECT_TRUE(desk.iconLeaves());
    EXPECT_FALSE(desk.area.icon()->isVisible());

    // The panel restarted; the next trip to the tray follows the new one.
    bus.reset();
    bus = std::make_unique<WatcherOnTheBus>(&host, true);
    desk.toTray();
    ASSERT_EQ(desk.trayIcon.ENBANDEJA, 1);
    bus->leave();
    ASSERT_EVENTUALLY_TRUE(restores.count() == 2, 5000);
    EXPECT_TRUE(desk.iconLeaves());
}

TEST_F(TrayKindsTest, HostGoneWhileOnScreenChangesNothing) {
    FakeStatusNotifierWatcher host(true);
    WatcherOnTheBus bus(&host, true);
    Desk desk;
    desk.toTray();
    desk.area.activate(QSystemTrayIcon::Trigger);
    ASSERT_TRUE(desk.iconLeaves());
    desk.window.showNormal();
    QSignalSpy gone(desk.area.hostWatcher(), &lineko::TrayHostWatcher::hostGone);
    desk.log.clear();

    bus.leave();
    ASSERT_EVENTUALLY_TRUE(gone.count() == 1, 5000);
    QCoreApplication::processEvents();
    EXPECT_TRUE(desk.log.isEmpty()) << desk.log.join(QStringLiteral(", ")).toStdString();
    EXPECT_EQ(desk.trayIcon.ENBANDEJA, 0);
    EXPECT_FALSE(desk.area.icon()->isVisible());
    EXPECT_TRUE(desk.window.isVisible());
    EXPECT_FALSE(desk.window.isMinimized());
}

}  // namespace
