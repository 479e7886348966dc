/*
 * Translates between the text of the screening section and ScreeningSettings. Reading fetches the
 * five keys together and gives a default for a pause, mode or switch it cannot use. Writing builds
 * one list of changes, which writeScreeningSettings applies to a text and other callers can apply
 * themselves.
 */
#include "screening/screeningsettings.h"

#include <QStringList>

namespace lineko::screening {

namespace {

const QString kRegion = QStringLiteral("Region");
const QString kPause = QStringLiteral("Pause");
const QString kMode = QStringLiteral("Mode");
const QString kBlockPrivate = QStringLiteral("BlockPrivate");
const QString kBlockUnavailable = QStringLiteral("BlockUnavailable");

bool isOn(QStringView value) {
    const QStringView v = value.trimmed();
    return v.compare(u"Yes", Qt::CaseInsensitive) == 0 || v == u"1" ||
           v.compare(u"true", Qt::CaseInsensitive) == 0;
}

int pauseFrom(QStringView value) {
    // Blanks around the number are allowed: " 5 " gives 5.
    const QStringView v = value.trimmed();
    // Digits only: toInt would take "+2" and " 2".
    for (QChar c : v) {
        if (c < u'0' || c > u'9') return ScreeningSettings::kDefaultPauseSeconds;
    }
    bool ok = false;
    const int seconds = v.toInt(&ok);
    // ok is false for empty text, which passes the digit check, and for a number too big for an
    // int. "0" and "31" convert but lie outside the range, so they give the default 2.
    if (!ok || seconds < ScreeningSettings::kMinPauseSeconds ||
        seconds > ScreeningSettings::kMaxPauseSeconds)
        return ScreeningSettings::kDefaultPauseSeconds;
    return seconds;
}

QString yesNo(bool on) { return on ? QStringLiteral("Yes") : QStringLiteral("No"); }

}  // namespace

ScreeningSettings readScreeningSettings(const QByteArray& iniText) {
    const QStringList values = readIniKeys(
        iniText, kScreeningSection, {kRegion, kPause, kMode, kBlockPrivate, kBlockUnavailable});
    // The indexes below follow the order of the keys in the call above; change both together.
    ScreeningSettings settings;
    settings.region = values[0].trimmed();
    settings.pauseSeconds = pauseFrom(values[1]);
    settings.mode = values[2].trimmed().compare(u"ATA", Qt::CaseInsensitive) == 0
                        ? OffHookMode::Ata
                        : OffHookMode::Ath1;
    settings.switches.blockPrivate = isOn(values[3]);
    settings.switches.blockUnavailable = isOn(values[4]);
    return settings;
}

QList<IniChange> screeningSettingsChanges(const ScreeningSettings& settings) {
    // Trimmed first, so a region of nothing but blanks counts as empty and its key is removed.
    const QString region = settings.region.trimmed();
    const int pause = settings.pauseSeconds >= ScreeningSettings::kMinPauseSeconds &&
                              settings.pauseSeconds <= ScreeningSettings::kMaxPauseSeconds
                          ? settings.pauseSeconds
                          : ScreeningSettings::kDefaultPauseSeconds;
    return {
        {kRegion, region.isEmpty() ? std::nullopt : std::optional<QString>(region)},
        {kPause, QString::number(pause)},
        {kMode, settings.mode == OffHookMode::Ata ? QStringLiteral("ATA") : QStringLiteral("ATH1")},
        {kBlockPrivate, yesNo(settings.switches.blockPrivate)},
        {kBlockUnavailable, yesNo(settings.switches.blockUnavailable)},
    };
}

IniEdit writeScreeningSettings(const QByteArray& iniText, const ScreeningSettings& settings) {
    return applyIniChanges(iniText, kScreeningSection, screeningSettingsChanges(settings));
}

}  // namespace lineko::screening
