#include <gtest/gtest.h>

#include <QHash>
#include <QStringList>

#include "modem/portsettings.h"

using lineko::parsePortSettings;
using lineko::PortSettings;
using lineko::resolveDevice;

namespace {

struct ParityChoice {
    const char* letter;
    QSerialPort::Parity parity;
};
struct StopChoice {
    const char* text;
    QSerialPort::StopBits stopBits;
};

// The choices the configuration window offers.
const QStringList kPorts = {"Com1", "Com2", "Com3", "Com4", "Com5", "Com6", "Com7", "Com8", "Com9"};
const QList<qint32> kSpeeds = {110, 300, 1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200};
// The letters are not English initials: "e" stands for space parity and even parity is "p".
// Swapping them would still parse, but with the wrong parity.
const ParityChoice kParities[] = {{"p", QSerialPort::EvenParity},
                                  {"i", QSerialPort::OddParity},
                                  {"n", QSerialPort::NoParity},
                                  {"m", QSerialPort::MarkParity},
                                  {"e", QSerialPort::SpaceParity}};
// These enumerators have the number of bits as their value, so int(bits) below gives the very
// digit that belongs in the text.
const QSerialPort::DataBits kDataBits[] = {QSerialPort::Data5, QSerialPort::Data6,
                                           QSerialPort::Data7, QSerialPort::Data8};
// "1,5" contains the comma that also separates the fields. The parser therefore has to take
// everything after the data bits as one stop-bits text: in "Com2:115200,p,7,1,5" that is "1,5",
// not a "1" with a fifth field behind it.
const StopChoice kStopBits[] = {
    {"1", QSerialPort::OneStop}, {"1,5", QSerialPort::OneAndHalfStop}, {"2", QSerialPort::TwoStop}};

PortSettings settings(QString port, qint32 speed, QSerialPort::Parity parity,
                      QSerialPort::DataBits dataBits, QSerialPort::StopBits stopBits) {
    PortSettings s;
    s.portName = std::move(port);
    s.baudRate = speed;
    s.parity = parity;
    s.dataBits = dataBits;
    s.stopBits = stopBits;
    return s;
}

}  // namespace

TEST(ParsePortSettings, ReadsTheTextsTheLineSetUpBuilds) {
    EXPECT_EQ(
        parsePortSettings(u"Com1:9600,n,8,1"),
        settings("Com1", 9600, QSerialPort::NoParity, QSerialPort::Data8, QSerialPort::OneStop));
    EXPECT_EQ(parsePortSettings(u"Com2:115200,p,7,1,5"),
              settings("Com2", 115200, QSerialPort::EvenParity, QSerialPort::Data7,
                       QSerialPort::OneAndHalfStop));
    EXPECT_EQ(
        parsePortSettings(u"Com9:110,e,5,2"),
        settings("Com9", 110, QSerialPort::SpaceParity, QSerialPort::Data5, QSerialPort::TwoStop));
}

TEST(ParsePortSettings, ReadsEveryCombinationOfTheOfferedChoices) {
    int checked = 0;
    for (const QString& port : kPorts) {
        for (qint32 speed : kSpeeds) {
            for (const ParityChoice& parity : kParities) {
                for (QSerialPort::DataBits bits : kDataBits) {
                    for (const StopChoice& stop : kStopBits) {
                        // Each arg() fills the lowest-numbered marker still left, so the order of
                        // the calls must be port, speed, parity, data bits, stop bits.
                        const QString text = QStringLiteral("%1:%2,%3,%4,%5")
                                                 .arg(port)
                                                 .arg(speed)
                                                 .arg(QLatin1String(parity.letter))
                                                 .arg(int(bits))
                                                 .arg(QLatin1String(stop.text));
                        // ASSERT ends the test at the first mismatch, which keeps one parser error
                        // from printing thousands of failures.
                        ASSERT_EQ(parsePortSettings(text),
                                  settings(port, speed, parity.parity, bits, stop.stopBits))
                            << text.toStdString();
                        ++checked;
                    }
                }
            }
        }
    }
    // The product is 5400. It fails if a choice is added to or dropped from a table without this
    // line being changed too.
    EXPECT_EQ(checked, 9 * 10 * 5 * 4 * 3);
}

TEST(ParsePortSettings, TakesParityLettersInUpperCaseAndBlanksAroundTheText) {
    for (const ParityChoice& parity : kParities) {
        // toUpper() changes the port name along with the parity letter. The parser hands the name
        // back as written, hence "COM3" below; ignoring its case is left to resolveDevice.
        const QString text = QStringLiteral("Com3:2400,%1,8,1").arg(parity.letter).toUpper();
        const auto parsed = parsePortSettings(text);
        ASSERT_TRUE(parsed) << text.toStdString();
        EXPECT_EQ(parsed->parity, parity.parity) << text.toStdString();
        EXPECT_EQ(parsed->portName, "COM3");
    }
    const auto padded = parsePortSettings(u"  Com1:9600,n,8,1,5   ");
    ASSERT_TRUE(padded);
    EXPECT_EQ(padded->stopBits, QSerialPort::OneAndHalfStop);
}

TEST(ParsePortSettings, RefusesWhatItCannotReadOrThePortCannotDo) {
    // Several entries sit right beside an accepted form. Blanks around the whole text are fine,
    // but not inside a field, and a trailing carriage return is refused, so trimming every kind of
    // white space would be too generous. A speed may have leading zeros, while data bits "08" may
    // not.
    const char* const refused[] = {
        "",
        "   ",
        "    :,,0,",    // settings all blank
        ":, ,0,",       // the same, as the line set-up trims it
        ":9600,n,8,1",  // no port name
        "Com1",         // no settings at all
        "Com1:",
        "Com1:9600",
        "Com1:9600,n",
        "Com1:9600,n,8",
        "Com1:9600,n,8,",   // no stop bits
        "Com1:,n,8,1",      // no speed
        "Com1:9600,,8,1",   // no parity
        "Com1:9600,n,,1",   // no data bits
        "Com1;9600,n,8,1",  // no colon
        "Com1::9600,n,8,1",
        "Com1:9600,n,8,1:2",
        "Com1:9600,x,8,1",  // unknown parity letter
        "Com1:9600,o,8,1",
        "Com1:9600,nn,8,1",
        "Com1:9600, n,8,1",
        "Com1:0,n,8,1",  // speed 0
        "Com1:000,n,8,1",
        "Com1:96OO,n,8,1",  // letters O for zeros
        "Com1:-9600,n,8,1",
        "Com1:+9600,n,8,1",
        "Com1: 9600,n,8,1",
        "Com1:9600 ,n,8,1",
        "Com1:9600.0,n,8,1",
        "Com1:99999999999,n,8,1",  // does not fit
        "Com1:9600,n,4,1",         // 4 data bits
        "Com1:9600,n,9,1",
        "Com1:9600,n,0,1",
        "Com1:9600,n,08,1",
        "Com1:9600,n,8 ,1",
        "Com1:9600,n,8,3",  // stop bits
        "Com1:9600,n,8,0",
        "Com1:9600,n,8,1.5",
        "Com1:9600,n,8,1,",
        "Com1:9600,n,8,1,5,",
        "Com1:9600,n,8,1,0",
        "Com1:9600,n,8,2,5",
        "Com1:9600,n,8,1x",  // garbage after the text
        "Com1:9600,n,8,1 x",
        "Com1:9600,n,8,1,5 x",
        "Com1:9600,n,8,1\r",
    };
    for (const char* text : refused) {
        EXPECT_FALSE(parsePortSettings(QString::fromLatin1(text))) << '"' << text << '"';
    }
}

TEST(ParsePortSettings, TakesOtherPositiveSpeeds) {
    // Not offered by the window, but the settings file may hold them; the port decides.
    for (qint32 speed : {1, 75, 14400, 230400, 921600, 2147483647}) {
        const auto parsed = parsePortSettings(QStringLiteral("Com1:%1,n,8,1").arg(speed));
        ASSERT_TRUE(parsed) << speed;
        EXPECT_EQ(parsed->baudRate, speed);
    }
    EXPECT_EQ(parsePortSettings(u"Com1:09600,n,8,1")->baudRate, 9600);
    EXPECT_FALSE(parsePortSettings(u"Com1:2147483648,n,8,1"));
}

namespace {

// A "Ports" section that maps Com1 to a USB modem; keys compare without case, as
// in the settings file.
struct FakePorts {
    // Keys must be entered in lower case, because the call operator lowers the key before it
    // looks; an entry under "Com1" would never be found.
    QHash<QString, QString> entries;
    QStringList asked;
    QString operator()(const QString& key) {
        // Recorded before lowering, so a test can see the exact spelling it was asked with.
        asked.append(key);
        // value() gives an empty string for a missing key, so "no entry" reaches resolveDevice as
        // empty text.
        return entries.value(key.toLower());
    }
};

#ifdef Q_OS_WIN
QString defaultDevice(int n) { return QStringLiteral("COM%1").arg(n); }
#else
// Linux counts its serial ports from 0, so Com5 is /dev/ttyS4.
QString defaultDevice(int n) { return QStringLiteral("/dev/ttyS%1").arg(n - 1); }
#endif

}  // namespace

TEST(ResolveDevice, UsesThePortsEntryOrTheSystemsPortOfThatNumber) {
    FakePorts ports;
    ports.entries = {{"com1", "/dev/ttyACM0"}, {"com4", "  /dev/ttyUSB0 "}, {"com5", "   "}};
    // Passed by reference so that the keys are recorded in this very object; a copied FakePorts
    // would leave ports.asked empty here.
    auto lookup = std::ref(ports);

    EXPECT_EQ(resolveDevice(u"Com1", lookup), "/dev/ttyACM0");
    EXPECT_EQ(resolveDevice(u"COM1", lookup), "/dev/ttyACM0");
    EXPECT_EQ(resolveDevice(u"cOm1", lookup), "/dev/ttyACM0");
    EXPECT_EQ(resolveDevice(u"Com4", lookup), "/dev/ttyUSB0");
    EXPECT_EQ(resolveDevice(u"Com5", lookup), defaultDevice(5));  // blank entry: none
    for (int n = 2; n <= 9; ++n) {
        if (n == 4 || n == 5) continue;
        EXPECT_EQ(resolveDevice(QStringLiteral("Com%1").arg(n), lookup), defaultDevice(n)) << n;
    }
    // The lookup is asked by the key as it is written in the settings file.
    EXPECT_TRUE(ports.asked.contains("Com1"));
    // "COM1" was passed in above, so this shows the name is brought to the form "Com1" before the
    // lookup.
    EXPECT_FALSE(ports.asked.contains("COM1"));

    // An empty lookup must not be called; the name then falls through to the system's own port.
    EXPECT_EQ(resolveDevice(u"Com9", lineko::PortsEntry{}), defaultDevice(9));
}

TEST(ResolveDevice, NeverTurnsAnyOtherNameIntoADevice) {
    // Whatever the section says, only Com1..Com9 are port names.
    const auto anything = [](const QString&) { return QStringLiteral("/dev/ttyACM0"); };
    const char* const refused[] = {
        "",           "Com",   "Com0",  "COM0",  "Com10",     "Com01",
        "Com1 ",      " Com1", "Co m1", "Cm1",   "Port1",     "../x",
        "/dev/ttyS0", "ttyS0", "COM1:", "Com-1", "Com1/../x", "\\\\.\\COM1"};
    for (const char* name : refused) {
        EXPECT_FALSE(resolveDevice(QString::fromLatin1(name), anything)) << '"' << name << '"';
    }
    // Unicode counts both characters as decimal digits, so a check with QChar::isDigit() would let
    // them pass; the name needs an ASCII 1 to 9.
    EXPECT_FALSE(resolveDevice(QString::fromUtf8("Com\u0663"), anything));  // Arabic-Indic 3
    EXPECT_FALSE(resolveDevice(QString::fromUtf8("Com\uFF11"), anything));  // full-width 1
}
