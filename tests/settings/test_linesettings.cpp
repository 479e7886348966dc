/*
 * Checks how the [IDConfig] section of Lineko.INI is loaded into and saved from GlobalSettings,
 * down to the exact bytes written. The load and save functions are exercised in two forms: one is
 * given an IniFile and a settings object, the other takes no arguments and works on the global GLO
 * and the file in the current directory. Tests of the second form share GLO, so each assigns it
 * before its first load or save. Junk values put in before a load show up in the comparison if the
 * load leaves a field untouched.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "settings/glo.h"
#include "settings/inifile.h"
#include "settings/linesettings.h"
#include "tests/settings/settingsfixtures.h"
#include "tests/support/qtprinters.h"
#include "tests/support/settingsrecords.h"

using lineko::GLO;
using lineko::GlobalSettings;
using lineko::GrabarConfiguracion;
using lineko::IniFile;
using lineko::LeerConfiguracion;
using lineko::settingsFilePath;
using lineko::testing::fixture;
using lineko::testing::isOneInsertion;
using lineko::testing::readBytes;
using lineko::testing::ReadOnlyFolder;
using lineko::testing::writeBytes;

namespace {

using lineko::testing::junkSettings;
using lineko::testing::lineSettings;
using lineko::testing::typicalSettings;

// What a first run, or a file without the section, loads.
const GlobalSettings kBlank{};

// The base provides dir_, the temporary folder that is also the current directory when a test
// starts, and path(), which without an argument names Lineko.INI in that folder.
class LineSettingsTest : public lineko::testing::InTempFolder {};

// Changes the current directory between two lookups, so a path remembered from the first call
// would fail the second comparison.
TEST_F(LineSettingsTest, TheFileLiesInTheCurrentDirectoryAtEveryCall) {
    EXPECT_EQ(settingsFilePath(), QDir(dir_.path()).absoluteFilePath(QStringLiteral("Lineko.INI")));
    ASSERT_TRUE(QDir(dir_.path()).mkdir(QStringLiteral("sub")));
    ASSERT_TRUE(QDir::setCurrent(path(QStringLiteral("sub"))));
    EXPECT_EQ(settingsFilePath(),
              QDir(path(QStringLiteral("sub"))).absoluteFilePath(QStringLiteral("Lineko.INI")));

    // The save without arguments has to follow the change too: the file appears in sub, and none
    // is left in the folder above.
    GLO = typicalSettings();
    GrabarConfiguracion();
    EXPECT_TRUE(QFile::exists(path(QStringLiteral("sub/Lineko.INI"))));
    EXPECT_FALSE(QFile::exists(path()));
}

// A load without a file must overwrite what GLO held, and must not create the file as a side
// effect.
TEST_F(LineSettingsTest, FirstRunWithoutAFileGivesBlanksAndZeros) {
    GLO = junkSettings();
    LeerConfiguracion();
    EXPECT_EQ(GLO, kBlank);
    EXPECT_FALSE(QFile::exists(settingsFilePath()));
}

// Each value in the first file is one character too long, which shows the widths: Port 4, Speed 6,
// Parity 1, BitStop 3 and NoComm 2. So Com10 becomes Com1, and 1,25 becomes 1,2.
TEST_F(LineSettingsTest, LoadingCutsEachTextToItsWidth) {
    writeBytes(path(),
               "[IDConfig]\n"
               "Port=Com10\n"
               "Speed=1152000\n"
               "Parity=Nx\n"
               "BitStop=1,25\n"
               "NoComm=123\n");
    GlobalSettings glo = junkSettings();
    LeerConfiguracion(IniFile(path()), glo);
    EXPECT_EQ(glo, lineSettings("Com1", "115200", "N", 0, "1,2", 0, "12"))
        << "the two numbers are absent";

    // Blanks that a cut leaves at the end are no part of the text; those inside
    // the value are.
    writeBytes(path(), "[IDConfig]\nPort=C\nSpeed=300\nBitStop=1 5\nNoComm=9\nParity=\n");
    // glo still holds the result of the first load here, so the empty Parity also proves that an
    // empty value replaces the earlier N.
    LeerConfiguracion(IniFile(path()), glo);
    EXPECT_EQ(glo, lineSettings("C", "300", "", 0, "1 5", 0, "9"));
    // "96 00" fits into six characters and keeps its inner blank. "1  2" is first cut to three
    // characters, "1" and two blanks, and then loses the blanks, leaving "1".
    writeBytes(path(), "[IDConfig]\nSpeed=96 00\nBitStop=1  2\n");
    LeerConfiguracion(IniFile(path()), glo);
    EXPECT_EQ(glo.VELOCIDADMODEM, QStringLiteral("96 00"));
    EXPECT_EQ(glo.BITPARADAMODEM, QStringLiteral("1"));
}

// Values wrap modulo 256: 264 is 256 + 8 and gives 8, and -1 gives 255. Leading digits count even
// when text follows, as in "8 bits". A number too large to convert gives 0, not its low eight
// bits, which would be 255.
TEST_F(LineSettingsTest, NumbersKeepTheirLowEightBits) {
    struct Case {
        const char* text;
        quint8 value;
    } const cases[] = {
        {"8", 8}, {"264", 8}, {"-1", 255},   {"256", 0}, {" 7 ", 7},
        {"", 0},  {"abc", 0}, {"8 bits", 8}, {"2", 2},   {"99999999999999999999", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        writeBytes(path(),
                   QByteArray("[IDConfig]\nBitData=") + c.text + "\nTypeLine=" + c.text + "\n");
        // Fresh junk for each case, so that an expected 0 has to come from this load and cannot be
        // left over from the case before.
        GlobalSettings glo = junkSettings();
        LeerConfiguracion(IniFile(path()), glo);
        EXPECT_EQ(glo.BITDATOSMODEM, c.value);
        EXPECT_EQ(glo.TIPOMARCADO, c.value);
    }
}

// Compares whole bytes because the padding matters: Speed is filled up to six characters and
// BitStop to three, while an empty NoComm gets no blanks. Loading drops the padding again.
TEST_F(LineSettingsTest, SavingWritesTheSevenKeysInTheirOrder) {
    GrabarConfiguracion(IniFile(path()), typicalSettings());
    EXPECT_EQ(readBytes(path()), QByteArray("[IDConfig]\n"
                                            "Port=Com1\n"
                                            "Speed=9600  \n"
                                            "Parity=N\n"
                                            "BitData=8\n"
                                            "BitStop=1  \n"
                                            "NoComm=\n"
                                            "TypeLine=2\n"));
}

TEST_F(LineSettingsTest, APrefixIsSavedWithoutBlanksAndABlankOneAsAnEmptyValue) {
    const IniFile ini(path());
    GlobalSettings glo = typicalSettings();
    glo.NOCOMMUTADOR = QStringLiteral(" 9");
    GrabarConfiguracion(ini, glo);
    EXPECT_EQ(ini.read(u"IDConfig", u"NoComm"), QStringLiteral("9"));
    // Looks at the raw bytes as well, so that a blank in the file shows up whatever read() does
    // with blanks.
    EXPECT_TRUE(readBytes(path()).contains("\nNoComm=9\n"));

    glo.NOCOMMUTADOR = QStringLiteral("  ");
    GrabarConfiguracion(ini, glo);
    // The default comes back only for a missing key, which tells it from an empty one. QString()
    // compares equal to any empty string, so null or empty makes no difference here.
    EXPECT_EQ(ini.read(u"IDConfig", u"NoComm", QStringLiteral("absent")), QString())
        << "the key must be written, not removed";
    EXPECT_TRUE(readBytes(path()).contains("\nNoComm=\n"));

    GlobalSettings back = junkSettings();
    LeerConfiguracion(ini, back);
    EXPECT_EQ(back.NOCOMMUTADOR, QString());
}

TEST_F(LineSettingsTest, WhatIsSavedLoadsBackTheSame) {
    // Differs from the typical settings in port, speed and prefix, among others, so the second
    // round fails if the save leaves the first round's values in the file.
    const GlobalSettings other = lineSettings("Com9", "115200", "E", 7, "1,5", 1, "0");
    for (const GlobalSettings& saved : {typicalSettings(), other}) {
        GLO = saved;
        GrabarConfiguracion();
        GLO = junkSettings();
        LeerConfiguracion();
        EXPECT_EQ(GLO, saved);
    }

    // An edit that is not saved is undone by the next load.
    GLO.TIPOMARCADO = 2;
    GLO.NOCOMMUTADOR = "77";
    // The file still holds what the last round of the loop saved, which is why the load brings
    // back other.
    LeerConfiguracion();
    EXPECT_EQ(GLO, other);
}

// Keys already present are changed where they stand. The missing ones, Parity to NoComm, go in
// after the section's last key and before the blank line that ends it, so TypeLine comes earlier
// than in a new file. The CRLF line ends are kept for old and new lines alike.
TEST_F(LineSettingsTest, SavingLeavesTheRestOfTheFileAlone) {
    const QByteArray before =
        "; placement\r\n[Terminal]\r\nMaximize=No\r\nXPos=3\r\n\r\n"
        "[IDConfig]\r\nPort=Com2\r\nSpeed=300\r\nTypeLine=1\r\n\r\n"
        "[__Dont_Touch_Me__]\r\nSectors=0\r\n";
    writeBytes(path(), before);
    GrabarConfiguracion(IniFile(path()), typicalSettings());
    EXPECT_EQ(readBytes(path()),
              QByteArray("; placement\r\n[Terminal]\r\nMaximize=No\r\nXPos=3\r\n\r\n"
                         "[IDConfig]\r\nPort=Com1\r\nSpeed=9600  \r\n"
                         "TypeLine=2\r\nParity=N\r\nBitData=8\r\nBitStop=1  \r\n"
                         "NoComm=\r\n\r\n"
                         "[__Dont_Touch_Me__]\r\nSectors=0\r\n"));
}

TEST_F(LineSettingsTest, ADamagedFileLoadsBlankAndCanBeSavedOver) {
    for (const char* name : {"garbled.ini", "binary.ini"}) {
        SCOPED_TRACE(name);
        const QByteArray before = fixture(name);
        writeBytes(path(), before);
        GLO = junkSettings();
        LeerConfiguracion();
        EXPECT_EQ(GLO, kBlank);

        // The save has to add a section that loads properly while leaving the unreadable bytes
        // around it in place, hence the check for a single insertion.
        GLO = typicalSettings();
        GrabarConfiguracion();
        GLO = junkSettings();
        LeerConfiguracion();
        EXPECT_EQ(GLO, typicalSettings());
        EXPECT_TRUE(isOneInsertion(before, readBytes(path())))
            << "the damaged bytes must all still be there";
    }
}

// With a folder in the file's place neither reading nor writing can succeed; both calls must
// return normally, and the failed save must not alter GLO.
TEST_F(LineSettingsTest, AFolderNamedLikeTheFileGivesBlanksAndSurvivesASave) {
    ASSERT_TRUE(QDir(dir_.path()).mkdir(QStringLiteral("Lineko.INI")));
    GLO = junkSettings();
    LeerConfiguracion();
    EXPECT_EQ(GLO, kBlank);
    GLO = typicalSettings();
    GrabarConfiguracion();
    EXPECT_TRUE(QFileInfo(path()).isDir());
    EXPECT_EQ(GLO, typicalSettings());  // the running settings stay as they were
}

TEST_F(LineSettingsTest, ASaveIntoAReadOnlyFolderIsIgnoredAndKeepsTheOldFile) {
    // This first save has to come before the folder is made read-only, as it creates the old file
    // that the later one must not touch.
    GrabarConfiguracion(IniFile(path()), typicalSettings());
    const QByteArray before = readBytes(path());
    const ReadOnlyFolder guard(dir_.path());
    if (!guard.protects())
        GTEST_SKIP() << "cannot make a folder read-only for this user here (root without "
                        "the immutable flag?)";
    GLO = typicalSettings();
    GLO.PUERTOMODEM = QStringLiteral("Com7");
    GrabarConfiguracion();
    EXPECT_EQ(readBytes(path()), before);
    EXPECT_EQ(GLO.PUERTOMODEM, QStringLiteral("Com7"));
    // The refused change lived only in GLO, so loading replaces Com7 with the Com1 still on disk.
    LeerConfiguracion();
    EXPECT_EQ(GLO, typicalSettings());
}

}  // namespace
