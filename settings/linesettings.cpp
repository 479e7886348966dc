#include "settings/linesettings.h"

#include <QDir>

#include "core/fixedtext.h"
#include "core/numbers.h"
#include "core/text.h"

namespace lineko {

namespace {

quint8 lowByte(qint64 value) { return quint8(value & 0xFF); }

// A text as the record holds it: at most its width, without trailing blanks.
template <int Width>
QString fromFile(const QString& value) {
    return clipBlanks(QStringView(value).left(Width));
}

// A text as the file holds it: blank-padded to its width.
template <int Width>
QString toFile(const QString& value) {
    return FixedText<Width>(value).text();
}

}  // namespace

const QStringList& lineSettingsKeys() {
    static const QStringList keys = {
        QStringLiteral("Port"),    QStringLiteral("Speed"),   QStringLiteral("Parity"),
        QStringLiteral("BitData"), QStringLiteral("BitStop"), QStringLiteral("TypeLine"),
        QStringLiteral("NoComm"),
    };
    return keys;
}

// A missing key reads as empty text: an empty text, or 0 for the numbers.
GlobalSettings lineSettingsFromValues(const QStringList& v) {
    using G = GlobalSettings;
    GlobalSettings glo;
    glo.PUERTOMODEM = fromFile<G::kPortWidth>(v[0]);
    glo.VELOCIDADMODEM = fromFile<G::kSpeedWidth>(v[1]);
    glo.PARIDADMODEM = fromFile<G::kParityWidth>(v[2]);
    glo.BITDATOSMODEM = lowByte(textToNumber(v[3]));
    glo.BITPARADAMODEM = fromFile<G::kStopBitsWidth>(v[4]);
    glo.TIPOMARCADO = lowByte(textToNumber(v[5]));
    glo.NOCOMMUTADOR = fromFile<G::kPrefixWidth>(v[6]);
    return glo;
}

QString settingsFilePath() { return QDir::current().absoluteFilePath(kSettingsFileName); }

GlobalSettings lineSettingsFromIni(const QByteArray& text) {
    return lineSettingsFromIni(IniText(text));
}

GlobalSettings lineSettingsFromIni(const IniText& text) {
    return lineSettingsFromValues(text.readKeys(kLineSettingsSection, lineSettingsKeys()));
}

// In the order they have always been written, the texts padded to their widths
// ("Speed=9600  "), the prefix without its blanks.
QList<IniChange> lineSettingsChanges(const GlobalSettings& glo) {
    using G = GlobalSettings;
    return {
        {QStringLiteral("Port"), toFile<G::kPortWidth>(glo.PUERTOMODEM)},
        {QStringLiteral("Speed"), toFile<G::kSpeedWidth>(glo.VELOCIDADMODEM)},
        {QStringLiteral("Parity"), toFile<G::kParityWidth>(glo.PARIDADMODEM)},
        {QStringLiteral("BitData"), QString::number(glo.BITDATOSMODEM)},
        {QStringLiteral("BitStop"), toFile<G::kStopBitsWidth>(glo.BITPARADAMODEM)},
        // Written even when empty: a blank prefix is a value, not a missing key.
        {QStringLiteral("NoComm"), trimBlanks(glo.NOCOMMUTADOR)},
        {QStringLiteral("TypeLine"), QString::number(glo.TIPOMARCADO)},
    };
}

// One reading of the file for the seven keys.
void LeerConfiguracion(const IniFile& file, GlobalSettings& glo) {
    glo = lineSettingsFromValues(file.readKeys(kLineSettingsSection, lineSettingsKeys()));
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
