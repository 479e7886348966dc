// The "[Screening]" section: what each key reads as, and a write that keeps the
// rest of the file.

#include <gtest/gtest.h>

#include <QFile>

#include "screening/screeningsettings.h"
#include "tests/support/qtprinters.h"
#include "tests/support/tempfolder.h"

using namespace lineko::screening;

namespace {

// Takes the section's text through reading, writing and reading again, with ScreeningSettings as
// the value compared at each end. readScreeningSettings turns bytes into settings and falls back
// key by key, so one bad value does not spoil the others. writeScreeningSettings returns the new
// text together with allMade, which tells whether each change could be written. The file test
// sends the same changes through IniFile::apply instead, then reads the bytes back from disk.
TEST(ScreeningSettings, DefaultsWithoutTheSection) {
    for (const QByteArray& text :
         {QByteArray(), QByteArray("[IDConfig]\nPort=Com1\n"), QByteArray("[Screening]\n"),
          QByteArray("\xff\xfe\x00garbage")}) {
        SCOPED_TRACE(text.toStdString());
        const ScreeningSettings s = readScreeningSettings(text);
        EXPECT_EQ(s, ScreeningSettings());
        // The comparison above would follow a changed default without complaint; these lines pin
        // the values themselves.
        EXPECT_EQ(s.region, QString());
        EXPECT_EQ(s.pauseSeconds, 2);
        EXPECT_EQ(s.mode, OffHookMode::Ath1);
        EXPECT_FALSE(s.switches.blockPrivate);
        EXPECT_FALSE(s.switches.blockUnavailable);
    }
}

TEST(ScreeningSettings, EachKeyReadsAsItsValueOrItsDefault) {
    struct Case {
        const char* key;
        const char* value;
        ScreeningSettings expected;
    };
    // Starts from the defaults and changes one field, so a key that also disturbed another field
    // would fail its case.
    auto with = [](auto change) {
        ScreeningSettings s;
        change(s);
        return s;
    };
    const ScreeningSettings defaults;
    // Keys match in any letter case, and values lose the blanks around them but keep their own
    // case: " gb " reads as "gb". Pause takes plain digits from 1 to 30, and anything else gives
    // the default rather than the nearest limit: 31 reads as 2, not 30. Mode knows ATH1 and ATA
    // alone, so a dialling command in the file is not taken as the way to answer. A switch is on
    // for yes, 1 or true; "2" is not.
    const Case cases[] = {
        {"Region", "GB", with([](auto& s) { s.region = QStringLiteral("GB"); })},
        {"region", " gb ", with([](auto& s) { s.region = QStringLiteral("gb"); })},
        {"Pause", "5", with([](auto& s) { s.pauseSeconds = 5; })},
        {"Pause", "1", with([](auto& s) { s.pauseSeconds = 1; })},
        {"Pause", "30", with([](auto& s) { s.pauseSeconds = 30; })},
        {"Pause", "0", defaults},
        {"Pause", "31", defaults},
        {"Pause", "-3", defaults},
        {"Pause", "+3", defaults},
        {"Pause", "2.5", defaults},
        {"Pause", "99999999999999999999", defaults},
        {"Pause", "dos", defaults},
        {"Mode", "ATA", with([](auto& s) { s.mode = OffHookMode::Ata; })},
        {"MODE", "ata", with([](auto& s) { s.mode = OffHookMode::Ata; })},
        {"Mode", "ATH1", defaults},
        {"Mode", "ATH", defaults},
        {"Mode", "ATDT5550123", defaults},
        {"BlockPrivate", "Yes", with([](auto& s) { s.switches.blockPrivate = true; })},
        {"BlockPrivate", "1", with([](auto& s) { s.switches.blockPrivate = true; })},
        {"BlockPrivate", "TRUE", with([](auto& s) { s.switches.blockPrivate = true; })},
        {"BlockPrivate", "No", defaults},
        {"BlockPrivate", "Sí", defaults},
        {"BlockUnavailable", "yes", with([](auto& s) { s.switches.blockUnavailable = true; })},
        {"BlockUnavailable", "2", defaults},
    };
    for (const Case& c : cases) {
        const QByteArray text = QByteArray("[Screening]\n") + c.key + '=' + c.value + '\n';
        SCOPED_TRACE(text.toStdString());
        EXPECT_EQ(readScreeningSettings(text), c.expected);
    }
}

TEST(ScreeningSettings, AWriteSetsTheFiveKeysAndKeepsEveryOtherLine) {
    // Region and Pause are there to be replaced. Mine is a key the settings do not know inside
    // their own section, and it must survive with its trailing comment.
    const QByteArray before =
        "; hand-written\n"
        "[IDConfig]\nPort=Com2\n"
        "[Screening]\nRegion=FR\nPause=9\nMine=kept ; comment\n"
        "[Terminal]\nXPos=10\n";
    ScreeningSettings settings;
    settings.region = QStringLiteral("GB");
    settings.pauseSeconds = 4;
    settings.mode = OffHookMode::Ata;
    settings.switches.blockUnavailable = true;
    const lineko::IniEdit edit = writeScreeningSettings(before, settings);
    EXPECT_TRUE(edit.allMade);
    EXPECT_EQ(readScreeningSettings(edit.text), settings);
    for (const char* kept : {"; hand-written\n", "[IDConfig]\nPort=Com2\n", "Mine=kept ; comment\n",
                             "[Terminal]\nXPos=10\n"}) {
        EXPECT_TRUE(edit.text.contains(kept)) << kept << " in\n" << edit.text.toStdString();
    }
    // Written although it equals the default and the key was not there before: the switches are
    // spelled out either way.
    EXPECT_TRUE(edit.text.contains("BlockPrivate=No"));
    EXPECT_TRUE(edit.text.contains("BlockUnavailable=Yes"));
    EXPECT_TRUE(edit.text.contains("Mode=ATA"));

    // An empty region takes the key away, so the system's region is followed again.
    settings.region.clear();
    const lineko::IniEdit cleared = writeScreeningSettings(edit.text, settings);
    // The key goes altogether rather than staying as "Region=", and a missing key reads back as
    // the empty region.
    EXPECT_FALSE(cleared.text.contains("Region"));
    EXPECT_EQ(readScreeningSettings(cleared.text), settings);

    // A pause outside its range is written as the default it would read as.
    settings.pauseSeconds = 0;
    // Starting from an empty text also shows that the write creates the section when there is
    // none.
    EXPECT_EQ(readScreeningSettings(writeScreeningSettings({}, settings).text).pauseSeconds, 2);
}

class ScreeningSettingsFile : public lineko::testing::InTempFolder {};

TEST_F(ScreeningSettingsFile, TheChangesGoToTheFileInOneStepAndReadBack) {
    {
        // The inner scope closes the file, and so flushes it, before IniFile opens the same path.
        QFile file(path());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("[IDConfig]\r\nPort=Com3\r\n[Screening]\r\nRegion=FR\r\n");
    }
    // The region stays empty, so applying these settings has to remove the file's Region=FR.
    ScreeningSettings settings;
    settings.pauseSeconds = 7;
    settings.switches.blockPrivate = true;
    const lineko::IniFile ini(path());
    ASSERT_TRUE(ini.apply(kScreeningSection, screeningSettingsChanges(settings)));
    // Read as raw bytes, so that the check of the settings does not lean on IniFile's own reading.
    QFile file(path());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    EXPECT_EQ(readScreeningSettings(text), settings);
    EXPECT_EQ(ini.read(u"IDConfig", u"Port"), QStringLiteral("Com3"));
    // The fallback comes back just when the key is missing, which tells a removed Region from one
    // left empty.
    EXPECT_EQ(ini.read(kScreeningSection, u"Region", QStringLiteral("absent")),
              QStringLiteral("absent"));
}

TEST(ScreeningSettings, ARegionWithALineBreakIsLeftOutAndTheRestWritten) {
    ScreeningSettings settings;
    // Written as it stands, this value would end its line, open a second [IDConfig] and set Port
    // there.
    settings.region = QStringLiteral("ES\n[IDConfig]\nPort=Com9");
    settings.switches.blockPrivate = true;
    const lineko::IniEdit edit = writeScreeningSettings("[IDConfig]\nPort=Com1\n", settings);
    // The refused region is reported through allMade, while the other changes are still made:
    // BlockPrivate reads back as true.
    EXPECT_FALSE(edit.allMade);
    EXPECT_FALSE(edit.text.contains("Com9"));
    EXPECT_TRUE(readScreeningSettings(edit.text).switches.blockPrivate);
}

}  // namespace
