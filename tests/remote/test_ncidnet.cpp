// The NCID server against scripted clients, the NCID feed against a scripted
// server, and the feed against the server, over loopback TCP.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QSignalSpy>

#include "remote/ncidfeed.h"
#include "remote/ncidserver.h"
#include "remote/remotecalls.h"
#include "tests/remote/ncidpeers.h"
#include "tests/remote/remoteprinters.h"
#include "tests/support/eventually.h"

using namespace lineko::remote;
using lineko::remote::testing::FakeHistory;
using lineko::remote::testing::ScriptedClient;
using lineko::remote::testing::ScriptedServer;

namespace {

using T = CallEvent::Type;
using R = CallEvent::Reason;

const QDateTime kAt(QDate(2024, 6, 1), QTime(14, 5, 9));

// Builds a local call event. It does not touch fromFeed, so a test that needs that mark sets it
// afterwards. The time defaults to kAt, which lets the expected lines be written out as constants.
CallEvent event(T type, int rings, const QString& number = {}, const QString& name = {},
                R reason = R::None, const QDateTime& at = kAt) {
    CallEvent e;
    e.type = type;
    e.rings = rings;
    e.number = number;
    e.name = name;
    e.reason = reason;
    e.time = at;
    return e;
}

// Each test gets a fresh server on its own port, with three past calls: one plain, one withheld,
// one blocked. They cover the three log forms, a CIDLOG with a number, a CIDLOG with PRIVATE in
// its place, and a HUPLOG.
class NcidServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        history.calls = {
            event(T::CallerId, 0, "5550123", "JUAN PEREZ", R::None,
                  QDateTime(QDate(2024, 5, 31), QTime(9, 0))),
            event(T::CallerId, 0, {}, {}, R::Private, QDateTime(QDate(2024, 5, 31), QTime(9, 30))),
            event(T::Blocked, 0, "8475550001", "VENTAS", R::None,
                  QDateTime(QDate(2024, 6, 1), QTime(8, 0))),
        };
        // Port 0 lets the system pick a free port, so clients must ask server.port() for it. A
        // failed assertion in SetUp keeps the test body from running against a server that isn't
        // there.
        ASSERT_TRUE(server.listen(QStringLiteral("127.0.0.1"), 0))
            << qPrintable(server.errorString());
    }

    // Declared before the server, which holds a pointer to it: members are destroyed in reverse
    // order, so the history outlives the server.
    FakeHistory history;
    NcidServer server{&history};
};

TEST_F(NcidServerTest, AClientGetsTheWholeStartupWithTheLog) {
    ScriptedClient client(server.port());
    ASSERT_TRUE(client.waitStartup());
    const QList<QByteArray> expected = {
        "200 Server: Lineko 1.0",
        "210 API: 1.5 Feature Set 1",
        "254 Start of call log",
        "CIDLOG: *DATE*05312024*TIME*0900*LINE*-*NMBR*5550123*MESG*NONE*NAME*JUAN PEREZ*",
        "CIDLOG: *DATE*05312024*TIME*0930*LINE*-*NMBR*PRIVATE*MESG*NONE*NAME*NO NAME*",
        "HUPLOG: *DATE*06012024*TIME*0800*LINE*-*NMBR*8475550001*MESG*NONE*NAME*VENTAS*",
        "250 End of call log",
        "300 End of connection startup",
    };
    // The whole list is compared, so order counts as well: greeting, API line, the log oldest
    // first between 254 and 250, then 300.
    EXPECT_EQ(client.lines(), expected);
    EXPECT_EQ(history.asked, 200) << "the log holds the last 200 calls";
    // Every line ends in CRLF.
    EXPECT_EQ(client.collected.raw.count("\r\n"), expected.size());
    // Counting single line feeds too rules out a bare one: 8 CRLF pairs and 8 feeds leave no feed
    // without its carriage return.
    EXPECT_EQ(client.collected.raw.count('\n'), expected.size());
    EXPECT_EQ(server.clientCount(), 1);
}

TEST_F(NcidServerTest, AnEmptyHistorySaysSo) {
    // The server is already listening here, so the test also shows that the log is read when a
    // client comes, not when listening starts.
    history.calls.clear();
    ScriptedClient client(server.port());
    ASSERT_TRUE(client.waitStartup());
    // mid(2) skips the 200 and 210 lines, which are the same whatever the log holds.
    EXPECT_EQ(client.lines().mid(2),
              (QList<QByteArray>{"252 Call log empty", "300 End of connection startup"}));
}

TEST_F(NcidServerTest, HelloLinesBeforeOrAfterTheGreetingAreHeard) {
    // Before: sent at once on connecting, before a byte of the greeting is read.
    ScriptedClient early(server.port());
    ASSERT_TRUE(early.waitConnected());
    early.send("HELLO: IDENT: client scripted 1.0\r\nHELLO: CMD: no_log\r\n");
    ASSERT_TRUE(early.waitStartup());
    EXPECT_EQ(early.lines().mid(2),
              (QList<QByteArray>{"251 Call log not sent", "300 End of connection startup"}));

    // After: once the 210 line has come, as the protocol document has it.
    ScriptedClient late(server.port());
    // The no_log has to reach the server between its 210 line and the log. This works because the
    // server pauses there; without that gap the log would already be out.
    ASSERT_TRUE(late.waitLines(2));
    ASSERT_EQ(late.lines()[1], QByteArray("210 API: 1.5 Feature Set 1"));
    // Ends in a bare line feed where the early client sent CRLF, so both endings have to be
    // understood.
    late.send("HELLO: CMD: no_log\n");
    ASSERT_TRUE(late.waitStartup());
    EXPECT_EQ(late.lines()[2], QByteArray("251 Call log not sent"));

    // An ident alone changes nothing, and no_log stayed with the clients that sent it.
    ScriptedClient named(server.port());
    ASSERT_TRUE(named.waitConnected());
    named.send("HELLO: IDENT: client other 2.0\n");
    ASSERT_TRUE(named.waitStartup());
    EXPECT_EQ(named.lines()[2], QByteArray("254 Start of call log"));
    // Two greeting lines, 254, three calls, 250 and 300 make 8: the full log again.
    EXPECT_EQ(named.lines().size(), 8);
}

TEST_F(NcidServerTest, LiveLinesForEachKindOfCall) {
    ScriptedClient client(server.port());
    ASSERT_TRUE(client.waitStartup());
    const CallEvent calls[] = {
        // A call with a number and a name.
        event(T::Ring, 1),
        event(T::CallerId, 1, "5550123", "JUAN PEREZ"),
        event(T::Ring, 2),
        event(T::Ended, 2, "5550123"),
        // One without a number.
        event(T::Ring, 1),
        event(T::CallerId, 1, {}, {}, R::None),
        event(T::Ended, 1),
        // One withheld, one rejected by the address book.
        event(T::CallerId, 1, {}, {}, R::Private),
        event(T::Blocked, 1, "8475550001", "VENTAS"),
    };
    // Nine events give nine lines. An Ended event becomes RING*0 whatever its own count, so the
    // one with 2 rings and the one with 1 print alike.
    for (const CallEvent& e : calls) server.callEvent(e);
    // A call from an NCID feed is not served again.
    CallEvent fed = event(T::CallerId, 1, "999");
    // Apart from its number this is an ordinary caller ID event; the mark alone must keep it off
    // the wire, or a feed and a server in one program would echo calls.
    fed.fromFeed = true;
    server.callEvent(fed);

    const QList<QByteArray> expected = {
        "CIDINFO: *LINE*-*RING*1*TIME*14:05:09*",
        "CID: *DATE*06012024*TIME*1405*LINE*-*NMBR*5550123*MESG*NONE*NAME*JUAN PEREZ*",
        "CIDINFO: *LINE*-*RING*2*TIME*14:05:09*",
        "CIDINFO: *LINE*-*RING*0*TIME*14:05:09*",
        "CIDINFO: *LINE*-*RING*1*TIME*14:05:09*",
        "CID: *DATE*06012024*TIME*1405*LINE*-*NMBR*NO-NUMBER*MESG*NONE*NAME*NO NAME*",
        "CIDINFO: *LINE*-*RING*0*TIME*14:05:09*",
        "CID: *DATE*06012024*TIME*1405*LINE*-*NMBR*PRIVATE*MESG*NONE*NAME*NO NAME*",
        "HUP: *DATE*06012024*TIME*1405*LINE*-*NMBR*8475550001*MESG*NONE*NAME*VENTAS*",
    };
    EXPECT_EVENTUALLY_EQ(client.liveLines(), expected, 5000);
    // The check above stops as soon as the list matches, so an extra line could still be on its
    // way. Running the event loop a little longer gives it time to arrive before the second
    // comparison.
    QTest::qWait(50);
    EXPECT_EQ(client.liveLines(), expected) << "nothing more, the fed call included";
}

TEST_F(NcidServerTest, EventsDuringTheStartupComeAfterItsEnd) {
    ScriptedClient client(server.port());
    ASSERT_TRUE(client.waitLines(2));  // greeting read; the log is not out yet
    // Raised while the server still waits to send the log. The event has to be held back, since a
    // client would otherwise find a live line inside the startup.
    server.callEvent(event(T::Ring, 1));
    ASSERT_TRUE(client.waitStartup());
    EXPECT_EVENTUALLY_EQ(client.liveLines(),
                         QList<QByteArray>{"CIDINFO: *LINE*-*RING*1*TIME*14:05:09*"}, 5000);
    // Index 2 is the place right after the 210 line, so the ring did not slip in between the
    // greeting and the log.
    EXPECT_EQ(client.lines().indexOf("254 Start of call log"), 2);
}

TEST_F(NcidServerTest, KeepAlivesLateHellosAndOtherLinesAreIgnored) {
    ScriptedClient client(server.port());
    ASSERT_TRUE(client.waitStartup());
    const int before = int(client.lines().size());
    client.send("\n\r\nREQ: YO\nHELLO: CMD: no_log\nMSG: hi ###DATE*06012024*\n");
    // One line of 10000 bytes, far longer than a real request. It must be swallowed without an
    // answer and without costing the client its connection.
    client.send(QByteArray(10000, 'z') + "\n");
    QTest::qWait(100);
    EXPECT_EQ(client.lines().size(), before) << "no answer to any of it";
    EXPECT_EQ(server.clientCount(), 1);
    // A live call afterwards proves the connection still works: the late no_log and the overlong
    // line did not stop delivery.
    server.callEvent(event(T::Ring, 1));
    EXPECT_EVENTUALLY_EQ(client.lines().size(), before + 1, 5000);
}

TEST_F(NcidServerTest, AClientThatStopsReadingIsDroppedAndTheOthersServed) {
    ScriptedClient reader(server.port());
    ASSERT_TRUE(reader.waitStartup());

    // A client that connects and never reads, with a small window.
    const int silent = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(silent, 0);
    // Set before connect(), since the receive window is settled as the connection opens. A small
    // buffer fills soon, after which the lines pile up on the server's side.
    const int small = 4096;
    ::setsockopt(silent, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(server.port());
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // This blocking call succeeds though the server shares the thread: the kernel completes the
    // handshake for a listening socket. The server only takes the client in once the event loop
    // runs, hence the wait that follows.
    ASSERT_EQ(::connect(silent, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    ASSERT_EVENTUALLY_TRUE(server.clientCount() == 2, 5000);

    const CallEvent call = event(T::CallerId, 1, "5550123", QString(50, u'N'), R::None, kAt);
    int sent = 0;
    // Ends when the server drops the silent client. The cap of 200000 lines makes the test fail
    // instead of running forever if it never does.
    while (server.clientCount() == 2 && sent < 200000) {
        server.callEvent(call);
        // Every 64th event lets the loop run so that the server can write and the reader can read.
        // Without it the reader would fall behind as well and both clients would look stalled.
        if (++sent % 64 == 0) QCoreApplication::processEvents();
    }
    EXPECT_EQ(server.clientCount(), 1) << "still there after " << sent << " lines";
    // The reader got every line, the last included.
    server.callEvent(event(T::Ended, 1));
    // One line for each pass of the loop plus the closing RING*0. The long timeout allows for a
    // large backlog.
    EXPECT_EVENTUALLY_EQ(reader.liveLines().size(), sent + 1, 20000);
    // The check above does not end the test when it fails, and last() must not be called on an
    // empty list.
    if (!reader.liveLines().isEmpty()) {
        EXPECT_EQ(reader.liveLines().last(), QByteArray("CIDINFO: *LINE*-*RING*0*TIME*14:05:09*"));
    }
    ::close(silent);
}

TEST_F(NcidServerTest, SixteenClientsAtMostAndASeventeenthIsClosed) {
    std::vector<std::unique_ptr<ScriptedClient>> clients;
    for (int i = 0; i < 16; ++i) clients.push_back(std::make_unique<ScriptedClient>(server.port()));
    // Every startup has to finish before the next client connects, so that all sixteen places are
    // surely taken by then.
    for (int i = 0; i < 16; ++i) ASSERT_TRUE(clients[i]->waitStartup()) << "client " << i + 1;
    EXPECT_EQ(server.clientCount(), 16);

    ScriptedClient seventeenth(server.port());
    EXPECT_TRUE(seventeenth.waitClosed());
    // The client over the limit is closed without a single byte, not even the greeting.
    EXPECT_TRUE(seventeenth.lines().isEmpty());
    EXPECT_EQ(server.clientCount(), 16);

    // The sixteen still get their lines; one leaving makes room for another.
    server.callEvent(event(T::Ring, 1));
    for (auto& c : clients) EXPECT_EVENTUALLY_EQ(c->liveLines().size(), 1, 5000);
    clients.front()->socket.disconnectFromHost();
    // The place must be seen as free before the next client connects, or it would be turned away
    // as a seventeenth.
    EXPECT_EVENTUALLY_EQ(server.clientCount(), 15, 5000);
    ScriptedClient another(server.port());
    EXPECT_TRUE(another.waitStartup());
    EXPECT_EQ(server.clientCount(), 16);
}

TEST(NcidServerAddress, LoopbackUnlessTheUserOpensIt) {
    // RemoteCalls reads the section; its default address is the loopback one.
    RemoteCalls remote(QString(), nullptr);
    // The section names no address, which is what puts the default to the test; port 0 again takes
    // any free port.
    remote.apply("[NCID]\nServer=Yes\nPort=0\n");
    ASSERT_TRUE(remote.ncidServer().isListening()) << qPrintable(remote.ncidServer().errorString());
    EXPECT_EQ(remote.ncidServer().address(), QHostAddress(QHostAddress::LocalHost));
    remote.apply("[NCID]\nServer=No\n");
    EXPECT_FALSE(remote.ncidServer().isListening());

    // Listening needs no history, so a null one will do as long as no client connects.
    NcidServer server(nullptr);
    EXPECT_TRUE(server.listen(QStringLiteral("localhost"), 0));
    EXPECT_EQ(server.address(), QHostAddress(QHostAddress::LocalHost));
    // The server is still listening on loopback here; a second listen() moves it to the new
    // address.
    EXPECT_TRUE(server.listen(QStringLiteral("0.0.0.0"), 0));
    EXPECT_EQ(server.address(), QHostAddress(QHostAddress::AnyIPv4));
    // A host name other than localhost is refused. The failed call also leaves the server stopped,
    // not still listening on the address from before.
    EXPECT_FALSE(server.listen(QStringLiteral("desk.lan"), 0));
    EXPECT_FALSE(server.isListening());
    EXPECT_FALSE(server.errorString().isEmpty());
}

// --- The feed -------------------------------------------------------------

NcidFeed::Options quickFeed() {
    NcidFeed::Options o;
    // Short pauses between tries, from 200 ms up to 1000 ms, keep the reconnecting tests within
    // their timeouts.
    o.firstPauseMs = 200;
    o.maxPauseMs = 1000;
    return o;
}

// Collects what a feed signals, in order of arrival. Create it before feed.start(), or early
// signals are missed.
struct FeedRecord {
    explicit FeedRecord(NcidFeed& feed) {
        QObject::connect(&feed, &NcidFeed::callEvent, &context,
                         [this](const CallEvent& e) { events.append(e); });
        QObject::connect(&feed, &NcidFeed::logReceived, &context,
                         [this](const QList<CallEvent>& l) { logs.append(l); });
        QObject::connect(&feed, &NcidFeed::connectedChanged, &context,
                         [this](bool c) { connected.append(c); });
    }
    // What matters of the events: their times are those of their arrival.
    QList<CallEvent> untimed() const {
        QList<CallEvent> out = events;
        // Cleared to a null time, the same as fromFeed() gives, so that the two can be compared.
        for (CallEvent& e : out) e.time = QDateTime();
        return out;
    }
    QList<CallEvent> events;
    QList<QList<CallEvent>> logs;
    QList<bool> connected;
    // Receiver of the three connections, which end when it is destroyed. As the last member it
    // goes first, so no signal can reach the lists once they are gone.
    QObject context;
};

// The event a test expects out of a feed: marked as fed and without a time, to match
// FeedRecord::untimed().
CallEvent fromFeed(T type, int rings, const QString& number = {}, const QString& name = {},
                   R reason = R::None) {
    CallEvent e = event(type, rings, number, name, reason, QDateTime());
    e.fromFeed = true;
    return e;
}

// The rest of a startup after the greeting. The OPT line between 250 and 300 is one the feed has
// to pass over without ending the startup or the log.
const QByteArray kLogAndEnd =
    "254 Start of call log\r\n"
    "CIDLOG: *DATE*05312024*TIME*0900*LINE*POTS*NMBR*5550123*MESG*NONE*NAME*ANA*\r\n"
    "250 End of call log\r\n"
    "OPT: hangup-1\r\n"
    "300 End of connection startup\r\n";

// The 210 line comes with or without a colon after API, and both must give version 1.5. Paced
// sending cuts the text across reads, so the feed has to keep an unfinished line until its end
// arrives.
TEST(NcidFeedTest, ReadsAServerOfEitherApiFormPacedOverManyReads) {
    for (const QByteArray& api : {QByteArray("210 API 1.5 Feature Set 1 2 3 4\r\n"),
                                  QByteArray("210 API: 1.5 Feature Set 1\r\n")}) {
        SCOPED_TRACE(api.constData());
        ScriptedServer server;
        ASSERT_TRUE(server.listen());
        NcidFeed feed(QStringLiteral("127.0.0.1"), server.port(), quickFeed());
        FeedRecord record(feed);
        feed.start();
        ASSERT_TRUE(server.waitConnection(1));
        server.send("200 Server: ncidd (NCID) 1.6\r\n" + api);
        // HELLO comes once the 210 is in; the log is wanted, so no no_log.
        ASSERT_EVENTUALLY_TRUE(!server.received.lines.isEmpty(), 5000);
        EXPECT_EQ(server.received.lines, QList<QByteArray>{"HELLO: IDENT: client Lineko 1.0"});
        EXPECT_EQ(feed.serverApi(), QStringLiteral("1.5"));

        server.sendPaced(kLogAndEnd);
        ASSERT_EVENTUALLY_TRUE(feed.isConnected(), 5000);
        ASSERT_EQ(record.logs.size(), 1);
        ASSERT_EQ(record.logs[0].size(), 1);
        EXPECT_EQ(record.logs[0][0].number, QStringLiteral("5550123"));
        EXPECT_TRUE(record.events.isEmpty()) << "the log is not replayed as rings";

        server.sendPaced(
            "CIDINFO: *LINE*POTS*RING*1*TIME*14:05:09*\n"
            "CID: *DATE*06012024*TIME*1405*LINE*POTS*NMBR*5550123*MESG*NONE*JJJJ*x*NAME*ANA*\n"
            "WHAT: is this\n"
            "CIDINFO: *LINE*POTS*RING*0*TIME*14:05:20*\n");
        // Four lines give three events: the WHAT line is skipped, as is the unknown JJJJ field
        // within the CID line. The caller ID takes its ring count of 1 from the CIDINFO line
        // before it.
        const QList<CallEvent> expected = {fromFeed(T::Ring, 1),
                                           fromFeed(T::CallerId, 1, "5550123", "ANA"),
                                           fromFeed(T::Ended, 1)};
        EXPECT_EVENTUALLY_EQ(record.untimed(), expected, 5000);
        for (const CallEvent& e : record.events) EXPECT_TRUE(e.time.isValid());
    }
}

TEST(NcidFeedTest, CanAskTheServerToKeepItsLog) {
    ScriptedServer server;
    ASSERT_TRUE(server.listen());
    NcidFeed::Options options = quickFeed();
    options.wantLog = false;
    NcidFeed feed(QStringLiteral("127.0.0.1"), server.port(), options);
    feed.start();
    ASSERT_TRUE(server.waitConnection(1));
    server.send("200 Server: x\r\n210 API: 1.5 Feature Set 1\r\n");
    // The order matters in this comparison: the ident goes first, then the request to leave out
    // the log.
    EXPECT_EVENTUALLY_EQ(
        server.received.lines,
        (QList<QByteArray>{"HELLO: IDENT: client Lineko 1.0", "HELLO: CMD: no_log"}), 5000);
}

TEST(NcidFeedTest, AServerThatDropsAndComesBackIsReadAgain) {
    ScriptedServer server;
    ASSERT_TRUE(server.listen());
    // Kept because the feed goes on trying this one port, so the server must come back on the same
    // number.
    const quint16 port = server.port();
    NcidFeed feed(QStringLiteral("127.0.0.1"), port, quickFeed());
    FeedRecord record(feed);
    feed.start();
    ASSERT_TRUE(server.waitConnection(1));
    server.send(
        "200 Server: x\r\n210 API: 1.5 Feature Set 1\r\n252 Call log empty\r\n"
        "300 End of connection startup\r\n");
    ASSERT_EVENTUALLY_TRUE(feed.isConnected(), 5000);

    // Gone: the connection drops and nobody listens for a while.
    server.dropConnection();
    // Dropping the connection is not enough: with the listener still open the feed would get
    // straight back in.
    server.server.close();
    EXPECT_EVENTUALLY_TRUE(!feed.isConnected(), 5000);
    QTest::qWait(700);  // several refused tries
    ASSERT_TRUE(server.listen(port));
    // The count runs over the whole test, so 2 means the first connection after the return.
    ASSERT_TRUE(server.waitConnection(2, 10000));
    server.send(
        "200 Server: x\r\n210 API: 1.5 Feature Set 1\r\n252 Call log empty\r\n"
        "300 End of connection startup\r\nCID: *NMBR*1*NAME*B*\r\n");
    ASSERT_EVENTUALLY_TRUE(feed.isConnected(), 5000);
    // One signal for each real change; the refused tries in between add no further false.
    EXPECT_EQ(record.connected, (QList<bool>{true, false, true}));
    // The CID line came with no ring before it, so the feed puts a first ring ahead of the caller
    // ID: one line, two events.
    EXPECT_EVENTUALLY_EQ(
        record.untimed(),
        (QList<CallEvent>{fromFeed(T::Ring, 1), fromFeed(T::CallerId, 1, "1", "B")}), 5000);
    // A 252 answer, given in both startups, does not count as a log, so no empty list is
    // signalled.
    EXPECT_TRUE(record.logs.isEmpty());
}

TEST(NcidFeedTest, AServerSilentThroughTheStartupIsTriedAgain) {
    ScriptedServer server;
    ASSERT_TRUE(server.listen());
    NcidFeed::Options options = quickFeed();
    // The server accepts but says nothing. After 300 ms the feed gives up, pauses for about 200 ms
    // and connects again, well within the 5 seconds allowed below.
    options.startupTimeoutMs = 300;
    NcidFeed feed(QStringLiteral("127.0.0.1"), server.port(), options);
    feed.start();
    ASSERT_TRUE(server.waitConnection(1));
    EXPECT_TRUE(server.waitConnection(2, 5000)) << "no second try";
    // An open TCP connection alone does not count as connected; the startup has to be completed.
    EXPECT_FALSE(feed.isConnected());
}

TEST(NcidFeedTest, ReadsThisDesksOwnServer) {
    FakeHistory history;
    // The second call has no number and a name outside ASCII, so the reason and the encoding must
    // survive the trip. Both times fall on whole minutes, because log lines carry hours and
    // minutes only.
    history.calls = {
        event(T::CallerId, 0, "5550123", "JUAN PEREZ", R::None,
              QDateTime(QDate(2024, 5, 31), QTime(9, 0))),
        event(T::Blocked, 0, {}, "MUÑOZ", R::Unavailable,
              QDateTime(QDate(2024, 5, 31), QTime(9, 30))),
    };
    NcidServer server(&history);
    ASSERT_TRUE(server.listen(QStringLiteral("127.0.0.1"), 0));
    NcidFeed feed(QStringLiteral("127.0.0.1"), server.port(), quickFeed());
    FeedRecord record(feed);
    feed.start();
    ASSERT_EVENTUALLY_TRUE(feed.isConnected(), 5000);
    ASSERT_EQ(record.logs.size(), 1);
    ASSERT_EQ(record.logs[0].size(), 2);
    for (int i = 0; i < 2; ++i) {
        CallEvent expected = history.calls[i];
        // The mark is the one thing that may differ from the stored call.
        expected.fromFeed = true;
        EXPECT_EQ(record.logs[0][i], expected);
    }

    const CallEvent call[] = {
        event(T::Ring, 1),  event(T::CallerId, 1, "5550123", "JUAN PEREZ"), event(T::Ring, 2),
        event(T::Ended, 2), event(T::Blocked, 1, {}, {}, R::Private),
    };
    // Five events go in and six come out. Ended goes over the wire as RING*0, yet returns with 2
    // rings because the feed remembers the last count. The blocked call had no ring of its own, so
    // the feed adds one before it.
    for (const CallEvent& e : call) server.callEvent(e);
    EXPECT_EVENTUALLY_EQ(
        record.untimed(),
        (QList<CallEvent>{fromFeed(T::Ring, 1), fromFeed(T::CallerId, 1, "5550123", "JUAN PEREZ"),
                          fromFeed(T::Ring, 2), fromFeed(T::Ended, 2), fromFeed(T::Ring, 1),
                          fromFeed(T::Blocked, 1, {}, {}, R::Private)}),
        5000);
}

}  // namespace
