/*
 * Plays the program's side of the line against a ModemSim and compares what comes back byte for
 * byte. Commands go in through a PortEnd on the simulator's pty, and results are checked in the
 * bytes read there, in the simulator's getters and in its signals. Reads take bytes in order and
 * leave the rest buffered, so an extra byte shows up in the next comparison or in a final drain().
 * The simulator runs on this thread's event loop, so waits have to keep that loop turning. Call
 * tests set rings, caller and report time before they start a call.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <memory>
#include <vector>

#include "tests/tools/portend.h"
#include "tools/modemsim/modemsim.h"

using lineko::CallerInfo;
using lineko::CallerReportStyle;
using lineko::CallFate;
using lineko::DialOutcome;
using lineko::DialRequest;
using lineko::ModemSim;

namespace {

// The usual formatted report for the callers below.
const QByteArray kSpacedReport =
    "\r\nDATE = 1220\r\nTIME = 2151\r\nNMBR = 5550123\r\nNAME = JUAN PEREZ\r\n";

// The simulator is declared before the port, so the port is destroyed, and its descriptor closed,
// while the simulator still exists.
class ModemSimTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(sim.open()) << sim.errorString().toStdString();
        // With no delay a dial result follows its echo directly; tests about the delay set one
        // themselves.
        sim.setDialDelay(0);
        port = std::make_unique<PortEnd>(sim.slavePath());
        ASSERT_TRUE(port->isOpen());
    }

    // Sends `command` and expects exactly `reply` before anything else.
    void exchange(const QByteArray& command, const QByteArray& reply) {
        SCOPED_TRACE("sent " + escaped(command));
        ASSERT_TRUE(port->send(command));
        // Takes just as many bytes as the reply has, so surplus output is not noticed here but in
        // the next exchange. With an empty reply, as after ATQ1, it returns at once, and the
        // silence is proved by the step that follows.
        EXPECT_EQ(port->take(reply.size()), reply);
    }

    // The two commands the program sends when it opens the line.
    void initLikeTheProgram() {
        exchange("ATV0\r", "ATV0\r0\r");
        exchange("AT #CID=2 S0=255\r", "AT #CID=2 S0=255\r0\r");
    }

    ModemSim sim;
    std::unique_ptr<PortEnd> port;
};

TEST_F(ModemSimTest, AnswersTheProgramsInitWithEchoAndNumericResults) {
    // The program writes both commands at once, without waiting.
    ASSERT_TRUE(port->send("ATV0\rAT #CID=2 S0=255\r"));
    // Each echo stands directly before its own result, although both commands were already in the
    // pty: 5 + 2 bytes for the first, 17 + 2 for the second.
    const QByteArray expected = "ATV0\r0\rAT #CID=2 S0=255\r0\r";
    EXPECT_EQ(port->take(expected.size()), expected);
    EXPECT_FALSE(sim.verbose());
    EXPECT_TRUE(sim.callerIdEnabled());
    EXPECT_EQ(sim.sRegister(0), 255);
    // The comparison above reads 26 bytes and no more, so this shows that nothing follows them.
    EXPECT_EQ(port->drain(), QByteArray());
}

TEST_F(ModemSimTest, FollowsAConversationOfCommands) {
    // The reply includes the echo while echo is on. In numeric mode a queried value still ends in
    // CR LF and the result code in CR alone: "ATS7?" gives the echo, then "050\r\n", then "0\r".
    struct Step {
        QByteArray send;
        QByteArray reply;
    };
    // One modem throughout: each step sees the state the earlier ones left.
    const Step steps[] = {
        {"AT\r", "AT\r\r\nOK\r\n"},  // power-on: echo and verbose
        {"ATFOO\r", "ATFOO\r\r\nERROR\r\n"},
        {"ATV0\r", "ATV0\r0\r"},
        {"at\r", "at\r0\r"},
        {"aT e1 v0\r", "aT e1 v0\r0\r"},
        {"ATFOO\r", "ATFOO\r4\r"},
        {"ATE2\r", "ATE2\r4\r"},
        {"AT&G\r", "AT&G\r4\r"},
        {"ATS7?\r", "ATS7?\r050\r\n0\r"},
        {"ATS7=30\r", "ATS7=30\r0\r"},
        {"ATS7?\r", "ATS7?\r030\r\n0\r"},
        {"ATS256=1\r", "ATS256=1\r4\r"},
        {"ATS0=256\r", "ATS0=256\r4\r"},
        {"ATS0\r", "ATS0\r4\r"},
        {"AT#CID?\r", "AT#CID?\r0\r\n0\r"},
        {"AT#CID=?\r", "AT#CID=?\r(0-2)\r\n0\r"},
        {"AT#CID=3\r", "AT#CID=3\r4\r"},
        {"AT+VCID=1;#CID=2\r", "AT+VCID=1;#CID=2\r0\r"},
        {"AT+VCID?\r", "AT+VCID?\r1\r\n0\r"},
        {"AT+FCLASS=8\r", "AT+FCLASS=8\r4\r"},
        {"ATI\r", "ATI\rlineko-modemsim\r\n0\r"},
        {"ATL2M1X4\r", "ATL2M1X4\r0\r"},
        {"ATH\r", "ATH\r0\r"},
        {"ATH1\r", "ATH1\r0\r"},
        // No "AT": echoed, never answered. Junk before "AT" is skipped.
        {"HELLO\r", "HELLO\r"},
        {"\r\n", "\r\n"},
        {"xyAT\r", "xyAT\r0\r"},
        // Backspace takes back what was typed.
        {"ATFOO\b\b\b\r", "ATFOO\b\b\b\r0\r"},
        {"AT" + QByteArray(300, 'E') + "\r", "AT" + QByteArray(300, 'E') + "\r4\r"},
        {"ATE0\r", "ATE0\r0\r"},
        {"AT\r", "0\r"},
        {"ATQ1\r", ""},
        {"ATFOO\r", ""},
        {"ATQ0\r", "0\r"},
        // The reset's OK already comes in the restored format.
        {"ATZ\r", "\r\nOK\r\n"},
        {"AT\r", "AT\r\r\nOK\r\n"},
        {"ATE0V0&F\r", "ATE0V0&F\r\r\nOK\r\n"},
    };
    // The order of the steps matters. "ATS7?" expects 050 before the register is set and 030
    // after, and everything from ATV0 on expects digits until ATZ brings the words back.
    for (const Step& step : steps) {
        exchange(step.send, step.reply);
        // A failed step leaves the state or the unread bytes out of line, so the steps after it
        // would fail for no reason of their own.
        if (HasFailure()) break;
    }
    // The table switched caller ID on and set S7 to 30; the resets at its end must have undone
    // both.
    EXPECT_FALSE(sim.callerIdEnabled());
    EXPECT_EQ(sim.sRegister(7), 50);
    EXPECT_EQ(port->drain(), QByteArray());
}

// Each command is dialled with its own outcome, and both the result code and the request in the
// signal are checked. The number keeps digits and commas and loses blanks, brackets, dashes and a
// T in the middle: "9,T5550123" becomes "9,5550123". P sets pulse, and a closing semicolon sets
// returnToCommand.
TEST_F(ModemSimTest, DialsWithTheChosenOutcome) {
    struct Case {
        QByteArray command;
        DialOutcome outcome;
        QByteArray result;
        bool pulse;
        QByteArray number;
        bool returnToCommand;
    };
    const Case cases[] = {
        {"ATDT5550123     ;\r", DialOutcome::Ok, "0\r", false, "5550123", true},
        // A data dial to a voice line never sees a carrier.
        {"ATDP5550123     \r", DialOutcome::Ok, "3\r", true, "5550123", false},
        {"ATDT9,5550123     ;\r", DialOutcome::Busy, "7\r", false, "9,5550123", true},
        {"ATDP9,5550123     \r", DialOutcome::NoDialTone, "6\r", true, "9,5550123", false},
        {"ATDT90,5550123     ;\r", DialOutcome::NoCarrier, "3\r", false, "90,5550123", true},
        {"ATDT555012345678;\r", DialOutcome::NoAnswer, "8\r", false, "555012345678", true},
        {"atdt (555) 01-23;\r", DialOutcome::Ok, "0\r", false, "5550123", true},
        {"ATD5550123\r", DialOutcome::Busy, "7\r", false, "5550123", false},
        {"ATDP9,T5550123;\r", DialOutcome::Ok, "0\r", false, "9,5550123", true},
    };
    exchange("ATV0\r", "ATV0\r0\r");
    QSignalSpy dialled(&sim, &ModemSim::dialled);
    for (const Case& c : cases) {
        SCOPED_TRACE(escaped(c.command));
        // The spy lives through the whole loop; clearing it makes the count of one and the index 0
        // below belong to this case.
        dialled.clear();
        sim.setDialOutcome(c.outcome);
        exchange(c.command, c.command + c.result);
        ASSERT_EQ(dialled.count(), 1);
        const auto request = dialled.at(0).at(0).value<DialRequest>();
        EXPECT_EQ(request.pulse, c.pulse);
        EXPECT_EQ(request.number, c.number);
        EXPECT_EQ(request.returnToCommand, c.returnToCommand);
        // The dial string is the command without "ATD" and the closing CR, blanks included.
        // "ATD5550123\r" has 11 bytes, so mid(3, 7) gives "5550123".
        EXPECT_EQ(request.dialString, c.command.mid(3, c.command.size() - 4));
    }
    EXPECT_EQ(port->drain(), QByteArray());
}

// A letter that is no dial character, anything after the semicolon, and a second semicolon each
// make the whole command an error, and nothing is reported as dialled.
TEST_F(ModemSimTest, RefusesMalformedDialStrings) {
    exchange("ATV0\r", "ATV0\r0\r");
    QSignalSpy dialled(&sim, &ModemSim::dialled);
    for (const QByteArray& command :
         {QByteArray("ATDT555X\r"), QByteArray("ATDT555;1\r"), QByteArray("ATDT555;;\r")}) {
        exchange(command, command + "4\r");
    }
    EXPECT_EQ(dialled.count(), 0);
}

TEST_F(ModemSimTest, NextDialOutcomeAppliesOnceThenTheDefault) {
    exchange("ATV0\r", "ATV0\r0\r");
    sim.setDialOutcome(DialOutcome::Ok);
    // Set after the default, yet it must not replace it: the first dial gives 7 (busy), the second
    // 0 again.
    sim.setNextDialOutcome(DialOutcome::Busy);
    exchange("ATDT5550123     ;\r", "ATDT5550123     ;\r7\r");
    exchange("ATDT5550123     ;\r", "ATDT5550123     ;\r0\r");
}

TEST_F(ModemSimTest, DelaysTheDialResultAndDropsItWhenTheProgramHangsUp) {
    exchange("ATV0\r", "ATV0\r0\r");
    sim.setDialDelay(200);
    // Only the echo is expected here, as the result is still 200 ms away. The take() below waits
    // for it while the event loop runs.
    exchange("ATDT5550123     ;\r", "ATDT5550123     ;\r");
    EXPECT_EQ(port->take(2), QByteArray("0\r"));

    // Long enough that it cannot come before the hang-up is read.
    sim.setDialDelay(60000);
    // Busy would come as 7, so a result that leaked out could not be mistaken for the 0 that
    // answers ATH.
    sim.setDialOutcome(DialOutcome::Busy);
    QSignalSpy hungUp(&sim, &ModemSim::hungUp);
    exchange("ATDT5550123     ;\r", "ATDT5550123     ;\r");
    EXPECT_TRUE(sim.resultPending());
    // The exact reply also shows that the dial result is dropped, not sent early: a 7 would stand
    // before this echo or in place of the 0.
    exchange("ATH\r", "ATH\r0\r");
    EXPECT_FALSE(sim.resultPending());
    EXPECT_EQ(hungUp.count(), 1);
}

// Control bytes, a NUL and a byte above 7F pass through the log and the echo unchanged. bytesOf()
// is needed for literals with a NUL at the start, which a plain C string would turn into nothing.
TEST_F(ModemSimTest, LogsEverythingReceivedAndSendsRawBytes) {
    const QByteArray noise = bytesOf("\x00\xff\x1b[2J\n");
    QSignalSpy commands(&sim, &ModemSim::commandReceived);
    ASSERT_TRUE(port->send(noise));
    // ATE0 is itself still echoed, since it takes effect once it is carried out, and OK comes in
    // words because this test never sends ATV0.
    exchange("ATE0\r", QByteArray(noise) + "ATE0\r\r\nOK\r\n");
    EXPECT_EQ(sim.received(), noise + "ATE0\r");
    // The line feed does not end a command: the noise and ATE0 arrive as a single one. The log
    // above keeps the line feed, the command's text leaves it out.
    ASSERT_EQ(commands.count(), 1);
    EXPECT_EQ(commands.at(0).at(0).toByteArray(), bytesOf("\x00\xff\x1b[2JATE0"));

    sim.clearReceived();
    EXPECT_EQ(sim.received(), QByteArray());
    exchange("AT\r", "\r\nOK\r\n");
    EXPECT_EQ(sim.received(), QByteArray("AT\r"));

    const QByteArray raw = bytesOf("2\r\x01\x80NMBR\r");
    sim.sendRaw(raw);
    EXPECT_EQ(port->take(raw.size()), raw);
}

// What reaches the program's end, read as it comes: each read with the time it
// came, in ms since `sent`.
struct Arrival {
    double atMs;
    QByteArray bytes;
};
// Reads the descriptor directly rather than through PortEnd::take(), which joins the reads in its
// buffer and would lose their number and times. That buffer must therefore be empty beforehand. It
// gives up five seconds after `sent` was started and returns what it has, so missing bytes show in
// the caller's comparison.
std::vector<Arrival> readAsItComes(int fd, qsizetype total, const QElapsedTimer& sent) {
    std::vector<Arrival> arrivals;
    qsizetype got = 0;
    while (got < total && sent.elapsed() < 5000) {
        // The simulator sends its later pieces from the event loop. Without this call they would
        // never leave while the loop spins here.
        QCoreApplication::processEvents();
        char buffer[4096];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        // The port is opened non-blocking, so a read with nothing waiting fails at once; that is
        // normal between pieces and just means another turn.
        if (n <= 0) continue;
        arrivals.push_back({sent.nsecsElapsed() / 1e6, QByteArray(buffer, int(n))});
        got += n;
    }
    return arrivals;
}

// A pty hands each write over whole; real modems do not, and the pacing plays
// them: a USB modem's packet a line, or a serial wire's byte after byte.
TEST_F(ModemSimTest, PacesWhatItSendsAsRealModemsDo) {
    const QByteArray sent = kSpacedReport + "2\r";
    // The pieces expected with pacing by lines. The CR LF at the start of the report does not make
    // a piece of its own but goes with the DATE line. The check below keeps this list in step with
    // the report.
    const QList<QByteArray> lines = {"\r\nDATE = 1220\r\n", "TIME = 2151\r\n", "NMBR = 5550123\r\n",
                                     "NAME = JUAN PEREZ\r\n", "2\r"};
    ASSERT_EQ(lines.join(), sent);
    struct Case {
        const char* pace;
        double atLeastMs;  // from the send to the last byte: the pacing's own time
    };
    // The first piece leaves at once, so there is one gap fewer than there are pieces: four gaps
    // for five lines. On a serial wire a byte takes ten bits, start and stop included, so the 64
    // bytes after the first of these 65 need 64 * 10000 / 9600, about 66.7 ms, at 9600 baud and
    // about 5.6 ms at 115200.
    const Case cases[] = {
        {"off", 0},
        {"lines", double(lines.size() - 1) * lineko::Pacing::kLineGapMs},
        {"9600", (sent.size() - 1) * 10000.0 / 9600},
        {"115200", (sent.size() - 1) * 10000.0 / 115200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pace);
        const auto pacing = lineko::Pacing::parse(QLatin1String(c.pace));
        ASSERT_TRUE(pacing);
        EXPECT_EQ(pacing->toString(), QLatin1String(c.pace));
        sim.setPacing(*pacing);
        QElapsedTimer clock;
        // Started before the first send, so that the time of the last read covers the whole
        // pacing.
        clock.start();
        sim.sendRaw(kSpacedReport);
        // With pacing on, this second send comes while the first may still be going out; the
        // comparison of all bytes below shows that it queues behind it.
        sim.sendRaw("2\r");
        const std::vector<Arrival> arrivals = readAsItComes(port->fd(), sent.size(), clock);
        QByteArray all;
        for (const Arrival& a : arrivals) {
            all += a.bytes;
            // A packet a line: a line is never cut in two (a reader slower than
            // the packets may find two at once).
            if (pacing->kind == lineko::Pacing::Kind::Lines) {
                EXPECT_TRUE(a.bytes.endsWith('\n') || a.bytes.endsWith('\r')) << escaped(a.bytes);
            }
        }
        EXPECT_EQ(all, sent);
        ASSERT_FALSE(arrivals.empty());
        // Only a lower bound, with 1 ms of tolerance: a busy machine can make the bytes late, but
        // never earlier than the pacing allows.
        EXPECT_GE(arrivals.back().atMs, c.atLeastMs - 1) << arrivals.size() << " reads";
        // How many reads the pieces take depends on how fast the reader is.
        if (pacing->kind == lineko::Pacing::Kind::Whole) {
            EXPECT_LE(arrivals.size(), 2u) << "each of the two writes whole";
        } else {
            EXPECT_GE(arrivals.size(), 2u) << "handed over in pieces";
        }
        EXPECT_EQ(sim.pendingOutput(), 0);
    }
    // Too low a speed is refused, and so are two kinds of pacing at once.
    EXPECT_FALSE(lineko::Pacing::parse(QStringLiteral("49")));
    EXPECT_FALSE(lineko::Pacing::parse(QStringLiteral("lines,9600")));
}

TEST_F(ModemSimTest, KeepsServingWhileTheProgramClosesAndReopensThePort) {
    exchange("ATV0\r", "ATV0\r0\r");
    for (int round = 0; round < 3; ++round) {
        port->close();
        QTest::qWait(100);  // the master must neither fail nor spin meanwhile
        // Opens the same path again: closing the port does not end the simulated device.
        port = std::make_unique<PortEnd>(sim.slavePath());
        ASSERT_TRUE(port->isOpen());
        // The digit instead of OK shows that the modem kept its ATV0 while the port was closed.
        // The log at the end likewise runs on across all the reopenings.
        exchange("AT\r", "AT\r0\r");
    }
    EXPECT_EQ(sim.received(), QByteArray("ATV0\rAT\rAT\rAT\r"));
}

// --- Incoming calls --------------------------------------------------------

// A call of two rings 200 ms apart, its report dated 20 December, 21:51.
void setUpCall(ModemSim& sim, const CallerInfo& caller) {
    sim.setRingInterval(200);
    sim.setRings(2);
    // A fixed time keeps the reports comparable: month and day give DATE = 1220, hour and minute
    // TIME = 2151.
    sim.setReportTime(QDateTime(QDate(2024, 12, 20), QTime(21, 51)));
    sim.setCaller(caller);
}

// Rings one call through and returns its bursts, one write each.
QList<QByteArray> ringThrough(ModemSim& sim) {
    // Both spies must exist before startCall(), or a ring sent during that call would be missed.
    // The bursts come from the signal, not from the port, so the bytes are still waiting at the
    // port afterwards and the caller has to read them.
    QSignalSpy sent(&sim, &ModemSim::bytesSent);
    QSignalSpy ended(&sim, &ModemSim::callEnded);
    EXPECT_TRUE(sim.startCall());
    EXPECT_TRUE(QTest::qWaitFor([&] { return ended.count() == 1; }, PortEnd::kTimeoutMs));
    QList<QByteArray> bursts;
    for (const QList<QVariant>& args : sent) bursts << args.at(0).toByteArray();
    return bursts;
}

class ModemSimCallTest : public ModemSimTest {
protected:
    void SetUp() override {
        ModemSimTest::SetUp();
        // An ASSERT that fails in the base SetUp() returns from that function only, so the failure
        // has to be asked for here.
        if (HasFatalFailure()) return;
        setUpCall(sim, {"5550123", "JUAN PEREZ"});
    }

    // The leading :: is needed: inside the class the plain name finds this member, which takes no
    // argument and hides the free function.
    QList<QByteArray> ringThrough() { return ::ringThrough(sim); }
};

// Each entry in `bursts` is one write of the simulator, so the table shows not just what is sent
// but how it is grouped. Normally the report is a write of its own between the rings;
// "before-ring" puts it in front of the first ring's 2 and "with-ring" behind it, in the same
// write. "no-line-end" drops the report's first CR LF, hence R.mid(2).
TEST(ModemSimCalls, SendsTheCallerReportInEachShape) {
    struct Case {
        const char* init;
        const char* style;
        CallerInfo caller;
        QList<QByteArray> bursts;
    };
    const QByteArray R = kSpacedReport;
    const Case cases[] = {
        {"ATV0\rAT #CID=2 S0=255\r", "spaced", {"5550123", "JUAN PEREZ"}, {"2\r", R, "2\r"}},
        {"ATV0\rAT #CID=2 S0=255\r",
         "compact",
         {"5550123", "JUAN PEREZ"},
         {"2\r", "\r\nDATE=1220\r\nTIME=2151\r\nNMBR=5550123\r\nNAME=JUAN PEREZ\r\n", "2\r"}},
        {"ATV0\rAT #CID=2\r",
         "compact,number-only",
         {"5550123", ""},
         {"2\r", "\r\nNMBR=5550123\r\n", "2\r"}},
        {"ATV0\rAT #CID=2\r", "before-ring", {"5550123", "JUAN PEREZ"}, {R + "2\r", "2\r"}},
        {"ATV0\rAT #CID=2\r", "with-ring", {"5550123", "JUAN PEREZ"}, {"2\r" + R, "2\r"}},
        {"ATV0\rAT #CID=2\r",
         "spaced,no-line-end",
         {"5550123", "JUAN PEREZ"},
         {"2\r", R.mid(2), "2\r"}},
        {"ATV0\rAT #CID=2\r", "spaced,number-only", {"P", ""}, {"2\r", "\r\nNMBR = P\r\n", "2\r"}},
        {"ATV0\rAT #CID=2\r", "none", {"5550123", "JUAN PEREZ"}, {"2\r", "2\r"}},
        // Caller id switched off, as after power-on: the modem says nothing.
        {"ATV0\r", "spaced", {"5550123", "JUAN PEREZ"}, {"2\r", "2\r"}},
        {"ATV0\rAT#CID=2#CID=0\r", "spaced", {"5550123", "JUAN PEREZ"}, {"2\r", "2\r"}},
        {"ATV0\rAT+VCID=1\r", "spaced", {"5550123", "JUAN PEREZ"}, {"2\r", R, "2\r"}},
        {"AT #CID=2\r", "spaced", {"5550123", "JUAN PEREZ"}, {"\r\nRING\r\n", R, "\r\nRING\r\n"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.style) + " after " + escaped(c.init));
        // A fresh modem for each case, because caller ID stays on once an init has enabled it and
        // would spoil the cases that expect no report.
        ModemSim fresh;
        ASSERT_TRUE(fresh.open());
        setUpCall(fresh, c.caller);
        fresh.setReportStyle(*CallerReportStyle::parse(QLatin1String(c.style)));
        PortEnd end(fresh.slavePath());
        ASSERT_TRUE(end.send(c.init));
        // The init's replies come first; leave them behind.
        ASSERT_TRUE(QTest::qWaitFor([&] { return fresh.received() == c.init; }));
        end.drain();

        EXPECT_EQ(ringThrough(fresh), c.bursts);
        const QByteArray all = c.bursts.join();
        // The same bytes must also reach the port, where the borders between writes no longer
        // count; the drain after it shows there are no others.
        EXPECT_EQ(end.take(all.size()), all);
        EXPECT_EQ(end.drain(), QByteArray());
    }
}

// The `replies` column matters as much as the bursts: the Is101 family answers #CID with 4
// (error), and the call after it brings two bare rings. With +VCID=1 added the same call carries
// the report.
TEST(ModemSimCalls, SpeaksEachFamilysCallerIdAndTheHexReports) {
    using lineko::ModemFamily;
    struct Case {
        ModemFamily family;
        const char* init;
        const char* replies;
        const char* style;
        CallerInfo caller;
        QList<QByteArray> bursts;
    };
    const QByteArray R = kSpacedReport;
    // One expected line serves both families, which must send the same message for the same
    // caller. "no-line-end" removes the CR LF in front of a hex line but not the one behind it.
    const QByteArray mdmf =
        "\r\n801F01083132323032313531020735353530313233070A4A55414E20504552455A77\r\n";
    const Case cases[] = {
        // IS-101: #CID is an ERROR and changes nothing; +VCID=1 switches reports on.
        {ModemFamily::Is101,
         "ATV0\rAT #CID=2 S0=255\r",
         "ATV0\r0\rAT #CID=2 S0=255\r4\r",
         "spaced",
         {"5550123", "JUAN PEREZ"},
         {"2\r", "2\r"}},
        {ModemFamily::Is101,
         "ATV0\rAT #CID=2 S0=255\rAT+VCID=1\r",
         "ATV0\r0\rAT #CID=2 S0=255\r4\rAT+VCID=1\r0\r",
         "spaced",
         {"5550123", "JUAN PEREZ"},
         {"2\r", R, "2\r"}},
        // Mode 2 in the hex style: one line of the exchange's message.
        {ModemFamily::Is101,
         "ATV0\rAT+VCID=2\r",
         "ATV0\r0\rAT+VCID=2\r0\r",
         "hex",
         {"5550123", "JUAN PEREZ"},
         {"2\r", mdmf, "2\r"}},
        {ModemFamily::Rockwell,
         "ATV0\rAT #CID=2\r",
         "ATV0\r0\rAT #CID=2\r0\r",
         "hex",
         {"5550123", "JUAN PEREZ"},
         {"2\r", mdmf, "2\r"}},
        {ModemFamily::Rockwell,
         "ATV0\rAT #CID=2\r",
         "ATV0\r0\rAT #CID=2\r0\r",
         "hex,no-line-end",
         {"P", ""},
         {"2\r", "800D0108313232303231353104015087\r\n", "2\r"}},
        {ModemFamily::Rockwell,
         "ATV0\rAT #CID=2\r",
         "ATV0\r0\rAT #CID=2\r0\r",
         "hex",
         {"O", "O"},
         {"2\r", "\r\n80100108313232303231353104014F08014F2D\r\n", "2\r"}},
        {ModemFamily::Rockwell,
         "ATV0\rAT #CID=2\r",
         "ATV0\r0\rAT #CID=2\r0\r",
         "sdmf",
         {"5550123", "JUAN PEREZ"},
         {"2\r", "\r\n040F313232303231353135353530313233FA\r\n", "2\r"}},
        {ModemFamily::Rockwell,
         "ATV0\rAT #CID=2\r",
         "ATV0\r0\rAT #CID=2\r0\r",
         "sdmf",
         {"P", ""},
         {"2\r", "\r\n040931323230323135315015\r\n", "2\r"}},
        // Mode 1 stays formatted in the hex style.
        {ModemFamily::Rockwell,
         "ATV0\rAT #CID=1\r",
         "ATV0\r0\rAT #CID=1\r0\r",
         "hex",
         {"5550123", "JUAN PEREZ"},
         {"2\r", R, "2\r"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.style) + " after " + escaped(c.init));
        ModemSim fresh;
        fresh.setFamily(c.family);
        ASSERT_TRUE(fresh.open());
        setUpCall(fresh, c.caller);
        fresh.setReportStyle(*CallerReportStyle::parse(QLatin1String(c.style)));
        PortEnd end(fresh.slavePath());
        ASSERT_TRUE(end.send(c.init));
        const QByteArray replies = c.replies;
        // Reads the init's replies exactly, which checks them and also empties the port, so the
        // drain below holds the call alone.
        EXPECT_EQ(end.take(replies.size()), replies);

        EXPECT_EQ(ringThrough(fresh), c.bursts);
        EXPECT_EQ(end.drain(), c.bursts.join());
    }
}

TEST_F(ModemSimCallTest, APowerCycleLeavesAFreshModemThatAnswersInWords) {
    initLikeTheProgram();
    // Five rings at 200 ms keep the call going, so that the power goes off in the middle of it.
    sim.setRings(5);
    ASSERT_TRUE(sim.startCall());
    EXPECT_EQ(port->take(2), QByteArray("2\r"));
    QSignalSpy ended(&sim, &ModemSim::callEnded);
    sim.powerCycle();
    EXPECT_EQ(ended.count(), 1) << "the call in progress ends";
    EXPECT_TRUE(sim.verbose());
    EXPECT_TRUE(sim.echo());
    EXPECT_FALSE(sim.callerIdEnabled());
    EXPECT_EQ(sim.sRegister(0), 0);
    exchange("AT\r", "AT\r\r\nOK\r\n");
    // Rings in words and no report, until the program sets it up again.
    sim.setRings(1);
    ASSERT_TRUE(sim.startCall());
    // Listens for 400 ms, twice the ring interval. Nothing but one ring in words may come: no
    // report, and no ring left over from the call that was cut short.
    EXPECT_EQ(port->drain(400), QByteArray("\r\nRING\r\n"));
    initLikeTheProgram();
    // startCall() refuses while a call is in progress, so the single-ring call has to be over
    // first.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !sim.callInProgress(); }, PortEnd::kTimeoutMs));
    ASSERT_TRUE(sim.startCall());
    const QByteArray call = "2\r" + kSpacedReport;
    EXPECT_EQ(port->take(call.size()), call);
}

TEST_F(ModemSimCallTest, UnplugClosesThePtyAndPlugBringsAFreshOne) {
    initLikeTheProgram();
    QSignalSpy unplugged(&sim, &ModemSim::unplugged);
    QSignalSpy plugged(&sim, &ModemSim::plugged);
    sim.unplug();
    EXPECT_FALSE(sim.isOpen());
    EXPECT_EQ(unplugged.count(), 1);
    EXPECT_FALSE(sim.startCall()) << "no calls while the device is away";
    sim.unplug();
    EXPECT_EQ(unplugged.count(), 1) << "a second unplug is nothing";

    ASSERT_TRUE(sim.plug()) << sim.errorString().toStdString();
    ASSERT_EQ(plugged.count(), 1);
    // The signal hands over the path of the new pty. It has to be used from now on, as the port
    // opened in SetUp() belongs to the one that was closed.
    EXPECT_EQ(plugged.at(0).at(0).toString(), sim.slavePath());
    EXPECT_TRUE(sim.plug());
    EXPECT_EQ(plugged.count(), 1) << "plugging a device that is there is nothing";
    port = std::make_unique<PortEnd>(sim.slavePath());
    ASSERT_TRUE(port->isOpen());
    // Back from no power: words, and no caller ID until it is set up again.
    exchange("AT\r", "AT\r\r\nOK\r\n");
    EXPECT_FALSE(sim.callerIdEnabled());
    initLikeTheProgram();
    sim.setRings(1);
    ASSERT_TRUE(sim.startCall());
    const QByteArray call = "2\r" + kSpacedReport;
    EXPECT_EQ(port->take(call.size()), call);
}

TEST_F(ModemSimCallTest, HangUpStopsTheRinging) {
    initLikeTheProgram();
    // Ten rings would last about two seconds, so silence after the hang-up cannot be the call's
    // natural end.
    sim.setRings(10);
    QSignalSpy ended(&sim, &ModemSim::callEnded);
    ASSERT_TRUE(sim.startCall());
    EXPECT_EQ(port->take(2), QByteArray("2\r"));
    EXPECT_FALSE(sim.startCall()) << "a second call while one rings";
    exchange("ATH\r", "ATH\r0\r");
    EXPECT_EQ(ended.count(), 1);
    EXPECT_FALSE(sim.callInProgress());
    // Several ring intervals later, nothing more has come.
    EXPECT_EQ(port->drain(800), QByteArray());
}

// Off hook while it rings: the caller hears the line picked up, the ringing
// stops, and back on hook the caller is cut off; each call's fate says so, and
// how long it rang first and how long the line was up.
TEST_F(ModemSimCallTest, OffHookCutsTheCallerOffWithAth1OrAta) {
    initLikeTheProgram();
    sim.setRings(10);
    sim.setRingInterval(200);
    const struct {
        const char* name;
        bool knowsAth1;
        QByteArray offHook;  // what the program sends, and what the modem answers
        QByteArray answer;
    } cases[] = {
        {"ATH1", true, "ATH1\r", "ATH1\r0\r"},
        {"ATH1 unknown", false, "ATH1\r", "ATH1\r4\r"},
        // ATA on a voice line: NO CARRIER once the wait for a carrier is
        // abandoned by the next command.
        {"ATA", true, "ATA\r", "ATA\r"},
    };
    int calls = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sim.setKnowsAth1(c.knowsAth1);
        // One second outlasts the 500 ms of silence checked below. For ATA the 3 is therefore
        // expected only when the next command arrives.
        sim.setDialDelay(1000);
        ASSERT_TRUE(sim.startCall());
        ++calls;
        EXPECT_EQ(port->take(2), QByteArray("2\r"));
        // Lets the call ring for a measurable time. The fate is later asked for at least 40 ms, a
        // little under this wait.
        QTest::qWait(50);
        exchange(c.offHook, c.answer);
        // A modem that refuses ATH1 stays on hook and goes on ringing. The call is ended by hand,
        // its fate is not a cut-off, and -1 stands for a line that was never picked up.
        if (!c.knowsAth1) {
            EXPECT_FALSE(sim.offHook());
            EXPECT_TRUE(sim.callInProgress());
            sim.endCall();
            // Clears rings still unread, so that the next case's first two bytes are its own ring.
            port->drain(300);
            ASSERT_EQ(sim.callFates().size(), calls);
            EXPECT_FALSE(sim.callFates().last().cutOff);
            EXPECT_EQ(sim.callFates().last().offHookAfterMs, -1);
            continue;
        }
        EXPECT_TRUE(sim.offHook());
        EXPECT_FALSE(sim.callInProgress());
        EXPECT_EQ(port->drain(500), QByteArray()) << "no more rings";
        // After ATA the pending wait ends first: 3 for NO CARRIER, then the echo of ATH0, then its
        // 0. After ATH1 nothing is pending.
        exchange("ATH0\r", c.offHook == "ATA\r" ? QByteArray("3\rATH0\r0\r") : "ATH0\r0\r");
        EXPECT_FALSE(sim.offHook());
        // The list of fates grows across the cases, one entry for each call, so the running count
        // shows that last() is this call's.
        ASSERT_EQ(sim.callFates().size(), calls);
        const CallFate fate = sim.callFates().last();
        EXPECT_EQ(fate.number, QByteArray("5550123"));
        EXPECT_TRUE(fate.cutOff);
        EXPECT_GE(fate.offHookAfterMs, 40);
        EXPECT_LT(fate.offHookAfterMs, 1000);
        // The line was up during the 500 ms drain above, less a margin for timers.
        EXPECT_GE(fate.offHookForMs, 450);
    }
    // A call nobody picks up rang out.
    sim.setRings(1);
    ASSERT_TRUE(sim.startCall());
    port->drain(400);
    EXPECT_FALSE(sim.callFates().last().cutOff);
}

// With S0 at 2 the modem picks up after the second of five rings. A voice caller brings no
// carrier, so 3 follows and the other three rings never come.
TEST_F(ModemSimCallTest, AnswersByItselfAfterS0Rings) {
    exchange("ATV0\r", "ATV0\r0\r");
    exchange("ATS0=2\r", "ATS0=2\r0\r");
    sim.setRings(5);
    const QList<QByteArray> bursts = ringThrough();
    EXPECT_EQ(bursts, (QList<QByteArray>{"2\r", "2\r", "3\r"}));
    EXPECT_EQ(port->take(6), QByteArray("2\r2\r3\r"));
}

TEST_F(ModemSimCallTest, CountsRingsInS1) {
    exchange("ATV0\r", "ATV0\r0\r");
    sim.setRings(3);
    ASSERT_TRUE(sim.startCall());
    EXPECT_EQ(port->take(2), QByteArray("2\r"));
    EXPECT_EQ(port->take(2), QByteArray("2\r"));
    // Asked right after the second ring, before the third is due 200 ms later. The register reads
    // as three digits, and ending the call sets it back to 0.
    exchange("ATS1?\r", "ATS1?\r002\r\n0\r");
    sim.endCall();
    EXPECT_EQ(sim.sRegister(1), 0);
}

TEST_F(ModemSimCallTest, CallersTakeTurnsAndTheScheduleRings) {
    sim.setRings(1);
    // Two callers for three calls: the third must be the first caller again, which the name ANA
    // shows.
    sim.setCallers({{"5550001", "ANA"}, {"P", ""}});
    QSignalSpy started(&sim, &ModemSim::callStarted);
    QSignalSpy ended(&sim, &ModemSim::callEnded);
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(sim.startCall());
        // Waits for the end of each call, since the next startCall() would be refused while this
        // one rings.
        ASSERT_TRUE(QTest::qWaitFor([&] { return ended.count() == i + 1; }, PortEnd::kTimeoutMs));
    }
    ASSERT_EQ(started.count(), 3);
    EXPECT_EQ(started.at(0).at(0).value<CallerInfo>().number, QByteArray("5550001"));
    EXPECT_EQ(started.at(1).at(0).value<CallerInfo>().number, QByteArray("P"));
    EXPECT_EQ(started.at(2).at(0).value<CallerInfo>().name, QByteArray("ANA"));

    sim.setCallSchedule(1);
    // Three calls were counted before, so a fourth can only have come from the schedule.
    EXPECT_TRUE(QTest::qWaitFor([&] { return started.count() == 4; }, PortEnd::kTimeoutMs));
    sim.setCallSchedule(0);
}

TEST(CallerReportStyle, ParsesWordsAndRefusesUnknownOnes) {
    // Blanks around the words are ignored, and what no word mentions keeps its default:
    // dateAndTime stays true here.
    const auto style = CallerReportStyle::parse(QStringLiteral("compact, with-ring,no-line-end"));
    ASSERT_TRUE(style);
    EXPECT_EQ(style->format, CallerReportStyle::Format::Compact);
    EXPECT_EQ(style->placement, CallerReportStyle::Placement::WithFirstRing);
    EXPECT_FALSE(style->leadingLineEnd);
    EXPECT_TRUE(style->dateAndTime);
    EXPECT_EQ(CallerReportStyle::parse(style->toString()), style);
    // An empty text is not an error but the default style, whereas one unknown word makes the
    // whole text invalid.
    EXPECT_EQ(CallerReportStyle::parse(QString()), CallerReportStyle{});
    EXPECT_FALSE(CallerReportStyle::parse(QStringLiteral("spaced,sideways")));
    const auto hex = CallerReportStyle::parse(QStringLiteral("hex,no-line-end"));
    ASSERT_TRUE(hex);
    // The hex words set how mode 2 reports look, in a field apart from `format`; mode 1 can thus
    // stay formatted.
    EXPECT_EQ(hex->mode2, CallerReportStyle::Mode2::Mdmf);
    EXPECT_EQ(CallerReportStyle::parse(hex->toString()), hex);
    EXPECT_EQ(CallerReportStyle::parse(QStringLiteral("sdmf"))->mode2,
              CallerReportStyle::Mode2::Sdmf);
}

// Each name must parse back to the outcome it came from. Parsing also ignores case and surrounding
// blanks.
TEST(DialOutcomeNames, RoundTrip) {
    for (const DialOutcome outcome : {DialOutcome::Ok, DialOutcome::Busy, DialOutcome::NoDialTone,
                                      DialOutcome::NoCarrier, DialOutcome::NoAnswer}) {
        EXPECT_EQ(lineko::parseDialOutcome(lineko::dialOutcomeName(outcome)), outcome);
    }
    EXPECT_EQ(lineko::parseDialOutcome(QStringLiteral(" BUSY ")), DialOutcome::Busy);
    EXPECT_FALSE(lineko::parseDialOutcome(QStringLiteral("maybe")));
}

}  // namespace
