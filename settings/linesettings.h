#pragma once

#include <QString>

#include "settings/glo.h"
#include "settings/inifile.h"

namespace lineko {

inline constexpr char kSettingsFileName[] = "Lineko.INI";

// "Lineko.INI" in the current directory, formed anew at every call.
QString settingsFilePath();

// The section of the seven line settings.
inline constexpr char16_t kLineSettingsSection[] = u"IDConfig";

// The seven keys of "IDConfig" in the order they are read, and the record
// their values give in that order.
const QStringList& lineSettingsKeys();
GlobalSettings lineSettingsFromValues(const QStringList& values);

// The seven line settings as the settings text holds them, and the changes that
// store them: the two halves of the operations below, on bytes.
GlobalSettings lineSettingsFromIni(const QByteArray& text);
GlobalSettings lineSettingsFromIni(const IniText& text);
QList<IniChange> lineSettingsChanges(const GlobalSettings& glo);

// Reads the seven keys of "IDConfig" into the record; a missing file, section or
// key gives empty texts and zeros. No value is checked against the lists of choices.
void LeerConfiguracion(const IniFile& file, GlobalSettings& glo);
// Writes the seven keys of "IDConfig" from the record, in one atomic replacement
// of the file. False when they could not be stored (a folder that refuses the
// file, a full disk, a file that is no settings file); the file is then as it was.
bool GrabarConfiguracion(const IniFile& file, const GlobalSettings& glo);

// The user's own modem set-up command: key "Init" of section "Modem"; empty
// when there is none.
QString modemInitCommand(const IniFile& file);
// The device a port name ("Com1".."Com9") stands for: key of that name in
// section "Ports"; empty when there is none.
QString portDevice(const IniFile& file, const QString& portName);
// Stores the device for a port name, in one atomic replacement of the file.
bool setPortDevice(const IniFile& file, const QString& portName, const QString& device);

// The program's own calls: GLO and the file in the current directory.
void LeerConfiguracion();
bool GrabarConfiguracion();

}  // namespace lineko
