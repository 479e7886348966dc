/*
 * Turns a settings text into port parameters, and a port name into a device path and its state.
 * parsePortSettings() splits the text and gives each field to a small parser; one field answered
 * with nullopt fails the whole text. The port name passes through it unjudged: resolveDevice() is
 * what refuses a name, by way of comNumber(). deviceForPort() starts from the resolved path and
 * adds what the file system and the device holders tell.
 */
#include "modem/portsettings.h"

#include <QFileInfo>
#include <limits>

#include "core/text.h"

namespace lineko {

namespace {

std::optional<qint32> parseSpeed(QStringView text) {
    if (text.isEmpty()) return std::nullopt;
    qint64 value = 0;
    for (QChar c : text) {
        if (c < u'0' || c > u'9') return std::nullopt;
        value = value * 10 + (c.unicode() - u'0');
        // Checked after each digit, so value is at most 2147483647 before the next multiplication
        // and the qint64 cannot overflow, however long the text: 2147483648 is refused at its last
        // digit.
        if (value > std::numeric_limits<qint32>::max()) return std::nullopt;
    }
    if (value <= 0) return std::nullopt;
    return static_cast<qint32>(value);
}

std::optional<QSerialPort::Parity> parseParity(QStringView text) {
    if (text.size() != 1) return std::nullopt;
    switch (text.front().toLower().unicode()) {
        case u'p':
            return QSerialPort::EvenParity;
        case u'i':
            return QSerialPort::OddParity;
        case u'n':
            return QSerialPort::NoParity;
        case u'm':
            return QSerialPort::MarkParity;
        case u'e':
            return QSerialPort::SpaceParity;
        default:
            return std::nullopt;
    }
}

std::optional<QSerialPort::DataBits> parseDataBits(QStringView text) {
    if (text == u"5") return QSerialPort::Data5;
    if (text == u"6") return QSerialPort::Data6;
    if (text == u"7") return QSerialPort::Data7;
    if (text == u"8") return QSerialPort::Data8;
    return std::nullopt;
}

std::optional<QSerialPort::StopBits> parseStopBits(QStringView text) {
    if (text == u"1") return QSerialPort::OneStop;
    if (text == u"1,5") return QSerialPort::OneAndHalfStop;
    if (text == u"2") return QSerialPort::TwoStop;
    return std::nullopt;
}

// The number n of "Com<n>" (any case), n from 1 to 9.
std::optional<int> comNumber(QStringView name) {
    if (name.size() != 4 || name.first(3).compare(u"com", Qt::CaseInsensitive) != 0) {
        return std::nullopt;
    }
    const QChar digit = name[3];
    if (digit < u'1' || digit > u'9') return std::nullopt;
    return digit.unicode() - u'0';
}

}  // namespace

std::optional<PortSettings> parsePortSettings(QStringView untrimmed) {
    // The views below point into trimmedText, which must therefore outlive them; the port name is
    // copied out at the end.
    const QString trimmedText = trimBlanks(untrimmed);
    const QStringView text = trimmedText;
    const qsizetype colon = text.indexOf(u':');
    // -1 means no colon, 0 an empty name.
    if (colon <= 0) return std::nullopt;

    const QStringView name = text.first(colon);
    const QStringView rest = text.sliced(colon + 1);
    if (rest.contains(u':')) return std::nullopt;

    // Speed, parity and data bits are the first three fields; "1,5" keeps its comma.
    const qsizetype c1 = rest.indexOf(u',');
    if (c1 < 0) return std::nullopt;
    const qsizetype c2 = rest.indexOf(u',', c1 + 1);
    if (c2 < 0) return std::nullopt;
    // In "9600,n,8,1,5" the three commas are at 4, 6 and 8, which leaves "1,5" for
    // parseStopBits().
    const qsizetype c3 = rest.indexOf(u',', c2 + 1);
    if (c3 < 0) return std::nullopt;

    const auto speed = parseSpeed(rest.first(c1));
    const auto parity = parseParity(rest.sliced(c1 + 1, c2 - c1 - 1));
    const auto dataBits = parseDataBits(rest.sliced(c2 + 1, c3 - c2 - 1));
    const auto stopBits = parseStopBits(rest.sliced(c3 + 1));
    if (!speed || !parity || !dataBits || !stopBits) return std::nullopt;

    PortSettings s;
    s.portName = name.toString();
    s.baudRate = *speed;
    s.parity = *parity;
    s.dataBits = *dataBits;
    s.stopBits = *stopBits;
    return s;
}

std::optional<QString> resolveDevice(QStringView portName, const PortsEntry& portsEntry) {
    const auto n = comNumber(portName);
    if (!n) return std::nullopt;

    // Built from the number, so "COM3" and "com3" both look up "Com3".
    const QString key = QStringLiteral("Com%1").arg(*n);
    // Calling an empty std::function throws, so without a lookup the default name is used, as it
    // is for a blank entry.
    if (portsEntry) {
        const QString entry = portsEntry(key).trimmed();
        if (!entry.isEmpty()) return entry;
    }
#ifdef Q_OS_WIN
    return QStringLiteral("COM%1").arg(*n);
#else
    return QStringLiteral("/dev/ttyS%1").arg(*n - 1);
#endif
}

PortDevice deviceForPort(QStringView portName, const PortsEntry& portsEntry,
                         const QString& portInUse, const DeviceUseSources& sources) {
    const auto device = resolveDevice(portName, portsEntry);
    if (!device) return {};
    PortDevice found{*device, DevicePresence::Present};
    // Symbolic links are resolved, so two names of one device compare equal. The result is empty
    // for a path that does not exist; without the emptiness check below, two absent devices would
    // count as the same one.
    const QString canonical = QFileInfo(*device).canonicalFilePath();
    if (!portInUse.isEmpty() && !canonical.isEmpty() &&
        canonical == QFileInfo(portInUse).canonicalFilePath())
        found.presence = DevicePresence::InUse;
    else if (!QFileInfo::exists(*device))
        found.presence = DevicePresence::Missing;
    else if (DeviceHolders::read(sources).heldBy(*device) != HeldBy::Nobody)
        found.presence = DevicePresence::HeldElsewhere;
    return found;
}

}  // namespace lineko
