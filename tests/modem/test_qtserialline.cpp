#include <gtest/gtest.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

#include "modem/qtserialline.h"
#include "tests/support/faketime.h"
#include "tests/support/pty.h"

using lineko::QtSerialLine;
using lineko::test::PtyPair;

namespace {

constexpr int kReadCapacity = 1024;

using FakeClock = lineko::testing::FakeTime;

double processCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

// A port Com1 that is the slave side of a pty; the test plays the modem.
class QtSerialLineTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(pty.isOpen()) << pty.error().toStdString(); }

    lineko::PortsEntry com1IsThePty() {
        return [this](const QString& key) { return key == "Com1" ? pty.devicePath() : QString(); };
    }

    // Runs the event loop until the line holds `count` bytes.
    bool waitForPending(QtSerialLine& l, qsizetype count) {
        return QTest::qWaitFor([&] { return l.pendingBytes() >= count; }, 5000);
    }

    // One ReadPort.
    QByteArray read(QtSerialLine& l, qint32 handle) {
        const QByteArray chunk = l.ReadPort(handle, kReadCapacity);
        EXPECT_LE(chunk.size(), kReadCapacity);
        return chunk;
    }

    PtyPair pty;
    FakeClock clock;
    QtSerialLine line{com1IsThePty(), clock, 30};
};

}  // namespace

TEST_F(QtSerialLineTest, OpensWritesReadsAndCloses) {
    const qint32 h = line.NewPort("Com1:9600,n,8,1");
    ASSERT_GE(h, 0) << line.lastError().toStdString();
    EXPECT_EQ(line.devicePath(), pty.devicePath());
    EXPECT_TRUE(line.isOpen(h));

    // The bytes go out as given, and the count says so.
    EXPECT_EQ(line.WritePort(h, "ATV0\r"), 5);
    EXPECT_GE(line.WritePort(h, "AT #CID=2 S0=255\r"), 0);
    EXPECT_EQ(pty.readExactly(22, 5000), "ATV0\rAT #CID=2 S0=255\r");
    EXPECT_TRUE(pty.read(50).isEmpty());

    // Reading returns at once: with nothing, with the whole lines that came, or
    // with an unfinished last line once the line has been quiet.
    EXPECT_EQ(read(line, h), QByteArray());
    ASSERT_TRUE(pty.write("0\r0\r4"));
    ASSERT_TRUE(waitForPending(line, 5));
    EXPECT_EQ(read(line, h), "0\r0\r");
    EXPECT_EQ(read(line, h), QByteArray());  // the line has not been quiet yet
    clock.advance(30);
    EXPECT_EQ(read(line, h), "4");
    EXPECT_EQ(read(line, h), QByteArray());

    line.ClosePort(h);
    EXPECT_FALSE(line.isOpen(h));
    EXPECT_TRUE(line.ReadPort(h, kReadCapacity).isEmpty());
    EXPECT_LT(line.WritePort(h, "ATH0\r"), 0);
    line.ClosePort(h);  // a second close does nothing
}

TEST_F(QtSerialLineTest, AnnouncesWholeLinesAtOnceAndAnUnfinishedOneAfterTheQuietTime) {
    QtSerialLine realLine(com1IsThePty());
    QSignalSpy ready(&realLine, &lineko::SerialLine::burstReady);
    const qint32 h = realLine.NewPort("Com1:115200,n,8,1");
    ASSERT_GE(h, 0) << realLine.lastError().toStdString();
    EXPECT_EQ(ready.count(), 0);

    ASSERT_TRUE(pty.write("2\r"));
    ASSERT_TRUE(ready.wait(5000));
    EXPECT_EQ(read(realLine, h), "2\r");

    // No line end: announced once the line has been quiet, not before.
    ready.clear();
    ASSERT_TRUE(pty.write("NMBR = 555"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return realLine.pendingBytes() == 10; }, 5000));
    EXPECT_EQ(read(realLine, h), QByteArray());
    ASSERT_TRUE(QTest::qWaitFor([&] { return ready.count() > 0; }, 5000));
    EXPECT_EQ(read(realLine, h), "NMBR = 555");

    // A quiet line says nothing more.
    ready.clear();
    QTest::qWait(100);
    EXPECT_EQ(ready.count(), 0);
}

TEST_F(QtSerialLineTest, AReportWrittenInTwoPiecesArrivesWithItsLinesWhole) {
    const qint32 h = line.NewPort("Com1:9600,n,8,1");
    ASSERT_GE(h, 0) << line.lastError().toStdString();

    const QByteArray first = "\r\nDATE = 1015\r\nTIME = 2038\r\nNMBR = 847";
    const QByteArray second = "5550001\r\n";
    ASSERT_TRUE(pty.write(first));
    ASSERT_TRUE(waitForPending(line, first.size()));
    // The window reads in between: the whole lines, not the number's half.
    EXPECT_EQ(read(line, h), "\r\nDATE = 1015\r\nTIME = 2038\r\n");
    EXPECT_EQ(read(line, h), QByteArray());
    clock.advance(5);
    ASSERT_TRUE(pty.write(second));
    ASSERT_TRUE(waitForPending(line, 10 + second.size()));
    EXPECT_EQ(read(line, h), "NMBR = 8475550001\r\n");
}

// At a slow speed a report comes a character at a time, each one as far from
// the next as its time on the wire: not one of those gaps may end the line, or
// the "3" of "NMBR = 3550123" is read as a result of its own (NO CARRIER).
TEST_F(QtSerialLineTest, AtASlowSpeedTheGapsBetweenCharactersDoNotCutALine) {
    struct Case {
        const char* settings;
        qint64 characterMs;  // the wire time of one character, rounded up
        qint64 quietMs;      // three of them
    };
    const Case cases[] = {
        {"Com1:300,n,8,1", 34, 100},
        {"Com1:110,n,8,1", 91, 273},
        {"Com1:9600,n,8,1", 2, 30},
    };
    const QByteArray report = "NMBR = 3550123\r";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.settings);
        const qint32 h = line.NewPort(QString::fromLatin1(c.settings));
        ASSERT_GE(h, 0) << line.lastError().toStdString();
        for (qsizetype i = 0; i < report.size(); ++i) {
            ASSERT_TRUE(pty.write(report.mid(i, 1)));
            ASSERT_TRUE(waitForPending(line, i + 1));
            if (i + 1 < report.size()) {
                // Read as often as the window may: nothing before the line ends.
                EXPECT_EQ(read(line, h), QByteArray()) << "after " << report.left(i + 1).data();
                clock.advance(c.characterMs);
            }
        }
        EXPECT_EQ(read(line, h), report);

        // An unfinished line is given out once three characters' time is up.
        ASSERT_TRUE(pty.write("NMBR"));
        ASSERT_TRUE(waitForPending(line, 4));
        clock.advance(c.quietMs - 1);
        EXPECT_EQ(read(line, h), QByteArray());
        clock.advance(1);
        EXPECT_EQ(read(line, h), "NMBR");
        line.ClosePort(h);
    }
}

TEST_F(QtSerialLineTest, BurstsThatQueuedUpComeOutOnePerRead) {
    const qint32 h = line.NewPort("Com1:9600,n,8,1");
    ASSERT_GE(h, 0) << line.lastError().toStdString();
    ASSERT_TRUE(pty.write("2\r"));
    ASSERT_TRUE(waitForPending(line, 2));
    clock.advance(500);
    const QByteArray report = "\r\nNMBR = 5550123\r\n";
    ASSERT_TRUE(pty.write(report));
    ASSERT_TRUE(waitForPending(line, 2 + report.size()));
    clock.advance(500);
    EXPECT_EQ(read(line, h), "2\r");
    EXPECT_EQ(read(line, h), report);
    EXPECT_EQ(read(line, h), QByteArray());
}

TEST_F(QtSerialLineTest, ALongBurstComesOutOverSeveralReads) {
    const qint32 h = line.NewPort("Com1:9600,n,8,1");
    ASSERT_GE(h, 0) << line.lastError().toStdString();
    QByteArray big;
    for (int i = 0; big.size() < 2500; ++i) big += "NAME = " + QByteArray::number(i) + "\r\n";
    ASSERT_TRUE(pty.write(big));
    ASSERT_TRUE(waitForPending(line, big.size()));
    clock.advance(30);
    QByteArray all;
    for (QByteArray chunk; !(chunk = read(line, h)).isEmpty();) {
        EXPECT_LE(chunk.size(), kReadCapacity);
        all += chunk;
    }
    EXPECT_EQ(all, big);
}

TEST_F(QtSerialLineTest, ReadPortNeverWaitsAndTheEventLoopBringsTheBytesIn) {
    const qint32 h = line.NewPort("Com1:9600,n,8,1");
    ASSERT_GE(h, 0) << line.lastError().toStdString();
    ASSERT_TRUE(pty.write("7\r"));
    QThread::msleep(50);
    // No events processed: nothing has been announced, and a read gives nothing
    // at once rather than waiting on the device.
    QElapsedTimer timer;
    timer.start();
    EXPECT_EQ(read(line, h), QByteArray());
    EXPECT_LT(timer.elapsed(), 20);
    QSignalSpy ready(&line, &lineko::SerialLine::burstReady);
    ASSERT_TRUE(ready.wait(5000));
    EXPECT_EQ(read(line, h), "7\r");
    EXPECT_TRUE(line.isOpen(h));
}

TEST_F(QtSerialLineTest, SaysWhenALineIsReady) {
    QSignalSpy waiting(&line, &lineko::SerialLine::burstReady);
    const qint32 h = line.NewPort("Com1:9600,n,8,1");
    ASSERT_GE(h, 0) << line.lastError().toStdString();
    EXPECT_EQ(waiting.count(), 0);
    ASSERT_TRUE(pty.write("2\r"));
    EXPECT_TRUE(waiting.wait(5000));
}

TEST_F(QtSerialLineTest, RefusesBadSettingsUnknownPortsAndMissingDevices) {
    QtSerialLine l([this](const QString& key) {
        if (key == "Com1") return pty.slavePath();
        if (key == "Com2") return QStringLiteral("/nonexistent/ttyACM9");
        return QString();
    });
    const char* const refused[] = {
        "",
        "    :,,0,",
        "Com1:9600,n,4,1",
        "Com1:9600,x,8,1",
        "Com1:0,n,8,1",
        "Com1:9600,n,8,3",
        "Com10:9600,n,8,1",  // not a port name, whatever the settings file says
        "/dev/ptmx:9600,n,8,1",
        "Com2:9600,n,8,1",  // the device is not there
    };
    for (const char* text : refused) {
        const qint32 h = l.NewPort(text);
        EXPECT_LT(h, 0) << text;
        EXPECT_FALSE(l.lastError().isEmpty()) << text;
        // Calls with the failed handle fail without other effect.
        EXPECT_TRUE(l.ReadPort(h, kReadCapacity).isEmpty()) << text;
        EXPECT_LT(l.WritePort(h, "ATV0\r"), 0) << text;
        l.ClosePort(h);
    }
    EXPECT_TRUE(pty.read(50).isEmpty());
    EXPECT_EQ(l.devicePath(), "/nonexistent/ttyACM9");
}

TEST_F(QtSerialLineTest, RefusesASettingTheDeviceCannotDoAndLetsThePortGo) {
    // A pty refuses 7 data bits (a Linux fact, see the testing notes).
    EXPECT_LT(line.NewPort("Com1:9600,p,7,1"), 0);
    EXPECT_FALSE(line.lastError().isEmpty());
    const qint32 h = line.NewPort("Com1:9600,n,8,1");
    EXPECT_GE(h, 0) << line.lastError().toStdString();
}

TEST_F(QtSerialLineTest, ChecksEveryHandle) {
    const qint32 h = line.NewPort("Com1:9600,n,8,1");
    ASSERT_GE(h, 0) << line.lastError().toStdString();
    const QByteArray command = "ATH0\r";

    for (qint32 other : {h + 1, h - 1, -1, 12345}) {
        EXPECT_LT(line.WritePort(other, command), 0) << other;
        EXPECT_TRUE(line.ReadPort(other, kReadCapacity).isEmpty()) << other;
        line.ClosePort(other);
        EXPECT_TRUE(line.isOpen(h)) << other;
    }
    // Nothing to send sends nothing, and succeeds.
    EXPECT_EQ(line.WritePort(h, QByteArrayView()), 0);
    EXPECT_TRUE(pty.read(50).isEmpty());

    // A new port gives a new handle; the old one no longer reaches anything.
    const qint32 h2 = line.NewPort("Com1:9600,n,8,1");
    ASSERT_GE(h2, 0) << line.lastError().toStdString();
    EXPECT_NE(h2, h);
    EXPECT_LT(line.WritePort(h, command), 0);
    line.ClosePort(h);
    EXPECT_TRUE(line.isOpen(h2));
    EXPECT_EQ(line.WritePort(h2, command), 5);
    EXPECT_EQ(pty.readExactly(5, 5000), "ATH0\r");
}

TEST_F(QtSerialLineTest, AVanishedPortReadsNothingFailsWritesAndDoesNotSpin) {
    QSignalSpy waiting(&line, &lineko::SerialLine::burstReady);
    const qint32 h = line.NewPort("Com1:9600,n,8,1");
    ASSERT_GE(h, 0) << line.lastError().toStdString();
    ASSERT_TRUE(pty.write("2\r"));
    ASSERT_TRUE(waitForPending(line, 2));

    pty.closeMaster();  // the modem is pulled out
    const double cpuBefore = processCpuSeconds();
    QTest::qWait(1000);
    const double cpuUsed = processCpuSeconds() - cpuBefore;
    // A notifier left spinning on the dead descriptor burns the whole second.
    EXPECT_LT(cpuUsed, 0.3);
    EXPECT_LE(waiting.count(), 1);
    EXPECT_FALSE(line.isOpen(h));

    // What had come is still handed over, then nothing.
    EXPECT_EQ(read(line, h), "2\r");
    EXPECT_TRUE(line.ReadPort(h, kReadCapacity).isEmpty());
    EXPECT_LT(line.WritePort(h, "ATH0\r"), 0);
    line.ClosePort(h);
}

TEST_F(QtSerialLineTest, AVanishedPortIsNoticedWithoutAnEventLoop) {
    const qint32 h = line.NewPort("Com1:9600,n,8,1");
    ASSERT_GE(h, 0) << line.lastError().toStdString();
    pty.closeMaster();
    EXPECT_TRUE(line.ReadPort(h, kReadCapacity).isEmpty());
    EXPECT_LT(line.WritePort(h, "ATV0\r"), 0);
    EXPECT_FALSE(line.isOpen(h));
    QTest::qWait(50);  // the deferred close runs; nothing else happens
    EXPECT_TRUE(line.ReadPort(h, kReadCapacity).isEmpty());
}

namespace {

// Tries NewPort on the pty from another process; true when that process got a port.
bool otherProcessOpens(const QString& slavePath) {
    const pid_t pid = fork();
    if (pid == 0) {
        QtSerialLine other([&](const QString&) { return slavePath; });
        const qint32 h = other.NewPort("Com1:9600,n,8,1");
        if (h >= 0) other.ClosePort(h);
        _exit(h >= 0 ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

TEST_F(QtSerialLineTest, HoldsThePortAgainstOthersUntilItIsReleased) {
    ASSERT_TRUE(otherProcessOpens(pty.devicePath()));  // free at first

    const qint32 h = line.NewPort("Com1:9600,n,8,1");
    ASSERT_GE(h, 0) << line.lastError().toStdString();
    EXPECT_FALSE(otherProcessOpens(pty.devicePath()));
    QtSerialLine sameProcess(com1IsThePty());
    EXPECT_LT(sameProcess.NewPort("Com1:9600,n,8,1"), 0);

    line.ClosePort(h);
    EXPECT_TRUE(otherProcessOpens(pty.devicePath()));

    // Destroying the line releases the port too.
    {
        QtSerialLine holder(com1IsThePty());
        ASSERT_GE(holder.NewPort("Com1:9600,n,8,1"), 0) << holder.lastError().toStdString();
        EXPECT_FALSE(otherProcessOpens(pty.devicePath()));
    }
    EXPECT_TRUE(otherProcessOpens(pty.devicePath()));
}
