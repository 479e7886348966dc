// The modem line when the other side misbehaves: noise of every kind on a real
// pseudo-terminal, a port that goes away while open, and a second instance of
// the program on the same port.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <functional>
#include <random>
#include <thread>

#include "core/text.h"
#include "modem/modemline.h"
#include "modem/qtserialline.h"
#include "settings/glo.h"
#include "settings/inifile.h"
#include "settings/inimanager.h"
#include "settings/linesettings.h"
#include "tests/support/eventually.h"
#include "tests/support/fakes.h"
#include "tests/support/pty.h"
#include "tests/support/tempfolder.h"
#include "tests/support/terminalrun.h"
#include "tools/modemsim/modemsim.h"
#include "ui/errorbox.h"
#include "ui/terminal.h"

namespace {

using namespace lineko;
using lineko::test::PtyPair;

bool isControl(QChar c) {
    return c.unicode() < 0x20 || (c.unicode() >= 0x7F && c.unicode() <= 0x9F);
}

// What the status line may show: the program's texts, or the caller's number
// behind its text with no control character in it.
bool allowedStatus(const QString& status, const QString& number) {
    const QString texts[] = {QString(),          texts::kNumberNotSent, texts::kNoConnection,
                             texts::kNoDialTone, texts::kLineBusy,      texts::kWaiting};
    for (const QString& t : texts)
        if (status == t) return true;
    if (number.size() > 12 || status != texts::kCallFromNumber + number) return false;
    for (QChar c : number)
        if (isControl(c)) return false;
    return true;
}

double processCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

// The line logic over the real serial layer on a pty, read as the window reads
// it: on the line's announcement, one read per turn of the event loop while
// reads bring something. Every redisplay checks what the window would show.
class LineOnPty : public LineView {
public:
    explicit LineOnPty(PtyPair& pty)
        : line([&pty](const QString& key) { return key == "Com1" ? pty.slavePath() : QString(); }) {
        d.PUERTO = line.NewPort(QStringLiteral("Com1:115200,n,8,1"));
        QObject::connect(&line, &SerialLine::burstReady, &line, [this] { take(); });
    }

    // Whether announcements are acted on, as the window does while it is open.
    bool reading = false;

    void take() {
        if (!reading) return;
        if (pollLine(d, line, *this))
            QMetaObject::invokeMethod(
                &line, [this] { take(); }, Qt::QueuedConnection);
    }

    void showErrorBox(const QString& text) override { boxes << text; }
    void selectNumberEntry() override {}
    void setDialEnabled(bool) override {}
    void enableHangUp() override {}
    void restoreForRing() override {}
    void redisplay() override {
        ++polls;
        if (d.RESPUESTA.size() > TerminalData::kLogLength) ++oversizedLogs;
        if (!d.RESPUESTA.startsWith(lastLog)) ++logsThatShrank;
        lastLog = d.RESPUESTA;
        if (!allowedStatus(d.MENSAJE, d.NUMEROENTRANTE)) {
            badStatus << d.MENSAJE;
        }
        maxPending = std::max(maxPending, line.pendingBytes());
    }

    // Polls as fast as it can until nothing is left in the line.
    void drain() {
        for (int i = 0; i < 100000; ++i) {
            pollLine(d, line, *this);
            if (d.LEIDOS <= 0 && line.pendingBytes() == 0) return;
            if (d.LEIDOS <= 0) QTest::qWait(5);  // a chunk still waits for its quiet time
        }
    }

    QtSerialLine line;
    TerminalData d;
    QStringList boxes;
    QStringList badStatus;
    QString lastLog;
    int polls = 0;
    int oversizedLogs = 0;
    int logsThatShrank = 0;
    qsizetype maxPending = 0;
};

// Writes to the modem's side from a thread of its own, so that the event loop
// under test is free to read.
class Writer {
public:
    explicit Writer(std::function<void()> work)
        : thread_([this, work] {
              work();
              done_ = true;
          }) {}
    ~Writer() { thread_.join(); }
    bool done() const { return done_; }

private:
    std::atomic<bool> done_{false};
    std::thread thread_;
};

QByteArray randomBytes(std::mt19937& random, qsizetype n) {
    std::uniform_int_distribution<int> byte(0, 255);
    QByteArray out(n, Qt::Uninitialized);
    for (char& c : out) c = char(byte(random));
    return out;
}

TEST(ModemNoise, NothingButProgramTextsReachTheStatusLineAndTheLoopKeepsRunning) {
    struct Case {
        const char* name;
        std::function<void(PtyPair&)> send;
    };
    const Case cases[] = {
        {"random bytes in bursts of every size",
         [](PtyPair& pty) {
             std::mt19937 random(6);
             std::uniform_int_distribution<int> size(1, 4096), pause(0, 40);
             for (int i = 0; i < 60; ++i) {
                 pty.write(randomBytes(random, size(random)));
                 QThread::msleep(pause(random));
             }
         }},
        {"caller reports full of noise",
         [](PtyPair& pty) {
             std::mt19937 random(7);
             for (int i = 0; i < 60; ++i) {
                 pty.write("2\r\r\nNMBR = " + randomBytes(random, 30) + "\r\n");
                 QThread::msleep(35);
             }
         }},
        {"NUL bytes",
         [](PtyPair& pty) {
             for (int i = 0; i < 16; ++i) {
                 pty.write(QByteArray(4096, '\0'));
                 QThread::msleep(20);
             }
         }},
        {"a megabyte in one burst",
         [](PtyPair& pty) {
             std::mt19937 random(8);
             pty.write(randomBytes(random, 1024 * 1024));
         }},
        {"a line that never ends",
         [](PtyPair& pty) {
             // Shorter gaps than the quiet time that ends a burst: the chunk never ends.
             for (int i = 0; i < 400; ++i) {
                 pty.write(QByteArray(200, 'A'));
                 QThread::msleep(5);
             }
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PtyPair pty;
        ASSERT_TRUE(pty.isOpen()) << pty.error().toStdString();
        LineOnPty l(pty);
        ASSERT_GE(l.d.PUERTO, 0) << l.line.lastError().toStdString();
        int ticks = 0;
        QTimer probe;
        probe.setInterval(10);
        QObject::connect(&probe, &QTimer::timeout, [&] { ++ticks; });
        probe.start();
        l.reading = true;

        {
            Writer writer([&] { c.send(pty); });
            ASSERT_EVENTUALLY_TRUE(writer.done(), 60000);
        }
        // Then a second while the backlog is worked off, and the line still read.
        const int ticksDuringNoise = ticks;
        QTest::qWait(1000);
        const int pollsAfterNoise = l.polls;
        ASSERT_TRUE(pty.write("\r0\r"));
        EXPECT_EVENTUALLY_TRUE(l.polls > pollsAfterNoise, 5000);
        EXPECT_GT(l.polls, pollsAfterNoise) << "the line stopped being read";
        EXPECT_GT(ticks, ticksDuringNoise) << "the probe timer stopped firing";
        EXPECT_GT(ticksDuringNoise, 0);

        l.reading = false;
        l.drain();
        EXPECT_LE(l.maxPending, BurstFramer::kDefaultPendingLimit);
        EXPECT_EQ(l.oversizedLogs, 0);
        EXPECT_EQ(l.logsThatShrank, 0);
        EXPECT_EQ(l.d.RESPUESTA.size(), 1024) << "full, and no more";
        EXPECT_TRUE(l.badStatus.isEmpty()) << qPrintable(l.badStatus.join(QLatin1Char('|')));

        // The line still works: a real result shows.
        l.d.MENSAJE = "";
        l.reading = true;
        ASSERT_TRUE(pty.write("7\r"));
        EXPECT_EVENTUALLY_EQ(l.d.MENSAJE, texts::kLineBusy, 5000);
        EXPECT_TRUE(l.boxes.isEmpty());
    }
}

// The program's settings in a folder of their own, with Com1 on a device the
// test names, and the error boxes recorded instead of shown.
class WindowOnLine : public lineko::testing::InTempFolder {
protected:
    void SetUp() override {
        InTempFolder::SetUp();
        setErrorBoxHandler([this](const QString& text) { boxes << text; });
    }
    void TearDown() override {
        setErrorBoxHandler({});
        iniManager().shutdown();
        InTempFolder::TearDown();
    }

    void settingsFor(const QString& device) {
        QFile f(QString::fromLatin1(kSettingsFileName));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(
            "[IDConfig]\nPort=Com1\nSpeed=9600\nParity=N\nBitData=8\nBitStop=1\n"
            "TypeLine=2\nNoComm=\n[Ports]\nCom1=" +
            device.toUtf8() + "\n");
        f.close();
        iniManager().setup(QString::fromLatin1(kSettingsFileName));
    }

    // Runs the main window over the real serial layer, with the "Ports" lookup
    // of the settings file as the program hands it over.
    void run(const std::function<void(Terminal&, Windial&, QtSerialLine&)>& script) {
        QtSerialLine port(settingsFileEntry());
        Terminal terminal(port, tray_);
        lineko::testing::runTerminal(terminal, [&](Windial& w) { script(terminal, w, port); });
    }

    static PortsEntry settingsFileEntry() {
        return [](const QString& key) { return IniFile(settingsFilePath()).read(u"Ports", key); };
    }

    static void dial(Windial& w, const QString& number) {
        w.numberEntry()->setText(number);
        QTest::mouseClick(w.dialButton(), Qt::LeftButton);
    }

    lineko::testing::FakeTrayArea tray_;
    QStringList boxes;
};

TEST_F(WindowOnLine, APortThatVanishesWhileOpenReadsNothingSpinsNotAndRefusesTheNextDial) {
    PtyPair pty;
    ASSERT_TRUE(pty.isOpen()) << pty.error().toStdString();
    settingsFor(pty.devicePath());
    run([&](Terminal& t, Windial& w, QtSerialLine& port) {
        EXPECT_EQ(pty.readExactly(32, 2000), QByteArray("ATV0\rAT #CID=2 S0=255\rAT+VCID=1\r"));
        ASSERT_TRUE(pty.write("2\r"));
        EXPECT_EVENTUALLY_EQ(w.statusLine()->text(), texts::kNumberNotSent, 2000);

        pty.closeMaster();  // the modem is pulled out
        const double cpuBefore = processCpuSeconds();
        QTest::qWait(1000);
        // A poll or notifier left spinning on the dead line burns the whole second.
        EXPECT_LT(processCpuSeconds() - cpuBefore, 0.3);
        EXPECT_TRUE(port.ReadPort(t.data().PUERTO, 1024).isEmpty());
        const QString log = t.data().RESPUESTA;
        QTest::qWait(200);
        EXPECT_EQ(t.data().RESPUESTA, log);
        EXPECT_TRUE(boxes.isEmpty());
        // The status line says the modem is away, at once and without a box.
        EXPECT_EQ(w.statusLine()->text(), texts::kModemGone);

        dial(w, QStringLiteral("5550123"));
        EXPECT_EQ(boxes, QStringList{texts::kCannotWrite});
        EXPECT_EQ(w.statusLine()->text(), texts::kModemGone);
        EXPECT_TRUE(w.dialButton()->isEnabled());
        QTest::mouseClick(w.hangUpButton(), Qt::LeftButton);
        EXPECT_EQ(boxes, QStringList({texts::kCannotWrite, texts::kCannotWrite}));
        QTest::mouseClick(w.exitButton(), Qt::LeftButton);
    });
}

// The second instance's line set-up, in a process of its own, as a second start
// of the program does it: its error boxes come back through a pipe.
QStringList secondInstanceBoxes() {
    int fds[2];
    if (::pipe(fds) != 0) return {QStringLiteral("<no pipe>")};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        struct BoxesToPipe : LineView {
            int fd;
            void showErrorBox(const QString& text) override {
                const QByteArray line = text.toUtf8() + '\n';
                [[maybe_unused]] const auto n = ::write(fd, line.constData(), line.size());
            }
            void selectNumberEntry() override {}
            void setDialEnabled(bool) override {}
            void enableHangUp() override {}
            void restoreForRing() override {}
            void redisplay() override {}
        } view;
        view.fd = fds[1];
        QtSerialLine second(
            [](const QString& key) { return IniFile(settingsFilePath()).read(u"Ports", key); });
        TerminalData d;
        GlobalSettings glo;
        LeerConfiguracion(IniFile(settingsFilePath()), glo);
        setUpLine(d, glo, second, view);
        _exit(0);
    }
    ::close(fds[1]);
    QByteArray out;
    char buf[256];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, n);
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return {QStringLiteral("<crashed>")};
    QStringList boxes = QString::fromUtf8(out).split(QLatin1Char('\n'));
    boxes.removeAll(QString());
    return boxes;
}

TEST_F(WindowOnLine, ASecondInstanceCannotOpenThePortAndTheFirstGoesOnUndisturbed) {
    ModemSim sim;
    ASSERT_TRUE(sim.open()) << sim.errorString().toStdString();
    sim.setDialDelay(0);
    sim.setDialOutcome(DialOutcome::Busy);
    settingsFor(sim.slavePath());
    run([&](Terminal&, Windial& w, QtSerialLine&) {
        EXPECT_EVENTUALLY_EQ(sim.received(), QByteArray("ATV0\rAT #CID=2 S0=255\rAT+VCID=1\r"),
                             2000);
        QTest::qWait(200);
        sim.clearReceived();

        EXPECT_EQ(secondInstanceBoxes(), QStringList{texts::kCannotOpen});
        // And again: the failed attempt did not take the first one's lock away.
        EXPECT_EQ(secondInstanceBoxes(), QStringList{texts::kCannotOpen});
        QTest::qWait(100);
        EXPECT_TRUE(sim.received().isEmpty()) << "the second instance reached the modem";

        // The first still dials, hears the result and sees a ring.
        dial(w, QStringLiteral("5550123"));
        EXPECT_EVENTUALLY_EQ(sim.received(), QByteArray("ATDT5550123     ;\r"), 2000);
        EXPECT_EVENTUALLY_EQ(w.statusLine()->text(), texts::kLineBusy, 2000);
        sim.ring();
        EXPECT_EVENTUALLY_EQ(w.statusLine()->text(), texts::kNumberNotSent, 2000);
        QTest::mouseClick(w.exitButton(), Qt::LeftButton);
    });
    EXPECT_TRUE(boxes.isEmpty());
    // Once the first has closed the port, a new start opens it.
    EXPECT_TRUE(secondInstanceBoxes().isEmpty());
}

}  // namespace
