/*
 * Tests IniFile against real files, largely by comparing the bytes on disk before and after a
 * call. An IniFile stands for a path and not for loaded contents: several tests change the file
 * behind an existing object and expect the next call to see it. read() and readKeys() fall back to
 * a default, while write(), remove() and apply() edit the text in place and tell by a bool whether
 * all went through. The main rule is that an edit touches just its own lines, so comments,
 * spacing, line breaks and damaged parts survive.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "settings/inifile.h"
#include "tests/settings/settingsfixtures.h"

using lineko::IniChange;
using lineko::IniFile;
using lineko::testing::fixture;
using lineko::testing::isOneInsertion;
using lineko::testing::readBytes;
using lineko::testing::ReadOnlyFolder;
using lineko::testing::writeBytes;

namespace {

class IniFileTest : public lineko::testing::InTempFolder {};

TEST_F(IniFileTest, ReadGivesTheDefaultForWhatIsMissing) {
    const IniFile ini(path());
    EXPECT_EQ(ini.read(u"IDConfig", u"Port", QStringLiteral("def")), QStringLiteral("def"));
    EXPECT_EQ(ini.read(u"IDConfig", u"Port"), QString());
    EXPECT_FALSE(QFile::exists(path())) << "a read must not create the file";

    // The object was made while there was no file, so these reads show that the contents are
    // fetched anew. The Port in [Other] must not answer for the one missing in [IDConfig].
    writeBytes(path(), "[Other]\nPort=Com9\n[IDConfig]\nSpeed=9600\nNoComm=\n");
    EXPECT_EQ(ini.read(u"Missing", u"Port", QStringLiteral("def")), QStringLiteral("def"));
    EXPECT_EQ(ini.read(u"IDConfig", u"Port", QStringLiteral("def")), QStringLiteral("def"));
    EXPECT_EQ(ini.read(u"IDConfig", u"Speed", QStringLiteral("def")), QStringLiteral("9600"));
    // Present but empty is a value, not a missing key.
    EXPECT_EQ(ini.read(u"IDConfig", u"NoComm", QStringLiteral("def")), QString());
}

TEST_F(IniFileTest, WriteCreatesFileSectionAndKey) {
    const IniFile ini(path());
    ASSERT_TRUE(ini.write(u"IDConfig", u"Port", QStringLiteral("Com1")));
    EXPECT_EQ(readBytes(path()), QByteArray("[IDConfig]\nPort=Com1\n"));

    ASSERT_TRUE(ini.write(u"IDConfig", u"Speed", QStringLiteral("9600")));
    ASSERT_TRUE(ini.write(u"Terminal", u"XPos", QStringLiteral("-20")));
    // [Terminal] is last in the file by now, so Parity has to be inserted after Speed in its own
    // section; added at the end of the file it would belong to [Terminal].
    ASSERT_TRUE(ini.write(u"IDConfig", u"Parity", QStringLiteral("N")));
    EXPECT_EQ(readBytes(path()), QByteArray("[IDConfig]\nPort=Com1\nSpeed=9600\nParity=N\n"
                                            "[Terminal]\nXPos=-20\n"));
    EXPECT_EQ(ini.read(u"Terminal", u"XPos"), QStringLiteral("-20"));

    // Changing a value touches only that value.
    ASSERT_TRUE(ini.write(u"IDConfig", u"Speed", QStringLiteral("115200")));
    EXPECT_EQ(readBytes(path()), QByteArray("[IDConfig]\nPort=Com1\nSpeed=115200\nParity=N\n"
                                            "[Terminal]\nXPos=-20\n"));
}

TEST_F(IniFileTest, NamesIgnoreCaseAndKeepTheirSpellingInTheFile) {
    writeBytes(path(), "[idconfig]\nport=Com2\n");
    const IniFile ini(path());
    EXPECT_EQ(ini.read(u"IDConfig", u"Port"), QStringLiteral("Com2"));
    EXPECT_EQ(ini.read(u"IDCONFIG", u"PORT"), QStringLiteral("Com2"));

    // The changed line keeps its own spelling, port, whereas the new key is written as the caller
    // spells it. Both land under the existing [idconfig]; a case-sensitive search would have added
    // a second section.
    ASSERT_TRUE(ini.write(u"IDConfig", u"Port", QStringLiteral("Com3")));
    ASSERT_TRUE(ini.write(u"IDConfig", u"Speed", QStringLiteral("2400")));
    EXPECT_EQ(readBytes(path()), QByteArray("[idconfig]\nport=Com3\nSpeed=2400\n"));

    ASSERT_TRUE(ini.remove(u"IDCONFIG", u"SPEED"));
    EXPECT_EQ(readBytes(path()), QByteArray("[idconfig]\nport=Com3\n"));
}

TEST_F(IniFileTest, RemoveTakesOutOnlyTheKeyAndAMissingKeyIsFine) {
    const IniFile ini(path());
    EXPECT_TRUE(ini.remove(u"Terminal", u"XPos"));
    EXPECT_FALSE(QFile::exists(path())) << "removing from no file must not create one";

    const QByteArray before = "[Terminal]\r\nMaximize=No\r\nXPos=10\r\nYPos=20\r\n";
    writeBytes(path(), before);
    // Width is missing from a section that exists, and XPos is asked for in a section that does
    // not, though [Terminal] has one. Both count as success, since the key is absent either way.
    EXPECT_TRUE(ini.remove(u"Terminal", u"Width"));
    EXPECT_TRUE(ini.remove(u"Configuracion", u"XPos"));
    EXPECT_EQ(readBytes(path()), before);

    EXPECT_TRUE(ini.remove(u"Terminal", u"XPos"));
    EXPECT_EQ(readBytes(path()), QByteArray("[Terminal]\r\nMaximize=No\r\nYPos=20\r\n"));
    EXPECT_EQ(ini.read(u"Terminal", u"XPos", QStringLiteral("gone")), QStringLiteral("gone"));

    // The last line, without a line break after it.
    writeBytes(path(), "[Terminal]\nXPos=10\nYPos=20");
    EXPECT_TRUE(ini.remove(u"Terminal", u"YPos"));
    EXPECT_EQ(readBytes(path()), QByteArray("[Terminal]\nXPos=10\n"));
}

// A file edited by hand: its comments, blank lines, spacing, line breaks, lines
// the parser skips and a key given twice all stay as they were, byte for byte.
TEST_F(IniFileTest, KeepsEverythingElseByteForByte) {
    const QByteArray before =
        "; Lineko settings\r\n"
        "\r\n"
        "[Ports]\r\n"
        "Com1 = /dev/ttyUSB0   ; the USB modem\r\n"
        "this line means nothing\r\n"
        "\r\n"
        "[IDConfig]\r\n"
        "  Port   =   Com2  \r\n"
        "; speed below\r\n"
        "Speed=2400\r\n"
        "Parity\t=\tN\r\n"
        "\r\n"
        "[Terminal]\r\n"
        "Maximize=No\r\n"
        "XPos=10\r\n"
        "XPos=30\r\n"
        "# end of file";
    writeBytes(path(), before);
    const IniFile ini(path());
    // A semicolon opens a comment at the start of a line; here, further along, it belongs to the
    // value. Blanks and tabs around the equals sign and at the ends of the line are left out of
    // what is read.
    EXPECT_EQ(ini.read(u"Ports", u"Com1"), QStringLiteral("/dev/ttyUSB0   ; the USB modem"));
    EXPECT_EQ(ini.read(u"IDConfig", u"Port"), QStringLiteral("Com2"));
    EXPECT_EQ(ini.read(u"IDConfig", u"Parity"), QStringLiteral("N"));
    EXPECT_EQ(ini.read(u"Terminal", u"XPos"), QStringLiteral("30")) << "the last one counts";

    // Port and Parity get a new value within the old line: the spacing up to the value is kept,
    // but the blanks after Com2 go. BitData goes in behind Parity, the section's last key. Speed,
    // given nullopt, loses its line but not the comment above it.
    ASSERT_TRUE(ini.apply(u"IDConfig", {{QStringLiteral("Port"), QStringLiteral("Com4")},
                                        {QStringLiteral("Parity"), QStringLiteral("E")},
                                        {QStringLiteral("BitData"), QStringLiteral("7")},
                                        {QStringLiteral("Speed"), std::nullopt}}));
    // XPos stands there twice and the last one is what reads give, so that is the one to change.
    // Setting the first would leave 30 in force.
    ASSERT_TRUE(ini.write(u"Terminal", u"XPos", QStringLiteral("-5")));
    EXPECT_EQ(readBytes(path()), QByteArray("; Lineko settings\r\n"
                                            "\r\n"
                                            "[Ports]\r\n"
                                            "Com1 = /dev/ttyUSB0   ; the USB modem\r\n"
                                            "this line means nothing\r\n"
                                            "\r\n"
                                            "[IDConfig]\r\n"
                                            "  Port   =   Com4\r\n"
                                            "; speed below\r\n"
                                            "Parity\t=\tE\r\n"
                                            "BitData=7\r\n"
                                            "\r\n"
                                            "[Terminal]\r\n"
                                            "Maximize=No\r\n"
                                            "XPos=10\r\n"
                                            "XPos=-5\r\n"
                                            "# end of file"));

    // Removing a key given twice removes both, or the first would come back.
    ASSERT_TRUE(ini.remove(u"Terminal", u"XPos"));
    EXPECT_EQ(ini.read(u"Terminal", u"XPos", QStringLiteral("gone")), QStringLiteral("gone"));
    EXPECT_TRUE(readBytes(path()).endsWith("[Terminal]\r\nMaximize=No\r\n# end of file"));
}

// Many changes are made from one reading of the file; the result must be what
// making them one after the other gives.
TEST_F(IniFileTest, OneApplyMakesEveryChangeInOrder) {
    const auto set = [](const char* key, const char* value) {
        return IniChange{QString::fromLatin1(key), QString::fromLatin1(value)};
    };
    // Empty braces leave the value unset, which means removal. That differs from set(key, ""),
    // which keeps the key and writes nothing behind the equals sign.
    const auto drop = [](const char* key) { return IniChange{QString::fromLatin1(key), {}}; };
    // Where a new key goes depends on the changes before it. In the second case B is removed
    // first, so A is the section's last key and C lands right after it, above the note. In the
    // last case A loses its place on removal and comes back behind B. A change also finds keys
    // that an earlier one added, whatever their case: drop("b") removes the B just set.
    struct Case {
        const char* name;
        QByteArray before;
        QList<IniChange> changes;
        QByteArray after;
    } const cases[] = {
        {"new keys after a replaced empty value",
         "[S]\nNoComm=\n[T]\n",
         {set("NoComm", "9"), set("A", "1"), set("B", "2")},
         "[S]\nNoComm=9\nA=1\nB=2\n[T]\n"},
        {"new key where the removed last key was",
         "[S]\nA=1\n; note\nB=2\n[T]\nX=0\n",
         {drop("B"), set("C", "3")},
         "[S]\nA=1\nC=3\n; note\n[T]\nX=0\n"},
        {"every key removed, new one after the header",
         "[S] ; head\nA=1\nB=2\n",
         {drop("A"), drop("B"), set("C", "3")},
         "[S] ; head\nC=3\n"},
        {"a new section",
         "[T]\nX=0",
         {set("A", "1"), drop("Z"), set("B", "")},
         "[T]\nX=0\n[S]\nA=1\nB=\n"},
        {"a key changed twice", "[S]\nA=1\n", {set("A", "2"), set("a", "3")}, "[S]\nA=3\n"},
        {"set, then removed", "[S]\nA=1\n", {set("B", "2"), drop("b")}, "[S]\nA=1\n"},
        {"removed, then set", "[S]\nA=1\nB=2\n", {drop("A"), set("A", "5")}, "[S]\nB=2\nA=5\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeBytes(path(), c.before);
        EXPECT_TRUE(IniFile(path()).apply(u"S", c.changes));
        EXPECT_EQ(readBytes(path()), c.after);
    }
}

TEST_F(IniFileTest, ReadsManyKeysAtOnce) {
    // The answers come in the order of the request, one for each name. Sectors_1 is given twice
    // and yields the last value, c; the empty sectors_3 yields an empty text and not the default;
    // bad=key cannot be a key name and yields the default like a missing one.
    writeBytes(path(), "[B]\nSectors_1=a,b\nsectors_3=\nSectors_1=c\n");
    const QStringList values =
        IniFile(path()).readKeys(u"b",
                                 {QStringLiteral("Sectors_1"), QStringLiteral("Sectors_2"),
                                  QStringLiteral("Sectors_3"), QStringLiteral("bad=key")},
                                 QStringLiteral("?"));
    EXPECT_EQ(values, QStringList({"c", "?", "", "?"}));
    EXPECT_EQ(IniFile(path(QStringLiteral("none"))).readKeys(u"B", {"x", "y"}, QStringLiteral("d")),
              QStringList({"d", "d"}));
}

TEST_F(IniFileTest, ValuesComeBackVerbatim) {
    // Nothing in a value is escaped or interpreted: backslashes, quotes, an equals sign, a
    // semicolon or a leading <<< come back as written. The last entry is an empty value, told
    // apart from a missing key by the default "absent".
    const QString values[] = {
        QStringLiteral("1,5"),           QStringLiteral("C:\\Lineko\\new\\table"),
        QStringLiteral("a\\nb\\"),       QStringLiteral("\"quoted\""),
        QStringLiteral("a = b ; c # d"), QStringLiteral("<<<END"),
        QStringLiteral("Número ñ €"),    QString(),
    };
    const IniFile ini(path());
    for (const QString& value : values) {
        ASSERT_TRUE(ini.write(u"IDConfig", u"Value", value)) << qPrintable(value);
        EXPECT_EQ(ini.read(u"IDConfig", u"Value", QStringLiteral("absent")), value)
            << qPrintable(value);
    }
    // Blanks at the ends of a value belong to the line, not to the value.
    ASSERT_TRUE(ini.write(u"IDConfig", u"Speed", QStringLiteral("  9600  ")));
    EXPECT_EQ(ini.read(u"IDConfig", u"Speed"), QStringLiteral("9600"));
}

TEST_F(IniFileTest, RewritingAValueWithTrailingBlanksDoesNotGrowTheLine) {
    // Replacing has to cover the blanks at the end of the old value, although read() drops them.
    // If it replaced just the 9600, two blanks would be left over each time and three writes would
    // end with six.
    const IniFile ini(path());
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(ini.write(u"IDConfig", u"Speed", QStringLiteral("9600  ")));
    EXPECT_EQ(readBytes(path()), QByteArray("[IDConfig]\nSpeed=9600  \n"));
}

TEST_F(IniFileTest, ValuesThatAreNotUtf8ReadAsLatin1) {
    // The choice is made value by value: F1 E9 is not valid UTF-8 and is read byte by byte as ñé,
    // while C3 B1 in the same file is valid and gives a single ñ.
    writeBytes(path(), "[IDConfig]\nNoComm=\xf1\xe9\nPort=\xc3\xb1\n");
    const IniFile ini(path());
    EXPECT_EQ(ini.read(u"IDConfig", u"NoComm"), QStringLiteral("ñé"));
    EXPECT_EQ(ini.read(u"IDConfig", u"Port"), QStringLiteral("ñ"));
}

TEST_F(IniFileTest, KeepsAByteOrderMark) {
    writeBytes(path(), "\xEF\xBB\xBF[IDConfig]\nPort=Com1\n");
    const IniFile ini(path());
    EXPECT_EQ(ini.read(u"IDConfig", u"Port"), QStringLiteral("Com1"));
    // The section's only key goes, but its header stays, so the new key finds the section and no
    // second one is made.
    ASSERT_TRUE(ini.remove(u"IDConfig", u"Port"));
    ASSERT_TRUE(ini.write(u"IDConfig", u"Speed", QStringLiteral("300")));
    EXPECT_EQ(readBytes(path()), QByteArray("\xEF\xBB\xBF[IDConfig]\nSpeed=300\n"));
}

TEST_F(IniFileTest, RefusesWhatTheFormatCannotHold) {
    const QByteArray before = "[IDConfig]\nPort=Com1\n";
    writeBytes(path(), before);
    const IniFile ini(path());
    // Written as it is, this value would end the Port line and start a Speed line of its own.
    EXPECT_FALSE(ini.write(u"IDConfig", u"Port", QStringLiteral("Com1\nSpeed=9600")));
    EXPECT_FALSE(ini.write(u"IDConfig", u"Port", QStringLiteral("Com1\rX")));
    // A name with an equals sign would be split there when read back, and one that starts with a
    // semicolon would turn the line into a comment.
    EXPECT_FALSE(ini.write(u"IDConfig", u"Po=rt", QStringLiteral("x")));
    EXPECT_FALSE(ini.write(u"IDConfig", u";Port", QStringLiteral("x")));
    EXPECT_FALSE(ini.write(u"IDConfig", u"", QStringLiteral("x")));
    EXPECT_FALSE(ini.write(u"ID]Config", u"Port", QStringLiteral("x")));
    EXPECT_FALSE(ini.write(u"", u"Port", QStringLiteral("x")));
    EXPECT_EQ(readBytes(path()), before);

    // The other changes of the same call are still made.
    EXPECT_FALSE(ini.apply(u"IDConfig", {{QStringLiteral("Speed"), QStringLiteral("1\n2")},
                                         {QStringLiteral("Parity"), QStringLiteral("N")}}));
    // False from apply() thus does not mean that the file is unchanged: Speed was refused, Parity
    // was written.
    EXPECT_EQ(readBytes(path()), QByteArray("[IDConfig]\nPort=Com1\nParity=N\n"));
}

// The parser stops at a NUL byte: what lies behind it does not read, but is kept.
TEST_F(IniFileTest, KeepsWhatLiesBehindANulByte) {
    // The length is passed because a plain C string would end at the NUL. It counts 21 bytes
    // before the NUL, the NUL itself and 22 bytes behind it, 44 in all.
    const QByteArray before("[IDConfig]\nPort=Com3\n\0[IDConfig]\nSpeed=9600\n", 44);
    writeBytes(path(), before);
    const IniFile ini(path());
    EXPECT_EQ(ini.read(u"IDConfig", u"Port"), QStringLiteral("Com3"));
    EXPECT_EQ(ini.read(u"IDConfig", u"Speed"), QString());

    // Both the new key and the new section have to go in before the NUL; added at the end of the
    // file they would be written but not read.
    ASSERT_TRUE(ini.write(u"IDConfig", u"Speed", QStringLiteral("1200")));
    ASSERT_TRUE(ini.write(u"Terminal", u"XPos", QStringLiteral("7")));
    EXPECT_EQ(ini.read(u"IDConfig", u"Speed"), QStringLiteral("1200"));
    EXPECT_EQ(ini.read(u"Terminal", u"XPos"), QStringLiteral("7"));
    const QByteArray after = readBytes(path());
    EXPECT_TRUE(after.endsWith(before.mid(21))) << after.toHex().constData();
}

TEST_F(IniFileTest, DamagedFilesReadAsWhateverCanBeMadeOfThemAndStayWritable) {
    for (const char* name : {"garbled.ini", "binary.ini"}) {
        SCOPED_TRACE(name);
        const QByteArray before = fixture(name);
        ASSERT_FALSE(before.isEmpty());
        writeBytes(path(), before);
        const IniFile ini(path());
        EXPECT_EQ(ini.read(u"IDConfig", u"Port", QStringLiteral("absent")),
                  QStringLiteral("absent"));
        ASSERT_TRUE(ini.write(u"IDConfig", u"Port", QStringLiteral("Com5")));
        EXPECT_EQ(ini.read(u"IDConfig", u"Port"), QStringLiteral("Com5"));
        EXPECT_TRUE(isOneInsertion(before, readBytes(path())))
            << "the damaged bytes must all still be there";
    }
}

TEST_F(IniFileTest, HugeLinesAreHarmless) {
    // A line of 4 MiB, a header that is never closed and 1 MiB of opening brackets: together about
    // 5 MiB, still small enough for the file to be parsed and written.
    QByteArray before = "[IDConfig]\nPort=Com1\n";
    before += QByteArray(4 * 1024 * 1024, 'x');
    before += "=y\n[Terminal\n";
    before += QByteArray(1024 * 1024, '[');
    writeBytes(path(), before);
    const IniFile ini(path());
    EXPECT_EQ(ini.read(u"IDConfig", u"Port"), QStringLiteral("Com1"));
    ASSERT_TRUE(ini.write(u"IDConfig", u"Speed", QStringLiteral("9600")));
    ASSERT_TRUE(ini.write(u"Terminal", u"XPos", QStringLiteral("1")));
    EXPECT_EQ(ini.read(u"IDConfig", u"Speed"), QStringLiteral("9600"));
    EXPECT_EQ(ini.read(u"Terminal", u"XPos"), QStringLiteral("1"));
}

// Larger than any settings file: not parsed and never written over.
TEST_F(IniFileTest, AnOversizedFileIsLeftAlone) {
    // Port stands right at the top, yet it reads as absent: a file of this size is refused as a
    // whole and not read up to a limit. Writing fails too, since a rewrite from contents that were
    // not read would lose them.
    const QByteArray before = "[IDConfig]\nPort=Com1\n" + QByteArray(17 * 1024 * 1024, ';');
    writeBytes(path(), before);
    const IniFile ini(path());
    EXPECT_EQ(ini.read(u"IDConfig", u"Port", QStringLiteral("absent")), QStringLiteral("absent"));
    EXPECT_FALSE(ini.write(u"IDConfig", u"Port", QStringLiteral("Com2")));
    EXPECT_EQ(readBytes(path()), before);
}

TEST_F(IniFileTest, AFileThatIsAFolderReadsAsMissingAndIsNotWritten) {
    ASSERT_TRUE(QDir(dir_.path()).mkdir(QStringLiteral("Lineko.INI")));
    const IniFile ini(path());
    EXPECT_EQ(ini.read(u"IDConfig", u"Port", QStringLiteral("def")), QStringLiteral("def"));
    EXPECT_FALSE(ini.write(u"IDConfig", u"Port", QStringLiteral("Com1")));
    // Removing fails here, whereas removing from a file that does not exist succeeds: the path is
    // taken by something that cannot be read as a file.
    EXPECT_FALSE(ini.remove(u"IDConfig", u"Port"));
    EXPECT_TRUE(QFileInfo(path()).isDir());
}

// Fails for every user, root included.
TEST_F(IniFileTest, AWriteUnderARegularFileFails) {
    writeBytes(path(QStringLiteral("plain")), "not a folder");
    // One part of the path is a regular file, so the system cannot open or create anything below
    // it, whatever the user's rights.
    const IniFile ini(path(QStringLiteral("plain/Lineko.INI")));
    EXPECT_FALSE(ini.write(u"IDConfig", u"Port", QStringLiteral("Com1")));
    EXPECT_EQ(ini.read(u"IDConfig", u"Port", QStringLiteral("def")), QStringLiteral("def"));
    EXPECT_EQ(readBytes(path(QStringLiteral("plain"))), QByteArray("not a folder"));
}

TEST_F(IniFileTest, AWriteIntoAReadOnlyFolderFailsAndKeepsTheOldFile) {
    const QByteArray before = "; mine\n[IDConfig]\nPort=Com1\n";
    writeBytes(path(), before);
    const IniFile ini(path());
    const ReadOnlyFolder guard(dir_.path());
    if (!guard.protects())
        GTEST_SKIP() << "cannot make a folder read-only for this user here (root without "
                        "the immutable flag?)";
    EXPECT_FALSE(ini.write(u"IDConfig", u"Port", QStringLiteral("Com2")));
    EXPECT_FALSE(ini.apply(u"Terminal", {{QStringLiteral("XPos"), QStringLiteral("1")}}));
    EXPECT_EQ(readBytes(path()), before);
    EXPECT_EQ(ini.read(u"IDConfig", u"Port"), QStringLiteral("Com1"));
    // Hidden files are listed as well, since a temporary file with a leading dot would otherwise
    // go unseen.
    EXPECT_EQ(QDir(dir_.path()).entryList(QDir::Files | QDir::Hidden),
              QStringList{QStringLiteral("Lineko.INI")})
        << "no temporary file may be left behind";
}

}  // namespace
