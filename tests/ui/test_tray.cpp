// The tray's state machine over a notification area that can be told to fail,
// and Qt's tray icon behind it. Every step is logged in one list, so the order of
// the restore request and the icon's removal can be checked, not only the end state.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QMenu>
#include <QScreen>
#include <QStringList>
#include <QStyleHints>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <functional>

#include "tests/support/fakes.h"
#include "tests/support/menuguard.h"
#include "tests/support/qtprinters.h"
#include "ui/iconobandeja.h"
#include "ui/traysystem.h"

static void initUiResources() { Q_INIT_RESOURCE(resources); }

namespace {

using lineko::IconoBandeja;
using lineko::SystemTrayArea;
using lineko::TrayArea;

// Logs the tray's requests to the window's owner into the same list as the tray.
void logRequests(IconoBandeja& trayIcon, QStringList& log) {
    QObject::connect(&trayIcon, &IconoBandeja::restoreRequested,
                     [&log] { log << QStringLiteral("restore requested"); });
    QObject::connect(&trayIcon, &IconoBandeja::closeRequested,
                     [&log] { log << QStringLiteral("close requested"); });
}

using FakeTray = lineko::testing::FakeTrayArea;

class TrayTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { initUiResources(); }

    void SetUp() override {
        logRequests(trayIcon, log);
        // The window's owner brings it back, as the main window does, unless a
        // test plays a desk that refuses to.
        QObject::connect(&trayIcon, &IconoBandeja::restoreRequested, &window, [this] {
            if (desktopShowsWindows) window.showNormal();
        });
        window.resize(200, 100);
        window.show();
    }

    // Until the icon has left (or `ms` have passed); true if it has.
    bool iconLeaves(int ms = 3000) {
        return QTest::qWaitFor([this] { return trayIcon.ENBANDEJA == 0; }, ms);
    }

    // The iconized event as the main window handles it.
    void iconize() {
        window.showMinimized();
        if (trayIcon.ENBANDEJA == 0) {
            trayIcon.PrepararIcono();
            trayIcon.MostrarIcono();
        }
    }

    QStringList log;
    FakeTray tray{log};
    lineko::Windial window;
    IconoBandeja trayIcon{tray, &window};
    bool desktopShowsWindows = true;
};

TEST_F(TrayTest, AddThatSucceedsHidesTheWindowWithTheYellowTelephoneInTheTray) {
    iconize();
    EXPECT_EQ(trayIcon.ENBANDEJA, 1);
    EXPECT_FALSE(window.isVisible());
    EXPECT_TRUE(window.isMinimized());
    // Minimised for the program, while what the window system will show next
    // is a normal window.
    ASSERT_NE(window.windowHandle(), nullptr);
    EXPECT_EQ(window.windowHandle()->windowStates(), Qt::WindowNoState);
    EXPECT_EQ(tray.icons, 1);
    EXPECT_EQ(tray.lastTip, QStringLiteral("Doble Click para Restaurar..."));
    ASSERT_FALSE(tray.lastIcon.isNull());
    EXPECT_FALSE(tray.lastIcon.availableSizes().isEmpty());  // the picture really loaded
}

TEST_F(TrayTest, AddThatFailsLeavesTheWindowMinimisedAndTheNextMinimiseTriesAgain) {
    tray.available = false;
    iconize();
    EXPECT_EQ(trayIcon.ENBANDEJA, 0);
    EXPECT_TRUE(window.isVisible());
    EXPECT_TRUE(window.isMinimized());
    EXPECT_EQ(tray.icons, 0);

    // A restore while no icon is there does nothing of the tray's...
    trayIcon.RestaurarVentana();
    EXPECT_EQ(log, QStringList{QStringLiteral("add")});

    // ...and once a tray host has come up, the next minimise uses it.
    window.showNormal();
    tray.available = true;
    iconize();
    EXPECT_EQ(trayIcon.ENBANDEJA, 1);
    EXPECT_FALSE(window.isVisible());
    EXPECT_EQ(log, (QStringList{QStringLiteral("add"), QStringLiteral("add")}));
}

TEST_F(TrayTest, RestoreAsksTheWindowBackAndTheIconLeavesOnceItIsOnScreen) {
    iconize();
    log.clear();
    trayIcon.RestaurarVentana();
    // Asked back at once; the icon is still there until the window shows.
    EXPECT_EQ(log, QStringList{QStringLiteral("restore requested")});
    EXPECT_EQ(trayIcon.ENBANDEJA, 1);
    EXPECT_TRUE(iconLeaves());
    EXPECT_TRUE(window.windowHandle()->isExposed());
    EXPECT_EQ(log, (QStringList{QStringLiteral("restore requested"), QStringLiteral("remove")}));
    EXPECT_EQ(tray.icons, 0);
}

TEST_F(TrayTest, WindowTheDesktopDoesNotShowKeepsItsIconAndTheIconStillRestoresIt) {
    iconize();
    desktopShowsWindows = false;
    trayIcon.restoreForRing();
    EXPECT_FALSE(iconLeaves(500));
    EXPECT_EQ(tray.icons, 1);
    EXPECT_TRUE(tray.shown);

    // The user reaches the window from the icon, which goes once the window is back.
    desktopShowsWindows = true;
    log.clear();
    trayIcon.RestaurarVentana(lineko::RestoreCause::IconClick);
    EXPECT_EQ(log.first(), QStringLiteral("restore requested"));
    EXPECT_TRUE(iconLeaves());
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(tray.icons, 0);
}

TEST_F(TrayTest, AfterAClickTheIconStaysThroughTheDoubleClickIntervalAndNoLonger) {
    QStyleHints* hints = QGuiApplication::styleHints();
    const int systemInterval = hints->mouseDoubleClickInterval();
    hints->setMouseDoubleClickInterval(1500);
    iconize();
    trayIcon.RestaurarVentana(lineko::RestoreCause::IconClick);
    // Shown, and the icon still there for the second click of a double click.
    EXPECT_TRUE(QTest::qWaitFor([&] { return window.windowHandle()->isExposed(); }, 1000));
    EXPECT_EQ(trayIcon.ENBANDEJA, 1);
    // That second click lands on the icon and restores again, harmlessly.
    trayIcon.RestaurarVentana(lineko::RestoreCause::IconClick);
    EXPECT_EQ(log.count(QStringLiteral("restore requested")), 2);
    EXPECT_EQ(trayIcon.ENBANDEJA, 1);
    EXPECT_TRUE(iconLeaves(5000));

    // The menu's restore and a ring are no double click: the icon goes as soon
    // as the window shows.
    for (const auto cause : {lineko::RestoreCause::Menu, lineko::RestoreCause::Ring}) {
        iconize();
        ASSERT_EQ(trayIcon.ENBANDEJA, 1);
        trayIcon.RestaurarVentana(cause);
        EXPECT_TRUE(iconLeaves(1000)) << int(cause);
    }
    hints->setMouseDoubleClickInterval(systemInterval);
}

TEST_F(TrayTest, SentBackToTheTrayWhileTheIconWaitsTheWindowHidesBehindTheSameIcon) {
    QStyleHints* hints = QGuiApplication::styleHints();
    const int systemInterval = hints->mouseDoubleClickInterval();
    hints->setMouseDoubleClickInterval(1500);
    iconize();
    trayIcon.RestaurarVentana(lineko::RestoreCause::IconClick);
    EXPECT_TRUE(QTest::qWaitFor([&] { return window.isVisible(); }, 1000));
    log.clear();
    // Esc at once: the window is minimised, and its icon is still shown.
    window.showMinimized();
    trayIcon.keepInTray();
    EXPECT_FALSE(window.isVisible());
    EXPECT_FALSE(iconLeaves(2500));
    EXPECT_EQ(tray.icons, 1);
    EXPECT_FALSE(log.contains(QStringLiteral("add")));
    hints->setMouseDoubleClickInterval(systemInterval);
}

TEST_F(TrayTest, DeleteThatFailsKeepsTheFlagSoNoSecondIconIsEverAdded) {
    iconize();
    tray.removeFails = true;
    log.clear();
    trayIcon.RestaurarVentana();
    EXPECT_TRUE(log.contains(QStringLiteral("restore requested")));
    EXPECT_TRUE(QTest::qWaitFor([&] { return log.contains(QStringLiteral("remove")); }, 3000));
    EXPECT_EQ(trayIcon.ENBANDEJA, 1);

    // Back on screen and minimised again: the icon still shown is the only one,
    // and the window stays minimised on the task bar.
    log.clear();
    iconize();
    EXPECT_FALSE(log.contains(QStringLiteral("add")));
    EXPECT_EQ(tray.icons, 1);
    EXPECT_TRUE(window.isVisible());
    EXPECT_TRUE(window.isMinimized());

    // The icon left behind still brings the window back, and goes once it can.
    tray.removeFails = false;
    log.clear();
    trayIcon.RestaurarVentana();
    EXPECT_TRUE(log.contains(QStringLiteral("restore requested")));
    EXPECT_TRUE(iconLeaves());
    EXPECT_EQ(tray.icons, 0);
}

TEST_F(TrayTest, RingWhileOnScreenAsksTheWindowToTheFrontAndLeavesTheTrayAlone) {
    trayIcon.restoreForRing();
    QTest::qWait(50);
    EXPECT_EQ(log, QStringList{QStringLiteral("restore requested")});
    EXPECT_EQ(trayIcon.ENBANDEJA, 0);
    EXPECT_EQ(tray.icons, 0);
    EXPECT_FALSE(tray.shown);
}

TEST_F(TrayTest, CloseFromTheTrayRemovesAShownIconThenPostsTheClose) {
    iconize();
    log.clear();
    trayIcon.CerrarDesdeIcono();
    EXPECT_EQ(log, (QStringList{QStringLiteral("remove"), QStringLiteral("close requested")}));
    EXPECT_EQ(trayIcon.ENBANDEJA, 0);
    EXPECT_EQ(tray.icons, 0);

    // With no icon shown there is nothing to remove, and the close is requested all the same.
    log.clear();
    trayIcon.CerrarDesdeIcono();
    EXPECT_EQ(log, QStringList{QStringLiteral("close requested")});
}

TEST_F(TrayTest, MenuHoldsRestoreASeparatorAndClose) {
    std::unique_ptr<QMenu> menu = trayIcon.buildMenu();
    const QList<QAction*> actions = menu->actions();
    ASSERT_EQ(actions.size(), 3);
    EXPECT_EQ(actions[0]->text(), QStringLiteral("&Restore"));
    EXPECT_EQ(actions[0]->data().toInt(), IconoBandeja::kChoiceRestore);
    EXPECT_TRUE(actions[1]->isSeparator());
    EXPECT_EQ(actions[2]->text(), QStringLiteral("&Close"));
    EXPECT_EQ(actions[2]->data().toInt(), IconoBandeja::kChoiceClose);
}

TEST_F(TrayTest, MenuChoicesActLikeTheDoubleClickAndTheClose) {
    struct Case {
        int choice;
        QStringList steps;
        quint8 inTrayAfter;
    };
    const Case cases[] = {
        {IconoBandeja::kChoiceRestore,
         {QStringLiteral("restore requested"), QStringLiteral("remove")},
         0},
        {IconoBandeja::kChoiceClose,
         {QStringLiteral("remove"), QStringLiteral("close requested")},
         0},
        // Dismissed without a choice, or anything unknown: nothing at all.
        {0, {}, 1},
        {3, {}, 1},
        {-1, {}, 1},
    };
    for (const Case& c : cases) {
        window.showNormal();
        if (trayIcon.ENBANDEJA == 0) iconize();
        ASSERT_EQ(trayIcon.ENBANDEJA, 1);
        log.clear();
        trayIcon.actOnMenuChoice(c.choice);
        if (c.inTrayAfter == 0) iconLeaves();
        EXPECT_EQ(log, c.steps) << "choice " << c.choice;
        EXPECT_EQ(trayIcon.ENBANDEJA, c.inTrayAfter) << "choice " << c.choice;
    }
}

using lineko::testing::MenuGuard;

// Picks an entry of the menu that is open, from inside its wait, as the user
// would with the keyboard; an empty text dismisses the menu.
void chooseFromOpenMenu(const QString& text, QPoint* openedAt = nullptr) {
    QTimer::singleShot(0, [text, openedAt] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        ASSERT_NE(menu, nullptr);
        if (openedAt) *openedAt = menu->pos();
        for (QAction* a : menu->actions())
            if (!text.isEmpty() && a->text() == text) {
                menu->setActiveAction(a);
                QTest::keyClick(menu, Qt::Key_Return);
                return;
            }
        QTest::keyClick(menu, Qt::Key_Escape);
    });
}

TEST_F(TrayTest, MenuIconoOpensAtThePointerAndActsOnTheChoiceMade) {
    iconize();
    const QPoint pointer = window.screen()->availableGeometry().topLeft() + QPoint(40, 30);
    QCursor::setPos(pointer);
    log.clear();
    QPoint openedAt;
    chooseFromOpenMenu(QStringLiteral("&Restore"), &openedAt);
    trayIcon.MenuIcono();
    EXPECT_EQ(openedAt, pointer);
    EXPECT_TRUE(log.contains(QStringLiteral("restore requested")));
    EXPECT_TRUE(iconLeaves());
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr);

    window.showNormal();
    iconize();
    log.clear();
    chooseFromOpenMenu(QStringLiteral("&Close"));
    trayIcon.MenuIcono();
    EXPECT_EQ(log, (QStringList{QStringLiteral("remove"), QStringLiteral("close requested")}));

    // Dismissed: nothing happens.
    window.showNormal();
    iconize();
    log.clear();
    chooseFromOpenMenu(QString());
    trayIcon.MenuIcono();
    EXPECT_TRUE(log.isEmpty());
    EXPECT_EQ(trayIcon.ENBANDEJA, 1);
}

TEST_F(TrayTest, WindowClosingWhileTheMenuWaitsTakesTheMenuWithIt) {
    iconize();
    log.clear();
    QTimer::singleShot(0, [this] {
        ASSERT_NE(QApplication::activePopupWidget(), nullptr);
        window.close();
    });
    MenuGuard guard;
    trayIcon.MenuIcono();  // returns instead of waiting for a user who is logging off
    EXPECT_FALSE(guard.fired());
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
    EXPECT_TRUE(log.isEmpty());
}

// Qt's tray icon, with the desktop's answer to "is there a notification area?"
// under the test's control.
class SystemTrayTest : public TrayTest {
protected:
    bool available = true;
    SystemTrayArea area{[this] { return available; }};
    IconoBandeja real{area, &window};

    void SetUp() override {
        TrayTest::SetUp();
        logRequests(real, log);
        QObject::connect(&real, &IconoBandeja::restoreRequested, &window,
                         [this] { window.showNormal(); });
        area.attach(real);
    }
    bool realIconLeaves() {
        return QTest::qWaitFor([this] { return real.ENBANDEJA == 0; }, 3000);
    }
    void toTray() {
        window.showMinimized();
        real.PrepararIcono();
        real.MostrarIcono();
    }
};

TEST_F(SystemTrayTest, AddAsksForTheNotificationAreaEveryTime) {
    available = false;
    toTray();
    EXPECT_EQ(real.ENBANDEJA, 0);
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(area.icon(), nullptr);

    available = true;  // a tray host came up after start
    window.showNormal();
    toTray();
    EXPECT_EQ(real.ENBANDEJA, 1);
    EXPECT_FALSE(window.isVisible());
    ASSERT_NE(area.icon(), nullptr);
    EXPECT_TRUE(area.icon()->isVisible());
    EXPECT_EQ(area.icon()->toolTip(), QStringLiteral("Doble Click para Restaurar..."));
    EXPECT_FALSE(area.icon()->icon().isNull());
}

TEST_F(SystemTrayTest, NeverASecondIcon) {
    toTray();
    EXPECT_FALSE(area.add(real.icon(), real.tip()));  // already shown
    EXPECT_TRUE(area.remove());
    EXPECT_FALSE(area.remove());  // nothing left to take
    EXPECT_TRUE(area.add(real.icon(), real.tip()));
    EXPECT_EQ(area.findChildren<QSystemTrayIcon*>().size(), 1);
}

TEST_F(SystemTrayTest, OnlyTheDoubleClickAndTheContextClickDoAnything) {
    struct Case {
        QSystemTrayIcon::ActivationReason reason;
        bool restores;
    };
    const Case cases[] = {
        {QSystemTrayIcon::Trigger, false},      // a single left click
        {QSystemTrayIcon::MiddleClick, false},  //
        {QSystemTrayIcon::Unknown, false},      //
        {QSystemTrayIcon::DoubleClick, true},   //
    };
    for (const Case& c : cases) {
        if (real.ENBANDEJA == 0) {
            window.showNormal();
            toTray();
        }
        log.clear();
        area.activate(c.reason);
        EXPECT_EQ(log.contains(QStringLiteral("restore requested")), c.restores) << c.reason;
        if (c.restores) {
            EXPECT_TRUE(realIconLeaves()) << c.reason;
        }
        EXPECT_EQ(real.ENBANDEJA, c.restores ? 0 : 1) << c.reason;
        EXPECT_EQ(QApplication::activePopupWidget(), nullptr) << c.reason;
    }
}

TEST_F(SystemTrayTest, ContextClickOpensTheMenu) {
    toTray();
    log.clear();
    chooseFromOpenMenu(QStringLiteral("&Restore"));
    area.activate(QSystemTrayIcon::Context);
    EXPECT_TRUE(log.contains(QStringLiteral("restore requested")));
    EXPECT_TRUE(realIconLeaves());
}

TEST_F(SystemTrayTest, ClicksOnQtsIconReachTheTrayCodeAfterQtHasHandledThem) {
    toTray();
    log.clear();
    emit area.icon()->activated(QSystemTrayIcon::DoubleClick);
    EXPECT_TRUE(log.isEmpty());  // not inside Qt's own mouse handling
    QCoreApplication::processEvents();
    EXPECT_TRUE(log.contains(QStringLiteral("restore requested")));
    EXPECT_TRUE(realIconLeaves());
    EXPECT_FALSE(area.icon()->isVisible());
}

TEST(SystemTrayAvailability, AddFailsWhereQtSeesNoNotificationArea) {
    // The offscreen desktop has none.
    ASSERT_FALSE(QSystemTrayIcon::isSystemTrayAvailable());
    SystemTrayArea area;
    EXPECT_FALSE(area.add(QIcon(), QStringLiteral("x")));
    EXPECT_FALSE(area.remove());
}

}  // namespace
