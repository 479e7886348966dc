#include "settings/configuracion.h"

#include <QDir>

#include "app/runtime/numbers.h"

namespace lineko {

namespace {

constexpr char16_t kSection[] = u"IDConfig";

quint8 lowByte(qint64 value) { return quint8(value & 0xFF); }

}  // namespace

QString settingsFilePath() { return QDir::current().absoluteFilePath(kSettingsFileName); }

void LeerConfiguracion(const IniFile& file, GlobalSettings& glo) {
    const QStringView section = kSection;
    glo.PUERTOMODEM = file.read(section, u"Port");
    glo.VELOCIDADMODEM = file.read(section, u"Speed");
    glo.PARIDADMODEM = file.read(section, u"Parity");
    glo.BITDATOSMODEM = lowByte(textToNumber(file.read(section, u"BitData")));
    glo.BITPARADAMODEM = file.read(section, u"BitStop");
    glo.TIPOMARCADO = lowByte(textToNumber(file.read(section, u"TypeLine")));
    glo.NOCOMMUTADOR = file.read(section, u"NoComm");
}

// One replacement of the file for the seven keys, in the order they have always
// been written. A failed write is not reported: the running settings stay as edited.
void GrabarConfiguracion(const IniFile& file, const GlobalSettings& glo) {
    file.apply(kSection,
               {
                   {QStringLiteral("Port"), glo.PUERTOMODEM.text()},
                   {QStringLiteral("Speed"), glo.VELOCIDADMODEM.text()},
                   {QStringLiteral("Parity"), glo.PARIDADMODEM.text()},
                   {QStringLiteral("BitData"), QString::number(glo.BITDATOSMODEM)},
                   {QStringLiteral("BitStop"), glo.BITPARADAMODEM.text()},
                   // Written even when empty: a blank prefix is a value, not a missing key.
                   {QStringLiteral("NoComm"), glo.NOCOMMUTADOR.trimmed()},
                   {QStringLiteral("TypeLine"), QString::number(glo.TIPOMARCADO)},
               });
}

void LeerConfiguracion() { LeerConfiguracion(IniFile(settingsFilePath()), GLO); }

void GrabarConfiguracion() { GrabarConfiguracion(IniFile(settingsFilePath()), GLO); }

}  // namespace lineko
