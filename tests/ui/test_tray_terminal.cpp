// The main window going to the tray and back, run as the program runs it: Esc,
// the iconized event, the icon's restore and close, a ring from the line, and the
// close-down when the session ends. The notification area is a fake that logs
// into the same list as the window's own show and hide, so the order in which
// the window comes back and the icon leaves is checked, not only where they end.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <functional>

#include "history/calllog.h"
#include "history/desktopnotifier.h"
#include "settings/inifile.h"
#include "settings/inimanager.h"
#include "tests/support/fakes.h"
#include "tests/support/faketime.h"
#include "tests/support/menuguard.h"
#include "tests/support/qtprinters.h"
#include "tests/support/tempfolder.h"
#include "tests/support/terminalrun.h"
#include "ui/errorbox.h"
#include "ui/iconobandeja.h"
#include "ui/terminal.h"
#include "ui/terminalhistory.h"
#include "ui/widgetplacement.h"

namespace {

using lineko::IconoBandeja;
using lineko::IniFile;
using lineko::Terminal;
using lineko::TrayArea;
using lineko::Windial;
using lineko::testing::FakeSerialLine;
using lineko::testing::FakeTrayArea;

// Logs the window's show and hide into the tray's log; a show that asks the
// window system not to activate the window is "show quietly".
class ShowHideLog : public QObject {
public:
    explicit ShowHideLog(QStringList& log) : log_(log) {}
    bool eventFilter(QObject* watched, QEvent* e) override {
        if (e->type() == QEvent::Show)
            log_ << (static_cast<QWidget*>(watched)->testAttribute(Qt::WA_ShowWithoutActivating)
                         ? QStringLiteral("show quietly")
                         : QStringLiteral("show"));
        if (e->type() == QEvent::Hide) log_ << QStringLiteral("hide");
        return false;
    }

private:
    QStringList& log_;
};

using lineko::testing::MenuGuard;

class TrayTerminalTest : public lineko::testing::InTempFolder {
protected:
    void SetUp() override {
        InTempFolder::SetUp();
        line.openResult = -1;  // a line that never opens, unless a test says so
        QFile f(path());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(
            "[IDConfig]\nPort=Com1\nSpeed=9600\nParity=N\nBitData=8\nBitStop=1\n"
            "TypeLine=2\nNoComm=\n");
        f.close();
        lineko::iniManager().setup(QStringLiteral("Lineko.INI"));
        lineko::setErrorBoxHandler([](const QString&) {});
    }
    void TearDown() override {
        lineko::setErrorBoxHandler({});
        lineko::iniManager().shutdown();
        InTempFolder::TearDown();
    }

    QString stored(const char* key) const {
        return IniFile(path()).read(QStringLiteral("Terminal"), QString::fromLatin1(key),
                                    QStringLiteral("<absent>"));
    }

    // Runs the main window with `script`; unless the script has closed it, the
    // window is closed afterwards, so a failure never hangs.
    void run(const std::function<void(Windial&)>& script) {
        terminal.window()->installEventFilter(&showHide);
        lineko::testing::runTerminal(terminal, script);
    }

    // Opens the main window and sends it to the tray.
    Windial& openInTray() {
        terminal.open();
        Windial& w = *terminal.window();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&w, 2000));
        toTray(w);
        return w;
    }

    static void settle() {
        QCoreApplication::processEvents();
        QTest::qWait(10);
        QCoreApplication::processEvents();
    }

    void toTray(Windial& w) {
        QTest::keyClick(w.numberEntry(), Qt::Key_Escape);
        settle();
        // A desktop gives the focus to another window when ours goes; the
        // offscreen one does not, and would then refuse to activate ours again.
        if (!w.isVisible()) {
            elsewhere.show();
            elsewhere.activateWindow();
            EXPECT_TRUE(QTest::qWaitForWindowActive(&elsewhere, 2000));
        }
    }

    // The icon leaves only once the window is back on screen.
    void expectShownThenRemoved(const QString& show = QStringLiteral("show")) const {
        const qsizetype removed = log.indexOf(QStringLiteral("remove"));
        const qsizetype shown = log.indexOf(show);
        EXPECT_GE(shown, 0) << log.join(QLatin1Char(',')).toStdString();
        EXPECT_GT(removed, shown) << log.join(QLatin1Char(',')).toStdString();
    }

    // Where the user's restore must leave the window: normal, active, with the focus.
    static void expectBackOnScreen(Windial& w) {
        EXPECT_TRUE(w.isVisible());
        EXPECT_FALSE(w.isMinimized());
        EXPECT_TRUE(w.isActiveWindow());
        ASSERT_NE(QApplication::focusWidget(), nullptr);
        EXPECT_EQ(QApplication::focusWidget()->window(), &w);
    }

    // Where a ring must leave it: normal and above the others, and not asked to
    // be active. (The offscreen platform activates every window it shows; a
    // desktop's window manager is told not to, see the desk tests.)
    void expectShownAbove(Windial& w) {
        EXPECT_TRUE(w.isVisible());
        EXPECT_FALSE(w.isMinimized());
        EXPECT_TRUE(terminal.keptAbove());
        EXPECT_FALSE(log.contains(QStringLiteral("show")));
        EXPECT_FALSE(w.testAttribute(Qt::WA_ShowWithoutActivating));  // for the user's own shows
    }

    QStringList log;
    FakeSerialLine line;
    FakeTrayArea tray{log};
    ShowHideLog showHide{log};
    QWidget elsewhere;
    Terminal terminal{line, tray};
    IconoBandeja& trayIcon = terminal.trayIcon();
};

TEST_F(TrayTerminalTest, EscHidesTheWindowBehindTheIconAndTheDoubleClickBringsItBack) {
    run([&](Windial& w) {
        toTray(w);
        EXPECT_EQ(trayIcon.ENBANDEJA, 1);
        EXPECT_FALSE(w.isVisible());
        EXPECT_TRUE(w.isMinimized());
        EXPECT_EQ(tray.icons, 1);

        log.clear();
        trayIcon.RestaurarVentana(lineko::RestoreCause::IconClick);  // the double click
        settle();
        // The icon stays through the double-click interval, then goes.
        EXPECT_TRUE(w.isVisible());
        EXPECT_EQ(trayIcon.ENBANDEJA, 1);
        EXPECT_TRUE(QTest::qWaitFor([&] { return trayIcon.ENBANDEJA == 0; }, 3000));
        expectShownThenRemoved();
        expectBackOnScreen(w);
        EXPECT_FALSE(terminal.keptAbove());

        // And to the tray again, for as many times as the user likes.
        toTray(w);
        EXPECT_EQ(trayIcon.ENBANDEJA, 1);
        EXPECT_FALSE(w.isVisible());
        EXPECT_EQ(tray.icons, 1);
    });
}

TEST_F(TrayTerminalTest, RingFromTheLineWhileInTheTrayTakesTheIconAwayThenShowsTheWindow) {
    line.openResult = 0;
    run([&](Windial& w) {
        toTray(w);
        ASSERT_EQ(trayIcon.ENBANDEJA, 1);
        log.clear();
        line.push("2\r");
        EXPECT_TRUE(QTest::qWaitFor([&] { return trayIcon.ENBANDEJA == 0; }, 2000));
        settle();
        expectShownThenRemoved(QStringLiteral("show quietly"));
        EXPECT_EQ(tray.icons, 0);
        expectShownAbove(w);
    });
}

TEST_F(TrayTerminalTest, RingWhileOnScreenBringsTheWindowToTheFrontAndLeavesTheTrayAlone) {
    line.openResult = 0;
    QWidget other;
    run([&](Windial& w) {
        // Another window in front of ours.
        other.show();
        other.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&other, 2000));
        log.clear();
        line.push("2\r");
        EXPECT_TRUE(QTest::qWaitFor([&] { return terminal.keptAbove(); }, 2000));
        settle();
        expectShownAbove(w);
        // The window the user is in keeps the keyboard.
        EXPECT_TRUE(other.isActiveWindow());
        EXPECT_FALSE(w.isActiveWindow());
        EXPECT_FALSE(log.contains(QStringLiteral("add")));
        EXPECT_EQ(tray.icons, 0);
        EXPECT_EQ(trayIcon.ENBANDEJA, 0);
    });
}

TEST_F(TrayTerminalTest, NoTrayLeavesTheWindowMinimisedAndALaterMinimiseTriesAgain) {
    tray.available = false;
    run([&](Windial& w) {
        toTray(w);
        EXPECT_EQ(trayIcon.ENBANDEJA, 0);
        EXPECT_TRUE(w.isVisible());
        EXPECT_TRUE(w.isMinimized());

        terminal.requestRestore();  // back from the task bar
        settle();
        expectBackOnScreen(w);

        tray.available = true;  // a tray host has come up since
        toTray(w);
        EXPECT_EQ(trayIcon.ENBANDEJA, 1);
        EXPECT_FALSE(w.isVisible());
        EXPECT_EQ(log.count(QStringLiteral("add")), 2);
    });
}

TEST_F(TrayTerminalTest, DeleteThatFailsStillBringsTheWindowBackAndAddsNoSecondIcon) {
    run([&](Windial& w) {
        toTray(w);
        tray.removeFails = true;
        trayIcon.RestaurarVentana();
        settle();
        EXPECT_EQ(trayIcon.ENBANDEJA, 1);
        expectBackOnScreen(w);

        log.clear();
        toTray(w);
        EXPECT_FALSE(log.contains(QStringLiteral("add")));
        EXPECT_EQ(tray.icons, 1);
        // Minimised on the task bar, not hidden.
        EXPECT_TRUE(w.isVisible());
        EXPECT_TRUE(w.isMinimized());
    });
}

// A click on the call's notification (its default action) brings the window
// back as the tray's "&Restore" does: from the tray, the icon leaving once it is back; from
// behind another window, to the front.
TEST_F(TrayTerminalTest, AClickOnTheNotificationRestoresAsTheTrayDoes) {
    const QDBusConnection noBus =
        QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/bus"), "no-bus");
    lineko::history::DesktopNotifier notifier(noBus);
    lineko::TerminalHistory history(terminal, {nullptr, nullptr, &notifier});
    QWidget other;
    run([&](Windial& w) {
        toTray(w);
        ASSERT_EQ(trayIcon.ENBANDEJA, 1);
        log.clear();
        emit notifier.restoreRequested();
        settle();
        expectShownThenRemoved();
        EXPECT_EQ(trayIcon.ENBANDEJA, 0);
        EXPECT_EQ(tray.icons, 0);
        expectBackOnScreen(w);

        other.show();
        other.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&other, 2000));
        log.clear();
        emit notifier.restoreRequested();
        settle();
        expectBackOnScreen(w);
        EXPECT_FALSE(log.contains(QStringLiteral("add")));
    });
    QDBusConnection::disconnectFromBus("no-bus");
}

TEST_F(TrayTerminalTest, CloseFromTheMenuRemovesTheIconAndEndsTheRunStoringTheMinimisedState) {
    Windial& w = openInTray();
    // The menu's "&Close", chosen as the user would.
    QTimer::singleShot(0, [] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        ASSERT_NE(menu, nullptr);
        QTest::keyClick(menu, Qt::Key_C);
    });
    {
        MenuGuard guard;
        trayIcon.MenuIcono();
        EXPECT_FALSE(guard.fired());
    }
    EXPECT_TRUE(QTest::qWaitFor([&] { return terminal.isClosed(); }, 2000));
    lineko::testing::closeAndWait(terminal);
    EXPECT_EQ(tray.icons, 0);
    EXPECT_EQ(trayIcon.ENBANDEJA, 0);
    EXPECT_FALSE(w.isVisible());
    // Hidden and minimised: the placement says minimised, so no position is kept.
    EXPECT_TRUE(lineko::WidgetPlacement(&w).isMinimized());
    EXPECT_EQ(stored("Minimize"), QStringLiteral("Yes"));
    EXPECT_EQ(stored("Maximize"), QStringLiteral("No"));
    EXPECT_EQ(stored("XPos"), QStringLiteral("<absent>"));
    EXPECT_EQ(stored("YPos"), QStringLiteral("<absent>"));
}

TEST_F(TrayTerminalTest, SessionEndingWhileInTheTrayClosesDownThroughTheUsualSteps) {
    openInTray();
    terminal.closeDown();
    EXPECT_TRUE(QTest::qWaitFor([&] { return terminal.isClosed(); }, 2000));
    // The icon is not the closing step's business.
    EXPECT_EQ(trayIcon.ENBANDEJA, 1);
    EXPECT_EQ(stored("Minimize"), QStringLiteral("Yes"));
    EXPECT_EQ(stored("XPos"), QStringLiteral("<absent>"));
}

TEST_F(TrayTerminalTest, SessionEndingWhileTheMenuIsOpenClosesTheMenuAndTheWindow) {
    openInTray();
    bool menuWasOpen = false;
    QTimer::singleShot(0, [&] {
        menuWasOpen = QApplication::activePopupWidget() != nullptr;
        terminal.closeDown();
    });
    {
        MenuGuard guard;
        trayIcon.MenuIcono();
        EXPECT_FALSE(guard.fired());
    }
    EXPECT_TRUE(QTest::qWaitFor([&] { return terminal.isClosed(); }, 2000));
    EXPECT_TRUE(menuWasOpen);
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
    EXPECT_FALSE(terminal.window()->isVisible());
    EXPECT_EQ(stored("Minimize"), QStringLiteral("Yes"));
}

}  // namespace

namespace {

// While the icon's menu is open the line is held: a ring that comes meanwhile is
// read at once (so that its call has its own time), but the window shows it, and
// is restored, only once the menu has closed.
TEST_F(TrayTerminalTest, RingWhileTheMenuIsOpenRestoresOnlyAfterTheMenuCloses) {
    line.openResult = 0;
    Windial& w = openInTray();
    ASSERT_EQ(trayIcon.ENBANDEJA, 1);
    bool shownWhileOpen = true;
    QString statusWhileOpen;
    qsizetype chunksWhileOpen = -1;
    QTimer::singleShot(0, [&] {
        line.push("2\r");
        QTest::qWait(200);
        shownWhileOpen = w.isVisible();
        statusWhileOpen = w.statusLine()->text();
        chunksWhileOpen = line.chunks.size();
        if (QWidget* menu = QApplication::activePopupWidget()) menu->close();
    });
    {
        MenuGuard guard;
        trayIcon.MenuIcono();
        EXPECT_FALSE(guard.fired());
    }
    EXPECT_FALSE(shownWhileOpen);
    EXPECT_EQ(statusWhileOpen, QString());
    EXPECT_EQ(chunksWhileOpen, 0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return w.isVisible() && trayIcon.ENBANDEJA == 0; }, 2000));
    EXPECT_EQ(w.statusLine()->text(), QStringLiteral("Llamada Entrante... Número NO Enviado!"));
    expectShownAbove(w);
}

// Kept above the others from the ring until its call ends: every ring of the
// call keeps it there, the call's end (as the history frames calls) lets it go,
// and the user's own return from the tray never puts it there.
TEST_F(TrayTerminalTest, RingKeepsTheWindowAboveUntilItsCallEnds) {
    line.openResult = 0;
    lineko::testing::FakeTime time(QDateTime(QDate(2024, 3, 9), QTime(20, 38, 5)));
    lineko::history::CallLog calls(nullptr, time);
    lineko::TerminalHistory history(terminal, {nullptr, &calls, nullptr});
    run([&](Windial& w) {
        toTray(w);
        line.push("2\r");
        EXPECT_TRUE(QTest::qWaitFor([&] { return terminal.keptAbove(); }, 2000));
        time.advance(5000);
        line.push("2\r");
        settle();
        calls.checkEnd();
        EXPECT_TRUE(terminal.keptAbove()) << "dropped while the call still rings";
        time.advance(9000);
        calls.checkEnd();
        EXPECT_FALSE(terminal.keptAbove());

        // Back to the tray, and back by the user's hand: an ordinary window.
        toTray(w);
        trayIcon.RestaurarVentana(lineko::RestoreCause::Menu);
        EXPECT_TRUE(QTest::qWaitFor([&] { return w.isActiveWindow(); }, 2000));
        EXPECT_FALSE(terminal.keptAbove());
    });
}

// The same hold over an error box: what came while it was open is read in order,
// and shown once the box has gone.
TEST_F(TrayTerminalTest, WhatComesWhileAnErrorBoxIsOpenIsActedOnInOrderAfterIt) {
    line.openResult = 0;
    lineko::setErrorBoxHandler([&](const QString&) {
        line.push("7\r");
        line.push("3\r");
        QTest::qWait(200);
        EXPECT_EQ(terminal.window()->statusLine()->text(), QString());
        EXPECT_EQ(line.chunks.size(), 0);
        EXPECT_EQ(terminal.data().MENSAJE, lineko::texts::kNoConnection);
    });
    run([&](Windial& w) {
        line.writesFail = true;
        w.numberEntry()->setText(QStringLiteral("5550123"));
        QTest::mouseClick(w.dialButton(), Qt::LeftButton);
        // Busy, then no carrier: the last one stands.
        EXPECT_TRUE(QTest::qWaitFor([&] { return line.chunks.isEmpty(); }, 2000));
        QTest::qWait(20);
        EXPECT_EQ(w.statusLine()->text(), QStringLiteral("NO se Obtuvo Comunicación."));
        EXPECT_TRUE(terminal.data().RESPUESTA.startsWith(QStringLiteral("7\r3\r")));
    });
}

}  // namespace
