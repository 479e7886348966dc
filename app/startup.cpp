/*
 * Small start-up helpers: lookups that open the settings file afresh on each call, a Qt version
 * test, and two guards that undo in their destructors what their constructors did.
 */
#include "app/startup.h"

#include <QByteArray>
#include <QList>

#include "settings/inifile.h"
#include "settings/linesettings.h"

namespace lineko {

std::function<QString(const QString& key)> settingsFilePortsEntry() {
    return [](const QString& key) { return portDevice(IniFile(settingsFilePath()), key); };
}

QString settingsFileModemInit() { return modemInitCommand(IniFile(settingsFilePath())); }

bool runtimeVersionSupported(const char* version) {
    if (version == nullptr) return false;
    const QList<QByteArray> parts = QByteArray(version).split('.');
    bool ok = false;
    const int major = parts.value(0).toInt(&ok);
    // "6.5.2" gives 6 and passes, "5.15.2" gives 5 and fails; text that is no number leaves ok
    // false.
    return ok && major >= 6;
}

IniManagerRun::IniManagerRun(IniManager& ini) : ini_(ini) {
    ini_.setup(QString::fromLatin1(kSettingsFileName));
}

IniManagerRun::~IniManagerRun() { ini_.shutdown(); }

DragOffForTheRun::DragOffForTheRun(DragSetting& drag) : drag_(drag) {
    // Any value but 1 leaves switchedOff_ false, so the destructor doesn't turn on a setting that
    // was off.
    if (drag_.read() != 1) return;
    drag_.set(false);
    switchedOff_ = true;
}

DragOffForTheRun::~DragOffForTheRun() {
    if (switchedOff_) drag_.set(true);
}

}  // namespace lineko
