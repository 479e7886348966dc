/*
 * Tests the port settings parser and the device lookup by working out each answer a second time
 * from the text and comparing. The input bytes become three texts, and each goes through the same
 * chain: parse it, compare an accepted result field by field with the text, then look up devices
 * for the parsed name, the whole text and the trimmed text. The device checks run on rejected
 * texts too. The first failure ends the chain and travels up as a non-empty string.
 */
#include <QStringList>
#include <cstring>
#include <vector>

#include "core/text.h"
#include "modem/portsettings.h"
#include "tests/fuzz/fuzzchecks.h"

namespace lineko::fuzz {

namespace {

bool isAsciiDigit(QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); }

bool isOneOf(QChar c, const char* letters) {
    for (const char* p = letters; *p; ++p)
        if (c == QLatin1Char(*p)) return true;
    return false;
}

// "Com1".."Com9" in any ASCII case: the only names a device may come from.
int comNumber(QStringView name) {
    // The length is tested first, so the four index reads below stay in range.
    if (name.size() != 4 || !isOneOf(name[0], "cC") || !isOneOf(name[1], "oO") ||
        !isOneOf(name[2], "mM") || name[3] < QLatin1Char('1') || name[3] > QLatin1Char('9'))
        return 0;
    return name[3].unicode() - u'0';
}

QString defaultDevice(int n) {
#ifdef Q_OS_WIN
    return QStringLiteral("COM%1").arg(n);
#else
    // Numbering starts at 0 here, so Com1 maps to /dev/ttyS0 and Com9 to /dev/ttyS8.
    return QStringLiteral("/dev/ttyS%1").arg(n - 1);
#endif
}

// Accepted settings say exactly what the text says, and only what the port can be
// asked for: NAME ":" SPEED "," PARITY "," DATABITS "," STOPBITS.
std::string checkAccepted(const QString& text, const PortSettings& s) {
    const QString t = trimBlanks(text);
    if (s.portName.isEmpty() || s.portName.contains(QLatin1Char(':')))
        return "accepted port name \"" + s.portName.toStdString() + "\"";
    if (!t.startsWith(s.portName + QLatin1Char(':'))) return "port name not from the text";
    const QStringList fields = t.mid(s.portName.size() + 1).split(QLatin1Char(','));
    // Stop bits of 1,5 contain the separator itself, so "Com1:9600,n,8,1,5" splits into five
    // fields where "Com1:9600,n,8,1" gives four.
    if (fields.size() != 4 && fields.size() != 5) return "accepted a text of the wrong shape";

    const QString& speed = fields[0];
    qint64 value = 0;
    for (QChar c : speed) {
        if (!isAsciiDigit(c)) return "accepted a speed that is not ASCII digits";
        value = value * 10 + (c.unicode() - u'0');
        // Testing after every digit keeps the sum small: at most 2147483647 enters the next round,
        // so ten times that plus 9 fits a qint64 however long the field is.
        if (value > 0x7FFFFFFF) return "accepted a speed beyond 32 bits";
    }
    if (speed.isEmpty() || value <= 0 || value != s.baudRate)
        return "speed " + std::to_string(s.baudRate) + " not the text's " + speed.toStdString();

    // Here 'p' is even and 'e' is space, so the letters cannot be read as English initials.
    static const struct {
        char letter;
        QSerialPort::Parity parity;
    } parities[] = {{'p', QSerialPort::EvenParity},
                    {'i', QSerialPort::OddParity},
                    {'n', QSerialPort::NoParity},
                    {'m', QSerialPort::MarkParity},
                    {'e', QSerialPort::SpaceParity}};
    // Stays false when no row matches; the letters are distinct, so at most one row can set it.
    bool parityOk = false;
    for (const auto& p : parities) {
        if (fields[1].size() == 1 && (fields[1][0] == QLatin1Char(p.letter) ||
                                      fields[1][0] == QLatin1Char(char(p.letter - 'a' + 'A'))))
            parityOk = s.parity == p.parity;
    }
    if (!parityOk) return "parity from \"" + fields[1].toStdString() + "\" is no parity letter";

    const QString& data = fields[2];
    if (data.size() != 1 || data[0] < QLatin1Char('5') || data[0] > QLatin1Char('8') ||
        int(s.dataBits) != data[0].unicode() - u'0')
        return "data bits from \"" + data.toStdString() + "\"";

    // Puts a split 1,5 back together: fields "1" and "5" become "1,5", while a fifth field after
    // anything else, as in "2,5", matches no case below.
    const QString stop = QStringList(fields.mid(3)).join(QLatin1Char(','));
    const bool stopOk = (stop == u"1" && s.stopBits == QSerialPort::OneStop) ||
                        (stop == u"1,5" && s.stopBits == QSerialPort::OneAndHalfStop) ||
                        (stop == u"2" && s.stopBits == QSerialPort::TwoStop);
    if (!stopOk) return "stop bits from \"" + stop.toStdString() + "\"";

    // Blanks around the whole text make no difference.
    const auto padded = parsePortSettings(QStringLiteral("  ") + text + QStringLiteral(" "));
    if (!padded || !(*padded == s)) return "blanks around the text changed the result";
    return {};
}

// A device comes only from Com1..Com9, and then from its own "Ports" entry or
// the default device; the entry is asked only under the port's own key.
std::string checkDevice(const QString& name) {
    const int n = comNumber(name);
    std::vector<QString> asked;
    const PortsEntry entries = [&](const QString& key) {
        asked.push_back(key);
        // Com5 must come back without its blanks, and the blank entry of Com7 must count as no
        // entry, since the default device is expected there.
        if (key == u"Com5") return QStringLiteral(" /dev/ttyUSB0 ");
        if (key == u"Com7") return QStringLiteral("   ");
        return QString();
    };
    const auto device = resolveDevice(name, entries);
    // This call has no lookup to ask, so `asked` still holds only the keys from the call above.
    const auto withoutEntries = resolveDevice(name, PortsEntry());
    if (n == 0) {
        if (device || withoutEntries)
            return "a device from the name \"" + name.toStdString() + "\"";
        if (!asked.empty()) return "the Ports entries were asked for a name that is no port";
        return {};
    }
    const QString expected = n == 5 ? QStringLiteral("/dev/ttyUSB0") : defaultDevice(n);
    if (!device || *device != expected) return "wrong device for \"" + name.toStdString() + "\"";
    if (!withoutEntries || *withoutEntries != defaultDevice(n))
        return "wrong default device for \"" + name.toStdString() + "\"";
    // Exactly one question is allowed, in one spelling: for "cOM3" the key must be "Com3".
    if (asked.size() != 1 || asked[0] != QStringLiteral("Com%1").arg(n))
        return "the Ports entries were asked under another key";
    return {};
}

std::string checkText(const QString& text) {
    const auto parsed = parsePortSettings(text);
    std::string failure;
    if (parsed) failure = checkAccepted(text, *parsed);
    if (failure.empty() && parsed) failure = checkDevice(parsed->portName);
    if (failure.empty()) failure = checkDevice(text);
    if (failure.empty()) failure = checkDevice(trimBlanks(text));
    return failure;
}

}  // namespace

std::string checkPortSettings(QByteArrayView input) {
    std::vector<char16_t> units(size_t(input.size() / 2));
    // An empty vector's data() may be null, which memcpy does not allow even for zero bytes. An
    // odd last byte is dropped, so 5 bytes give 2 units.
    if (!units.empty()) std::memcpy(units.data(), input.data(), units.size() * 2);
    const QString readings[] = {
        QString::fromLatin1(input),
        QString::fromUtf8(input),
        QString::fromUtf16(units.data(), qsizetype(units.size())),
    };
    const char* names[] = {"Latin-1", "UTF-8", "UTF-16"};
    for (int i = 0; i < 3; ++i) {
        const std::string failure = checkText(readings[i]);
        if (!failure.empty()) return std::string(names[i]) + ": " + failure;
    }
    return {};
}

}  // namespace lineko::fuzz
