// "Buscar Módem": the probe over a scratch /dev with the simulator behind a
// by-id link, a pty that never answers, a file that is no port and the port the
// program holds.

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "modem/modemprobe.h"
#include "tests/support/pty.h"
#include "tools/modemsim/modemsim.h"

using lineko::ModemProbe;
using lineko::ModemSim;
using lineko::ProbeCandidate;
using lineko::test::PtyPair;
using Outcome = lineko::ModemProbe::Outcome;

namespace {

TEST(ModemProbe, OkInWordsOrAsANumberIsAnAnswerAndTheEchoIsNot) {
    EXPECT_TRUE(lineko::isOkAnswer("AT\r\r\nOK\r\n"));
    EXPECT_TRUE(lineko::isOkAnswer("AT\r0\r"));
    EXPECT_TRUE(lineko::isOkAnswer("\nOK\n"));
    EXPECT_FALSE(lineko::isOkAnswer("AT\r"));
    EXPECT_FALSE(lineko::isOkAnswer("AT\r\r\nERROR\r\n"));
    EXPECT_FALSE(lineko::isOkAnswer("AT\r4\r"));
    EXPECT_FALSE(lineko::isOkAnswer("\r\nOKAY\r\n"));
    EXPECT_FALSE(lineko::isOkAnswer(""));
}

class ModemProbeTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("serial/by-id")));
        ASSERT_TRUE(modem.open()) << modem.errorString().toStdString();
        ASSERT_TRUE(held.open());
        ASSERT_TRUE(silent.isOpen());
    }
    QString dev(const QString& name) const { return dir.filePath(name); }

    QTemporaryDir dir;
    ModemSim modem;  // answers
    ModemSim held;   // the port the program has open
    PtyPair silent;  // a device that never answers
};

TEST_F(ModemProbeTest, ListsEachDeviceOnceUnderItsByIdName) {
    const QString byId = dev(QStringLiteral("serial/by-id/usb-Lineko_Modem-if00"));
    ASSERT_TRUE(QFile::link(modem.slavePath(), byId));
    ASSERT_TRUE(QFile::link(modem.slavePath(), dev(QStringLiteral("ttyACM0"))));
    ASSERT_TRUE(QFile::link(silent.slavePath(), dev(QStringLiteral("ttyUSB3"))));
    ASSERT_TRUE(QFile::link(held.slavePath(), dev(QStringLiteral("ttyS1"))));
    ASSERT_TRUE(QFile::link(QStringLiteral("/nonexistent"), dev(QStringLiteral("ttyUSB9"))));
    QFile other(dev(QStringLiteral("ttyAMA0")));  // no pattern takes it
    ASSERT_TRUE(other.open(QIODevice::WriteOnly));

    const QList<ProbeCandidate> expected{
        {byId, modem.slavePath()},
        {dev(QStringLiteral("ttyS1")), held.slavePath()},
        {dev(QStringLiteral("ttyUSB3")), silent.slavePath()},
    };
    EXPECT_EQ(lineko::probeCandidates(dir.path()), expected);
    EXPECT_TRUE(lineko::probeCandidates(dir.filePath(QStringLiteral("missing"))).isEmpty());
}

TEST_F(ModemProbeTest, FindsTheModemWithoutBlockingAndTellsWhyTheOthersFailed) {
    const QString byId = dev(QStringLiteral("serial/by-id/usb-Lineko_Modem-if00"));
    ASSERT_TRUE(QFile::link(modem.slavePath(), byId));
    ASSERT_TRUE(QFile::link(silent.slavePath(), dev(QStringLiteral("ttyUSB0"))));
    ASSERT_TRUE(QFile::link(held.slavePath(), dev(QStringLiteral("ttyS0"))));
    QFile notAPort(dev(QStringLiteral("ttyS4")));
    ASSERT_TRUE(notAPort.open(QIODevice::WriteOnly));
    notAPort.close();

    ModemProbe probe;
    QSignalSpy finished(&probe, &ModemProbe::finished);
    QSignalSpy probed(&probe, &ModemProbe::deviceProbed);
    QElapsedTimer clock;
    clock.start();
    probe.start(lineko::probeCandidates(dir.path()), 115200, held.slavePath());
    // start() returns at once: every answer comes through the event loop.
    EXPECT_TRUE(probe.isRunning());
    EXPECT_EQ(probed.count(), 0);
    EXPECT_LT(clock.elapsed(), 500);

    ASSERT_TRUE(finished.wait(5000));
    EXPECT_LT(clock.elapsed(), 2500) << "the devices are probed side by side, 1 s at most each";
    EXPECT_FALSE(probe.isRunning());
    const auto results = finished.at(0).at(0).value<QList<ModemProbe::Result>>();
    ASSERT_EQ(results.size(), 4);
    EXPECT_EQ(probed.count(), 4);
    EXPECT_EQ(results[0].candidate.path, byId);
    EXPECT_EQ(results[0].outcome, Outcome::Answered);
    EXPECT_EQ(results[1].candidate.path, dev(QStringLiteral("ttyS0")));
    EXPECT_EQ(results[1].outcome, Outcome::InUse);
    EXPECT_EQ(results[2].candidate.path, dev(QStringLiteral("ttyS4")));
    EXPECT_EQ(results[2].outcome, Outcome::CannotOpen);
    EXPECT_FALSE(results[2].detail.isEmpty());
    EXPECT_EQ(results[3].candidate.path, dev(QStringLiteral("ttyUSB0")));
    EXPECT_EQ(results[3].outcome, Outcome::NoAnswer);

    EXPECT_EQ(modem.received(), QByteArray("AT\r"));
    EXPECT_EQ(held.received(), QByteArray()) << "the program's own port is not touched";
    EXPECT_EQ(silent.read(200), QByteArray("AT\r"));
}

TEST_F(ModemProbeTest, NoDevicesFinishesEmptyAndACancelledProbeSaysNothing) {
    ModemProbe probe;
    QSignalSpy finished(&probe, &ModemProbe::finished);
    probe.start({}, 9600);
    ASSERT_TRUE(finished.wait(2000));
    EXPECT_TRUE(finished.at(0).at(0).value<QList<ModemProbe::Result>>().isEmpty());

    ASSERT_TRUE(QFile::link(silent.slavePath(), dev(QStringLiteral("ttyUSB0"))));
    finished.clear();
    probe.setTimeoutMs(100);
    probe.start(lineko::probeCandidates(dir.path()), 9600);
    probe.cancel();
    EXPECT_FALSE(probe.isRunning());
    QTest::qWait(300);
    EXPECT_EQ(finished.count(), 0);
}

}  // namespace
