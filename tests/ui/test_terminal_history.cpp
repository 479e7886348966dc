// The main window with the call history attached, over a fake serial line: the
// history button, calling back from the history window, the recent numbers
// offered in the number entry, and rings and reports reaching the store.

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QCompleter>
#include <QFile>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>

#include "history/calllog.h"
#include "history/historymodel.h"
#include "history/historystore.h"
#include "modem/setupcommands.h"
#include "settings/inifile.h"
#include "settings/inimanager.h"
#include "tests/history/historyfixtures.h"
#include "tests/support/eventually.h"
#include "tests/support/fakes.h"
#include "tests/support/faketime.h"
#include "tests/support/qtprinters.h"
#include "tests/support/tempfolder.h"
#include "tests/support/terminalrun.h"
#include "ui/errorbox.h"
#include "ui/historydialog.h"
#include "ui/terminal.h"
#include "ui/terminalhistory.h"

namespace {

using namespace lineko;
using namespace lineko::history;
using lineko::testing::FakeSerialLine;
using lineko::testing::FakeTrayArea;

// The clock tests start here, and it agrees to the minute with the "DATE = 0309" and "TIME = 2038"
// of the report sent further down. Such a report has no seconds, so the 5 seconds can come from
// the clock alone.
const QDateTime kBase(QDate(2024, 3, 9), QTime(20, 38, 5));

// Handling one event may post another or start a short timer, so the queue is emptied three times
// with 5 ms between.
void settle() {
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::processEvents();
        QTest::qWait(5);
    }
}

// To the settings file and the fake line this adds an open history store in the temporary folder.
// A test joins it to a Terminal through a TerminalHistory, and adds a CallLog on a fake clock when
// rings and reports are to be stored. The store belongs to the fixture, so one set of calls can
// serve several terminals in turn, and it outlives them all.
class TerminalHistoryTest : public lineko::testing::InTempFolder {
protected:
    // The settings come before the store, with tone dialling and no prefix as the default. A test
    // that needs others calls writeSettings again before it builds its Terminal.
    void SetUp() override {
        InTempFolder::SetUp();
        writeSettings("2", "");
        lineko::setErrorBoxHandler([this](const QString& text) { boxes << text; });
        ASSERT_TRUE(store.open(dir_.path()));
    }
    // The handler captures this fixture and has to be gone before the fixture is.
    void TearDown() override {
        lineko::setErrorBoxHandler({});
        lineko::iniManager().shutdown();
        InTempFolder::TearDown();
    }

    // The manager is shut down before the file is replaced and set up again after, so the next
    // Terminal works with the new values. SetUp calls this too, so the shutdown has to bear being
    // called with nothing set up.
    void writeSettings(const char* dialType, const char* prefix) {
        lineko::iniManager().shutdown();
        QFile f(path());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(QByteArray("[IDConfig]\nPort=Com1\nSpeed=9600\nParity=N\nBitData=8\nBitStop=1\n") +
                "TypeLine=" + dialType + "\nNoComm=" + prefix + "\n");
        // The file has to be closed by hand here. f is still in scope when the manager is set up,
        // and the text could otherwise still sit in its buffer.
        f.close();
        lineko::iniManager().setup(QStringLiteral("Lineko.INI"));
    }

    // A missing key gives "<absent>", so it cannot be taken for an empty value.
    QString stored(const char* section, const char* key) const {
        return IniFile(path()).read(QString::fromLatin1(section), QString::fromLatin1(key),
                                    QStringLiteral("<absent>"));
    }

    QStringList boxes;
    FakeSerialLine port;
    FakeTrayArea tray;
    HistoryStore store;
};

// What the modem received for the dial, its two set-up commands left out.
// What was written after the set-up commands.
QList<QByteArray> dialBytes(const FakeSerialLine& port) {
    // The commands are skipped by count, not by content. The result is right just as long as
    // written has not been cleared since the terminal opened and no user command was added to the
    // set-up. With nothing dialled the list is empty.
    return port.written.mid(setUpCommands().size());
}

TEST_F(TerminalHistoryTest, TheHistoryButtonIsControl15AndTabReachesItLast) {
    Terminal terminal(port, tray);
    // The history refers to the terminal, so it is declared after it and destroyed before it. No
    // call log is passed, which is enough for tests that store nothing from the line.
    lineko::TerminalHistory history(terminal, {&store, nullptr, nullptr});
    lineko::testing::runTerminal(terminal, [&](Windial& w) {
        QToolButton* button = w.historyButton();
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(w.control(Windial::HISTORY), button);
        EXPECT_EQ(button->accessibleName(), QStringLiteral("Historial de Llamadas."));
        EXPECT_EQ(button->toolTip(), QStringLiteral("Historial de Llamadas."));
        EXPECT_FALSE(button->icon().isNull());
        // It lies inside the group frame, beside the exit button.
        EXPECT_TRUE(w.control(Windial::GROUP1)->geometry().contains(button->geometry()));
        EXPECT_GT(button->x(), w.exitButton()->geometry().right());

        QList<QWidget*> order;
        // The focus starts in the number entry, and each Tab goes to whichever widget has it at
        // that moment. Five presses therefore walk the whole row, with the history button at the
        // end.
        for (int i = 0; i < 5; ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            order << QApplication::focusWidget();
        }
        EXPECT_EQ(order, (QList<QWidget*>{w.dialButton(), w.hangUpButton(), w.configButton(),
                                          w.exitButton(), button}));
    });
}

TEST_F(TerminalHistoryTest, TheButtonOpensOneModelessHistoryWindowAndItKeepsItsPlacement) {
    // The call is stored before the window exists, so the one row shows that the dialog loads what
    // is already there.
    store.addCall(kBase, CallerData::ofNumber("5550123", "ANA"), 2);
    Terminal terminal(port, tray);
    lineko::TerminalHistory history(terminal, {&store, nullptr, nullptr});
    lineko::testing::runTerminal(terminal, [&](Windial& w) {
        w.historyButton()->click();
        HistoryDialog* dialog = history.dialog();
        ASSERT_NE(dialog, nullptr);
        EXPECT_TRUE(dialog->isVisible());
        EXPECT_FALSE(dialog->isModal());
        EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Historial de Llamadas"));
        EXPECT_EQ(dialog->table()->model()->rowCount(), 1);
        // The main window goes on: the line is read while the history is open.
        port.push("7\r");
        EXPECT_EVENTUALLY_EQ(w.statusLine()->text(), QStringLiteral("Linea Ocupada."), 2000);

        dialog->move(120, 140);
        // The window is moved before the second press, so opening it again in another place or as
        // a new object would be noticed.
        w.historyButton()->click();
        EXPECT_EQ(history.dialog(), dialog) << "a second press raises the same window";
        // The geometry has to be taken after the move and before the close. It leaves out the
        // window frame, and those are the coordinates the settings are compared with.
        const QRect placed = dialog->geometry();
        dialog->close();
        settle();
        EXPECT_EQ(stored("Historial", "XPos"), QString::number(placed.x()));
        EXPECT_EQ(stored("Historial", "YPos"), QString::number(placed.y()));
    });
}

// "Devolver Llamada" sends what typing the number and pressing dial sends,
// whatever the dial mode and the prefix.
TEST_F(TerminalHistoryTest, CallingBackDialsExactlyAsTheDialButton) {
    // The number is padded to 12 characters in each case, and a prefix goes in front with a comma,
    // outside the padding: "9" gives "9,5550123" and five blanks. Dial type 1 is pulse without a
    // semicolon, and type 2 is tone with one.
    struct Case {
        const char* dialType;
        const char* prefix;
        QByteArray expected;
    } cases[] = {
        {"2", "", "ATDT5550123     ;\r"},
        {"1", "9", "ATDP9,5550123     \r"},
        {"2", "0", "ATDT0,5550123     ;\r"},
    };
    store.addCall(kBase, CallerData::ofNumber("5550123", "ANA"), 2);
    for (const Case& c : cases) {
        // The settings are rewritten before either terminal of the case is built, so both dial
        // under the same mode and prefix.
        writeSettings(c.dialType, c.prefix);
        QList<QByteArray> typed, calledBack;
        {
            // Each way of dialling gets a line and a terminal of its own, in its own block, so the
            // first terminal is gone before the second opens and neither sees the other's bytes.
            FakeSerialLine line;
            Terminal terminal(line, tray);
            lineko::testing::runTerminal(terminal, [&](Windial& w) {
                QTest::keyClicks(w.numberEntry(), QStringLiteral("5550123"));
                w.dialButton()->click();
                typed = dialBytes(line);
            });
        }
        {
            FakeSerialLine line;
            Terminal terminal(line, tray);
            lineko::TerminalHistory history(terminal, {&store, nullptr, nullptr});
            lineko::testing::runTerminal(terminal, [&](Windial& w) {
                w.historyButton()->click();
                HistoryDialog* dialog = history.dialog();
                ASSERT_NE(dialog, nullptr);
                // Calling back needs a selected row, and the single stored call is row 0.
                dialog->table()->selectRow(0);
                ASSERT_TRUE(dialog->callBackButton()->isEnabled());
                dialog->callBackButton()->click();
                calledBack = dialBytes(line);
                EXPECT_EQ(w.numberEntry()->text(), QStringLiteral("5550123"));
                EXPECT_EQ(w.statusLine()->text(),
                          QStringLiteral("Marcando Número Telefonico: 5550123"));
                // Dialling disables the dial button, and calling back with it.
                EXPECT_FALSE(w.dialButton()->isEnabled());
                EXPECT_FALSE(dialog->callBackButton()->isEnabled());
                // A click on a disabled button does nothing in Qt, so the line must still show the
                // one dial from before.
                dialog->callBackButton()->click();
                EXPECT_EQ(dialBytes(line).size(), 1) << "no second dial while dialling";
                // The modem's "no carrier" gives the dial button back, and calling back.
                line.push("3\r");
                EXPECT_EVENTUALLY_TRUE(w.dialButton()->isEnabled(), 2000);
                EXPECT_TRUE(dialog->callBackButton()->isEnabled());
            });
        }
        // The typed dial is checked against the expected bytes first. The second check then
        // compares the two ways with each other, so a failure tells which of them went wrong.
        EXPECT_EQ(typed, QList<QByteArray>{c.expected}) << c.dialType << c.prefix;
        EXPECT_EQ(calledBack, typed) << c.dialType << c.prefix;
    }
}

TEST_F(TerminalHistoryTest, ANumberThatDoesNotFitTheEntryIsNotCalledBack) {
    Terminal terminal(port, tray);
    lineko::TerminalHistory history(terminal, {&store, nullptr, nullptr});
    lineko::testing::runTerminal(terminal, [&](Windial& w) {
        // Thirteen digits are one more than the entry holds. The number is refused as a whole, not
        // cut to twelve, since a shortened number would reach somebody else. An empty one is
        // refused too, and the entry stays empty in both cases.
        terminal.callBack(QStringLiteral("1234567890123"));
        terminal.callBack(QString());
        EXPECT_EQ(dialBytes(port), QList<QByteArray>{});
        EXPECT_EQ(w.numberEntry()->text(), QString());
    });
}

// A caller's report cannot reach the modem's dial command: "NMBR = 5;S0=1"
// would have a modem dial 5 and then switch auto-answer on. Such a number is
// kept and shown as it came but not called back, from the history window or
// as the notification's "Devolver Llamada" hands it over; a number written
// with separators is called back as its digits.
TEST_F(TerminalHistoryTest, OnlyTheDialDigitsOfACallersNumberAreCalledBack) {
    lineko::testing::FakeTime time(kBase);
    // The log takes its time from the fake clock, so the test decides when one call ends and the
    // next begins.
    CallLog log(&store, time);
    Terminal terminal(port, tray);
    lineko::TerminalHistory history(terminal, {&store, &log, nullptr});
    lineko::testing::runTerminal(terminal, [&](Windial& w) {
        port.push("2\r");
        settle();
        port.push("\r\nNMBR = 555-012-3456\r\n");
        // allCalls() gives the newest call first. The empty list has to be caught because first()
        // needs an element.
        const auto newestNumber = [&] {
            const QList<StoredCall> calls = store.allCalls();
            return calls.isEmpty() ? QString() : calls.first().caller.number.text;
        };
        ASSERT_EVENTUALLY_TRUE(newestNumber() == QStringLiteral("555-012-3456"), 2000);
        // Twenty seconds are enough for the next ring to count as a new call. Without the step it
        // could be taken for another ring of the first one.
        time.advance(20000);
        port.push("2\r");
        settle();
        port.push("\r\nNMBR = 5;S0=1\r\n");
        ASSERT_EVENTUALLY_TRUE(newestNumber() == QStringLiteral("5;S0=1"), 2000);
        ASSERT_EQ(store.count(), 2);
        // The set-up commands are cleared away here, so the checks below read port.written
        // directly. dialBytes() would now skip the dial itself.
        port.written.clear();

        // This goes straight to the terminal, without the history window and its disabled button,
        // so the refusal has to come from callBack itself.
        terminal.callBack(QStringLiteral("5;S0=1"));
        EXPECT_EQ(port.written, QList<QByteArray>{});
        EXPECT_EQ(w.numberEntry()->text(), QString());

        w.historyButton()->click();
        HistoryDialog* dialog = history.dialog();
        ASSERT_NE(dialog, nullptr);
        // Row 0 is the newest call, the one with "5;S0=1", and row 1 is the one with separators.
        dialog->table()->selectRow(0);
        EXPECT_EQ(dialog->table()->model()->index(0, HistoryModel::Number).data().toString(),
                  QStringLiteral("5;S0=1"));
        EXPECT_FALSE(dialog->callBackButton()->isEnabled());
        dialog->callBackButton()->click();
        EXPECT_EQ(port.written, QList<QByteArray>{});

        dialog->table()->selectRow(1);
        ASSERT_TRUE(dialog->callBackButton()->isEnabled());
        dialog->callBackButton()->click();
        // "555-012-3456" loses its two hyphens, and the 10 digits left are padded with two blanks
        // to 12.
        EXPECT_EQ(port.written, QList<QByteArray>{"ATDT5550123456  ;\r"});
        EXPECT_EQ(w.numberEntry()->text(), QStringLiteral("5550123456"));
    });
}

// The store is filled with four calls one minute apart: two numbers that start with 555, one
// private call without a number, and as the newest one a number that has 555 in the middle. The
// lists offered can thus show order, matching and the skipping of calls without a number.
class RecentNumbersTest : public TerminalHistoryTest {
protected:
    // The base has to run first, because it opens the store the calls go into.
    void SetUp() override {
        TerminalHistoryTest::SetUp();
        store.addCall(kBase, CallerData::ofNumber("5550123"), 1);
        store.addCall(kBase.addSecs(60), CallerData::withoutNumber(CallerAbsence::Private), 1);
        store.addCall(kBase.addSecs(120), CallerData::ofNumber("5550199", "ANA"), 1);
        store.addCall(kBase.addSecs(180), CallerData::ofNumber("8475550001"), 1);
    }

    static QAbstractItemView* list(TerminalHistory& history) {
        return history.completer()->popup();
    }
    // The completion model holds just the rows that match what is typed, in the order of the list.
    // The completer's own model would give the unfiltered numbers.
    static QStringList offered(TerminalHistory& history) {
        QStringList numbers;
        QAbstractItemModel* model = history.completer()->completionModel();
        for (int row = 0; row < model->rowCount(); ++row)
            numbers << model->index(row, 0).data().toString();
        return numbers;
    }
};

TEST_F(RecentNumbersTest, TypingOffersRecentNumbersNewestFirstInTheSameEntry) {
    Terminal terminal(port, tray);
    lineko::TerminalHistory history(terminal, {&store, nullptr, nullptr});
    lineko::testing::runTerminal(terminal, [&](Windial& w) {
        ASSERT_NE(history.completer(), nullptr);
        EXPECT_EQ(w.numberEntry()->maxLength(), 12);
        QTest::keyClicks(w.numberEntry(), QStringLiteral("555"));
        ASSERT_EVENTUALLY_TRUE(list(history)->isVisible(), 2000);
        // 5550199 is the later of the two calls and comes first. 8475550001 is newer still but
        // does not start with 555, so matching is by the beginning of the number.
        EXPECT_EQ(offered(history), (QStringList{"5550199", "5550123"}));
        // The entry keeps what was typed. A number is filled in when it is picked, not while the
        // list is merely open.
        EXPECT_EQ(w.numberEntry()->text(), QStringLiteral("555"));
    });
}

// While the list is shown, Esc closes it and Enter picks, whether the key comes
// through the window system (to the list) or straight to the entry; otherwise
// Esc sends the window away and Enter moves on.
TEST_F(RecentNumbersTest, EscAndEnterBelongToTheListWhileItIsShown) {
    // Both ways of delivering a key are tried because they take different paths: one sent to the
    // window handle passes through Qt's window handling, where an open popup gets it, while one
    // sent to the entry bypasses that.
    for (const bool straightToEntry : {false, true}) {
        Terminal terminal(port, tray);
        lineko::TerminalHistory history(terminal, {&store, nullptr, nullptr});
        lineko::testing::runTerminal(terminal, [&](Windial& w) {
            const auto press = [&](Qt::Key key) {
                if (straightToEntry)
                    QTest::keyClick(w.numberEntry(), key);
                else
                    QTest::keyClick(w.windowHandle(), key);
                settle();
            };
            QTest::keyClicks(w.numberEntry(), QStringLiteral("555"));
            ASSERT_EVENTUALLY_TRUE(list(history)->isVisible(), 2000);
            press(Qt::Key_Escape);
            EXPECT_FALSE(list(history)->isVisible()) << straightToEntry;
            EXPECT_FALSE(w.isMinimized()) << straightToEntry;
            EXPECT_EQ(w.numberEntry()->text(), QStringLiteral("555")) << straightToEntry;

            // Esc has closed the list, and another digit brings it back. "5550" still matches both
            // numbers, so row 0 remains 5550199.
            QTest::keyClicks(w.numberEntry(), QStringLiteral("0"));
            ASSERT_EVENTUALLY_TRUE(list(history)->isVisible(), 2000);
            // A key sent straight to the entry does not show how Down moves in the list, so in
            // that case the row is made current by hand. Both ways reach Enter with the first row
            // chosen.
            if (straightToEntry)
                list(history)->setCurrentIndex(list(history)->model()->index(0, 0));
            else
                press(Qt::Key_Down);
            press(Qt::Key_Return);
            EXPECT_FALSE(list(history)->isVisible()) << straightToEntry;
            EXPECT_EQ(w.numberEntry()->text(), QStringLiteral("5550199")) << straightToEntry;
            // The window's own focus widget is asked, not the application's, because the window
            // may not be active after the popup has closed.
            EXPECT_EQ(w.focusWidget(), w.numberEntry()) << straightToEntry;

            // No list: Enter moves on like Tab, Esc minimises. (The offscreen
            // platform does not give the window back its activation when a
            // popup closes.)
            w.activateWindow();
            ASSERT_TRUE(QTest::qWaitForWindowActive(&w, 2000));
            press(Qt::Key_Return);
            EXPECT_EQ(QApplication::focusWidget(), w.dialButton()) << straightToEntry;
            w.numberEntry()->setFocus();
            press(Qt::Key_Escape);
            // Where the window goes depends on the tray, so being minimised and being hidden both
            // count as sent away.
            EXPECT_EVENTUALLY_TRUE(w.isMinimized() || !w.isVisible(), 2000);
        });
        EXPECT_EQ(dialBytes(port), QList<QByteArray>{}) << "Enter in the list dials nothing";
        // The port is shared by both rounds. The next terminal writes its set-up commands again,
        // and dialBytes() counts from the start of the list.
        port.written.clear();
    }
}

// What the line brings, through the window, into the history.
TEST_F(TerminalHistoryTest, RingsAndReportsThroughTheLineReachTheStore) {
    lineko::testing::FakeTime time(kBase);
    CallLog log(&store, time);
    Terminal terminal(port, tray);
    lineko::TerminalHistory history(terminal, {&store, &log, nullptr});
    QList<bool> minimisedAtWrite;
    // The window's state is noted at the moment a call is added, since by the end of the script it
    // no longer tells whether the ring or the write came first.
    QObject::connect(&store, &HistoryStore::callAdded,
                     [&] { minimisedAtWrite << terminal.window()->isMinimized(); });
    lineko::testing::runTerminal(terminal, [&](Windial& w) {
        // A call with its number and name, while the window is away.
        w.showMinimized();
        settle();
        port.push("2\r");
        settle();
        port.push("\r\nDATE = 0309\r\nTIME = 2038\r\nNMBR = 8475550001\r\nNAME = ANA GOMEZ\r\n");
        // The report arrives while the window is minimised, and the call has to be stored all the
        // same. The wait is needed because the line is read by polling.
        EXPECT_EVENTUALLY_EQ(store.count(), 1, 2000);
        settle();
        // Five seconds later the ring still belongs to the same call, which is why that call ends
        // with 2 rings and the store does not grow.
        time.advance(5000);
        port.push("2\r");
        settle();

        // A private call, its report ahead of the ring in one burst.
        time.advance(20000);
        // The report stands before its ring here. It must be joined to the ring that follows and
        // not to the call stored 20 seconds earlier.
        port.push("\r\nNMBR = P\r\n2\r");
        EXPECT_EVENTUALLY_EQ(store.count(), 2, 2000);

        // A call with no report; then dialling out, which is no call.
        time.advance(20000);
        // A ring without a report makes a call whose caller is the empty CallerData, with neither
        // a number nor a reason for its absence.
        port.push("2\r");
        EXPECT_EVENTUALLY_EQ(store.count(), 3, 2000);
        time.advance(20000);
        QTest::keyClicks(w.numberEntry(), QStringLiteral("5550123"));
        w.dialButton()->click();
        port.push("0\r");
        settle();
        // The clock is 20 seconds past the last ring here. Dialling and the modem's "0" must not
        // have added a fourth call once the log has looked for an end.
        log.checkEnd();
        settle();
    });
    // The newest call comes first, so calls[2] is the one that rang first. The size is asserted
    // before the list is indexed.
    const QList<StoredCall> calls = store.allCalls();
    ASSERT_EQ(calls.size(), 3);
    EXPECT_EQ(calls[2].caller, CallerData::ofNumber("8475550001", "ANA GOMEZ"));
    // The expected start has the clock's seconds, 20:38:05, and not the bare minute of the report.
    // The second ring has not moved it either.
    EXPECT_EQ(calls[2].start, kBase);
    EXPECT_EQ(calls[2].rings, 2);
    EXPECT_EQ(calls[1].caller, CallerData::withoutNumber(CallerAbsence::Private));
    EXPECT_EQ(calls[0].caller, CallerData{});
    EXPECT_EQ(calls[0].rings, 1);
    // Each call's first write came once the window was back on the screen.
    EXPECT_EQ(minimisedAtWrite, (QList<bool>{false, false, false}));
}

// A ring that comes while a long delete or export runs is acted on at once:
// the job runs beside the line, not in its way.
TEST_F(TerminalHistoryTest, ARingDuringADeleteOrAnExportIsActedOnAtOnce) {
    // There have to be enough calls that the job is still running when the ring is pushed. With a
    // short job the test would show nothing.
    constexpr int kCalls = 100000;
    ASSERT_TRUE(lineko::testing::fillHistory(store.filePath(), kCalls, kBase));
    const QString ring = QStringLiteral("Llamada Entrante... Número NO Enviado!");
    // The export goes first because both rounds share the store and the delete leaves it empty.
    for (const bool exporting : {true, false}) {
        SCOPED_TRACE(exporting ? "export" : "delete");
        Terminal terminal(port, tray);
        lineko::TerminalHistory history(terminal, {&store, nullptr, nullptr});
        lineko::testing::runTerminal(terminal, [&](Windial& w) {
            w.historyButton()->click();
            HistoryDialog* dialog = history.dialog();
            ASSERT_NE(dialog, nullptr);
            // The spy is set up before the job starts, so an early end is not missed.
            QSignalSpy finished(dialog, &HistoryDialog::jobFinished);
            if (exporting) {
                dialog->exportTo(dir_.filePath("llamadas.csv"));
            } else {
                // The model loads its rows in portions, and selectAll takes just the rows that are
                // loaded. Without fetching them all the delete would cover a part of the history.
                QAbstractItemModel* model = dialog->table()->model();
                while (model->canFetchMore({})) model->fetchMore({});
                ASSERT_EQ(model->rowCount(), kCalls);
                dialog->table()->selectAll();
                QTest::keyClick(dialog->table(), Qt::Key_Delete);
                QMessageBox* box = nullptr;
                // The key press must return while the question is still open, so the box is looked
                // up among the dialog's children until it is visible.
                ASSERT_TRUE(QTest::qWaitFor(
                    [&] { return (box = dialog->findChild<QMessageBox*>()) && box->isVisible(); },
                    3000));
                QTest::mouseClick(box->button(QMessageBox::Yes), Qt::LeftButton);
            }
            ASSERT_NE(dialog->job(), nullptr);
            QSignalSpy progressed(dialog->job(), &HistoryJob::progressed);
            // The first progress signal shows that the job is really under way, and the check
            // after it that it has not ended yet. Only then does the ring say anything about the
            // two running side by side.
            ASSERT_TRUE(progressed.wait(5000));
            ASSERT_TRUE(finished.isEmpty());
            port.push("2\r");
            // The wait ends with whichever comes first, the ring's text or the end of the job. The
            // two checks after it tell these apart.
            ASSERT_TRUE(QTest::qWaitFor(
                [&] { return w.statusLine()->text() == ring || !finished.isEmpty(); }, 10000));
            EXPECT_EQ(w.statusLine()->text(), ring);
            EXPECT_TRUE(finished.isEmpty()) << "the ring waited for the job to end";
            // The count is asked first because wait() looks for a new signal and would run into
            // its 60 seconds if the job had ended already.
            ASSERT_TRUE(finished.count() > 0 || finished.wait(60000));
            EXPECT_EQ(finished.at(0).at(0).value<HistoryJob::Outcome>(), HistoryJob::Outcome::Done);
            if (exporting) {
                // At 30 bytes a call the file has to be larger than 3,000,000 bytes, so an export
                // cut short by the ring would be noticed.
                EXPECT_GT(QFile(dir_.filePath("llamadas.csv")).size(), kCalls * 30);
            } else {
                EXPECT_EQ(store.count(), 0);
                EXPECT_EQ(dialog->table()->model()->rowCount(), 0);
            }
        });
    }
}

}  // namespace
