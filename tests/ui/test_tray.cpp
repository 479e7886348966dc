// The tray's state machine over a notification area that can be told to fail,
// and Qt's tray icon behind it. Every step is logged in one list, so the order of
// the icon's removal and the restore request can be checked, not only the end state.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QMenu>
#include <QScreen>
#include <QStringList>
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
        window.resize(200, 100);
        window.show();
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
    QWidget window;
    IconoBandeja trayIcon{tray, &window};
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

TEST_F(TrayTest, RestoreTakesTheIconAwayBeforeTheWindowIsAskedBack) {
    iconize();
    log.clear();
    trayIcon.RestaurarVentana();
    // The window is asked back only once the icon is gone.
    EXPECT_EQ(log, (QStringList{QStringLiteral("remove"), QStringLiteral("restore requested")}));
    EXPECT_EQ(trayIcon.ENBANDEJA, 0);
    EXPECT_EQ(tray.icons, 0);
}

TEST_F(TrayTest, DeleteThatFailsKeepsTheFlagSoNoSecondIconIsEverAdded) {
    iconize();
    tray.removeFails = true;
    log.clear();
    trayIcon.RestaurarVentana();
    EXPECT_EQ(trayIcon.ENBANDEJA, 1);
    // The window is still asked back.
    EXPECT_TRUE(log.contains(QStringLiteral("restore requested")));

    // Back on screen and minimised again: the icon still shown is the only one,
    // and the window stays minimised on the task bar.
    window.showNormal();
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
    EXPECT_EQ(trayIcon.ENBANDEJA, 0);
    EXPECT_EQ(tray.icons, 0);
}

TEST_F(TrayTest, RingWhileOnScreenAsksTheWindowToTheFrontAndLeavesTheTrayAlone) {
    trayIcon.restoreForRing();
    EXPECT_EQ(log, (QStringList{QStringLiteral("remove"), QStringLiteral("restore requested")}));
    EXPECT_EQ(trayIcon.ENBANDEJA, 0);
    EXPECT_EQ(tray.icons, 0);
    EXPECT_FALSE(tray.shown);
}

TEST_F(TrayTest, RingWhileInTheTrayRemovesTheIconBeforeTheRestoreIsHandled) {
    iconize();
    log.clear();
    trayIcon.restoreForRing();
    EXPECT_EQ(log, (QStringList{QStringLiteral("remove"), QStringLiteral("restore requested")}));
    EXPECT_EQ(trayIcon.ENBANDEJA, 0);
    EXPECT_EQ(tray.icons, 0);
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
         {QStringLiteral("remove"), QStringLiteral("restore requested")},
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
    EXPECT_EQ(trayIcon.ENBANDEJA, 0);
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
        area.attach(real);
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
    EXPECT_EQ(real.ENBANDEJA, 0);
}

TEST_F(SystemTrayTest, ClicksOnQtsIconReachTheTrayCodeAfterQtHasHandledThem) {
    toTray();
    log.clear();
    emit area.icon()->activated(QSystemTrayIcon::DoubleClick);
    EXPECT_TRUE(log.isEmpty());  // not inside Qt's own mouse handling
    QCoreApplication::processEvents();
    EXPECT_TRUE(log.contains(QStringLiteral("restore requested")));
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
