/*
 * Tests the two things IniManager keeps in the INI file: the placement of windows, with a section
 * for each window, and the list of stored sections under [__Dont_Touch_Me__]. setup() names the
 * file, reads the list and writes it back at once; shutdown() writes it again. In between,
 * updatePlacement() stores what a window reports and fetchPlacement() calls the window's setters.
 * FakeWindow logs those calls in order, so tests can check the sequence as well as the end state.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QStringList>

#include "settings/inifile.h"
#include "settings/inimanager.h"
#include "settings/linesettings.h"
#include "tests/settings/settingsfixtures.h"

using lineko::IniFile;
using lineko::IniManager;
using lineko::kNotTaken;
using lineko::PlacementWindow;
using lineko::StoredSection;
using lineko::testing::fixture;
using lineko::testing::readBytes;
using lineko::testing::writeBytes;

namespace {

// A window as a plain record that also notes every change made to it.
class FakeWindow : public PlacementWindow {
public:
    bool maximized = false;
    bool minimized = false;
    bool resizable = true;
    qint32 px = 100, py = 50, pw = 400, ph = 300;
    // The setters add an entry even if the value stays the same, so an unnecessary call shows too.
    QStringList calls;

    bool isMaximized() const override { return maximized; }
    bool isMinimized() const override { return minimized; }
    bool isResizable() const override { return resizable; }
    qint32 x() const override { return px; }
    qint32 y() const override { return py; }
    qint32 width() const override { return pw; }
    qint32 height() const override { return ph; }
    void setX(qint32 v) override {
        calls << QStringLiteral("x=%1").arg(v);
        px = v;
    }
    void setY(qint32 v) override {
        calls << QStringLiteral("y=%1").arg(v);
        py = v;
    }
    void setWidth(qint32 v) override {
        calls << QStringLiteral("w=%1").arg(v);
        pw = v;
    }
    void setHeight(qint32 v) override {
        calls << QStringLiteral("h=%1").arg(v);
        ph = v;
    }
    void setMaximized(bool on) override {
        calls << (on ? QStringLiteral("max") : QStringLiteral("unmax"));
        maximized = on;
    }
    void setMinimized(bool on) override {
        calls << (on ? QStringLiteral("min") : QStringLiteral("unmin"));
        minimized = on;
    }
};

// The number that fetchPlacement() hands to setX() and setY() when the file gives no usable
// position, as text for the expected call lists.
const QString kNotTakenText = QString::number(kNotTaken);

class IniManagerTest : public lineko::testing::InTempFolder {
protected:
    void SetUp() override {
        // The base has to prepare the temporary folder first, because the name given to setup() is
        // relative to the current directory.
        InTempFolder::SetUp();
        manager_.setup(QStringLiteral("Lineko.INI"));
    }
    // The keys of a placement section as "key=value", in file order.
    QByteArray section(const char* name) const {
        const QByteArray bytes = readBytes(path());
        const QByteArray header = QByteArray("[") + name + "]\n";
        const qsizetype start = bytes.indexOf(header);
        // A text of its own for a missing section keeps it apart from a section that is there
        // without keys, which gives an empty result.
        if (start < 0) return "<no section>";
        // The search starts one past the section's own bracket. Any later [ ends the section, so
        // this helper does not suit values that hold one.
        const qsizetype end = bytes.indexOf('[', start + 1);
        return bytes.mid(start + header.size(), end < 0 ? -1 : end - start - header.size());
    }

    // Already set up when a test body starts. Tests that need setup() to read a prepared file
    // therefore make a manager of their own.
    IniManager manager_;
};

TEST_F(IniManagerTest, ANormalWindowWritesItsFlagsAndPosition) {
    FakeWindow w;
    manager_.updatePlacement(u"Terminal", w);
    EXPECT_EQ(section("Terminal"),
              QByteArray("Maximize=No\nMinimize=No\nXPos=100\nYPos=50\nWidth=400\nHeight=300\n"));

    w.px = -20;
    w.py = 0;
    // Width and Height are in the file from the first store, so the second one has to remove them,
    // not merely leave them unwritten.
    w.resizable = false;
    manager_.updatePlacement(u"Terminal", w);
    EXPECT_EQ(section("Terminal"), QByteArray("Maximize=No\nMinimize=No\nXPos=-20\nYPos=0\n"))
        << "a window that cannot be resized never keeps a size";
    EXPECT_TRUE(w.calls.isEmpty()) << "storing must not touch the window";
}

TEST_F(IniManagerTest, AMaximisedOrMinimisedWindowRemovesItsPosition) {
    struct Case {
        bool maximized, minimized;
        const char* flags;
    } const cases[] = {
        {true, false, "Maximize=Yes\nMinimize=No\n"},
        {false, true, "Maximize=No\nMinimize=Yes\n"},
        {true, true, "Maximize=Yes\nMinimize=Yes\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flags);
        FakeWindow w;
        // A first store as a normal window puts position and size into the file; without it the
        // check below would pass even if nothing were removed.
        manager_.updatePlacement(u"Configuracion", w);
        w.maximized = c.maximized;
        w.minimized = c.minimized;
        manager_.updatePlacement(u"Configuracion", w);
        EXPECT_EQ(section("Configuracion"), QByteArray(c.flags));
    }
}

TEST_F(IniManagerTest, WithoutAValidMaximizeNothingIsApplied) {
    // Maximize acts as the switch: a missing or empty value, another word or a lower-case yes
    // makes the whole section count for nothing, valid positions included.
    const char* const files[] = {
        "",
        "[Terminal]\nXPos=10\nYPos=10\nMinimize=1\n",
        "[Terminal]\nMaximize=yes\nXPos=10\n",
        "[Terminal]\nMaximize=Maybe\nXPos=10\n",
        "[Terminal]\nMaximize=\nXPos=10\n",
    };
    for (const char* file : files) {
        SCOPED_TRACE(file);
        writeBytes(path(), file);
        FakeWindow w;
        // Starting maximised makes a wrong reading as No visible too, as it would cause an unmax
        // call.
        w.maximized = true;
        manager_.fetchPlacement(u"Terminal", w);
        EXPECT_TRUE(w.calls.isEmpty()) << qPrintable(w.calls.join(u' '));
    }
}

TEST_F(IniManagerTest, FetchAppliesTheStepsInOrder) {
    // A window that is maximised now leaves that state first if the file says No. Then come the
    // position, the size, or for Yes the maximising unless it is already done, and last minimise
    // or restore. The position is set in each case, with kNotTaken where it is missing; the size
    // only if it is stored and the window can be resized. In the last case abc reads as 0, while
    // 99999999999 and -3000000000 lie outside the 32-bit range and count as missing.
    struct Case {
        const char* name;
        const char* file;
        bool maximizedNow;
        bool resizable;
        QStringList calls;
    } const cases[] = {
        {"normal",
         "Maximize=No\nMinimize=No\nXPos=10\nYPos=-5\nWidth=640\nHeight=480\n",
         false,
         true,
         {"x=10", "y=-5", "w=640", "h=480", "unmin"}},
        {"not resizable",
         "Maximize=No\nMinimize=No\nXPos=10\nYPos=20\nWidth=640\nHeight=480\n",
         false,
         false,
         {"x=10", "y=20", "unmin"}},
        {"closed maximised",
         "Maximize=Yes\nMinimize=No\n",
         false,
         true,
         {"x=" + kNotTakenText, "y=" + kNotTakenText, "max", "unmin"}},
        {"stored maximised, already maximised",
         "Maximize=Yes\nMinimize=No\n",
         true,
         true,
         {"x=" + kNotTakenText, "y=" + kNotTakenText, "unmin"}},
        {"stored normal, now maximised",
         "Maximize=No\nMinimize=No\nXPos=1\nYPos=2\n",
         true,
         true,
         {"unmax", "x=1", "y=2", "unmin"}},
        // "Yes" is not a number: a window closed minimised comes back normal.
        {"closed minimised",
         "Maximize=No\nMinimize=Yes\n",
         false,
         true,
         {"x=" + kNotTakenText, "y=" + kNotTakenText, "unmin"}},
        {"minimise as a number",
         "Maximize=No\nMinimize=1\nXPos=3\nYPos=4\n",
         false,
         true,
         {"x=3", "y=4", "min"}},
        {"width only",
         "Maximize=No\nXPos=3\nYPos=4\nWidth=500\n",
         false,
         true,
         {"x=3", "y=4", "w=500", "unmin"}},
        {"garbled numbers",
         "Maximize=No\nXPos=abc\nYPos=99999999999\nHeight=-3000000000\n",
         false,
         true,
         {"x=0", "y=" + kNotTakenText, "unmin"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeBytes(path(), QByteArray("[Terminal]\n") + c.file);
        FakeWindow w;
        w.maximized = c.maximizedNow;
        w.resizable = c.resizable;
        manager_.fetchPlacement(u"Terminal", w);
        EXPECT_EQ(w.calls, c.calls) << qPrintable(w.calls.join(u' '));
    }
}

TEST_F(IniManagerTest, AWindowOpensWhereItWasClosed) {
    FakeWindow closed;
    // None of the four numbers is a FakeWindow default, so the opened window can only have got
    // them from the file.
    closed.px = 33;
    closed.py = 44;
    closed.pw = 555;
    closed.ph = 666;
    manager_.updatePlacement(u"Terminal", closed);
    FakeWindow opened;
    manager_.fetchPlacement(u"Terminal", opened);
    EXPECT_EQ(opened.px, 33);
    EXPECT_EQ(opened.py, 44);
    EXPECT_EQ(opened.pw, 555);
    EXPECT_EQ(opened.ph, 666);
    EXPECT_FALSE(opened.maximized);
    EXPECT_FALSE(opened.minimized);

    // The other window's section is its own.
    FakeWindow other;
    manager_.fetchPlacement(u"Configuracion", other);
    EXPECT_TRUE(other.calls.isEmpty());
}

TEST_F(IniManagerTest, PlacementsShareTheFileOfTheLineSettings) {
    // The manager was given a relative name, while the line settings use settingsFilePath(). The
    // test holds both to the same file and checks that storing a placement leaves [IDConfig] in
    // place.
    writeBytes(lineko::settingsFilePath(), "[IDConfig]\nPort=Com3\n");
    FakeWindow w;
    manager_.updatePlacement(u"Terminal", w);
    EXPECT_EQ(IniFile(lineko::settingsFilePath()).read(u"Terminal", u"XPos"),
              QStringLiteral("100"));
    EXPECT_EQ(IniFile(lineko::settingsFilePath()).read(u"IDConfig", u"Port"),
              QStringLiteral("Com3"));
}

TEST_F(IniManagerTest, DoesNothingBeforeSetupOrAfterShutdown) {
    IniManager idle;
    FakeWindow w;
    idle.updatePlacement(u"Terminal", w);
    writeBytes(path(), "[Terminal]\nMaximize=No\nXPos=1\nYPos=2\n");
    idle.fetchPlacement(u"Terminal", w);
    EXPECT_TRUE(w.calls.isEmpty());
    EXPECT_EQ(readBytes(path()), QByteArray("[Terminal]\nMaximize=No\nXPos=1\nYPos=2\n"));
    EXPECT_FALSE(idle.isSetUp());

    manager_.shutdown();
    EXPECT_FALSE(manager_.isSetUp());
    manager_.updatePlacement(u"Terminal", w);
    // Storing a placement would have added a Minimize line, which the file written above lacks.
    EXPECT_FALSE(readBytes(path()).contains("Minimize"));
}

// Written at start, so that a run that never ends cleanly leaves it too; the end
// writes it again over whatever the file holds by then.
TEST_F(IniManagerTest, FirstRunWritesAnEmptyListAtOnce) {
    EXPECT_TRUE(manager_.storedSections().isEmpty());
    EXPECT_EQ(readBytes(path()), QByteArray("[__Dont_Touch_Me__]\nSectors=0\n"));
    // Plays the part of an edit made while the program runs: the end rewrites its own section but
    // must keep [Ports].
    writeBytes(path(), "[__Dont_Touch_Me__]\nSectors=0\n[Ports]\nCom1=/dev/ttyACM0\n");
    manager_.shutdown();
    EXPECT_EQ(readBytes(path()),
              QByteArray("[__Dont_Touch_Me__]\nSectors=0\n[Ports]\nCom1=/dev/ttyACM0\n"));
}

TEST_F(IniManagerTest, TheListIsWrittenBackAsItWasFound) {
    // The count says 4 but record 2 is missing. It still takes its place in the list, or the later
    // records would move up by one number when written back.
    writeBytes(path(),
               "[__Dont_Touch_Me__]\n"
               "Sectors=4\n"
               "Sectors_1=Terminal,Lineko,x\n"
               "Sectors_3=a,b,c,d\n"
               "Sectors_4=alone\n");
    IniManager manager;
    manager.setup(QStringLiteral("Lineko.INI"));
    const QList<StoredSection>& list = manager.storedSections();
    ASSERT_EQ(list.size(), 4);
    EXPECT_EQ(list[0].first, QStringLiteral("Terminal"));
    EXPECT_EQ(list[0].second, QStringLiteral("Lineko"));
    EXPECT_EQ(list[0].third, QStringLiteral("x"));
    for (const QString& text : {list[1].first, list[1].second, list[1].third})
        EXPECT_EQ(text, QStringLiteral("---Unknown---"));
    EXPECT_EQ(list[2].third, QStringLiteral("c,d")) << "nothing after the second comma is lost";
    EXPECT_EQ(list[3].first, QStringLiteral("alone"));
    EXPECT_EQ(list[3].second, QString());

    // As the end writes it, from the start on; and again at the end, over a
    // hand edit of the section made meanwhile.
    const QByteArray written(
        "[__Dont_Touch_Me__]\n"
        "Sectors=4\n"
        "Sectors_1=Terminal,Lineko,x\n"
        "Sectors_3=a,b,c,d\n"
        "Sectors_4=alone,,\n"
        "Sectors_2=---Unknown---,---Unknown---,---Unknown---\n");
    // Records are written with both commas, so alone becomes alone,, while Sectors_2, new to the
    // file, goes behind the last key of the section.
    EXPECT_EQ(readBytes(path()), written);
    writeBytes(path(), QByteArray(written).replace("Sectors=4", "Sectors=9"));
    manager.shutdown();
    EXPECT_TRUE(manager.storedSections().isEmpty());
    EXPECT_EQ(readBytes(path()), written);
}

TEST_F(IniManagerTest, AnAbsurdCountIsHarmless) {
    // The count is held to a range before it is used: 4000000000 is cut to kMaxStoredSections, so
    // that it cannot ask for billions of records, and text or a negative number gives an empty
    // list. The corrected count then replaces the one in the file.
    struct Case {
        const char* count;
        int records;
    } const cases[] = {
        {"4000000000", IniManager::kMaxStoredSections},
        {"99999999999999999999999", 0},  // does not fit: reads as 0
        {"-5", 0},
        {"lots", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        writeBytes(path(), QByteArray("[__Dont_Touch_Me__]\nSectors=") + c.count + "\n");
        IniManager manager;
        manager.setup(QStringLiteral("Lineko.INI"));
        EXPECT_EQ(manager.storedSections().size(), c.records);
        manager.shutdown();
        EXPECT_EQ(IniFile(path()).read(u"__Dont_Touch_Me__", u"Sectors"),
                  QString::number(c.records));
    }
}

TEST_F(IniManagerTest, ADamagedFileAppliesNoPlacementAndCanBeWritten) {
    for (const char* name : {"garbled.ini", "binary.ini"}) {
        SCOPED_TRACE(name);
        writeBytes(path(), fixture(name));
        IniManager manager;
        manager.setup(QStringLiteral("Lineko.INI"));
        FakeWindow w;
        manager.fetchPlacement(u"Terminal", w);
        EXPECT_TRUE(w.calls.isEmpty()) << qPrintable(w.calls.join(u' '));
        manager.updatePlacement(u"Terminal", w);
        FakeWindow again;
        manager.fetchPlacement(u"Terminal", again);
        // The damage is still in the file, but the section stored a moment ago must be found all
        // the same; the numbers are FakeWindow's defaults.
        EXPECT_EQ(again.calls, QStringList({"x=100", "y=50", "w=400", "h=300", "unmin"}));
        manager.shutdown();
        EXPECT_EQ(IniFile(path()).read(u"__Dont_Touch_Me__", u"Sectors"), QStringLiteral("0"));
    }
}

TEST(IniManagerInstance, IsOneForTheProcess) {
    // Being set up is a state of the object, so a caller that got a different one could find a
    // manager that ignores its placements.
    EXPECT_EQ(&lineko::iniManager(), &lineko::iniManager());
}

}  // namespace
