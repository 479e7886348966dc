#pragma once

#include <QByteArray>
#include <QString>

#include "screening/decision.h"
#include "settings/inifile.h"

namespace lineko::screening {

// How the modem takes the line off hook to cut a caller off.
enum class OffHookMode {
    Ath1,  // "ATH1"; a modem that answers ERROR gets "ATA" instead
    Ata,   // "ATA" straight away, for modems that do not know ATH1
};

// The "[Screening]" section of "Lineko.INI".
//
//   Region=ES            ISO 3166 code numbers are read in; absent, empty or
//                        unknown: the system's (NumberRules, effectiveRegion)
//   Pause=2              whole seconds off hook, 1 to 30; anything else reads as 2
//   Mode=ATH1            ATH1 or ATA (either case); anything else reads as ATH1
//   BlockPrivate=No      Yes or No ("1"/"0", "true"/"false" read too); anything
//   BlockUnavailable=No  else reads as No
struct ScreeningSettings {
    static constexpr int kDefaultPauseSeconds = 2;
    static constexpr int kMinPauseSeconds = 1;
    static constexpr int kMaxPauseSeconds = 30;

    QString region;  // as written: empty follows the system's region
    int pauseSeconds = kDefaultPauseSeconds;
    OffHookMode mode = OffHookMode::Ath1;
    BlockSwitches switches;

    friend bool operator==(const ScreeningSettings& a, const ScreeningSettings& b) {
        return a.region == b.region && a.pauseSeconds == b.pauseSeconds && a.mode == b.mode &&
               a.switches.blockPrivate == b.switches.blockPrivate &&
               a.switches.blockUnavailable == b.switches.blockUnavailable;
    }
};

inline const QString kScreeningSection = QStringLiteral("Screening");

// The settings a settings text holds; the defaults where the section or a key is
// missing or holds something else.
ScreeningSettings readScreeningSettings(const QByteArray& iniText);

// The changes that set the section to the settings: the five keys, Region
// removed when empty, a pause outside its range written as the default it would
// read as. For IniFile::apply, which writes them to the file in one atomic step.
QList<IniChange> screeningSettingsChanges(const ScreeningSettings& settings);

// The text with the section set to the settings, every other line as it was.
IniEdit writeScreeningSettings(const QByteArray& iniText, const ScreeningSettings& settings);

}  // namespace lineko::screening
