// The main window over the real serial layer, with the modem simulator on the
// other side of a pseudo-terminal: what the modem receives, and what the user
// sees of what the modem says.

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QListWidget>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <optional>

#include "history/calllog.h"
#include "history/historystore.h"
#include "modem/qtserialline.h"
#include "settings/inifile.h"
#include "settings/inimanager.h"
#include "settings/linesettings.h"
#include "tests/support/eventually.h"
#include "tests/support/fakes.h"
#include "tests/support/faketime.h"
#include "tests/support/heldopen.h"
#include "tests/support/qtprinters.h"
#include "tests/support/tempfolder.h"
#include "tests/support/terminalrun.h"
#include "tools/modemsim/modemsim.h"
#include "ui/configuracion.h"
#include "ui/errorbox.h"
#include "ui/terminal.h"
#include "ui/terminalhistory.h"

namespace {

using lineko::CallerData;
using lineko::CallerInfo;
using lineko::CallerReportStyle;
using lineko::DialOutcome;
using lineko::IniFile;
using lineko::ModemSim;
using lineko::QtSerialLine;
using lineko::Terminal;
using lineko::Windial;
using lineko::testing::FakeTrayArea;

const QString kNumberNotSent = QStringLiteral("Llamada Entrante... Número NO Enviado!");
const QString kCallFrom = QStringLiteral("Llamada Entrante del Número: ");
// The last of the set-up commands at start.
const QByteArray kSetUpEnd = "AT+VCID=1\r";

// A clock the test moves by hand.
using ManualClock = lineko::testing::FakeTime;

class TerminalModemTest : public lineko::testing::InTempFolder {
protected:
    void SetUp() override {
        InTempFolder::SetUp();
        ASSERT_TRUE(sim.open()) << sim.errorString().toStdString();
        sim.setDialDelay(0);
        sim.setRingInterval(150);
        sim.setRings(2);
        settings("Com1", "2", "");
        lineko::setErrorBoxHandler([this](const QString& text) { boxes << text; });
    }
    void TearDown() override {
        lineko::setErrorBoxHandler({});
        lineko::iniManager().shutdown();
        InTempFolder::TearDown();
    }

    void settings(const char* port, const char* typeLine, const char* prefix,
                  const QString& device = {}) {
        QFile f(QStringLiteral("Lineko.INI"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write("[IDConfig]\nPort=" + QByteArray(port) +
                "\nSpeed=9600\nParity=N\nBitData=8\nBitStop=1\nTypeLine=" + typeLine +
                "\nNoComm=" + prefix +
                "\n[Ports]\nCom1=" + (device.isEmpty() ? sim.slavePath() : device).toUtf8() + "\n");
        f.close();
        lineko::iniManager().setup(QStringLiteral("Lineko.INI"));
    }

    // Runs the main window over the real serial layer, with the "Ports" lookup
    // of the settings file as the program hands it over.
    void run(const std::function<void(Terminal&, Windial&)>& script) {
        QtSerialLine port([](const QString& key) {
            return IniFile(QStringLiteral("Lineko.INI")).read(u"Ports", key);
        });
        line = &port;
        Terminal terminal(port, tray, configuracion);
        terminal.data().clock = clock;
        terminal.data().setUp = lineko::SetUpSequence(setUpGapMs);
        terminal.setModemInit(modemInit);
        std::optional<lineko::TerminalHistory> beside;
        if (history.store || history.log) beside.emplace(terminal, history);
        lineko::testing::runTerminal(terminal, [&](Windial& w) { script(terminal, w); });
        line = nullptr;
    }

    // Lets the modem's answer reach the window: the quiet time that ends a
    // burst, then a poll.
    static void settle(int ms = 250) { QTest::qWait(ms); }

    static void dial(Windial& w, const QString& number) {
        w.numberEntry()->setText(number);
        QTest::mouseClick(w.dialButton(), Qt::LeftButton);
    }

    ModemSim sim;
    const lineko::Clock* clock = nullptr;
    QString modemInit;
    qint64 setUpGapMs = lineko::SetUpLimiter::kDefaultGapMs;
    // What the configuration button opens, and the call history, if a test wants them.
    std::function<void(QWidget*)> configuracion;
    lineko::TerminalHistory::Parts history;
    QtSerialLine* line = nullptr;
    FakeTrayArea tray;
    QStringList boxes;
};

TEST_F(TerminalModemTest, StartSetsTheModemUpAndHangUpAndExitReachIt) {
    bool portClosed = false;
    run([&](Terminal& t, Windial& w) {
        EXPECT_EVENTUALLY_EQ(sim.received(), QByteArray("ATV0\rAT #CID=2 S0=255\rAT+VCID=1\r"),
                             2000);
        EXPECT_TRUE(sim.received().startsWith("ATV0\rAT #CID=2 S0=255\r"));
        EXPECT_FALSE(sim.verbose());
        EXPECT_TRUE(sim.callerIdEnabled());
        settle();  // the echo and the two results: nothing the user sees
        EXPECT_EQ(w.statusLine()->text(), QString());
        EXPECT_TRUE(t.data().RESPUESTA.contains(QStringLiteral("ATV0")));

        sim.clearReceived();
        QTest::mouseClick(w.hangUpButton(), Qt::LeftButton);
        EXPECT_EVENTUALLY_EQ(sim.received(), QByteArray("ATH\r"), 2000);
        EXPECT_EQ(w.statusLine()->text(), QStringLiteral("Esperando Acción..."));
        EXPECT_EQ(QApplication::focusWidget(), w.numberEntry());

        QTest::mouseClick(w.exitButton(), Qt::LeftButton);
        settle(50);
        portClosed = !w.isVisible();
    });
    EXPECT_TRUE(portClosed);
    EXPECT_TRUE(boxes.isEmpty());
    // The port was released: it opens again at once.
    QtSerialLine again([this](const QString&) { return sim.slavePath(); });
    EXPECT_GE(again.NewPort(QStringLiteral("Com1:9600,n,8,1")), 0);
}

TEST_F(TerminalModemTest, APortThatDoesNotOpenIsReportedOnceAndTheWindowStillRuns) {
    settings("Com1", "2", "", dir_.filePath(QStringLiteral("no-such-device")));
    run([&](Terminal&, Windial& w) {
        EXPECT_TRUE(w.isVisible());
        settle();
        EXPECT_TRUE(sim.received().isEmpty());
    });
    EXPECT_EQ(boxes, QStringList{"NO se pudo Abrir el Puerto."});
}

TEST_F(TerminalModemTest, DialCommandsReachTheModemByteForByte) {
    struct Case {
        const char* typeLine;
        const char* prefix;
        QByteArray bytes;
    };
    const Case cases[] = {
        {"2", "", "ATDT5550123     ;\r"},
        {"1", "", "ATDP5550123     \r"},
        {"2", "9", "ATDT9,5550123     ;\r"},
        {"1", "9", "ATDP9,5550123     \r"},
    };
    for (const Case& c : cases) {
        settings("Com1", c.typeLine, c.prefix);
        sim.clearReceived();
        run([&](Terminal&, Windial& w) {
            EXPECT_EVENTUALLY_TRUE(sim.received().endsWith(kSetUpEnd), 2000);
            sim.clearReceived();
            dial(w, QStringLiteral("5550123"));
            EXPECT_EVENTUALLY_EQ(sim.received(), c.bytes, 2000);
            EXPECT_EQ(w.statusLine()->text(),
                      QStringLiteral("Marcando Número Telefonico: 5550123"));
            EXPECT_FALSE(w.dialButton()->isEnabled());
        });
    }
}

TEST_F(TerminalModemTest, BlankOrZeroNumbersAreNotDialledAndALeadingZeroIsKept) {
    run([&](Terminal&, Windial& w) {
        EXPECT_EVENTUALLY_TRUE(sim.received().endsWith(kSetUpEnd), 2000);
        settle();
        sim.clearReceived();
        for (const QString& number : {QString(), QStringLiteral("000")}) {
            w.exitButton()->setFocus();
            dial(w, number);
            settle(100);
            EXPECT_TRUE(sim.received().isEmpty()) << number.toStdString();
            EXPECT_EQ(QApplication::focusWidget(), w.numberEntry());
            EXPECT_TRUE(w.dialButton()->isEnabled());
        }
        dial(w, QStringLiteral("0123"));
        EXPECT_EVENTUALLY_EQ(sim.received(), QByteArray("ATDT0123        ;\r"), 2000);
    });
}

TEST_F(TerminalModemTest, EachCallResultShowsItsText) {
    struct Case {
        DialOutcome outcome;
        QString text;
        bool dialEnabledAfter;
    };
    const Case cases[] = {
        {DialOutcome::NoCarrier, QStringLiteral("NO se Obtuvo Comunicación."), true},
        {DialOutcome::NoDialTone, QStringLiteral("NO Hay tono de Marcado, revise la conexión...!"),
         false},
        {DialOutcome::Busy, QStringLiteral("Linea Ocupada."), false},
    };
    run([&](Terminal&, Windial& w) {
        EXPECT_EVENTUALLY_TRUE(sim.received().endsWith(kSetUpEnd), 2000);
        for (const Case& c : cases) {
            sim.setNextDialOutcome(c.outcome);
            w.hangUpButton()->setFocus();
            dial(w, QStringLiteral("5550123"));
            EXPECT_EVENTUALLY_EQ(w.statusLine()->text(), c.text, 2000);
            EXPECT_EQ(w.dialButton()->isEnabled(), c.dialEnabledAfter) << c.text.toStdString();
            if (c.outcome == DialOutcome::NoCarrier) {
                EXPECT_EQ(QApplication::focusWidget(), w.numberEntry());
            }
            // A hang-up brings the dial button back after busy and no dial tone.
            QTest::mouseClick(w.hangUpButton(), Qt::LeftButton);
            EXPECT_EVENTUALLY_TRUE(w.dialButton()->isEnabled(), 2000);
            settle();
        }
    });
}

// One incoming call in each shape modems send; the number ends on the status
// line and the ring brought the window forward.
TEST_F(TerminalModemTest, TheCallersNumberIsShownWhateverShapeTheReportTakes) {
    struct Case {
        const char* style;
        CallerInfo caller;
        QString shown;
    };
    const Case cases[] = {
        {"spaced,between-rings", {"5550123", "JUAN PEREZ"}, "5550123"},
        {"compact,between-rings", {"5550123", {}}, "5550123"},
        {"spaced,before-ring", {"8475550001", "U.S.ROBOTICS"}, "8475550001"},
        {"compact,with-ring", {"5550123", {}}, "5550123"},
        {"spaced,with-ring,no-line-end", {"5550123", "ÑANDÚ, S.A."}, "5550123"},
        {"compact,between-rings,no-line-end,number-only", {"5550123", {}}, "5550123"},
        {"spaced,between-rings", {"12345678901234567", {}}, "123456789012"},
        {"spaced,between-rings", {"<b>555</b>", {}}, "<b>555</b>"},
        // Withheld: the reason, not a number "P".
        {"spaced,between-rings", {"P", {}}, {}},
    };
    for (const Case& c : cases) {
        const auto style = CallerReportStyle::parse(QString::fromLatin1(c.style));
        ASSERT_TRUE(style) << c.style;
        sim.setReportStyle(*style);
        tray.log().clear();
        run([&](Terminal& t, Windial& w) {
            EXPECT_EVENTUALLY_TRUE(sim.received().endsWith(kSetUpEnd), 2000);
            settle();
            ASSERT_TRUE(sim.startCall(c.caller));
            const QString status = c.shown.isEmpty()
                                       ? QStringLiteral("Llamada Entrante... Número Privado!")
                                       : kCallFrom + c.shown;
            EXPECT_EVENTUALLY_EQ(w.statusLine()->text(), status, 3000);
            EXPECT_TRUE(w.hangUpButton()->isEnabled());
            EXPECT_EQ(t.data().NUMERORECIBIDO, 1);
            // The ring brought the window back, above the others for the call.
            EXPECT_TRUE(t.keptAbove()) << c.style;
            EXPECT_EVENTUALLY_TRUE(!sim.callInProgress(), 3000);
            settle();
            // Later rings leave the number standing.
            EXPECT_EQ(w.statusLine()->text(), status) << c.style;
        });
    }
}

TEST_F(TerminalModemTest, ARingWithoutANumberSaysSoAndAHangUpResetsTheCall) {
    ManualClock manual;
    clock = &manual;
    const QString number = kCallFrom + "5550123";
    run([&](Terminal& t, Windial& w) {
        EXPECT_EVENTUALLY_TRUE(sim.received().endsWith(kSetUpEnd), 2000);
        // A call 8 s after the last call's last ring, and what its rings show.
        const auto call = [&](const char* style, const QString& status) {
            manual.steady += 8000;
            sim.setReportStyle(*CallerReportStyle::parse(QLatin1String(style)));
            ASSERT_TRUE(sim.startCall(CallerInfo{"5550123", {}}));
            EXPECT_EVENTUALLY_EQ(w.statusLine()->text(), status, 3000);
        };
        call("none", kNumberNotSent);
        EXPECT_EVENTUALLY_TRUE(!sim.callInProgress(), 3000);

        // The number stays for the rest of its call ...
        call("spaced", number);
        EXPECT_EVENTUALLY_TRUE(!sim.callInProgress(), 3000);
        sim.ring();
        settle();
        EXPECT_EQ(w.statusLine()->text(), number);
        // ... and a later call without a report does not show it.
        call("none", kNumberNotSent);
        EXPECT_EVENTUALLY_TRUE(!sim.callInProgress(), 3000);

        // A hang-up says it again at the call's next ring.
        call("spaced", number);
        QTest::mouseClick(w.hangUpButton(), Qt::LeftButton);
        EXPECT_EQ(t.data().NUMERORECIBIDO, 0);
        EXPECT_EVENTUALLY_TRUE(!sim.callInProgress(), 3000);
        sim.ring();
        EXPECT_EVENTUALLY_EQ(w.statusLine()->text(), kNumberNotSent, 2000);
    });
}

// The report a line per read, as a USB modem sends it, or a byte at a time at
// the line's speed: the history keeps the number and the name (and so does the
// desktop's notification, which shows what the log reports), not only the
// status line.
TEST_F(TerminalModemTest, AReportOverSeveralReadsKeepsItsNumberAndNameInTheHistory) {
    lineko::testing::FakeTime time(QDateTime(QDate(2024, 3, 9), QTime(20, 38, 0)));
    lineko::history::HistoryStore store;
    ASSERT_TRUE(store.open(dir_.path()));
    lineko::history::CallLog log(&store, time);
    history = {&store, &log, nullptr};
    // What the notification last showed: it follows the call's start and its report.
    lineko::CallerData lastNotified;
    const auto notified = [&](const lineko::history::Call& call) { lastNotified = call.caller; };
    QObject::connect(&log, &lineko::history::CallLog::callStarted, notified);
    QObject::connect(&log, &lineko::history::CallLog::callReported, notified);
    const auto newest = [&] {
        const auto calls = store.newest(1);
        return calls.isEmpty() ? lineko::CallerData{} : calls[0].caller;
    };
    const lineko::CallerData juan = CallerData::ofNumber("5550123", "JUAN PEREZ");
    const lineko::CallerData ana = CallerData::ofNumber("8475550001", "ANA GOMEZ");
    run([&](Terminal&, Windial& w) {
        EXPECT_EVENTUALLY_TRUE(sim.received().endsWith(kSetUpEnd), 2000);
        settle();
        // Three writes a few ms apart.
        sim.sendRaw("2\r");
        QTest::qWait(5);
        sim.sendRaw("NMBR = 5550123\r\n");
        QTest::qWait(5);
        sim.sendRaw("NAME = JUAN PEREZ\r\n");
        EXPECT_EVENTUALLY_EQ(w.statusLine()->text(), kCallFrom + "5550123", 2000);
        EXPECT_EVENTUALLY_EQ(newest(), juan, 2000);
        EXPECT_EQ(lastNotified, juan);

        // The simulator's paced calls, in the shapes reports take.
        const struct {
            const char* pace;
            const char* style;
        } cases[] = {
            {"lines", "spaced,between-rings"},
            {"9600", "spaced,before-ring"},
            {"115200", "compact,with-ring,no-line-end"},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.pace);
            time.advance(20000);
            sim.setPacing(*lineko::Pacing::parse(QLatin1String(c.pace)));
            sim.setReportStyle(*CallerReportStyle::parse(QLatin1String(c.style)));
            ASSERT_TRUE(sim.startCall(CallerInfo{"8475550001", "ANA GOMEZ"}));
            EXPECT_EVENTUALLY_TRUE(!sim.callInProgress() && sim.pendingOutput() == 0, 3000);
            EXPECT_EVENTUALLY_EQ(newest(), ana, 2000);
            EXPECT_EQ(lastNotified, ana);
            EXPECT_EQ(w.statusLine()->text(), kCallFrom + "8475550001");
            lastNotified = {};
        }
    });
    EXPECT_EQ(store.count(), 4);
}

// While the configuration window is open the main window shows nothing of the
// line, but what the modem sends is framed into calls as it comes: two calls
// 15 s apart are two calls, each with its own time and caller.
TEST_F(TerminalModemTest, CallsWhileTheConfigurationWindowIsOpenAreFramedWithTheirOwnTimes) {
    const QDateTime start(QDate(2024, 3, 9), QTime(20, 38, 0));
    lineko::testing::FakeTime time(start);
    lineko::history::HistoryStore store;
    ASSERT_TRUE(store.open(dir_.path()));
    lineko::history::CallLog log(&store, time);
    history = {&store, &log, nullptr};
    sim.setPacing(lineko::Pacing{lineko::Pacing::Kind::Lines, 0});
    QString shownMeanwhile;
    QString shownBefore;
    Windial* window = nullptr;
    configuracion = [&](QWidget*) {
        shownBefore = window->statusLine()->text();
        ASSERT_TRUE(sim.startCall(CallerInfo{"5550123", "JUAN PEREZ"}));
        EXPECT_EVENTUALLY_TRUE(!sim.callInProgress() && sim.pendingOutput() == 0, 3000);
        settle();
        time.advance(15000);
        ASSERT_TRUE(sim.startCall(CallerInfo{"8475550001", "ANA GOMEZ"}));
        EXPECT_EVENTUALLY_TRUE(!sim.callInProgress() && sim.pendingOutput() == 0, 3000);
        settle();
        shownMeanwhile = window->statusLine()->text();
    };
    run([&](Terminal&, Windial& w) {
        window = &w;
        EXPECT_EVENTUALLY_TRUE(sim.received().endsWith(kSetUpEnd), 2000);
        settle();
        QTest::mouseClick(w.configButton(), Qt::LeftButton);
        EXPECT_EQ(shownMeanwhile, shownBefore);
        EXPECT_EVENTUALLY_EQ(w.statusLine()->text(), kCallFrom + "8475550001", 2000);
    });
    const QList<lineko::history::StoredCall> calls = store.allCalls();
    ASSERT_EQ(calls.size(), 2);
    EXPECT_EQ(calls[1].start, start);
    EXPECT_EQ(calls[1].caller, CallerData::ofNumber("5550123", "JUAN PEREZ"));
    EXPECT_EQ(calls[0].start, start.addSecs(15));
    EXPECT_EQ(calls[0].caller, CallerData::ofNumber("8475550001", "ANA GOMEZ"));
}

TEST_F(TerminalModemTest, NothingStirsWhileTheLineIsQuietAndEachWholeLineIsTakenAtOnce) {
    run([&](Terminal& t, Windial& w) {
        EXPECT_EVENTUALLY_TRUE(sim.received().endsWith(kSetUpEnd), 2000);
        // The modem's echo and results are taken, then the line is quiet.
        EXPECT_EVENTUALLY_TRUE(t.data().RESPUESTA.endsWith("AT+VCID=1\r0\r"), 2000);
        EXPECT_EQ(line->pendingBytes(), 0);
        QSignalSpy ready(line, &lineko::SerialLine::burstReady);
        QTest::qWait(200);
        EXPECT_EQ(ready.count(), 0);
        sim.sendRaw("7\r");
        EXPECT_EVENTUALLY_EQ(w.statusLine()->text(), QStringLiteral("Linea Ocupada."), 2000);
        EXPECT_EQ(line->pendingBytes(), 0);
        // The half of a line waits in the line and is not acted on yet; it is
        // taken whole once its end has come, within the quiet time.
        sim.sendRaw("\r\nNMBR = 555");
        QTest::qWait(5);
        EXPECT_EQ(w.statusLine()->text(), QStringLiteral("Linea Ocupada."));
        sim.sendRaw("0123\r\n");
        EXPECT_EVENTUALLY_EQ(w.statusLine()->text(), kCallFrom + "5550123", 2000);
        EXPECT_EQ(t.data().NUMEROENTRANTE, QStringLiteral("5550123"));
        EXPECT_EQ(line->pendingBytes(), 0);
        ready.clear();
        QTest::qWait(200);
        EXPECT_EQ(ready.count(), 0);
    });
}

TEST_F(TerminalModemTest, AReportSplitOverTwoReadsKeepsItsNumber) {
    run([&](Terminal&, Windial& w) {
        EXPECT_EVENTUALLY_TRUE(sim.received().endsWith(kSetUpEnd), 2000);
        settle();
        sim.sendRaw("2\r");
        EXPECT_EVENTUALLY_EQ(w.statusLine()->text(), kNumberNotSent, 2000);
        // A USB modem hands the report over in two packets, a few ms apart.
        sim.sendRaw("\r\nDATE = 1220\r\nTIME = 2151\r\nNM");
        QTest::qWait(15);
        sim.sendRaw("BR = 5550123\r\nNAME = JUAN PEREZ\r\n");
        EXPECT_EVENTUALLY_EQ(w.statusLine()->text(), kCallFrom + "5550123", 2000);
    });
}

TEST_F(TerminalModemTest, NoiseNeverReachesTheStatusLineAndTheLogStaysCapped) {
    run([&](Terminal& t, Windial& w) {
        EXPECT_EVENTUALLY_TRUE(sim.received().endsWith(kSetUpEnd), 2000);
        QByteArray noise;
        for (int i = 0; i < 4096; ++i) noise.append(char((i * 7919 + 13) % 256));
        noise.replace('2', 'x').replace('3', 'x').replace('6', 'x').replace('7', 'x');
        noise.replace("NMBR", "nmbr");
        sim.sendRaw(noise);
        sim.sendRaw(QByteArray(3000, '\0'));
        settle(400);
        EXPECT_EQ(w.statusLine()->text(), QString());
        // Full, and no more: pieces of the noise lose their outer blanks.
        EXPECT_LE(t.data().RESPUESTA.size(), 1024);
        EXPECT_GE(t.data().RESPUESTA.size(), 1000);
        sim.sendRaw("7\r");
        EXPECT_EVENTUALLY_EQ(w.statusLine()->text(), QStringLiteral("Linea Ocupada."), 2000);
    });
}

// ------------------------------------------------------ modems of every kind

// The process's CPU time so far, user and system, in seconds.
// 1 % of the 3 s the modem is away. Under the sanitizers every instruction
// costs several times as much, the test's own waiting included; a busy loop
// would still take the whole 3 s.
#if defined(__SANITIZE_ADDRESS__)
constexpr double kAwayCpuLimit = 0.15;
#else
constexpr double kAwayCpuLimit = 0.03;
#endif

double cpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

TEST_F(TerminalModemTest, EveryModemFamilyAndReportShapeShowsTheNumberWithNoSetUpByHand) {
    struct Case {
        const char* name;
        lineko::ModemFamily family;
        const char* style;
    };
    const Case cases[] = {
        {"IS-101, formatted", lineko::ModemFamily::Is101, "spaced,between-rings"},
        {"Rockwell, hex MDMF", lineko::ModemFamily::Rockwell, "hex"},
        {"Rockwell, hex SDMF", lineko::ModemFamily::Rockwell, "sdmf"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim.setFamily(c.family);
        sim.setReportStyle(*CallerReportStyle::parse(QString::fromLatin1(c.style)));
        run([&](Terminal& t, Windial& w) {
            EXPECT_EVENTUALLY_TRUE(sim.received().endsWith(kSetUpEnd), 2000);
            settle();
            EXPECT_TRUE(sim.callerIdEnabled());
            ASSERT_TRUE(sim.startCall(CallerInfo{"5550123", "JUAN PEREZ"}));
            EXPECT_EVENTUALLY_EQ(w.statusLine()->text(), kCallFrom + "5550123", 3000);
            EXPECT_EQ(t.data().caller.number.text, QStringLiteral("5550123"));
            if (c.family == lineko::ModemFamily::Rockwell && QByteArray(c.style) == "hex") {
                EXPECT_EQ(t.data().caller.name.text, QStringLiteral("JUAN PEREZ"));
            }
            EXPECT_EVENTUALLY_TRUE(!sim.callInProgress(), 3000);
        });
    }
    // An ERROR to #CID (IS-101) changed nothing for the user.
    EXPECT_TRUE(boxes.isEmpty());
}

TEST_F(TerminalModemTest, AfterAPowerCycleTheModemIsSetUpAgainAndTheNextReportIsUnderstood) {
    struct Case {
        const char* name;
        bool withinTheGap;
    };
    const Case cases[] = {
        {"ten seconds after the last set-up: at once", false},
        {"right after it: as soon as the limit allows", true},
    };
    const QByteArray setUp = "ATV0\rAT #CID=2 S0=255\rAT+VCID=1\rAT+GCI=B4\r";
    modemInit = QStringLiteral("AT+GCI=B4");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ManualClock manual;
        clock = c.withinTheGap ? nullptr : &manual;
        setUpGapMs = c.withinTheGap ? 2000 : lineko::SetUpLimiter::kDefaultGapMs;
        run([&](Terminal& t, Windial& w) {
            EXPECT_EVENTUALLY_TRUE(sim.received().endsWith("AT+GCI=B4\r"), 2000);
            EXPECT_EVENTUALLY_TRUE(!t.data().setUp.underWay(), 2000);
            if (!c.withinTheGap) manual.steady += 10000;
            sim.powerCycle();
            EXPECT_TRUE(sim.verbose());
            EXPECT_FALSE(sim.callerIdEnabled());
            sim.clearReceived();
            ASSERT_TRUE(sim.startCall(CallerInfo{"8475550001", {}}));
            // "RING" in words is a ring, and has the modem set up again.
            EXPECT_EVENTUALLY_EQ(w.statusLine()->text(), kNumberNotSent, 2000);
            if (c.withinTheGap) {
                EXPECT_TRUE(t.data().setUp.heldBack());
                EXPECT_TRUE(sim.received().isEmpty());
            }
            EXPECT_EVENTUALLY_TRUE(sim.received().startsWith(setUp), 4000);
            EXPECT_EVENTUALLY_TRUE(!t.data().setUp.underWay(), 2000);
            EXPECT_FALSE(t.data().setUp.heldBack());
            EXPECT_FALSE(sim.verbose());
            EXPECT_TRUE(sim.callerIdEnabled());
            EXPECT_EVENTUALLY_TRUE(!sim.callInProgress(), 3000);
            // The call that woke it up came before caller ID was on again; the next
            // one's report is shown.
            QTest::mouseClick(w.hangUpButton(), Qt::LeftButton);
            settle();
            ASSERT_TRUE(sim.startCall(CallerInfo{"8475550001", {}}));
            EXPECT_EVENTUALLY_EQ(w.statusLine()->text(), kCallFrom + "8475550001", 3000);
            EXPECT_EVENTUALLY_TRUE(!sim.callInProgress(), 3000);
        });
    }
    EXPECT_TRUE(boxes.isEmpty());
}

// The first two commands, which go out first at every set-up.
const QByteArray kFirstTwo = "ATV0\rAT #CID=2 S0=255\r";

TEST_F(TerminalModemTest,
       WhateverTheUsersLineDoesCallerIdAndNumericResultsAreOnAndNoCallIsAnswered) {
    struct Case {
        const char* init;
        lineko::ModemFamily family;
    };
    const auto rockwell = lineko::ModemFamily::Rockwell, is101 = lineko::ModemFamily::Is101;
    const Case cases[] = {
        {"ATZ", rockwell},
        {"AT&F", rockwell},
        {"ATV1", rockwell},
        {"ATS0=1", rockwell},
        {"ATE0", rockwell},
        {"", rockwell},
        // IS-101 modems refuse "#CID", and with it the "S0=255" behind it.
        {"ATZ", is101},
        {"ATS0=1", is101},
        {"", is101},
    };
    for (const Case& c : cases) {
        const QByteArray users = QByteArray(c.init) + "\r";
        SCOPED_TRACE(std::string(c.init) + " on " +
                     lineko::modemFamilyName(c.family).toStdString());
        sim.setFamily(c.family);
        sim.powerCycle();  // each case from a freshly powered modem
        sim.clearReceived();
        modemInit = QString::fromLatin1(c.init);
        run([&](Terminal& t, Windial& w) {
            EXPECT_EVENTUALLY_TRUE(!sim.received().isEmpty() && !t.data().setUp.underWay(), 3000);
            settle();
            EXPECT_TRUE(sim.received().startsWith(kFirstTwo));
            if (users != "\r") {
                EXPECT_EQ(sim.received().count(users), 1);
            }
            EXPECT_FALSE(sim.verbose());
            EXPECT_TRUE(sim.callerIdEnabled());
            // The answers to the set-up, in words or not, have no second one coming.
            EXPECT_FALSE(t.data().setUp.heldBack());

            // A modem that answered would end the call with NO CARRIER, before
            // the report between the rings.
            ASSERT_TRUE(sim.startCall(CallerInfo{"3550123", {}}));
            EXPECT_EVENTUALLY_EQ(w.statusLine()->text(), kCallFrom + "3550123", 3000);
            EXPECT_EVENTUALLY_TRUE(!sim.callInProgress(), 3000);
            settle();
            EXPECT_EQ(w.statusLine()->text(), kCallFrom + "3550123");
            if (users != "\r") {
                EXPECT_EQ(sim.received().count(users), 1);
            }
            QTest::mouseClick(w.hangUpButton(), Qt::LeftButton);
        });
    }
    EXPECT_TRUE(boxes.isEmpty());
}

TEST_F(TerminalModemTest, InitAtzSetsUpOnceAtStartAndOnceWhenTheModemIsBack) {
    const QString link = dir_.filePath(QStringLiteral("usb-modem"));
    ASSERT_TRUE(QFile::link(sim.slavePath(), link));
    settings("Com1", "2", "", link);
    modemInit = QStringLiteral("ATZ");
    run([&](Terminal& t, Windial& w) {
        for (int round = 0; round < 2; ++round) {
            SCOPED_TRACE(round == 0 ? "at start" : "back");
            EXPECT_EVENTUALLY_TRUE(sim.received().contains("ATZ\r") && !t.data().setUp.underWay(),
                                   4000);
            settle(500);
            EXPECT_TRUE(sim.received().startsWith(kFirstTwo));
            EXPECT_EQ(sim.received().count("ATZ\r"), 1);
            EXPECT_FALSE(t.data().setUp.heldBack());
            EXPECT_FALSE(sim.verbose());
            EXPECT_TRUE(sim.callerIdEnabled());
            ASSERT_TRUE(sim.startCall(CallerInfo{"5550123", {}}));
            EXPECT_EVENTUALLY_EQ(w.statusLine()->text(), kCallFrom + "5550123", 3000);
            EXPECT_EVENTUALLY_TRUE(!sim.callInProgress(), 3000);
            QTest::mouseClick(w.hangUpButton(), Qt::LeftButton);
            if (round == 1) break;

            sim.unplug();
            EXPECT_EVENTUALLY_EQ(w.statusLine()->text(), QStringLiteral("Módem Desconectado..."),
                                 1000);
            QFile::remove(link);
            ASSERT_TRUE(sim.plug()) << sim.errorString().toStdString();
            sim.clearReceived();
            ASSERT_TRUE(QFile::link(sim.slavePath(), link));
        }
    });
    EXPECT_TRUE(boxes.isEmpty());
}

TEST_F(TerminalModemTest, AnUnpluggedModemIsAwaitedQuietlyAndSetUpWhenItIsBack) {
    const QString link = dir_.filePath(QStringLiteral("usb-modem"));
    ASSERT_TRUE(QFile::link(sim.slavePath(), link));
    settings("Com1", "2", "", link);
    run([&](Terminal&, Windial& w) {
        EXPECT_EVENTUALLY_TRUE(sim.received().endsWith(kSetUpEnd), 2000);
        settle();
        sim.unplug();
        EXPECT_EVENTUALLY_EQ(w.statusLine()->text(), QStringLiteral("Módem Desconectado..."), 1000);
        EXPECT_TRUE(line->awaitingDevice());
        // As udev does with a by-id link; the pty's number may go to another
        // program meanwhile.
        QFile::remove(link);

        // Away: nothing spins. The wait sleeps in the event loop (QTest::qWait
        // would wake every 10 ms and be counted here).
        const double before = cpuSeconds();
        QEventLoop away;
        QTimer::singleShot(3000, &away, &QEventLoop::quit);
        away.exec();
        const double used = cpuSeconds() - before;
        EXPECT_LT(used, kAwayCpuLimit) << "CPU over 3 s away: " << used;
        EXPECT_EQ(w.statusLine()->text(), QStringLiteral("Módem Desconectado..."));
        EXPECT_TRUE(boxes.isEmpty());

        // A dial while away is refused as ever.
        dial(w, QStringLiteral("5550123"));
        EXPECT_EQ(boxes, QStringList{QStringLiteral("NO se pudo Escribir en el Puerto.")});
        boxes.clear();

        // Back, under the same link.
        ASSERT_TRUE(sim.plug()) << sim.errorString().toStdString();
        sim.clearReceived();
        ASSERT_TRUE(QFile::link(sim.slavePath(), link));
        EXPECT_EVENTUALLY_TRUE(sim.received().endsWith(kSetUpEnd), 3000);
        EXPECT_TRUE(sim.received().startsWith("ATV0\rAT #CID=2 S0=255\r"));
        EXPECT_EVENTUALLY_EQ(w.statusLine()->text(), QStringLiteral("Esperando Acción..."), 500);
        EXPECT_FALSE(line->awaitingDevice());
        settle();
        ASSERT_TRUE(sim.startCall(CallerInfo{"5550123", {}}));
        EXPECT_EVENTUALLY_EQ(w.statusLine()->text(), kCallFrom + "5550123", 3000);
    });
    EXPECT_TRUE(boxes.isEmpty());
}

TEST_F(TerminalModemTest, AModemMissingAtStartIsReportedOnceThenOpenedWhenPluggedIn) {
    const QString link = dir_.filePath(QStringLiteral("usb-modem"));
    settings("Com1", "2", "", link);
    run([&](Terminal&, Windial& w) {
        EXPECT_EQ(boxes, QStringList{QStringLiteral("NO se pudo Abrir el Puerto.")});
        EXPECT_TRUE(line->awaitingDevice());
        QTest::qWait(1200);
        ASSERT_TRUE(QFile::link(sim.slavePath(), link));
        EXPECT_EVENTUALLY_TRUE(sim.received().endsWith(kSetUpEnd), 3000);
        EXPECT_EVENTUALLY_EQ(w.statusLine()->text(), QStringLiteral("Esperando Acción..."), 500);
        dial(w, QStringLiteral("5550123"));
        EXPECT_EVENTUALLY_TRUE(sim.received().endsWith("ATDT5550123     ;\r"), 2000);
    });
    EXPECT_EQ(boxes, QStringList{QStringLiteral("NO se pudo Abrir el Puerto.")});
}

TEST_F(TerminalModemTest, APortThatIsThereButHeldIsNotTriedAgain) {
    QtSerialLine first([this](const QString&) { return sim.slavePath(); });
    ASSERT_GE(first.NewPort(QStringLiteral("Com1:9600,n,8,1")), 0);
    run([&](Terminal&, Windial&) {
        EXPECT_EQ(boxes, QStringList{QStringLiteral("NO se pudo Abrir el Puerto.")});
        EXPECT_FALSE(line->awaitingDevice());
    });
}

// "Buscar Módem" over a scratch folder standing for /dev: the simulator behind
// a by-id link answers, the choice goes to [Ports], and the next start opens it.
TEST_F(TerminalModemTest, FindModemListsTheSimulatorByItsByIdNameAndTheNextStartOpensIt) {
    QDir root(dir_.filePath(QStringLiteral("dev")));
    ASSERT_TRUE(root.mkpath(QStringLiteral("serial/by-id")));
    const QString byId = root.filePath(QStringLiteral("serial/by-id/usb-Lineko_Sim_56K-if00"));
    ASSERT_TRUE(QFile::link(sim.slavePath(), byId));
    settings("Com3", "2", "", QStringLiteral("/nonexistent"));
    qputenv("LINEKO_DEVICE_ROOT", root.path().toUtf8());
    {
        lineko::GlobalSettings glo;
        lineko::ConfiguracionDialog dialog(glo);
        dialog.open();
        // Com3 has no [Ports] entry: the default device, there or not.
        EXPECT_EQ(dialog.deviceLine()->text(), QFileInfo::exists(QStringLiteral("/dev/ttyS2"))
                                                   ? QStringLiteral("/dev/ttyS2 (presente)")
                                                   : QStringLiteral("/dev/ttyS2 (no está)"));
        QTest::mouseClick(dialog.findModemButton(), Qt::LeftButton);
        EXPECT_TRUE(dialog.probe().isRunning());  // the window goes on meanwhile
        EXPECT_EVENTUALLY_TRUE(!dialog.probe().isRunning() && dialog.findModemButton()->isEnabled(),
                               3000);
        QListWidget* found = dialog.modemList();
        ASSERT_EQ(found->count(), 1);
        EXPECT_EQ(found->item(0)->text(), byId);
        found->setCurrentRow(0);
        emit found->itemActivated(found->item(0));
        EXPECT_EQ(IniFile(QStringLiteral("Lineko.INI")).read(u"Ports", u"Com3"), byId);
        EXPECT_EQ(dialog.deviceLine()->text(), byId + QStringLiteral(" (presente)"));
        dialog.reject();
    }
    qunsetenv("LINEKO_DEVICE_ROOT");
    sim.clearReceived();
    run([&](Terminal&, Windial&) {
        EXPECT_EVENTUALLY_TRUE(sim.received().endsWith(kSetUpEnd), 2000);
    });
    EXPECT_TRUE(boxes.isEmpty());
}

// A device another program has open is listed as such, in the search and on the
// device line, and never hears "AT"; the program's own port stays "en uso".
TEST_F(TerminalModemTest, FindModemListsADeviceAnotherProgramHoldsAndLeavesItAlone) {
    QDir root(dir_.filePath(QStringLiteral("dev")));
    ASSERT_TRUE(root.mkpath(QStringLiteral("serial/by-id")));
    const QString byId = root.filePath(QStringLiteral("serial/by-id/usb-Lineko_Sim_56K-if00"));
    ASSERT_TRUE(QFile::link(sim.slavePath(), byId));
    ModemSim held, own;
    ASSERT_TRUE(held.open());
    ASSERT_TRUE(own.open());
    const QString heldPath = root.filePath(QStringLiteral("ttyUSB0"));
    const QString ownPath = root.filePath(QStringLiteral("ttyS0"));
    ASSERT_TRUE(QFile::link(held.slavePath(), heldPath));
    ASSERT_TRUE(QFile::link(own.slavePath(), ownPath));
    const lineko::testing::HeldOpen otherProgram(held.slavePath());
    ASSERT_TRUE(otherProgram.holding());
    settings("Com1", "2", "", heldPath);
    qputenv("LINEKO_DEVICE_ROOT", root.path().toUtf8());
    {
        lineko::GlobalSettings glo;
        lineko::ConfiguracionDialog dialog(glo);
        dialog.setPortInUse(own.slavePath());
        dialog.open();
        EXPECT_EQ(dialog.deviceLine()->text(),
                  heldPath + QStringLiteral(" (ocupado por otro programa)"));
        QTest::mouseClick(dialog.findModemButton(), Qt::LeftButton);
        EXPECT_EVENTUALLY_TRUE(!dialog.probe().isRunning() && dialog.findModemButton()->isEnabled(),
                               3000);
        QListWidget* found = dialog.modemList();
        QStringList shown;
        for (int i = 0; i < found->count(); ++i) shown << found->item(i)->text();
        EXPECT_EQ(shown, (QStringList{byId, ownPath + QStringLiteral(" (en uso)"),
                                      heldPath + QStringLiteral(" (ocupado por otro programa)")}));
        for (int i = 1; i < found->count(); ++i)
            EXPECT_FALSE(found->item(i)->flags() & Qt::ItemIsEnabled) << i;
        dialog.reject();
    }
    qunsetenv("LINEKO_DEVICE_ROOT");
    EXPECT_EQ(held.received(), QByteArray()) << "another program's device was written to";
    EXPECT_EQ(own.received(), QByteArray());
    EXPECT_EQ(sim.received(), QByteArray("AT\r"));
}

}  // namespace
