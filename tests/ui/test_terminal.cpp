// The main window driven as a user would, over a fake serial line: focus,
// Enter and Esc, the four buttons, the poll's effect on the window, and what
// the window stores when it closes.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "settings/glo.h"
#include "settings/inifile.h"
#include "settings/inimanager.h"
#include "settings/linesettings.h"
#include "tests/support/eventually.h"
#include "tests/support/fakes.h"
#include "tests/support/qtprinters.h"
#include "tests/support/tempfolder.h"
#include "tests/support/terminalrun.h"
#include "ui/errorbox.h"
#include "ui/terminal.h"

namespace {

using lineko::IniFile;
using lineko::Terminal;
using lineko::Windial;
using lineko::testing::FakeSerialLine;
using lineko::testing::FakeTrayArea;

// Each test gets its own settings file, fake serial line and fake tray, and the error boxes are
// caught as text instead of being shown. Most tests build a Terminal on the fixture's port and
// tray and hand a script to run(). The script works on the open window, and checks placed after
// run() see what the whole session left behind in port and boxes. Changes to port or tray that
// should affect the opening have to be made before that.
class TerminalTest : public lineko::testing::InTempFolder {
protected:
    // The settings file is written before the manager is set up on it, so the port and dial mode
    // are there from the start. The handler captures this fixture, which is why TearDown has to
    // take it out again.
    void SetUp() override {
        InTempFolder::SetUp();
        writeSettings(
            "[IDConfig]\nPort=Com1\nSpeed=9600\nParity=N\nBitData=8\nBitStop=1\n"
            "TypeLine=2\nNoComm=\n");
        lineko::iniManager().setup(QStringLiteral("Lineko.INI"));
        lineko::setErrorBoxHandler([this](const QString& text) {
            boxes << text;
            windowShownAtBox << (terminal_ && terminal_->window()->isVisible());
        });
    }
    // This undoes SetUp in reverse order. The error box handler goes first because it points into
    // this fixture and must not be called once the fixture is gone.
    void TearDown() override {
        lineko::setErrorBoxHandler({});
        lineko::iniManager().shutdown();
        InTempFolder::TearDown();
    }

    // The file is truncated, so no key of an earlier text survives. It is flushed and closed when
    // f goes out of scope. A failed ASSERT here leaves this helper but does not stop the caller.
    void writeSettings(const QByteArray& text) {
        QFile f(dir_.filePath(QStringLiteral("Lineko.INI")));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text);
    }
    // A key that is missing comes back as "<absent>", which tells it apart from a key stored with
    // an empty value. The value is read through a new IniFile on the path, not through the
    // manager.
    QString stored(const char* section, const char* key) const {
        return IniFile(dir_.filePath(QStringLiteral("Lineko.INI")))
            .read(QString::fromLatin1(section), QString::fromLatin1(key),
                  QStringLiteral("<absent>"));
    }

    // terminal_ is set before the terminal runs, so a box raised during opening can already be
    // matched with the window's visibility. It is cleared afterwards because the Terminal is a
    // local of the test and dies before the fixture does.
    void run(Terminal& terminal, const std::function<void(Windial&)>& script) {
        terminal_ = &terminal;
        lineko::testing::runTerminal(terminal, script);
        terminal_ = nullptr;
    }

    // The first pass delivers what is already queued, the 10 ms wait lets short timers fire, and
    // the last pass handles what those have posted. Focus changes and window states are checked
    // after this, not right after the key.
    static void settle() {
        QCoreApplication::processEvents();
        QTest::qWait(10);
        QCoreApplication::processEvents();
    }

    QStringList boxes;
    // This runs parallel to boxes: entry i tells whether the window was visible when box i came
    // up. Without run() terminal_ is null and the entry is false whatever the window does.
    QList<bool> windowShownAtBox;
    Terminal* terminal_ = nullptr;
    FakeSerialLine port;
    FakeTrayArea tray;
};

// The settings have no user command for the modem here, so the three set-up commands are all that
// is written. Port and writes are checked after run(), which also shows that nothing more was sent
// while the window was up.
TEST_F(TerminalTest, OpensTheLineThenTheWindowWithTheFocusInTheNumberEntry) {
    Terminal terminal(port, tray);
    run(terminal, [&](Windial& w) {
        EXPECT_EQ(w.windowTitle(), QStringLiteral("Lineko     Ver 1.0"));
        // Equal minimum and maximum sizes are what makes the window fixed in size.
        EXPECT_EQ(w.minimumSize(), w.maximumSize());
        EXPECT_EQ(QApplication::focusWidget(), w.numberEntry());
        EXPECT_FALSE(w.log()->isVisible());
        // The status line repeats text that comes from the caller, so it must not interpret
        // markup. ThePollShowsWhatTheLineDoes sends a number with tags in it.
        EXPECT_EQ(w.statusLine()->textFormat(), Qt::PlainText);
        // Control numbers start at 1. RESPUESTA is the one number whose control exists and is
        // enabled but stays hidden.
        for (int n = 1; n <= Windial::kControlCount; ++n) {
            ASSERT_NE(w.control(n), nullptr) << n;
            EXPECT_TRUE(w.control(n)->isEnabled()) << n;
            EXPECT_EQ(w.control(n)->isVisible(), n != Windial::RESPUESTA) << n;
        }
    });
    // The string is put together from the [IDConfig] keys: Com1, 9600, N, 8 and 1 give
    // "Com1:9600,n,8,1", with the parity in lower case.
    EXPECT_EQ(port.opened, QStringList{"Com1:9600,n,8,1"});
    EXPECT_EQ(port.written, (QList<QByteArray>{"ATV0\r", "AT #CID=2 S0=255\r", "AT+VCID=1\r"}));
    EXPECT_TRUE(boxes.isEmpty());
}

// The wait for the answer to the user's own command runs in the event loop: the
// window opens at once, and a modem that never answers gets the line's own
// commands again when its second is up.
TEST_F(TerminalTest, TheWindowOpensWhileTheSetUpWaitsForTheModemsAnswer) {
    // These are the three set-up commands followed by the user's own, in that order. The fake line
    // is given no answer to ATZ, so the wait can end by time alone.
    const QList<QByteArray> first{"ATV0\r", "AT #CID=2 S0=255\r", "AT+VCID=1\r", "ATZ\r"};
    Terminal terminal(port, tray);
    terminal.setModemInit(QStringLiteral("ATZ"));
    run(terminal, [&](Windial& w) {
        EXPECT_TRUE(w.isVisible());
        EXPECT_EQ(port.written, first);
        EXPECT_TRUE(terminal.data().setUp.underWay());
        // Four commands of the first round and four of the second make eight. The 3000 ms limit
        // leaves room for the one second the set-up waits.
        EXPECT_EVENTUALLY_EQ(port.written.size(), 8, 3000);
        EXPECT_EQ(port.written.mid(0, 4), first);
        EXPECT_EQ(port.written.mid(4),
                  (QList<QByteArray>{"ATV0\r", "AT #CID=2 S0=255\r", "AT+VCID=1\r", "ATS0=255\r"}));
        EXPECT_EVENTUALLY_TRUE(!terminal.data().setUp.underWay(), 3000);
        // The count is checked again once the set-up has ended, so a third round would show up
        // here.
        EXPECT_EQ(port.written.size(), 8);
    });
    EXPECT_TRUE(boxes.isEmpty());
}

// The modem going away and coming back, as the serial layer tells it.
TEST_F(TerminalTest, TheStatusLineFollowsTheModemAwayAndBack) {
    // The user's command is set before the terminal runs, so it belongs to the first set-up and
    // has to be repeated when the modem returns.
    Terminal terminal(port, tray);
    terminal.setModemInit(QStringLiteral("AT+GCI=B4"));
    run(terminal, [&](Windial& w) {
        EXPECT_EQ(port.written.last(), QByteArray("AT+GCI=B4\r"));
        // Clearing the list leaves just what the return of the modem causes to be written.
        port.written.clear();
        emit port.portGone();
        EXPECT_EQ(w.statusLine()->text(), QStringLiteral("Módem Desconectado..."));
        // The modem comes back under number 5 although the settings say Com1. The terminal has to
        // take over the new number and send the whole set-up again, the user's command included.
        emit port.portBack(5);
        EXPECT_EQ(terminal.data().PUERTO, 5);
        EXPECT_EQ(port.written, (QList<QByteArray>{"ATV0\r", "AT #CID=2 S0=255\r", "AT+VCID=1\r",
                                                   "AT+GCI=B4\r"}));
        EXPECT_EQ(w.statusLine()->text(), QStringLiteral("Esperando Acción..."));
    });
    EXPECT_TRUE(boxes.isEmpty());
}

TEST_F(TerminalTest, ButtonsCarryTheirHelpTextsForMouseAndScreenReader) {
    Terminal terminal(port, tray);
    run(terminal, [&](Windial& w) {
        // One text serves as tool tip, status tip and accessible name, so each pair is checked
        // against all three properties.
        const std::pair<QWidget*, QString> cases[] = {
            {w.dialButton(), QStringLiteral("Marcar número telefónico.")},
            {w.hangUpButton(), QStringLiteral("Colgar la llamada o el servicio.")},
            {w.configButton(), QStringLiteral("Confirguración del Puerto de Comunicación")},
            {w.exitButton(), QStringLiteral("Salir de la Aplicación.")},
        };
        for (const auto& [button, help] : cases) {
            EXPECT_EQ(button->toolTip(), help);
            EXPECT_EQ(button->statusTip(), help);
            EXPECT_EQ(button->accessibleName(), help);
        }
    });
}

// The first Enter moves the focus and leaves the number alone, and the second one, on the focused
// button, dials. settle() is needed after each key before the result can be checked.
TEST_F(TerminalTest, EnterMovesOnLikeTabAndPressesAFocusedButton) {
    Terminal terminal(port, tray);
    run(terminal, [&](Windial& w) {
        QTest::keyClicks(w.numberEntry(), QStringLiteral("5550123"));
        QTest::keyClick(w.numberEntry(), Qt::Key_Return);
        settle();
        EXPECT_EQ(QApplication::focusWidget(), w.dialButton());
        EXPECT_EQ(w.numberEntry()->text(), QStringLiteral("5550123"));

        port.written.clear();
        QTest::keyClick(w.dialButton(), Qt::Key_Enter);  // the keypad's Enter is the same key
        settle();
        // The number is padded with blanks to the 12 characters the entry holds: 7 digits and 5
        // blanks. TypeLine=2 gives tone dialling, ATDT, with a semicolon before the carriage
        // return.
        EXPECT_EQ(port.written, QList<QByteArray>{"ATDT5550123     ;\r"});
        EXPECT_FALSE(w.dialButton()->isEnabled());
        EXPECT_EQ(w.statusLine()->text(), QStringLiteral("Marcando Número Telefonico: 5550123"));
    });
}

TEST_F(TerminalTest, KeystrokesWaitingBehindEnterAreDropped) {
    Terminal terminal(port, tray);
    run(terminal, [&](Windial& w) {
        QTest::keyClicks(w.numberEntry(), QStringLiteral("555"));
        // Enter and two more keys queued before any of them is handled.
        QLineEdit* entry = w.numberEntry();
        // QTest::keyClick would deliver each key before the next is made, so the events are posted
        // instead and really wait behind Enter. The event queue takes ownership of them.
        QCoreApplication::postEvent(entry, new QKeyEvent(QEvent::KeyPress, Qt::Key_Return, {}));
        QCoreApplication::postEvent(entry, new QKeyEvent(QEvent::KeyPress, Qt::Key_9, {}, "9"));
        QCoreApplication::postEvent(entry, new QKeyEvent(QEvent::KeyPress, Qt::Key_8, {}, "8"));
        settle();
        EXPECT_EQ(entry->text(), QStringLiteral("555"));
        EXPECT_EQ(QApplication::focusWidget(), w.dialButton());
        // Typing goes on normally afterwards.
        entry->setFocus();
        QTest::keyClicks(entry, QStringLiteral("4"));
        EXPECT_EQ(entry->text(), QStringLiteral("5554"));
    });
}

// The result is kept in stillOpen and checked after run(), so the test also fails if the script
// never gets that far.
TEST_F(TerminalTest, EscMinimisesAndNeverClosesTheWindow) {
    tray.available = false;  // no tray host: the window stays on the task bar
    Terminal terminal(port, tray);
    bool stillOpen = false;
    run(terminal, [&](Windial& w) {
        QTest::keyClick(w.numberEntry(), Qt::Key_Escape);
        settle();
        EXPECT_TRUE(w.isMinimized());
        // The second Esc goes to the window itself while it is already minimised. It must neither
        // close nor hide it.
        QTest::keyClick(&w, Qt::Key_Escape);
        settle();
        stillOpen = w.isMinimized() && !w.isHidden();
        EXPECT_EQ(port.closeCalls(), 0);
        // The restore event brings it back normal.
        terminal.requestRestore();
        settle();
        EXPECT_FALSE(w.isMinimized());
        EXPECT_TRUE(w.isVisible());
    });
    EXPECT_TRUE(stillOpen);
}

// This test opens the terminal itself instead of using run(), because the closing is what it
// watches.
TEST_F(TerminalTest, ExitClosesThePortThenTheWindowAndStoresThePlacement) {
    Terminal terminal(port, tray);
    QSignalSpy closed(&terminal, &Terminal::closed);
    terminal.open();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(terminal.window(), 2000));
    QTest::mouseClick(terminal.window()->exitButton(), Qt::LeftButton);
    // QSignalSpy::wait counts signals that arrive after it starts, so the window has to finish
    // closing in the event loop and not inside the click.
    EXPECT_TRUE(closed.wait(2000));
    EXPECT_TRUE(terminal.isClosed());
    // The braces make a vector with one element, so exactly one close is expected, and it carries
    // 0.
    EXPECT_EQ(port.closed, std::vector<qint32>{0});
    EXPECT_FALSE(terminal.window()->isVisible());
    EXPECT_EQ(stored("Terminal", "Maximize"), QStringLiteral("No"));
    EXPECT_EQ(stored("Terminal", "Minimize"), QStringLiteral("No"));
    // Where the window lands is up to the platform, so the test asks whether the position was
    // stored and not what it is.
    EXPECT_NE(stored("Terminal", "XPos"), QStringLiteral("<absent>"));
    EXPECT_NE(stored("Terminal", "YPos"), QStringLiteral("<absent>"));
    // A window of fixed size never stores its size.
    EXPECT_EQ(stored("Terminal", "Width"), QStringLiteral("<absent>"));
}

TEST_F(TerminalTest, TheCloseBoxClosesLikeAnyCloseWithoutClosingThePort) {
    Terminal terminal(port, tray);
    terminal.open();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(terminal.window(), 2000));
    terminal.window()->close();
    // Unlike a signal spy, this wait also succeeds if the terminal has already closed by the time
    // it starts.
    EXPECT_TRUE(QTest::qWaitFor([&] { return terminal.isClosed(); }, 2000));
    EXPECT_EQ(port.closeCalls(), 0);
    EXPECT_EQ(stored("Terminal", "Maximize"), QStringLiteral("No"));
}

TEST_F(TerminalTest, APortThatDoesNotOpenShowsOneBoxBeforeTheWindowAndWritesNothing) {
    // The result is set before the terminal runs, since the port is opened ahead of the window.
    port.openResult = -1;
    Terminal terminal(port, tray);
    run(terminal, [&](Windial& w) {
        // One box at this point means that the failed opening was reported once and that the
        // set-up commands raised no write errors of their own. The two clicks below then add one
        // box each, three in all.
        EXPECT_EQ(boxes, QStringList{"NO se pudo Abrir el Puerto."});
        // The window runs all the same; the buttons then report the write failure.
        QTest::keyClicks(w.numberEntry(), QStringLiteral("5550123"));
        QTest::mouseClick(w.dialButton(), Qt::LeftButton);
        QTest::mouseClick(w.hangUpButton(), Qt::LeftButton);
    });
    EXPECT_EQ(boxes,
              (QStringList{"NO se pudo Abrir el Puerto.", "NO se pudo Escribir en el Puerto.",
                           "NO se pudo Escribir en el Puerto."}));
    EXPECT_EQ(windowShownAtBox.value(0), false);
    EXPECT_TRUE(port.written.isEmpty());
}

// The script is empty, so the boxes come from the opening alone, before the window is visible.
TEST_F(TerminalTest, APortThatRefusesWritesShowsABoxForEachCommand) {
    port.writesFail = true;
    Terminal terminal(port, tray);
    run(terminal, [&](Windial&) {});
    EXPECT_EQ(boxes, (QStringList{"NO se pudo Escribir en el Puerto.",
                                  "NO se pudo Escribir en el Puerto."}));
    EXPECT_EQ(windowShownAtBox, (QList<bool>{false, false}));
}

TEST_F(TerminalTest, ThePollShowsWhatTheLineDoes) {
    Terminal terminal(port, tray);
    run(terminal, [&](Windial& w) {
        // With ATV0 the modem answers in digits, and 2 is a ring. The number is not known yet, so
        // the first text says so, and the report that follows replaces it.
        port.push("2\r");
        EXPECT_EVENTUALLY_EQ(w.statusLine()->text(),
                             QStringLiteral("Llamada Entrante... Número NO Enviado!"), 2000);
        port.push("\r\nNMBR = <b>555</b>\r\n");
        EXPECT_EVENTUALLY_EQ(w.statusLine()->text(),
                             QStringLiteral("Llamada Entrante del Número: <b>555</b>"), 2000);
        EXPECT_TRUE(w.hangUpButton()->isEnabled());
        EXPECT_TRUE(w.log()->toPlainText().contains(QStringLiteral("NMBR")));
        EXPECT_FALSE(w.log()->isVisible());
    });
}

// The main window shows nothing of the line while the configuration window is
// open, but the line is read all the same, so that the calls that come meanwhile
// are framed with their own times.
TEST_F(TerminalTest, WhileTheConfigurationWindowIsOpenTheLineIsReadButShownOnlyAfter) {
    // The start value of -1 makes the check for 0 below fail if the configuration callback is
    // never run.
    int waitingDuringConfig = -1;
    QString shownDuringConfig;
    // The callback needs the terminal it is passed to, which does not exist yet when the lambda is
    // written. The pointer is filled in right after construction.
    Terminal* self = nullptr;
    Terminal terminal(port, tray, [&](QWidget*) {
        port.push("7\r");
        // qWait keeps the event loop going, so the poll can run while the callback stands in for
        // the open configuration window. The line must be drained by then and the status line
        // still empty.
        QTest::qWait(300);
        waitingDuringConfig = port.chunks.size();
        shownDuringConfig = self->window()->statusLine()->text();
        lineko::GLO.TIPOMARCADO = 1;  // an edit that is not saved
    });
    self = &terminal;
    run(terminal, [&](Windial& w) {
        QTest::mouseClick(w.configButton(), Qt::LeftButton);
        EXPECT_EVENTUALLY_EQ(w.statusLine()->text(), QStringLiteral("Linea Ocupada."), 2000);
        // The edited dial mode applies to the next dial at once.
        port.written.clear();
        QTest::keyClicks(w.numberEntry(), QStringLiteral("5550123"));
        QTest::mouseClick(w.dialButton(), Qt::LeftButton);
        // The file still says TypeLine=2, but the dial goes out as pulse, ATDP, without the
        // semicolon. The value set in the callback is the one that counts.
        EXPECT_EQ(port.written, QList<QByteArray>{"ATDP5550123     \r"});
    });
    EXPECT_EQ(waitingDuringConfig, 0);
    EXPECT_EQ(shownDuringConfig, QString());
}

}  // namespace
