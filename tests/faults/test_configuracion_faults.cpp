// "Guardar" in the configuration window when the settings cannot be written: a
// folder that refuses new files and a full disk. The user is told, the window
// stays open with the edits, the file stays as it was, and once the cause is
// gone the same "Guardar" saves and closes.

#include <gtest/gtest.h>

#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <functional>
#include <optional>

#include "settings/glo.h"
#include "settings/inifile.h"
#include "settings/inimanager.h"
#include "tests/settings/settingsfixtures.h"
#include "tests/support/smalldisk.h"
#include "ui/configuracion.h"
#include "ui/errorbox.h"

namespace {

using namespace lineko;
using lineko::testing::CurrentFolder;
using lineko::testing::readBytes;
using lineko::testing::ReadOnlyFolder;
using lineko::testing::SmallDisk;
using lineko::testing::writeBytes;

const QByteArray kCom3 =
    "[IDConfig]\r\nPort=Com3\r\nSpeed=19200\r\nParity=E\r\nBitData=7\r\nBitStop=1,5\r\n"
    "TypeLine=1\r\nNoComm=\r\n";

// Plays the user in the current folder, whose "Lineko.INI" cannot be written
// until `lift` runs: a prefix typed, "Guardar", then "Guardar" again.
void saveFailsThenSucceeds(const std::function<void()>& lift) {
    const QString ini = QDir::current().absoluteFilePath(QStringLiteral("Lineko.INI"));
    const QByteArray before = readBytes(ini);
    QStringList boxes;
    setErrorBoxHandler([&](const QString& text) { boxes << text; });
    iniManager().setup(QStringLiteral("Lineko.INI"));
    GLO = GlobalSettings();
    {
        ConfiguracionDialog w(GLO);
        w.open();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
        QTest::keyClicks(w.prefixEntry(), QStringLiteral("9"));
        QTest::mouseClick(w.saveButton(), Qt::LeftButton);
        EXPECT_EQ(boxes, QStringList{QStringLiteral("NO se pudo Guardar la Configuración.")});
        EXPECT_TRUE(w.isVisible()) << "the window closed as if it had saved";
        EXPECT_EQ(readBytes(ini), before);
        EXPECT_TRUE(GLO.NOCOMMUTADOR == "9") << "the edit is kept for the next try";
        EXPECT_EQ(w.prefixEntry()->text(), QStringLiteral("9"));

        lift();
        QTest::mouseClick(w.saveButton(), Qt::LeftButton);
        EXPECT_EQ(boxes.size(), 1);
        EXPECT_FALSE(w.isVisible());
        EXPECT_EQ(w.result(), QDialog::Accepted);
    }
    EXPECT_EQ(IniFile(ini).read(u"IDConfig", u"NoComm", QStringLiteral("<absent>")),
              QStringLiteral("9"));
    EXPECT_EQ(IniFile(ini).read(u"IDConfig", u"Port"), QStringLiteral("Com3"));
    iniManager().shutdown();
    setErrorBoxHandler({});
}

TEST(SavingFails, InAFolderThatRefusesNewFiles) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    writeBytes(dir.filePath(QStringLiteral("Lineko.INI")), kCom3);
    std::optional<ReadOnlyFolder> guard(std::in_place, dir.path());
    if (!guard->protects()) GTEST_SKIP() << "cannot make a folder read-only for this user here";
    const CurrentFolder in(dir.path());
    saveFailsThenSucceeds([&] { guard.reset(); });
}

TEST(SavingFails, OnAFullDisk) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    SmallDisk disk(dir.path(), "64k");
    if (!disk.mounted())
        GTEST_SKIP() << "cannot mount a small tmpfs here (" << disk.error()
                     << "); this test needs root or CAP_SYS_ADMIN";
    writeBytes(dir.filePath(QStringLiteral("Lineko.INI")), kCom3);
    disk.fill(0);
    const CurrentFolder in(dir.path());
    saveFailsThenSucceeds([&] { disk.empty(); });
}

}  // namespace
