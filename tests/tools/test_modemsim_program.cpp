// The lineko-modemsim executable, run the way the demo and the end-to-end tests
// run it.

#include <gtest/gtest.h>
#include <signal.h>

#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>

#include "modem/modemprobe.h"
#include "tests/support/heldopen.h"
#include "tests/tools/portend.h"

namespace {

constexpr int kTimeoutMs = 10000;

class SimProcess {
public:
    ~SimProcess() {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(kTimeoutMs);
        }
    }

    bool start(const QStringList& arguments) {
        process.start(QStringLiteral(LINEKO_MODEMSIM_EXECUTABLE), arguments);
        return process.waitForStarted(kTimeoutMs);
    }

    // One line of standard output, without its line end; empty when none comes.
    QString readLine() {
        while (!process.canReadLine()) {
            if (!process.waitForReadyRead(kTimeoutMs)) return QString();
        }
        return QString::fromLocal8Bit(process.readLine()).trimmed();
    }

    QString command(const QString& line) {
        process.write((line + QLatin1Char('\n')).toLocal8Bit());
        return readLine();
    }

    bool finishes() {
        return process.waitForFinished(kTimeoutMs) && process.exitStatus() == QProcess::NormalExit;
    }

    QProcess process;
};

TEST(ModemSimProgram, ServesTheLineAndEndsWhenStdinCloses) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString link = dir.filePath(QStringLiteral("ttyModem"));
    // A link left by a run that was killed is taken over.
    ASSERT_TRUE(QFile::link(QStringLiteral("/dev/pts/nonexistent"), link));

    SimProcess sim;
    ASSERT_TRUE(sim.start({"--stdin-control", "--link", link, "--dial-delay", "0", "--rings", "2",
                           "--ring-interval", "200", "--stamp", "12202151", "--caller", "5550123",
                           "--name", "JUAN PEREZ", "--dial-outcome", "busy"}));
    const QString path = sim.readLine();
    ASSERT_TRUE(path.startsWith(QStringLiteral("/dev/"))) << path.toStdString();
    EXPECT_EQ(QFileInfo(link).symLinkTarget(), path);

    PortEnd port(link);
    ASSERT_TRUE(port.isOpen());
    ASSERT_TRUE(port.send("ATV0\rAT #CID=2 S0=255\r"));
    const QByteArray init = "ATV0\r0\rAT #CID=2 S0=255\r0\r";
    EXPECT_EQ(port.take(init.size()), init);
    ASSERT_TRUE(port.send("ATDT9,5550123     ;\r"));
    const QByteArray dial = "ATDT9,5550123     ;\r7\r";
    EXPECT_EQ(port.take(dial.size()), dial);

    EXPECT_EQ(sim.command(QStringLiteral("status")),
              QStringLiteral("ok echo=1 verbose=0 quiet=0 cid=1 s0=255 call=0"));
    EXPECT_EQ(sim.command(QStringLiteral("call")), QStringLiteral("ok"));
    const QByteArray call =
        "2\r\r\nDATE = 1220\r\nTIME = 2151\r\nNMBR = 5550123\r\nNAME = JUAN PEREZ\r\n2\r";
    EXPECT_EQ(port.take(call.size()), call);
    EXPECT_EQ(
        sim.command(QStringLiteral("received")),
        QStringLiteral("ok ") +
            QLatin1String(QByteArray("ATV0\rAT #CID=2 S0=255\rATDT9,5550123     ;\r").toHex()));

    sim.process.closeWriteChannel();
    ASSERT_TRUE(sim.finishes());
    EXPECT_EQ(sim.process.exitCode(), 0);
    EXPECT_FALSE(QFileInfo(link).isSymLink());
}

TEST(ModemSimProgram, ItsScheduleRingsAndTakesTheCallersInTurn) {
    QTemporaryDir dir;
    const QString link = dir.filePath(QStringLiteral("ttyModem"));
    SimProcess sim;
    // The demo's callers: a number with a name, a second number, a withheld one.
    ASSERT_TRUE(sim.start({"--link", link, "--call-every", "1", "--rings", "1", "--ring-interval",
                           "200", "--report", "spaced,number-only", "--caller", "5550123", "--name",
                           "JUAN PEREZ", "--caller", "8475550001", "--caller", "P"}));
    ASSERT_FALSE(sim.readLine().isEmpty());
    PortEnd port(link);
    ASSERT_TRUE(port.isOpen());
    ASSERT_TRUE(port.send("ATV0\rAT #CID=2 S0=255\r"));
    const QByteArray init = "ATV0\r0\rAT #CID=2 S0=255\r0\r";
    ASSERT_EQ(port.take(init.size()), init);

    // Nobody asks for a call: the schedule alone places them, one a second.
    const QByteArray calls =
        "2\r\r\nNMBR = 5550123\r\nNAME = JUAN PEREZ\r\n"
        "2\r\r\nNMBR = 8475550001\r\n"
        "2\r\r\nNMBR = P\r\n"
        "2\r\r\nNMBR = 5550123\r\nNAME = JUAN PEREZ\r\n";
    EXPECT_EQ(port.take(calls.size()), calls);
}

// What the search for a modem makes of the device.
lineko::ModemProbe::Result probed(const QString& path) {
    lineko::ModemProbe probe;
    QSignalSpy finished(&probe, &lineko::ModemProbe::finished);
    probe.start({{path, QFileInfo(path).canonicalFilePath()}}, 9600);
    if (!finished.wait(kTimeoutMs)) return {};
    return finished.at(0).at(0).value<QList<lineko::ModemProbe::Result>>().value(0);
}

// The simulator's own process is no holder of its port: only a program that
// has it open is, and the port is free again once that one has closed it.
TEST(ModemSimProgram, ItsPortIsHeldOnlyWhileAnotherProgramHasItOpen) {
    using Outcome = lineko::ModemProbe::Outcome;
    SimProcess sim;
    ASSERT_TRUE(sim.start({}));
    const QString path = sim.readLine();
    ASSERT_FALSE(path.isEmpty());

    const auto heldBy = [&path] { return lineko::DeviceHolders::read().heldBy(path); };
    EXPECT_EQ(heldBy(), lineko::HeldBy::Nobody) << "fresh";
    EXPECT_EQ(probed(path).outcome, Outcome::Answered) << "fresh";
    {
        const lineko::testing::HeldOpen other(path);
        ASSERT_TRUE(other.holding());
        EXPECT_EQ(heldBy(), lineko::HeldBy::OpenFile) << "another program has it open";
        const lineko::ModemProbe::Result result = probed(path);
        EXPECT_EQ(result.outcome, Outcome::HeldElsewhere);
        EXPECT_TRUE(result.detail.startsWith(QStringLiteral("/proc/%1/").arg(other.pid())))
            << result.detail.toStdString();
    }
    // That program and the probes have closed it; the simulator still answers.
    EXPECT_EQ(heldBy(), lineko::HeldBy::Nobody) << "closed again";
    EXPECT_EQ(probed(path).outcome, Outcome::Answered) << "closed again";
    PortEnd port(path);
    ASSERT_TRUE(port.isOpen());
    ASSERT_TRUE(port.send("AT\r"));
    EXPECT_EQ(port.take(9), QByteArray("AT\r\r\nOK\r\n"));
}

TEST(ModemSimProgram, AnIs101ModemIsUnpluggedAndPluggedBackBehindItsLink) {
    QTemporaryDir dir;
    const QString link = dir.filePath(QStringLiteral("usb-Modem_if00"));
    SimProcess sim;
    ASSERT_TRUE(
        sim.start({"--stdin-control", "--modem", "is101", "--link", link, "--rings", "1",
                   "--ring-interval", "200", "--report", "number-only", "--caller", "5550123"}));
    const QString first = sim.readLine();
    ASSERT_FALSE(first.isEmpty());
    {
        PortEnd port(link);
        ASSERT_TRUE(port.isOpen());
        ASSERT_TRUE(port.send("ATV0\rAT #CID=2 S0=255\rAT+VCID=1\r"));
        const QByteArray init = "ATV0\r0\rAT #CID=2 S0=255\r4\rAT+VCID=1\r0\r";
        EXPECT_EQ(port.take(init.size()), init);

        EXPECT_EQ(sim.command(QStringLiteral("unplug")), QStringLiteral("ok"));
        EXPECT_FALSE(QFileInfo::exists(link)) << "the link goes with the device";
        EXPECT_FALSE(QFileInfo(link).isSymLink());
    }
    const QString reply = sim.command(QStringLiteral("plug"));
    ASSERT_TRUE(reply.startsWith(QStringLiteral("ok /dev/"))) << reply.toStdString();
    const QString second = reply.mid(3);
    EXPECT_EQ(QFileInfo(link).symLinkTarget(), second);

    PortEnd port(link);
    ASSERT_TRUE(port.isOpen());
    // Freshly powered: words, caller ID off until the set-up comes again.
    ASSERT_TRUE(port.send("AT\r"));
    EXPECT_EQ(port.take(9), QByteArray("AT\r\r\nOK\r\n"));
    EXPECT_EQ(sim.command(QStringLiteral("status")),
              QStringLiteral("ok echo=1 verbose=1 quiet=0 cid=0 s0=0 call=0"));
    ASSERT_TRUE(port.send("ATV0\rAT+VCID=1\r"));
    const QByteArray again = "ATV0\r0\rAT+VCID=1\r0\r";
    EXPECT_EQ(port.take(again.size()), again);
    EXPECT_EQ(sim.command(QStringLiteral("call")), QStringLiteral("ok"));
    const QByteArray call = "2\r\r\nNMBR = 5550123\r\n";
    EXPECT_EQ(port.take(call.size()), call);

    EXPECT_EQ(sim.command(QStringLiteral("power-cycle")), QStringLiteral("ok"));
    EXPECT_EQ(sim.command(QStringLiteral("status")),
              QStringLiteral("ok echo=1 verbose=1 quiet=0 cid=0 s0=0 call=0"));
    sim.process.closeWriteChannel();
    ASSERT_TRUE(sim.finishes());
    EXPECT_FALSE(QFileInfo(link).isSymLink());
}

TEST(ModemSimProgram, EndsOnSignalsAndRemovesItsLink) {
    for (const int sig : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(sig);
        QTemporaryDir dir;
        const QString link = dir.filePath(QStringLiteral("ttyModem"));
        SimProcess sim;
        ASSERT_TRUE(sim.start({"--link", link}));
        ASSERT_FALSE(sim.readLine().isEmpty());
        ASSERT_TRUE(QFileInfo(link).isSymLink());
        ::kill(pid_t(sim.process.processId()), sig);
        ASSERT_TRUE(sim.finishes());
        EXPECT_EQ(sim.process.exitCode(), 0);
        EXPECT_FALSE(QFileInfo(link).isSymLink());
    }
}

TEST(ModemSimProgram, EndsWhenItsParentIsGone) {
    QProcess parent;
    parent.start(QStringLiteral("sleep"), {QStringLiteral("60")});
    ASSERT_TRUE(parent.waitForStarted(kTimeoutMs));
    SimProcess sim;
    ASSERT_TRUE(sim.start({"--exit-with-parent", QString::number(parent.processId())}));
    ASSERT_FALSE(sim.readLine().isEmpty());
    EXPECT_FALSE(sim.process.waitForFinished(300)) << "ended while its parent lives";
    parent.kill();
    parent.waitForFinished(kTimeoutMs);
    ASSERT_TRUE(sim.finishes());
    EXPECT_EQ(sim.process.exitCode(), 0);
}

TEST(ModemSimProgram, RefusesBadOptionsAndLeavesForeignFilesAlone) {
    const QStringList bad[] = {
        {"--dial-outcome", "maybe"}, {"--report", "sideways"},
        {"--call-every", "60-30"},   {"--rings", "0"},
        {"--dial-delay", "-1"},      {"--stamp", "1332"},
        {"--exit-with-parent", "x"}, {"--modem", "hayes"},
        {"--pace", "fast"},          {"--pace", "20"},
    };
    for (const QStringList& arguments : bad) {
        SCOPED_TRACE(arguments.join(' ').toStdString());
        SimProcess sim;
        ASSERT_TRUE(sim.start(arguments));
        ASSERT_TRUE(sim.finishes());
        EXPECT_EQ(sim.process.exitCode(), 1);
        EXPECT_TRUE(sim.process.readAllStandardOutput().isEmpty());
        EXPECT_FALSE(sim.process.readAllStandardError().isEmpty());
    }

    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("notes.txt"));
    QFile notes(file);
    ASSERT_TRUE(notes.open(QIODevice::WriteOnly));
    notes.write("keep me");
    notes.close();
    SimProcess sim;
    ASSERT_TRUE(sim.start({"--link", file}));
    ASSERT_TRUE(sim.finishes());
    EXPECT_EQ(sim.process.exitCode(), 1);
    ASSERT_TRUE(notes.open(QIODevice::ReadOnly));
    EXPECT_EQ(notes.readAll(), QByteArray("keep me"));
}

}  // namespace
