// "Lineko.INI" under faults: garbage in it, a very large one, a folder nobody
// may write to, a full disk, and the process killed while it saves. In each the
// program goes on, and the file is always either the old one or the new one.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cerrno>
#include <cstring>
#include <random>

#include "settings/glo.h"
#include "settings/inifile.h"
#include "settings/inimanager.h"
#include "settings/linesettings.h"
#include "tests/settings/settingsfixtures.h"
#include "tests/support/qtprinters.h"
#include "tests/support/settingsrecords.h"
#include "tests/support/smalldisk.h"

namespace {

using namespace lineko;
using lineko::testing::CurrentFolder;
using lineko::testing::readBytes;
using lineko::testing::ReadOnlyFolder;
using lineko::testing::SmallDisk;
using lineko::testing::writeBytes;

// The settings of one run: 8N1, the port, speed, dial mode and prefix as given.
GlobalSettings record(const char* port, const char* speed, quint8 dialMode, const char* prefix) {
    return lineko::testing::lineSettings(port, speed, "N", 8, "1", dialMode, prefix);
}

// A window in its normal state, as the INI manager sees it.
class NormalWindow : public PlacementWindow {
public:
    bool isMaximized() const override { return false; }
    bool isMinimized() const override { return false; }
    bool isResizable() const override { return true; }
    qint32 x() const override { return 40; }
    qint32 y() const override { return 30; }
    qint32 width() const override { return 320; }
    qint32 height() const override { return 240; }
    void setX(qint32) override {}
    void setY(qint32) override {}
    void setWidth(qint32) override {}
    void setHeight(qint32) override {}
    void setMaximized(bool) override {}
    void setMinimized(bool) override {}
};

// One run of the program as far as the settings file goes: the INI manager set
// up, the line settings loaded, the main window's placement fetched, the user's
// settings saved, the placement stored, the bookkeeping written at the end.
// Gives what the line settings loaded at start, and in `stored` whether the
// save said it had stored them.
GlobalSettings runProgramOnce(const GlobalSettings& saved, bool* stored = nullptr) {
    iniManager().setup(QString::fromLatin1(kSettingsFileName));
    LeerConfiguracion();
    const GlobalSettings loaded = GLO;
    NormalWindow window;
    iniManager().fetchPlacement(u"Terminal", window);
    GLO = saved;
    const bool ok = GrabarConfiguracion();
    if (stored) *stored = ok;
    iniManager().updatePlacement(u"Terminal", window);
    iniManager().shutdown();
    return loaded;
}

// Every byte of `before` is still in `after`, in its order.
bool keepsEveryByte(const QByteArray& before, const QByteArray& after) {
    qsizetype at = 0;
    for (char c : before) {
        while (at < after.size() && after[at] != c) ++at;
        if (at == after.size()) return false;
        ++at;
    }
    return true;
}

QStringList filesIn(const QString& folder) {
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}

class SettingsFaults : public lineko::testing::InTempFolder {};

TEST_F(SettingsFaults, GarbageLoadsAsBlanksAndEveryByteOfItSurvivesARun) {
    std::mt19937 random(20240612);
    auto bytes = [&](qsizetype n, const QByteArray& alphabet) {
        std::uniform_int_distribution<int> pick(0, int(alphabet.size()) - 1);
        QByteArray out;
        for (qsizetype i = 0; i < n; ++i) out += alphabet[pick(random)];
        return out;
    };
    QByteArray allBytes;
    for (int b = 0; b < 256; ++b) allBytes += char(b);
    const struct {
        const char* name;
        QByteArray garbage;
    } cases[] = {
        {"random bytes", bytes(8192, allBytes)},
        {"random bytes without NUL", bytes(8192, allBytes.mid(1))},
        {"the INI format's own characters", bytes(8192, "[]=;#\r\n \tIDConfigPort")},
        {"bytes that are not UTF-8", bytes(4096, "\xc3\xe2\x82\xff\xfe\x80\n")},
        {"carriage returns only", bytes(2048, "\rab[]=")},
        {"only NULs", QByteArray(4096, '\0')},
        {"an open bracket at the end", bytes(2048, "abc=\n") + "\n  [ \t\n\n"},
    };
    const GlobalSettings saved = record("Com3", "19200", 1, "9");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeBytes(path(), c.garbage);
        EXPECT_EQ(runProgramOnce(saved), GlobalSettings());
        GLO = GlobalSettings();
        LeerConfiguracion();
        EXPECT_EQ(GLO, saved);
        EXPECT_TRUE(keepsEveryByte(c.garbage, readBytes(path())));
        EXPECT_EQ(IniFile(path()).read(u"Terminal", u"XPos"), QStringLiteral("40"));
    }
}

// Found by the settings-file fuzz target: a "[" with nothing but blanks and line
// ends behind it took a section written after it for the rest of its name.
TEST_F(SettingsFaults, ASectionWrittenBehindADanglingBracketReadsBack) {
    for (const char* name : {"dangling-bracket", "dangling-bracket-blank-lines"}) {
        SCOPED_TRACE(name);
        QFile f(QStringLiteral(LINEKO_TEST_DATA_DIR "/fuzz/inifile/") + QLatin1String(name));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const QByteArray before = f.readAll();
        writeBytes(path(), before);
        const IniFile ini(path());
        ASSERT_TRUE(ini.write(u"Terminal", u"XPos", QStringLiteral("-20")));
        EXPECT_EQ(ini.read(u"Terminal", u"XPos"), QStringLiteral("-20"));
        EXPECT_TRUE(readBytes(path()).startsWith(before));
        GrabarConfiguracion(ini, record("Com3", "19200", 1, "9"));
        GlobalSettings loaded;
        LeerConfiguracion(ini, loaded);
        EXPECT_EQ(loaded, record("Com3", "19200", 1, "9"));
    }
}

// Large, but under the size up to which the file is read and written.
TEST_F(SettingsFaults, ATenMegabyteFileLoadsSavesAndKeepsTheRestByteForByte) {
    QByteArray filler;
    for (int i = 0; filler.size() < 5 * 1024 * 1024; ++i)
        filler += "[Sección " + QByteArray::number(i) + "]\r\nClave=" + QByteArray(4000, 'v') +
                  "\r\n; nota " + QByteArray::number(i) + "\r\n";
    const QByteArray idconfig =
        "[IDConfig]\r\nPort=Com2\r\nSpeed=2400\r\nParity=E\r\nBitData=7\r\nBitStop=2\r\n"
        "TypeLine=1\r\nNoComm=0\r\n";
    const QByteArray before = filler + idconfig + filler;
    ASSERT_GT(before.size(), 10 * 1000 * 1000);
    writeBytes(path(), before);

    const GlobalSettings saved = record("Com4", "57600", 2, "");
    GlobalSettings stored = record("Com2", "2400", 1, "0");
    stored.PARIDADMODEM = QStringLiteral("E");
    stored.BITDATOSMODEM = 7;
    stored.BITPARADAMODEM = QStringLiteral("2");
    EXPECT_EQ(runProgramOnce(saved), stored);
    const QByteArray after = readBytes(path());
    EXPECT_TRUE(after.startsWith(filler + "[IDConfig]\r\nPort=Com4\r\nSpeed=57600 \r\n"))
        << after.mid(filler.size(), 120).toStdString();
    // The second half stays as it was; the bookkeeping (written at start) and the
    // placement go behind it.
    const qsizetype secondHalf = after.indexOf(filler.left(40), filler.size());
    ASSERT_GT(secondHalf, 0);
    EXPECT_EQ(after.mid(secondHalf, filler.size()), filler);
    EXPECT_TRUE(after.mid(secondHalf + filler.size())
                    .startsWith("[__Dont_Touch_Me__]\r\nSectors=0\r\n[Terminal]\r\n"));
    GLO = GlobalSettings();
    LeerConfiguracion();
    EXPECT_EQ(GLO, saved);
    EXPECT_EQ(IniFile(path()).read(u"Terminal", u"Width"), QStringLiteral("320"));
}

TEST_F(SettingsFaults, AReadOnlyFolderKeepsTheFileAndLeavesNothingBehind) {
    const GlobalSettings stored = record("Com1", "9600", 2, "");
    GrabarConfiguracion(IniFile(path()), stored);
    const QByteArray before = readBytes(path());
    const ReadOnlyFolder guard(dir_.path());
    if (!guard.protects()) GTEST_SKIP() << "cannot make a folder read-only for this user here";

    // The save says it failed; the INI manager's writes fail quietly.
    bool saved = true;
    EXPECT_EQ(runProgramOnce(record("Com5", "300", 1, "9"), &saved), stored);
    EXPECT_FALSE(saved);
    EXPECT_EQ(readBytes(path()), before);
    EXPECT_EQ(filesIn(dir_.path()), QStringList{QStringLiteral("Lineko.INI")});
    // The running settings stay as the user left them; the file gives the old ones.
    EXPECT_EQ(GLO, record("Com5", "300", 1, "9"));
    LeerConfiguracion();
    EXPECT_EQ(GLO, stored);
    // Saving what the file already holds needs no write, and is no failure.
    EXPECT_TRUE(GrabarConfiguracion());
}

TEST(SettingsOnAFullDisk, ASaveThatDoesNotFitKeepsTheOldFileWhole) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    SmallDisk disk(dir.path(), "64k");
    if (!disk.mounted())
        GTEST_SKIP() << "cannot mount a small tmpfs here (" << disk.error()
                     << "); this test needs root or CAP_SYS_ADMIN";
    const CurrentFolder inDisk(dir.path());

    // Old files of one page and of three: the new file needs as many pages
    // while the old one is still there, and runs out part way through the larger.
    const struct {
        const char* name;
        QByteArray extra;
        int freePages;
        bool fits;
    } cases[] = {
        {"no room at all", "", 0, false},
        {"a large file, room for part of it", "; " + QByteArray(9000, 'x') + "\n", 1, false},
        {"a large file, room for all of it", "; " + QByteArray(9000, 'x') + "\n", 3, true},
        {"room for exactly one page", "", 1, true},
    };
    const GlobalSettings stored = record("Com1", "9600", 2, "");
    const GlobalSettings edited = record("Com6", "115200", 1, "90");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        disk.empty();
        writeBytes(settingsFilePath(), c.extra);
        GrabarConfiguracion(IniFile(settingsFilePath()), stored);
        const QByteArray before = readBytes(settingsFilePath());
        disk.fill(c.freePages);

        bool saved = !c.fits;
        EXPECT_EQ(runProgramOnce(edited, &saved), stored);
        EXPECT_EQ(saved, c.fits) << "the save must say whether it stored the settings";
        EXPECT_EQ(filesIn(dir.path()), QStringList({"Lineko.INI", "filler"}))
            << "a temporary file was left on the disk";
        EXPECT_EQ(GLO, edited);  // the program goes on with what the user chose
        LeerConfiguracion();
        if (c.fits) {
            EXPECT_EQ(GLO, edited);
            EXPECT_EQ(IniFile(settingsFilePath()).read(u"Terminal", u"XPos"), QStringLiteral("40"));
        } else {
            EXPECT_EQ(readBytes(settingsFilePath()), before);
            EXPECT_EQ(GLO, stored);
        }

        // Room again: the next save goes through.
        disk.empty();
        GLO = edited;
        EXPECT_TRUE(GrabarConfiguracion());
        GLO = GlobalSettings();
        LeerConfiguracion();
        EXPECT_EQ(GLO, edited);
    }
}

// What the process has open in the folder: the settings file it reads, or the
// new file it writes (unnamed until it is complete, or under a temporary name).
QStringList openFilesIn(pid_t pid, const QString& folder) {
    QStringList out;
    const QDir fds(QStringLiteral("/proc/%1/fd").arg(pid));
    for (const QString& fd : fds.entryList(QDir::Files | QDir::System)) {
        const QString target = QFile::symLinkTarget(fds.filePath(fd));
        if (target.startsWith(folder + QLatin1Char('/'))) out << target.mid(folder.size() + 1);
    }
    return out;
}

// A child saves in a loop, switching between two records, until it is stopped
// at a random moment and killed; whatever it was doing then, the file is one of
// the two saves.
TEST_F(SettingsFaults, KilledWhileSavingLeavesTheOldFileOrTheNewOne) {
    const GlobalSettings a = record("Com1", "9600", 2, "");
    const GlobalSettings b = record("Com2", "115200", 1, "9");
    writeBytes(path(), "; kept\r\n[Terminal]\r\nMaximize=No\r\nXPos=12\r\n");
    GrabarConfiguracion(IniFile(path()), a);
    const QByteArray fileA = readBytes(path());
    GrabarConfiguracion(IniFile(path()), b);
    const QByteArray fileB = readBytes(path());
    ASSERT_NE(fileA, fileB);
    const QString folder = QDir(dir_.path()).canonicalPath();

    std::mt19937 random(20240613);
    std::uniform_int_distribution<int> delayUs(0, 20000);
    int killedWhileWriting = 0;
    int rounds = 0;
    // Until enough kills have caught it writing the new file.
    for (; rounds < 400 && killedWhileWriting < 20; ++rounds) {
        SCOPED_TRACE(rounds);
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::close(ready[0]);
            const IniFile ini(path());
            GrabarConfiguracion(ini, a);
            [[maybe_unused]] const auto n = ::write(ready[1], "x", 1);
            for (;;) {
                GrabarConfiguracion(ini, b);
                GrabarConfiguracion(ini, a);
            }
        }
        ::close(ready[1]);
        char x;
        ASSERT_EQ(::read(ready[0], &x, 1), 1);  // it is saving now
        ::close(ready[0]);
        ::usleep(useconds_t(delayUs(random)));
        ::kill(pid, SIGSTOP);
        int status = 0;
        ::waitpid(pid, &status, WUNTRACED);
        const QStringList open = openFilesIn(pid, folder);
        if (!open.isEmpty() && open != QStringList{QStringLiteral("Lineko.INI")})
            ++killedWhileWriting;
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status));

        const QByteArray now = readBytes(path());
        ASSERT_TRUE(now == fileA || now == fileB) << now.toStdString();
        GLO = GlobalSettings();
        LeerConfiguracion();
        EXPECT_TRUE(GLO.PUERTOMODEM == "Com1" || GLO.PUERTOMODEM == "Com2");

        // A kill between naming the new file and putting it in place leaves it
        // behind; it is no settings file and hinders no later save.
        for (const QString& f : filesIn(dir_.path()))
            if (f != QLatin1String("Lineko.INI")) QFile::remove(dir_.filePath(f));
    }
    EXPECT_EQ(killedWhileWriting, 20) << "in " << rounds << " rounds";
    GrabarConfiguracion(IniFile(path()), b);
    EXPECT_EQ(readBytes(path()), fileB);
}

}  // namespace
