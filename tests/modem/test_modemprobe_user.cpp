// "Buscar Módem" as users run it: as an unprivileged user in the dialout group,
// beside devices that root's processes hold. Such a user cannot see root's open
// files in /proc, so for those devices only a lock file, utmp or the console can
// tell; a device the user's own process holds is seen in /proc.
//
// Run as root, the test makes a throw-away user in dialout (useradd; a bare
// numeric identity where useradd is refused) and runs the probe as that user
// (setpriv). Anywhere else it cannot make another user's processes, and exits
// with ctest's skip code, saying why.

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utmpx.h>

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <cstdio>
#include <cstring>

#include "modem/modemprobe.h"
#include "tests/support/heldopen.h"
#include "tests/support/pty.h"
#include "tools/modemsim/modemsim.h"

namespace {

using lineko::ModemProbe;
using lineko::ModemSim;
using lineko::test::PtyPair;
using lineko::testing::deadPid;
using lineko::testing::utmpRecord;
using Outcome = lineko::ModemProbe::Outcome;

constexpr int kSkipCode = 77;

int run(const QString& program, const QStringList& args, QString* output = nullptr) {
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    if (!p.waitForFinished(30000)) return -1;
    if (output) *output = QString::fromLocal8Bit(p.readAll());
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

// An unprivileged identity in the dialout group for the length of the test.
class ThrowAwayUser {
public:
    explicit ThrowAwayUser(gid_t dialout) : dialout_(dialout) {
        name_ = QStringLiteral("lkprobe%1").arg(::getpid());
        const QString useradd = QStandardPaths::findExecutable(QStringLiteral("useradd"));
        // useradd refuses while another one holds the password files' locks.
        for (int attempt = 0; !useradd.isEmpty() && attempt < 10; ++attempt) {
            if (run(useradd,
                    {"--system", "--no-create-home", "--no-user-group", "--groups", "dialout",
                     "--shell", "/usr/sbin/nologin", name_},
                    &why_) == 0)
                break;
            QTest::qWait(300);
        }
        if (const passwd* pw = ::getpwnam(name_.toLocal8Bit().constData())) {
            created_ = true;
            uid_ = pw->pw_uid;
            gid_ = pw->pw_gid;
            return;
        }
        // No account to be had: a uid nobody has, in the nobody group.
        name_.clear();
        for (uid_ = 64000 + uid_t(::getpid() % 1000); ::getpwuid(uid_) != nullptr; ++uid_) {
        }
        gid_ = 65534;
    }
    ~ThrowAwayUser() {
        if (!created_) return;
        const QString userdel = QStandardPaths::findExecutable(QStringLiteral("userdel"));
        for (int attempt = 0; attempt < 10; ++attempt) {
            if (run(userdel, {name_}) == 0) return;
            QTest::qWait(300);
        }
        ADD_FAILURE() << "could not remove the user " << name_.toStdString();
    }
    ThrowAwayUser(const ThrowAwayUser&) = delete;
    ThrowAwayUser& operator=(const ThrowAwayUser&) = delete;

    uid_t uid() const { return uid_; }
    // What setpriv needs in front of a command to run it as this user.
    QStringList setprivArgs() const {
        return {QStringLiteral("--reuid=%1").arg(uid_), QStringLiteral("--regid=%1").arg(gid_),
                QStringLiteral("--groups=%1").arg(dialout_), QStringLiteral("--")};
    }
    QString describe() const {
        return created_ ? QStringLiteral("user %1 (uid %2)").arg(name_).arg(uid_)
                        : QStringLiteral("uid %1 without an account (useradd: %2)")
                              .arg(uid_)
                              .arg(why_.trimmed());
    }

private:
    gid_t dialout_;
    QString name_;
    QString why_;
    bool created_ = false;
    uid_t uid_ = 0;
    gid_t gid_ = 0;
};

void put(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
    ASSERT_EQ(f.write(bytes), bytes.size());
    f.close();
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0644), 0);
}

// A serial device as udev makes one: root's, the dialout group may use it.
void asSerialDevice(const QString& slave, gid_t dialout) {
    const QByteArray path = QFile::encodeName(slave);
    ASSERT_EQ(::chown(path.constData(), 0, dialout), 0) << std::strerror(errno);
    ASSERT_EQ(::chmod(path.constData(), 0660), 0) << std::strerror(errno);
}

TEST(ProbeAsAUserInDialout, DevicesRootsProgramsHoldAreLeftAloneByTheirSigns) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root, to make a throw-away user in the dialout group and devices "
                        "that root's processes hold (test_modemprobe runs the checks as whoever "
                        "runs it)";
    const group* dialoutGroup = ::getgrnam("dialout");
    if (dialoutGroup == nullptr) GTEST_SKIP() << "this system has no dialout group";
    const gid_t dialout = dialoutGroup->gr_gid;
    const QString setpriv = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
    if (setpriv.isEmpty()) GTEST_SKIP() << "no setpriv (Debian: util-linux) to run as the user";
    const ThrowAwayUser user(dialout);
    std::printf("probing as %s\n", qPrintable(user.describe()));
    const QString helper = QStringLiteral(LINEKO_PROBE_AS_USER);
    {
        QString said;
        const int code = run(setpriv, user.setprivArgs() << helper, &said);
        if (code != 2)
            GTEST_SKIP() << helper.toStdString() << " cannot be run as "
                         << user.describe().toStdString()
                         << " here (a folder above it closed to others?): exit " << code << ", "
                         << said.toStdString();
    }

    // Scratch folders everybody may read, as /dev and the system's are.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString devRoot = dir.filePath(QStringLiteral("dev"));
    const QString root = dir.filePath(QStringLiteral("root"));
    for (const char* folder :
         {"dev", "root/run/lock", "root/var/run", "root/sys/class/tty/console"})
        ASSERT_TRUE(QDir(dir.path()).mkpath(QString::fromLatin1(folder)));
    QStringList folders{dir.path()};
    for (QDirIterator it(dir.path(), QDir::Dirs | QDir::NoDotAndDotDot,
                         QDirIterator::Subdirectories);
         it.hasNext();)
        folders << it.next();
    for (const QString& f : folders) ASSERT_EQ(::chmod(QFile::encodeName(f).constData(), 0755), 0);
    // Whether a process has a device open is read from the system itself.
    ASSERT_TRUE(QFile::link(QStringLiteral("/proc"), root + QStringLiteral("/proc")));

    ModemSim modem;  // root's process keeps its end open, as any pty's owner
    ASSERT_TRUE(modem.open());
    PtyPair locked, login, console, stale, ownUsers;
    for (PtyPair* p : {&locked, &login, &console, &stale, &ownUsers}) ASSERT_TRUE(p->isOpen());
    const struct {
        QString slave;
        const char* name;
    } devices[] = {
        {modem.slavePath(), "ttyUSB0"},    {locked.slavePath(), "ttyUSB1"},
        {login.slavePath(), "ttyUSB2"},    {stale.slavePath(), "ttyUSB3"},
        {ownUsers.slavePath(), "ttyUSB4"}, {console.slavePath(), "ttyS0"},
    };
    for (const auto& d : devices) {
        asSerialDevice(d.slave, dialout);
        ASSERT_TRUE(QFile::link(d.slave, devRoot + QLatin1Char('/') + QLatin1String(d.name)));
    }

    // Root's programs hold three of them open, as a terminal program, a getty
    // and the console do, each leaving its sign.
    QList<int> rootHolds;
    for (PtyPair* p : {&locked, &login, &console}) {
        const int fd = ::open(QFile::encodeName(p->slavePath()).constData(), O_RDWR | O_NOCTTY);
        ASSERT_GE(fd, 0);
        rootHolds << fd;
    }
    put(root + QStringLiteral("/run/lock/LCK..ttyUSB1"),
        QByteArray::number(::getpid()).rightJustified(10, ' ') + '\n');
    put(root + QStringLiteral("/var/run/utmp"), utmpRecord(LOGIN_PROCESS, ::getpid(), "ttyUSB2"));
    put(root + QStringLiteral("/sys/class/tty/console/active"), "ttyS0 tty0\n");
    // A lock its program left behind when it died.
    put(root + QStringLiteral("/run/lock/LCK..ttyUSB3"),
        QByteArray::number(deadPid()).rightJustified(10, ' ') + '\n');
    // The user's own terminal program holds one, with no lock.
    QProcess holder;
    holder.start(setpriv, user.setprivArgs()
                              << QStringLiteral("/bin/sh") << QStringLiteral("-c")
                              << QStringLiteral("exec 3<>\"$1\" && echo held && exec sleep 120")
                              << QStringLiteral("sh") << ownUsers.slavePath());
    ASSERT_TRUE(holder.waitForReadyRead(10000)) << holder.readAllStandardError().toStdString();
    ASSERT_EQ(holder.readAllStandardOutput().trimmed(), QByteArray("held"));

    QProcess probe;
    QSignalSpy done(&probe, &QProcess::finished);
    probe.start(setpriv, user.setprivArgs() << helper << devRoot << root);
    ASSERT_TRUE(done.wait(20000)) << "the probe did not end";  // the simulator answers meanwhile
    const QStringList lines =
        QString::fromLocal8Bit(probe.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    EXPECT_EQ(probe.exitCode(), 0) << probe.readAllStandardError().toStdString();
    ASSERT_FALSE(lines.isEmpty());
    const QStringList identity = lines.first().split(' ');
    ASSERT_EQ(identity.size(), 6) << lines.first().toStdString();
    EXPECT_EQ(identity[1], QString::number(user.uid()));
    EXPECT_NE(identity[1], QStringLiteral("0"));
    EXPECT_TRUE(identity[5].split(',').contains(QString::number(dialout)))
        << identity[5].toStdString();

    QMap<QString, QPair<int, QString>> results;
    for (const QString& line : lines.mid(1)) {
        const QStringList f = line.split('\t');
        ASSERT_EQ(f.size(), 3) << line.toStdString();
        results.insert(QFileInfo(f[0]).fileName(), {f[1].toInt(), f[2]});
    }
    const struct {
        const char* name;
        Outcome outcome;
        QString why;
    } expected[] = {
        {"ttyUSB0", Outcome::Answered, {}},
        {"ttyUSB1", Outcome::HeldElsewhere, QStringLiteral("LCK..ttyUSB1")},
        {"ttyUSB2", Outcome::HeldElsewhere, QStringLiteral("utmp")},
        {"ttyUSB3", Outcome::NoAnswer, {}},
        {"ttyUSB4", Outcome::HeldElsewhere,
         QStringLiteral("/proc/%1/fd/3").arg(holder.processId())},
        {"ttyS0", Outcome::HeldElsewhere, QStringLiteral("ttyS0")},
    };
    EXPECT_EQ(results.size(), 6) << lines.join('\n').toStdString();
    for (const auto& e : expected) {
        SCOPED_TRACE(e.name);
        const auto r = results.value(QString::fromLatin1(e.name), {-1, QString()});
        EXPECT_EQ(r.first, int(e.outcome));
        EXPECT_TRUE(r.second.contains(e.why)) << r.second.toStdString();
    }

    // Root's simulator was probed like any free modem: its open end is out of
    // the user's sight, which is why the signs above are needed.
    EXPECT_EQ(modem.received(), QByteArray("AT\r"));
    EXPECT_EQ(stale.read(200), QByteArray("AT\r"));
    for (PtyPair* p : {&locked, &login, &console, &ownUsers})
        EXPECT_EQ(p->read(200), QByteArray()) << p->slavePath().toStdString();

    holder.kill();
    holder.waitForFinished();
    for (int fd : rootHolds) ::close(fd);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    const ::testing::UnitTest* unit = ::testing::UnitTest::GetInstance();
    if (result == 0 && unit->test_to_run_count() > 0 &&
        unit->skipped_test_count() == unit->test_to_run_count())
        return kSkipCode;
    return result;
}
