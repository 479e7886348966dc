// The main window going to the tray and back, run as the program runs it: Esc,
// the iconized event, the icon's restore and close, a ring from the line, and the
// close-down when the session ends. The notification area is a fake that logs
// into the same list as the window's own show and hide, so the order in which
// the icon leaves and the window comes back is checked, not only where they end.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <functional>

#include "ui/errorbox.h"
#include "ui/iconobandeja.h"
#include "settings/inifile.h"
#include "settings/inimanager.h"
#include "tests/support/menuguard.h"
#include "tests/support/qtprinters.h"
#include "modem/serialline.h"
#include "ui/terminal.h"
#include "ui/widgetplacement.h"
#include "ui/windowprocedure.h"

namespace {

using lineko::IconoBandeja;
using lineko::IniFile;
using lineko::Terminal;
using lineko::TrayArea;
using lineko::Windial;
using lineko::WindowEvent;

// A line that never opens, unless told to: then it hands out the chunks queued
// for it, one per read, as the modem's bursts.
class Line : public lineko::SerialLine {
public:
    bool opens = false;
    QList<QByteArray> chunks;

    qint32 NewPort(const QString&) override { return opens ? 0 : -1; }
    qint32 WritePort(qint32 handle, int, const QByteArray&, int count) override {
        return handle < 0 ? -1 : count;
    }
    qint32 ReadPort(qint32 handle, int capacity, QByteArray& buffer, int) override {
        if (handle < 0 || chunks.isEmpty()) return 0;
        const QByteArray chunk = chunks.takeFirst();
        buffer = chunk + QByteArray(capacity - chunk.size(), ' ');
        return chunk.size();
    }
    void ClosePort(qint32) override {}
};

class Tray : public TrayArea {
public:
    explicit Tray(QStringList& log) : log_(log) {}
    bool available = true;
    bool removeFails = false;
    int icons = 0;

    bool add(const QIcon&, const QString&) override {
        log_ << QStringLiteral("add");
        if (!available || icons > 0) return false;
        ++icons;
        return true;
    }
    bool remove() override {
        log_ << QStringLiteral("remove");
        if (icons == 0 || removeFails) return false;
        --icons;
        return true;
    }

private:
    QStringList& log_;
};

// Logs the window's show and hide into the tray's log.
class ShowHideLog : public QObject {
public:
    explicit ShowHideLog(QStringList& log) : log_(log) {}
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Show) log_ << QStringLiteral("show");
        if (e->type() == QEvent::Hide) log_ << QStringLiteral("hide");
        return false;
    }

private:
    QStringList& log_;
};

using lineko::testing::MenuGuard;

class TrayTerminalTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        previous_ = QDir::currentPath();
        ASSERT_TRUE(QDir::setCurrent(dir_.path()));
        QFile f(dir_.filePath(QStringLiteral("Lineko.INI")));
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
        QDir::setCurrent(previous_);
    }

    QString stored(const char* key) const {
        return IniFile(dir_.filePath(QStringLiteral("Lineko.INI")))
            .read(QStringLiteral("Terminal"), QString::fromLatin1(key), QStringLiteral("<absent>"));
    }

    // Runs the main window with `script` inside its loop; unless the script has
    // closed it, the window is closed afterwards, so a failure never hangs.
    quint8 run(const std::function<void(Windial&)>& script) {
        QTimer::singleShot(0, &terminal, [&] {
            Windial& w = *terminal.ventana();
            w.installEventFilter(&showHide);
            EXPECT_TRUE(QTest::qWaitForWindowActive(&w, 2000));
            script(w);
            terminal.post(WindowEvent::Close);
        });
        return terminal.run();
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

    // The icon leaves before the window shows again.
    void expectRemovedThenShown() const {
        const qsizetype removed = log.indexOf(QStringLiteral("remove"));
        const qsizetype shown = log.indexOf(QStringLiteral("show"));
        EXPECT_GE(removed, 0) << log.join(QLatin1Char(',')).toStdString();
        EXPECT_GT(shown, removed) << log.join(QLatin1Char(',')).toStdString();
    }

    // Where a restore must leave the window: normal, in front, active, with the focus.
    static void expectBackOnScreen(Windial& w) {
        EXPECT_TRUE(w.isVisible());
        EXPECT_FALSE(w.isMinimized());
        EXPECT_TRUE(w.isActiveWindow());
        ASSERT_NE(QApplication::focusWidget(), nullptr);
        EXPECT_EQ(QApplication::focusWidget()->window(), &w);
    }

    QTemporaryDir dir_;
    QString previous_;
    QStringList log;
    Line line;
    Tray tray{log};
    ShowHideLog showHide{log};
    QWidget elsewhere;
    Terminal terminal{line, tray};
    IconoBandeja& bandeja = terminal.bandeja();
};

TEST_F(TrayTerminalTest, EscHidesTheWindowBehindTheIconAndTheDoubleClickBringsItBack) {
    run([&](Windial& w) {
        toTray(w);
        EXPECT_EQ(bandeja.ENBANDEJA, 1);
        EXPECT_FALSE(w.isVisible());
        EXPECT_TRUE(w.isMinimized());
        EXPECT_EQ(tray.icons, 1);

        log.clear();
        bandeja.RestaurarVentana();  // what the double click does
        settle();
        expectRemovedThenShown();
        EXPECT_EQ(bandeja.ENBANDEJA, 0);
        expectBackOnScreen(w);

        // And to the tray again, for as many times as the user likes.
        toTray(w);
        EXPECT_EQ(bandeja.ENBANDEJA, 1);
        EXPECT_FALSE(w.isVisible());
        EXPECT_EQ(tray.icons, 1);
    });
}

TEST_F(TrayTerminalTest, RingFromTheLineWhileInTheTrayTakesTheIconAwayThenShowsTheWindow) {
    line.opens = true;
    run([&](Windial& w) {
        toTray(w);
        ASSERT_EQ(bandeja.ENBANDEJA, 1);
        log.clear();
        line.chunks << QByteArray("2\r");
        EXPECT_TRUE(QTest::qWaitFor([&] { return w.isVisible(); }, 2000));
        settle();
        expectRemovedThenShown();
        EXPECT_EQ(bandeja.ENBANDEJA, 0);
        EXPECT_EQ(tray.icons, 0);
        expectBackOnScreen(w);
    });
}

TEST_F(TrayTerminalTest, RingWhileOnScreenBringsTheWindowToTheFrontAndLeavesTheTrayAlone) {
    line.opens = true;
    QWidget other;
    run([&](Windial& w) {
        // Another window in front of ours.
        other.show();
        other.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&other, 2000));
        log.clear();
        line.chunks << QByteArray("2\r");
        EXPECT_TRUE(QTest::qWaitFor([&] { return w.isActiveWindow(); }, 2000));
        settle();
        expectBackOnScreen(w);
        EXPECT_FALSE(log.contains(QStringLiteral("add")));
        EXPECT_EQ(tray.icons, 0);
        EXPECT_EQ(bandeja.ENBANDEJA, 0);
    });
}

TEST_F(TrayTerminalTest, NoTrayLeavesTheWindowMinimisedAndALaterMinimiseTriesAgain) {
    tray.available = false;
    run([&](Windial& w) {
        toTray(w);
        EXPECT_EQ(bandeja.ENBANDEJA, 0);
        EXPECT_TRUE(w.isVisible());
        EXPECT_TRUE(w.isMinimized());

        terminal.post(WindowEvent::Restore);  // back from the task bar
        settle();
        expectBackOnScreen(w);

        tray.available = true;  // a tray host has come up since
        toTray(w);
        EXPECT_EQ(bandeja.ENBANDEJA, 1);
        EXPECT_FALSE(w.isVisible());
        EXPECT_EQ(log.count(QStringLiteral("add")), 2);
    });
}

TEST_F(TrayTerminalTest, DeleteThatFailsStillBringsTheWindowBackAndAddsNoSecondIcon) {
    run([&](Windial& w) {
        toTray(w);
        tray.removeFails = true;
        bandeja.RestaurarVentana();
        settle();
        EXPECT_EQ(bandeja.ENBANDEJA, 1);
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

TEST_F(TrayTerminalTest, CloseFromTheMenuRemovesTheIconAndEndsTheRunStoringTheMinimisedState) {
    bool ended = false;
    QTimer::singleShot(0, &terminal, [&] {
        Windial& w = *terminal.ventana();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&w, 2000));
        toTray(w);
        // The menu's "&Close", chosen as the user would.
        QTimer::singleShot(0, [] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            ASSERT_NE(menu, nullptr);
            QTest::keyClick(menu, Qt::Key_C);
        });
        MenuGuard guard;
        bandeja.MenuIcono();
        EXPECT_FALSE(guard.fired());
    });
    // Whatever went wrong above, the run must not wait for ever.
    QTimer::singleShot(5000, &terminal, [&] {
        if (!ended) terminal.post(WindowEvent::Close);
    });
    const quint8 result = terminal.run();
    ended = true;
    EXPECT_EQ(result, 2);
    EXPECT_EQ(tray.icons, 0);
    EXPECT_EQ(bandeja.ENBANDEJA, 0);
    Windial& w = *terminal.ventana();
    EXPECT_FALSE(w.isVisible());
    // Hidden and minimised: the placement says minimised, so no position is kept.
    EXPECT_TRUE(lineko::WidgetPlacement(&w).isMinimized());
    EXPECT_EQ(stored("Minimize"), QStringLiteral("Yes"));
    EXPECT_EQ(stored("Maximize"), QStringLiteral("No"));
    EXPECT_EQ(stored("XPos"), QStringLiteral("<absent>"));
    EXPECT_EQ(stored("YPos"), QStringLiteral("<absent>"));
}

TEST_F(TrayTerminalTest, SessionEndingWhileInTheTrayClosesDownThroughTheUsualSteps) {
    QTimer::singleShot(0, &terminal, [&] {
        Windial& w = *terminal.ventana();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&w, 2000));
        toTray(w);
        terminal.post(WindowEvent::CloseDown);
    });
    EXPECT_EQ(terminal.run(), 2);
    // The icon is not the closing step's business.
    EXPECT_EQ(bandeja.ENBANDEJA, 1);
    EXPECT_EQ(stored("Minimize"), QStringLiteral("Yes"));
    EXPECT_EQ(stored("XPos"), QStringLiteral("<absent>"));
}

TEST_F(TrayTerminalTest, SessionEndingWhileTheMenuIsOpenClosesTheMenuAndTheWindow) {
    bool menuWasOpen = false;
    QTimer::singleShot(0, &terminal, [&] {
        Windial& w = *terminal.ventana();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&w, 2000));
        toTray(w);
        QTimer::singleShot(0, [&] {
            menuWasOpen = QApplication::activePopupWidget() != nullptr;
            terminal.post(WindowEvent::CloseDown);
        });
        MenuGuard guard;
        bandeja.MenuIcono();
        EXPECT_FALSE(guard.fired());
    });
    EXPECT_EQ(terminal.run(), 2);
    EXPECT_TRUE(menuWasOpen);
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
    EXPECT_FALSE(terminal.ventana()->isVisible());
    EXPECT_EQ(stored("Minimize"), QStringLiteral("Yes"));
}

}  // namespace
