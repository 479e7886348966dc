/*
 * Covers what happens around a run of the program: the check of the Qt version, and the two
 * objects that hold a state for as long as they live. IniManagerRun keeps the INI manager set up,
 * and DragOffForTheRun keeps a drag setting off; both undo this in their destructors. Their order
 * therefore matters, and the tests follow it through a recording fake and the settings file on
 * disk.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>
#include <functional>

#include "app/startup.h"
#include "settings/inifile.h"
#include "settings/linesettings.h"
#include "tests/support/tempfolder.h"

namespace {

using lineko::DragOffForTheRun;
using lineko::DragSetting;
using lineko::IniFile;
using lineko::IniManager;
using lineko::IniManagerRun;

// Records every call to the drag setting; `onSet` sees each switch as it happens.
class FakeDragSetting : public DragSetting {
public:
    explicit FakeDragSetting(qint32 atStart) : value_(atStart) {}
    qint32 read() override {
        events.append(QStringLiteral("read"));
        return value_;
    }
    void set(bool on) override {
        // Called before the value and the record change, so a test can look at the file at the
        // moment of the switch.
        if (onSet) onSet(on);
        events.append(on ? QStringLiteral("on") : QStringLiteral("off"));
        value_ = on ? 1 : 0;
    }
    qint32 value() const { return value_; }
    QStringList events;
    std::function<void(bool)> onSet;

private:
    qint32 value_;
};

// Reads the file anew at each call, so it shows what is on disk, not what the manager holds in
// memory. The marker stands for a missing key.
QString bookkeepingCount() {
    return IniFile(lineko::settingsFilePath())
        .read(QStringLiteral("__Dont_Touch_Me__"), QStringLiteral("Sectors"),
              QStringLiteral("<absent>"));
}

using StartupTest = lineko::testing::InTempFolder;

TEST(RuntimeVersion, NeedsQtSixOrLater) {
    struct Case {
        const char* version;
        bool ok;
    };
    const Case cases[] = {{"6.0.0", true}, {"6.4.2", true}, {"7.1", true}, {"5.15.2", false},
                          {"4.8", false},  {"", false},     {"x.y", false}};
    for (const Case& c : cases)
        EXPECT_EQ(lineko::runtimeVersionSupported(c.version), c.ok) << c.version;
    // A null version is refused like an unreadable one.
    EXPECT_FALSE(lineko::runtimeVersionSupported(nullptr));
}

// The two in the order main() holds them: the INI manager first, so that it
// goes last.
TEST_F(StartupTest, DragSettingOnIsOffForTheRunAndOnAgainBeforeTheBookkeepingIsWritten) {
    FakeDragSetting drag(1);
    IniManager ini;
    // Neither on nor off, so a value that was not taken in the block cannot pass for one.
    qint32 seenWhileRunning = -1;
    QString bookkeepingWhileRunning, bookkeepingWhenRestored;
    drag.onSet = [&](bool on) {
        if (on) bookkeepingWhenRestored = bookkeepingCount();
    };
    {
        // Locals are destroyed in reverse order: the drag setting comes back on first, then the
        // manager shuts down.
        IniManagerRun run(ini);
        DragOffForTheRun off(drag);
        seenWhileRunning = drag.value();
        // Written at start already; changed by hand, the end puts it back.
        bookkeepingWhileRunning = bookkeepingCount();
        // The manager holds no sections, so its own count is 0. Finding 7 when the setting is
        // restored proves that shutdown has not written yet; finding 0 after the block proves that
        // it then did.
        IniFile(lineko::settingsFilePath())
            .write(u"__Dont_Touch_Me__", u"Sectors", QStringLiteral("7"));
    }
    EXPECT_EQ(seenWhileRunning, 0);
    EXPECT_EQ(drag.value(), 1);
    EXPECT_EQ(drag.events, (QStringList{"read", "off", "on"}));
    EXPECT_EQ(bookkeepingWhileRunning, QStringLiteral("0"));
    EXPECT_EQ(bookkeepingWhenRestored, QStringLiteral("7"));
    EXPECT_EQ(bookkeepingCount(), QStringLiteral("0"));
}

// Only 1 counts as on. For other values the setting is read once and not switched, so a 2 or -1 is
// not turned into 0 or 1 at the end.
TEST_F(StartupTest, DragSettingThatIsNotExactlyOneIsNeverTouched) {
    for (qint32 atStart : {0, 2, -1}) {
        FakeDragSetting drag(atStart);
        { DragOffForTheRun off(drag); }
        EXPECT_EQ(drag.events, QStringList{"read"}) << "value at start " << atStart;
        EXPECT_EQ(drag.value(), atStart);
    }
}

TEST_F(StartupTest, TheIniManagerIsSetUpForTheRunAndShutDownAtItsEnd) {
    IniManager ini;
    {
        IniManagerRun run(ini);
        EXPECT_TRUE(ini.isSetUp());
        // The folder starts without the file; setup creates it at once, not only at shutdown.
        EXPECT_TRUE(QFile::exists(lineko::settingsFilePath()));
    }
    EXPECT_FALSE(ini.isSetUp());
}

}  // namespace
