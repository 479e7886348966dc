#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>
#include <functional>

#include "app/startup.h"
#include "settings/configuracion.h"
#include "settings/inifile.h"
#include "tests/support/tempfolder.h"

namespace {

using lineko::DragSetting;
using lineko::IniFile;
using lineko::IniManager;
using lineko::ProgramParts;

// Records every call to the drag setting; `onSet` sees each switch as it happens.
class FakeDragSetting : public DragSetting {
public:
    explicit FakeDragSetting(qint32 atStart) : value_(atStart) {}
    qint32 read() override {
        events.append(QStringLiteral("read"));
        return value_;
    }
    void set(bool on) override {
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
    EXPECT_FALSE(lineko::runtimeVersionSupported(nullptr));
}

TEST_F(StartupTest, DragSettingOnIsOffForTheRunAndOnAgainBeforeTheBookkeepingIsWritten) {
    FakeDragSetting drag(1);
    IniManager ini;
    qint32 seenByTerminal = -1;
    QString bookkeepingWhileRunning, bookkeepingWhenRestored;
    drag.onSet = [&](bool on) {
        if (on) bookkeepingWhenRestored = bookkeepingCount();
    };
    ProgramParts parts{drag, ini, {}, [&] {
                           seenByTerminal = drag.value();
                           // Written at start already; changed by hand, the end puts it back.
                           bookkeepingWhileRunning = bookkeepingCount();
                           IniFile(lineko::settingsFilePath())
                               .write(u"__Dont_Touch_Me__", u"Sectors", QStringLiteral("7"));
                       }};

    EXPECT_EQ(lineko::runProgram(parts), 0);
    EXPECT_EQ(seenByTerminal, 0);
    EXPECT_EQ(drag.value(), 1);
    EXPECT_EQ(drag.events, (QStringList{"read", "off", "on"}));
    EXPECT_EQ(bookkeepingWhileRunning, QStringLiteral("0"));
    EXPECT_EQ(bookkeepingWhenRestored, QStringLiteral("7"));
    EXPECT_EQ(bookkeepingCount(), QStringLiteral("0"));
}

TEST_F(StartupTest, DragSettingThatIsNotExactlyOneIsNeverTouched) {
    for (qint32 atStart : {0, 2, -1}) {
        FakeDragSetting drag(atStart);
        IniManager ini;
        bool ran = false;
        ProgramParts parts{drag, ini, {}, [&] { ran = true; }};
        EXPECT_EQ(lineko::runProgram(parts), 0);
        EXPECT_TRUE(ran);
        EXPECT_EQ(drag.events, QStringList{"read"}) << "value at start " << atStart;
        EXPECT_EQ(drag.value(), atStart);
    }
}

TEST_F(StartupTest, StepsRunInOrder) {
    QStringList order;
    struct OrderDrag : DragSetting {
        QStringList& order;
        explicit OrderDrag(QStringList& o) : order(o) {}
        qint32 read() override {
            order << "drag read";
            return 1;
        }
        void set(bool on) override { order << (on ? "drag on" : "drag off"); }
    } drag(order);
    IniManager ini;
    ProgramParts parts{drag, ini, [&] { order << "icon"; },
                       [&] { order << (ini.isSetUp() ? "terminal (ini set up)" : "terminal"); }};
    lineko::runProgram(parts);
    EXPECT_EQ(order,
              (QStringList{"icon", "drag read", "drag off", "terminal (ini set up)", "drag on"}));
    EXPECT_TRUE(QFile::exists(lineko::settingsFilePath()));
}

}  // namespace
