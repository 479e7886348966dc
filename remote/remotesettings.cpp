#include "remote/remotesettings.h"

#include <QHostAddress>
#include <QRegularExpression>

namespace lineko::remote {

namespace {

// The length limit keeps toInt() from overflowing, and the digit test refuses signs such as "+80",
// which toInt() would take. "00080" gives 80; "0", "65536" and a blank text give nothing.
std::optional<quint16> portFrom(const QString& text) {
    const QString t = text.trimmed();
    if (t.isEmpty() || t.size() > 5) return std::nullopt;
    for (QChar c : t)
        if (c < u'0' || c > u'9') return std::nullopt;
    const int value = t.toInt();
    if (value < 1 || value > 65535) return std::nullopt;
    return quint16(value);
}

bool yesNo(const QString& text, bool otherwise) {
    const QString t = text.trimmed();
    if (t.compare(QLatin1String("Yes"), Qt::CaseInsensitive) == 0) return true;
    if (t.compare(QLatin1String("No"), Qt::CaseInsensitive) == 0) return false;
    return otherwise;
}

QString yesNoText(bool on) { return on ? QStringLiteral("Yes") : QStringLiteral("No"); }

// A key that is missing reads as this, which no value can be: the text has no NUL.
const QString kMissing = QString(QLatin1String("\0missing", 8));

// Only a missing key gives the default; a key that is present but blank gives an empty string.
QString orDefault(const QString& value, const QString& otherwise) {
    return value == kMissing ? otherwise : value.trimmed();
}

}  // namespace

MqttSettings readMqttSettings(const QByteArray& iniText) {
    // The answers are used by position below, so the key list and the indexes must change
    // together.
    const QStringList v =
        readIniKeys(iniText, kMqttSection,
                    {QStringLiteral("Host"), QStringLiteral("Port"), QStringLiteral("User"),
                     QStringLiteral("TLS"), QStringLiteral("CA"), QStringLiteral("Prefix"),
                     QStringLiteral("Id"), QStringLiteral("PublishFeed")},
                    kMissing);
    MqttSettings s;
    s.host = orDefault(v[0], {});
    s.port = portFrom(v[1]).value_or(0);
    s.user = orDefault(v[2], {});
    s.tls = yesNo(v[3], false);
    s.caFile = orDefault(v[4], {});
    const QString prefix = orDefault(v[5], s.prefix);
    // A blank Prefix keeps the default too, which orDefault() alone would not do.
    if (!prefix.isEmpty()) s.prefix = prefix;
    s.id = orDefault(v[6], {});
    s.publishFeed = yesNo(v[7], false);
    return s;
}

NcidServerSettings readNcidServerSettings(const QByteArray& iniText) {
    const QStringList v = readIniKeys(
        iniText, kNcidSection,
        {QStringLiteral("Server"), QStringLiteral("Address"), QStringLiteral("Port")}, kMissing);
    NcidServerSettings s;
    s.server = yesNo(v[0], false);
    const QString address = orDefault(v[1], s.address);
    if (!address.isEmpty()) s.address = address;
    s.port = portFrom(v[2]).value_or(NcidServerSettings::kPort);
    return s;
}

IniEdit writeMqttSettings(const QByteArray& iniText, const MqttSettings& s) {
    const auto optional = [](const QString& value) {
        return value.isEmpty() ? std::nullopt : std::optional<QString>(value);
    };
    return applyIniChanges(
        iniText, kMqttSection,
        {
            {QStringLiteral("Host"), s.host},
            {QStringLiteral("Port"),
             s.port ? std::optional<QString>(QString::number(s.port)) : std::nullopt},
            {QStringLiteral("User"), s.user},
            {QStringLiteral("TLS"), yesNoText(s.tls)},
            {QStringLiteral("CA"), s.caFile},
            {QStringLiteral("Prefix"), s.prefix},
            {QStringLiteral("Id"), optional(s.id)},
            {QStringLiteral("PublishFeed"), yesNoText(s.publishFeed)},
        });
}

// Port is written even when it is the default 3333, as this record has no value for "unset".
IniEdit writeNcidServerSettings(const QByteArray& iniText, const NcidServerSettings& s) {
    return applyIniChanges(iniText, kNcidSection,
                           {
                               {QStringLiteral("Server"), yesNoText(s.server)},
                               {QStringLiteral("Address"), s.address},
                               {QStringLiteral("Port"), QString::number(s.port)},
                           });
}

std::optional<NcidAddress> parseNcidPortEntry(const QString& entry) {
    static const QRegularExpression form(
        QStringLiteral(R"(^ncid://(?:\[([0-9A-Fa-f:.]+)\]|([A-Za-z0-9.\-_]+))(?::([0-9]+))?/?$)"),
        QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = form.match(entry.trimmed());
    if (!m.hasMatch()) return std::nullopt;
    NcidAddress address;
    if (m.capturedLength(1)) {
        const QString v6 = m.captured(1);
        if (QHostAddress(v6).protocol() != QAbstractSocket::IPv6Protocol) return std::nullopt;
        address.host = v6;
    } else {
        address.host = m.captured(2);
    }
    if (m.capturedLength(3)) {
        const auto port = portFrom(m.captured(3));
        // A port that is written but out of range, such as 70000, refuses the whole entry instead
        // of falling back to 3333.
        if (!port) return std::nullopt;
        address.port = *port;
    }
    return address;
}

}  // namespace lineko::remote
