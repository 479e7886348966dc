#pragma once

// What the program's calls beyond this desk need from "Lineko.INI" at start, and
// the one command that stores the MQTT password.

#include <QByteArray>
#include <QString>
#include <cstdio>

namespace lineko {

// The text of "Lineko.INI" in the current folder; empty when there is none.
QByteArray settingsFileText();
// The "[Ports]" entry of the port the line settings choose ("Com2=ncid://...");
// empty when there is none.
QString chosenPortEntry(const QByteArray& iniText, const QString& iniPath);

// `lineko --mqtt-password`: one line from `in` (without echo when it is a
// terminal, the question then asked on `err`) becomes the password of the
// "[MQTT]" login that "Lineko.INI" in `folder` names, kept where
// MqttPasswordStore keeps it; an empty line removes it. Only where it went is
// said on `out`, never the password. Needs a QCoreApplication. The exit status:
// 0 stored, 1 not stored, 2 no "[MQTT] Host" to store it for.
int runMqttPasswordCommand(const QString& folder, std::FILE* in, std::FILE* out, std::FILE* err);

}  // namespace lineko
