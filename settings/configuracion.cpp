#include "settings/configuracion.h"

#include <QDir>

#include "app/runtime/numbers.h"

namespace lineko {

namespace {

quint8 lowByte(qint64 value) { return quint8(value & 0xFF); }

// In the order they are read.
const QStringList kLineSettingsKeys = {
    QStringLiteral("Port"),    QStringLiteral("Speed"),   QStringLiteral("Parity"),
    QStringLiteral("BitData"), QStringLiteral("BitStop"), QStringLiteral("TypeLine"),
    QStringLiteral("NoComm"),
};

// A missing key reads as empty text: blanks, or 0 for the numbers.
GlobalSettings lineSettingsFromValues(const QStringList& v) {
    GlobalSettings glo;
    glo.PUERTOMODEM = v[0];
    glo.VELOCIDADMODEM = v[1];
    glo.PARIDADMODEM = v[2];
    glo.BITDATOSMODEM = lowByte(textToNumber(v[3]));
    glo.BITPARADAMODEM = v[4];
    glo.TIPOMARCADO = lowByte(textToNumber(v[5]));
    glo.NOCOMMUTADOR = v[6];
    return glo;
}

}  // namespace

QString settingsFilePath() { return QDir::current().absoluteFilePath(kSettingsFileName); }

GlobalSettings lineSettingsFromIni(const QByteArray& text) {
    return lineSettingsFromIni(IniText(text));
}

GlobalSettings lineSettingsFromIni(const IniText& text) {
    return lineSettingsFromValues(text.readKeys(kLineSettingsSection, kLineSettingsKeys));
}

// In the order they have always been written.
QList<IniChange> lineSettingsChanges(const GlobalSettings& glo) {
    return {
        {QStringLiteral("Port"), glo.PUERTOMODEM.text()},
        {QStringLiteral("Speed"), glo.VELOCIDADMODEM.text()},
        {QStringLiteral("Parity"), glo.PARIDADMODEM.text()},
        {QStringLiteral("BitData"), QString::number(glo.BITDATOSMODEM)},
        {QStringLiteral("BitStop"), glo.BITPARADAMODEM.text()},
        // Written even when empty: a blank prefix is a value, not a missing key.
        {QStringLiteral("NoComm"), glo.NOCOMMUTADOR.trimmed()},
        {QStringLiteral("TypeLine"), QString::number(glo.TIPOMARCADO)},
    };
}

// One reading of the file for the seven keys.
void LeerConfiguracion(const IniFile& file, GlobalSettings& glo) {
    glo = lineSettingsFromValues(file.readKeys(kLineSettingsSection, kLineSettingsKeys));
}

// One replacement of the file for the seven keys. Whatever it gives, the running
// settings stay as edited.
bool GrabarConfiguracion(const IniFile& file, const GlobalSettings& glo) {
    return file.apply(kLineSettingsSection, lineSettingsChanges(glo));
}

QString modemInitCommand(const IniFile& file) { return file.read(u"Modem", u"Init"); }

QString portDevice(const IniFile& file, const QString& portName) {
    return file.read(u"Ports", portName.trimmed());
}

bool setPortDevice(const IniFile& file, const QString& portName, const QString& device) {
    return file.write(u"Ports", portName.trimmed(), device);
}

void LeerConfiguracion() { LeerConfiguracion(IniFile(settingsFilePath()), GLO); }

bool GrabarConfiguracion() { return GrabarConfiguracion(IniFile(settingsFilePath()), GLO); }

}  // namespace lineko
