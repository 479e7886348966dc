// The main window with calls beyond this desk: a port that is an NCID feed,
// driven by a scripted NCID server over loopback; the call log's events as the
// rest of the house hears them; the MQTT line of the history window; and the
// history's last calls for the NCID start-up log.

#include <gtest/gtest.h>

#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableView>
#include <QTcpServer>
#include <QTest>

#include "history/calllog.h"
#include "history/historystore.h"
#include "remote/mqttpublisher.h"
#include "remote/ncidfeed.h"
#include "remote/remotecalls.h"
#include "settings/inimanager.h"
#include "tests/remote/ncidpeers.h"
#include "tests/support/fakes.h"
#include "tests/support/faketime.h"
#include "tests/support/tempfolder.h"
#include "tests/support/terminalrun.h"
#include "ui/errorbox.h"
#include "ui/historydialog.h"
#include "ui/terminal.h"
#include "ui/terminalhistory.h"
#include "ui/terminalremote.h"
#include "ui/terminalscreening.h"

namespace {

using namespace lineko;
using lineko::remote::CallEvent;
using lineko::remote::testing::ScriptedServer;
using lineko::testing::FakeSerialLine;
using lineko::testing::FakeTrayArea;

// A greeting, then one logged call from 5559999 between the 254 and 250 lines, then the 300 line
// that ends the start-up. The logged number appears in no other script, so a window or a store
// that reacts to it has mistaken an old call for a live one.
const QByteArray kStartup =
    "200 Server: ncidd (NCID) 1.17\r\n210 API: 1.5 Feature Set 1\r\n"
    "254 Start of call log\r\n"
    "CIDLOG: *DATE*03092024*TIME*2038*LINE*-*NMBR*5559999*MESG*NONE*NAME*OLD*\r\n"
    "250 End of call log\r\n300 End of connection startup\r\n";
// RING*1 tells of ringing; the tests send the same line with RING*0 when the ringing stops.
const QByteArray kRing = "CIDINFO: *LINE*-*RING*1*TIME*20:40:01*\r\n";
const QByteArray kCid = "CID: *DATE*03092024*TIME*2040*LINE*-*NMBR*5550123*MESG*NONE*NAME*ANA*\r\n";

// Keeps a copy of each event in order of arrival, so that tests can compare the whole sequence of
// types and then look into single events by index.
class RecordingSink : public remote::CallEventSink {
public:
    void callEvent(const CallEvent& event) override { events << event; }
    QList<CallEvent> events;
};

// Everything a terminal needs, with fakes for the serial port and the tray. Each test builds its
// own log, history and remote on top, because the order and the set of them differ, and as locals
// they are gone before the members here are destroyed.
class TerminalRemoteTest : public lineko::testing::InTempFolder {
protected:
    // The terminal member is already constructed when this runs, so the settings only have to be
    // in place before a test runs the window. An ASSERT that fails here ends the set-up and the
    // test body is not run.
    void SetUp() override {
        InTempFolder::SetUp();
        lineko::setErrorBoxHandler([this](const QString& text) { boxes << text; });
        QFile f(path());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(
            "[IDConfig]\nPort=Com2\nSpeed=9600\nParity=N\nBitData=8\nBitStop=1\n"
            "TypeLine=2\nNoComm=\n");
        // Closed before the settings manager is set up, so that no bytes are still waiting in the
        // file's buffer when the settings are read.
        f.close();
        lineko::iniManager().setup(QStringLiteral("Lineko.INI"));
        ASSERT_TRUE(store.open(dir_.path()));
        ASSERT_TRUE(server.listen());
    }
    // The error box handler holds a pointer to this fixture, so it is taken away before the
    // fixture goes. The settings manager is shut down while the temporary folder is still there.
    void TearDown() override {
        lineko::setErrorBoxHandler({});
        lineko::iniManager().shutdown();
        InTempFolder::TearDown();
    }

    QString entry() const { return QStringLiteral("ncid://127.0.0.1:%1").arg(server.port()); }

    // The server's start-up, once the feed has connected for the `count`th time.
    void serveStartup(int count) {
        // The count covers connections since the server was made: 1 for the first, 2 after one
        // reconnection. A failed ASSERT leaves this helper but not its caller, which then fails at
        // its own next wait.
        ASSERT_TRUE(server.waitConnection(count));
        server.send(kStartup);
    }

    // Needs a visible window, since the Escape key goes to its number entry. Hiding may take some
    // turns of the event loop, so it is waited for before the tray state is checked.
    void toTray(Windial& w) {
        QTest::keyClick(w.numberEntry(), Qt::Key_Escape);
        QCoreApplication::processEvents();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !w.isVisible(); }, 2000));
        ASSERT_EQ(terminal.trayIcon().ENBANDEJA, 1);
    }

    QStringList boxes;
    // Records what is opened and written. Tests that play a modem set openResult to 0 first; the
    // feed tests leave it alone, as their port should stay untouched.
    FakeSerialLine port;
    FakeTrayArea tray;
    history::HistoryStore store;
    ScriptedServer server;
    // Declared after port and tray because members are initialised in order of declaration and
    // this one is built from both.
    Terminal terminal{port, tray};
};

TEST_F(TerminalRemoteTest, AFeedSendsNoSetUpShowsNoBoxAndCannotDial) {
    // The log and the history are wired up as for a modem line, so that the history's call-back
    // button is tested with a feed behind it.
    history::CallLog log(&store);
    TerminalHistory history(terminal, {&store, &log, nullptr});
    TerminalRemote remote(terminal, {&log, nullptr, nullptr, &history}, entry());
    ASSERT_NE(remote.feed(), nullptr);
    lineko::testing::runTerminal(terminal, [&](Windial& w) {
        remote.start();
        serveStartup(1);
        ASSERT_TRUE(QTest::qWaitFor([&] { return remote.feed()->isConnected(); }, 5000));
        EXPECT_EQ(w.statusLine()->text(), texts::kWaiting);
        // It asked the server to keep its log: those calls are not this line's.
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return server.received.lines.contains("HELLO: CMD: no_log"); }, 3000));
        EXPECT_FALSE(w.dialButton()->isEnabled());
        EXPECT_FALSE(w.hangUpButton()->isEnabled());

        // Two ways to dial that do not go through the disabled button: Return in the number entry
        // and a direct callBack(). Neither may reach the port, which is checked once the window
        // has closed.
        w.numberEntry()->setText(QStringLiteral("5550123"));
        QTest::keyClick(w.numberEntry(), Qt::Key_Return);
        terminal.callBack(QStringLiteral("5550123"));
        // A caller's report does not enable hang-up either.
        server.send(kRing + kCid);
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return w.statusLine()->text() == texts::kCallFromNumber + "5550123"; }, 3000));
        QCoreApplication::processEvents();
        EXPECT_FALSE(w.dialButton()->isEnabled());
        EXPECT_FALSE(w.hangUpButton()->isEnabled());

        history.open();
        ASSERT_NE(history.dialog(), nullptr);
        history.dialog()->table()->selectRow(0);
        EXPECT_FALSE(history.dialog()->callBackButton()->isEnabled());
        history.dialog()->close();
    });
    // Checked after the run so that it covers start, both dial attempts, the incoming call and the
    // history window together.
    EXPECT_TRUE(port.written.isEmpty());
    EXPECT_TRUE(port.opened.isEmpty());
    EXPECT_TRUE(boxes.isEmpty()) << boxes.join(u'|').toStdString();
}

// The same record as kCid with a number of the test's choice: cidLine("5550123") gives kCid byte
// for byte.
QByteArray cidLine(const QByteArray& number) {
    return "CID: *DATE*03092024*TIME*2040*LINE*-*NMBR*" + number + "*MESG*NONE*NAME*ANA*\r\n";
}

// Each script brings the window back from the tray and shows its number; the
// store keeps the call. A CID line alone tells of a ring too, and a paced link
// brings the lines a few bytes a read.
TEST_F(TerminalRemoteTest, ACallFromTheFeedBringsTheWindowBackWithTheNumber) {
    struct Case {
        const char* name;
        QByteArray number;
        bool ring;
        bool paced;
    };
    const Case cases[] = {
        {"ring then caller", "5550101", true, false},
        {"caller alone", "5550102", false, false},
        {"paced", "5550103", true, true},
    };
    // This clock moves only by advance(). The real waits below leave it still, so the end of a
    // call is decided by the test and not by how slow the machine is.
    lineko::testing::FakeTime time(QDateTime(QDate(2024, 3, 9), QTime(20, 40, 1)));
    history::CallLog log(&store, time);
    TerminalHistory history(terminal, {&store, &log, nullptr});
    TerminalRemote remote(terminal, {&log, nullptr, nullptr, &history}, entry());
    lineko::testing::runTerminal(terminal, [&](Windial& w) {
        remote.start();
        serveStartup(1);
        ASSERT_TRUE(QTest::qWaitFor([&] { return remote.feed()->isConnected(); }, 5000));
        // The start-up log was no ring.
        toTray(w);
        // Time for a wrong reaction to the start-up log to show; a check made at once could pass
        // before the window had a chance to come back.
        QTest::qWait(100);
        EXPECT_FALSE(w.isVisible());
        EXPECT_TRUE(store.newest(10).isEmpty());
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            // A window left visible by the case before would satisfy the wait below at once,
            // without the new call having done anything.
            if (w.isVisible()) toTray(w);
            const QByteArray lines = (c.ring ? kRing : QByteArray()) + cidLine(c.number);
            c.paced ? server.sendPaced(lines) : server.send(lines);
            EXPECT_TRUE(QTest::qWaitFor([&] { return w.isVisible(); }, 3000));
            // Waited for apart from the visibility: the ring line can bring the window back before
            // the caller's line has been read, above all on the paced link.
            EXPECT_TRUE(QTest::qWaitFor(
                [&] {
                    return w.statusLine()->text() ==
                           texts::kCallFromNumber + QString::fromLatin1(c.number);
                },
                3000))
                << w.statusLine()->text().toStdString();
            // The feed's ringing stops, and the line's gap passes: the next
            // call is a call of its own.
            server.send("CIDINFO: *LINE*-*RING*0*TIME*20:40:09*\r\n");
            // A real pause, so that the stop line is read under the old time, before the clock
            // jumps.
            QTest::qWait(20);
            // One second more than the gap that separates two calls. Without the jump the next
            // ring would count for the same call, and three rows would never be stored.
            time.advance(history::CallTracker::kRingGapMs + 1000);
            log.checkEnd();
        }
        EXPECT_TRUE(QTest::qWaitFor([&] { return store.newest(10).size() == 3; }, 3000));
        // newest() gives the latest call first, so 5550103 from the last case is in front and
        // 5550101 from the first case is at the end.
        const auto stored = store.newest(10);
        ASSERT_EQ(stored.size(), 3);
        EXPECT_EQ(stored.first().caller.number.text, QStringLiteral("5550103"));
        EXPECT_EQ(stored.last().caller.number.text, QStringLiteral("5550101"));
        EXPECT_EQ(stored.first().caller.name.text, QStringLiteral("ANA"));
    });
}

// A feed has no modem to hang up: a caller the address book blocks is marked
// as blocked (the status line, the history's "Bloqueada", the window sent back
// to the tray) and nothing goes to any port.
TEST_F(TerminalRemoteTest, ABlockedCallerOnAFeedIsMarkedAndNothingIsWritten) {
    // The entry has a number and no name, and "Bloquear" is what makes it a blocking one; 5550199,
    // used further down, is not in the book.
    ASSERT_TRUE(store.saveContacts({{QStringLiteral("5550123"), QString(), "Bloquear"}}));
    lineko::testing::FakeTime time(QDateTime(QDate(2024, 3, 9), QTime(20, 40, 1)));
    history::CallLog log(&store, time);
    TerminalHistory history(terminal, {&store, &log, nullptr});
    TerminalRemote remote(terminal, {&log, nullptr, nullptr, &history}, entry());
    TerminalScreening screening(terminal, &store, &log);
    QSignalSpy blocked(&screening, &TerminalScreening::callBlocked);
    lineko::testing::runTerminal(terminal, [&](Windial& w) {
        remote.start();
        serveStartup(1);
        ASSERT_TRUE(QTest::qWaitFor([&] { return remote.feed()->isConnected(); }, 5000));
        toTray(w);
        server.send(kRing + kCid);
        ASSERT_TRUE(QTest::qWaitFor([&] { return blocked.count() == 1; }, 3000));
        EXPECT_EQ(w.statusLine()->text(), QStringLiteral("Llamada Bloqueada del Número: 5550123"));
        EXPECT_TRUE(QTest::qWaitFor([&] { return !w.isVisible(); }, 2000))
            << "the window goes back where it was";
        // An allowed caller on the same feed is an ordinary call.
        server.send("CIDINFO: *LINE*-*RING*0*TIME*20:40:09*\r\n");
        QTest::qWait(20);
        // Closes the blocked call, so that the next caller gets a row and a mark of its own
        // instead of adding to this one.
        time.advance(history::CallTracker::kRingGapMs + 1000);
        log.checkEnd();
        server.send(kRing + cidLine("5550199"));
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return w.statusLine()->text() == texts::kCallFromNumber + "5550199"; }, 3000));
        EXPECT_TRUE(w.isVisible());
        server.send("CIDINFO: *LINE*-*RING*0*TIME*20:40:30*\r\n");
        QTest::qWait(20);
        time.advance(history::CallTracker::kRingGapMs + 1000);
        log.checkEnd();
        ASSERT_TRUE(QTest::qWaitFor([&] { return store.newest(10).size() == 2; }, 3000));
        const auto stored = store.newest(10);
        // With the newest call first, last() is the blocked 5550123 and first() the allowed
        // 5550199.
        EXPECT_EQ(stored.last().caller.number.text, QStringLiteral("5550123"));
        EXPECT_TRUE(stored.last().marks.blocked);
        EXPECT_FALSE(stored.first().marks.blocked);
    });
    // Counted again after the run: neither the allowed call nor the end of either call may have
    // raised the signal a second time.
    EXPECT_EQ(blocked.count(), 1);
    EXPECT_TRUE(port.written.isEmpty());
    EXPECT_TRUE(port.opened.isEmpty());
}

TEST_F(TerminalRemoteTest, AServerThatGoesAwayShowsTheModemGoneAndIsConnectedAgain) {
    // No log, sink, broker or history: the feed alone has to drive the window's status line.
    TerminalRemote remote(terminal, {}, entry());
    lineko::testing::runTerminal(terminal, [&](Windial& w) {
        remote.start();
        serveStartup(1);
        ASSERT_TRUE(QTest::qWaitFor([&] { return remote.feed()->isConnected(); }, 5000));
        server.dropConnection();
        EXPECT_TRUE(
            QTest::qWaitFor([&] { return w.statusLine()->text() == texts::kModemGone; }, 3000));
        // Back after the feed's first pause, and a call again as before.
        serveStartup(2);
        // The longer limit leaves room for the pause before the feed tries again and for the
        // second start-up.
        EXPECT_TRUE(
            QTest::qWaitFor([&] { return w.statusLine()->text() == texts::kWaiting; }, 5000));
        server.send(kCid);
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return w.statusLine()->text() == texts::kCallFromNumber + "5550123"; }, 3000));
    });
    EXPECT_TRUE(boxes.isEmpty());
}

TEST_F(TerminalRemoteTest, AServerThatIsNotThereAtStartShowsTheModemGoneWithoutABox) {
    // Read while the server still listens, then the server is closed, so that the address is well
    // formed but nothing answers there.
    const quint16 closed = server.port();
    server.server.close();
    TerminalRemote remote(terminal, {}, QStringLiteral("ncid://127.0.0.1:%1").arg(closed));
    lineko::testing::runTerminal(terminal, [&](Windial& w) {
        remote.start();
        EXPECT_TRUE(
            QTest::qWaitFor([&] { return w.statusLine()->text() == texts::kModemGone; }, 3000));
    });
    EXPECT_TRUE(boxes.isEmpty());
}

TEST_F(TerminalRemoteTest, AModemPortHasNoFeedAndSetsUpItsModem) {
    port.openResult = 0;
    TerminalRemote remote(terminal, {}, QStringLiteral("/dev/ttyUSB0"));
    EXPECT_EQ(remote.feed(), nullptr);
    lineko::testing::runTerminal(terminal,
                                 [&](Windial& w) { EXPECT_TRUE(w.dialButton()->isEnabled()); });
    EXPECT_FALSE(port.written.isEmpty());
}

// The events of a call of the modem as the call log frames them.
TEST_F(TerminalRemoteTest, EveryEventOfTheCallLogGoesOutOnce) {
    port.openResult = 0;
    // The offset of 3600 seconds is given explicitly so that the check on the event's time below
    // does not depend on the time zone of the machine.
    lineko::testing::FakeTime time(
        QDateTime(QDate(2024, 3, 9), QTime(20, 40, 1), Qt::OffsetFromUTC, 3600));
    // No store is needed: the events come from the way the log frames calls, not from what is
    // saved.
    history::CallLog log(nullptr, time);
    TerminalHistory history(terminal, {nullptr, &log, nullptr});
    RecordingSink sink;
    TerminalRemote remote(terminal, {&log, &sink, nullptr, nullptr}, QString());
    lineko::testing::runTerminal(terminal, [&](Windial&) {
        // The wait after each push lets the terminal read these bytes before the next ones come,
        // which makes every poll a read of its own.
        const auto poll = [&](const QByteArray& bytes) {
            port.push(bytes);
            QTest::qWait(20);
        };
        // 2 is the modem's numeric result code for RING, so this is the first ring, at second 0.
        poll("2\r");
        time.advance(1000);
        // The number and the name in reads of their own.
        poll("NMBR = 5550123\r");
        poll("NAME = ANA\r");
        // One second passed before the report and four pass here, so the second ring falls at
        // second 5.
        time.advance(4000);
        poll("2\r");
        // A repeated report is no news.
        poll("NMBR = 5550123\rNAME = ANA\r");
        // Exactly the gap after the last ring, with nothing added: the call has to count as ended
        // at the limit itself, not only beyond it.
        time.advance(int(history::CallTracker::kRingGapMs));
        log.checkEnd();
    });
    using T = CallEvent::Type;
    QList<T> types;
    for (const CallEvent& e : sink.events) types << e.type;
    // One CallerId for the report, with the name of its later read.
    ASSERT_EQ(types, (QList<T>{T::Ring, T::CallerId, T::Ring, T::Ended}));
    const QList<CallEvent>& e = sink.events;
    EXPECT_EQ(e[0].rings, 1);
    EXPECT_TRUE(e[0].number.isEmpty());
    // The clock now stands at the start plus 1000 + 4000 ms plus the gap. Taking 5000 ms and the
    // gap off again gives the moment of the first ring.
    EXPECT_EQ(e[0].time, time.wall.addMSecs(-5000 - history::CallTracker::kRingGapMs));
    EXPECT_EQ(e[0].time.offsetFromUtc(), 3600);
    EXPECT_EQ(e[1].number, QStringLiteral("5550123"));
    EXPECT_EQ(e[1].name, QStringLiteral("ANA"));
    EXPECT_EQ(e[1].time, e[0].time.addMSecs(1000));
    EXPECT_EQ(e[2].rings, 2);
    // Once the caller is known, later rings of the same call carry the number, while the first
    // ring above had none.
    EXPECT_EQ(e[2].number, QStringLiteral("5550123"));
    EXPECT_EQ(e[3].rings, 2);
    for (const CallEvent& event : e) EXPECT_FALSE(event.fromFeed);
}

// A number whose report has no name goes out once the name has had its moment,
// or at once with the next ring.
TEST_F(TerminalRemoteTest, ANumberWithoutANameGoesOutAfterAMomentOrWithTheNextRing) {
    port.openResult = 0;
    lineko::testing::FakeTime time(QDateTime(QDate(2024, 3, 9), QTime(20, 40, 1)));
    history::CallLog log(nullptr, time);
    TerminalHistory history(terminal, {nullptr, &log, nullptr});
    RecordingSink sink;
    TerminalRemote remote(terminal, {&log, &sink, nullptr, nullptr}, QString());
    lineko::testing::runTerminal(terminal, [&](Windial&) {
        port.push("2\rNMBR = 5550123\r");
        QTest::qWait(20);
        // Only the ring is out. The number is held back for a while in case a name follows in a
        // later read.
        EXPECT_EQ(sink.events.size(), 1);
        // The wait for a name runs on real time: the fake clock stands still here and the CallerId
        // comes all the same. Four times the settle time is slack for a slow machine.
        EXPECT_TRUE(QTest::qWaitFor([&] { return sink.events.size() == 2; },
                                    4 * TerminalRemote::kReportSettleMs));
        // Nobody calls checkEnd() in this test. The next ring, coming after the gap, has to close
        // the first call itself, which puts Ended in front of the second call's Ring.
        time.advance(history::CallTracker::kRingGapMs + 1000);
        port.push("2\rNMBR = 5550124\r");
        QTest::qWait(20);
        time.advance(4000);
        // Sent about 20 ms after the number, to arrive before the name's wait is over. The held
        // CallerId has to go out ahead of this Ring, or the order checked below would be reversed.
        port.push("2\r");
        QTest::qWait(20);
    });
    using T = CallEvent::Type;
    QList<T> types;
    for (const CallEvent& e : sink.events) types << e.type;
    // There is no Ended at the close: the second call is still open when the window goes, as the
    // clock has not passed the gap again.
    ASSERT_EQ(types, (QList<T>{T::Ring, T::CallerId, T::Ended, T::Ring, T::CallerId, T::Ring}));
    EXPECT_EQ(sink.events[1].number, QStringLiteral("5550123"));
    EXPECT_EQ(sink.events[4].number, QStringLiteral("5550124"));
}

TEST_F(TerminalRemoteTest, ABlockedCallGoesOutAsBlockedInPlaceOfItsCallerId) {
    port.openResult = 0;
    history::CallLog log(nullptr);
    RecordingSink sink;
    TerminalRemote remote(terminal, {&log, &sink, nullptr, nullptr}, QString());
    // Decided on the report, before the call log hears of it.
    QObject::connect(&terminal, &Terminal::lineReportedCaller, &remote,
                     &TerminalRemote::callBlocked);
    // Built after the connection above on purpose. Qt runs slots in the order they were connected,
    // so the remote learns of the block before the history passes the caller on to the log; the
    // other way round, the log would hear of the caller first.
    TerminalHistory history(terminal, {nullptr, &log, nullptr});
    lineko::testing::runTerminal(terminal, [&](Windial&) {
        port.push("2\rNMBR = 5550123\r");
        ASSERT_TRUE(QTest::qWaitFor([&] { return sink.events.size() >= 2; }, 2000));
        // A little more time, so that a CallerId sent in addition to the Blocked event can still
        // turn up and break the count of two.
        QTest::qWait(20);
    });
    ASSERT_EQ(sink.events.size(), 2);
    EXPECT_EQ(sink.events[0].type, CallEvent::Type::Ring);
    EXPECT_EQ(sink.events[1].type, CallEvent::Type::Blocked);
    EXPECT_EQ(sink.events[1].number, QStringLiteral("5550123"));
    // The Blocked event carries the rings so far, here the single one that came before the report.
    EXPECT_EQ(sink.events[1].rings, 1);
}

TEST_F(TerminalRemoteTest, FeedCallsReachTheHouseMarkedAsFromTheFeed) {
    history::CallLog log(&store);
    TerminalHistory history(terminal, {&store, &log, nullptr});
    RecordingSink sink;
    TerminalRemote remote(terminal, {&log, &sink, nullptr, &history}, entry());
    lineko::testing::runTerminal(terminal, [&](Windial&) {
        remote.start();
        serveStartup(1);
        ASSERT_TRUE(QTest::qWaitFor([&] { return remote.feed()->isConnected(); }, 5000));
        server.send(kRing + kCid);
        ASSERT_TRUE(QTest::qWaitFor([&] { return sink.events.size() >= 2; }, 3000));
    });
    // Asserted again because a failed ASSERT in the lambda leaves only the lambda; without this
    // the indexing below could run past the end of the list.
    ASSERT_GE(sink.events.size(), 2);
    EXPECT_EQ(sink.events[1].type, CallEvent::Type::CallerId);
    EXPECT_EQ(sink.events[1].name, QStringLiteral("ANA"));
    for (const CallEvent& event : sink.events) EXPECT_TRUE(event.fromFeed);
}

TEST_F(TerminalRemoteTest, TheHistoryWindowSaysWhileTheBrokerIsAwayOnALineOfItsOwn) {
    // Listens for a moment just to get a free port number from the system. Once closed, a
    // connection to it is refused, which is how the broker is away.
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
    const quint16 brokerPort = closed.serverPort();
    closed.close();
    remote::RemoteCalls calls(dir_.path(), nullptr);
    // Keeps the test off the desktop's keyring, which could differ from machine to machine or ask
    // the user something.
    calls.passwords().setKeyringAllowed(false);
    port.openResult = 0;
    TerminalHistory history(terminal, {&store, nullptr, nullptr});
    TerminalRemote remote(terminal, {nullptr, nullptr, &calls, &history}, QString());
    lineko::testing::runTerminal(terminal, [&](Windial&) {
        history.open();
        // Fetched after open(), since the label belongs to the dialog that open() makes.
        QLabel* status = history.dialog()->statusLine();
        EXPECT_TRUE(status->text().isEmpty());
        calls.apply("[MQTT]\nHost=127.0.0.1\nPort=" + QByteArray::number(brokerPort) + "\n");
        // The label can hold several lines, so the message is looked for as a whole line and not
        // as the label's entire text.
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                return status->text().split(u'\n').contains(
                    QStringLiteral("NO se puede Conectar al Servidor MQTT."));
            },
            5000))
            << status->text().toStdString();
        // Off again: the line goes.
        calls.apply("");
        // No other message is due in this window, so the label has to be empty again and not keep
        // a blank line.
        EXPECT_TRUE(QTest::qWaitFor([&] { return status->text().isEmpty(); }, 3000));
        history.dialog()->close();
    });
}

TEST_F(TerminalRemoteTest, TheStartUpLogIsTheNewestCallsOldestFirst) {
    const QDateTime start(QDate(2024, 3, 9), QTime(20, 38, 5));
    store.addCall(start, CallerData::ofNumber("5550001", "ANA"), 1);
    store.addCall(start.addSecs(60), CallerData::withoutNumber(CallerAbsence::Private), 2);
    store.addCall(start.addSecs(120), CallerData::ofNumber("5550003"), 3);
    const StoreCallHistory source(store);
    // Of the three calls, at 0, 60 and 120 seconds, a limit of 2 drops the oldest. The private
    // call at 60 then comes before 5550003 at 120, the reverse of the order newest() uses.
    const QList<CallEvent> calls = source.lastCalls(2);
    ASSERT_EQ(calls.size(), 2);
    EXPECT_EQ(calls[0].reason, CallEvent::Reason::Private);
    EXPECT_TRUE(calls[0].number.isEmpty());
    EXPECT_EQ(calls[0].rings, 2);
    EXPECT_EQ(calls[0].time, start.addSecs(60));
    EXPECT_EQ(calls[1].number, QStringLiteral("5550003"));
    EXPECT_EQ(calls[1].type, CallEvent::Type::CallerId);
    // A limit above the number of stored calls gives what there is, so the first is the oldest,
    // 5550001.
    EXPECT_EQ(source.lastCalls(10).first().name, QStringLiteral("ANA"));

    // The address book's name before the exchange's; a call it cut off is
    // told as blocked.
    store.addCall(start.addSecs(180), CallerData::ofNumber("5550004", "EXCHANGE"), 1,
                  {QStringLiteral("Casa"), true});
    const CallEvent blocked = source.lastCalls(1).first();
    EXPECT_EQ(blocked.type, CallEvent::Type::Blocked);
    EXPECT_EQ(blocked.name, QStringLiteral("Casa"));
    EXPECT_EQ(blocked.number, QStringLiteral("5550004"));
}

TEST(CallerOfEvent, TheReasonOrTheNumberAsTheLineKeepsThem) {
    CallEvent e;
    e.number = QStringLiteral("5550123");
    e.name = QStringLiteral("ANA");
    EXPECT_EQ(callerOfEvent(e), CallerData::ofNumber("5550123", "ANA"));
    // Without a number the reason decides, and the name is kept beside it.
    e.number.clear();
    e.reason = CallEvent::Reason::Unavailable;
    EXPECT_EQ(callerOfEvent(e), CallerData::withoutNumber(CallerAbsence::Unavailable, "ANA"));
    // Neither a number nor a reason: the caller counts as not reported, although the event still
    // has the name ANA.
    e.reason = CallEvent::Reason::None;
    EXPECT_FALSE(callerOfEvent(e).numberReported);
}

}  // namespace
