/*
 * Checks how the modem settings travel between a GlobalSettings record and the [IDConfig] section
 * of Lineko.INI. Loading and saving are called in two forms: with an IniFile and a record given,
 * or without arguments, when they work on the shared record GLO and on the file that
 * settingsFilePath() names. The tests run in a temporary folder that is also the current
 * directory, so both forms meet in the same file, path(). Before many of the loads the record is
 * filled with junk, so that a leftover value cannot pass for a loaded one.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "settings/configuracion.h"
#include "settings/glo.h"
#include "settings/inifile.h"
#include "tests/settings/settingsfixtures.h"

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

// Texts have a fixed width and are padded with blanks: "9600" is held in six characters and "1" in
// three, which is why saved files below show blanks after them.
GlobalSettings typicalRecord() {
    GlobalSettings glo;
    glo.PUERTOMODEM = "Com1";
    glo.VELOCIDADMODEM = "9600";
    glo.PARIDADMODEM = "N";
    glo.BITDATOSMODEM = 8;
    glo.BITPARADAMODEM = "1";
    glo.TIPOMARCADO = 2;
    glo.NOCOMMUTADOR = "";
    return glo;
}

// Something no file gives, so that a field the load forgets shows.
GlobalSettings junkRecord() {
    GlobalSettings glo;
    // Each text fills its field to the full width (4, 6, 1, 3 and 2 characters), so a load that
    // overwrote just the start of a field would leave an X to be seen.
    glo.PUERTOMODEM = "XXXX";
    glo.VELOCIDADMODEM = "XXXXXX";
    glo.PARIDADMODEM = "X";
    glo.BITDATOSMODEM = 99;
    glo.BITPARADAMODEM = "XXX";
    glo.TIPOMARCADO = 99;
    glo.NOCOMMUTADOR = "XX";
    return glo;
}

using lineko::testing::expectSame;

void expectBlank(const GlobalSettings& glo) {
    GlobalSettings blank;  // texts all blanks, numbers 0
    expectSame(glo, blank);
    EXPECT_EQ(glo.PUERTOMODEM.text(), QStringLiteral("    "));
    EXPECT_EQ(glo.BITDATOSMODEM, 0);
    EXPECT_EQ(glo.TIPOMARCADO, 0);
}

class ConfiguracionTest : public lineko::testing::InTempFolder {};

TEST_F(ConfiguracionTest, TheFileLiesInTheCurrentDirectoryAtEveryCall) {
    EXPECT_EQ(settingsFilePath(), QDir(dir_.path()).absoluteFilePath(QStringLiteral("Lineko.INI")));
    ASSERT_TRUE(QDir(dir_.path()).mkdir(QStringLiteral("sub")));
    // The current directory changes between two calls in one process: a path worked out once and
    // kept would still name the outer folder.
    ASSERT_TRUE(QDir::setCurrent(path(QStringLiteral("sub"))));
    EXPECT_EQ(settingsFilePath(),
              QDir(path(QStringLiteral("sub"))).absoluteFilePath(QStringLiteral("Lineko.INI")));

    GLO = typicalRecord();
    GrabarConfiguracion();
    EXPECT_TRUE(QFile::exists(path(QStringLiteral("sub/Lineko.INI"))));
    EXPECT_FALSE(QFile::exists(path()));
}

TEST_F(ConfiguracionTest, FirstRunWithoutAFileGivesBlanksAndZeros) {
    GLO = junkRecord();
    LeerConfiguracion();
    expectBlank(GLO);
    EXPECT_FALSE(QFile::exists(settingsFilePath()));
}

// Each text is cut at its field's width or padded up to it: Com10 becomes Com1 in four characters,
// 1152000 becomes 115200 in six and 1,25 becomes 1,2 in three.
TEST_F(ConfiguracionTest, LoadingCutsAndPadsEachText) {
    writeBytes(path(),
               "[IDConfig]\n"
               "Port=Com10\n"
               "Speed=1152000\n"
               "Parity=Nx\n"
               "BitStop=1,25\n"
               "NoComm=123\n");
    GlobalSettings glo = junkRecord();
    LeerConfiguracion(IniFile(path()), glo);
    EXPECT_EQ(glo.PUERTOMODEM.text(), QStringLiteral("Com1"));
    EXPECT_EQ(glo.VELOCIDADMODEM.text(), QStringLiteral("115200"));
    EXPECT_EQ(glo.PARIDADMODEM.text(), QStringLiteral("N"));
    EXPECT_EQ(glo.BITPARADAMODEM.text(), QStringLiteral("1,2"));
    EXPECT_EQ(glo.NOCOMMUTADOR.text(), QStringLiteral("12"));
    EXPECT_EQ(glo.BITDATOSMODEM, 0) << "absent";
    EXPECT_EQ(glo.TIPOMARCADO, 0) << "absent";

    // The same record is loaded again without junk in between. This file has no Parity, so the N
    // from the first load must give way to a blank: a missing key clears its field.
    writeBytes(path(), "[IDConfig]\nPort=C\nSpeed=300\nBitStop=1,5\nNoComm=9\n");
    LeerConfiguracion(IniFile(path()), glo);
    EXPECT_EQ(glo.PUERTOMODEM.text(), QStringLiteral("C   "));
    EXPECT_EQ(glo.VELOCIDADMODEM.text(), QStringLiteral("300   "));
    EXPECT_EQ(glo.PARIDADMODEM.text(), QStringLiteral(" "));
    EXPECT_EQ(glo.BITPARADAMODEM.text(), QStringLiteral("1,5"));
    EXPECT_EQ(glo.NOCOMMUTADOR.text(), QStringLiteral("9 "));
}

TEST_F(ConfiguracionTest, NumbersKeepTheirLowEightBits) {
    // A number is read from the start of the text and then reduced to one byte: 264 is 256 + 8 and
    // gives 8, 256 gives 0, and -1 wraps to 255. Text after the digits is ignored, as in "8 bits",
    // while text without leading digits, or a number too long to convert, counts as 0.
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
        GlobalSettings glo = junkRecord();
        LeerConfiguracion(IniFile(path()), glo);
        EXPECT_EQ(glo.BITDATOSMODEM, c.value);
        EXPECT_EQ(glo.TIPOMARCADO, c.value);
    }
}

TEST_F(ConfiguracionTest, SavingWritesTheSevenKeysInTheirOrder) {
    // Speed and BitStop are written with the blanks of their padding, but the prefix is trimmed,
    // so its two blanks become an empty value.
    GrabarConfiguracion(IniFile(path()), typicalRecord());
    EXPECT_EQ(readBytes(path()), QByteArray("[IDConfig]\n"
                                            "Port=Com1\n"
                                            "Speed=9600  \n"
                                            "Parity=N\n"
                                            "BitData=8\n"
                                            "BitStop=1  \n"
                                            "NoComm=\n"
                                            "TypeLine=2\n"));
}

TEST_F(ConfiguracionTest, APrefixIsSavedWithoutBlanksAndABlankOneAsAnEmptyValue) {
    const IniFile ini(path());
    GlobalSettings glo = typicalRecord();
    glo.NOCOMMUTADOR = " 9";
    GrabarConfiguracion(ini, glo);
    EXPECT_EQ(ini.read(u"IDConfig", u"NoComm"), QStringLiteral("9"));
    EXPECT_TRUE(readBytes(path()).contains("\nNoComm=9\n"));

    // The key already holds 9 here, so the save has to overwrite it; if a blank prefix were
    // skipped, the old 9 would come back with the next load.
    glo.NOCOMMUTADOR = "  ";
    GrabarConfiguracion(ini, glo);
    EXPECT_EQ(ini.read(u"IDConfig", u"NoComm", QStringLiteral("absent")), QString())
        << "the key must be written, not removed";
    EXPECT_TRUE(readBytes(path()).contains("\nNoComm=\n"));

    GlobalSettings back = junkRecord();
    LeerConfiguracion(ini, back);
    EXPECT_TRUE(back.NOCOMMUTADOR.blank());
}

TEST_F(ConfiguracionTest, WhatIsSavedLoadsBackTheSame) {
    GlobalSettings other = typicalRecord();
    other.PUERTOMODEM = "Com9";
    other.VELOCIDADMODEM = "115200";
    other.PARIDADMODEM = "E";
    other.BITDATOSMODEM = 7;
    other.BITPARADAMODEM = "1,5";
    other.TIPOMARCADO = 1;
    other.NOCOMMUTADOR = "0";
    for (const GlobalSettings& saved : {typicalRecord(), other}) {
        GLO = saved;
        GrabarConfiguracion();
        GLO = junkRecord();
        LeerConfiguracion();
        expectSame(GLO, saved);
    }

    // An edit that is not saved is undone by the next load.
    GLO.TIPOMARCADO = 2;
    // The loop ended with the other record, so that is what the file holds: the load must bring
    // back 1 and "0" in place of 2 and "77".
    GLO.NOCOMMUTADOR = "77";
    LeerConfiguracion();
    expectSame(GLO, other);
}

TEST_F(ConfiguracionTest, SavingLeavesTheRestOfTheFileAlone) {
    const QByteArray before =
        "; placement\r\n[Terminal]\r\nMaximize=No\r\nXPos=3\r\n\r\n"
        "[IDConfig]\r\nPort=Com2\r\nSpeed=300\r\nTypeLine=1\r\n\r\n"
        "[__Dont_Touch_Me__]\r\nSectors=0\r\n";
    writeBytes(path(), before);
    // Port, Speed and TypeLine exist and are changed where they stand. The four keys the file
    // lacks go in after TypeLine, the section's last key, in the order of saving and before the
    // blank line, and take the file's CRLF line breaks.
    GrabarConfiguracion(IniFile(path()), typicalRecord());
    EXPECT_EQ(readBytes(path()),
              QByteArray("; placement\r\n[Terminal]\r\nMaximize=No\r\nXPos=3\r\n\r\n"
                         "[IDConfig]\r\nPort=Com1\r\nSpeed=9600  \r\n"
                         "TypeLine=2\r\nParity=N\r\nBitData=8\r\nBitStop=1  \r\n"
                         "NoComm=\r\n\r\n"
                         "[__Dont_Touch_Me__]\r\nSectors=0\r\n"));
}

TEST_F(ConfiguracionTest, ADamagedFileLoadsBlankAndCanBeSavedOver) {
    for (const char* name : {"garbled.ini", "binary.ini"}) {
        SCOPED_TRACE(name);
        const QByteArray before = fixture(name);
        writeBytes(path(), before);
        GLO = junkRecord();
        LeerConfiguracion();
        expectBlank(GLO);

        GLO = typicalRecord();
        GrabarConfiguracion();
        GLO = junkRecord();
        LeerConfiguracion();
        expectSame(GLO, typicalRecord());
        EXPECT_TRUE(isOneInsertion(before, readBytes(path())))
            << "the damaged bytes must all still be there";
    }
}

TEST_F(ConfiguracionTest, AFolderNamedLikeTheFileGivesBlanksAndSurvivesASave) {
    ASSERT_TRUE(QDir(dir_.path()).mkdir(QStringLiteral("Lineko.INI")));
    GLO = junkRecord();
    LeerConfiguracion();
    expectBlank(GLO);
    GLO = typicalRecord();
    GrabarConfiguracion();
    EXPECT_TRUE(QFileInfo(path()).isDir());
    expectSame(GLO, typicalRecord());  // the running settings stay as they were
}

TEST_F(ConfiguracionTest, ASaveIntoAReadOnlyFolderIsIgnoredAndKeepsTheOldFile) {
    GrabarConfiguracion(IniFile(path()), typicalRecord());
    const QByteArray before = readBytes(path());
    // Made after the first save, which needs a writable folder, and kept to the end of the test so
    // that the save and the load below both meet the protected folder.
    const ReadOnlyFolder guard(dir_.path());
    if (!guard.protects())
        GTEST_SKIP() << "cannot make a folder read-only for this user here (root without "
                        "the immutable flag?)";
    GLO = typicalRecord();
    GLO.PUERTOMODEM = "Com7";
    GrabarConfiguracion();
    EXPECT_EQ(readBytes(path()), before);
    EXPECT_EQ(GLO.PUERTOMODEM.text(), QStringLiteral("Com7"));
    // The failed save leaves Com7 in the running record, and the load then replaces it with Com1
    // from the old file.
    LeerConfiguracion();
    expectSame(GLO, typicalRecord());
}

}  // namespace
