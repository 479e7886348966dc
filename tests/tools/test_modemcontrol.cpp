/*
 * Checks the text commands that steer the modem simulator, together with the parsers for call
 * schedules and for escaped text. A command goes in as one line through ModemControl and its reply
 * is compared exactly; its effect is then looked up in the simulator's getters, in its signals, or
 * in the bytes that PortEnd reads at the other end of the pty. The simulator must be open before
 * the port, because the port opens the path the simulator gives. Bytes have to be taken in the
 * order they were sent, since anything left unread stands before the next answer.
 */
#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

#include "tests/tools/portend.h"
#include "tools/modemsim/modemcontrol.h"
#include "tools/modemsim/modemsim.h"

using lineko::CallerInfo;
using lineko::ModemControl;
using lineko::ModemSim;

namespace {

// A single number becomes a range with equal ends, so "45" gives (45, 45). Zero is accepted alone
// but not as the start of a range: "0" gives (0, 0) while "0-10" is refused, as is a range that
// runs backwards.
TEST(ParseCallEvery, TakesSecondsOrARange) {
    struct Case {
        const char* text;
        std::optional<std::pair<int, int>> expected;
    };
    const Case cases[] = {
        {"0", std::make_pair(0, 0)},
        {"45", std::make_pair(45, 45)},
        {"30-60", std::make_pair(30, 60)},
        {" 30 - 60 ", std::make_pair(30, 60)},
        {"60-30", std::nullopt},
        {"0-10", std::nullopt},
        {"-5", std::nullopt},
        {"", std::nullopt},
        {"often", std::nullopt},
        {"9999999", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(lineko::parseCallEvery(QLatin1String(c.text)), c.expected) << c.text;
    }
}

TEST(Unescape, TurnsEscapesIntoBytes) {
    // The doubled backslash is C++'s own escape: unescape() gets the three characters 2, backslash
    // and r, and must return two bytes.
    EXPECT_EQ(lineko::unescape(QStringLiteral("2\\r")), QByteArray("2\r"));
    EXPECT_EQ(lineko::unescape(QStringLiteral("\\r\\nNMBR = P\\r\\n")),
              QByteArray("\r\nNMBR = P\r\n"));
    // The expected value holds a NUL, so it goes through bytesOf(), which takes the length from
    // the literal: six bytes. A QByteArray built from the plain pointer would end after the tab,
    // at four.
    EXPECT_EQ(lineko::unescape(QStringLiteral("a\\\\b\\t\\x00\\xFF")), bytesOf("a\\b\t\x00\xff"));
    // Text outside ASCII becomes one Latin-1 byte per character: É is C9, not the two bytes of
    // UTF-8.
    EXPECT_EQ(lineko::unescape(QStringLiteral("JOSÉ")), QByteArray("JOS\xc9"));
    // Malformed escapes give no value at all, rather than a partial result: an unknown letter, \x
    // with one digit, and a backslash with nothing after it.
    EXPECT_FALSE(lineko::unescape(QStringLiteral("\\q")));
    EXPECT_FALSE(lineko::unescape(QStringLiteral("\\x4")));
    EXPECT_FALSE(lineko::unescape(QStringLiteral("ends in \\")));
    // The euro sign is U+20AC, which has no Latin-1 byte, so the text is refused instead of being
    // sent with a substitute.
    EXPECT_FALSE(lineko::unescape(QStringLiteral("€")));
}

// Members are built in the order they are declared, so sim must stay above control, which is
// constructed from it. They are destroyed in reverse: the port closes first and the simulator goes
// last.
class ModemControlTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(sim.open());
        // No dial delay and two rings 200 ms apart keep the waits short. A test that needs a
        // longer call sets its own number of rings.
        sim.setDialDelay(0);
        sim.setRingInterval(200);
        sim.setRings(2);
        port = std::make_unique<PortEnd>(sim.slavePath());
        ASSERT_TRUE(port->isOpen());
    }

    QString run(const QString& line) { return control.execute(line).text; }

    ModemSim sim;
    ModemControl control{sim};
    std::unique_ptr<PortEnd> port;
};

TEST_F(ModemControlTest, PlacesAndEndsCalls) {
    QSignalSpy started(&sim, &ModemSim::callStarted);
    QSignalSpy ended(&sim, &ModemSim::callEnded);
    // The first word after the command is the number and the rest of the line is the name, with
    // its blanks and comma kept.
    EXPECT_EQ(run(QStringLiteral("call 5550199 ANA MARÍA, S.A.")), QStringLiteral("ok"));
    EXPECT_EQ(run(QStringLiteral("call")), QStringLiteral("error a call is already ringing"));
    ASSERT_EQ(started.count(), 1);
    const auto caller = started.at(0).at(0).value<CallerInfo>();
    EXPECT_EQ(caller.number, QByteArray("5550199"));
    // The literal is split because A is also a hex digit: unsplit, the compiler would read \xcdA
    // as one escape.
    EXPECT_EQ(caller.name, QByteArray("ANA MAR\xcd"
                                      "A, S.A."));
    EXPECT_EQ(port->take(8), QByteArray("\r\nRING\r\n"));
    EXPECT_EQ(run(QStringLiteral("END")), QStringLiteral("ok"));
    EXPECT_EQ(ended.count(), 1);
    EXPECT_FALSE(sim.callInProgress());

    // Without a number the command rings with the caller set on the simulator, not with the one
    // from the previous call.
    sim.setCaller({"5550123", ""});
    EXPECT_EQ(run(QStringLiteral("call")), QStringLiteral("ok"));
    EXPECT_EQ(started.at(1).at(0).value<CallerInfo>().number, QByteArray("5550123"));
}

TEST_F(ModemControlTest, SetsDialOutcomesAndTheLine) {
    // Numeric results make the later replies short. The 7 bytes are the echo (5) and "0\r" (2).
    port->send("ATV0\r");
    EXPECT_EQ(port->take(7), QByteArray("ATV0\r0\r"));

    // The default is set first and the one-time outcome second, then an unknown outcome is
    // refused. The first dial must give 7 (busy) and the second 6 (no dial tone), which shows that
    // "outcome" is used up after one dial and that the refused word changed neither setting.
    EXPECT_EQ(run(QStringLiteral("default-outcome nodialtone")), QStringLiteral("ok"));
    EXPECT_EQ(run(QStringLiteral("outcome busy")), QStringLiteral("ok"));
    EXPECT_EQ(run(QStringLiteral("outcome maybe")), QStringLiteral("error unknown outcome"));
    port->send("ATDT5550123;\r");
    EXPECT_EQ(port->take(15), QByteArray("ATDT5550123;\r7\r"));
    port->send("ATDT5550123;\r");
    EXPECT_EQ(port->take(15), QByteArray("ATDT5550123;\r6\r"));

    EXPECT_EQ(run(QStringLiteral("rings 3")), QStringLiteral("ok"));
    EXPECT_EQ(sim.rings(), 3);
    EXPECT_EQ(run(QStringLiteral("rings 0")), QStringLiteral("error bad number"));
    EXPECT_EQ(run(QStringLiteral("ring-interval 4000")), QStringLiteral("ok"));
    EXPECT_EQ(sim.ringInterval(), 4000);
    EXPECT_EQ(run(QStringLiteral("dial-delay 0")), QStringLiteral("ok"));
    EXPECT_EQ(run(QStringLiteral("dial-delay soon")), QStringLiteral("error bad number"));
    EXPECT_EQ(run(QStringLiteral("report compact,before-ring")), QStringLiteral("ok"));
    EXPECT_EQ(sim.reportStyle().toString(), QStringLiteral("compact,before-ring"));
    EXPECT_EQ(run(QStringLiteral("report upside-down")),
              QStringLiteral("error unknown report style"));
    EXPECT_EQ(run(QStringLiteral("pace lines")), QStringLiteral("ok"));
    EXPECT_EQ(sim.pacing().kind, lineko::Pacing::Kind::Lines);
    EXPECT_EQ(run(QStringLiteral("pace 9600")), QStringLiteral("ok"));
    EXPECT_EQ(sim.pacing().baud, 9600);
    EXPECT_EQ(run(QStringLiteral("pace off")), QStringLiteral("ok"));
    EXPECT_EQ(sim.pacing().kind, lineko::Pacing::Kind::Whole);
    EXPECT_EQ(run(QStringLiteral("pace slow")), QStringLiteral("error unknown pacing"));
    EXPECT_EQ(run(QStringLiteral("call-every 30-60")), QStringLiteral("ok"));
    EXPECT_EQ(run(QStringLiteral("call-every 0")), QStringLiteral("ok"));
    EXPECT_EQ(run(QStringLiteral("call-every 60-30")), QStringLiteral("error bad schedule"));
}

TEST_F(ModemControlTest, SaysWhetherEachCallWasCutOff) {
    EXPECT_EQ(run(QStringLiteral("fates")), QStringLiteral("ok"));
    EXPECT_EQ(run(QStringLiteral("ath1 maybe")), QStringLiteral("error yes or no"));
    EXPECT_EQ(run(QStringLiteral("ath1 no")), QStringLiteral("ok"));
    EXPECT_FALSE(sim.knowsAth1());
    EXPECT_EQ(run(QStringLiteral("ath1 YES")), QStringLiteral("ok"));
    EXPECT_TRUE(sim.knowsAth1());

    // Twenty rings at 200 ms last about four seconds, so the call is still ringing when ATH1
    // arrives. One ring, set further down, lets the second call run out by itself.
    sim.setRings(20);
    ASSERT_EQ(run(QStringLiteral("call 5550199")), QStringLiteral("ok"));
    port->send("ATH1\r");
    EXPECT_TRUE(QTest::qWaitFor([&] { return sim.offHook(); }, 2000));
    port->send("ATH0\r");
    EXPECT_TRUE(QTest::qWaitFor([&] { return !sim.offHook(); }, 2000));
    sim.setRings(1);
    ASSERT_EQ(run(QStringLiteral("call 5550123")), QStringLiteral("ok"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !sim.callInProgress(); }, 3000));
    // The two numbers after "cut" depend on timing, so the pattern accepts any digits there but
    // fixes the order of the calls and the word for each fate.
    static const QRegularExpression fates(
        QStringLiteral("^ok 5550199=cut:\\d+:\\d+ 5550123=rang$"));
    EXPECT_TRUE(fates.match(run(QStringLiteral("fates"))).hasMatch())
        << run(QStringLiteral("fates")).toStdString();
}

TEST_F(ModemControlTest, SendsBytesAndReportsWhatCameIn) {
    EXPECT_EQ(run(QStringLiteral("raw 32 0d")), QStringLiteral("ok"));
    EXPECT_EQ(port->take(2), QByteArray("2\r"));
    // Bytes are pairs of hex digits: a single digit is refused just like letters that are not hex.
    EXPECT_EQ(run(QStringLiteral("raw 3")), QStringLiteral("error bad bytes"));
    EXPECT_EQ(run(QStringLiteral("raw zz")), QStringLiteral("error bad bytes"));
    // Blanks inside the text are kept.
    EXPECT_EQ(run(QStringLiteral("send \\r\\nNMBR = 5550123   \\r\\n")), QStringLiteral("ok"));
    const QByteArray report = "\r\nNMBR = 5550123   \r\n";
    EXPECT_EQ(port->take(report.size()), report);
    EXPECT_EQ(run(QStringLiteral("ring")), QStringLiteral("ok"));
    EXPECT_EQ(port->take(8), QByteArray("\r\nRING\r\n"));

    // The log holds what came from the port. What raw, send and ring sent out is not in it, so it
    // is still empty here, and after the next command it reads 415456300d, which is "ATV0\r" in
    // hex.
    EXPECT_EQ(run(QStringLiteral("received")), QStringLiteral("ok"));
    port->send("ATV0\r");
    EXPECT_EQ(port->take(7), QByteArray("ATV0\r0\r"));
    EXPECT_EQ(run(QStringLiteral("received")), QStringLiteral("ok 415456300d"));
    EXPECT_EQ(run(QStringLiteral("status")),
              QStringLiteral("ok echo=1 verbose=0 quiet=0 cid=0 s0=0 call=0"));
    EXPECT_EQ(run(QStringLiteral("clear")), QStringLiteral("ok"));
    EXPECT_EQ(sim.received(), QByteArray());
}

TEST_F(ModemControlTest, AnswersEveryLineAndQuitsOnRequest) {
    // A line of blanks gets an empty reply instead of an error.
    EXPECT_EQ(control.execute(QStringLiteral("   ")).text, QString());
    EXPECT_EQ(run(QStringLiteral("frobnicate")), QStringLiteral("error unknown command"));
    EXPECT_TRUE(run(QStringLiteral("help")).startsWith(QStringLiteral("ok call")));
    EXPECT_FALSE(control.execute(QStringLiteral("status")).quit);
    // The quit flag travels in the reply beside the text, so the caller decides when to stop; the
    // "status" reply above leaves it unset.
    const ModemControl::Reply quit = control.execute(QStringLiteral("quit"));
    EXPECT_EQ(quit.text, QStringLiteral("ok"));
    EXPECT_TRUE(quit.quit);
}

}  // namespace
