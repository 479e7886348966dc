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
    return ok && major >= 6;
}

int runProgram(ProgramParts& parts) {
    parts.ini.setup(QString::fromLatin1(kSettingsFileName));
    if (parts.setApplicationIcon) parts.setApplicationIcon();

    // Only a setting that reads exactly 1 counts as on, and only then is it
    // switched off for the run and back on at its end.
    const qint32 dragAtStart = parts.drag.read();
    if (dragAtStart == 1) parts.drag.set(false);

    if (parts.terminal) parts.terminal();

    if (dragAtStart == 1) parts.drag.set(true);
    parts.ini.shutdown();
    return 0;
}

}  // namespace lineko
