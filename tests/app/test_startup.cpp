#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>

#include "configuracion.h"
#include "inifile.h"
#include "startup.h"

namespace {

using lineko::DragSetting;
using lineko::IniFile;
using lineko::IniManager;
using lineko::ProgramParts;

// Records every call to the drag setting, and what the main window saw of it.
class FakeDragSetting : public DragSetting {
public:
    explicit FakeDragSetting(qint32 atStart) : value_(atStart) {}
    qint32 read() override {
        events.append(QStringLiteral("read"));
        return value_;
    }
    void set(bool on) override {
        events.append(on ? QStringLiteral("on") : QStringLiteral("off"));
        value_ = on ? 1 : 0;
    }
    qint32 value() const { return value_; }
    QStringList events;

private:
    qint32 value_;
};

class StartupTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        previous_ = QDir::currentPath();
        ASSERT_TRUE(QDir::setCurrent(dir_.path()));
    }
    void TearDown() override { QDir::setCurrent(previous_); }

    QTemporaryDir dir_;
    QString previous_;
};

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
    bool bookkeepingWrittenWhenRestored = true;
    drag.events.clear();
    ProgramParts parts{drag, ini, {}, [&] { seenByTerminal = drag.value(); }};
    // The bookkeeping section must not exist yet when the setting comes back on.
    struct Probe : DragSetting {
        FakeDragSetting& inner;
        bool& writtenEarly;
        explicit Probe(FakeDragSetting& i, bool& w) : inner(i), writtenEarly(w) {}
        qint32 read() override { return inner.read(); }
        void set(bool on) override {
            if (on)
                writtenEarly =
                    !IniFile(lineko::settingsFilePath())
                         .read(QStringLiteral("__Dont_Touch_Me__"), QStringLiteral("Sectors"))
                         .isEmpty();
            inner.set(on);
        }
    } probe(drag, bookkeepingWrittenWhenRestored);
    ProgramParts probed{probe, ini, {}, parts.terminal};

    EXPECT_EQ(lineko::runProgram(probed), 0);
    EXPECT_EQ(seenByTerminal, 0);
    EXPECT_EQ(drag.value(), 1);
    EXPECT_EQ(drag.events, (QStringList{"read", "off", "on"}));
    EXPECT_FALSE(bookkeepingWrittenWhenRestored);
    EXPECT_EQ(IniFile(lineko::settingsFilePath())
                  .read(QStringLiteral("__Dont_Touch_Me__"), QStringLiteral("Sectors")),
              QStringLiteral("0"));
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
