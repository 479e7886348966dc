// Blocking over the real serial layer, with the modem simulator on the other
// side of a pseudo-terminal: which calls are cut off, with which commands and
// how soon, what the window shows of it, and what the history keeps.

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTest>
#include <optional>

#include "history/calllog.h"
#include "history/historystore.h"
#include "modem/qtserialline.h"
#include "settings/inifile.h"
#include "settings/inimanager.h"
#include "tests/support/eventually.h"
#include "tests/support/fakes.h"
#include "tests/support/faketime.h"
#include "tests/support/qtprinters.h"
#include "tests/support/tempfolder.h"
#include "tests/support/terminalrun.h"
#include "tools/modemsim/modemsim.h"
#include "ui/errorbox.h"
#include "ui/terminal.h"
#include "ui/terminalhistory.h"
#include "ui/terminalscreening.h"

namespace {

using lineko::CallerInfo;
using lineko::CallFate;
using lineko::IniFile;
using lineko::ModemSim;
using lineko::Pacing;
using lineko::QtSerialLine;
using lineko::Terminal;
using lineko::Windial;
using lineko::history::StoredCall;
using lineko::history::StoredContact;

const QByteArray kSetUpEnd = "AT+VCID=1\r";
const QString kCallFrom = QStringLiteral("Llamada Entrante del Número: ");
const QList<StoredContact> kBook{{"955550123", "Publicidad", "Bloquear"},
                                 {"8475550001", "Ana", "Permitir"},
                                 {"900*", "", "Bloquear"}};

class TerminalScreeningTest : public lineko::testing::InTempFolder {
protected:
    void SetUp() override {
        InTempFolder::SetUp();
        ASSERT_TRUE(sim.open()) << sim.errorString().toStdString();
        sim.setDialDelay(0);
        // A call rings on for long unless it is cut off.
        sim.setRingInterval(600);
        sim.setRings(12);
        screening = "Region=ES\nPause=1\n";
        lineko::setErrorBoxHandler([this](const QString& text) { boxes << text; });
        ASSERT_TRUE(store.open(dir_.path()));
        ASSERT_TRUE(store.saveContacts(kBook));
    }
    void TearDown() override {
        lineko::setErrorBoxHandler({});
        lineko::iniManager().shutdown();
        InTempFolder::TearDown();
    }

    void writeSettings() {
        QFile f(QStringLiteral("Lineko.INI"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(
            "[IDConfig]\nPort=Com1\nSpeed=9600\nParity=N\nBitData=8\nBitStop=1\nTypeLine=2\n"
            "NoComm=\n[Ports]\nCom1=" +
            sim.slavePath().toUtf8() + "\n[Screening]\n" + screening + "\n");
        f.close();
        lineko::iniManager().setup(QStringLiteral("Lineko.INI"));
    }

    void run(const std::function<void(Terminal&, Windial&)>& script) {
        writeSettings();
        QtSerialLine port([](const QString& key) {
            return IniFile(QStringLiteral("Lineko.INI")).read(u"Ports", key);
        });
        lineko::history::CallLog log(&store, time);
        Terminal terminal(port, tray, configuracion);
        lineko::TerminalHistory history(terminal, {&store, &log, nullptr});
        lineko::TerminalScreening screen(terminal, &store, &log);
        blocked = std::make_unique<QSignalSpy>(&screen, &lineko::TerminalScreening::callBlocked);
        lineko::testing::runTerminal(terminal, [&](Windial& w) {
            EXPECT_EVENTUALLY_TRUE(sim.received().endsWith(kSetUpEnd), 2000);
            QTest::qWait(250);
            sim.clearReceived();
            script(terminal, w);
        });
        blocked.reset();
    }

    // The call ends: no more rings, and the line quiet.
    void waitForTheCallsEnd() {
        EXPECT_EVENTUALLY_TRUE(!sim.callInProgress() && !sim.offHook() && sim.pendingOutput() == 0,
                               12000);
        QTest::qWait(300);
    }

    StoredCall newest() { return store.newest(1).value(0); }

    // What the calls are framed by: moved on by hand between calls, so that
    // each is a call of its own without waiting for the rings' gap.
    lineko::testing::FakeTime time{QDateTime(QDate(2024, 3, 9), QTime(20, 38, 0))};
    ModemSim sim;
    QByteArray screening;
    lineko::history::HistoryStore store;
    std::function<void(QWidget*)> configuracion;
    lineko::testing::FakeTrayArea tray;
    QStringList boxes;
    std::unique_ptr<QSignalSpy> blocked;
};

// When each command reached the modem, from the test's start.
struct CommandTimes {
    explicit CommandTimes(ModemSim& sim) {
        clock.start();
        QObject::connect(&sim, &ModemSim::commandReceived, &sim,
                         [this](const QByteArray& line) { at[line] = clock.elapsed(); });
        QObject::connect(&sim, &ModemSim::callerReportSent, &sim,
                         [this](const QByteArray&) { reportAt = clock.elapsed(); });
    }
    QElapsedTimer clock;
    QHash<QByteArray, qint64> at;
    qint64 reportAt = -1;
};

// The call's report in every pace a modem hands it over in, for a blocking
// entry, a pattern, and a withheld number with its switch on. The modem gets
// exactly the two commands, the first within a second of the report and the
// second after the pause; the caller hears the line picked up and dropped.
TEST_F(TerminalScreeningTest, ABlockedCallerIsCutOffWithinASecondOfTheReport) {
    screening += "BlockPrivate=Yes\n";
    const struct {
        const char* number;
        const char* pace;
        const char* status;
        const char* bookName;
    } cases[] = {
        {"955550123", "off", "Llamada Bloqueada del Número: 955550123", "Publicidad"},
        {"+34955550123", "lines", "Llamada Bloqueada del Número: +34955550123", "Publicidad"},
        {"+34900123456", "115200", "Llamada Bloqueada del Número: +34900123456", ""},
        {"900123456", "9600", "Llamada Bloqueada del Número: 900123456", ""},
        {"P", "lines", "Llamada Bloqueada... Número Privado!", ""},
    };
    run([&](Terminal&, Windial& w) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.number);
            sim.clearReceived();
            sim.setPacing(*Pacing::parse(QLatin1String(c.pace)));
            const CommandTimes times(sim);
            const int blockedBefore = int(blocked->count());
            ASSERT_TRUE(sim.startCall(CallerInfo{c.number, "TELEVENTAS"}));
            EXPECT_EVENTUALLY_EQ(w.statusLine()->text(), QString::fromUtf8(c.status), 3000);
            waitForTheCallsEnd();

            EXPECT_EQ(sim.received(), QByteArray("ATH1\rATH0\r"));
            ASSERT_GE(times.reportAt, 0);
            ASSERT_TRUE(times.at.contains("ATH1"));
            ASSERT_TRUE(times.at.contains("ATH0"));
            EXPECT_LT(times.at["ATH1"] - times.reportAt, 1000);
            EXPECT_GE(times.at["ATH0"] - times.at["ATH1"], 1000 - 20);  // Pause=1
            const CallFate fate = sim.callFates().last();
            EXPECT_TRUE(fate.cutOff);
            EXPECT_EQ(blocked->count(), blockedBefore + 1);
            // The modem's answers were the rejection's: nothing else on the line.
            EXPECT_EQ(w.statusLine()->text(), QString::fromUtf8(c.status));
            EXPECT_TRUE(w.dialButton()->isEnabled());
            EXPECT_TRUE(boxes.isEmpty());

            EXPECT_EVENTUALLY_TRUE(newest().marks.blocked, 12000);
            EXPECT_EQ(newest().marks.bookName, QString::fromUtf8(c.bookName));
            // The next call starts well after this one's end.
            time.advance(20000);
        }
    });
}

TEST_F(TerminalScreeningTest, AnAllowedEntryAndAnUnknownNumberAreNeverCutOff) {
    sim.setRings(3);
    sim.setRingInterval(300);
    sim.setPacing(Pacing{Pacing::Kind::Lines, 0});
    run([&](Terminal&, Windial& w) {
        for (const char* number : {"8475550001", "5550199", "P"}) {
            SCOPED_TRACE(number);
            ASSERT_TRUE(sim.startCall(CallerInfo{number, "ANA GOMEZ"}));
            waitForTheCallsEnd();
            EXPECT_FALSE(sim.callFates().last().cutOff);
            EXPECT_EQ(sim.received(), QByteArray());
            time.advance(20000);
        }
        EXPECT_EQ(w.statusLine()->text(), QStringLiteral("Llamada Entrante... Número Privado!"));
        EXPECT_EQ(blocked->count(), 0);
    });
    const QList<StoredCall> calls = store.allCalls();
    ASSERT_EQ(calls.size(), 3);
    for (const StoredCall& call : calls) EXPECT_FALSE(call.marks.blocked);
    // The book's name first, the exchange's beside it.
    EXPECT_EQ(calls[2].marks.bookName, "Ana");
    EXPECT_EQ(shownName(calls[2].caller, calls[2].marks), "Ana (ANA GOMEZ)");
    EXPECT_EQ(calls[1].marks.bookName, "");
}

// A modem without ATH1 answers ERROR; ATA takes the line off hook instead, and
// its NO CARRIER is the rejection's, not a call result the window acts on.
TEST_F(TerminalScreeningTest, AModemThatRefusesAth1IsAnsweredWithAtaAndThenHungUp) {
    sim.setKnowsAth1(false);
    run([&](Terminal&, Windial& w) {
        w.numberEntry()->setText(QStringLiteral("123"));
        w.hangUpButton()->setFocus();
        ASSERT_TRUE(sim.startCall(CallerInfo{"955550123", ""}));
        EXPECT_EVENTUALLY_EQ(w.statusLine()->text(),
                             QStringLiteral("Llamada Bloqueada del Número: 955550123"), 3000);
        waitForTheCallsEnd();
        EXPECT_EQ(sim.received(), QByteArray("ATH1\rATA\rATH0\r"));
        EXPECT_TRUE(sim.callFates().last().cutOff);
        EXPECT_EQ(w.statusLine()->text(),
                  QStringLiteral("Llamada Bloqueada del Número: 955550123"));
        // No NO CARRIER acted on: the focus stays where it was.
        EXPECT_TRUE(w.hangUpButton()->hasFocus());
        EXPECT_EQ(blocked->count(), 1);
    });
    EXPECT_TRUE(newest().marks.blocked);
}

// Call waiting: a report that comes while our own call is up is never acted
// on, whatever the book says.
TEST_F(TerminalScreeningTest, AReportDuringOurOwnDialIsNeverActedOn) {
    sim.setRings(3);
    sim.setRingInterval(300);
    run([&](Terminal&, Windial& w) {
        w.numberEntry()->setText(QStringLiteral("5550100"));
        QTest::mouseClick(w.dialButton(), Qt::LeftButton);
        EXPECT_EVENTUALLY_TRUE(!w.dialButton()->isEnabled(), 2000);
        EXPECT_EVENTUALLY_TRUE(sim.received().startsWith("ATDT"), 2000);
        sim.clearReceived();
        ASSERT_TRUE(sim.startCall(CallerInfo{"955550123", ""}));
        waitForTheCallsEnd();
        EXPECT_EQ(sim.received(), QByteArray());
        EXPECT_FALSE(sim.callFates().last().cutOff);
    });
    EXPECT_FALSE(newest().marks.blocked);
    EXPECT_EQ(newest().marks.bookName, "Publicidad");
}

// The configuration window holds the window's side of the line: the caller is
// cut off all the same, and the window shows it once the window has closed.
TEST_F(TerminalScreeningTest, ABlockedCallerIsCutOffWhileTheConfigurationWindowIsOpen) {
    QString shownMeanwhile;
    Windial* window = nullptr;
    configuracion = [&](QWidget*) {
        ASSERT_TRUE(sim.startCall(CallerInfo{"955550123", ""}));
        waitForTheCallsEnd();
        shownMeanwhile = window->statusLine()->text();
    };
    run([&](Terminal&, Windial& w) {
        window = &w;
        const QString before = w.statusLine()->text();
        QTest::mouseClick(w.configButton(), Qt::LeftButton);
        EXPECT_EQ(sim.received(), QByteArray("ATH1\rATH0\r"));
        EXPECT_TRUE(sim.callFates().last().cutOff);
        EXPECT_EQ(shownMeanwhile, before);
        EXPECT_EVENTUALLY_EQ(w.statusLine()->text(),
                             QStringLiteral("Llamada Bloqueada del Número: 955550123"), 2000);
    });
    EXPECT_TRUE(newest().marks.blocked);
}

// From the tray: the ring brings the window back, and the blocked call sends
// it back there within a second of the hang-up's start.
TEST_F(TerminalScreeningTest, TheWindowGoesBackToTheTrayForABlockedCall) {
    run([&](Terminal& t, Windial& w) {
        w.showMinimized();
        EXPECT_EVENTUALLY_EQ(t.trayIcon().ENBANDEJA, 1, 2000);
        EXPECT_EVENTUALLY_TRUE(!w.isVisible(), 2000);
        QElapsedTimer sinceHangUp;
        QObject::connect(&sim, &ModemSim::commandReceived, &sim, [&](const QByteArray& line) {
            if (line == "ATH1") sinceHangUp.start();
        });
        bool shownByTheRing = false;
        QObject::connect(&sim, &ModemSim::ringSent, &sim, [&] {
            QTimer::singleShot(100, &w, [&] { shownByTheRing = shownByTheRing || w.isVisible(); });
        });
        ASSERT_TRUE(sim.startCall(CallerInfo{"955550123", ""}));
        EXPECT_EVENTUALLY_TRUE(sinceHangUp.isValid(), 3000);
        EXPECT_EVENTUALLY_TRUE(!w.isVisible() && t.trayIcon().ENBANDEJA == 1, 1000);
        EXPECT_LT(sinceHangUp.elapsed(), 1000);
        EXPECT_TRUE(shownByTheRing);
        waitForTheCallsEnd();
        EXPECT_FALSE(w.isVisible());
    });
}

}  // namespace
