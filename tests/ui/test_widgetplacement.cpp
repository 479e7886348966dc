// A window's placement kept in the settings file while the window is open, as it
// moves, is resized and changes state, on Qt's offscreen platform: in the file
// once the window stands still, spliced into the file as it is by then.

#include <gtest/gtest.h>

#include <QFile>
#include <QTest>
#include <QWidget>

#include "settings/inifile.h"
#include "settings/inimanager.h"
#include "tests/support/eventually.h"
#include "tests/support/tempfolder.h"
#include "ui/widgetplacement.h"

namespace {

using lineko::IniFile;
using lineko::PlacementKeeper;

const QString kSection = QStringLiteral("Historial");

class PlacementKeeperTest : public lineko::testing::InTempFolder {
protected:
    void SetUp() override {
        InTempFolder::SetUp();
        QFile f(path());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("[Ports]\nCom1=/dev/ttyACM0\n");
        f.close();
        lineko::iniManager().setup(QStringLiteral("Lineko.INI"));
        window.setGeometry(40, 30, 300, 200);
        lineko::fetchPlacement(&window, kSection);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    }
    void TearDown() override {
        lineko::iniManager().shutdown();
        InTempFolder::TearDown();
    }

    QString stored(const char* key) const {
        return IniFile(path()).read(kSection, QString::fromLatin1(key), QStringLiteral("<absent>"));
    }
    // Long enough for a change to have been written, had it been.
    static void afterSettling() { QTest::qWait(PlacementKeeper::kSettleMs * 2); }

    QWidget window;
};

TEST_F(PlacementKeeperTest, AMoveOrAResizeIsInTheFileOnceTheWindowStandsStill) {
    // Hand edits made while the program runs.
    ASSERT_TRUE(IniFile(path()).write(u"Modem", u"Init", QStringLiteral("AT+GCI=B4")));
    ASSERT_TRUE(IniFile(path()).write(u"Ports", u"Com2", QStringLiteral("/dev/ttyUSB0")));

    for (int step = 0; step < 10; ++step) window.move(100 + step, 120);
    window.resize(333, 222);
    // The inside of the window, without its frame.
    const QString x = QString::number(window.geometry().x());
    ASSERT_NE(x, QStringLiteral("40"));
    EXPECT_EVENTUALLY_EQ(stored("XPos"), x, 5000);
    EXPECT_EQ(stored("YPos"), QString::number(window.geometry().y()));
    EXPECT_EQ(stored("Width"), QStringLiteral("333"));
    EXPECT_EQ(stored("Height"), QStringLiteral("222"));
    EXPECT_EQ(stored("Maximize"), QStringLiteral("No"));
    EXPECT_EQ(stored("Minimize"), QStringLiteral("No"));
    const IniFile file(path());
    EXPECT_EQ(file.read(u"Ports", u"Com1"), QStringLiteral("/dev/ttyACM0"));
    EXPECT_EQ(file.read(u"Ports", u"Com2"), QStringLiteral("/dev/ttyUSB0"));
    EXPECT_EQ(file.read(u"Modem", u"Init"), QStringLiteral("AT+GCI=B4"));

    window.showMaximized();
    EXPECT_EVENTUALLY_EQ(stored("Maximize"), QStringLiteral("Yes"), 5000);
    EXPECT_EQ(stored("XPos"), QStringLiteral("<absent>"));
    window.showNormal();
    EXPECT_EVENTUALLY_EQ(stored("Maximize"), QStringLiteral("No"), 5000);
    EXPECT_EVENTUALLY_EQ(stored("XPos"), x, 5000);
}

// Minimised, or hidden as in the tray, a window has no place the next start could
// use: the file keeps where it last stood on the screen.
TEST_F(PlacementKeeperTest, AMinimisedOrHiddenWindowKeepsItsLastPlaceOnTheScreen) {
    window.move(150, 90);
    const QString onScreen = QString::number(window.geometry().x());
    EXPECT_EVENTUALLY_EQ(stored("XPos"), onScreen, 5000);

    window.showMinimized();
    afterSettling();
    EXPECT_EQ(stored("Minimize"), QStringLiteral("No"));
    EXPECT_EQ(stored("XPos"), onScreen);

    window.hide();
    window.move(10, 10);
    afterSettling();
    EXPECT_EQ(stored("XPos"), onScreen);

    // Back on the screen, where it now is.
    window.showNormal();
    const QString now = QString::number(window.geometry().x());
    ASSERT_NE(now, onScreen);
    EXPECT_EVENTUALLY_EQ(stored("XPos"), now, 5000);
    EXPECT_EQ(stored("Minimize"), QStringLiteral("No"));
}

TEST_F(PlacementKeeperTest, OneKeeperPerWindowHoweverOftenItIsFetched) {
    lineko::fetchPlacement(&window, kSection);
    lineko::fetchPlacement(&window, kSection);
    EXPECT_EQ(window.findChildren<QObject*>(PlacementKeeper::kObjectName).size(), 1);
}

}  // namespace
