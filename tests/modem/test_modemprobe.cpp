// "Buscar Módem": the probe over a scratch /dev with the simulator behind a
// by-id link, a pty that never answers, a file that is no port and the port the
// program holds; and the devices other programs hold, which it never opens.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utmpx.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <cstring>

#include "modem/modemprobe.h"
#include "tests/support/heldopen.h"
#include "tests/support/pty.h"
#include "tools/modemsim/modemsim.h"

using lineko::DeviceHolders;
using lineko::DeviceUseSources;
using lineko::HeldBy;
using lineko::ModemProbe;
using lineko::ModemSim;
using lineko::ProbeCandidate;
using lineko::test::PtyPair;
using lineko::testing::deadPid;
using lineko::testing::utmpRecord;
using Outcome = lineko::ModemProbe::Outcome;

namespace {

// A final result must stand on a line of its own: OK, or 0, its numeric form. "AT\r0\r" passes
// because the echoed AT is one line and 0 the next, while "\r\nOKAY\r\n" fails although it begins
// with OK. An echo alone proves only that the characters came back, so "AT\r" is no answer.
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
    // A failed ASSERT here makes gtest skip the test body, so the tests can use the three ports
    // without checking them again.
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("serial/by-id")));
        ASSERT_TRUE(modem.open()) << modem.errorString().toStdString();
        ASSERT_TRUE(held.open());
        ASSERT_TRUE(silent.isOpen());
    }
    QString dev(const QString& name) const { return dir.filePath(name); }

    // Declared first and therefore destroyed last: the ports below close before the folder with
    // the links to them is removed.
    QTemporaryDir dir;
    ModemSim modem;  // answers
    ModemSim held;   // the port the program has open
    PtyPair silent;  // a device that never answers
};

// Two links lead to the simulator's port, and the by-id one must win over ttyACM0. The comparison
// also fixes the order: by-id names first, then the others sorted by name, whatever order the
// links were made in.
TEST_F(ModemProbeTest, ListsEachDeviceOnceUnderItsByIdName) {
    const QString byId = dev(QStringLiteral("serial/by-id/usb-Lineko_Modem-if00"));
    ASSERT_TRUE(QFile::link(modem.slavePath(), byId));
    ASSERT_TRUE(QFile::link(modem.slavePath(), dev(QStringLiteral("ttyACM0"))));
    ASSERT_TRUE(QFile::link(silent.slavePath(), dev(QStringLiteral("ttyUSB3"))));
    ASSERT_TRUE(QFile::link(held.slavePath(), dev(QStringLiteral("ttyS1"))));
    // The name fits a serial port but nothing is behind the link, so it must not become a
    // candidate.
    ASSERT_TRUE(QFile::link(QStringLiteral("/nonexistent"), dev(QStringLiteral("ttyUSB9"))));
    QFile other(dev(QStringLiteral("ttyAMA0")));  // no pattern takes it
    ASSERT_TRUE(other.open(QIODevice::WriteOnly));

    // Each pair is the name to show and the device its link resolves to; the second part is what
    // exposes two names for one port.
    const QList<ProbeCandidate> expected{
        {byId, modem.slavePath()},
        {dev(QStringLiteral("ttyS1")), held.slavePath()},
        {dev(QStringLiteral("ttyUSB3")), silent.slavePath()},
    };
    EXPECT_EQ(lineko::probeCandidates(dir.path()), expected);
    // A folder that does not exist gives an empty list, not an error.
    EXPECT_TRUE(lineko::probeCandidates(dir.filePath(QStringLiteral("missing"))).isEmpty());
}

// One device for each outcome expected here: answered, in use, cannot be opened, no answer. The
// bytes each port received are checked at the end as well, since an outcome alone does not tell
// whether a port was written to.
TEST_F(ModemProbeTest, FindsTheModemWithoutBlockingAndTellsWhyTheOthersFailed) {
    const QString byId = dev(QStringLiteral("serial/by-id/usb-Lineko_Modem-if00"));
    ASSERT_TRUE(QFile::link(modem.slavePath(), byId));
    ASSERT_TRUE(QFile::link(silent.slavePath(), dev(QStringLiteral("ttyUSB0"))));
    ASSERT_TRUE(QFile::link(held.slavePath(), dev(QStringLiteral("ttyS0"))));
    // A plain file under a serial name gets into the candidate list, and only the attempt to use
    // it as a port shows what it is.
    QFile notAPort(dev(QStringLiteral("ttyS4")));
    ASSERT_TRUE(notAPort.open(QIODevice::WriteOnly));
    notAPort.close();

    ModemProbe probe;
    // Both spies are connected before start(), so a signal sent too early would be counted too.
    QSignalSpy finished(&probe, &ModemProbe::finished);
    QSignalSpy probed(&probe, &ModemProbe::deviceProbed);
    QElapsedTimer clock;
    clock.start();
    // The port in use is given by its pty path while the candidate is the link ttyS0, so the probe
    // has to compare resolved devices, not names.
    probe.start(lineko::probeCandidates(dir.path()), 115200, held.slavePath());
    // start() returns at once: every answer comes through the event loop.
    EXPECT_TRUE(probe.isRunning());
    // Not even the port in use or the plain file, which need no waiting, may be reported from
    // inside start().
    EXPECT_EQ(probed.count(), 0);
    EXPECT_LT(clock.elapsed(), 500);

    ASSERT_TRUE(finished.wait(5000));
    EXPECT_LT(clock.elapsed(), 2500) << "the devices are probed side by side, 1 s at most each";
    EXPECT_FALSE(probe.isRunning());
    const auto results = finished.at(0).at(0).value<QList<ModemProbe::Result>>();
    // Fatal on purpose: the indexes below need four results. They stand in candidate order, by-id
    // first, then ttyS0, ttyS4 and ttyUSB0.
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

    // Exactly one command, with no repeat. The silent device below got the same, so its NoAnswer
    // means asked and not answered, rather than passed over.
    EXPECT_EQ(modem.received(), QByteArray("AT\r"));
    EXPECT_EQ(held.received(), QByteArray()) << "the program's own port is not touched";
    EXPECT_EQ(silent.read(200), QByteArray("AT\r"));
}

TEST_F(ModemProbeTest, NoDevicesFinishesEmptyAndACancelledProbeSaysNothing) {
    ModemProbe probe;
    QSignalSpy finished(&probe, &ModemProbe::finished);
    probe.start({}, 9600);
    // QSignalSpy::wait() counts only signals that arrive while it runs, so an empty list too must
    // finish through the event loop and not within start().
    ASSERT_TRUE(finished.wait(2000));
    EXPECT_TRUE(finished.at(0).at(0).value<QList<ModemProbe::Result>>().isEmpty());

    ASSERT_TRUE(QFile::link(silent.slavePath(), dev(QStringLiteral("ttyUSB0"))));
    // Drops the first run's signal, so that the count of zero at the end speaks of the cancelled
    // run alone.
    finished.clear();
    // Shorter than the 300 ms waited after cancel(): a timeout left running would fire within that
    // wait and be counted.
    probe.setTimeoutMs(100);
    probe.start(lineko::probeCandidates(dir.path()), 9600);
    probe.cancel();
    EXPECT_FALSE(probe.isRunning());
    QTest::qWait(300);
    EXPECT_EQ(finished.count(), 0);
}

}  // namespace

namespace {

// A scratch system: a device folder and a root with the lock folders, utmp,
// the console and /proc, each empty until a test puts something there.
class HeldDevicesTest : public ::testing::Test {
protected:
    // The folders come first because the var/lock link needs root/var, which mkpath makes on the
    // way to var/spool/locks.
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        for (const char* folder : {"dev/serial/by-id", "root/run/lock", "root/var/spool/locks",
                                   "root/var/run", "root/sys/class/tty/console", "root/proc"})
            ASSERT_TRUE(QDir(dir.path()).mkpath(QString::fromLatin1(folder)));
        // Debian's /var/lock is a link to /run/lock: its locks are read once.
        ASSERT_TRUE(QFile::link(root("run/lock"), root("var/lock")));
        // Both roots point into the scratch folder, so the signs a test plants are found there and
        // not among those of the machine running it.
        sources.devRoot = dir.filePath(QStringLiteral("dev"));
        sources.systemRoot = dir.filePath(QStringLiteral("root"));
        // A process that lives through the test, running a program of known name.
        sleeper.start(QStringLiteral("sleep"), {QStringLiteral("60")});
        // The pid is valid only once the process has started, and the tests write it into locks
        // and utmp records.
        ASSERT_TRUE(sleeper.waitForStarted());
    }
    // Killing alone is not enough: waitForFinished() reaps the child before its QProcess is
    // destroyed.
    void TearDown() override {
        sleeper.kill();
        sleeper.waitForFinished();
    }
    QString dev(const char* name) const { return dir.filePath(QStringLiteral("dev/") + name); }
    QString root(const char* name) const { return dir.filePath(QStringLiteral("root/") + name); }
    // Appends, so repeated calls on one path add up, and empty bytes just create the file. It
    // returns void because the ASSERT macros require that.
    static void put(const QString& path, const QByteArray& bytes) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Append)) << path.toStdString();
        ASSERT_EQ(f.write(bytes), bytes.size());
    }
    // An HDB lock: the pid in ten characters and a line end.
    static QByteArray hdbLock(qint64 pid) {
        // Pid 4242 becomes six spaces, the four digits and a line end, eleven bytes in all.
        return QByteArray::number(pid).rightJustified(10, ' ') + '\n';
    }
    // QSerialPort's lock: pid, program, host and more, one a line.
    static QByteArray qtLock(qint64 pid, const char* program) {
        // Pid 4242 and "sleep" give "4242\nsleep\nhost\n". The second line lets a reader notice
        // that the pid now belongs to another program.
        return QByteArray::number(pid) + '\n' + program + "\nhost\n";
    }
    // QProcess gives 0 once the process is no longer running, so this is meaningful only between
    // SetUp and TearDown.
    qint64 live() const { return sleeper.processId(); }

    QTemporaryDir dir;
    DeviceUseSources sources;
    QProcess sleeper;
};

// Each device gets its own sign, or none, and the table below says what must be made of it. A sign
// counts only while the process it names is alive, is the program recorded, if one is, and is not
// this one.
TEST_F(HeldDevicesTest, TellsWhatHoldsADeviceAndLeavesStaleSignsAlone) {
    // Empty plain files are enough here: holders are told from names, links and signs, and nothing
    // is opened as a port.
    for (const char* name :
         {"ttyUSB0", "ttyUSB1", "ttyUSB2", "ttyUSB3", "ttyUSB4", "ttyUSB5", "ttyUSB6", "ttyUSB7",
          "ttyACM0", "ttyACM1", "ttyS0", "ttyS1", "ttyS2", "ttyS3", "ttyS4", "ttyS5", "ttyS6"})
        put(dev(name), {});
    // The lock further down is named after this link, yet it must count for ttyACM0 as well as for
    // the link itself.
    ASSERT_TRUE(QFile::link(dev("ttyACM0"), dev("serial/by-id/usb-Lineko_56K-if00")));
    // The reverse case: utmp will name the link "modem", and the question is asked about ttyS5.
    ASSERT_TRUE(QFile::link(dev("ttyS5"), dev("modem")));
    const pid_t dead = deadPid();
    // Narrowed to int because the binary lock for ttyUSB4 holds the raw bytes of an int, not
    // digits.
    const int livePid = int(live());

    put(root("run/lock/LCK..ttyUSB0"), hdbLock(live()));
    put(root("run/lock/LCK..ttyUSB1"), hdbLock(dead));
    put(root("run/lock/LCK..ttyUSB2"), qtLock(live(), "sleep"));
    put(root("run/lock/LCK..ttyUSB3"), qtLock(live(), "minicom"));  // the pid runs another program
    put(root("run/lock/LCK..ttyUSB4"),
        QByteArray(reinterpret_cast<const char*>(&livePid), sizeof livePid));
    // No pid can be read from this one, so nothing shows it to be stale and the device counts as
    // held.
    put(root("run/lock/LCK..ttyUSB5"), "?\n");
    put(root("run/lock/LCK..ttyUSB6"), qtLock(::getpid(), "test_modemprobe"));  // our own
    // The same format in the other lock folder; the table expects that folder in the reason, so
    // both are searched.
    put(root("var/spool/locks/LCK..ttyUSB7"), hdbLock(live()));
    // QSerialPort names its lock after the path it opened: here a by-id link.
    put(root("run/lock/LCK..serial_by-id_usb-Lineko_56K-if00"), qtLock(live(), "sleep"));
    // The file can name several consoles separated by spaces; ttyS0 has to be picked out of the
    // list.
    put(root("sys/class/tty/console/active"), "ttyS0 tty0\n");
    // Record type and pid both matter. A login on ttyS1 with a live pid holds it; ttyS2 has a user
    // record but a dead pid, and ttyS3 a live pid but a record marked dead, so both are free.
    put(root("var/run/utmp"), utmpRecord(LOGIN_PROCESS, pid_t(live()), "ttyS1") +
                                  utmpRecord(USER_PROCESS, dead, "ttyS2") +
                                  utmpRecord(DEAD_PROCESS, pid_t(live()), "ttyS3") +
                                  utmpRecord(USER_PROCESS, pid_t(live()), "modem"));
    ASSERT_TRUE(QDir(root("proc")).mkpath(QStringLiteral("4242/fd")));
    // As in the real /proc, an open file is a link named by its descriptor number, and the link's
    // target tells the device.
    ASSERT_TRUE(QFile::link(dev("ttyS4"), root("proc/4242/fd/7")));
    // Pipes and sockets have targets that are no paths; such an entry must be passed over without
    // disturbing the search.
    ASSERT_TRUE(QFile::link(QStringLiteral("pipe:[1234]"), root("proc/4242/fd/8")));
    const QString self = QString::number(::getpid());
    // This process's own open files are no sign of another program, so ttyS6 stays free.
    ASSERT_TRUE(QDir(root("proc")).mkpath(self + QStringLiteral("/fd")));
    ASSERT_TRUE(QFile::link(dev("ttyS6"), root("proc/") + self + QStringLiteral("/fd/3")));

    const struct {
        QString path;
        HeldBy held;
        QString why;  // part of what told it
    } cases[] = {
        {dev("ttyUSB0"), HeldBy::LockFile, QStringLiteral("LCK..ttyUSB0")},
        {dev("ttyUSB1"), HeldBy::Nobody, {}},
        {dev("ttyUSB2"), HeldBy::LockFile, QStringLiteral("LCK..ttyUSB2")},
        {dev("ttyUSB3"), HeldBy::Nobody, {}},
        {dev("ttyUSB4"), HeldBy::LockFile, QStringLiteral("LCK..ttyUSB4")},
        {dev("ttyUSB5"), HeldBy::LockFile, QStringLiteral("LCK..ttyUSB5")},
        {dev("ttyUSB6"), HeldBy::Nobody, {}},
        {dev("ttyUSB7"), HeldBy::LockFile, QStringLiteral("spool/locks/LCK..ttyUSB7")},
        {dev("ttyACM0"), HeldBy::LockFile, QStringLiteral("LCK..serial_by-id_usb-Lineko_56K")},
        {dev("serial/by-id/usb-Lineko_56K-if00"), HeldBy::LockFile,
         QStringLiteral("LCK..serial_by-id")},
        {dev("ttyACM1"), HeldBy::Nobody, {}},
        {dev("ttyS0"), HeldBy::Console, QStringLiteral("ttyS0")},
        {dev("ttyS1"), HeldBy::LoginTerminal, QStringLiteral("ttyS1")},
        {dev("ttyS2"), HeldBy::Nobody, {}},
        {dev("ttyS3"), HeldBy::Nobody, {}},
        {dev("ttyS4"), HeldBy::OpenFile, QStringLiteral("4242/fd/7")},
        {dev("ttyS5"), HeldBy::LoginTerminal, QStringLiteral("modem")},
        {dev("ttyS6"), HeldBy::Nobody, {}},
    };
    // One reading answers every row, so all signs have to be in place before this line.
    const DeviceHolders holders = DeviceHolders::read(sources);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        QString why;
        EXPECT_EQ(int(holders.heldBy(c.path, &why)), int(c.held));
        EXPECT_TRUE(why.contains(c.why)) << why.toStdString();
    }
    // The device and its lock still exist, but the lock lies under the other root, so nothing is
    // found. The reason argument may be left out.
    EXPECT_EQ(int(DeviceHolders::read(DeviceUseSources{sources.devRoot, dir.filePath("none")})
                      .heldBy(dev("ttyUSB0"))),
              int(HeldBy::Nobody))
        << "a system without lock folders, utmp, console or /proc tells nothing";
}

// The probe against ptys, every sign of another program in the scratch root:
// none of those devices hears anything, while a stale lock and a free device
// are probed as ever.
TEST_F(HeldDevicesTest, TheProbeNeverOpensADeviceAnotherProgramHolds) {
    ModemSim modem;
    PtyPair locked, login, console, stale;
    ASSERT_TRUE(modem.open());
    for (PtyPair* p : {&locked, &login, &console, &stale}) ASSERT_TRUE(p->isOpen());
    ASSERT_TRUE(QFile::link(modem.slavePath(), dev("ttyUSB0")));
    ASSERT_TRUE(QFile::link(locked.slavePath(), dev("ttyUSB1")));
    ASSERT_TRUE(QFile::link(login.slavePath(), dev("ttyUSB2")));
    ASSERT_TRUE(QFile::link(stale.slavePath(), dev("ttyUSB3")));
    ASSERT_TRUE(QFile::link(console.slavePath(), dev("ttyS0")));
    // QSerialPort in another program, having opened the pty itself.
    put(root("run/lock/LCK..pts_") + locked.slavePath().section('/', -1).toLatin1(),
        qtLock(live(), "sleep"));
    // The pid is dead, so this lock must not keep the probe from ttyUSB3.
    put(root("run/lock/LCK..ttyUSB3"), hdbLock(deadPid()));
    put(root("var/run/utmp"), utmpRecord(LOGIN_PROCESS, pid_t(live()), "ttyUSB2"));
    put(root("sys/class/tty/console/active"), "ttyS0\n");

    ModemProbe probe;
    // Has to come before start(), or the planted signs would not be the ones consulted.
    probe.setSources(sources);
    probe.setTimeoutMs(300);
    QSignalSpy finished(&probe, &ModemProbe::finished);
    probe.start(lineko::probeCandidates(sources.devRoot), 9600);
    ASSERT_TRUE(finished.wait(5000));
    // Keyed by path so the checks need not rely on order. The size is asserted before operator[]
    // is used, as that would insert a default result for a missing name.
    QMap<QString, ModemProbe::Result> by;
    for (const auto& r : finished.at(0).at(0).value<QList<ModemProbe::Result>>())
        by.insert(r.candidate.path, r);
    ASSERT_EQ(by.size(), 5);
    EXPECT_EQ(by[dev("ttyUSB0")].outcome, Outcome::Answered);
    EXPECT_EQ(by[dev("ttyUSB1")].outcome, Outcome::HeldElsewhere);
    // For a slave /dev/pts/5 the detail must end in "/LCK..pts_5": the lock is found by the
    // resolved device, although the candidate is called ttyUSB1.
    EXPECT_TRUE(
        by[dev("ttyUSB1")].detail.endsWith("/LCK..pts_" + locked.slavePath().section('/', -1)));
    EXPECT_EQ(by[dev("ttyUSB2")].outcome, Outcome::HeldElsewhere);
    EXPECT_EQ(by[dev("ttyUSB3")].outcome, Outcome::NoAnswer);
    EXPECT_EQ(by[dev("ttyS0")].outcome, Outcome::HeldElsewhere);

    EXPECT_EQ(modem.received(), QByteArray("AT\r"));
    EXPECT_EQ(stale.read(200), QByteArray("AT\r"));
    // The outcomes say these were left alone; the empty reads prove that nothing was written to
    // them.
    for (PtyPair* p : {&locked, &login, &console}) EXPECT_EQ(p->read(200), QByteArray());
}

// On the real system: a pty another process of ours has open is left alone
// (/proc tells), the one beside it is probed.
TEST(ModemProbeOnThisSystem, ADeviceAnotherProcessHasOpenIsNotProbed) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    PtyPair held, free;
    ASSERT_TRUE(held.isOpen() && free.isOpen());
    ASSERT_TRUE(QFile::link(held.slavePath(), dir.filePath(QStringLiteral("ttyUSB0"))));
    ASSERT_TRUE(QFile::link(free.slavePath(), dir.filePath(QStringLiteral("ttyUSB1"))));
    // Lives to the end of the test, so the device stays open both for the direct reading and for
    // the probe after it.
    const lineko::testing::HeldOpen holder(held.slavePath());
    ASSERT_TRUE(holder.holding());

    QString why;
    DeviceUseSources sources;
    // Only the device folder is replaced; the system root keeps its default, so the machine's real
    // /proc is searched.
    sources.devRoot = dir.path();
    EXPECT_EQ(int(DeviceHolders::read(sources).heldBy(dir.filePath("ttyUSB0"), &why)),
              int(HeldBy::OpenFile));
    // The holder's pid is known but not its descriptor number, so only the start of the path is
    // compared.
    EXPECT_TRUE(why.startsWith(QStringLiteral("/proc/%1/fd/").arg(holder.pid())))
        << why.toStdString();

    ModemProbe probe;
    probe.setSources(sources);
    probe.setTimeoutMs(300);
    QSignalSpy finished(&probe, &ModemProbe::finished);
    probe.start(lineko::probeCandidates(dir.path()), 9600);
    ASSERT_TRUE(finished.wait(5000));
    const auto results = finished.at(0).at(0).value<QList<ModemProbe::Result>>();
    // Candidates come sorted by name: index 0 is ttyUSB0, the held one, and index 1 is ttyUSB1,
    // the free one.
    ASSERT_EQ(results.size(), 2);
    EXPECT_EQ(results[0].outcome, Outcome::HeldElsewhere);
    EXPECT_EQ(results[1].outcome, Outcome::NoAnswer);
    EXPECT_EQ(held.read(200), QByteArray());
    EXPECT_EQ(free.read(200), QByteArray("AT\r"));
}

}  // namespace
